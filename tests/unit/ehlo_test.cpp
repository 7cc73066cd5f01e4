#include "smtp/ehlo.h"

#include "support/unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ehlo_case {
    const char* name;
    std::vector<std::string> lines;   // as the reply reader shows them: from the code on, no line end
    bool starttls;
    bool auth;
    std::string mechanisms;
};

class EhloReply : public testing::TestWithParam<ehlo_case> {};

TEST_P(EhloReply, OffersItsKeywordsWhateverTheirCase)
{
    server_offer offer;
    ehlo_reading reading;
    start_ehlo_reading(reading, offer);
    for (const std::string& line : GetParam().lines)
        see_ehlo_line(&reading, line.data(), line.size());
    EXPECT_TRUE(offer.extended);
    EXPECT_EQ(offer.starttls, GetParam().starttls);
    EXPECT_EQ(offer.auth, GetParam().auth);
    EXPECT_EQ(offer.auth_mechanisms, GetParam().mechanisms);
}

INSTANTIATE_TEST_SUITE_P(Cases, EhloReply, testing::Values(
    ehlo_case{"one_line", {"250 mail.example.test"}, false, false, ""},
    ehlo_case{"postfix", {"250-mail.example.test", "250-PIPELINING", "250-SIZE 10240000", "250-STARTTLS",
                          "250-AUTH PLAIN LOGIN", "250-ENHANCEDSTATUSCODES", "250 8BITMIME"},
              true, true, "PLAIN LOGIN"},
    ehlo_case{"lower_case", {"250-x", "250-starttls", "250 auth cram-md5 plain"}, true, true, "cram-md5 plain"},
    // The first line greets: a server named STARTTLS offers nothing by it.
    ehlo_case{"first_line_is_no_keyword", {"250-STARTTLS", "250 AUTH"}, false, true, ""},
    ehlo_case{"keyword_whole", {"250-x", "250-STARTTLSX", "250-XSTARTTLS", "250-AUTHX PLAIN", "250 START"},
              false, false, ""},
    ehlo_case{"old_auth_form", {"250-x", "250-AUTH=LOGIN", "250 AUTH PLAIN LOGIN"}, false, true, "LOGIN PLAIN LOGIN"},
    ehlo_case{"bare_lines", {"250-x", "250-", "250", "250 STARTTLS"}, true, false, ""},
    ehlo_case{"blanks_after_the_keyword", {"250-x", "250-STARTTLS ", "250 AUTH   PLAIN"}, true, true, "PLAIN"},
    // A keyword is read from the fifth byte on, whatever the fourth: the
    // reader has refused a line whose code is no SMTP one before.
    ehlo_case{"last_line", {"250-x", "250 STARTTLS"}, true, false, ""},
    ehlo_case{"mechanisms_past_the_room", {"250-x", "250-AUTH " + std::string(400, 'A'), "250 AUTH " + std::string(200, 'B')},
              false, true, std::string(400, 'A')}));

TEST(EhloReply, ReadingAgainForgetsTheOfferBefore)
{
    server_offer offer;
    ehlo_reading reading;
    start_ehlo_reading(reading, offer);
    for (std::string line : {"250-x", "250-STARTTLS", "250 AUTH PLAIN"})
        see_ehlo_line(&reading, line.data(), line.size());
    start_ehlo_reading(reading, offer);
    for (std::string line : {"250-x", "250 AUTH LOGIN"})
        see_ehlo_line(&reading, line.data(), line.size());
    EXPECT_FALSE(offer.starttls);
    EXPECT_STREQ(offer.auth_mechanisms, "LOGIN");
}

TEST(EhloReply, MechanismsAreNamedWholeWhateverTheirCase)
{
    server_offer offer{};
    strcpy(offer.auth_mechanisms, "CRAM-MD5 plain XLOGIN LOGINX");
    EXPECT_TRUE(offers_mechanism(offer, "PLAIN"));
    EXPECT_TRUE(offers_mechanism(offer, "cram-md5"));
    EXPECT_FALSE(offers_mechanism(offer, "LOGIN"));
    EXPECT_FALSE(offers_mechanism(offer, "PLA"));
    strcpy(offer.auth_mechanisms, "");
    EXPECT_FALSE(offers_mechanism(offer, "PLAIN"));
}

}  // namespace
