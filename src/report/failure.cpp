#include "report/failure.h"

#include "platform/sockets.h"
#include "report/exit_status.h"
#include "report/transcript.h"

#include <stdarg.h>

// The one table of failures. A refusal is shown after the server's reply,
// and closes the connection itself (it quits first); a failure of the
// program's own never got as far as the sockets library's state mattering.
static const struct {
    failure_kind kind;
    int status;
    const char* lead_in;
    bool cleans_up_sockets;
} failure_table[] = {
    {failure_kind::connection, exit_network, "", true},
    {failure_kind::protocol, exit_network, "Bad reply from the server: ", true},
    {failure_kind::refusal, exit_refused, "The server refused ", false},
    {failure_kind::try_later, exit_try_later, "The server refused ", false},
    {failure_kind::internal, exit_network, "", false},
};

static int settled_status = -1;   // none yet

static const auto& row_of(failure_kind kind)
{
    for (const auto& row : failure_table)
        if (row.kind == kind)
            return row;
    return failure_table[0];
}

int failure_status_of(failure_kind kind)
{
    return row_of(kind).status;
}

void settle_outcome(int status)
{
    settled_status = status;
}

static void show_failure_of(failure_kind kind, const char* format, va_list arguments)
{
    print_failure(row_of(kind).lead_in, format, arguments);
}

void show_failure(failure_kind kind, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    show_failure_of(kind, format, arguments);
    va_end(arguments);
}

void end_failed_run(failure_kind kind)
{
    if (row_of(kind).cleans_up_sockets)
        end_sockets_library();
    end_run(settled_status >= 0 ? settled_status : row_of(kind).status);
}

void fail(failure_kind kind, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    show_failure_of(kind, format, arguments);
    va_end(arguments);
    end_failed_run(kind);
}
