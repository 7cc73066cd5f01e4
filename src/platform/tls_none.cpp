// A build with no TLS library: every session fails to start, saying so.
#include "platform/tls.h"

#include <stdio.h>

bool tls_start(SOCKET, const tls_peer&, long long, char* reason)
{
    snprintf(reason, tls_line_size, "this build of quillet has no TLS library");
    return false;
}

const char* tls_negotiated()
{
    return "";
}

int tls_send(const char*, size_t, long long)
{
    return SOCKET_ERROR;
}

int tls_receive(char*, size_t, long long)
{
    return SOCKET_ERROR;
}

size_t tls_buffered()
{
    return 0;
}

const char* tls_failure()
{
    return "no TLS library";
}

void tls_close()
{
}

const char* tls_library()
{
    return "none";
}
