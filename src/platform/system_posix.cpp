#include "platform/system.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Where there is no /dev/null (a chroot, a sandbox): the read end of a pipe
// whose write end is closed at once, so that a read finds the end of the
// file and a write fails (EBADF) instead of reaching anything.
static bool hold_with_pipe(int descriptor)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    bool held = ends[0] == descriptor || dup2(ends[0], descriptor) == descriptor;
    if (ends[0] != descriptor)
        close(ends[0]);
    close(ends[1]);
    return held;
}

bool open_closed_standard_streams()
{
    // One look at all three: poll marks a closed descriptor POLLNVAL, and
    // with no events asked of the open ones it returns at once. Should it
    // fail, each is asked on its own.
    pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    int marked = poll(streams, 3, 0);
    if (marked == 0)
        return true;
    // open() and pipe() take the lowest free descriptors: the one found
    // closed, as those below it are open by then.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; descriptor++) {
        bool closed = marked > 0 ? (streams[descriptor].revents & POLLNVAL) != 0
                                 : fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
        if (!closed)
            continue;
        int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened == descriptor)
            continue;
        if (opened != -1)
            close(opened);
        if (!hold_with_pipe(descriptor))
            return false;
    }
    return true;
}

void ignore_broken_pipe_signal()
{
    signal(SIGPIPE, SIG_IGN);
}

void write_standard_error(const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, count);
        if (written == -1 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<size_t>(written);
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

long read_file(int file, char* into, size_t count)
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

// The locale charsets of glibc that hold 8-bit text, by the names
// nl_langinfo gives them, with the names MIME knows them by (IANA's
// preferred ones). UTF-8 and ASCII are not here: text that is in neither is
// not in the locale's charset either.
static const struct {
    const char* codeset;
    const char* mime_name;
} eight_bit_charsets[] = {
    {"ISO-8859-1", "ISO-8859-1"},   {"ISO-8859-2", "ISO-8859-2"},   {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},   {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},   {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-9", "ISO-8859-9"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},           {"CP1250", "windows-1250"},     {"CP1251", "windows-1251"},
    {"CP1252", "windows-1252"},     {"CP1255", "windows-1255"},     {"CP1256", "windows-1256"},
    {"CP1257", "windows-1257"},     {"TIS-620", "TIS-620"},         {"PT154", "PTCP154"},
    {"EUC-JP", "EUC-JP"},           {"EUC-KR", "EUC-KR"},           {"GB2312", "GB2312"},
    {"GBK", "GBK"},                 {"GB18030", "GB18030"},         {"BIG5", "Big5"},
    {"BIG5-HKSCS", "Big5-HKSCS"},   {"SHIFT_JIS", "Shift_JIS"},
};

static const char* charset_of_locale()
{
    if (setlocale(LC_CTYPE, "") == nullptr)
        return "unknown-8bit";
    const char* codeset = nl_langinfo(CODESET);
    for (const auto& charset : eight_bit_charsets)
        if (strcmp(charset.codeset, codeset) == 0)
            return charset.mime_name;
    return "unknown-8bit";
}

// The locale is read only here, when text that is neither ASCII nor UTF-8
// needs a name: a run of such text is the only one that pays for it.
const char* local_charset()
{
    static const char* charset = nullptr;
    if (charset == nullptr)
        charset = charset_of_locale();
    return charset;
}
