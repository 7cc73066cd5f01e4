// The body path: arbitrary file bytes, read in arbitrary pieces, through the
// text reading and the wire form. The text must be what a plain reading of
// the whole file gives; the wire bytes must hold no bare CR or LF, no line
// "." before the end-of-data line, and un-stuffing them as a server does must
// give back exactly the text with CR LF line ends.
#include "cli/body.h"
#include "pieces.h"
#include "smtp/wire.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

// Every line end of the text (LF, CR LF or a lone CR) as CR LF.
std::string with_crlf(const std::string& text)
{
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at++) {
        if (text[at] == '\r' || text[at] == '\n') {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                at++;
            lines += "\r\n";
        } else {
            lines += text[at];
        }
    }
    return lines;
}

// What a server makes of the data (RFC 5321 4.5.2): one "." taken off the
// start of each line that has one.
std::string unstuffed(const std::string& wire)
{
    std::string content;
    bool line_start = true;
    for (std::size_t at = 0; at < wire.size(); at++) {
        if (!(line_start && wire[at] == '.'))
            content += wire[at];
        line_start = at > 0 && wire[at - 1] == '\r' && wire[at] == '\n';
    }
    return content;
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

    std::size_t room = wire_size(reader.count);
    std::unique_ptr<char[]> wire_bytes(new char[room + 1]);
    wire_bytes[room] = '\x5a';     // must stay untouched
    std::size_t wire_count = to_wire_form(text.get(), reader.count, wire_bytes.get());
    if (wire_count > room || wire_bytes[room] != '\x5a')
        std::abort();
    std::string wire(wire_bytes.get(), wire_count);
    check_wire(wire);
    if (unstuffed(wire) != with_crlf(text_read))
        std::abort();
    return 0;
}
