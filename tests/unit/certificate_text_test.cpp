#include "platform/certificate_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// A DER element: the tag, a short or long length, the content.
bytes der(unsigned char tag, const bytes& content)
{
    bytes element = {tag};
    size_t length = content.size();
    if (length < 0x80) {
        element.push_back(static_cast<unsigned char>(length));
    } else {
        element.push_back(0x82);
        element.push_back(static_cast<unsigned char>(length >> 8));
        element.push_back(static_cast<unsigned char>(length));
    }
    element.insert(element.end(), content.begin(), content.end());
    return element;
}

bytes joined(const std::vector<bytes>& parts)
{
    bytes all;
    for (const bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const bytes alternative_name_oid = der(0x06, {0x55, 0x1d, 0x11});
const bytes key_usage_oid = der(0x06, {0x55, 0x1d, 0x0f});

// A certificate's outline as the check reads it: the version, serial,
// algorithm, names, dates and key as placeholders, then the extensions.
bytes text(unsigned char tag, const std::string& characters)
{
    return der(tag, bytes(characters.begin(), characters.end()));
}

const bytes some_validity = der(0x30, joined({text(0x17, "250101000000Z"), text(0x17, "350101000000Z")}));

bytes certificate(const std::vector<bytes>& extensions, const bytes& validity = some_validity)
{
    bytes placeholder = der(0x30, {0x05, 0x00});
    bytes signed_part = der(0x30, joined({der(0xa0, der(0x02, {0x02})), der(0x02, {0x01}), placeholder,
                                          placeholder, validity, placeholder, placeholder,
                                          der(0xa3, der(0x30, joined(extensions)))}));
    return der(0x30, joined({signed_part, placeholder, der(0x03, {0x00})}));
}

bytes extension(const bytes& oid, const bytes& value, bool critical = false)
{
    return der(0x30, joined({oid, critical ? der(0x01, {0xff}) : bytes{}, der(0x04, value)}));
}

bytes names(const std::vector<bytes>& general_names)
{
    return der(0x30, joined(general_names));
}

const bytes ipv4 = {127, 0, 0, 1};
const bytes ipv6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

bool names_address(const bytes& certificate_bytes, const bytes& address)
{
    return certificate_names_address(certificate_bytes.data(), certificate_bytes.size(), address.data(),
                                     address.size());
}

TEST(CertificateAddresses, AnAddressIsNamedOnlyAsAnIpAddressOfTheAlternativeNames)
{
    bytes both = certificate({extension(key_usage_oid, der(0x03, {0x05, 0xa0}), true),
                              extension(alternative_name_oid, names({der(0x82, {'m', 'x'}), der(0x87, ipv4),
                                                                     der(0x87, ipv6)}))});
    EXPECT_TRUE(names_address(both, ipv4));
    EXPECT_TRUE(names_address(both, ipv6));
    EXPECT_FALSE(names_address(both, {127, 0, 0, 2}));
    // The address's bytes as a DNS name, or under another tag, name nothing.
    bytes as_dns = certificate({extension(alternative_name_oid, names({der(0x82, ipv4)}))});
    EXPECT_FALSE(names_address(as_dns, ipv4));
    // The first four bytes of an IPv6 address are not an IPv4 address.
    bytes prefix = certificate({extension(alternative_name_oid, names({der(0x87, {127, 0, 0, 1, 0, 0, 0, 0,
                                                                                  0, 0, 0, 0, 0, 0, 0, 0})}))});
    EXPECT_FALSE(names_address(prefix, ipv4));
    // A critical alternative names extension is read alike.
    bytes critical = certificate({extension(alternative_name_oid, names({der(0x87, ipv4)}), true)});
    EXPECT_TRUE(names_address(critical, ipv4));
    // An address in another extension is not the certificate's.
    bytes elsewhere = certificate({extension(key_usage_oid, names({der(0x87, ipv4)}))});
    EXPECT_FALSE(names_address(elsewhere, ipv4));
}

TEST(CertificateAddresses, ACertificateCutShortOrMalformedNamesNothing)
{
    bytes whole = certificate({extension(alternative_name_oid, names({der(0x87, ipv4)}))});
    ASSERT_TRUE(names_address(whole, ipv4));
    for (size_t cut = 0; cut < whole.size(); cut++)
        EXPECT_FALSE(names_address(bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), ipv4)) << cut;
    bytes indefinite = whole;
    indefinite[1] = 0x80;
    EXPECT_FALSE(names_address(indefinite, ipv4));
    EXPECT_FALSE(names_address(certificate({}), ipv4));
}

TEST(CertificateAddresses, AddressBytesAreTheLiteralsOnly)
{
    unsigned char address[16];
    EXPECT_EQ(address_bytes("127.0.0.1", address), 4u);
    EXPECT_EQ(bytes(address, address + 4), ipv4);
    EXPECT_EQ(address_bytes("::1", address), 16u);
    EXPECT_EQ(bytes(address, address + 16), ipv6);
    EXPECT_EQ(address_bytes("mail.example.test", address), 0u);
    EXPECT_EQ(address_bytes("127.1", address), 0u);
}

TEST(CertificateValidity, BothTimeFormsAreReadAsSecondsSince1970)
{
    const struct {
        bytes not_before, not_after;
        long long before_seconds, after_seconds;
    } cases[] = {
        {text(0x17, "700101000000Z"), text(0x17, "491231235959Z"), 0, 2524607999},
        // RFC 5280 4.1.2.5.1: a two-digit year from 50 is 19YY.
        {text(0x17, "500101000000Z"), text(0x18, "20500101000000Z"), -631152000, 2524608000},
        {text(0x17, "240229120000Z"), text(0x18, "21000301000000Z"), 1709208000, 4107542400},
    };
    for (const auto& row : cases) {
        bytes whole = certificate({}, der(0x30, joined({row.not_before, row.not_after})));
        long long not_before = 0, not_after = 0;
        ASSERT_TRUE(certificate_validity(whole.data(), whole.size(), not_before, not_after));
        EXPECT_EQ(not_before, row.before_seconds);
        EXPECT_EQ(not_after, row.after_seconds);
    }
}

TEST(CertificateValidity, ATimeOfAnotherFormIsRefused)
{
    for (const bytes& time : {text(0x17, "700101000000"), text(0x17, "7001010000Z"), text(0x17, "701301000000Z"),
                              text(0x17, "70010100000aZ"), text(0x18, "700101000000Z"), text(0x04, "700101000000Z")}) {
        bytes whole = certificate({}, der(0x30, joined({time, text(0x17, "491231235959Z")})));
        long long not_before = 0, not_after = 0;
        EXPECT_FALSE(certificate_validity(whole.data(), whole.size(), not_before, not_after));
    }
}

std::string pem(const std::string& base64)
{
    return "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----\n";
}

std::vector<std::string> certificates_in(const std::string& bundle)
{
    std::vector<std::string> found;
    unsigned char der_bytes[certificate_limit];
    size_t at = 0;
    while (size_t length = next_pem_certificate(bundle.data(), bundle.size(), at, der_bytes))
        found.emplace_back(reinterpret_cast<char*>(der_bytes), length);
    return found;
}

TEST(PemBundle, EachCertificateBlockIsDecodedInTurn)
{
    // Comments between blocks (as Debian's and Fedora's bundles have), CR LF
    // line ends, padding of one and two, a block that is no base64 skipped,
    // and another kind of block not read.
    std::string bundle = "# a comment\n" + pem("AAEC\r\nAwQF") + "text between\n" + pem("3q2+7w==") +
                         pem("not base64!") + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" +
                         pem("/+8=");
    std::vector<std::string> expected = {std::string("\x00\x01\x02\x03\x04\x05", 6), "\xde\xad\xbe\xef", "\xff\xef"};
    EXPECT_EQ(certificates_in(bundle), expected);
    // A block without its end line, and an empty bundle, hold none.
    EXPECT_TRUE(certificates_in("-----BEGIN CERTIFICATE-----\nAAEC\n").empty());
    EXPECT_TRUE(certificates_in("").empty());
}

TEST(PemBundle, ACertificatePastTheLimitIsSkipped)
{
    std::string longest((certificate_limit / 3) * 4, 'A');
    std::string too_long = longest + "AAAA";
    std::vector<std::string> found = certificates_in(pem(too_long) + pem(longest));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size(), (certificate_limit / 3) * 3);
}

}  // namespace
