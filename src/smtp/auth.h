// The credentials as AUTH sends them (RFC 4954): base64, made in a room of
// their own that is wiped once they are sent.
#pragma once

#include "message/base64.h"
#include "smtp/submission.h"

#include <stddef.h>

// PLAIN's one response (RFC 4616): an empty authorization identity, the
// user and the password, each after a NUL; and LOGIN's, one each.
constexpr size_t plain_bytes_size = 1 + (user_size - 1) + 1 + (password_size - 1);
constexpr size_t response_size = base64_length(plain_bytes_size) + 2;   // with CR LF

struct auth_response {
    unsigned char bytes[plain_bytes_size];   // what is encoded
    char text[response_size + 1];             // its base64 with CR LF, NUL-ended
    size_t length;
};

// Makes PLAIN's response of the user and password.
void make_plain_response(auth_response& response, const char* user, const char* password);

// Makes one of LOGIN's responses: the base64 of `answer` (the user, or the
// password).
void make_login_response(auth_response& response, const char* answer);

// Overwrites the response with zeros.
void wipe_response(auth_response& response);
