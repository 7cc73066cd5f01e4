#include "smtp/server_name.h"

#include "smtp/failure.h"
#include "smtp/transcript.h"
#include "smtp/transport.h"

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

bool parse_dotted_address(const char* text, in_addr* address)
{
    unsigned char parts[4];
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *text++ != '.')
            return false;
        int value = 0, digits = 0;
        for (; *text >= '0' && *text <= '9' && digits < 4; text++, digits++)
            value = value * 10 + (*text - '0');
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        parts[part] = static_cast<unsigned char>(value);
    }
    if (*text != '\0')
        return false;
    memcpy(address, parts, 4);
    return true;
}

bool server_lookup_form(const char* server_name, char* host, size_t size)
{
    size_t length = strlen(server_name);
    bool bracketed = length >= 2 && server_name[0] == '[' && server_name[length - 1] == ']';
    const char* start = bracketed ? server_name + 1 : server_name;
    size_t kept = bracketed ? length - 2 : length;
    // RFC 5321's form of an IPv6 address literal: "[IPv6:2001:db8::25]".
    if (bracketed && kept > 5 && starts_with_tag(start, "IPv6:", 5)) {
        start += 5;
        kept -= 5;
    }
    if (kept >= size)
        kept = size - 1;
    memcpy(host, start, kept);
    host[kept] = '\0';
    in_addr dotted;
    return bracketed || strchr(host, ':') != nullptr || parse_dotted_address(host, &dotted);
}

const server_address_list& resolve_server(const char* server_name)
{
    static server_address_list list;
    static char host[server_name_limit + 1];
    bool literal = server_lookup_form(server_name, host, sizeof host);
    // A literal needs no resolver, so nothing is waited for.
    if (!literal)
        show_transcript();
    int error = look_up_addresses(host, literal, smtp_port, list);
    if (error != 0)
        fail(failure_kind::connection, "Client: Cannot resolve address [%s]: Error %d\n", server_name, error);
    return list;
}
