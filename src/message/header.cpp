#include "message/header.h"

#include "message/subject.h"
#include "message/utf8.h"
#include "platform/system.h"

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

// 128 random bits in hex: two messages never share an identifier.
static bool message_id_left(char (&hex)[2 * 16 + 1])
{
    unsigned char random[16];
    if (!read_random_bytes(random, sizeof random))
        return false;
    const char digits[] = "0123456789abcdef";
    for (size_t at = 0; at < sizeof random; at++) {
        hex[2 * at] = digits[random[at] >> 4];
        hex[2 * at + 1] = digits[random[at] & 0xf];
    }
    hex[2 * sizeof random] = '\0';
    return true;
}

// The header as it is made: the Date of stamp_date, and the section as
// prepare_header_section made it, the text of each send_line one after the
// other, each ended by a NUL (empty until it is made). The Subject field
// comes first and may fill its own room; each later field has a field_size
// of its own.
struct header_state {
    bool date_stamped;
    size_t count;                  // bytes of the section made
    char date[64];
    char section[subject_field_size + 8 * field_size];
};
static header_state header;

const char* stamp_date()
{
    local_time now;
    read_local_time(now);
    if (format_date(now, header.date, sizeof header.date) == 0)
        return "Cannot write the date\n";
    header.date_stamped = true;
    return nullptr;
}

// Adds a field; returns false, adding nothing, when it would not fit its
// field_size.
static bool add_field(const char* format, ...) __attribute__((format(printf, 1, 2)));
static bool add_field(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(header.section + header.count, field_size, format, arguments);
    va_end(arguments);
    if (length < 0 || static_cast<size_t>(length) >= field_size)
        return false;
    header.count += static_cast<size_t>(length) + 1;
    return true;
}

static const char field_too_long[] = "A header field would be longer than 511 bytes\n";
static_assert(field_size == 512, "field_too_long names field_size - 1");
static const char subject_too_long[] = "The Subject field would be longer than 4095 bytes\n";
static_assert(subject_field_size == 4096, "subject_too_long names subject_field_size - 1");

// The fields after the Subject, through the empty line that ends the
// header; false when one does not fit its room.
static bool add_other_fields(const char* sender, const char* recipient, const char* domain,
                             const char* message_id, body_form body)
{
    // A message must have a From (RFC 5322 3.6), and a null reverse-path has
    // no address to show: the name of mail that must not be answered, in
    // the domain the message is made in.
    bool fits = sender[0] != '\0' && strcmp(sender, "<>") != 0 ? add_field("From: %s\r\n", sender)
                                                              : add_field("From: MAILER-DAEMON@%s\r\n", domain);
    fits = fits && add_field("To: %s\r\n", recipient) && add_field("Date: %s\r\n", header.date) &&
           add_field("Message-ID: <%s>\r\n", message_id);
    if (body.form == text_form::quoted_printable)
        fits = fits && add_field("MIME-Version: 1.0\r\n") &&
               add_field("Content-Type: text/plain; charset=%s\r\n", body.charset) &&
               add_field("Content-Transfer-Encoding: quoted-printable\r\n");
    return fits && add_field("\r\n");
}

const char* prepare_header_section(const char* sender, const char* recipient, const char* subject, body_form body)
{
    if (!header.date_stamped)
        if (const char* fault = stamp_date())
            return fault;
    char domain[256];
    message_id_domain(sender, domain, sizeof domain);
    char left[2 * 16 + 1];
    if (!message_id_left(left))
        return "Cannot read random bytes for the Message-ID\n";
    char message_id[sizeof left + sizeof domain];
    snprintf(message_id, sizeof message_id, "%s@%s", left, domain);
    // The locale is read only for a subject that needs its charset: one in
    // neither ASCII nor UTF-8.
    const char* other_charset = is_utf8(subject, strlen(subject)) ? "UTF-8" : local_charset();
    size_t subject_length = format_subject(subject, other_charset, header.section, subject_field_size);
    if (subject_length == 0)
        return subject_too_long;
    header.count = subject_length + 1;
    if (!add_other_fields(sender, recipient, domain, message_id, body)) {
        header.count = 0;   // not made: nothing half made goes out
        return field_too_long;
    }
    return nullptr;
}

const char* made_header_section(const char* sender, const char* recipient, const char* subject, body_form body,
                                const char*& lines, size_t& count)
{
    if (header.count == 0)
        if (const char* fault = prepare_header_section(sender, recipient, subject, body))
            return fault;
    lines = header.section;
    count = header.count;
    return nullptr;
}
