// What ServerSMTP names, read once: an address literal, used as it stands,
// or a host name for the resolver; and the addresses to try.
#pragma once

#include "platform/sockets.h"

#include <stddef.h>

// The longest server name: any DNS host name.
constexpr size_t server_name_limit = 255;

enum class server_form {
    address,          // a literal read here: used as it stands, no lookup
    zoned_address,    // an IPv6 literal with a zone ("fe80::1%eth0"): only the resolver knows the interfaces
    host_name,        // looked up
    unreadable,       // written as a literal (in brackets, or with a ':') that holds no address
};

struct server_target {
    server_form form;
    const char* typed;                    // ServerSMTP as typed, for messages
    char host[server_name_limit + 1];     // what the resolver is asked: the name, or the literal without its brackets
    sockaddr_storage address;             // form address: the literal, its port left 0
    int address_length;
};

// Reads ServerSMTP (at most server_name_limit characters, kept as it is
// while `target` is used) into `target`.
// Returns null, or the message that refuses it: numbers that people and
// resolvers read differently. Resolvers (inet_aton) read "127.1",
// "0x7f.0.0.1" and "2130706433" as 127.0.0.1 and a part with a leading zero
// as octal, so only four decimal parts from 0 to 255 with no leading zero
// are taken as a dotted address, and any other text made only of numbers
// and dots is refused: no host name is (a top-level label is never all
// digits). Also refused: RFC 5321's "[IPv6:...]" around no IPv6 address.
const char* read_server_name(const char* server_name, server_target& target);

// The addresses of the server: a literal's one address, or the resolver's
// list for a name (see address_walk for the order they are tried in), which
// must be given back. Ends the run when the name gives none, or none before
// `deadline` (monotonic_milliseconds), saying which. Each is an address of
// `port`.
const addrinfo* server_addresses(const server_target& server, unsigned short port, long long deadline);
void give_back_addresses();
