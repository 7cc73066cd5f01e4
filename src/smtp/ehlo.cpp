#include "smtp/ehlo.h"

#include <string.h>

void start_ehlo_reading(ehlo_reading& reading, server_offer& offer)
{
    offer = {};
    offer.extended = true;
    reading = {&offer, 0};
}

static char lower_case(char letter)
{
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// Whether the first `length` bytes of `text` are `word`, whatever their case.
static bool same_word(const char* text, size_t length, const char* word)
{
    if (strlen(word) != length)
        return false;
    for (size_t at = 0; at < length; at++)
        if (lower_case(text[at]) != lower_case(word[at]))
            return false;
    return true;
}

// Adds the mechanisms to those kept, a space between; what does not fit
// whole is left out.
static void keep_mechanisms(server_offer& offer, const char* mechanisms, size_t length)
{
    while (length > 0 && mechanisms[0] == ' ') {
        mechanisms++;
        length--;
    }
    size_t kept = strlen(offer.auth_mechanisms);
    size_t gap = kept > 0 && length > 0 ? 1 : 0;
    if (kept + gap + length >= sizeof offer.auth_mechanisms)
        return;
    if (gap != 0)
        offer.auth_mechanisms[kept++] = ' ';
    memcpy(offer.auth_mechanisms + kept, mechanisms, length);
    offer.auth_mechanisms[kept + length] = '\0';
}

void see_ehlo_line(void* context, const char* line, size_t length)
{
    ehlo_reading& reading = *static_cast<ehlo_reading*>(context);
    server_offer& offer = *reading.offer;
    // The first line is the server's name and greeting, not a keyword; a
    // later line holds one after its "DDD-" or "DDD ".
    if (reading.lines_seen++ == 0 || length <= 4)
        return;
    const char* keyword = line + 4;
    size_t rest = length - 4;
    size_t keyword_length = 0;
    while (keyword_length < rest && keyword[keyword_length] != ' ' && keyword[keyword_length] != '=')
        keyword_length++;
    if (same_word(keyword, keyword_length, "STARTTLS"))
        offer.starttls = true;
    if (same_word(keyword, keyword_length, "AUTH")) {
        offer.auth = true;
        if (keyword_length < rest)
            keep_mechanisms(offer, keyword + keyword_length + 1, rest - keyword_length - 1);
    }
}

bool offers_mechanism(const server_offer& offer, const char* mechanism)
{
    const char* at = offer.auth_mechanisms;
    while (*at != '\0') {
        size_t length = strcspn(at, " ");
        if (same_word(at, length, mechanism))
            return true;
        at += length;
        at += strspn(at, " ");
    }
    return false;
}
