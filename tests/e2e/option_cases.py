"""The options in front of the positional arguments: one row each, in the form
of cases.py. A refused option ends the run with status 1 before any
connection, naming the fault; --help and --version write standard output; the
plain dialogue changes only by what --helo and --port say.
"""

from cases import USAGE, Case, args, no_connection, transcript, wire

HELP = (
    "Usage: quillet [OPTION]... ServerSMTP SourceAddress DestAddress Subject [TextFile]\n"
    "       quillet --help | --version\n"
    "\n"
    "Sends one mail message to an SMTP server; the dialogue shows on standard error.\n"
    "Options come before the arguments: the first argument not beginning with --,\n"
    "or --, ends them.\n"
    "\n"
    "  --tls                 TLS from the connection's first byte; port 465\n"
    "  --starttls            EHLO, STARTTLS, the handshake, EHLO again; port 587\n"
    "  --port N              the server's port, 1 to 65535 (default 25, or as above)\n"
    "  --user NAME           log in with AUTH (PLAIN, else LOGIN) after TLS\n"
    "  --password-file FILE  the password: the file's first line (a file only its\n"
    "                        owner may read, or a pipe)\n"
    "  --password-env NAME   the password: the value of the variable NAME\n"
    "                        (with neither, it is asked for on the terminal)\n"
    "  --ca-file FILE        the PEM certificates to trust instead of the system's\n"
    "  --helo NAME           the name sent with HELO or EHLO (default SMTPmail)\n"
    "  --help                this text\n"
    "  --version             the version and the TLS library\n"
    "\n"
    "Exit status: 0 the message was accepted; 1 usage or arguments refused;\n"
    "2 a network, TLS or protocol failure; 3 the server refused; 4 the server\n"
    "refused for now (try again later).\n")

LOGIN = ["--starttls", "--user", "alice"]
NO_PORT = " is no port: a number from 1 to 65535\n"
NOT_ON_WINDOWS_MODES = "a file's mode bits say nothing of who may read it on Windows"
NOT_ON_WINDOWS_TERMINAL = "a Windows program started without a console may still get one of Wine's"


def refused(name, options, message, **fields):
    """A row whose options are refused before any connection."""
    case = no_connection("option_" + name, options + args(), message)
    for key, value in fields.items():
        setattr(case, key, value)
    return case


def printed(name, options, stdout):
    return Case("option_" + name, options, b"", "", 0, script=None, stdout=stdout)


OPTION_CASES = [
    printed("help", ["--help"], HELP),
    # --help wins over the arguments and the options before it.
    printed("help_after_options", ["--tls", "--port", "2525", "--help"] + args(), HELP),
    printed("version", ["--version"], "quillet 1.0\nTLS: {LINE}\n"),
    # Too few arguments after the options: today's usage text.
    no_connection("option_then_too_few_arguments", ["--helo", "mail.example.test", "127.0.0.1", "a", "b"], USAGE),
    refused("unknown", ["--verbose"], "Unknown option --verbose (see --help)\n"),
    refused("short_form", ["--tl"], "Unknown option --tl (see --help)\n"),
    no_connection("option_missing_value", ["--port"], "--port needs a value\n"),
    refused("port_zero", ["--port", "0"], "--port 0" + NO_PORT),
    refused("port_too_high", ["--port", "65536"], "--port 65536" + NO_PORT),
    refused("port_no_number", ["--port", "smtp"], "--port smtp" + NO_PORT),
    refused("tls_and_starttls", ["--tls", "--starttls"],
            "--tls and --starttls exclude each other: TLS from the first byte, or after STARTTLS\n"),
    refused("user_in_the_clear", ["--user", "alice", "--password-env", "HOME"],
            "--user needs --tls or --starttls: the password would go out in the clear\n"),
    refused("both_password_sources", LOGIN + ["--password-env", "HOME", "--password-file", "password"],
            "--password-file and --password-env exclude each other: the password comes from one\n"),
    refused("password_without_user", ["--tls", "--password-env", "HOME"],
            "--password-env is the password of --user NAME, which is not given\n"),
    refused("ca_file_without_tls", ["--ca-file", "ca.pem"],
            "--ca-file is the trust of --tls or --starttls, neither of which is given\n"),
    refused("helo_with_a_command", ["--helo", "x\r\nRSET"],
            "--helo takes a host name or address literal of 1 to 255 bytes, with no blank or control byte\n"),
    refused("password_file_missing", LOGIN + ["--password-file", "missing"],
            "--password-file missing cannot be read: No such file or directory\n"),
    refused("password_file_others_read", LOGIN + ["--password-file", "password"],
            "--password-file password may be read by its group or others: make it the owner's alone "
            "(chmod 600), or hand the password over through a pipe\n",
            files={"password": b"s3cret\n"}, file_modes={"password": 0o644}, not_on_windows=NOT_ON_WINDOWS_MODES),
    refused("password_file_empty", LOGIN + ["--password-file", "password"],
            "The password from --password-file password is empty\n",
            files={"password": b"\n"}, file_modes={"password": 0o600}),
    refused("password_env_unset", LOGIN + ["--password-env", "QUILLET_UNSET_PASSWORD"],
            "--password-env QUILLET_UNSET_PASSWORD is not set\n"),
    # 256 bytes: one past the limit, in a file and in a variable (on Windows
    # read as UTF-16, 128 two-byte characters once in UTF-8).
    refused("password_file_too_long", LOGIN + ["--password-file", "password"],
            "The password from --password-file password is too long: at most 255 bytes\n",
            files={"password": b"p" * 256 + b"\n"}, file_modes={"password": 0o600}),
    refused("password_env_too_long", LOGIN + ["--password-env", "QUILLET_PASSWORD"],
            "The password from --password-env QUILLET_PASSWORD is too long: at most 255 bytes\n",
            env={"QUILLET_PASSWORD": "\u00e9" * 128}),
    refused("password_no_terminal", LOGIN,
            "--user needs a password, and there is no terminal to ask for it on: give --password-file FILE "
            "or --password-env NAME\n", no_terminal=True, not_on_windows=NOT_ON_WINDOWS_TERMINAL),
    # The plain dialogue with the name to greet with, and nothing else new.
    Case("option_helo", ["--helo", "mail.example.test"] + args(), wire(helo_name="mail.example.test"),
         transcript(helo_name="mail.example.test"), 0),
    Case("option_double_dash", ["--"] + args(), wire(), transcript(), 0),
    Case("option_port", ["--port", "2525"] + args(), wire(), transcript(), 0, port=2525),
    Case("option_port_and_helo", ["--helo", "[127.0.0.1]", "--port", "587", "--"] + args(),
         wire(helo_name="[127.0.0.1]"), transcript(helo_name="[127.0.0.1]"), 0, port=587),
]
