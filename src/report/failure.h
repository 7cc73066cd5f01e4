// How a run fails: each failure has a kind, and one table says for each
// kind what its message is shown behind, whether the sockets library is
// still to be cleaned up, and the exit status it ends the run with.
#pragma once

enum class failure_kind {
    connection,   // the name's look-up, the socket, a send or a wait failed
    protocol,     // the server's reply is no SMTP reply
    refusal,      // the server refused the message (5xx, or any unexpected class)
    try_later,    // the server refused it for now (4xx)
    internal,     // the program could not make the message: random bytes, the clock, a field too long
};

// Shows the failure's message (a printf format) behind its kind's lead-in,
// on a line of its own, and returns: a refusal still sends quit.
void show_failure(failure_kind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Ends the run after a failure of the kind: the sockets library cleaned up
// when the kind leaves it started, and the kind's exit status, unless the
// outcome was settled before.
[[noreturn]] void end_failed_run(failure_kind kind);

// Both at once: the message, and the end of the run.
[[noreturn]] void fail(failure_kind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Once the outcome is known (the message delivered, or refused and quit
// still to be sent), a failure after it still shows its message but ends
// the run with this status: a retry after a delivery would send the message
// twice.
void settle_outcome(int status);

// The exit status that a failure of the kind ends the run with, the
// outcome settled aside.
int failure_status_of(failure_kind kind);
