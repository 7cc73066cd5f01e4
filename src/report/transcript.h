// The transcript on standard error: every line sent, every reply read, the
// progress lines between them, and the one way the run ends.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Bytes of one reply that the transcript shows; a line after them tells how
// many more there were.
constexpr size_t reply_echo_limit = 4096;

// Room kept for the first line of a reply, for messages that quote it.
constexpr size_t reply_quote_size = 129;

// Adds bytes as they are: text of the program's own, such as "send: ".
void echo(const char* bytes, size_t count);

// Adds text that may hold what was typed (an address, a file name), escaped
// as the server's bytes are (see report/escape.h), so that an argument cannot
// drive the terminal either: the lines the program sends, and every
// progress and failure line.
void echo_text(const char* bytes, size_t count);

// Adds a piece of the server's reply, escaped (see report/escape.h) and cut
// to reply_echo_limit bytes; end_reply_echo closes the reply: a UTF-8
// sequence it was cut inside shows escaped, and a line tells what was not
// shown.
void echo_reply(const char* bytes, size_t count);
void end_reply_echo();

// A progress line (printf format), kept in step with the echoes and
// escaped like them (echo_text).
void print_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure message behind its lead-in, on a line of its own even when an
// echo left its line open: a reply cut short is closed first.
void print_failure(const char* lead_in, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

// Writes out what the transcript holds so far. It is held until the program
// is about to wait on the network, so that it is up to date while waiting
// and costs few writes otherwise.
void show_transcript();

// Every run ends here: the transcript written out, the process ended with
// the status.
[[noreturn]] void end_run(int status);
