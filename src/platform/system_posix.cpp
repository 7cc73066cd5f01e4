#include "platform/system.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void open_closed_standard_streams()
{
    // open() takes the lowest free descriptor: the one found closed, as
    // those below it are open by then.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; descriptor++)
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
}

void ignore_broken_pipe_signal()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void write_standard_error(const char* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, count);
        if (written == -1 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void prepare_console()
{
}

char** utf8_arguments(int&, char** argv)
{
    return argv;
}

int open_for_reading(const char* name)
{
    return open(name, O_RDONLY | O_CLOEXEC);
}

long read_file(int file, char* into, std::size_t count)
{
    for (;;) {
        ssize_t result = read(file, into, count);
        if (result != -1 || errno != EINTR)
            return static_cast<long>(result);
    }
}

void close_file(int file)
{
    close(file);
}

bool is_directory(const char* name)
{
    struct stat file_status;
    return stat(name, &file_status) == 0 && S_ISDIR(file_status.st_mode);
}

const char* local_charset()
{
    return "unknown-8bit";
}
