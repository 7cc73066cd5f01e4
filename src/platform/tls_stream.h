// The TLS stream: a byte stream (platform/stream.h) through the run's TLS
// session (platform/tls.h) over the connection's socket.
#pragma once

#include "platform/sockets.h"
#include "platform/stream.h"
#include "platform/tls.h"

// Makes the handshake over `socket_handle` as tls_start does. True with
// `stream` reading and writing through the session, whose close ends the
// session and closes the socket; false with `reason` (tls_line_size bytes)
// saying why, the session ended and the socket left open.
bool open_tls_stream(SOCKET socket_handle, const tls_peer& peer, long long deadline, byte_stream& stream,
                     char* reason);
