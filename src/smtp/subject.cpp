#include "smtp/subject.h"

#include "smtp/charset.h"
#include "smtp/utf8.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static size_t base64(const unsigned char* bytes, size_t count, char* text)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t length = 0;
    for (size_t at = 0; at < count; at += 3) {
        unsigned group = bytes[at] << 16;
        if (at + 1 < count)
            group |= bytes[at + 1] << 8;
        if (at + 2 < count)
            group |= bytes[at + 2];
        text[length++] = digits[group >> 18];
        text[length++] = digits[(group >> 12) & 63];
        text[length++] = at + 1 < count ? digits[(group >> 6) & 63] : '=';
        text[length++] = at + 2 < count ? digits[group & 63] : '=';
    }
    return length;
}

// Appends to a field, or marks it as not fitting (length past size).
static void append(char* field, size_t size, size_t& length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
static void append(char* field, size_t size, size_t& length, const char* format, ...)
{
    if (length >= size)
        return;
    va_list arguments;
    va_start(arguments, format);
    int added = vsnprintf(field + length, size - length, format, arguments);
    va_end(arguments);
    length = added < 0 ? size : length + static_cast<size_t>(added);
}

// RFC 5322 2.1.1 wants header lines of at most 78 characters, RFC 2047 2
// encoded words of at most 75.
constexpr size_t header_line_limit = 78;
constexpr size_t encoded_word_limit = 75;

// The subject as B-encoded words, the first on the Subject line, each
// further one on a line of its own behind a space. Each word takes as many
// whole characters of `rule` as its line allows: a reader decodes each word
// on its own (RFC 2047 5(3)), and half a character in one decodes to
// nothing it could show.
static void append_encoded_words(const char* subject, size_t subject_length, character_rule rule,
                                 const char* charset, char* field, size_t size, size_t& length)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(subject);
    size_t word_overhead = strlen("=?") + strlen(charset) + strlen("?B?") + strlen("?=");
    for (size_t at = 0; at < subject_length;) {
        size_t room = (at == 0 ? header_line_limit - strlen("Subject: ") : encoded_word_limit) - word_overhead;
        size_t word_limit = room / 4 * 3;
        size_t word_bytes = 0;
        while (at + word_bytes < subject_length) {
            size_t next = character_length(rule, bytes + at + word_bytes, subject_length - at - word_bytes);
            if (word_bytes + next > word_limit)
                break;
            word_bytes += next;
        }
        if (word_bytes == 0) {  // a charset name that leaves no room
            length = size;
            return;
        }
        char encoded[encoded_word_limit + 1];
        encoded[base64(bytes + at, word_bytes, encoded)] = '\0';
        append(field, size, length, "%s=?%s?B?%s?=", at == 0 ? " " : "\r\n ", charset, encoded);
        at += word_bytes;
    }
}

bool subject_needs_encoding(const char* subject, size_t length)
{
    if (length == 0)
        return false;
    auto blank = [](char byte) { return byte == ' ' || byte == '\t'; };
    if (blank(subject[0]) || blank(subject[length - 1]))
        return true;
    for (size_t at = 0; at < length; at++) {
        unsigned char byte = static_cast<unsigned char>(subject[at]);
        bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
        if (byte >= 0x80 || control || (byte == '=' && subject[at + 1] == '?'))
            return true;
    }
    return false;
}

// RFC 5322 2.1.1: no header line passes 998 characters.
constexpr size_t header_line_hard_limit = 998;

// Where an ASCII subject's field is folded: at its end when "Subject:" and
// all of it fit one line; else before the last blank that lets the first
// line fit (the rest then always does); 0 when no blank does.
static size_t ascii_fold_point(const char* subject, size_t length)
{
    size_t first_line_room = header_line_hard_limit - strlen("Subject:");
    if (length <= first_line_room)
        return length;
    for (size_t at = first_line_room; at > 0; at--)
        if (subject[at] == ' ' || subject[at] == '\t')
            return at;
    return 0;
}

size_t format_subject(const char* subject, const char* other_charset, char* field, size_t size)
{
    size_t subject_length = strlen(subject);
    size_t length = 0;
    bool as_typed = !subject_needs_encoding(subject, subject_length);
    size_t fold = as_typed ? ascii_fold_point(subject, subject_length) : 0;
    if (as_typed && fold == subject_length) {
        append(field, size, length, "Subject:%s\r\n", subject);
    } else if (as_typed && fold > 0) {
        append(field, size, length, "Subject:%.*s\r\n%s\r\n", static_cast<int>(fold), subject, subject + fold);
    } else {
        const char* charset = is_utf8(subject, subject_length) ? "UTF-8" : other_charset;
        character_rule rule = character_rule_of(charset);
        if (rule == character_rule::unknown) {  // cut anywhere, then, and labelled so
            charset = "unknown-8bit";
            rule = character_rule::single_byte;
        }
        append(field, size, length, "Subject:");
        append_encoded_words(subject, subject_length, rule, charset, field, size, length);
        append(field, size, length, "\r\n");
    }
    return length < size ? length : 0;
}
