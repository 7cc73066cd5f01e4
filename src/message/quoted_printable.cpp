#include "message/quoted_printable.h"

#include "message/wire.h"

#include <string.h>

// Blocks of the text are looked at whole, so that the compiler can turn the
// loop into vector instructions; the first block that shows one ends it.
bool has_8bit_or_nul(const char* text, size_t count)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    constexpr size_t block = 256;
    for (size_t at = 0; at < count; at += block) {
        size_t block_end = count - at < block ? count : at + block;
        unsigned char seen = 0;
        for (size_t index = at; index < block_end; index++)
            seen |= static_cast<unsigned char>(bytes[index] | (bytes[index] - 1));  // NUL - 1 is 0xFF
        if (seen & 0x80)
            return true;
    }
    return false;
}

// How each byte goes out: as it is, as it is unless it ends the line (space
// and tab), or as "=XX".
enum byte_form : unsigned char { as_is, as_is_inside, as_hex };

struct byte_forms {
    byte_form form[256];
    constexpr byte_forms() : form()
    {
        for (int byte = 0; byte < 256; byte++)
            form[byte] = byte >= 33 && byte <= 126 && byte != '=' ? as_is
                         : byte == ' ' || byte == '\t'           ? as_is_inside
                                                                 : as_hex;
    }
};
static constexpr byte_forms forms;

static char* put_hex(unsigned char byte, char* put)
{
    static const char hex_digits[] = "0123456789ABCDEF";
    put[0] = '=';
    put[1] = hex_digits[byte >> 4];
    put[2] = hex_digits[byte & 0x0f];
    return put + 3;
}

// One byte with every check: whether it ends the line (a blank is then
// encoded, and it may take the 76th column), and whether it still fits.
static char* encode_byte(unsigned char byte, bool last, size_t& column, char* put)
{
    bool hex = forms.form[byte] == as_hex || (forms.form[byte] == as_is_inside && last);
    size_t width = hex ? 3 : 1;
    // Room for the "=" of a soft line break, unless nothing follows.
    if (column + width > encoded_line_limit - (last ? 0 : 1)) {
        memcpy(put, "=\r\n", 3);
        put += 3;
        column = 0;
    }
    if (column == 0 && byte == '.')
        *put++ = '.';
    column += width;
    if (hex)
        return put_hex(byte, put);
    *put = static_cast<char>(byte);
    return put + 1;
}

// Each byte as it goes out inside a stretch (below): its characters, and
// their number in the last of the four.
struct byte_codes {
    char code[256][4];
    constexpr byte_codes() : code()
    {
        const char hex_digits[] = "0123456789ABCDEF";
        for (int byte = 0; byte < 256; byte++) {
            char* put = code[byte];
            if (forms.form[byte] != as_hex) {
                put[0] = static_cast<char>(byte);
                put[3] = 1;
                continue;
            }
            put[0] = '=';
            put[1] = hex_digits[byte >> 4];
            put[2] = hex_digits[byte & 0x0f];
            put[3] = 3;
        }
    }
};
static constexpr byte_codes codes;

// One line of the text, without its line end, as encoded lines. Most bytes
// go in stretches that fit the encoded line even if each became "=XX" and
// that stop short of the line's last byte: inside one, a byte needs no
// check at all. Each is written as the four bytes of its code, and the next
// overwrites what is not its own. As a stretch never takes the line's last
// byte and every byte has room for three characters, what is written past a
// stretch stays within the room of its last byte and of the line's last.
static char* encode_line(const unsigned char* line, size_t count, char* put)
{
    size_t column = 0;
    size_t at = 0;
    while (at < count) {
        size_t stretch = (encoded_line_limit - 1 - column) / 3;
        if (stretch > count - 1 - at)
            stretch = count - 1 - at;
        if (stretch == 0) {
            put = encode_byte(line[at], at + 1 == count, column, put);
            at++;
            continue;
        }
        if (column == 0 && line[at] == '.')
            *put++ = '.';
        for (size_t end = at + stretch; at < end; at++) {
            const char* code = codes.code[line[at]];
            memcpy(put, code, 4);
            put += code[3];
            column += static_cast<size_t>(code[3]);
        }
    }
    return put;
}

size_t to_quoted_printable(const char* text, size_t count, char* wire)
{
    char* put = wire;
    line_scanner lines;
    start_lines(lines, text, count);
    while (next_line(lines)) {
        put = encode_line(reinterpret_cast<const unsigned char*>(lines.line),
                          static_cast<size_t>(lines.line_end - lines.line), put);
        if (lines.ended) {
            *put++ = '\r';
            *put++ = '\n';
        }
    }
    return static_cast<size_t>(put - wire);
}
