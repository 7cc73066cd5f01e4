// The password for --user, from where the options say.
#pragma once

#include "cli/options.h"

// Puts the password for --user in `password` (password_size bytes): the
// first line of --password-file without its line end, the value of
// --password-env's variable, or else a line typed on the terminal with its
// echo off. Returns null, or the message that refuses it: a file that
// cannot be read, or (POSIX) a regular one that its group or others may
// read; a variable that is not set; no terminal; a password that is empty
// or too long. What was read of a refused one is wiped.
const char* read_password(const command_line& line, char* password);
