#include "smtp/dialogue.h"

#include "smtp/body_section.h"
#include "smtp/exit_status.h"
#include "smtp/header.h"
#include "smtp/transcript.h"
#include "smtp/transport.h"

// A reply of another class than the step expects: say so, leave politely and
// end the run. The refusal decides the status even if the quit fails.
[[noreturn]] static void quit_after_refusal(const char* step, int code)
{
    failure_status = code / 100 == 4 ? exit_try_later : exit_refused;
    work_while_waiting = nullptr;   // no message to make any more
    print_progress("The server refused %s: %s\n", step, reply_first_line());
    send_line("quit\r\n");
    read_reply(command_limit);
    close_connection();
    end_run(failure_status);
}

static void expect(const char* step, int seconds, int reply_class)
{
    int code = read_reply(seconds);
    if (code / 100 != reply_class)
        quit_after_refusal(step, code);
}

static void command(const char* line, const char* step, int seconds, int reply_class)
{
    send_line(line);
    expect(step, seconds, reply_class);
}

// RFC 5321 4.1.2 writes a path as "<" mailbox ">", and strict servers hold
// to it: an address typed without its brackets gets them, and an empty
// sender becomes the null reverse-path "<>".
static const char* path_line(const char* verb, const char* address)
{
    bool bracketed = address[0] == '<';
    return assemble_line("%s%s%s%s\r\n", verb, bracketed ? "" : "<", address, bracketed ? "" : ">");
}

void run_dialogue(const outgoing_message& message)
{
    expect("the connection", greeting_limit, 2);
    command("HELO SMTPmail\r\n", "HELO", command_limit, 2);
    command(path_line("MAIL FROM:", message.sender), "MAIL FROM", command_limit, 2);
    command(path_line("RCPT TO:", message.recipient), "RCPT TO", command_limit, 2);
    command("DATA\r\n", "DATA", data_limit, 3);
    send_header_section(message.sender, message.recipient, message.subject, message.form);
    if (message.body_file_name != nullptr)
        send_body_section(message.body_file_name);
    command("\r\n.\r\n", "the message", end_of_data_limit, 2);

    // The message is delivered: whatever happens from here, a retry would
    // send it twice.
    failure_status = exit_accepted;
    send_line("quit\r\n");
    read_reply(command_limit);
}
