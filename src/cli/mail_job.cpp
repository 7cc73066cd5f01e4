#include "cli/mail_job.h"

#include "cli/body.h"
#include "smtp/dialogue.h"
#include "smtp/transport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void print_usage()
{
    std::fputs("Quillet V 1.0. Sends one mail message to an SMTP server.\n\n\n", stderr);
    std::fputs("Usage is: \n\n Quillet ServerSMTP SourceAddress DestAddress Subject [TextFile]\n\n", stderr);
    std::fputs("ServerSMTP is the SMTP server name (or address) Ex: smtp.example.com\n", stderr);
    std::fputs("SourceAddress is the sender (MAIL FROM command). Ex: alice@example.com\n", stderr);
    std::fputs("DestAddress is the destination (RCPT TO command). Ex: bob@example.com\n", stderr);
    std::fputs("Subject is the Subject of the message (DATA command)\n", stderr);
    std::fputs("TextFiles is a FileName of the optional body of the message. Ex: c:\\myfile.txt\n\n", stderr);
    std::fputs("\nEnjoy !!\n\n", stderr);
    std::exit(exit_usage);
}

const char* fill_mail_job(mail_job& job, int argc, const char* const argv[])
{
    static char refusal[128];
    const struct {
        const char* name;
        char* field;
        std::size_t limit;     // characters, without the NUL
        bool goes_in_a_line;
    } arguments[] = {
        {"ServerSMTP", job.server_name, sizeof job.server_name - 1, false},
        {"SourceAddress", job.sender, sizeof job.sender - 1, true},
        {"DestAddress", job.recipient, sizeof job.recipient - 1, true},
        {"Subject", job.subject, subject_limit, true},
        {"TextFile", job.body_file_name, sizeof job.body_file_name - 1, true},
    };
    int count = argc == 6 ? 5 : 4;
    for (int index = 0; index < count; index++) {
        const char* text = argv[index + 1];
        std::size_t length = std::strlen(text);
        if (length > arguments[index].limit) {
            std::snprintf(refusal, sizeof refusal, "%s is too long: at most %u characters\n",
                          arguments[index].name, static_cast<unsigned>(arguments[index].limit));
            return refusal;
        }
        if (arguments[index].goes_in_a_line && std::strpbrk(text, "\r\n") != nullptr) {
            std::snprintf(refusal, sizeof refusal, "%s must not contain a line break (CR or LF)\n",
                          arguments[index].name);
            return refusal;
        }
        std::memcpy(arguments[index].field, text, length + 1);
    }
    return nullptr;
}

[[noreturn]] static void refuse(const char* message)
{
    std::fputs(message, stderr);
    std::exit(exit_usage);
}

void run_mail_job(int argc, const char* const argv[])
{
    static mail_job job;
    static message_body body;
    // Standard error is unbuffered by default: one write for each piece of
    // the transcript. The transport writes it out whenever it waits.
    static char transcript_buffer[4096];
    std::setvbuf(stderr, transcript_buffer, _IOFBF, sizeof transcript_buffer);

    if (argc < 5)
        print_usage();
    if (const char* refusal = fill_mail_job(job, argc, argv))
        refuse(refusal);
    if (argc == 6)
        if (const char* refusal = load_body(job, body))
            refuse(refusal);
    if (argc > 6)
        std::fprintf(stderr, "Ignored %d arguments after the subject (quote a subject that holds spaces); "
                     "the message goes out without a body\n", argc - 5);

    start_sockets();
    open_connection(resolve_server(job.server_name));
    run_dialogue(job, body);
    close_connection();
    std::exit(exit_accepted);
}
