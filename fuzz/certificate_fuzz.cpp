// The readers of certificates that the static programs use on what a server
// sends (platform/certificate_text.h): any bytes, read as a certificate's
// DER for its IP addresses and dates, and as a PEM bundle, end without a
// fault; a bundle's walk always moves on, and hands back no more than the
// limit of a certificate.
#include "platform/certificate_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first 16 bytes, the address looked for: its first 4 as IPv4 too.
    if (size >= 16) {
        certificate_names_address(data + 16, size - 16, data, 4);
        certificate_names_address(data + 16, size - 16, data, 16);
    }
    long long not_before = 0, not_after = 0;
    certificate_validity(data, size, not_before, not_after);

    static unsigned char der[certificate_limit];
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t at = 0;
    for (;;) {
        std::size_t before = at;
        std::size_t length = next_pem_certificate(text, size, at, der);
        if (length > certificate_limit || at > size || (length > 0 && at <= before))
            std::abort();
        if (length == 0)
            break;
    }
    return 0;
}
