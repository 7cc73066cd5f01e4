// TLS on the run's connection: implicit TLS right after the connect, or
// STARTTLS after its 220.
#pragma once

#include "smtp/server_name.h"
#include "smtp/transport.h"

// The handshake's limit, as a reply's: a server that takes the connection
// and never answers the handshake holds the run no longer than one that
// never greets.
constexpr int handshake_limit = command_limit;

// Makes the TLS handshake over the connection, the server's certificate
// checked against ServerSMTP as typed (its name, or its address against the
// certificate's addresses) and trusted through `ca_file` or, when it is
// null, the system's store; from then on the connection is read and written
// through TLS, and a progress line tells what was negotiated. Any fault
// ends the run (status 2) with one line naming why, before anything more
// is sent; so does a byte received and not yet read (it came in the clear,
// and would be read as if it had come through TLS).
void start_tls_on_connection(const server_target& server, const char* ca_file);
