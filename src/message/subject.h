// The Subject field (RFC 5322 3.6.5): the subject as typed when readers
// would show it so, else as RFC 2047 encoded words.
#pragma once

#include <stddef.h>

// Longest subject, in bytes as typed: as much as one header line holds
// (RFC 5322 2.1.1). The field itself may take several lines.
constexpr size_t subject_limit = 998;

// The Subject field of a subject of subject_limit bytes as folded encoded
// words, with room for a long charset name.
constexpr size_t subject_field_size = 4096;

// Whether the subject must go out as encoded words for readers to show what
// was typed: text beyond ASCII, and ASCII that readers rewrite: what looks
// like an encoded word ("=?"), which they decode; a blank at either end,
// which they drop; a control byte other than a tab (a blank within, where a
// long field may be folded).
bool subject_needs_encoding(const char* subject, size_t length);

// The whole Subject field with its CR LF. A subject that needs no encoding
// stays "Subject:" + subject: on one line up to 118 bytes, else folded
// before blanks into lines of at most 78 characters where a blank allows and
// never over 998; any other, or one whose first line no blank keeps within
// 998, goes out as RFC 2047 encoded words, in UTF-8 when it is UTF-8 (ASCII is), else in
// `other_charset` (unknown-8bit when character_rule_of knows no rule for
// it), each of whole characters, folded so that no line passes 78
// characters. Returns the length, or 0 when it does not fit.
size_t format_subject(const char* subject, const char* other_charset, char* field, size_t size);
