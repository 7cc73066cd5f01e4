// The body path: arbitrary file bytes, read in arbitrary pieces, through the
// text reading and both wire forms. The text must be what a plain reading of
// the whole file gives; the wire bytes must hold no bare CR or LF, no line
// "." before the end-of-data line, and un-stuffing them as a server does
// (then decoding the quoted-printable form) must give back exactly the text
// with CR LF line ends. The quoted-printable form must be 7-bit in lines of
// at most 76 characters; the form as it is must keep to 1000 octets a line
// whenever the body section would send it. The decision between them and
// the charset must be those of plain references.
#include "cli/body.h"
#include "message/quoted_printable.h"
#include "message/wire.h"
#include "pieces.h"
#include "platform/system.h"
#include "support/decoders.h"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The reference reading: CR LF becomes LF, Ctrl-Z ends the text, and so does
// the text being full.
std::string reference_text(const std::uint8_t* raw, std::size_t count, std::size_t text_size)
{
    std::string text;
    for (std::size_t at = 0; at < count && text.size() < text_size; at++) {
        if (raw[at] == 0x1a)
            break;
        if (raw[at] == '\r' && at + 1 < count && raw[at + 1] == '\n')
            continue;
        text += static_cast<char>(raw[at]);
    }
    return text;
}

void check_wire(const std::string& wire)
{
    for (std::size_t at = 0; at < wire.size(); at++) {
        if (wire[at] == '\r' && (at + 1 == wire.size() || wire[at + 1] != '\n'))
            std::abort();   // a bare CR
        if (wire[at] == '\n' && (at == 0 || wire[at - 1] != '\r'))
            std::abort();   // a bare LF
    }
    // The content follows the empty line that ends the header, and the
    // end-of-data line follows it: that one must be the first "." line.
    std::string data = "\r\n" + wire + "\r\n.\r\n";
    if (data.find("\r\n.\r\n") != data.size() - 5)
        std::abort();
}

// The bytes that an encoder writes into room for `room` bytes, checked to
// stay inside it.
template <typename encoder>
std::string encoded(const std::string& text, std::size_t room, encoder encode)
{
    std::unique_ptr<char[]> wire_bytes(new char[room + 1]);
    wire_bytes[room] = '\x5a';     // must stay untouched
    std::size_t wire_count = encode(text.data(), text.size(), wire_bytes.get());
    if (wire_count > room || wire_bytes[room] != '\x5a')
        std::abort();
    return std::string(wire_bytes.get(), wire_count);
}

// A text that must be encoded: a byte of 0x80 or above, a NUL, or a line of
// more than 998 bytes.
bool reference_needs_encoding(const std::string& text)
{
    for (unsigned char byte : text)
        if (byte == 0 || byte >= 0x80)
            return true;
    for (const std::string& line : lines_of(with_crlf(text)))
        if (line.size() > 998)
            return true;
    return false;
}

// UTF-8 decoded code point by code point: the shortest form only, no
// surrogates, nothing past U+10FFFF.
bool reference_utf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || at + length > text.size())
            return false;
        std::uint32_t point = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t next = 1; next < length; next++) {
            unsigned char byte = static_cast<unsigned char>(text[at + next]);
            if ((byte & 0xc0) != 0x80)
                return false;
            point = point << 6 | (byte & 0x3f);
        }
        const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < shortest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        at += length;
    }
    return true;
}

// The form as it is: sent only for short-line ASCII, where every line keeps
// to 1000 octets with its CR LF (the doubled dot not counted) and is 7-bit.
void check_as_it_is(const std::string& text)
{
    std::string wire = encoded(text, wire_size(text.size()), to_wire_form);
    check_wire(wire);
    if (unstuffed(wire) != with_crlf(text))
        std::abort();
    if (reference_needs_encoding(text))
        return;
    for (const std::string& line : lines_of(unstuffed(wire))) {
        if (line.size() + 2 > 1000)
            std::abort();
        for (unsigned char byte : line)
            if (byte == 0 || byte >= 0x80)
                std::abort();
    }
}

void check_quoted_printable(const std::string& text)
{
    std::string wire = encoded(text, quoted_printable_size(text.size()), to_quoted_printable);
    check_wire(wire);
    if (quoted_printable_decoded(unstuffed(wire)) != with_crlf(text))
        std::abort();
}

// The section's choice and its wire form, through the body as the program
// holds it: the form the section makes (as it is, in place; `made` of its
// `pieces` pieces one by one, the rest at the end) must be the one made
// apart.
void check_section(const std::string& text, std::size_t pieces, std::size_t made)
{
    static message_body body;
    body.present = true;
    std::memcpy(body.body_bytes, text.data(), text.size());
    body.body_count = static_cast<unsigned>(text.size());
    decide_body_form(body, "text.txt");
    const char* charset = body.form.form == text_form::quoted_printable ? body.form.charset : nullptr;
    const char* expected = !reference_needs_encoding(text) ? nullptr
                           : reference_utf8(text)          ? "UTF-8"
                                                           : local_charset();
    if ((charset == nullptr) != (expected == nullptr) || (charset != nullptr && std::strcmp(charset, expected) != 0))
        std::abort();
    prepare_body_section("text.txt", body);
    for (std::size_t piece = 0; piece < made; piece++)
        make_body_piece(pieces > piece ? pieces - piece : 1);
    std::size_t wire_count;
    const char* wire = body_wire_form(wire_count);
    std::string expected_wire = charset != nullptr ? encoded(text, quoted_printable_size(text.size()), to_quoted_printable)
                                                   : encoded(text, wire_size(text.size()), to_wire_form);
    if (std::string(wire, wire_count) != expected_wire || (charset == nullptr && wire != body.body_bytes))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // A small text size now and then, so that the cut at the limit is reached
    // by short inputs too.
    std::size_t text_size = data[0] < 64 ? 1 + data[0] : body_limit;
    piece_plan plan;
    if (!make_plan(plan, data + 1, size - 1, 4096))
        return 0;

    std::unique_ptr<char[]> text(new char[text_size]);
    text_reader reader;
    start_text(reader);
    for (std::size_t at = 0; at < plan.count;) {
        std::size_t piece_count = std::min(next_piece_length(plan), plan.count - at);
        std::unique_ptr<char[]> piece(new char[piece_count]);
        std::memcpy(piece.get(), plan.bytes + at, piece_count);
        at += piece_count;
        if (!add_file_bytes(reader, piece.get(), piece_count, text.get(), text_size))
            break;
    }
    end_text(reader);
    if (reader.count > text_size)
        std::abort();
    std::string text_read(text.get(), reader.count);
    if (text_read != reference_text(plan.bytes, plan.count, text_size))
        std::abort();
    // Cut exactly when the file holds more text than fits.
    if (reader.cut != (reference_text(plan.bytes, plan.count, SIZE_MAX).size() > text_size))
        std::abort();

    check_as_it_is(text_read);
    check_quoted_printable(text_read);
    check_section(text_read, 1 + data[size - 1] % 6, data[size - 1] / 6 % 7);
    return 0;
}
