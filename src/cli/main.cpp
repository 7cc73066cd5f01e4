/*
 * Readies the standard streams, signal handling, console and UTF-8 arguments, in that order,
 * before run_mail_job.
 */
#include "cli/mail_job.h"
#include "platform/system.h"
#include "report/transcript.h"

int main(int argc, char* argv[])
{
    if (!open_closed_standard_streams())
        end_run(exit_network);
    ignore_broken_pipe_signal();
    prepare_console();
    char** arguments = utf8_arguments(argc, argv);
    run_mail_job(argc, arguments);
}
