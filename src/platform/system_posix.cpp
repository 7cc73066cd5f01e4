#include "platform/system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
