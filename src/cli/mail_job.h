// What one run sends: the command-line arguments and the optional body.
#pragma once

#include "smtp/exit_status.h"
#include "smtp/header.h"
#include "smtp/subject.h"
#include "smtp/wire.h"

#include <stddef.h>

// Field widths, NUL included. A server name may be any DNS host name; an
// address a mailbox of RFC 5321 4.5.3.1 (254 octets typed bare, or a path of
// 256 with its brackets); a subject the longest a header line may carry.
// The body file's name goes in the begin-file line, which load_body checks
// against a command line's width.
constexpr size_t server_name_size = 256;
constexpr size_t mailbox_limit = 254;
constexpr size_t path_limit = mailbox_limit + 2;
constexpr size_t sender_size = path_limit + 1;
constexpr size_t recipient_size = path_limit + 1;
constexpr size_t subject_size = subject_limit + 1;
constexpr size_t body_file_name_size = 500;

struct mail_job {
    char server_name[server_name_size];
    char sender[sender_size];
    char recipient[recipient_size];
    char subject[subject_size];
    char body_file_name[body_file_name_size];
};

constexpr size_t body_limit = 32000;  // bytes of text, after reading

// The last line of a text that the limit cut, so that its reader can tell
// that the file goes on. It lies after the text in body_bytes, on a line of
// its own, and is no part of the 32000 bytes.
constexpr char cut_marker[] = "[cut: the file holds more than 32000 bytes of text]";
constexpr size_t cut_marker_room = 1 + sizeof cut_marker - 1;   // with an LF before it

struct message_body {
    bool present;                          // the file was opened and read
    unsigned body_count;                   // bytes of text read
    bool cut;                              // the file holds more text than body_limit
    unsigned cut_count;                    // when cut: bytes that go out, the kept text and the marker
    body_form form;                        // how it goes out, decided once it is read
    unsigned wire_count;                   // as it is: the length of its wire form
    // The text as read. When it goes out as it is, its wire form is made
    // here, over it, so that the message touches its memory once.
    char body_bytes[wire_size(body_limit + cut_marker_room)];
};

[[noreturn]] void print_usage();

// Copies the arguments into the job: 1 to 4, and 5 when it is the last.
// Returns null, or the message that refuses them: one that does not fit its
// field or its command line, one that holds a CR or LF and so could add
// lines of its own to the conversation, or a server address that resolvers
// read otherwise than people do (a part with a leading zero).
const char* fill_mail_job(mail_job& job, int argc, const char* const argv[]);

// The whole run, ended by an exit with one of the statuses above.
[[noreturn]] void run_mail_job(int argc, const char* const argv[]);
