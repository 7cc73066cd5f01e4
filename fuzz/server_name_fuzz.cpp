// ServerSMTP read once: whatever is typed, what the resolver would read as
// an IPv4 number (inet_aton, as glibc's getaddrinfo does) is either taken
// as the same address, typed as four decimal parts, or refused; never
// handed to the resolver as a name. A dotted address taken is the one
// inet_pton reads, and an IPv6 literal taken is the one it reads too.
#include "smtp/server_name.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string typed;
    for (std::size_t at = 0; at < size && typed.size() < server_name_limit; at++)
        if (data[at] >= 0x20 && data[at] != 0x7f)   // fill_mail_job refuses control bytes first
            typed += static_cast<char>(data[at]);
    server_target target{};
    const char* refusal = read_server_name(typed.c_str(), target);
    if (refusal != nullptr) {
        // One line, and nothing in it a terminal would obey.
        std::size_t length = std::strlen(refusal);
        if (length == 0 || refusal[length - 1] != '\n' || std::strchr(refusal, '\n') != refusal + length - 1)
            std::abort();
        for (const char* at = refusal; *at != '\0'; at++)
            if ((static_cast<unsigned char>(*at) < 0x20 && *at != '\n') || *at == 0x7f)
                std::abort();
        return 0;
    }
    std::string host = target.host;
    bool spaces = false;
    for (unsigned char byte : host)
        spaces = spaces || std::isspace(byte);
    in_addr number;
    if (!spaces && inet_aton(host.c_str(), &number) == 1) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(target.address);
        if (target.form != server_form::address || target.address.ss_family != AF_INET ||
            std::memcmp(&v4.sin_addr, &number, sizeof number) != 0)
            std::abort();
        char shown[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &number, shown, sizeof shown) == nullptr || host != shown)
            std::abort();
    }
    if (target.form == server_form::address) {
        unsigned char bytes[sizeof(in6_addr)];
        int family = target.address.ss_family;
        const void* taken = family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(target.address).sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(target.address).sin6_addr);
        if (inet_pton(family, host.c_str(), bytes) != 1 ||
            std::memcmp(bytes, taken, family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr)) != 0)
            std::abort();
    }
    return 0;
}
