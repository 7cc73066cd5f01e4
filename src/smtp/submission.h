// How a run reaches its server beyond the plain dialogue: the connection's
// security, its port, the name it greets with and the login. Filled in from
// the command line; with no option given it asks for nothing new (HELO
// SMTPmail, port 25), and the dialogue is the plain one.
#pragma once

#include "smtp/server_name.h"

#include <stddef.h>

enum class tls_mode {
    none,
    implicit,     // TLS from the connection's first byte (RFC 8314)
    starttls,     // EHLO, STARTTLS, the handshake, EHLO again (RFC 3207)
};

// The ports of each mode when none is given: RFC 5321's relay port, RFC
// 8314's submissions and RFC 6409's submission.
constexpr unsigned short plain_port = 25;
constexpr unsigned short implicit_tls_port = 465;
constexpr unsigned short starttls_port = 587;

constexpr const char* default_helo_name = "SMTPmail";

// Bytes of a user name and of a password, NUL included. The two and the
// NULs between them go in AUTH PLAIN's one base64 argument (RFC 4616).
constexpr size_t user_size = 256;
constexpr size_t password_size = 256;

struct submission_options {
    tls_mode tls;
    unsigned short port;        // 25, or 465 / 587 by mode, or --port
    const char* helo_name;      // "SMTPmail" unless --helo
    const char* user;           // null: no AUTH
    char* password;             // the password's buffer (owned by cli), wiped once sent
    const char* ca_file;        // null: the system's trust
    const server_target* server;   // whom STARTTLS's handshake checks the certificate against
};

// EHLO in place of HELO: the server's extensions are needed to start TLS
// or to log in.
constexpr bool greets_with_ehlo(const submission_options& options)
{
    return options.tls != tls_mode::none || options.user != nullptr;
}
