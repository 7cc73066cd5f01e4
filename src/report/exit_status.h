// How a run ends: the exit statuses of the process, set by the argument
// checks, by the transport and by the dialogue alike.
#pragma once

enum exit_status {
    exit_accepted = 0,
    exit_usage = 1,        // too few arguments, or arguments refused
    exit_network = 2,      // a socket step failed, or the server spoke no SMTP
    exit_refused = 3,      // the server refused the message
    exit_try_later = 4,    // the server refused it for now (4xx)
};
