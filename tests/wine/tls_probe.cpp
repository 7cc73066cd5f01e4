// Runs the Windows TLS layer (platform/tls_schannel.cpp) against a server on
// loopback, for the checks in tests/wine/tls-checks:
//   tls_probe LIMIT ADDRESS PORT NAME [CA_FILE]
// connects to ADDRESS:PORT, starts TLS within LIMIT milliseconds for NAME (an address typed when it
// is one) with the CA file's roots or the system's, and prints the outcome:
//   refused: REASON
// or the negotiated line, then the server's first line of text after it
// has been sent "ping", then "closed" when the server ends after that.
#include "platform/sockets.h"
#include "platform/tls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static SOCKET connect_to(const char* address, const char* port)
{
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address, port, &hints, &found) != 0)
        return INVALID_SOCKET;
    SOCKET socket_handle = socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_handle != INVALID_SOCKET &&
        connect(socket_handle, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        closesocket(socket_handle);
        socket_handle = INVALID_SOCKET;
    }
    freeaddrinfo(found);
    return socket_handle;
}

// The text that comes until the end of the connection.
static std::string receive_all(long long deadline)
{
    std::string text;
    char bytes[512];
    int count;
    while ((count = tls_receive(bytes, sizeof bytes, deadline)) > 0)
        text.append(bytes, static_cast<size_t>(count));
    if (count < 0)
        text += std::string("[receive failed: ") + tls_failure() + "]";
    return text;
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: tls_probe LIMIT ADDRESS PORT NAME [CA_FILE]\n");
        return 2;
    }
    long long limit = atoll(argv[1]);
    argv++;
    argc--;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET socket_handle = connect_to(argv[1], argv[2]);
    if (socket_handle == INVALID_SOCKET) {
        printf("no connection\n");
        return 1;
    }
    const char* name = argv[3];
    unsigned char address[16];
    bool is_address = inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
    long long deadline = monotonic_milliseconds() + limit;
    char reason[tls_line_size];
    tls_peer peer = {name, is_address, argc > 4 ? argv[4] : nullptr};
    if (!tls_start(socket_handle, peer, deadline, reason)) {
        printf("refused: %s\n", reason);
        return 0;
    }
    printf("%s\n", tls_negotiated());
    tls_send("ping\r\n", 6, deadline);
    printf("%s", receive_all(deadline).c_str());
    printf("closed\n");
    tls_close();
    closesocket(socket_handle);
    return 0;
}
