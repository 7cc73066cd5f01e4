#include "message/subject.h"

#include "message/base64.h"
#include "message/charset.h"
#include "message/utf8.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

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

// Subjects have always gone out as "Subject:" and the text on one line up
// to this width (126 characters, past 78 but read by everyone): they still
// do; a longer one is folded.
constexpr size_t one_line_subject_limit = 118;

static bool is_blank(char byte)
{
    return byte == ' ' || byte == '\t';
}

// Where the line of an ASCII subject that starts at `start`, behind `lead`
// characters of its own, ends: at the subject's end when the rest fits
// header_line_limit; else before the last blank that lets the line fit;
// else before the first blank past it, or at the end, within
// header_line_hard_limit; 0 when the line cannot be kept within that. A line
// is folded only before a blank that follows other text, so that no line
// ends in a blank or holds nothing else (RFC 5322 3.2.2).
static size_t ascii_line_end(const char* subject, size_t length, size_t start, size_t lead)
{
    if (lead + length - start <= header_line_limit)
        return length;
    size_t end = 0;
    for (size_t at = start + 1; at < length; at++) {
        if (!is_blank(subject[at]) || is_blank(subject[at - 1]))
            continue;
        if (lead + at - start > header_line_limit) {
            if (end == 0)
                end = at;
            break;
        }
        end = at;
    }
    if (end == 0)
        end = length;
    return lead + end - start <= header_line_hard_limit ? end : 0;
}

// "Subject:" and the subject as typed, folded (CR LF put before a blank,
// which a reader removes: RFC 5322 2.2.3) into lines of at most
// header_line_limit wherever a blank allows. False when some line would
// pass header_line_hard_limit however it is folded.
static bool append_folded(const char* subject, size_t subject_length, char* field, size_t size, size_t& length)
{
    append(field, size, length, "Subject:");
    size_t lead = strlen("Subject:");
    for (size_t start = 0; start < subject_length; lead = 0) {
        size_t end = ascii_line_end(subject, subject_length, start, lead);
        if (end == 0)
            return false;
        append(field, size, length, "%.*s\r\n", static_cast<int>(end - start), subject + start);
        start = end;
    }
    return true;
}

size_t format_subject(const char* subject, const char* other_charset, char* field, size_t size)
{
    size_t subject_length = strlen(subject);
    size_t length = 0;
    bool as_typed = !subject_needs_encoding(subject, subject_length);
    if (as_typed && subject_length <= one_line_subject_limit) {
        append(field, size, length, "Subject:%s\r\n", subject);
    } else if (!as_typed || !append_folded(subject, subject_length, field, size, length)) {
        length = 0;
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
