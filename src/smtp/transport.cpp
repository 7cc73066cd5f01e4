#include "smtp/transport.h"

#include "platform/plain_stream.h"
#include "report/failure.h"
#include "report/transcript.h"
#include "smtp/reply.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// What has been sent since the last wait goes out in one write when the
// program next waits for a reply: the lines of the message leave together,
// instead of one small segment each. A block of the caller's goes out from
// where it lies, between the bytes queued before it and those after it.
// The queue has room for the header section and the lines around the body;
// past that, what waits goes out first.
constexpr size_t output_size = 8192;

// The run's one connection: its socket, the stream it is read and written
// through, and what waits to be sent. The small fields come first, so that
// they share a page.
struct connection_state {
    SOCKET server_socket;
    // The count of the latest receive, or of the latest line or block handed
    // to the transport to send (it goes out before the next wait);
    // failed_count after a failure.
    int32_t last_count;
    bool secret_queued;              // a line of send_secret_line's waits in output_bytes
    byte_stream stream;
    size_t output_count;
    const char* waiting_block;
    size_t waiting_block_count;
    size_t bytes_before_block;
    char line_buffer[line_size + 1];     // lines are assembled and replies read here
    char output_bytes[output_size];
};
static connection_state connection;

// The reply being read, and what came after it, kept for the next.
struct reply_being_read {
    reply_reader reader;
    size_t unread_count;
    char unread_bytes[line_size];
    char shown_first_line[quoted_line_size];   // reply_first_line's
};
static reply_being_read reply;

void start_sockets()
{
    connection.server_socket = no_socket;
    int result = start_sockets_library();
    if (result != 0)
        fail(failure_kind::connection, "WSAStartup failed with error %d\n", result);
}

static void ignore_failed_address(const addrinfo&, int)
{
}

// With several addresses each one that fails is told, as the race goes on.
static void show_failed_address(const addrinfo& address, int error)
{
    char text[64];
    address_text(address.ai_addr, static_cast<socklen_t>(address.ai_addrlen), text, sizeof text);
    print_progress("Client: Cannot connect to [%s]: Error %d\n", text, error);
    show_transcript();
}

void open_connection(const server_target& server, unsigned short port)
{
    // The look-up and the connects share the one limit.
    long long deadline = monotonic_milliseconds() + connect_limit * 1000LL;
    const addrinfo* addresses = server_addresses(server, port, deadline);
    show_transcript();
    bool several = addresses != nullptr && addresses->ai_next != nullptr;
    connect_outcome outcome = connect_first(addresses, deadline, several ? show_failed_address : ignore_failed_address);
    give_back_addresses();
    if (outcome.winner == no_socket && outcome.socket_failed)
        fail(failure_kind::connection, "Client: Error Opening socket: Error %d\n", outcome.error);
    if (outcome.winner == no_socket)
        fail(failure_kind::connection, "connect() failed: %d\n", outcome.error);
    use_socket(outcome.winner);
    print_progress("socket %d \n", static_cast<int>(connection.server_socket));
}

const char* assemble_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(connection.line_buffer, sizeof connection.line_buffer, format, arguments);
    va_end(arguments);
    // The arguments were measured before the connection was made, so this
    // only guards against a line that slipped past those checks.
    if (length < 0 || static_cast<size_t>(length) > line_size)
        fail(failure_kind::internal, "A command line would be longer than %u bytes\n",
             static_cast<unsigned>(line_size));
    return connection.line_buffer;
}

[[noreturn]] static void fail_send(int error)
{
    connection.last_count = failed_count;
    fail(failure_kind::connection, "send() failed: error %d\n", error);
}

// Moves the pieces on past `sent` bytes, and past any that are empty: what
// is left starts at pieces[0], or piece_count is 0.
static void skip_sent(stream_piece*& pieces, size_t& piece_count, size_t sent)
{
    for (; piece_count > 0 && sent >= pieces[0].count; pieces++, piece_count--)
        sent -= pieces[0].count;
    if (piece_count > 0) {
        pieces[0].bytes += sent;
        pieces[0].count -= sent;
    }
}

// Sends the pieces in order, as one write when the stream takes them at
// once. The limit holds for all of them, however many sends it takes: a send
// that a signal interrupts, or that the stream took only part of, goes on
// with what is left, under what is left of the limit.
static void send_all(stream_piece* pieces, size_t piece_count)
{
    long long deadline = monotonic_milliseconds() + data_block_limit * 1000LL;
    size_t total = 0;
    for (skip_sent(pieces, piece_count, 0); piece_count > 0;) {
        int error = 0;
        long sent = connection.stream.send_some(connection.stream.state, pieces, piece_count, deadline, &error);
        if (sent == stream_failed)
            fail_send(error);
        total += static_cast<size_t>(sent);
        skip_sent(pieces, piece_count, static_cast<size_t>(sent));
    }
    connection.last_count = static_cast<int32_t>(total);
}

// Overwrites bytes that held a secret, in a way the compiler keeps.
static void wipe(char* bytes, size_t count)
{
    volatile char* wiped = bytes;
    for (size_t at = 0; at < count; at++)
        wiped[at] = 0;
}

static void send_output()
{
    if (connection.waiting_block == nullptr)
        connection.bytes_before_block = connection.output_count;
    stream_piece pieces[] = {
        {connection.output_bytes, connection.bytes_before_block},
        {connection.waiting_block, connection.waiting_block_count},
        {connection.output_bytes + connection.bytes_before_block,
         connection.output_count - connection.bytes_before_block},
    };
    if (connection.output_count > 0 || connection.waiting_block_count > 0)
        send_all(pieces, sizeof pieces / sizeof pieces[0]);
    if (connection.secret_queued) {
        // Nothing of it stays once it has gone: neither the queue's copy nor
        // the line it may have been assembled in.
        wipe(connection.output_bytes, connection.output_count);
        wipe(connection.line_buffer, sizeof connection.line_buffer);
        connection.secret_queued = false;
    }
    connection.output_count = 0;
    connection.waiting_block = nullptr;
    connection.waiting_block_count = 0;
}

static void queue_output(const char* bytes, size_t count)
{
    if (count > sizeof connection.output_bytes - connection.output_count) {
        send_output();
        if (count > sizeof connection.output_bytes) {
            stream_piece whole = {bytes, count};
            send_all(&whole, 1);
            return;
        }
    }
    memcpy(connection.output_bytes + connection.output_count, bytes, count);
    connection.output_count += count;
    connection.last_count = static_cast<int32_t>(count);
}

void send_line(const char* text)
{
    echo("send: ", 6);
    echo_text(text, strlen(text));
    queue_output(text, strlen(text));
}

void send_secret_line(const char* text, const char* shown)
{
    echo("send: ", 6);
    echo_text(shown, strlen(shown));
    // A line too long for the queue would go out from where it lies, so it
    // is never longer than a command line here.
    if (strlen(text) > line_size)
        fail(failure_kind::internal, "A command line would be longer than %u bytes\n", static_cast<unsigned>(line_size));
    queue_output(text, strlen(text));
    connection.secret_queued = true;
}

void send_block(const char* bytes, size_t count)
{
    if (connection.waiting_block != nullptr)
        send_output();
    connection.waiting_block = bytes;
    connection.waiting_block_count = count;
    connection.bytes_before_block = connection.output_count;
    connection.last_count = static_cast<int32_t>(count);
}

// One receive into connection.line_buffer, within what is left until the
// deadline (see byte_stream's receive: a reply that came in time is taken
// even when the program was stopped past it). A reply taken as timed out
// after the final dot would tell a script to send the message again.
static void receive_within(long long deadline)
{
    int error = 0;
    long count = connection.stream.receive(connection.stream.state, connection.line_buffer, line_size, deadline, &error);
    connection.last_count = count == stream_failed ? failed_count : static_cast<int32_t>(count);
    if (count == stream_failed)
        fail(failure_kind::connection, "recv() failed: error %d\n", error);
    if (count == 0)
        fail(failure_kind::connection, "recv() failed: the server closed the connection\n");
}

// Fills connection.line_buffer with what came after the last reply or, when nothing
// did, with one recv; returns the number of bytes. The work, if any is
// left, is done before the recv, and then is no more.
static size_t next_bytes(long long deadline, wait_work& work)
{
    if (reply.unread_count > 0) {
        size_t count = reply.unread_count;
        memcpy(connection.line_buffer, reply.unread_bytes, count);
        reply.unread_count = 0;
        return count;
    }
    show_transcript();
    if (work.run != nullptr) {
        work.run(work.context);
        work.run = nullptr;
    }
    receive_within(deadline);
    return static_cast<size_t>(connection.last_count);
}

// Reads bytes into the reply until it is whole or bad, echoing what it
// takes; what comes after it is kept for the next.
static void take_reply(long long deadline, wait_work& work, reply_line_hook lines, bool discards_overrun)
{
    start_reply(reply.reader, lines);
    reply.reader.discards_overrun = discards_overrun;
    while (reply.reader.state == reply_state::more) {
        size_t count = next_bytes(deadline, work);
        if (reply.reader.byte_count == 0)
            echo("recv: ", 6);
        size_t used = read_reply_bytes(reply.reader, connection.line_buffer, count);
        if (reply.reader.state == reply_state::no_code || reply.reader.state == reply_state::mixed_codes)
            used = count;  // show what the server said instead
        reply.unread_count = count - used;
        memcpy(reply.unread_bytes, connection.line_buffer + used, reply.unread_count);
        echo_reply(connection.line_buffer, used);
    }
    end_reply_echo();
}

// A reply that is no SMTP reply ends the run.
static void fail_unless_smtp()
{
    char reason[bad_reply_reason_size];
    if (bad_reply_reason(reply.reader, reason))
        fail(failure_kind::protocol, "%s", reason);
}

// What read_reply and read_acceptance share.
static int read_reply_within(int seconds, wait_work work, reply_line_hook lines, bool discards_overrun)
{
    // What waits to be sent goes out first, even when the reply is here
    // already (a server may answer early): a command is never left unsent,
    // nor its reply read before it. The limit starts once it is out (the
    // write of the message has a limit of its own), and holds for the whole
    // reply, not for each piece of it: a server that sends a byte now and
    // then cannot hold the program longer.
    send_output();
    long long deadline = monotonic_milliseconds() + seconds * 1000LL;
    take_reply(deadline, work, lines, discards_overrun);
    fail_unless_smtp();
    if (reply.reader.discarded_count > 0)
        print_progress("(%lu bytes of the reply past its limits discarded)\n",
                       static_cast<unsigned long>(reply.reader.discarded_count));
    return reply.reader.code;
}

int read_reply(int seconds, wait_work work, reply_line_hook lines)
{
    return read_reply_within(seconds, work, lines, false);
}

int read_acceptance(int seconds)
{
    return read_reply_within(seconds, {}, {}, true);
}

const char* reply_first_line()
{
    quote_first_line(reply.reader, reply.shown_first_line);
    return reply.shown_first_line;
}

SOCKET connection_socket()
{
    return connection.server_socket;
}

void use_socket(SOCKET socket)
{
    connection.server_socket = socket;
    connection.stream = open_plain_stream(socket, data_block_limit * 1000);
}

void use_stream(const byte_stream& stream)
{
    send_output();
    connection.stream = stream;
}

bool unread_bytes_waiting()
{
    return reply.unread_count > 0 || connection.stream.buffered(connection.stream.state) > 0;
}

int32_t latest_count()
{
    return connection.last_count;
}

void close_connection()
{
    if (connection.stream.close != nullptr)
        connection.stream.close(connection.stream.state);
    connection.stream = {};
    end_sockets_library();
}
