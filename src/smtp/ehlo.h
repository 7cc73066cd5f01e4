// What an EHLO reply offers: its keywords, read line by line as the reply
// comes (RFC 5321 4.1.1.1), without regard to case.
#pragma once

#include "smtp/reply.h"

#include <stddef.h>

// What the server offered when the client introduced itself: nothing after
// HELO; after EHLO its keywords (RFC 5321 4.1.1.1), the second and later
// lines of the reply.
struct server_offer {
    bool extended;                 // it answered EHLO: the fields below are read
    bool starttls;                 // STARTTLS (RFC 3207)
    bool auth;                     // AUTH (RFC 4954), with its mechanisms:
    char auth_mechanisms[reply_line_keep + 1];   // as offered, NUL-ended ("PLAIN LOGIN")
};

// The reading of one EHLO reply into an offer.
struct ehlo_reading {
    server_offer* offer;
    int lines_seen;
};

// Starts reading a reply into the offer, which is emptied and marked as
// extended.
void start_ehlo_reading(ehlo_reading& reading, server_offer& offer);

// Takes one line of the reply, from its code on, without its line end (a
// reply_line_hook's see). The first line greets; each later one is
// "DDD-" or "DDD " and a keyword with its parameters: STARTTLS, and AUTH
// with its mechanisms (also as the older "AUTH=" some servers still send).
// The mechanisms of several AUTH lines are kept together, as far as they
// fit.
void see_ehlo_line(void* reading, const char* line, size_t length);

// Whether the offer's AUTH names the mechanism, without regard to case.
bool offers_mechanism(const server_offer& offer, const char* mechanism);
