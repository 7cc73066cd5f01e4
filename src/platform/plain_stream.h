// The plain stream: the connected socket itself, read and written as it is.
#pragma once

#include "platform/sockets.h"
#include "platform/stream.h"

// A stream over `socket_handle`, which must block. Sets TCP_NODELAY (a body
// too large to go out with the lines around it takes several sends with no
// reply between them: without it, Nagle's algorithm holds each back until
// the server's delayed acknowledgement of the one before) and the socket's
// standing send limit, `send_limit` milliseconds: a send whose deadline is
// that far goes out under it with no call of its own, and any other sets
// the limit to what is left. The receive limit is set likewise, only when
// it changes. One plain stream at a time.
byte_stream open_plain_stream(SOCKET socket_handle, int send_limit);
