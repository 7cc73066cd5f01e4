// How a server and a mail program read what the program sends, written once
// for the unit tests and the fuzz targets: each is a reference of its own,
// not a copy of the program's rules. A decoder gives no value for input that
// breaks its rules; the caller fails the test (or aborts the fuzz run).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Every line end of a text (LF, CR LF or a lone CR) as CR LF, as the wire
// form's lines see it.
inline std::string with_crlf(const std::string& text)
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
inline std::string unstuffed(const std::string& wire)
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

// The lines of content, without their CR LF.
inline std::vector<std::string> lines_of(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(content.substr(start, end - start));
    lines.push_back(content.substr(start));
    return lines;
}

// RFC 2045 6.7 read strictly: "=" starts a soft line break (at the end of a
// line) or two uppercase hex digits; a line is at most 76 characters of
// printable ASCII, space and tab, and does not end in a space or tab. Line
// ends come out as CR LF.
inline std::optional<std::string> quoted_printable_decoded(const std::string& content)
{
    std::string text;
    std::vector<std::string> lines = lines_of(content);
    for (std::size_t index = 0; index < lines.size(); index++) {
        const std::string& line = lines[index];
        if (line.size() > 76 || (!line.empty() && (line.back() == ' ' || line.back() == '\t')))
            return std::nullopt;
        bool soft_break = false;
        for (std::size_t at = 0; at < line.size(); at++) {
            unsigned char byte = static_cast<unsigned char>(line[at]);
            if ((byte < 0x20 && byte != '\t') || byte >= 0x7f)
                return std::nullopt;
            if (byte != '=') {
                text += line[at];
            } else if (at + 1 == line.size()) {
                soft_break = true;
            } else {
                std::string hex = line.substr(at + 1, 2);
                if (hex.size() != 2 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
                    return std::nullopt;
                text += static_cast<char>(std::stoi(hex, nullptr, 16));
                at += 2;
            }
        }
        if (soft_break && index + 1 == lines.size())
            return std::nullopt;   // nothing left to join
        if (!soft_break && index + 1 < lines.size())
            text += "\r\n";
    }
    return text;
}

// Base64 (RFC 4648) up to its padding; a character outside the alphabet
// gives no value.
inline std::optional<std::string> base64_decoded(const std::string& text)
{
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned group = 0;
    int bits = 0;
    for (char digit : text) {
        if (digit == '=')
            break;
        std::size_t value = digits.find(digit);
        if (value == std::string::npos)
            return std::nullopt;
        group = (group << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xff);
        }
    }
    return bytes;
}
