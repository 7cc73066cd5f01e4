#include "smtp/dialogue.h"

#include "message/body_section.h"
#include "message/header.h"
#include "platform/system.h"
#include "report/exit_status.h"
#include "report/failure.h"
#include "report/transcript.h"
#include "smtp/auth.h"
#include "smtp/ehlo.h"
#include "smtp/secure_connection.h"
#include "smtp/transport.h"

#include <string.h>

// Leaves politely after a failure that was shown, and ends the run with the
// status, which the quit cannot change.
[[noreturn]] static void quit_and_end(int status)
{
    settle_outcome(status);
    send_line("quit\r\n");
    read_reply(command_limit);
    close_connection();
    end_failed_run(failure_kind::refusal);
}

// A reply of another class than the step expects: say so (with the hint,
// when the step has one), leave politely and end the run. The refusal
// decides the status even if the quit fails.
[[noreturn]] static void quit_after_refusal(const char* step, int code, const char* hint = "")
{
    failure_kind kind = code / 100 == 4 ? failure_kind::try_later : failure_kind::refusal;
    show_failure(kind, "%s: %s%s\n", step, reply_first_line(), hint);
    quit_and_end(failure_status_of(kind));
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

// One step of the conversation up to the 354: its command (none for the
// greeting; with a path, the verb it goes behind, and which of the
// message's addresses), the step as a refusal names it, the reply class
// expected, the time limit, and what is made while its reply comes.
struct dialogue_step {
    const char* command;
    const char* outgoing_message::*path;
    const char* name;
    int reply_class;
    int seconds;
    made_meanwhile work;
};

// command, its path, the step as a refusal names it, reply class, time limit, made meanwhile
static constexpr dialogue_step greeting_steps[] = {
    {nullptr, nullptr, "the connection", 2, greeting_limit, made_meanwhile::date},
};
static constexpr dialogue_step envelope_steps[] = {
    {"MAIL FROM:", &outgoing_message::sender, "MAIL FROM", 2, command_limit, made_meanwhile::body},
    {"RCPT TO:", &outgoing_message::recipient, "RCPT TO", 2, command_limit, made_meanwhile::body},
    {"DATA\r\n", nullptr, "DATA", 3, data_limit, made_meanwhile::body},
};
// The client's introduction (HELO or EHLO) makes the header and a piece of
// the body while its reply comes; after STARTTLS, nothing.
constexpr made_meanwhile introduction_work = made_meanwhile::header_and_body;

constexpr bool makes_body(const dialogue_step& step)
{
    return step.work == made_meanwhile::header_and_body || step.work == made_meanwhile::body;
}

template <size_t count>
constexpr size_t body_waits_of(const dialogue_step (&steps)[count])
{
    size_t waits = 0;
    for (const dialogue_step& step : steps)
        waits += makes_body(step);
    return waits;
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

// Sends the steps' commands and reads their replies, one by one, each with
// the work of its wait; `body_waits_left` counts down the waits that make a
// piece of the body.
template <size_t count>
static void take_steps(const outgoing_message& message, const dialogue_step (&steps)[count], size_t& body_waits_left)
{
    for (const dialogue_step& step : steps) {
        if (step.command != nullptr)
            send_line(step.path != nullptr ? path_line(step.command, message.*step.path) : step.command);
        step_work work = {&message, step.work, makes_body(step) ? body_waits_left : 0};
        expect(step.name, step.seconds, step.reply_class, {make_meanwhile, &work});
        body_waits_left -= makes_body(step);
    }
}

// The client's introduction: HELO, or EHLO when TLS or a login needs the
// server's extensions, its reply read whole and each later line taken as a
// keyword; returns what the server offered (nothing after HELO). `work` is
// made while the reply comes. A refusal may be of the name (Postfix's
// reject_non_fqdn_helo_hostname answers 504, reject_unknown_helo_hostname
// 450), so it tells of --helo; but not one that says nothing of it: a
// server closing (421), or one that knows no such command (500, 502).
static server_offer introduce(const outgoing_message& message, const submission_options& options,
                              made_meanwhile work, size_t body_waits_left)
{
    bool extended = greets_with_ehlo(options);
    const char* verb = extended ? "EHLO" : "HELO";
    send_line(assemble_line("%s %s\r\n", verb, options.helo_name));
    server_offer offer = {};
    ehlo_reading reading;
    start_ehlo_reading(reading, offer);
    step_work meanwhile = {&message, work, work == made_meanwhile::nothing ? 0 : body_waits_left};
    int code = read_reply(command_limit, {make_meanwhile, &meanwhile},
                          extended ? reply_line_hook{see_ehlo_line, &reading} : reply_line_hook{});
    bool of_the_name = code != 421 && code != 500 && code != 502;
    if (code / 100 != 2)
        quit_after_refusal(verb, code, of_the_name ? " (--helo NAME sends another name)" : "");
    if (!extended)
        offer = {};
    return offer;
}

// STARTTLS (RFC 3207): offered, answered 220, then the handshake, before
// anything of the login or the message. Anything else ends the run, never
// to go on in the clear: status 4 for a 4xx reply, else 2.
static void start_tls(const server_offer& offer, const submission_options& options)
{
    if (!offer.starttls) {
        show_failure(failure_kind::connection, "The server does not offer STARTTLS: nothing more is sent "
                     "without TLS\n");
        quit_and_end(exit_network);
    }
    send_line("STARTTLS\r\n");
    int code = read_reply(command_limit);
    if (code != 220) {
        failure_kind kind = code / 100 == 4 ? failure_kind::try_later : failure_kind::connection;
        show_failure(kind, "%sSTARTTLS: %s\n", kind == failure_kind::connection ? "The server refused " : "",
                     reply_first_line());
        quit_and_end(failure_status_of(kind));
    }
    start_tls_on_connection(*options.server, options.ca_file);
}

// The credentials are wiped as soon as they have gone out: in the wait for
// the reply to them, or after it when it came without one.
static void wipe_sent(const void* context)
{
    wipe_response(*static_cast<auth_response*>(const_cast<void*>(context)));
}

// The reply that ends a login: its code, and the class the step needed.
struct login_reply {
    int code;
    int reply_class;
};

// Sends the response, hidden behind the stand-in, wipes it, and reads the
// reply to it.
static login_reply answer(auth_response& response, const char* shown, int reply_class)
{
    send_secret_line(response.text, shown);
    wipe_response(response);
    return {read_reply(command_limit), reply_class};
}

// AUTH PLAIN with its one response (RFC 4616). Its base64 may pass a command
// line's 512 bytes (RFC 4954 4 allows 12288 for AUTH): it goes out from
// where it lies, behind the line's head, which carries the stand-in.
static login_reply log_in_plain(auth_response& response, const submission_options& options)
{
    make_plain_response(response, options.user, options.password);
    wipe_memory(options.password, password_size);
    send_secret_line("AUTH PLAIN ", "AUTH PLAIN (credentials hidden)\r\n");
    send_block(response.text, response.length);
    int code = read_reply(command_limit, {wipe_sent, &response});
    wipe_response(response);
    return {code, 2};
}

// AUTH LOGIN: the user and the password, each answering a 334.
static login_reply log_in_with_login(auth_response& response, const submission_options& options)
{
    send_line("AUTH LOGIN\r\n");
    login_reply reply = {read_reply(command_limit), 3};
    if (reply.code / 100 != reply.reply_class)
        return reply;
    make_login_response(response, options.user);
    reply = answer(response, "(user name hidden)\r\n", 3);
    if (reply.code / 100 != reply.reply_class)
        return reply;
    make_login_response(response, options.password);
    wipe_memory(options.password, password_size);
    return answer(response, "(password hidden)\r\n", 2);
}

// AUTH (RFC 4954) after TLS: PLAIN when offered, else LOGIN; when neither
// is, the run ends with status 3, naming what is offered, and nothing of the
// credentials goes out. The password is wiped once it is encoded, and in
// any case before a refusal's quit, whose reply may be slow to come.
static void log_in(const server_offer& offer, const submission_options& options)
{
    bool plain = offers_mechanism(offer, "PLAIN");
    if (!plain && !offers_mechanism(offer, "LOGIN")) {
        if (offer.auth)
            show_failure(failure_kind::refusal, "a login by PLAIN or LOGIN: it offers AUTH %s\n", offer.auth_mechanisms);
        else
            show_failure(failure_kind::refusal, "a login: it offers no AUTH\n");
        wipe_memory(options.password, password_size);
        quit_and_end(exit_refused);
    }
    auth_response response;
    login_reply reply = plain ? log_in_plain(response, options) : log_in_with_login(response, options);
    wipe_memory(options.password, password_size);
    if (reply.code / 100 != reply.reply_class)
        quit_after_refusal("AUTH", reply.code);
}

// The greeting, the client's introduction, STARTTLS and the introduction
// again through TLS (only its reply counts), and the login; returns what
// the server offered last.
static server_offer open_session(const outgoing_message& message, const submission_options& options,
                                 size_t& body_waits_left)
{
    take_steps(message, greeting_steps, body_waits_left);
    server_offer offer = introduce(message, options, introduction_work, body_waits_left);
    body_waits_left -= 1;
    if (options.tls == tls_mode::starttls) {
        start_tls(offer, options);
        offer = introduce(message, options, made_meanwhile::nothing, 0);
    }
    if (options.user != nullptr)
        log_in(offer, options);
    return offer;
}

// The header section, a line of the transcript for each field.
static void send_header_section(const outgoing_message& message)
{
    const char* lines;
    size_t count;
    if (const char* fault =
            made_header_section(message.sender, message.recipient, message.subject, message.form, lines, count))
        fail(failure_kind::internal, "%s", fault);
    for (size_t at = 0; at < count; at += strlen(lines + at) + 1)
        send_line(lines + at);
}

// The text leaves from where it was made, in one write with the lines
// around it.
void send_body_section(const char* file_name)
{
    size_t count;
    const char* wire = body_wire_form(count);
    send_line(begin_file_line());
    print_progress("sending: %s ", file_name);
    send_block(wire, count);
    print_progress(" end sending %u bytes\n", static_cast<unsigned>(count));
}

void run_dialogue(const outgoing_message& message, const submission_options& options)
{
    // The introduction's wait makes a piece of the body too.
    size_t body_waits_left = body_waits_of(greeting_steps) + 1 + body_waits_of(envelope_steps);
    open_session(message, options, body_waits_left);
    take_steps(message, envelope_steps, body_waits_left);
    send_header_section(message);
    if (message.body_file_name != nullptr)
        send_body_section(message.body_file_name);
    end_data();

    // The message is delivered: whatever happens from here, a retry would
    // send it twice.
    settle_outcome(exit_accepted);
    send_line("quit\r\n");
    read_reply(command_limit);
}
