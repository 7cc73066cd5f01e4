// The options in front of the positional arguments.
#pragma once

#include "smtp/submission.h"

// What the options asked for, as read from the command line.
struct command_line {
    submission_options submission;
    const char* password_file;   // --password-file, or null
    const char* password_env;    // --password-env, or null
    bool help;
    bool version;
    int first_argument;          // argv's index of ServerSMTP (argc when none)
};

// Reads the options: long ones only, each value the next argument, up to
// the first argument that does not begin with "--", or up to "--", which is
// skipped. Fills `line` (the defaults for what is not given) and returns
// null, or the message that refuses them, with its line end: an unknown
// option, a missing value, a port that is no number from 1 to 65535, --tls
// with --starttls, --user without either (the password would go out in the
// clear), both password options, a password option without --user or
// --ca-file without TLS (each would be ignored), a --helo name that is
// empty or holds a blank or control byte.
const char* read_options(int argc, const char* const argv[], command_line& line);

// The usage and the options, then the version with the TLS library's: the
// texts of --help and --version, on standard output.
void print_help();
void print_version();
