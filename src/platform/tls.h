// The run's one TLS session, over the socket the transport connected. One
// file for each library stands behind these names: tls_openssl.cpp (the
// glibc builds: the system's libssl.so.3, opened only here), tls_bearssl.cpp
// (the static programs), tls_schannel.cpp (Windows) and tls_none.cpp (a
// build with no library). Nothing of a library is loaded or run before
// tls_start or tls_library is called: a plain run pays for none of it.
//
// Deadlines are monotonic_milliseconds (platform/sockets.h), as the
// transport's are. A deadline that has passed leaves one look without a
// wait, as for a plain receive: a program stopped and continued finds what
// came in time.
#pragma once

#include "platform/sockets.h"

#include <stddef.h>

// Room for one line of the library's, NUL included: why a handshake or a
// record failed, or what a handshake negotiated.
constexpr size_t tls_line_size = 256;

// Whom the session is with, and whom to trust.
struct tls_peer {
    // ServerSMTP as the resolver was asked it: a DNS name, sent as SNI and
    // checked against the certificate's DNS names (RFC 6125: one leading
    // wildcard label at most, "*.example.test" and nothing like
    // "m*.example.test"); or an address literal, IPv4 or IPv6, without
    // brackets, checked against the certificate's IP addresses only, with
    // no SNI (RFC 6066 3 allows no address there).
    const char* server_name;
    bool is_address;
    // The PEM certificates to trust instead of the system's, or null: the
    // system's store (SSL_CERT_FILE when set, on the Linux builds).
    const char* ca_file;
};

// Makes the handshake over `socket_handle` (connected, with TCP_NODELAY
// set), as a client, TLS 1.2 at least, before `deadline`. The chain must
// reach a trusted anchor, be valid now, and name the peer; there is no way
// to turn a check off. Returns true, or false with `reason` (tls_line_size
// bytes) holding one line without its line end that names why, in the
// library's words where it has them ("certificate has expired", "unable to
// get local issuer certificate", "hostname mismatch", "timed out", "the
// server closed the connection"...). After a failure only tls_close may
// follow. The socket stays the caller's: it may be in another mode during
// the calls below, and is as it was after tls_close.
bool tls_start(SOCKET socket_handle, const tls_peer& peer, long long deadline, char* reason);

// One line for the transcript on what tls_start negotiated, without its
// line end: the protocol, the cipher and whose certificate was verified,
// e.g. "TLSv1.3, TLS_AES_256_GCM_SHA384, certificate of mail.example.test
// verified". Valid until tls_close.
const char* tls_negotiated();

// Encrypts and sends all `count` bytes before `deadline`. Returns count, or
// SOCKET_ERROR with the reason in tls_failure() (and WSAGetLastError() ==
// WSAETIMEDOUT when the deadline came first).
int tls_send(const char* bytes, size_t count, long long deadline);

// Receives up to `size` decrypted bytes, waiting until `deadline` when none
// are buffered. Returns their count; 0 when the server ended the session or
// the connection; SOCKET_ERROR with the reason in tls_failure() (and
// WSAGetLastError() == WSAETIMEDOUT when the deadline came first). A signal
// does not end the wait.
int tls_receive(char* bytes, size_t size, long long deadline);

// How many decrypted bytes are held that tls_receive would return without
// reading the socket.
size_t tls_buffered();

// Why the latest tls_send or tls_receive failed, one line without its line
// end.
const char* tls_failure();

// Sends the close notification, without waiting for the server's, and
// frees and wipes the session. The socket is not closed. Harmless when no
// session was started.
void tls_close();

// The library and its version, for --version: e.g. "OpenSSL 3.0.11 19 Sep
// 2023", "BearSSL 0.6", "none"; or why the library cannot be loaded.
const char* tls_library();
