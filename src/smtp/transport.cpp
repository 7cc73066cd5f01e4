#include "smtp/transport.h"

#include "smtp/escape.h"
#include "smtp/failure.h"
#include "smtp/reply.h"
#include "smtp/transcript.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

SOCKET server_socket = INVALID_SOCKET;
char line_buffer[line_size + 1];
int32_t last_count;

static WSADATA library_data;
static char unread_bytes[line_size];       // arrived after the end of a reply
static size_t unread_count;
static reply_reader reply;
static int standing_receive_limit;         // milliseconds, as last set on the socket; 0: none yet

void start_sockets()
{
    standing_receive_limit = 0;   // the socket to come has none
    int result = WSAStartup(0x0202, &library_data);
    if (result != 0)
        fail(failure_kind::connection, "WSAStartup failed with error %d\n", result);
}

// The socket's send limit between writes: each write's first send goes out
// under it without a setsockopt of its own.
static void set_standing_send_limit()
{
    set_send_limit(server_socket, data_block_limit * 1000);
}

static void ignore_failed_address(const sockaddr_storage&, int, int)
{
}

// With several addresses each one that fails is told, as the race goes on.
static void show_failed_address(const sockaddr_storage& address, int length, int error)
{
    char text[64];
    address_text(address, length, text, sizeof text);
    print_progress("Client: Cannot connect to [%s]: Error %d\n", text, error);
    show_transcript();
}

void open_connection(const server_address_list& addresses)
{
    show_transcript();
    connect_outcome outcome = connect_first(addresses, connect_limit,
                                            addresses.count > 1 ? show_failed_address : ignore_failed_address);
    if (outcome.winner == INVALID_SOCKET && outcome.socket_failed)
        fail(failure_kind::connection, "Client: Error Opening socket: Error %d\n", outcome.error);
    if (outcome.winner == INVALID_SOCKET)
        fail(failure_kind::connection, "connect() failed: %d\n", outcome.error);
    server_socket = outcome.winner;
    // A body too large to go out with the lines around it takes several
    // sends with no reply between them: without this, Nagle's algorithm
    // holds each back until the server's delayed acknowledgement of the one
    // before.
    int no_delay = 1;
    setsockopt(server_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    set_standing_send_limit();
    print_progress("socket %d \n", static_cast<int>(server_socket));
}

const char* assemble_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line_buffer, sizeof line_buffer, format, arguments);
    va_end(arguments);
    // The arguments were measured before the connection was made, so this
    // only guards against a line that slipped past those checks.
    if (length < 0 || static_cast<size_t>(length) > line_size)
        fail(failure_kind::internal, "A command line would be longer than %u bytes\n", static_cast<unsigned>(line_size));
    return line_buffer;
}

[[noreturn]] static void fail_send(int error)
{
    last_count = SOCKET_ERROR;
    fail(failure_kind::connection, "send() failed: error %d\n", error);
}

// Moves the pieces on past `sent` bytes, and past any that are empty: what
// is left starts at pieces[0], or piece_count is 0.
static void skip_sent(WSABUF*& pieces, unsigned long& piece_count, unsigned long sent)
{
    for (; piece_count > 0 && sent >= pieces[0].len; pieces++, piece_count--)
        sent -= pieces[0].len;
    if (piece_count > 0) {
        pieces[0].buf += sent;
        pieces[0].len -= sent;
    }
}

// A send after the first goes out under what is left of the write's limit;
// once none is left, the write has failed.
static void limit_send_to(long long deadline)
{
    long long left = deadline - monotonic_milliseconds();
    if (left <= 0)
        fail_send(WSAETIMEDOUT);
    set_send_limit(server_socket, static_cast<int>(left));
}

// One send of as much of the pieces as the socket takes; 0 when a signal
// interrupted it before it took any.
static unsigned long send_some(WSABUF* pieces, unsigned long piece_count)
{
    unsigned long sent;
    if (WSASend(server_socket, pieces, piece_count, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEINTR)
            fail_send(WSAGetLastError());
        return 0;
    }
    return sent;
}

// Sends the pieces in order, as one write when the socket takes them at
// once. The limit holds for all of them, however many sends it takes: a send
// that a signal interrupts, or that the socket took only part of, goes on
// with what is left, under what is left of the limit; the socket's standing
// limit is put back after.
static void send_all(WSABUF* pieces, unsigned long piece_count)
{
    long long deadline = monotonic_milliseconds() + data_block_limit * 1000LL;
    size_t total = 0;
    int sends = 0;
    for (skip_sent(pieces, piece_count, 0); piece_count > 0; sends++) {
        if (sends > 0)
            limit_send_to(deadline);
        unsigned long sent = send_some(pieces, piece_count);
        total += sent;
        skip_sent(pieces, piece_count, sent);
    }
    if (sends > 1)
        set_standing_send_limit();
    last_count = static_cast<int32_t>(total);
}

// What has been sent since the last wait goes out in one write when the
// program next waits for a reply: the lines of the message leave together,
// instead of one small segment each. A block of the caller's goes out from
// where it lies, between the bytes queued before it and those after it.
// The queue has room for the header section and the lines around the body;
// past that, what waits goes out first.
constexpr size_t output_size = 8192;
static char output_bytes[output_size];
static size_t output_count;
static const char* waiting_block;
static size_t waiting_block_count;
static size_t bytes_before_block;

static void send_output()
{
    if (waiting_block == nullptr)
        bytes_before_block = output_count;
    WSABUF pieces[] = {
        {static_cast<unsigned long>(bytes_before_block), output_bytes},
        {static_cast<unsigned long>(waiting_block_count), const_cast<char*>(waiting_block)},
        {static_cast<unsigned long>(output_count - bytes_before_block), output_bytes + bytes_before_block},
    };
    if (output_count > 0 || waiting_block_count > 0)
        send_all(pieces, sizeof pieces / sizeof pieces[0]);
    output_count = 0;
    waiting_block = nullptr;
    waiting_block_count = 0;
}

static void queue_output(const char* bytes, size_t count)
{
    if (count > sizeof output_bytes - output_count) {
        send_output();
        if (count > sizeof output_bytes) {
            WSABUF whole = {static_cast<unsigned long>(count), const_cast<char*>(bytes)};
            send_all(&whole, 1);
            return;
        }
    }
    memcpy(output_bytes + output_count, bytes, count);
    output_count += count;
    last_count = static_cast<int32_t>(count);
}

void send_line(const char* text)
{
    echo("send: ", 6);
    echo_text(text, strlen(text));
    queue_output(text, strlen(text));
}

void send_block(const char* bytes, size_t count)
{
    if (waiting_block != nullptr)
        send_output();
    waiting_block = bytes;
    waiting_block_count = count;
    bytes_before_block = output_count;
    last_count = static_cast<int32_t>(count);
}

// One recv into line_buffer, within what is left until the deadline. A wait
// whose deadline has passed has failed only when nothing is there: a program
// stopped (SIGSTOP, Ctrl-Z) and continued after the deadline finds a reply
// that came in time waiting in the socket, and a stop ends a recv that
// blocked across it (EINTR on Linux; under Wine its limit may run out
// instead), so the socket is read once more without a wait first. A reply
// taken as timed out after the final dot would tell a script to send the
// message again. The limit is set only when it changes: a server that
// answers within the millisecond leaves it as the step before set it.
static void receive_within(long long deadline)
{
    long long left;
    do {
        left = deadline - monotonic_milliseconds();
        if (left <= 0)
            break;
        if (left != standing_receive_limit && set_receive_limit(server_socket, static_cast<int>(left)) == 0)
            standing_receive_limit = static_cast<int>(left);
        last_count = recv(server_socket, line_buffer, static_cast<int>(line_size), 0);
    } while (last_count == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
    if (left <= 0 || (last_count == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT))
        last_count = receive_now(server_socket, line_buffer, static_cast<int>(line_size));
    if (last_count == SOCKET_ERROR)
        fail(failure_kind::connection, "recv() failed: error %d\n", WSAGetLastError());
    if (last_count == 0)
        fail(failure_kind::connection, "recv() failed: the server closed the connection\n");
}

// Fills line_buffer with what came after the last reply or, when nothing
// did, with one recv; returns the number of bytes. The work, if any is
// left, is done before the recv, and then is no more.
static size_t next_bytes(long long deadline, wait_work& work)
{
    if (unread_count > 0) {
        size_t count = unread_count;
        memcpy(line_buffer, unread_bytes, count);
        unread_count = 0;
        return count;
    }
    show_transcript();
    if (work.run != nullptr) {
        work.run(work.context);
        work.run = nullptr;
    }
    receive_within(deadline);
    return static_cast<size_t>(last_count);
}

int read_reply(int seconds, wait_work work)
{
    // What waits to be sent goes out first, even when the reply is here
    // already (a server may answer early): a command is never left unsent,
    // nor its reply read before it. The limit starts once it is out (the
    // write of the message has a limit of its own), and holds for the whole
    // reply, not for each piece of it: a server that sends a byte now and
    // then cannot hold the program longer.
    send_output();
    long long deadline = monotonic_milliseconds() + seconds * 1000LL;
    start_reply(reply);
    while (reply.state == reply_state::more) {
        size_t count = next_bytes(deadline, work);
        if (reply.byte_count == 0)
            echo("recv: ", 6);
        size_t used = read_reply_bytes(reply, line_buffer, count);
        if (reply.state == reply_state::no_code || reply.state == reply_state::mixed_codes)
            used = count;  // show what the server said instead
        unread_count = count - used;
        memcpy(unread_bytes, line_buffer + used, unread_count);
        echo_reply(line_buffer, used);
    }
    end_reply_echo();
    if (reply.state == reply_state::no_code)
        fail(failure_kind::protocol, "no three-digit code\n");
    if (reply.state == reply_state::mixed_codes)
        fail(failure_kind::protocol, "its lines carry codes %d and %d\n", reply.code, reply.line_code);
    if (reply.state == reply_state::too_long)
        fail(failure_kind::protocol, "over %u bytes or %d lines\n",
                        static_cast<unsigned>(reply_byte_limit), reply_line_limit);
    // A code outside 2xx to 5xx (RFC 5321 4.2.1) says nothing of the
    // command: taken as a refusal it would tell a script the server had
    // spoken when it had not.
    if (!is_reply_code(reply.code))
        fail(failure_kind::protocol, "no SMTP reply code: %s\n", reply_first_line());
    return reply.code;
}

const char* reply_first_line()
{
    static char shown[escaped_size(reply_quote_size) + 1];
    escape_state state;
    start_escape(state);
    size_t length = escape_bytes(state, reply.first_line, reply.first_line_length, shown);
    length += end_escape(state, shown + length);
    shown[length] = '\0';
    return shown;
}

void close_connection()
{
    closesocket(server_socket);
    WSACleanup();
}
