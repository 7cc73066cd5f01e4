// What ServerSMTP names, read once: the literals read here, the names left
// to the resolver, and the addresses each gives.
#include "smtp/server_name.h"

#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// ServerSMTP read once: literals as they stand, with their address; names
// for the resolver. The refusals are in arguments_test.cpp.
TEST(ServerName, LiteralsAreReadHereAndNamesLookedUp)
{
    const struct {
        const char* typed;
        server_form form;
        const char* host;       // what the resolver would be asked
        const char* address;    // a literal's, as address_text shows it
    } cases[] = {
        {"127.0.0.1", server_form::address, "127.0.0.1", "127.0.0.1"},
        {"255.255.255.255", server_form::address, "255.255.255.255", "255.255.255.255"},
        {"0.0.0.0", server_form::address, "0.0.0.0", "0.0.0.0"},
        {"192.0.2.100", server_form::address, "192.0.2.100", "192.0.2.100"},
        {"[192.0.2.1]", server_form::address, "192.0.2.1", "192.0.2.1"},
        {"::1", server_form::address, "::1", "::1"},
        {"[::1]", server_form::address, "::1", "::1"},
        {"2001:db8::25", server_form::address, "2001:db8::25", "2001:db8::25"},
        {"[IPv6:2001:db8::25]", server_form::address, "2001:db8::25", "2001:db8::25"},
        {"[ipv6:::1]", server_form::address, "::1", "::1"},
        {"::ffff:192.0.2.1", server_form::address, "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"fe80::1%lo", server_form::zoned_address, "fe80::1%lo", ""},
        // Only a '.' parts the numbers of a dotted address.
        {"127/0/0/1", server_form::host_name, "127/0/0/1", ""},
        {"127,0,0,1", server_form::host_name, "127,0,0,1", ""},
        {"127-0-0-1", server_form::host_name, "127-0-0-1", ""},
        {"1..2.3", server_form::host_name, "1..2.3", ""},
        {"1.2.3.4 ", server_form::host_name, "1.2.3.4 ", ""},
        {"-1.2.3.4", server_form::host_name, "-1.2.3.4", ""},
        {"3com.example", server_form::host_name, "3com.example", ""},
        {"mail.example.test", server_form::host_name, "mail.example.test", ""},
        {"localhost", server_form::host_name, "localhost", ""},
        // Host names have no case (RFC 4343): asked in lower case, which the
        // hosts file matches on every C library; a zone keeps its case.
        {"MAIL.Example.TEST", server_form::host_name, "mail.example.test", ""},
        {"FE80::1%LO", server_form::zoned_address, "FE80::1%LO", ""},
        {"", server_form::host_name, "", ""},
        // Written as literals, holding none: no resolver reads them.
        {"[mail.example.test]", server_form::unreadable, "mail.example.test", ""},
        {"[::1", server_form::unreadable, "[::1", ""},
        {"[::g]", server_form::unreadable, "::g", ""},
        {"[]", server_form::unreadable, "", ""},
    };
    for (const auto& c : cases) {
        server_target target{};
        EXPECT_EQ(read_server_name(c.typed, target), nullptr) << c.typed;
        EXPECT_EQ(target.form, c.form) << c.typed;
        EXPECT_STREQ(target.host, c.host) << c.typed;
        if (c.form == server_form::address) {
            char text[64];
            address_text(reinterpret_cast<const sockaddr*>(&target.address),
                         static_cast<socklen_t>(target.address_length), text, sizeof text);
            EXPECT_STREQ(text, c.address) << c.typed;
            bool v4 = target.address.ss_family == AF_INET;
            EXPECT_EQ(target.address_length, static_cast<int>(v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
        }
    }
}

// Only a host name is looked up; a literal's one address is of the port
// the connection is made to.
TEST(ServerName, LiteralsNeedNoResolver)
{
    for (const char* typed : {"::1", "127.0.0.1"}) {
        server_target target{};
        read_server_name(typed, target);
        const addrinfo* list = server_addresses(target, 2525, 0);
        ASSERT_NE(list, nullptr) << typed;
        EXPECT_EQ(list->ai_next, nullptr) << typed;
        EXPECT_EQ(list->ai_family, target.address.ss_family) << typed;
        ASSERT_EQ(static_cast<int>(list->ai_addrlen), target.address_length) << typed;
        sockaddr_storage expected = target.address;
        if (list->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in&>(expected).sin_port = htons(2525);
        else
            reinterpret_cast<sockaddr_in6&>(expected).sin6_port = htons(2525);
        EXPECT_EQ(std::memcmp(list->ai_addr, &expected, list->ai_addrlen), 0) << typed;
    }
}

// What the resolver reads (here a literal with a zone, which needs no name
// server) gives addresses of the port asked for.
TEST(ServerName, TheResolverIsAskedForThePortGiven)
{
    server_target target{};
    ASSERT_EQ(read_server_name("fe80::1%lo", target), nullptr);
    ASSERT_EQ(target.form, server_form::zoned_address);
    const addrinfo* list = server_addresses(target, 2525, monotonic_milliseconds() + 5000);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->ai_family, AF_INET6);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_port), 2525);
    give_back_addresses();
}

}  // namespace
