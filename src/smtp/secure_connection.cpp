#include "smtp/secure_connection.h"

#include "platform/tls_stream.h"
#include "report/failure.h"
#include "report/transcript.h"

#include <string.h>

// What the certificate is checked against: the name the resolver was
// asked, or the address literal without its brackets and without a zone
// (a zone names an interface of this machine, never of the certificate).
static void certificate_name(const server_target& server, char (&name)[server_name_limit + 1])
{
    memcpy(name, server.host, sizeof name);
    name[server_name_limit] = '\0';
    if (server.form == server_form::zoned_address)
        if (char* zone = strchr(name, '%'))
            *zone = '\0';
}

void start_tls_on_connection(const server_target& server, const char* ca_file)
{
    if (unread_bytes_waiting())
        fail(failure_kind::connection, "TLS with %s not started: the server sent more than its reply before the "
             "handshake\n", server.typed);
    char name[server_name_limit + 1];
    certificate_name(server, name);
    tls_peer peer = {name, server.form != server_form::host_name, ca_file};
    char reason[tls_line_size];
    byte_stream stream;
    show_transcript();
    long long deadline = monotonic_milliseconds() + handshake_limit * 1000LL;
    if (!open_tls_stream(connection_socket(), peer, deadline, stream, reason))
        fail(failure_kind::connection, "TLS handshake with %s failed: %s\n", server.typed, reason);
    use_stream(stream);
    print_progress("TLS: %s\n", tls_negotiated());
}
