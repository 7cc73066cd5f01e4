// The fixed SMTP conversation that delivers one message.
#pragma once

#include "cli/mail_job.h"

#include <cstddef>

// Longest subject whose "Subject:" line, with its CR LF, fits a line.
constexpr std::size_t subject_limit = 118;

// Runs the conversation from the greeting to the reply to quit. A refusal
// by the server ends the run here (quit first), with status 3, or 4 when the
// server asks to try again later.
void run_dialogue(const mail_job& job, message_body& body);
