// How the bytes of a MIME charset make characters: what an encoded word
// must keep whole (RFC 2047 5(3): a multi-octet character may not be split
// across encoded words).
#pragma once

#include <stddef.h>

enum class character_rule {
    unknown,      // a charset whose characters the program cannot tell apart
    single_byte,  // ISO-8859-x, KOI8, windows-125x and the like; unknown-8bit
    utf8,
    euc_jp,       // EUC-JP: JIS X 0201 kana behind 8E, JIS X 0212 behind 8F
    euc_kr,       // EUC-KR, read as Windows' code page 949 (its superset)
    gbk,          // GB2312 and GBK
    gb18030,      // GBK's pairs and sequences of four bytes
    big5,         // Big5 and Big5-HKSCS
    shift_jis,
};

// The rule of a charset by its MIME name (any case, RFC 2045 5.1): of each
// charset the platform names for the locale or the code page, and
// unknown-8bit; unknown for any other.
character_rule character_rule_of(const char* charset);

// The bytes of the character at `bytes` (`left` of them, at least one):
// from 1 to `left`. A byte that starts no whole character in the rule (a
// lead byte whose trail is missing or out of range, a stray trail byte)
// counts as a character of its own, which is what readers make of it too.
size_t character_length(character_rule rule, const unsigned char* bytes, size_t left);
