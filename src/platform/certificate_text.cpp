#include "platform/certificate_text.h"

#include "platform/sockets.h"

#include <string.h>

// The value of each base64 digit, 64 for '=', 65 for blanks and line ends,
// 66 for any other byte.
struct base64_values {
    unsigned char of[256];
};

static constexpr base64_values make_base64_values()
{
    base64_values values = {};
    for (int byte = 0; byte < 256; byte++)
        values.of[byte] = 66;
    const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int digit = 0; digit < 64; digit++)
        values.of[static_cast<unsigned char>(digits[digit])] = static_cast<unsigned char>(digit);
    values.of[static_cast<unsigned char>('=')] = 64;
    const char blanks[] = " \t\r\n";
    for (int blank = 0; blank < 4; blank++)
        values.of[static_cast<unsigned char>(blanks[blank])] = 65;
    return values;
}
static constexpr base64_values base64 = make_base64_values();

// Decodes base64 text into `der` (certificate_limit bytes); 0 when it is
// no base64 or too long.
static size_t decode_base64(const char* text, size_t length, unsigned char* der)
{
    unsigned long bits = 0;
    int bit_count = 0;
    size_t count = 0;
    for (size_t at = 0; at < length; at++) {
        unsigned char value = base64.of[static_cast<unsigned char>(text[at])];
        if (value == 65 || value == 64)
            continue;     // a blank, or the padding at the end
        if (value == 66)
            return 0;
        bits = (bits << 6 | value) & 0xffffff;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            if (count == certificate_limit)
                return 0;
            der[count++] = static_cast<unsigned char>(bits >> bit_count);
        }
    }
    return count;
}

// Where `word` first occurs in text[at, length), or length.
static size_t find(const char* text, size_t length, size_t at, const char* word)
{
    size_t word_length = strlen(word);
    while (at + word_length <= length) {
        const void* dash = memchr(text + at, word[0], length - at - word_length + 1);
        if (dash == nullptr)
            break;
        at = static_cast<size_t>(static_cast<const char*>(dash) - text);
        if (memcmp(text + at, word, word_length) == 0)
            return at;
        at++;
    }
    return length;
}

size_t next_pem_certificate(const char* text, size_t length, size_t& at, unsigned char* der)
{
    static const char begin[] = "-----BEGIN CERTIFICATE-----";
    static const char end[] = "-----END CERTIFICATE-----";
    for (;;) {
        size_t start = find(text, length, at, begin);
        if (start == length) {
            at = length;
            return 0;
        }
        start += sizeof begin - 1;
        size_t stop = find(text, length, start, end);
        at = stop == length ? length : stop + sizeof end - 1;
        size_t count = stop == length ? 0 : decode_base64(text + start, stop - start, der);
        if (count > 0)
            return count;
    }
}

size_t address_bytes(const char* text, unsigned char* address)
{
    if (inet_pton(AF_INET, text, address) == 1)
        return 4;
    if (inet_pton(AF_INET6, text, address) == 1)
        return 16;
    return 0;
}

// One DER element: its tag (one byte: every tag read here is one) and its
// content.
struct der_element {
    unsigned char tag;
    const unsigned char* content;
    size_t length;
};

// Reads the element at `at`, moving `at` past it; false when it runs past
// `end` or is not DER (indefinite lengths, long tags).
static bool read_element(const unsigned char*& at, const unsigned char* end, der_element& element)
{
    if (end - at < 2 || (at[0] & 0x1f) == 0x1f)
        return false;
    element.tag = *at++;
    size_t length = *at++;
    if (length & 0x80) {
        size_t length_bytes = length & 0x7f;
        if (length_bytes == 0 || length_bytes > 3 || static_cast<size_t>(end - at) < length_bytes)
            return false;
        for (length = 0; length_bytes > 0; length_bytes--)
            length = length << 8 | *at++;
    }
    if (length > static_cast<size_t>(end - at))
        return false;
    element.content = at;
    element.length = length;
    at += length;
    return true;
}

// The first element inside `outer` with the tag.
static bool find_element(const der_element& outer, unsigned char tag, der_element& found)
{
    const unsigned char* at = outer.content;
    const unsigned char* end = outer.content + outer.length;
    while (at < end) {
        if (!read_element(at, end, found))
            return false;
        if (found.tag == tag)
            return true;
    }
    return false;
}

// The value of the subjectAltName extension (2.5.29.17) among the
// extensions: the GeneralNames sequence.
static bool find_alternative_names(const der_element& extensions, der_element& names)
{
    static const unsigned char alternative_name_oid[] = {0x55, 0x1d, 0x11};
    const unsigned char* at = extensions.content;
    const unsigned char* end = extensions.content + extensions.length;
    der_element extension, oid, value;
    while (at < end) {
        if (!read_element(at, end, extension) || !find_element(extension, 0x06, oid))
            return false;
        if (oid.length != sizeof alternative_name_oid || memcmp(oid.content, alternative_name_oid, oid.length) != 0)
            continue;
        if (!find_element(extension, 0x04, value))
            return false;
        const unsigned char* value_at = value.content;
        return read_element(value_at, value.content + value.length, names) && names.tag == 0x30;
    }
    return false;
}

bool certificate_names_address(const unsigned char* der, size_t length, const unsigned char* address,
                               size_t address_length)
{
    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { ... [3] { Extensions } } ... }
    const unsigned char* at = der;
    der_element certificate, signed_part, tagged, extensions, names, name;
    if (!read_element(at, der + length, certificate) || certificate.tag != 0x30 ||
        !find_element(certificate, 0x30, signed_part) || !find_element(signed_part, 0xa3, tagged) ||
        !find_element(tagged, 0x30, extensions) || !find_alternative_names(extensions, names))
        return false;
    at = names.content;
    while (at < names.content + names.length) {
        if (!read_element(at, names.content + names.length, name))
            return false;
        // [7] iPAddress, an OCTET STRING of 4 or 16 bytes
        if (name.tag == 0x87 && name.length == address_length && memcmp(name.content, address, address_length) == 0)
            return true;
    }
    return false;
}

// Days from 1970-01-01 to the date (the proleptic Gregorian calendar).
static long long days_from_epoch(long long year, unsigned month, unsigned day)
{
    year -= month <= 2;
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long year_of_era = year - era * 400;
    long long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The number of `count` decimal digits at `digits`; -1 when one is not.
static long long decimal(const unsigned char* digits, size_t count)
{
    long long value = 0;
    for (size_t at = 0; at < count; at++) {
        if (digits[at] < '0' || digits[at] > '9')
            return -1;
        value = value * 10 + (digits[at] - '0');
    }
    return value;
}

// A UTCTime (YYMMDDHHMMSSZ) or GeneralizedTime (YYYYMMDDHHMMSSZ), as DER has
// them, in seconds since 1970.
static bool read_time(const der_element& time, long long& seconds)
{
    size_t year_digits = time.tag == 0x17 ? 2 : 4;
    if ((time.tag != 0x17 && time.tag != 0x18) || time.length != year_digits + 11 ||
        time.content[time.length - 1] != 'Z')
        return false;
    long long year = decimal(time.content, year_digits);
    const unsigned char* rest = time.content + year_digits;
    long long month = decimal(rest, 2), day = decimal(rest + 2, 2);
    long long hour = decimal(rest + 4, 2), minute = decimal(rest + 6, 2), second = decimal(rest + 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return false;
    if (year_digits == 2)
        year += year < 50 ? 2000 : 1900;     // RFC 5280: 50 to 99 are 19YY
    long long days = days_from_epoch(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return true;
}

bool certificate_validity(const unsigned char* der, size_t length, long long& not_before, long long& not_after)
{
    // tbsCertificate: [0] version (optional), serial, signature, issuer,
    // validity SEQUENCE { notBefore, notAfter }, ...
    const unsigned char* at = der;
    der_element certificate, signed_part, element, first, second;
    if (!read_element(at, der + length, certificate) || certificate.tag != 0x30 ||
        !find_element(certificate, 0x30, signed_part))
        return false;
    at = signed_part.content;
    const unsigned char* end = signed_part.content + signed_part.length;
    int sequences = 0;
    while (sequences < 3 && read_element(at, end, element))
        sequences += element.tag == 0x30;   // the signature, the issuer, the validity
    if (sequences < 3)
        return false;
    const unsigned char* inside = element.content;
    const unsigned char* inside_end = element.content + element.length;
    return read_element(inside, inside_end, first) && read_element(inside, inside_end, second) &&
           read_time(first, not_before) && read_time(second, not_after);
}
