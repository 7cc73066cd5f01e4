#include "platform/system.h"

#include "platform/locale_charset.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// Where there is no /dev/null (a chroot, a sandbox): the read end of a pipe
// whose write end is closed at once, so that a read finds the end of the
// file and a write fails (EBADF) instead of reaching anything. The read end
// is the descriptor itself (see open_closed_standard_streams): nothing moves,
// so this works where dup2 is refused. Were it any other, the run ends at
// once, before anything would take the descriptor.
static bool hold_with_pipe(int descriptor)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    close(ends[1]);
    return ends[0] == descriptor;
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
    // closed, as those below it are open by then. An open one is never
    // touched (it holds the caller's terminal, file or pipe).
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; descriptor++) {
        bool closed = marked > 0 ? (streams[descriptor].revents & POLLNVAL) != 0
                                 : fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
        if (closed && open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor
            && !hold_with_pipe(descriptor))
            return false;
    }
    return true;
}

void ignore_broken_pipe_signal()
{
    signal(SIGPIPE, SIG_IGN);
}

static void write_all(int descriptor, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = write(descriptor, bytes, count);
        if (written == -1 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

void write_standard_error(const char* bytes, size_t count)
{
    write_all(STDERR_FILENO, bytes, count);
}

void write_standard_output(const char* bytes, size_t count)
{
    write_all(STDOUT_FILENO, bytes, count);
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

int standard_input_for_reading()
{
    return STDIN_FILENO;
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

bool readable_by_others(int file)
{
    struct stat file_status;
    return fstat(file, &file_status) == 0 && S_ISREG(file_status.st_mode) &&
           (file_status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

long environment_value(const char* name, char* into, size_t size)
{
    const char* value = getenv(name);
    if (value == nullptr)
        return -1;
    size_t length = strlen(value);
    if (length >= size)
        return -2;
    memcpy(into, value, length + 1);
    return static_cast<long>(length);
}

// The terminal's settings from before the echo was turned off.
struct quiet_terminal {
    termios saved;
    bool echo_off;
};
static quiet_terminal terminal;

int open_terminal_quietly(const char* prompt)
{
    int file = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (file == -1)
        return -1;
    write_all(file, prompt, strlen(prompt));
    terminal.echo_off = false;
    if (tcgetattr(file, &terminal.saved) == 0) {
        termios quiet = terminal.saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH: what was typed before the prompt is no answer to it.
        terminal.echo_off = tcsetattr(file, TCSAFLUSH, &quiet) == 0;
    }
    return file;
}

void close_terminal(int terminal_file)
{
    if (terminal.echo_off)
        tcsetattr(terminal_file, TCSAFLUSH, &terminal.saved);
    write_all(terminal_file, "\n", 1);
    close(terminal_file);
}

void wipe_memory(void* bytes, size_t count)
{
    explicit_bzero(bytes, count);
}

bool is_directory(const char* name)
{
    struct stat file_status;
    return stat(name, &file_status) == 0 && S_ISDIR(file_status.st_mode);
}

// The locale's name as POSIX picks it for LC_CTYPE: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty; "" for none.
static const char* ctype_locale_name()
{
    static const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* variable : variables) {
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return "";
}

// The codeset the C library names when it has the locale, else the one in
// the locale's name: musl has no 8-bit locales, and glibc none that is not
// installed, yet LANG=de_DE.ISO-8859-1 says what the text is in.
static const char* charset_of_locale()
{
    if (setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        if (const char* mime_name = mime_name_of_codeset(codeset, strlen(codeset)))
            return mime_name;
    }
    const char* mime_name = mime_name_of_locale_name(ctype_locale_name());
    return mime_name != nullptr ? mime_name : "unknown-8bit";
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

bool name_in_local_charset(const char* name, char* out, size_t size)
{
    size_t length = strlen(name);
    if (length >= size)
        return false;
    memcpy(out, name, length + 1);
    return true;
}

size_t local_text_as_utf8(char*, size_t, size_t)
{
    return 0;
}
