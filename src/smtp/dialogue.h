// The fixed SMTP conversation that delivers one message.
#pragma once

#include "message/header.h"
#include "smtp/submission.h"

// What the conversation sends, filled in by the caller from what it was
// given. The body section, when there is one, was made ready beforehand
// (prepare_body_section).
struct outgoing_message {
    const char* sender;          // as typed: MAIL FROM adds the brackets it lacks
    const char* recipient;
    const char* subject;
    body_form form;              // of the body, which the header declares
    const char* body_file_name;  // null when the message goes out without a body
};

// Sends the body section that prepare_body_section made: the begin-file
// line, then the text, with a line of the transcript for each.
void send_body_section(const char* file_name);

// Runs the conversation from the greeting to the reply to quit. A refusal
// by the server ends the run here (quit first), with status 3, or 4 when the
// server asks to try again later. The options give the name it greets with.
void run_dialogue(const outgoing_message& message, const submission_options& options);
