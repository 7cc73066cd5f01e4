// What ServerSMTP names: an address literal, used as it stands, or a host
// name for the resolver; and the addresses to try.
#pragma once

#include "platform/sockets.h"

#include <stddef.h>

// The longest server name: any DNS host name.
constexpr size_t server_name_limit = 255;

// What the resolver is asked for ServerSMTP, written into `host`: an
// address literal as it stands (an IPv6 address bare or in brackets, with or
// without RFC 5321's "IPv6:" tag; a dotted IPv4 address; anything in
// brackets), or a host name. Returns true for a literal, which is used as it
// stands, with no lookup.
bool server_lookup_form(const char* server_name, char* host, size_t size);

// The addresses of the server in the order to try them. Ends the run when
// the name gives none.
const server_address_list& resolve_server(const char* server_name);

// True when a.b.c.d with each part a decimal number from 0 to 255.
bool parse_dotted_address(const char* text, in_addr* address);
