#include "smtp/dialogue.h"

#include "smtp/body_section.h"
#include "smtp/exit_status.h"
#include "smtp/failure.h"
#include "smtp/header.h"
#include "smtp/transcript.h"
#include "smtp/transport.h"

// A reply of another class than the step expects: say so, leave politely and
// end the run. The refusal decides the status even if the quit fails.
[[noreturn]] static void quit_after_refusal(const char* step, int code)
{
    failure_kind kind = code / 100 == 4 ? failure_kind::try_later : failure_kind::refusal;
    show_failure(kind, "%s: %s\n", step, reply_first_line());
    settle_outcome(failure_status_of(kind));
    send_line("quit\r\n");
    read_reply(command_limit);
    close_connection();
    end_failed_run(kind);
}

static void expect(const char* step, int seconds, int reply_class, wait_work work = {})
{
    int code = read_reply(seconds, work);
    if (code / 100 != reply_class)
        quit_after_refusal(step, code);
}

// The end of data: the final dot, and the reply that tells whether the
// message is delivered (read_acceptance: past the reply's limits, a 2xx is
// still the delivery).
static void end_data()
{
    send_line("\r\n.\r\n");
    int code = read_acceptance(end_of_data_limit);
    if (code / 100 != 2)
        quit_after_refusal("the message", code);
}

// RFC 5321 4.1.2 writes a path as "<" mailbox ">", and strict servers hold
// to it: an address typed without its brackets gets them, and an empty
// sender becomes the null reverse-path "<>".
static const char* path_line(const char* verb, const char* address)
{
    bool bracketed = address[0] == '<';
    return assemble_line("%s%s%s%s\r\n", verb, bracketed ? "" : "<", address, bracketed ? "" : ">");
}

// What is made of the message while a step's reply is on its way, so that
// after the 354 there is only the write: the Date while the greeting comes
// (the local time is the slowest part), the rest of the header while HELO
// is answered, and the body a piece in each wait from HELO's on. What a
// wait that did not come (a reply that came with the one before) leaves is
// made when it is sent.
enum class made_meanwhile { date, header_and_body, body, nothing };

// One step of the opening, up to the 354: its command (none for the
// greeting; with a path, the verb it goes behind, and which of the
// message's addresses; or the greeting's verb), the step as a refusal names it, the reply class
// expected, the time limit, and what is made while its reply comes.
struct opening_step {
    const char* command;
    const char* outgoing_message::*path;
    bool greets;                 // the command goes before the name to greet with
    const char* name;
    int reply_class;
    int seconds;
    made_meanwhile work;
};

constexpr bool makes_body(const opening_step& step)
{
    return step.work == made_meanwhile::header_and_body || step.work == made_meanwhile::body;
}

// What a step's wait makes, and of what.
struct step_work {
    const outgoing_message* message;
    made_meanwhile work;
    size_t body_waits_left;    // this one among them; 0 when it makes none
};

static void make_meanwhile(const void* context)
{
    const step_work& step = *static_cast<const step_work*>(context);
    const outgoing_message& message = *step.message;
    const char* fault = nullptr;
    if (step.work == made_meanwhile::date)
        fault = stamp_date();
    if (step.work == made_meanwhile::header_and_body)
        fault = prepare_header_section(message.sender, message.recipient, message.subject, message.form);
    if (fault != nullptr)
        fail(failure_kind::internal, "%s", fault);
    if (step.body_waits_left > 0 && message.body_file_name != nullptr)
        make_body_piece(step.body_waits_left);
}

// The step's command line: with its path, or for HELO with the name to
// greet with, or as it stands.
static const char* step_line(const outgoing_message& message, const submission_options& options,
                             const opening_step& step)
{
    if (step.path != nullptr)
        return path_line(step.command, message.*step.path);
    if (step.greets)
        return assemble_line("%s%s\r\n", step.command, options.helo_name);
    return step.command;
}

// Sends the step's command and reads its reply, with the work of its wait.
static void take_opening_step(const outgoing_message& message, const submission_options& options,
                              const opening_step& step, size_t body_waits_left)
{
    if (step.command != nullptr)
        send_line(step_line(message, options, step));
    step_work work = {&message, step.work, makes_body(step) ? body_waits_left : 0};
    expect(step.name, step.seconds, step.reply_class, {make_meanwhile, &work});
}

void run_dialogue(const outgoing_message& message, const submission_options& options)
{
    // command, its path, greets, the step as a refusal names it, reply class, time limit, made meanwhile
    static constexpr opening_step opening[] = {
        {nullptr, nullptr, false, "the connection", 2, greeting_limit, made_meanwhile::date},
        {"HELO ", nullptr, true, "HELO", 2, command_limit, made_meanwhile::header_and_body},
        {"MAIL FROM:", &outgoing_message::sender, false, "MAIL FROM", 2, command_limit, made_meanwhile::body},
        {"RCPT TO:", &outgoing_message::recipient, false, "RCPT TO", 2, command_limit, made_meanwhile::body},
        {"DATA\r\n", nullptr, false, "DATA", 3, data_limit, made_meanwhile::body},
    };
    size_t body_waits_left = 0;
    for (const opening_step& step : opening)
        body_waits_left += makes_body(step);
    for (const opening_step& step : opening) {
        take_opening_step(message, options, step, body_waits_left);
        body_waits_left -= makes_body(step);
    }
    if (const char* fault = send_header_section(message.sender, message.recipient, message.subject, message.form))
        fail(failure_kind::internal, "%s", fault);
    if (message.body_file_name != nullptr)
        send_body_section(message.body_file_name);
    end_data();

    // The message is delivered: whatever happens from here, a retry would
    // send it twice.
    settle_outcome(exit_accepted);
    send_line("quit\r\n");
    read_reply(command_limit);
}
