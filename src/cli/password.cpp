#include "cli/password.h"

#include "cli/refusal.h"
#include "platform/system.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// How reading a line of a password ended.
enum class line_read { taken, too_long, failed };

// Reads the first line of the file into `password` (password_size bytes),
// without its LF or CR LF: a byte at a time, so that nothing of the secret
// is held anywhere else and nothing is read past the line (a pipe's writer
// may send more).
static line_read read_first_line(int file, char* password)
{
    size_t length = 0;
    char byte = '\0';
    line_read outcome = line_read::taken;
    for (;;) {
        long count = read_file(file, &byte, 1);
        if (count < 0)
            outcome = line_read::failed;
        if (count <= 0 || byte == '\n')
            break;
        if (length == password_size - 1) {
            outcome = line_read::too_long;
            break;
        }
        password[length++] = byte;
    }
    if (length > 0 && password[length - 1] == '\r')
        length--;
    password[length] = '\0';
    wipe_memory(&byte, sizeof byte);
    return outcome;
}

// The refusal of a password that was read, or null: one that is empty is a
// file or variable left blank by mistake.
static const char* length_refusal(line_read outcome, const char* password, const char* source, const char* name)
{
    if (outcome == line_read::too_long)
        return refuse("The password from %s%s is too long: at most %u bytes\n", source, name,
                      static_cast<unsigned>(password_size - 1));
    if (password[0] == '\0')
        return refuse("The password from %s%s is empty\n", source, name);
    return nullptr;
}

static const char* password_from_file(const char* name, char* password)
{
    int file = open_for_reading(name);
    if (file == -1)
        return refuse("--password-file %s cannot be read: %s\n", name, strerror(errno));
    if (readable_by_others(file)) {
        close_file(file);
        return refuse("--password-file %s may be read by its group or others: make it the owner's alone "
                      "(chmod 600), or hand the password over through a pipe\n", name);
    }
    line_read outcome = read_first_line(file, password);
    int error = errno;
    close_file(file);
    if (outcome == line_read::failed)
        return refuse("--password-file %s cannot be read: %s\n", name, strerror(error));
    return length_refusal(outcome, password, "--password-file ", name);
}

static const char* password_from_environment(const char* name, char* password)
{
    long length = environment_value(name, password, password_size);
    if (length == -1)
        return refuse("--password-env %s is not set\n", name);
    return length_refusal(length >= 0 ? line_read::taken : line_read::too_long, password, "--password-env ", name);
}

static const char* password_from_terminal(const char* user, char* password)
{
    char prompt[user_size + 32];
    snprintf(prompt, sizeof prompt, "Password for %s: ", user);
    int terminal = open_terminal_quietly(prompt);
    if (terminal == -1)
        return refuse("--user needs a password, and there is no terminal to ask for it on: give "
                      "--password-file FILE or --password-env NAME\n");
    line_read outcome = read_first_line(terminal, password);
    close_terminal(terminal);
    if (outcome == line_read::failed)
        return refuse("The password cannot be read from the terminal\n");
    return length_refusal(outcome, password, "the terminal", "");
}

static const char* password_from_source(const command_line& line, char* password)
{
    if (line.password_file != nullptr)
        return password_from_file(line.password_file, password);
    if (line.password_env != nullptr)
        return password_from_environment(line.password_env, password);
    return password_from_terminal(line.submission.user, password);
}

const char* read_password(const command_line& line, char* password)
{
    password[0] = '\0';
    const char* fault = password_from_source(line, password);
    if (fault != nullptr)
        wipe_memory(password, password_size);
    return fault;
}
