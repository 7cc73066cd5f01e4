// The fixed SMTP conversation that delivers one message.
#pragma once

#include "cli/mail_job.h"

// Runs the conversation from the greeting to the reply to quit. A refusal
// by the server ends the run here (quit first), with status 3, or 4 when the
// server asks to try again later.
void run_dialogue(const mail_job& job, message_body& body);
