/*
 * Turns the leading -- arguments into a command_line, and prints the help and version texts.
 * read_options scans argv once: find_option looks each word up in option_table, and take_option
 * stores it, either straight in the command_line or, where it still has to be worked out, in
 * given_options. Only after the scan does settle_options check combinations and derive the mode,
 * port and greeting name, so --user may come before --tls. Stored values point into argv, which
 * must outlive them.
 */
#include "cli/options.h"

#include "cli/refusal.h"
#include "platform/system.h"
#include "platform/tls.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef QUILLET_VERSION
// Must be a string literal: print_version joins it to the literals beside it at compile time.
#define QUILLET_VERSION "unknown"
#endif

enum class option_id { tls, starttls, port, user, password_file, password_env, ca_file, helo, help, version };

struct option_entry {
    const char* name;
    bool takes_value;
    option_id id;
};

// Names match whole and in this case, so --port=25 is an unknown option. A new row also needs its
// option_id and a case in take_option.
static constexpr option_entry option_table[] = {
    {"--tls", false, option_id::tls},
    {"--starttls", false, option_id::starttls},
    {"--port", true, option_id::port},
    {"--user", true, option_id::user},
    {"--password-file", true, option_id::password_file},
    {"--password-env", true, option_id::password_env},
    {"--ca-file", true, option_id::ca_file},
    {"--helo", true, option_id::helo},
    {"--help", false, option_id::help},
    {"--version", false, option_id::version},
};

// The options as given, before they are checked together.
struct given_options {
    bool tls;
    bool starttls;
    // Null when not given, which lets settle_options tell a missing --port from a bad one.
    const char* port;
    const char* helo;
};

static const option_entry* find_option(const char* name)
{
    for (const option_entry& entry : option_table)
        if (strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

// Only stores, so a repeated option keeps its last value; value is null for an option that takes
// none.
static void take_option(option_id id, const char* value, command_line& line, given_options& given)
{
    switch (id) {
    case option_id::tls: given.tls = true; break;
    case option_id::starttls: given.starttls = true; break;
    case option_id::port: given.port = value; break;
    case option_id::user: line.submission.user = value; break;
    case option_id::password_file: line.password_file = value; break;
    case option_id::password_env: line.password_env = value; break;
    case option_id::ca_file: line.submission.ca_file = value; break;
    case option_id::helo: given.helo = value; break;
    case option_id::help: line.help = true; break;
    case option_id::version: line.version = true; break;
    }
}

// A port typed as decimal digits only, 1 to 65535; 0 for anything else.
static unsigned short port_number(const char* text)
{
    unsigned long value = 0;
    for (const char* digit = text; *digit != '\0'; digit++) {
        // The bound is tested before each multiplication, so value cannot overflow however many
        // digits follow: 655360 stops at its sixth digit, when value is 65536.
        if (*digit < '0' || *digit > '9' || value > 65535)
            return 0;
        value = value * 10 + static_cast<unsigned long>(*digit - '0');
    }
    // Catches what the last digit brought over the bound, such as 65536. An empty text leaves
    // value at 0, the same answer as a refusal.
    return value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

// A name goes after HELO or EHLO as the rest of the line: a blank would
// make it two words, a CR or LF a command of its own.
static bool is_greeting_name(const char* name)
{
    if (name[0] == '\0')
        return false;
    // The cast matters where char is signed: a byte from 0x80 up would be negative there, and so
    // be refused as a control byte.
    for (; *name != '\0'; name++)
        if (static_cast<unsigned char>(*name) <= 0x20 || *name == 0x7f)
            return false;
    return true;
}

// A name in the greeting is a domain of at most 255 bytes (RFC 5321
// 4.5.3.1.2), or an address literal no longer.
constexpr size_t greeting_name_limit = 255;

// The options that go only with others, or not with each other.
static const char* pairing_refusal(const given_options& given, const command_line& line)
{
    const submission_options& options = line.submission;
    bool tls = given.tls || given.starttls;
    if (given.tls && given.starttls)
        return refuse("--tls and --starttls exclude each other: TLS from the first byte, or after STARTTLS\n");
    if (options.user != nullptr && !tls)
        return refuse("--user needs --tls or --starttls: the password would go out in the clear\n");
    if (line.password_file != nullptr && line.password_env != nullptr)
        return refuse("--password-file and --password-env exclude each other: the password comes from one\n");
    // Both being set was refused just above, so the one named here is the one that was given.
    if ((line.password_file != nullptr || line.password_env != nullptr) && options.user == nullptr)
        return refuse("%s is the password of --user NAME, which is not given\n",
                      line.password_file != nullptr ? "--password-file" : "--password-env");
    if (options.ca_file != nullptr && !tls)
        return refuse("--ca-file is the trust of --tls or --starttls, neither of which is given\n");
    return nullptr;
}

// The options checked together, and the defaults of those not given.
static const char* settle_options(const given_options& given, command_line& line)
{
    // Has to come before the mode is chosen: the choice below would let --tls win over --starttls
    // without a word.
    if (const char* fault = pairing_refusal(given, line))
        return fault;
    submission_options& options = line.submission;
    options.tls = given.tls ? tls_mode::implicit : given.starttls ? tls_mode::starttls : tls_mode::none;
    options.port = options.tls == tls_mode::implicit ? implicit_tls_port
                 : options.tls == tls_mode::starttls ? starttls_port : plain_port;
    // Replaces the mode's default only when --port was given: --tls alone keeps implicit_tls_port,
    // --tls --port 2465 takes 2465. Zero is port_number's sign of failure, so it can never be a
    // port.
    if (given.port != nullptr && (options.port = port_number(given.port)) == 0)
        return refuse("--port %s is no port: a number from 1 to 65535\n", given.port);
    options.helo_name = given.helo != nullptr ? given.helo : default_helo_name;
    if (!is_greeting_name(options.helo_name) || strlen(options.helo_name) > greeting_name_limit)
        return refuse("--helo takes a host name or address literal of 1 to %u bytes, with no blank or control "
                      "byte\n", static_cast<unsigned>(greeting_name_limit));
    // user_size counts the NUL, hence >= here and one less in the message.
    if (options.user != nullptr && strlen(options.user) >= user_size)
        return refuse("--user is too long: at most %u bytes\n", static_cast<unsigned>(user_size - 1));
    return nullptr;
}

const char* read_options(int argc, const char* const argv[], command_line& line)
{
    // Leaves password_file and password_env null, which the later checks read as not given.
    line = {};
    given_options given = {};
    int index = 1;
    // For quillet --port 2525 -- host, index 1 takes 2525 along with it, index 3 is the bare --
    // and is stepped over, and first_argument becomes 4.
    for (; index < argc && strncmp(argv[index], "--", 2) == 0; index++) {
        if (argv[index][2] == '\0') {
            index++;
            break;
        }
        const option_entry* entry = find_option(argv[index]);
        if (entry == nullptr)
            return refuse("Unknown option %s (see --help)\n", argv[index]);
        // Keeps the argv[++index] below from stepping on to argc.
        if (entry->takes_value && index + 1 == argc)
            return refuse("%s needs a value\n", entry->name);
        // A value is taken whatever it looks like: --user --tls names a user called --tls and
        // leaves TLS off.
        take_option(entry->id, entry->takes_value ? argv[++index] : nullptr, line, given);
    }
    line.first_argument = index;
    // Runs even when --help or --version was given, so --help --port 0 is still refused.
    return settle_options(given, line);
}

static void print_out(const char* text)
{
    write_standard_output(text, strlen(text));
}

void print_help()
{
    // The ports and the default name are spelled out here, so a change to the constants in
    // settle_options needs one here too.
    print_out("Usage: quillet [OPTION]... ServerSMTP SourceAddress DestAddress Subject [TextFile]\n"
              "       quillet --help | --version\n"
              "\n"
              "Sends one mail message to an SMTP server; the dialogue shows on standard error.\n"
              "Options come before the arguments: the first argument not beginning with --,\n"
              "or --, ends them.\n"
              "\n"
              "  --tls                 TLS from the connection's first byte; port 465\n"
              "  --starttls            EHLO, STARTTLS, the handshake, EHLO again; port 587\n"
              "  --port N              the server's port, 1 to 65535 (default 25, or as above)\n"
              "  --user NAME           log in with AUTH (PLAIN, else LOGIN) after TLS\n"
              "  --password-file FILE  the password: the file's first line (a file only its\n"
              "                        owner may read, or a pipe)\n"
              "  --password-env NAME   the password: the value of the variable NAME\n"
              "                        (with neither, it is asked for on the terminal)\n"
              "  --ca-file FILE        the PEM certificates to trust instead of the system's\n"
              "  --helo NAME           the name sent with HELO or EHLO (default SMTPmail)\n"
              "  --help                this text\n"
              "  --version             the version and the TLS library\n"
              "\n"
              "Exit status: 0 the message was accepted; 1 usage or arguments refused;\n"
              "2 a network, TLS or protocol failure; 3 the server refused; 4 the server\n"
              "refused for now (try again later).\n");
}

void print_version()
{
    print_out("quillet " QUILLET_VERSION "\nTLS: ");
    print_out(tls_library());
    print_out("\n");
}
