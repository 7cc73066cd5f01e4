#include "cli/mail_job.h"
#include "platform/sockets.h"

int main(int argc, char* argv[])
{
    prepare_console();
    run_mail_job(argc, argv);
}
