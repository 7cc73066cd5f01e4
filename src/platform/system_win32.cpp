// Windows hands the C runtime its arguments and file names in the ANSI code
// page, where every character outside it is already lost ("?"). So the
// arguments are taken again from the UTF-16 command line, and file names go
// back to UTF-16 for the wide open call.
#include "platform/system.h"

#include <windows.h>

#include <shellapi.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static UINT console_code_page;

// The console's code page belongs to the console, which outlives the run
// (the cmd.exe window it was started from): give it back as it was.
static void restore_console_code_page()
{
    SetConsoleOutputCP(console_code_page);
}

// A socket is no C runtime descriptor here, so it cannot take the place of
// a closed standard stream.
bool open_closed_standard_streams()
{
    return true;
}

// A send to a connection the server has closed fails with an error of its
// own (WSAECONNRESET); there is no SIGPIPE.
void ignore_broken_pipe_signal()
{
}

void write_standard_error(const char* bytes, size_t count)
{
    while (count > 0) {
        int written = _write(_fileno(stderr), bytes, static_cast<unsigned>(count));
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

void write_standard_output(const char* bytes, size_t count)
{
    // As standard error: LF as it is, the same bytes on every build.
    _setmode(_fileno(stdout), _O_BINARY);
    while (count > 0) {
        int written = _write(_fileno(stdout), bytes, static_cast<unsigned>(count));
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

void prepare_console()
{
    _setmode(_fileno(stderr), _O_BINARY);
    // The transcript is UTF-8 (the arguments are turned into it); a console
    // shows the bytes in its own code page unless told otherwise. A file or
    // pipe takes the bytes as they are.
    DWORD mode;
    if (!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
        return;
    console_code_page = GetConsoleOutputCP();
    if (console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        atexit(restore_console_code_page);
}

// A command line is at most 32767 UTF-16 units, and its arguments together
// never hold more units than it does; each unit becomes at most three UTF-8
// bytes (a surrogate pair, two units, four). Arguments stand at least two
// units apart (a character or "", then a space), so there are at most 16384,
// each with its NUL.
constexpr int command_line_limit = 32767;
constexpr int arguments_limit = command_line_limit / 2 + 1;

static char argument_text[3 * command_line_limit + arguments_limit];
static char* argument_list[arguments_limit + 1];

// Puts the UTF-8 form of each wide argument into the static storage; false
// when it does not fit. An unpaired surrogate (a broken UTF-16 text: Windows
// lets it through in names) has no UTF-8 form and becomes U+FFFD, the
// replacement character, as WideCharToMultiByte does without flags.
static bool convert_arguments(int count, wchar_t** wide_arguments)
{
    if (count > arguments_limit)
        return false;
    int used = 0;
    for (int index = 0; index < count; index++) {
        int room = static_cast<int>(sizeof argument_text) - used;
        if (room == 0)  // a room of 0 would ask for the length instead
            return false;
        int length = WideCharToMultiByte(CP_UTF8, 0, wide_arguments[index], -1,
                                         argument_text + used, room, nullptr, nullptr);
        if (length == 0)
            return false;
        argument_list[index] = argument_text + used;
        used += length;  // the NUL included
    }
    argument_list[count] = nullptr;
    return true;
}

char** utf8_arguments(int& argc, char** argv)
{
    int count = 0;
    wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_arguments == nullptr)
        return argv;
    bool converted = convert_arguments(count, wide_arguments);
    LocalFree(wide_arguments);
    // Cannot happen within the limits above; the runtime's own arguments
    // are then still better than none.
    if (!converted)
        return argv;
    argc = count;
    return argument_list;
}

// The UTF-16 form of a UTF-8 name, in storage of its own that the next call
// reuses; null, with errno set, when the name is not UTF-8 or too long.
static const wchar_t* wide_name_of(const char* name)
{
    static wchar_t wide_name[command_line_limit + 1];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name,
                            command_line_limit + 1) == 0) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
        return nullptr;
    }
    return wide_name;
}

// An environment variable's value is at most 32767 UTF-16 units, its NUL
// included.
constexpr DWORD environment_value_limit = 32767;

long environment_value(const char* name, char* into, size_t size)
{
    static wchar_t value[environment_value_limit];
    const wchar_t* wide_name = wide_name_of(name);
    SetLastError(ERROR_SUCCESS);
    DWORD units = wide_name != nullptr ? GetEnvironmentVariableW(wide_name, value, environment_value_limit) : 0;
    if (units == 0 && (wide_name == nullptr || GetLastError() == ERROR_ENVVAR_NOT_FOUND))
        return -1;
    int length = units == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(units), into,
                                                      static_cast<int>(size > INT_MAX ? INT_MAX : size) - 1,
                                                      nullptr, nullptr);
    SecureZeroMemory(value, sizeof value);
    if (units > 0 && length == 0) {
        SecureZeroMemory(into, size);
        return -2;
    }
    into[length] = '\0';
    return length;
}

int open_for_reading(const char* name)
{
    const wchar_t* wide_name = wide_name_of(name);
    return wide_name != nullptr ? _wopen(wide_name, _O_RDONLY | _O_BINARY) : -1;
}

int standard_input_for_reading()
{
    if (_get_osfhandle(0) == -1)
        return _wopen(L"NUL", _O_RDONLY | _O_BINARY);
    _setmode(0, _O_BINARY);
    return 0;
}

// The runtime's reads take at most an unsigned int of bytes, and are not
// interrupted by signals.
long read_file(int file, char* into, size_t count)
{
    return _read(file, into, static_cast<unsigned>(count < (1u << 30) ? count : 1u << 30));
}

void close_file(int file)
{
    _close(file);
}

bool readable_by_others(int)
{
    return false;
}

// The console's own handle (CONIN$ or CONOUT$), whatever standard input and
// error are, as /dev/tty is on POSIX; null when the process has no console.
static HANDLE open_console(const wchar_t* name)
{
    HANDLE console = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    DWORD mode;
    if (console != INVALID_HANDLE_VALUE && !GetConsoleMode(console, &mode)) {
        CloseHandle(console);
        console = INVALID_HANDLE_VALUE;
    }
    return console != INVALID_HANDLE_VALUE ? console : nullptr;
}

// As UTF-16, which the console shows whatever its code page (a user's name
// in the prompt may be any text).
static void write_console(const char* text)
{
    static wchar_t wide[512];
    HANDLE output = open_console(L"CONOUT$");
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 512);
    DWORD written;
    if (output != nullptr && length > 1)
        WriteConsoleW(output, wide, static_cast<DWORD>(length - 1), &written, nullptr);
    if (output != nullptr)
        CloseHandle(output);
}

// A line the console takes is at most this many UTF-16 units, its CR LF
// included; each becomes at most three bytes of UTF-8.
constexpr DWORD console_line_limit = 1024;

// The console's input mode from before the echo was turned off. The mode
// belongs to the console, which outlives the run (the cmd.exe window): a
// Ctrl-C or Ctrl-Break at the prompt, which ends the run, gives it back
// first.
struct console_echo {
    HANDLE input;
    DWORD mode;
};
static console_echo echoing;

static BOOL WINAPI give_echo_back(DWORD)
{
    SetConsoleMode(echoing.input, echoing.mode);
    return FALSE;  // the run ends as it would have
}

// One line typed at the console with its echo off, in UTF-16: ReadConsoleW,
// as the bytes of ReadFile come in the console's code page (437 or 850 for
// a Western one), where most of a password's characters are not. Its
// length in units with the line end, or -1.
static int read_console_line(HANDLE input, wchar_t* line)
{
    GetConsoleMode(input, &echoing.mode);
    echoing.input = input;
    SetConsoleCtrlHandler(give_echo_back, TRUE);
    SetConsoleMode(input, (echoing.mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                              ENABLE_PROCESSED_INPUT);
    DWORD count = 0;
    BOOL read = ReadConsoleW(input, line, console_line_limit, &count, nullptr);
    SetConsoleMode(input, echoing.mode);
    SetConsoleCtrlHandler(give_echo_back, FALSE);
    return read ? static_cast<int>(count) : -1;
}

// The line in UTF-8, LF-ended, into the pipe's write end: the units up to
// the line end (a line that fills the room has none, and reads as longer
// than any password). False when it cannot be written.
static bool hand_over_line(int pipe_end, const wchar_t* line, int count)
{
    static char text[3 * console_line_limit + 1];
    int units = 0;
    while (units < count && line[units] != L'\r' && line[units] != L'\n')
        units++;
    int length = units == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, line, units, text, sizeof text - 1, nullptr,
                                                      nullptr);
    if (units < count)
        text[length++] = '\n';
    bool written = _write(pipe_end, text, static_cast<unsigned>(length)) == length;
    SecureZeroMemory(text, sizeof text);
    return written;
}

// The line is read here, whole, as UTF-16, and handed over as UTF-8 through
// a pipe of the process's own (not inherited), which the caller reads as it
// reads a password file; every other copy of it is wiped.
int open_terminal_quietly(const char* prompt)
{
    static wchar_t line[console_line_limit];
    HANDLE input = open_console(L"CONIN$");
    if (input == nullptr)
        return -1;
    int ends[2];
    if (_pipe(ends, 3 * console_line_limit + 1, _O_BINARY | _O_NOINHERIT) != 0) {
        CloseHandle(input);
        return -1;
    }
    write_console(prompt);
    int count = read_console_line(input, line);
    CloseHandle(input);
    bool handed_over = count >= 0 && hand_over_line(ends[1], line, count);
    SecureZeroMemory(line, sizeof line);
    _close(ends[1]);
    if (!handed_over) {
        _close(ends[0]);
        return -1;
    }
    return ends[0];
}

// The echo is back on already; the Enter it did not show is ended here.
void close_terminal(int terminal)
{
    write_console("\r\n");
    _close(terminal);
}

void wipe_memory(void* bytes, size_t count)
{
    SecureZeroMemory(bytes, count);
}

bool is_directory(const char* name)
{
    const wchar_t* wide_name = wide_name_of(name);
    if (wide_name == nullptr)
        return false;
    DWORD attributes = GetFileAttributesW(wide_name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The MIME names (IANA's registry) of the ANSI code pages of the Windows
// language editions.
struct code_page_name {
    UINT code_page;
    const char* name;
};

static const code_page_name ansi_code_pages[] = {
    {874, "windows-874"},   {932, "Shift_JIS"},     {936, "GBK"},
    {949, "EUC-KR"},        {950, "Big5"},          {1250, "windows-1250"},
    {1251, "windows-1251"}, {1252, "windows-1252"}, {1253, "windows-1253"},
    {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"},
};

// A system whose ANSI code page is UTF-8 (65001) has no 8-bit encoding of
// its own for text that is not UTF-8: that text is unknown-8bit there too.
const char* local_charset()
{
    UINT code_page = GetACP();
    for (const code_page_name& known : ansi_code_pages)
        if (known.code_page == code_page)
            return known.name;
    return "unknown-8bit";
}

// WC_NO_BEST_FIT_CHARS: a character the code page lacks is no character,
// not a look-alike ("ö" is not "o").
bool name_in_local_charset(const char* name, char* out, size_t size)
{
    const wchar_t* wide_name = wide_name_of(name);
    BOOL lost = FALSE;
    return wide_name != nullptr && size <= INT_MAX &&
           WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide_name, -1, out, static_cast<int>(size), nullptr,
                               &lost) > 0 &&
           !lost;
}

// Room for the body's text in UTF-16, which takes no more units than the
// text has bytes: 32000 bytes and the line that marks a cut.
constexpr int wide_text_limit = 32 * 1024;

size_t local_text_as_utf8(char* text, size_t count, size_t size)
{
    static wchar_t wide_text[wide_text_limit];
    if (count == 0 || count > wide_text_limit || size > INT_MAX)
        return 0;
    int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(count), wide_text,
                                    wide_text_limit);
    // Measured first: a conversion that runs out of room may have written
    // part of it.
    int length = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide_text, units, nullptr, 0, nullptr, nullptr) : 0;
    if (length <= 0 || static_cast<size_t>(length) > size)
        return 0;
    return static_cast<size_t>(
        WideCharToMultiByte(CP_UTF8, 0, wide_text, units, text, static_cast<int>(size), nullptr, nullptr));
}
