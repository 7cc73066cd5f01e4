#include "message/charset.h"

#include "message/utf8.h"

// The charsets the platform names (IANA's preferred MIME names): the 8-bit
// charsets of glibc's locales, the ANSI code pages of the Windows language
// editions, and unknown-8bit for 8-bit text in none of them.
static const struct {
    const char* name;
    character_rule rule;
} charset_rules[] = {
    {"UTF-8", character_rule::utf8},
    {"unknown-8bit", character_rule::single_byte},
    {"ISO-8859-1", character_rule::single_byte},
    {"ISO-8859-2", character_rule::single_byte},
    {"ISO-8859-3", character_rule::single_byte},
    {"ISO-8859-4", character_rule::single_byte},
    {"ISO-8859-5", character_rule::single_byte},
    {"ISO-8859-6", character_rule::single_byte},
    {"ISO-8859-7", character_rule::single_byte},
    {"ISO-8859-8", character_rule::single_byte},
    {"ISO-8859-9", character_rule::single_byte},
    {"ISO-8859-10", character_rule::single_byte},
    {"ISO-8859-13", character_rule::single_byte},
    {"ISO-8859-14", character_rule::single_byte},
    {"ISO-8859-15", character_rule::single_byte},
    {"ISO-8859-16", character_rule::single_byte},
    {"KOI8-R", character_rule::single_byte},
    {"KOI8-U", character_rule::single_byte},
    {"TIS-620", character_rule::single_byte},
    {"PTCP154", character_rule::single_byte},
    {"windows-874", character_rule::single_byte},
    {"windows-1250", character_rule::single_byte},
    {"windows-1251", character_rule::single_byte},
    {"windows-1252", character_rule::single_byte},
    {"windows-1253", character_rule::single_byte},
    {"windows-1254", character_rule::single_byte},
    {"windows-1255", character_rule::single_byte},
    {"windows-1256", character_rule::single_byte},
    {"windows-1257", character_rule::single_byte},
    {"windows-1258", character_rule::single_byte},
    {"EUC-JP", character_rule::euc_jp},
    {"EUC-KR", character_rule::euc_kr},
    {"GB2312", character_rule::gbk},
    {"GBK", character_rule::gbk},
    {"GB18030", character_rule::gb18030},
    {"Big5", character_rule::big5},
    {"Big5-HKSCS", character_rule::big5},
    {"Shift_JIS", character_rule::shift_jis},
};

static bool same_name(const char* one, const char* other)
{
    auto lower = [](char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; };
    for (; *one != '\0' && lower(*one) == lower(*other); one++, other++) {
    }
    return *one == '\0' && *other == '\0';
}

character_rule character_rule_of(const char* charset)
{
    for (const auto& known : charset_rules)
        if (same_name(known.name, charset))
            return known.rule;
    return character_rule::unknown;
}

static bool in(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// EUC-JP: JIS X 0208 as two bytes of A1-FE; a half-width kana (JIS X 0201)
// as 8E and A1-DF; JIS X 0212 as 8F and two bytes of A1-FE.
static size_t euc_jp_length(const unsigned char* bytes, size_t left)
{
    if (bytes[0] == 0x8e)
        return left >= 2 && in(bytes[1], 0xa1, 0xdf) ? 2 : 1;
    if (bytes[0] == 0x8f)
        return left >= 3 && in(bytes[1], 0xa1, 0xfe) && in(bytes[2], 0xa1, 0xfe) ? 3 : 1;
    if (in(bytes[0], 0xa1, 0xfe))
        return left >= 2 && in(bytes[1], 0xa1, 0xfe) ? 2 : 1;
    return 1;
}

// EUC-KR's pairs are two bytes of A1-FE; code page 949 (Unified Hangul
// Code), which Windows calls EUC-KR, adds leads from 81 and trails 41-5A and
// 61-7A. No EUC-KR text reads otherwise under the wider rule.
static size_t euc_kr_length(const unsigned char* bytes, size_t left)
{
    if (!in(bytes[0], 0x81, 0xfe) || left < 2)
        return 1;
    unsigned char trail = bytes[1];
    return in(trail, 0x41, 0x5a) || in(trail, 0x61, 0x7a) || in(trail, 0x81, 0xfe) ? 2 : 1;
}

// GBK (and GB2312 within it): a lead of 81-FE and a trail of 40-7E or 80-FE.
// GB18030 adds four-byte sequences: lead, 30-39, 81-FE, 30-39.
static size_t gb_length(const unsigned char* bytes, size_t left, bool four_byte_sequences)
{
    if (!in(bytes[0], 0x81, 0xfe) || left < 2)
        return 1;
    unsigned char second = bytes[1];
    if (four_byte_sequences && in(second, 0x30, 0x39))
        return left >= 4 && in(bytes[2], 0x81, 0xfe) && in(bytes[3], 0x30, 0x39) ? 4 : 1;
    return in(second, 0x40, 0x7e) || in(second, 0x80, 0xfe) ? 2 : 1;
}

// Big5: a lead of 81-FE (Big5-HKSCS uses the leads below A1) and a trail
// of 40-7E or A1-FE.
static size_t big5_length(const unsigned char* bytes, size_t left)
{
    if (!in(bytes[0], 0x81, 0xfe) || left < 2)
        return 1;
    return in(bytes[1], 0x40, 0x7e) || in(bytes[1], 0xa1, 0xfe) ? 2 : 1;
}

// Shift_JIS: a lead of 81-9F or E0-FC and a trail of 40-7E or 80-FC; the
// half-width kana A1-DF are single bytes.
static size_t shift_jis_length(const unsigned char* bytes, size_t left)
{
    if (!(in(bytes[0], 0x81, 0x9f) || in(bytes[0], 0xe0, 0xfc)) || left < 2)
        return 1;
    return in(bytes[1], 0x40, 0x7e) || in(bytes[1], 0x80, 0xfc) ? 2 : 1;
}

size_t character_length(character_rule rule, const unsigned char* bytes, size_t left)
{
    if (bytes[0] < 0x80)
        return 1;
    switch (rule) {
    case character_rule::utf8: {
        size_t length = utf8_sequence_at(bytes, left);
        return length > 0 ? length : 1;
    }
    case character_rule::euc_jp:
        return euc_jp_length(bytes, left);
    case character_rule::euc_kr:
        return euc_kr_length(bytes, left);
    case character_rule::gbk:
        return gb_length(bytes, left, false);
    case character_rule::gb18030:
        return gb_length(bytes, left, true);
    case character_rule::big5:
        return big5_length(bytes, left);
    case character_rule::shift_jis:
        return shift_jis_length(bytes, left);
    case character_rule::single_byte:
    case character_rule::unknown:
        break;
    }
    return 1;
}
