#include "cli/mail_job.h"

#include "cli/body.h"
#include "smtp/dialogue.h"
#include "smtp/header.h"
#include "smtp/server_name.h"
#include "smtp/transcript.h"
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

const char* fill_mail_job(mail_job& job, int argc, const char* const argv[])
{
    static char refusal[128];
    const struct {
        const char* name;
        char* field;
        size_t limit;     // characters, without the NUL
        bool goes_in_a_line;
        bool is_address;       // typed in angle brackets, it may be two longer
    } arguments[] = {
        {"ServerSMTP", job.server_name, sizeof job.server_name - 1, false, false},
        {"SourceAddress", job.sender, mailbox_limit, true, true},
        {"DestAddress", job.recipient, mailbox_limit, true, true},
        {"Subject", job.subject, subject_limit, true, false},
        {"TextFile", job.body_file_name, sizeof job.body_file_name - 1, true, false},
    };
    int count = argc == 6 ? 5 : 4;
    for (int index = 0; index < count; index++) {
        const char* text = argv[index + 1];
        size_t length = strlen(text);
        size_t limit = arguments[index].is_address && text[0] == '<' ? path_limit : arguments[index].limit;
        if (length > limit) {
            snprintf(refusal, sizeof refusal, "%s is too long: at most %u characters\n",
                          arguments[index].name, static_cast<unsigned>(limit));
            return refusal;
        }
        if (arguments[index].goes_in_a_line && strpbrk(text, "\r\n") != nullptr) {
            snprintf(refusal, sizeof refusal, "%s must not contain a line break (CR or LF)\n",
                          arguments[index].name);
            return refusal;
        }
        memcpy(arguments[index].field, text, length + 1);
    }
    return read_server_name(job.server_name, job.server);
}

[[noreturn]] static void stop_at_bad_arguments(const char* message)
{
    print_progress("%s", message);
    end_run(exit_usage);
}

static mail_job job;
static message_body body;

// The replies whose waits make the body: those to HELO, MAIL FROM, RCPT TO
// and DATA.
constexpr size_t body_pieces = 4;

// The message is made while the replies before the 354 are on their way:
// the Date while the greeting comes (the local time is the slowest part),
// the rest of the header while HELO is answered, and the body a piece in
// each wait from HELO's on. What a wait that did not come (a reply that came
// with the one before) leaves is made when it is sent.
static void make_message_while_waiting()
{
    static int waits_seen;
    if (waits_seen++ == 0) {
        stamp_date();
        return;
    }
    if (waits_seen == 2)
        prepare_header_section(job.sender, job.recipient, job.subject, body.form);
    if (!body.present || !make_body_piece())
        work_while_waiting = nullptr;
}

void run_mail_job(int argc, const char* const argv[])
{
    if (argc < 5)
        print_usage();
    if (const char* refusal = fill_mail_job(job, argc, argv))
        stop_at_bad_arguments(refusal);
    if (argc == 6)
        if (const char* refusal = load_body(job, body))
            stop_at_bad_arguments(refusal);
    if (argc > 6)
        print_progress("Ignored %d arguments after the subject (quote a subject that holds spaces); "
                       "the message goes out without a body\n", argc - 5);

    start_sockets();
    open_connection(resolve_server(job.server));
    if (body.present)
        prepare_body_section(job.body_file_name, body, body_pieces);
    work_while_waiting = make_message_while_waiting;
    run_dialogue({job.sender, job.recipient, job.subject, body.form, body.present ? job.body_file_name : nullptr});
    close_connection();
    end_run(exit_accepted);
}
