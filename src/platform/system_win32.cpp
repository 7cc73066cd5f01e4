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

// The console's input mode from before the echo was turned off.
static DWORD console_input_mode;

static void write_console(const char* text)
{
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(output, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(output);
}

int open_terminal_quietly(const char* prompt)
{
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return -1;
    if (!GetConsoleMode(input, &console_input_mode)) {
        CloseHandle(input);
        return -1;
    }
    write_console(prompt);
    SetConsoleMode(input, console_input_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    int file = _open_osfhandle(reinterpret_cast<intptr_t>(input), _O_RDONLY | _O_BINARY);
    if (file == -1) {
        SetConsoleMode(input, console_input_mode);
        CloseHandle(input);
    }
    return file;
}

void close_terminal(int terminal)
{
    SetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(terminal)), console_input_mode);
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
