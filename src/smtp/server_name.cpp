#include "smtp/server_name.h"

#include "report/escape.h"
#include "report/failure.h"
#include "report/transcript.h"
#include "smtp/limits.h"

#include <stdio.h>
#include <string.h>

// "IPv6:" in any case, as RFC 5321 compares such tags.
static bool starts_with_tag(const char* text, const char* tag, size_t count)
{
    for (size_t at = 0; at < count; at++) {
        char letter = text[at] >= 'A' && text[at] <= 'Z' ? static_cast<char>(text[at] - 'A' + 'a') : text[at];
        char wanted = tag[at] >= 'A' && tag[at] <= 'Z' ? static_cast<char>(tag[at] - 'A' + 'a') : tag[at];
        if (letter != wanted)
            return false;
    }
    return true;
}

static bool is_digit(char letter)
{
    return letter >= '0' && letter <= '9';
}

static bool is_hex_digit(char letter)
{
    return is_digit(letter) || (letter >= 'a' && letter <= 'f') || (letter >= 'A' && letter <= 'F');
}

enum class number_text {
    not_numbers,      // a host name, as far as numbers go
    dotted,           // a.b.c.d, four decimal parts from 0 to 255
    leading_zero,     // a part such as "010", octal to resolvers
    other_form,       // numbers and dots in another form: "127.1", "0x7f.1", "2130706433", "1.2.3.4."
};

enum class part_form { decimal, leading_zero, hex, no_number };

// One part as resolvers (inet_aton) read it: decimal, octal after a 0, hex
// after 0x. Returns where it ends; `value` is a decimal part's, past 255
// when it is larger.
static const char* read_part(const char* text, unsigned& value, part_form& form)
{
    value = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (text += 2; is_hex_digit(*text); text++) {
        }
        form = part_form::hex;
        return text;
    }
    const char* start = text;
    for (; is_digit(*text); text++)
        value = value > 255 ? value : value * 10 + static_cast<unsigned>(*text - '0');
    if (text == start)
        form = part_form::no_number;
    else
        form = start[0] == '0' && text - start > 1 ? part_form::leading_zero : part_form::decimal;
    return text;
}

// Text made only of such parts between dots, perhaps with a dot at the end.
// A dotted address's bytes go to `bytes`.
static number_text read_numbers(const char* text, unsigned char bytes[4])
{
    size_t parts = 0;
    bool leading_zero = false, other_form = false;
    for (bool more = true; more; parts++) {
        unsigned value;
        part_form form;
        text = read_part(text, value, form);
        if (form == part_form::no_number || (*text != '.' && *text != '\0'))
            return number_text::not_numbers;
        leading_zero = leading_zero || form == part_form::leading_zero;
        other_form = other_form || form == part_form::hex || value > 255;
        if (parts < 4)
            bytes[parts] = static_cast<unsigned char>(value);
        // Past a dot another part, unless the dot ends the text.
        more = *text == '.' && text[1] != '\0';
        other_form = other_form || (*text == '.' && !more);
        text++;
    }
    if (leading_zero)
        return number_text::leading_zero;
    return other_form || parts != 4 ? number_text::other_form : number_text::dotted;
}

// The typed name as messages show it: escaped, as a server's bytes are
// (8-bit bytes that are no UTF-8 text among them).
constexpr size_t shown_name_size = escaped_size(server_name_limit) + escaped_size(0) + 1;
static const char* shown(const char* server_name)
{
    static char escaped[shown_name_size];
    escape_state state;
    start_escape(state);
    size_t length = escape_bytes(state, server_name, strlen(server_name), escaped);
    length += end_escape(state, escaped + length);
    escaped[length] = '\0';
    return escaped;
}

static const char* refused(const char* format, const char* server_name)
{
    static char refusal[shown_name_size + 160];
    snprintf(refusal, sizeof refusal, format, shown(server_name));
    return refusal;
}

static void take_address(server_target& target, int family, const void* bytes, size_t count)
{
    memset(&target.address, 0, sizeof target.address);
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(target.address);
        v4.sin_family = AF_INET;
                memcpy(&v4.sin_addr, bytes, count);
        target.address_length = static_cast<int>(sizeof v4);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(target.address);
        v6.sin6_family = AF_INET6;
                memcpy(&v6.sin6_addr, bytes, count);
        target.address_length = static_cast<int>(sizeof v6);
    }
    target.form = server_form::address;
}

// An IPv6 literal, bare or from inside brackets.
static void read_ipv6(server_target& target)
{
    in6_addr address;
    if (inet_pton(AF_INET6, target.host, &address) == 1)
        take_address(target, AF_INET6, &address, sizeof address);
    else
        target.form = strchr(target.host, '%') != nullptr ? server_form::zoned_address : server_form::unreadable;
}

// A host name is looked up in lower case: names have no case (RFC 4343),
// but musl's resolver compares the hosts file's bytes as they are. A
// literal keeps its case (a zone names an interface, whose name has one).
static void take_host_name(server_target& target, bool bracketed)
{
    target.form = bracketed ? server_form::unreadable : server_form::host_name;
    for (char* letter = target.host; target.form == server_form::host_name && *letter != '\0'; letter++)
        if (*letter >= 'A' && *letter <= 'Z')
            *letter = static_cast<char>(*letter - 'A' + 'a');
}

const char* read_server_name(const char* server_name, server_target& target)
{
    target.typed = server_name;
    size_t length = strlen(server_name);
    bool bracketed = length >= 2 && server_name[0] == '[' && server_name[length - 1] == ']';
    const char* start = bracketed ? server_name + 1 : server_name;
    size_t kept = bracketed ? length - 2 : length;
    // RFC 5321's form of an IPv6 address literal: "[IPv6:2001:db8::25]".
    bool tagged = bracketed && kept > 5 && starts_with_tag(start, "IPv6:", 5);
    if (tagged) {
        start += 5;
        kept -= 5;
    }
    if (kept > server_name_limit)
        kept = server_name_limit;
    memcpy(target.host, start, kept);
    target.host[kept] = '\0';
    // Only an IPv6 address holds a ':'.
    if (strchr(target.host, ':') != nullptr) {
        read_ipv6(target);
        return nullptr;
    }
    if (tagged)
        return refused("ServerSMTP %s holds no IPv6 address after its IPv6: tag\n", server_name);
    unsigned char bytes[4];
    switch (read_numbers(target.host, bytes)) {
    case number_text::dotted:
        take_address(target, AF_INET, bytes, sizeof bytes);
        return nullptr;
    case number_text::leading_zero:
        return refused("ServerSMTP is ambiguous: %s has a part with a leading zero, octal to some systems, "
                       "decimal to others\n", server_name);
    case number_text::other_form:
        return refused("ServerSMTP is ambiguous: %s is no host name, and resolvers read its numbers as an "
                       "address of their own; write an address as four decimal parts (a.b.c.d)\n", server_name);
    case number_text::not_numbers:
        break;
    }
    take_host_name(target, bracketed);
    return nullptr;
}

// The literal's one address, as the resolver would have listed it.
static const addrinfo* literal_address(const server_target& server, unsigned short port)
{
    static sockaddr_storage address;
    static addrinfo entry;
    address = server.address;
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    memset(&entry, 0, sizeof entry);
    entry.ai_family = server.address.ss_family;
    entry.ai_socktype = SOCK_STREAM;
    entry.ai_protocol = IPPROTO_TCP;
    entry.ai_addrlen = static_cast<socklen_t>(server.address_length);
    entry.ai_addr = reinterpret_cast<sockaddr*>(&address);
    return &entry;
}

static addrinfo* resolved;

const addrinfo* server_addresses(const server_target& server, unsigned short port, long long deadline)
{
    if (server.form == server_form::address)
        return literal_address(server, port);
    int error = name_not_found;
    if (server.form != server_form::unreadable) {
        // A literal needs no resolver, so nothing is waited for.
        if (server.form == server_form::host_name)
            show_transcript();
        error = look_up_until(server.host, port, server.form == server_form::zoned_address, deadline, &resolved);
    }
    if (error == socket_timed_out)
        fail(failure_kind::connection, "Client: Cannot resolve address [%s]: no answer within the connect limit, %d s\n",
             shown(server.typed), connect_limit);
    if (error != 0)
        fail(failure_kind::connection, "Client: Cannot resolve address [%s]: Error %d\n", shown(server.typed), error);
    return resolved;
}

void give_back_addresses()
{
    if (resolved != nullptr)
        freeaddrinfo(resolved);
    resolved = nullptr;
}
