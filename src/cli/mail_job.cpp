#include "cli/mail_job.h"

#include "cli/body.h"
#include "cli/options.h"
#include "cli/password.h"
#include "message/header.h"
#include "platform/system.h"
#include "report/transcript.h"
#include "smtp/dialogue.h"
#include "smtp/secure_connection.h"
#include "smtp/server_name.h"
#include "smtp/transport.h"

#include <stdio.h>
#include <string.h>

void print_usage()
{
    print_progress("Quillet V 1.0. Sends one mail message to an SMTP server.\n\n\n");
    print_progress("Usage is: \n\n Quillet ServerSMTP SourceAddress DestAddress Subject [TextFile]\n\n");
    print_progress("ServerSMTP is the SMTP server name (or address) Ex: smtp.example.com\n");
    print_progress("SourceAddress is the sender (MAIL FROM command). Ex: alice@example.com\n");
    print_progress("DestAddress is the destination (RCPT TO command). Ex: bob@example.com\n");
    print_progress("Subject is the Subject of the message (DATA command)\n");
    print_progress("TextFiles is a FileName of the optional body of the message. Ex: c:\\myfile.txt\n\n");
    print_progress("\nEnjoy !!\n\n");
    end_run(exit_usage);
}

// The first byte below 0x20, or DEL: bytes that no host name or address
// holds, and that a terminal obeys when the transcript shows them.
static const char* first_control_byte(const char* text)
{
    for (; *text != '\0'; text++)
        if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7f)
            return text;
    return nullptr;
}

// RFC 5321 4.1.2: a path is "<" mailbox ">", and a mailbox holds an angle
// bracket only inside a quoted local part ("a>b"@example.test). So an
// address pairs its brackets when it has none outside quotes, or one "<"
// first and one ">" last; the dialogue adds them to one typed bare. A
// quote is closed by the next one that no backslash escapes.
static bool brackets_pair(const char* text, size_t length)
{
    bool quoted = false, opens = false, closes = false;
    for (size_t at = 0; at < length; at++) {
        if (quoted && text[at] == '\\') {
            at++;
            continue;
        }
        if (text[at] == '"')
            quoted = !quoted;
        if (quoted || (text[at] != '<' && text[at] != '>'))
            continue;
        if (text[at] == '<' && at == 0)
            opens = true;
        else if (text[at] == '>' && at == length - 1 && at > 0)
            closes = true;
        else
            return false;
    }
    return opens == closes;
}

static bool quotes_pair(const char* text, size_t length)
{
    bool quoted = false;
    for (size_t at = 0; at < length; at++) {
        if (quoted && text[at] == '\\')
            at++;
        else if (text[at] == '"')
            quoted = !quoted;
    }
    return !quoted;
}

// A blank first or last, in the address or around its brackets, stands
// outside the mailbox: " a@b.example" would go out as "< a@b.example>",
// and "<> " is no null reverse-path.
static bool has_blanks_outside(const char* text, size_t length)
{
    if (length == 0)
        return false;
    bool bracketed = length >= 2 && text[0] == '<' && text[length - 1] == '>';
    size_t first = bracketed ? 1 : 0;
    size_t last = bracketed ? length - 2 : length - 1;
    return text[0] == ' ' || text[length - 1] == ' ' || (first <= last && (text[first] == ' ' || text[last] == ' '));
}

// One rule for an address typed bare and one in brackets: a quote that
// does not pair would leave the rest of the line in the local part, brackets
// that do not pair would go out as a broken path ("<<a@b.example>>", or one
// never closed), and blanks outside the address would go out inside the
// path. Returns null, or the refusal.
static const char* address_form_refusal(const char* name, const char* text, size_t length, char* refusal,
                                        size_t size)
{
    const char* fault = nullptr;
    size_t start = strspn(text, " ");
    size_t end = length;
    while (end > start && text[end - 1] == ' ')
        end--;
    if (!quotes_pair(text, length))
        fault = "has a quote that does not pair";
    else if (!brackets_pair(text, length) && !(brackets_pair(text + start, end - start) && text[start] == '<'))
        fault = "has angle brackets that do not pair: type it bare or as <mailbox>";
    else if (has_blanks_outside(text, length))
        fault = "has blanks outside the address";
    if (fault == nullptr)
        return nullptr;
    snprintf(refusal, size, "%s %s\n", name, fault);
    return refusal;
}

// What each argument may hold, and where it goes.
struct argument_rule {
    const char* name;
    char* field;
    size_t limit;     // bytes, without the NUL
    bool goes_in_a_line;
    bool is_address;       // typed in angle brackets, it may be two longer
    bool is_plain_text;    // no control byte: a name or an address
};

// Returns null when the argument may go in its field, else the refusal,
// written into `refusal`.
static const char* argument_refusal(const argument_rule& rule, const char* text, char* refusal, size_t size)
{
    size_t length = strlen(text);
    size_t limit = rule.is_address && text[0] == '<' ? path_limit : rule.limit;
    if (length > limit) {
        snprintf(refusal, size, "%s is too long: at most %u bytes\n", rule.name,
                 static_cast<unsigned>(limit));
        return refusal;
    }
    // The byte is named, never shown: it would act on the terminal.
    const char* control = rule.is_plain_text ? first_control_byte(text) : nullptr;
    if ((rule.goes_in_a_line || control != nullptr) && strpbrk(text, "\r\n") != nullptr) {
        snprintf(refusal, size, "%s must not contain a line break (CR or LF)\n", rule.name);
        return refusal;
    }
    if (control != nullptr) {
        snprintf(refusal, size, "%s must not contain a control byte (\\x%02x)\n", rule.name,
                 static_cast<unsigned char>(*control));
        return refusal;
    }
    if (rule.is_address)
        return address_form_refusal(rule.name, text, length, refusal, size);
    return nullptr;
}

const char* fill_mail_job(mail_job& job, int argc, const char* const argv[])
{
    static char refusal[128];
    const argument_rule arguments[] = {
        {"ServerSMTP", job.server_name, sizeof job.server_name - 1, false, false, true},
        {"SourceAddress", job.sender, mailbox_limit, true, true, true},
        {"DestAddress", job.recipient, mailbox_limit, true, true, true},
        {"Subject", job.subject, subject_limit, true, false, false},
        {"TextFile", job.body_file_name, sizeof job.body_file_name - 1, true, false, false},
    };
    int count = argc == 6 ? 5 : 4;
    for (int index = 0; index < count; index++) {
        const char* text = argv[index + 1];
        if (argument_refusal(arguments[index], text, refusal, sizeof refusal) != nullptr)
            return refusal;
        memcpy(arguments[index].field, text, strlen(text) + 1);
    }
    return read_server_name(job.server_name, job.server);
}

[[noreturn]] static void stop_at_bad_arguments(const char* message)
{
    print_progress("%s", message);
    end_run(exit_usage);
}

// The run's options, arguments, password and body, for the whole run.
struct run_state {
    command_line line;
    mail_job job;
    char password[password_size];
    message_body body;
};
static run_state run;

// Reads the options, and ends the run for --help, --version or a refusal.
// Returns the positional arguments' count as argc counts them (the program
// name, or the last option, in front).
static int take_options(int argc, const char* const argv[])
{
    if (const char* refusal = read_options(argc, argv, run.line))
        stop_at_bad_arguments(refusal);
    if (run.line.help)
        print_help();
    else if (run.line.version)
        print_version();
    if (run.line.help || run.line.version)
        end_run(exit_accepted);
    return argc - run.line.first_argument + 1;
}

void run_mail_job(int argc, const char* const argv[])
{
    int count = take_options(argc, argv);
    const char* const* arguments = argv + run.line.first_argument - 1;
    if (count < 5)
        print_usage();
    if (const char* refusal = fill_mail_job(run.job, count, arguments))
        stop_at_bad_arguments(refusal);
    if (run.line.submission.user != nullptr) {
        if (const char* refusal = read_password(run.line, run.password))
            stop_at_bad_arguments(refusal);
        run.line.submission.password = run.password;
    }
    if (count == 6)
        if (const char* refusal = load_body(run.job.body_file_name, run.body))
            stop_at_bad_arguments(refusal);
    if (count > 6)
        print_progress("Ignored %d arguments after the subject (quote a subject that holds spaces); "
                       "the message goes out without a body\n", count - 5);
    run.line.submission.server = &run.job.server;

    start_sockets();
    open_connection(run.job.server, run.line.submission.port);
    // Implicit TLS: the handshake before the greeting, which comes through it.
    if (run.line.submission.tls == tls_mode::implicit)
        start_tls_on_connection(run.job.server, run.line.submission.ca_file);
    if (run.body.present)
        prepare_body_section(run.job.body_file_name, run.body);
    run_dialogue({run.job.sender, run.job.recipient, run.job.subject, run.body.form,
                  run.body.present ? run.job.body_file_name : nullptr},
                 run.line.submission);
    close_connection();
    end_run(exit_accepted);
}
