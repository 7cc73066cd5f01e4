/*
 * Builds each login response inside the caller's auth_response, raw bytes first and then their
 * base64 line, both staying there until wipe_response.
 */
#include "smtp/auth.h"

#include "platform/system.h"

#include <string.h>

static void encode_response(auth_response& response, size_t count)
{
    response.length = base64(response.bytes, count, response.text);
    // The length counts CR LF but not the NUL, which ends the text for senders given no length.
    response.text[response.length++] = '\r';
    response.text[response.length++] = '\n';
    response.text[response.length] = '\0';
}

void make_plain_response(auth_response& response, const char* user, const char* password)
{
    // The caps match the room in bytes: longer input is cut.
    size_t user_length = strnlen(user, user_size - 1);
    size_t password_length = strnlen(password, password_size - 1);
    response.bytes[0] = '\0';
    memcpy(response.bytes + 1, user, user_length);
    response.bytes[1 + user_length] = '\0';
    memcpy(response.bytes + 2 + user_length, password, password_length);
    // For "ann" and "pw", 2 + 3 + 2 = 7 bytes, so 12 of base64 and a length of 14.
    encode_response(response, 2 + user_length + password_length);
}

void make_login_response(auth_response& response, const char* answer)
{
    size_t length = strnlen(answer, password_size - 1);
    memcpy(response.bytes, answer, length);
    encode_response(response, length);
}

void wipe_response(auth_response& response)
{
    wipe_memory(&response, sizeof response);
}
