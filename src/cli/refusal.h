// The message that refuses what was typed, before any connection: the
// options' and the password's checks say why in one line.
#pragma once

// Formats the refusal into the one room refusals share (a longer one is
// cut) and returns it: valid until the next refusal.
const char* refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
