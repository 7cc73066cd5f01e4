/*
 * Checks the PLAIN and LOGIN answers against base64 spelled out, the room for the longest user and
 * password, and the wiping afterwards.
 */
#include "smtp/auth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text_of(const auth_response& response)
{
    return std::string(response.text, response.length);
}

// RFC 4616's example, and the base64 of the user and password as LOGIN
// answers them, spelled out.
TEST(AuthResponse, PlainIsTheBase64OfBothAfterNuls)
{
    auth_response response;
    make_plain_response(response, "tim", "tanstaaftanstaaf");
    EXPECT_EQ(text_of(response), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n");
    // The same response is filled again, so each call must set its length anew.
    make_login_response(response, "tim");
    EXPECT_EQ(text_of(response), "dGlt\r\n");
    make_login_response(response, "tanstaaftanstaaf");
    EXPECT_EQ(text_of(response), "dGFuc3RhYWZ0YW5zdGFhZg==\r\n");
}

// The longest answer leaves one byte of text over. Wiping must clear both arrays to their ends.
TEST(AuthResponse, TheLongestFitAndAreWiped)
{
    auth_response response;
    std::string user(user_size - 1, 'u'), password(password_size - 1, 'p');
    make_plain_response(response, user.c_str(), password.c_str());
    EXPECT_EQ(response.length, sizeof response.text - 1);
    wipe_response(response);
    for (unsigned char byte : response.bytes)
        ASSERT_EQ(byte, 0);
    for (char byte : response.text)
        ASSERT_EQ(byte, 0);
}

}  // namespace
