// Shows what the Windows platform layer makes of what Windows hands it, for
// the checks in tests/wine/run that the end-to-end cases cannot make:
//   platform_probe arguments ARG...  each argument's UTF-8 bytes in hex, a line each
//   platform_probe charset           local_charset()
//   platform_probe lone-surrogate    "arguments" of a command line that holds
//                                    "a", an unpaired surrogate, "b"
//   platform_probe console           the console's output code page before a child
//                                    that prepares the console, in it, and after it
//   platform_probe password          "outcome -1" without a terminal, else "outcome 0"
//                                    and the bytes of the line typed there (with
//                                    its echo off) in hex
//   platform_probe interrupted       a child that asks for a password, then (once
//                                    Ctrl-C has ended it) "echo on" or "echo off"
#include "platform/sockets.h"
#include "platform/system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

static void print_arguments(int count, char** arguments)
{
    for (int index = 2; index < count; index++) {
        for (const char* byte = arguments[index]; *byte; byte++)
            std::printf("%02x", static_cast<unsigned char>(*byte));
        std::printf("\n");
    }
}

static void print_typed_line()
{
    int terminal = open_terminal_quietly("Password: ");
    std::printf("outcome %d ", terminal == -1 ? -1 : 0);
    char byte;
    while (terminal != -1 && read_file(terminal, &byte, 1) == 1 && byte != '\n')
        std::printf("%02x", static_cast<unsigned char>(byte));
    std::printf("\n");
    if (terminal != -1)
        close_terminal(terminal);
}

// Not "ignore": that would be inherited by the child.
static BOOL WINAPI outlive_interrupt(DWORD)
{
    return TRUE;
}

// Runs this program again with the given arguments and waits for it.
static void run_self(const wchar_t* arguments)
{
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command_line = std::wstring(L"\"") + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::fflush(stdout);
    if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::printf("CreateProcessW failed: %lu\n", GetLastError());
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

int main(int argc, char* argv[])
{
    _setmode(_fileno(stdout), _O_BINARY);  // LF, not CR LF, for the shell
    char** arguments = utf8_arguments(argc, argv);
    const char* what = argc > 1 ? arguments[1] : "";
    if (std::strcmp(what, "arguments") == 0) {
        print_arguments(argc, arguments);
    } else if (std::strcmp(what, "charset") == 0) {
        std::printf("%s\n", local_charset());
    } else if (std::strcmp(what, "lone-surrogate") == 0) {
        run_self(L"arguments a\xd800" L"b");
    } else if (std::strcmp(what, "console") == 0) {
        std::printf("before %u\n", GetConsoleOutputCP());
        run_self(L"prepared");
        std::printf("after %u\n", GetConsoleOutputCP());
    } else if (std::strcmp(what, "prepared") == 0) {
        prepare_console();
        std::printf("prepared %u\n", GetConsoleOutputCP());
    } else if (std::strcmp(what, "password") == 0) {
        print_typed_line();
    } else if (std::strcmp(what, "interrupted") == 0) {
        SetConsoleCtrlHandler(outlive_interrupt, TRUE);  // the Ctrl-C is to end the child
        run_self(L"password");
        DWORD mode = 0;
        GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
        std::printf("echo %s\n", (mode & ENABLE_ECHO_INPUT) != 0 ? "on" : "off");
    } else {
        std::fprintf(stderr, "usage: platform_probe arguments|charset|lone-surrogate|console|password|interrupted\n");
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
