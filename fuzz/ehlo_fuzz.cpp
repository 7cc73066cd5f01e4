// An EHLO reply of arbitrary bytes, read by the reply reader in arbitrary
// recv pieces with the EHLO reading as its per-line hook, as the dialogue
// reads it. Nothing may be read past a line or the offer's room; the
// mechanisms kept are NUL-ended text of the AUTH lines; STARTTLS is offered
// exactly when a later line's keyword is STARTTLS in some case, checked
// against a plain parse of the reply's lines; a mechanism is found only
// when the kept text names it.
#include "pieces.h"
#include "smtp/ehlo.h"
#include "smtp/reply.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t recv_size = 128;

std::string lowered(std::string text)
{
    for (char& letter : text)
        if (letter >= 'A' && letter <= 'Z')
            letter = static_cast<char>(letter - 'A' + 'a');
    return text;
}

// The reference: the complete reply's lines as the hook sees them (no line
// end, cut to reply_line_keep), and whether a later one is STARTTLS.
bool reference_starttls(const std::uint8_t* bytes, std::size_t count)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < count; at++) {
        if (bytes[at] != '\n') {
            line += static_cast<char>(bytes[at]);
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line.substr(0, reply_line_keep));
        line.clear();
    }
    for (std::size_t index = 1; index < lines.size(); index++) {
        if (lines[index].size() <= 4)
            continue;
        std::string rest = lines[index].substr(4);
        if (lowered(rest.substr(0, rest.find_first_of(" ="))) == "starttls")
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    piece_plan plan;
    if (!make_plan(plan, data, size, recv_size))
        return 0;
    server_offer offer;
    ehlo_reading reading;
    start_ehlo_reading(reading, offer);
    reply_reader reader;
    start_reply(reader, {see_ehlo_line, &reading});
    std::unique_ptr<char[]> recv_buffer(new char[recv_size]);
    std::size_t delivered = 0;
    while (reader.state == reply_state::more && delivered < plan.count) {
        std::size_t count = std::min(next_piece_length(plan), plan.count - delivered);
        char* piece = recv_buffer.get() + recv_size - count;
        std::memcpy(piece, plan.bytes + delivered, count);
        std::size_t used = 0;
        while (used < count && reader.state == reply_state::more)
            used += read_reply_bytes(reader, piece + used, count - used);
        delivered += used;
    }
    const char* end = static_cast<const char*>(std::memchr(offer.auth_mechanisms, '\0', sizeof offer.auth_mechanisms));
    if (end == nullptr || !offer.extended)
        std::abort();
    if (!offer.auth && offer.auth_mechanisms[0] != '\0')
        std::abort();
    if (reader.state == reply_state::complete && offer.starttls != reference_starttls(plan.bytes, delivered))
        std::abort();
    std::string kept = " " + lowered(offer.auth_mechanisms) + " ";
    for (const char* mechanism : {"PLAIN", "LOGIN"})
        if (offers_mechanism(offer, mechanism) != (kept.find(" " + lowered(mechanism) + " ") != std::string::npos))
            std::abort();
    return 0;
}
