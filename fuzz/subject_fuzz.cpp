// The Subject field: any subject the arguments let through (up to 998 bytes,
// no NUL, CR or LF) must fit the field; an ASCII one goes out as typed (on
// one line up to 118 bytes, else folded before blanks into lines of at most
// 78 characters where a blank allows, never 998), any other as 7-bit
// encoded words of at most 75 characters on lines of at most 78, which decode
// back to the subject, each of whole characters when UTF-8.
#include "cli/mail_job.h"
#include "message/subject.h"
#include "message/utf8.h"
#include "support/decoders.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Checks one line of the field and returns the bytes its word holds.
std::string decoded_line(const std::string& line, bool first, const std::string& prefix, bool utf8)
{
    std::string lead = first ? "Subject: " : " ";
    if (line.size() > 78 || line.compare(0, lead.size(), lead) != 0)
        std::abort();
    std::string word = line.substr(lead.size());
    if (word.size() > 75 || word.compare(0, prefix.size(), prefix) != 0 || word.size() < prefix.size() + 2 ||
        word.compare(word.size() - 2, 2, "?=") != 0)
        std::abort();
    std::optional<std::string> bytes = base64_decoded(word.substr(prefix.size(), word.size() - prefix.size() - 2));
    if (!bytes || bytes->empty() || (utf8 && !is_utf8(bytes->data(), bytes->size())))
        std::abort();
    return *bytes;
}

bool blank(char byte)
{
    return byte == ' ' || byte == '\t';
}

// Where a line may be folded: before a blank that follows other text.
bool fold_point(const std::string& text, std::size_t at)
{
    return at > 0 && at < text.size() && blank(text[at]) && !blank(text[at - 1]);
}

// The field as typed: lines of at most 998 characters, each after the first
// starting with a blank, none ending in one, each over 78 characters only
// when no blank in its first 78 could have ended it, which give back
// "Subject:" + subject unfolded.
bool folded_as_typed(const std::string& text, const std::string& subject)
{
    std::string unfolded;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        if (line.size() > 998 || line.empty() || blank(line.back()) || (start > 0 && !blank(line[0])))
            return false;
        for (std::size_t at = 1; line.size() > 78 && at <= 78; at++)
            if (fold_point(line, at))
                return false;
        unfolded += line;
    }
    return start == text.size() && unfolded == "Subject:" + subject;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string subject;
    for (std::size_t at = 0; at < size && subject.size() < subject_limit; at++)
        if (data[at] != '\0' && data[at] != '\r' && data[at] != '\n')
            subject += static_cast<char>(data[at]);
    char field[subject_field_size];
    std::size_t length = format_subject(subject.c_str(), "unknown-8bit", field, sizeof field);
    if (length == 0)
        std::abort();
    std::string text(field, length);
    // As typed only when readers show it as typed: printable ASCII and tabs,
    // no "=?", no blank at either end.
    bool as_typed = subject.find("=?") == std::string::npos &&
                    (subject.empty() || (subject.front() != ' ' && subject.front() != '\t' &&
                                         subject.back() != ' ' && subject.back() != '\t'));
    for (unsigned char byte : subject)
        as_typed = as_typed && (byte >= 0x20 || byte == '\t') && byte < 0x7f;
    if (as_typed != !subject_needs_encoding(subject.data(), subject.size()))
        std::abort();
    // Such a subject goes out as typed, on one line up to 118 bytes, else
    // folded; only one whose first line cannot be kept within 998 (no blank
    // to fold at before it passes), goes out encoded.
    if (as_typed && subject.size() <= 118) {
        if (text != "Subject:" + subject + "\r\n")
            std::abort();
        return 0;
    }
    if (as_typed && text.compare(0, 11, "Subject: =?") != 0) {
        if (!folded_as_typed(text, subject))
            std::abort();
        return 0;
    }
    if (as_typed && subject.size() <= 990)
        std::abort();
    for (std::size_t at = 1; as_typed && at <= 990; at++)
        if (fold_point(subject, at))
            std::abort();
    bool utf8 = is_utf8(subject.data(), subject.size());
    std::string prefix = utf8 ? "=?UTF-8?B?" : "=?unknown-8bit?B?";
    std::string decoded;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        decoded += decoded_line(text.substr(start, end - start), start == 0, prefix, utf8);
    if (start != text.size() || decoded != subject)
        std::abort();
    for (unsigned char byte : text)
        if (byte >= 0x80)
            std::abort();
    return 0;
}
