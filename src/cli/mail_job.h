// What one run sends: the command-line arguments and the optional body.
#pragma once

#include "cli/body.h"
#include "message/header.h"
#include "message/subject.h"
#include "report/exit_status.h"
#include "smtp/server_name.h"

#include <stddef.h>

// Field widths, NUL included. A server name may be any DNS host name; an
// address a mailbox of RFC 5321 4.5.3.1 (254 octets typed bare, or a path of
// 256 with its brackets); a subject the longest a header line may carry;
// the body file's name as cli/body.h has it.
constexpr size_t server_name_size = 256;
constexpr size_t mailbox_limit = 254;
constexpr size_t path_limit = mailbox_limit + 2;
constexpr size_t sender_size = path_limit + 1;
constexpr size_t recipient_size = path_limit + 1;
constexpr size_t subject_size = subject_limit + 1;

struct mail_job {
    char server_name[server_name_size];
    server_target server;                  // what server_name names, read once
    char sender[sender_size];
    char recipient[recipient_size];
    char subject[subject_size];
    char body_file_name[body_file_name_size];
};

[[noreturn]] void print_usage();

// Copies the arguments into the job: 1 to 4, and 5 when it is the last.
// Returns null, or the message that refuses them: one that does not fit its
// field or its command line; one that holds a CR or LF and so could add
// lines of its own to the conversation; a server name or address that holds
// any other control byte (below 0x20, or DEL), which the transcript would
// hand to the terminal; an address whose angle brackets do not pair, or
// with blanks outside them; or a server address that resolvers read
// otherwise than people do (see read_server_name).
const char* fill_mail_job(mail_job& job, int argc, const char* const argv[]);

// The whole run, ended by an exit with one of the statuses above.
[[noreturn]] void run_mail_job(int argc, const char* const argv[]);
