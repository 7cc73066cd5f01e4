// The header section of the message (RFC 5322): Subject, From, To, Date,
// Message-ID, and the MIME lines when the body goes out encoded.
#pragma once

#include "message/body_form.h"
#include "platform/host.h"

#include <stddef.h>

// The longest other field the header sends: a Message-ID behind a
// 255-character host name, or an address of 256.
constexpr size_t field_size = 512;

// "Tue, 22 Dec 2026 16:05:09 +0100" (RFC 5322 3.3), English names whatever
// the locale. Returns the length, or 0 when it does not fit `size`.
size_t format_date(const local_time& now, char* text, size_t size);

// The domain a Message-ID is made in: the text after the sender's last "@",
// without a closing ">", when that is a host name; else the machine's name;
// else "localhost". Writes it into `domain`.
void message_id_domain(const char* sender, char* domain, size_t size);

// The header's faults are the program's own, not the connection's: each
// function below returns null, or the message of what it could not make
// (the clock, the random bytes, a field too long for its room), which ends
// the run.

// Reads the clock for the Date. The local time is the slowest part of the
// header (the C library reads the time zone's file), so the run calls this
// while the greeting is on its way.
const char* stamp_date();

// Makes the header section, through the empty line that ends it: the
// Message-ID from 128 random bits, and every field as it goes out; the
// Date of stamp_date, which is read first if it has not been. The run calls
// this while the reply to HELO is on its way, so that after the 354 there is
// only the write. A section that does not fit is not made.
const char* prepare_header_section(const char* sender, const char* recipient, const char* subject, body_form body);

// The header section that prepare_header_section made (made now when it has
// not been), for the dialogue to send: its lines one after the other from
// `lines`, each a command line of its own ended by a NUL, `count` bytes in
// all with the NULs; each goes out as one send_line.
const char* made_header_section(const char* sender, const char* recipient, const char* subject, body_form body,
                                const char*& lines, size_t& count);
