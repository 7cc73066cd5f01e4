// The one connection of a run: its start, its verbs (send a line, shown or
// with a stand-in, send a block, read a reply) over the stream it holds
// (platform/stream.h), which can be swapped for another over the same
// socket, and its single failure path. Every line sent and every reply read
// is echoed in the transcript (report/transcript.h) as it goes.
#pragma once

#include "message/wire.h"
#include "platform/sockets.h"
#include "platform/stream.h"
#include "smtp/limits.h"
#include "smtp/reply.h"
#include "smtp/server_name.h"

#include <stddef.h>
#include <stdint.h>

// The port a mail server listens on for SMTP: RFC 5321 4.5.4.2's 25.
constexpr unsigned short smtp_port = 25;

// Work for the time a reply takes to come: run(context).
struct wait_work {
    void (*run)(const void* context);
    const void* context;
};

// Starts the sockets library for the run's connection.
void start_sockets();

// Looks the server up, when it is named, and connects to `port` by the
// first of its addresses to answer (see connect_first), the two within
// connect_limit. With several addresses a progress line names each that
// failed; when all fail the last failure ends the run. The connection is
// then read and written through the plain stream over its socket.
void open_connection(const server_target& server, unsigned short port);

// Assembles a line from a printf format, in the connection's own line
// buffer, and returns it: valid until the next line or reply.
const char* assemble_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Echoes the text behind "send: ", escaped (echo_text: the line may carry
// typed text), and sends all of it as it is. What is sent goes
// out at the latest when the next reply is awaited, so a failure to send may
// show after later echoes; latest_count() is the count taken.
void send_line(const char* text);

// As send_line, but the transcript shows `shown` (a stand-in such as
// "<credentials>") instead of the text, for a line that carries a secret.
// The transport's own copy is wiped once it has gone out, and so is its line
// buffer (the text may have been assembled there); the caller wipes its own.
// At most line_size bytes.
void send_secret_line(const char* text, const char* shown);

// Sends all of a block of any bytes, unechoed, like send_line but not
// copied: it goes out from where it lies, in the same write as what is
// queued around it, when the next reply is awaited. It must stay as it is
// until then; latest_count() is its count.
void send_block(const char* bytes, size_t count);

// Reads one whole reply within `seconds` and echoes it behind "recv: ",
// escaped (see report/escape.h) and cut to reply_echo_limit bytes; returns
// its code. A signal does not end the wait; its deadline does. Bytes that
// come after the reply are kept for the next call. A reply without a code,
// or past its limits, ends the run.
//
// `work` is what can be done while the reply is on its way: it is called
// once, before the first wait, when what waits to be sent has gone out. A
// reply that came with the one before needs no wait, and gets no call.
// `lines` sees each line of the reply as it completes (smtp/reply.h).
int read_reply(int seconds, wait_work work = {}, reply_line_hook lines = {});

// Reads the reply to the final dot, as read_reply does, but for its
// limits: once its code is read as 2xx the message is delivered, so what
// passes them is read to the reply's end and discarded, and a line says how
// many bytes that was. Any other reply past them ends the run as before.
int read_acceptance(int seconds);

// The first line of the latest reply, without its line end, escaped like
// the echo: it is quoted in messages.
const char* reply_first_line();

// Ends the stream (which closes the socket) and the sockets library.
void close_connection();

// The connected socket under the stream: a TLS stream is opened over it.
SOCKET connection_socket();
// Reads and writes the connection through the plain stream over `socket`,
// which is the connection's from then on (a test hands the transport one
// end of a socket pair this way, after start_sockets).
void use_socket(SOCKET socket);
// Reads and writes the connection through `stream` from now on, over the
// same socket (STARTTLS, after its 220): what waits to be sent goes out
// through the stream before. The stream before is left as it is, not
// closed: its socket is the new one's.
void use_stream(const byte_stream& stream);
// Whether any byte received is still unread: what came after the latest
// reply, or what the stream holds. After the reply that changes the stream
// none may be, or it would be read as if it came through the new one.
bool unread_bytes_waiting();

// The count of the latest receive, or of the latest line or block handed to
// the transport to send (it goes out before the next wait); failed_count
// after a failure.
constexpr int32_t failed_count = -1;
int32_t latest_count();

