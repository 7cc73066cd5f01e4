#include "smtp/header.h"

#include "platform/system.h"
#include "smtp/transport.h"
#include "smtp/utf8.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

size_t format_date(const local_time& now, char* text, size_t size)
{
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int offset = now.utc_offset_minutes < 0 ? -now.utc_offset_minutes : now.utc_offset_minutes;
    int length = snprintf(text, size, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                               days[now.weekday % 7], now.day, months[(now.month + 11) % 12], now.year,
                               now.hour, now.minute, now.second, now.utc_offset_minutes < 0 ? '-' : '+',
                               offset / 60, offset % 60);
    return length > 0 && static_cast<size_t>(length) < size ? static_cast<size_t>(length) : 0;
}

// Letters, digits and hyphens in dot-separated labels: a host name, and so
// also a valid right-hand side of a Message-ID (RFC 5322 3.6.4).
static bool is_host_name(const char* text, size_t length)
{
    if (length == 0 || text[0] == '.' || text[length - 1] == '.')
        return false;
    for (size_t at = 0; at < length; at++) {
        char byte = text[at];
        bool letter_or_digit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                               (byte >= '0' && byte <= '9');
        if (!letter_or_digit && byte != '-' && !(byte == '.' && text[at + 1] != '.'))
            return false;
    }
    return true;
}

void message_id_domain(const char* sender, char* domain, size_t size)
{
    const char* at_sign = strrchr(sender, '@');
    if (at_sign != nullptr) {
        const char* start = at_sign + 1;
        size_t length = strlen(start);
        if (length > 0 && start[length - 1] == '>')
            length--;
        if (is_host_name(start, length) && length < size) {
            memcpy(domain, start, length);
            domain[length] = '\0';
            return;
        }
    }
    if (read_host_name(domain, size) && is_host_name(domain, strlen(domain)))
        return;
    snprintf(domain, size, "localhost");
}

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
// whole characters as its line allows, so that a reader never sees half of
// one, even when it shows the words one by one.
static void append_encoded_words(const char* subject, size_t subject_length, bool utf8, const char* charset,
                                 char* field, size_t size, size_t& length)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(subject);
    size_t word_overhead = strlen("=?") + strlen(charset) + strlen("?B?") + strlen("?=");
    for (size_t at = 0; at < subject_length;) {
        size_t room = (at == 0 ? header_line_limit - strlen("Subject: ") : encoded_word_limit) - word_overhead;
        size_t word_limit = room / 4 * 3;
        size_t word_bytes = 0;
        while (at + word_bytes < subject_length) {
            size_t next = utf8 ? utf8_length(bytes[at + word_bytes]) : 1;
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
        bool utf8 = is_utf8(subject, subject_length);
        append(field, size, length, "Subject:");
        append_encoded_words(subject, subject_length, utf8, utf8 ? "UTF-8" : other_charset, field, size, length);
        append(field, size, length, "\r\n");
    }
    return length < size ? length : 0;
}

// 128 random bits: two messages never share an identifier.
static const char* message_id_left()
{
    static char hex[2 * 16 + 1];
    unsigned char random[16];
    if (!read_random_bytes(random, sizeof random))
        fail_connection("Cannot read random bytes for the Message-ID\n");
    const char digits[] = "0123456789abcdef";
    for (size_t at = 0; at < sizeof random; at++) {
        hex[2 * at] = digits[random[at] >> 4];
        hex[2 * at + 1] = digits[random[at] & 0xf];
    }
    return hex;
}

static char date[64];              // set by stamp_date
static bool date_stamped;

void stamp_date()
{
    local_time now;
    read_local_time(now);
    if (format_date(now, date, sizeof date) == 0)
        fail_connection("Cannot write the date\n");
    date_stamped = true;
}

// The section as prepare_header_section made it: the text of each
// send_line, one after the other, each ended by a NUL. Empty until it is
// made. The Subject field comes first and may fill its own room; each later
// field has a field_size of its own.
static char header_section[subject_field_size + 8 * field_size];
static size_t header_count;

static void add_field(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void add_field(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(header_section + header_count, field_size, format, arguments);
    va_end(arguments);
    if (length < 0 || static_cast<size_t>(length) >= field_size)
        fail_connection("A header field would be longer than %u bytes\n", static_cast<unsigned>(field_size - 1));
    header_count += static_cast<size_t>(length) + 1;
}

void prepare_header_section(const char* sender, const char* recipient, const char* subject, body_form body)
{
    if (!date_stamped)
        stamp_date();
    char domain[256];
    message_id_domain(sender, domain, sizeof domain);
    char message_id[2 * 16 + 1 + sizeof domain];
    snprintf(message_id, sizeof message_id, "%s@%s", message_id_left(), domain);
    // The locale is read only for a subject that needs its charset: one in
    // neither ASCII nor UTF-8.
    const char* other_charset = is_utf8(subject, strlen(subject)) ? "UTF-8" : local_charset();
    size_t subject_length = format_subject(subject, other_charset, header_section, subject_field_size);
    if (subject_length == 0)
        fail_connection("The Subject field would be longer than %u bytes\n",
                        static_cast<unsigned>(subject_field_size - 1));
    header_count = subject_length + 1;
    // A message must have a From (RFC 5322 3.6), and a null reverse-path has
    // no address to show: the name of mail that must not be answered, in
    // the domain the message is made in.
    if (sender[0] != '\0' && strcmp(sender, "<>") != 0)
        add_field("From: %s\r\n", sender);
    else
        add_field("From: MAILER-DAEMON@%s\r\n", domain);
    add_field("To: %s\r\n", recipient);
    add_field("Date: %s\r\n", date);
    add_field("Message-ID: <%s>\r\n", message_id);
    if (body.form == text_form::quoted_printable) {
        add_field("MIME-Version: 1.0\r\n");
        add_field("Content-Type: text/plain; charset=%s\r\n", body.charset);
        add_field("Content-Transfer-Encoding: quoted-printable\r\n");
    }
    add_field("\r\n");
}

void send_header_section(const char* sender, const char* recipient, const char* subject, body_form body)
{
    if (header_count == 0)
        prepare_header_section(sender, recipient, subject, body);
    for (size_t at = 0; at < header_count; at += strlen(header_section + at) + 1)
        send_line(header_section + at);
}
