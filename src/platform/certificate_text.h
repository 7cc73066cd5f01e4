// Reading certificates without a TLS library's help, for the libraries that
// lack a part: PEM blocks of a bundle (BearSSL reads DER only), and the IP
// addresses a certificate names (BearSSL's X.509 engine checks DNS names
// only). Pure functions over the caller's bytes.
#pragma once

#include <stddef.h>

// The longest certificate read: past any server's or CA's in use (a few
// KB); a longer one is skipped, or fails the address check.
constexpr size_t certificate_limit = 16384;
constexpr size_t leaf_certificate_limit = certificate_limit;

// Finds the next "-----BEGIN CERTIFICATE-----" block of `text` from `at`,
// and decodes its base64 into `der` (certificate_limit bytes). Returns the
// DER's length, with `at` moved past the block; 0 when no block is left.
// A block that is not base64, or too long, is skipped.
size_t next_pem_certificate(const char* text, size_t length, size_t& at, unsigned char* der);

// The address literal (IPv4 dotted, or IPv6) as its 4 or 16 bytes in
// `address` (16 bytes); 0 when it is none.
size_t address_bytes(const char* text, unsigned char* address);

// Whether the DER certificate's subjectAltName holds the address as an
// iPAddress (RFC 5280 4.2.1.6): the one way a certificate names an address
// (RFC 6125 leaves the Common Name out of it). False for a certificate that
// cannot be read.
bool certificate_names_address(const unsigned char* der, size_t length, const unsigned char* address,
                               size_t address_length);

// The certificate's validity (RFC 5280 4.1.2.5: UTCTime, or GeneralizedTime
// for 2050 and later), in seconds since 1970 UTC, so that a fault of its
// dates can be named (BearSSL has one error for both). False for a
// certificate that cannot be read.
bool certificate_validity(const unsigned char* der, size_t length, long long& not_before, long long& not_after);
