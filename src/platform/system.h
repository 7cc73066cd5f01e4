// What differs between the platforms outside the sockets: the standard
// streams and the console, how the arguments arrive, how a file is opened or
// looked at by name, and which 8-bit charset is the system's own. POSIX hands
// bytes over as they are; Windows converts.
#pragma once

#include <stddef.h>

// Opens each of standard input, output and error that is closed on the null
// device, so that no socket or file of the run can take its descriptor: the
// transcript would go into it. Without a null device, a pipe holds it.
// Returns false when neither can: then the run must not go on. Nothing to do
// where sockets are no file descriptors (Windows).
bool open_closed_standard_streams();

// Makes a write to a pipe or connection whose reader has gone fail (EPIPE)
// instead of ending the process with SIGPIPE: the usage text written to a
// closed pipe, or a send to a server that has closed. Windows has no SIGPIPE.
void ignore_broken_pipe_signal();

// Writes all the bytes to standard error, going on after a signal has
// interrupted the write. A write that fails drops the rest: the transcript
// is no reason to stop a delivery.
void write_standard_error(const char* bytes, size_t count);

// Writes all the bytes to standard output, as write_standard_error does:
// only --help and --version write there.
void write_standard_output(const char* bytes, size_t count);

// Makes standard error take bytes as they are (no CR added before LF), so
// the transcript is the same on every build; a Windows console is set to
// show them as UTF-8 until the program ends.
void prepare_console();

// The arguments as UTF-8 text. On POSIX they are argv as it stands; on
// Windows they are taken again from the UTF-16 command line and converted,
// into storage that lasts the whole run. argc is set to their number.
char** utf8_arguments(int& argc, char** argv);

// Opens a file for reading its bytes as they are, by a UTF-8 name: the C
// runtime's file descriptor, or -1 when it does not open, with errno telling
// why. No stream of the runtime's, so no buffer of its own either.
int open_for_reading(const char* name);

// Standard input, to be read as a file is (read_file) and never closed: its
// descriptor. On Windows it is put in binary mode first, so that the
// runtime neither drops a CR nor stops at a Ctrl-Z of its own; where it has
// no handle at all, the descriptor of the null device, which reads as empty
// (on POSIX a closed one is already open on /dev/null, see
// open_closed_standard_streams).
int standard_input_for_reading();

// Reads up to `count` bytes into `into`, going on after a signal: how many,
// 0 at the end of the file, or -1 with errno telling why.
long read_file(int file, char* into, size_t count);

void close_file(int file);

// Whether the open file is a regular one that its group or others may read,
// so that a secret in it is no secret (as ssh holds of its keys). A pipe
// is not; nor is any file on Windows, whose access lists say otherwise.
bool readable_by_others(int file);

// Copies the value of the environment variable `name` into `into` (`size`
// bytes) as UTF-8, NUL-terminated: its length; -1 when it is not set, -2
// when it does not fit (nothing copied). POSIX hands the bytes over as they
// are; Windows reads the UTF-16 value, as its C runtime's getenv would give
// it in the ANSI code page, where a character outside it is lost.
long environment_value(const char* name, char* into, size_t size);

// The process's own terminal, opened to read a secret from: the prompt
// shown on it and its echo turned off. Returns a file as open_for_reading
// does, or -1 when the process has no terminal (a cron job, a pipeline
// started without one).
int open_terminal_quietly(const char* prompt);

// Turns the terminal's echo back on, ends the line the hidden Enter left
// open, and closes it.
void close_terminal(int terminal);

// Overwrites the bytes with zeros, in a way the compiler does not leave out
// for memory that is not read again.
void wipe_memory(void* bytes, size_t count);

// Whether the UTF-8 name is that of a directory.
bool is_directory(const char* name);

// The MIME charset name of text in the system's own 8-bit encoding, for text
// that is not UTF-8: the ANSI code page on Windows ("windows-1252"); on
// POSIX the locale's charset (LC_CTYPE, as the environment sets it) when it
// is an 8-bit one other than UTF-8 and ASCII ("ISO-8859-1"), as the C
// library names it or else as the locale's name does (platform/
// locale_charset.h), else "unknown-8bit".
const char* local_charset();

// The file name as text in local_charset(), for a begin-file line in a body
// of that charset, into `out` (`size` bytes with the NUL): on Windows the
// name, UTF-8 from the UTF-16 command line, in the ANSI code page; on POSIX
// the name as typed, whose bytes are the locale's already. False when a
// character of it has no place in the charset, or it does not fit.
bool name_in_local_charset(const char* name, char* out, size_t size);

// Rewrites `count` bytes of text in local_charset() as UTF-8, in place,
// within `size` bytes: the new count, or 0 when it cannot (a byte that is no
// character of the charset, or no room), the text then untouched. Only
// Windows converts (its text was typed in the ANSI code page, its names
// arrive in UTF-8); on POSIX this is always 0.
size_t local_text_as_utf8(char* text, size_t count, size_t size);
