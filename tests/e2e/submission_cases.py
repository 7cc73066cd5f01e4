"""STARTTLS and AUTH: one row each, in the form of cases.py. With --tls,
--starttls or --user the greeting is answered with EHLO, whose reply is read
whole; STARTTLS that is not offered, refused, or followed by bytes before the
handshake ends the run before anything of the login or the message; after
the handshake EHLO again, and only its reply counts. AUTH sends PLAIN when
offered, else LOGIN; the transcript shows stand-ins, never the credentials
or their base64 (each row with a password checks both).
"""

import base64

from cases import BYE, Case, args, transcript, wire
from certificates import SERVER_NAME
from smtp_server import OK_GREETING, dialogue
from tls_cases import NEGOTIATED

USER = "alice@example.test"
PASSWORD = "s3cret pass\u00e9"         # a blank and UTF-8, as typed
PASSWORD_ENV = {"QUILLET_PASSWORD": PASSWORD}
CA = ["--ca-file", "{CA}"]
STARTTLS = ["--starttls", "--port", "587"] + CA
LOGIN = ["--user", USER, "--password-env", "QUILLET_PASSWORD"]
FILE_LOGIN = ["--user", USER, "--password-file", "password"]
PASSWORD_FILE = {"files": {"password": PASSWORD.encode() + b"\n"}, "file_modes": {"password": 0o600}}

EHLO = "EHLO SMTPmail\r\n"
OFFERS_STARTTLS = "250-test.example\r\n250-PIPELINING\r\n250-starttls\r\n250 8BITMIME\r\n"
OFFERS_AUTH = "250-test.example\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n"
OFFERS_LOGIN = "250-test.example\r\n250 AUTH=LOGIN\r\n"
READY = "220 2.0.0 Ready to start TLS\r\n"
SHOWN_TLS = "TLS: " + NEGOTIATED % SERVER_NAME
PLAIN = base64.b64encode(b"\0" + USER.encode() + b"\0" + PASSWORD.encode()).decode()
QUIT_BYE = [("send: quit\r\n", "recv: " + BYE)]


def b64(text):
    return base64.b64encode(text.encode()).decode()


def exchange(line, reply, shown=None, after_reply=""):
    """One command and its reply: (wire bytes, transcript, script). The
    server sends after_reply with the reply, unread."""
    return (line.encode(), "send: " + (shown or line) + "recv: " + reply,
            [("line",), ("send", (reply + after_reply).encode())])


def starttls_exchanges(first_offer=OFFERS_STARTTLS, ready=READY, after_ready=""):
    return [exchange(EHLO, first_offer), exchange("STARTTLS\r\n", ready, after_reply=after_ready)]


def rest_of_dialogue():
    """From MAIL FROM on, as the plain cases have it."""
    text = transcript()
    return (wire()[len(b"HELO SMTPmail\r\n"):], text[text.index("send: MAIL FROM:"):],
            dialogue()[3:])


def conversation(name, options, exchanges, ending, status, tls_after=2, implicit=False, **fields):
    """A row made of its exchanges after the greeting, the handshake after the
    first `tls_after` of them (none: no TLS), then `ending`: the rest of the
    dialogue, or the quit after a refusal (with the failure line first), or a
    failure line alone."""
    sent, shown, script = b"", "socket {N} \n", []
    if implicit:
        shown += SHOWN_TLS
        script.append(("tls",))
    shown += "recv: " + OK_GREETING.decode()
    script.append(("send", OK_GREETING))
    for index, (line, text, steps) in enumerate(exchanges):
        if index == tls_after:
            shown += SHOWN_TLS
            script.append(("tls",))
        sent, shown, script = sent + line, shown + text, script + steps
    if tls_after == len(exchanges):
        shown += SHOWN_TLS
        script.append(("tls",))
    end_sent, end_shown, end_script = ending
    secure = implicit or tls_after is not None
    return Case(name, options + [SERVER_NAME if secure else "127.0.0.1"] + args()[1:], sent + end_sent,
                shown + end_shown, status, script=script + end_script, port=465 if implicit else 587,
                certificate="good" if secure else None, env=dict(PASSWORD_ENV), secret=PASSWORD, **fields)


def refusal_then_quit(failure):
    return (b"quit\r\n", failure + "send: quit\r\nrecv: " + BYE, [("line",), ("send", BYE.encode())])


def failed(failure):
    return (b"", failure, [])


def auth_plain(reply="235 2.7.0 Authentication successful\r\n"):
    line = "AUTH PLAIN " + PLAIN + "\r\n"
    return (line.encode(), "send: AUTH PLAIN (credentials hidden)\r\nrecv: " + reply,
            [("line",), ("send", reply.encode())])


def auth_login(last="235 2.7.0 Authentication successful\r\n"):
    return [exchange("AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"),
            exchange(b64(USER) + "\r\n", "334 UGFzc3dvcmQ6\r\n", shown="(user name hidden)\r\n"),
            exchange(b64(PASSWORD) + "\r\n", last, shown="(password hidden)\r\n")]


NO_STARTTLS = "The server does not offer STARTTLS: nothing more is sent without TLS\n"

def memory_taken_after_the_login(row):
    """The row with the program's memory read once MAIL FROM has come,
    after the login: every copy of the credentials is gone by then."""
    row.script = list(row.script)
    at = len(row.script) - len(dialogue()[3:])
    row.script.insert(at + 1, ("memory",))
    row.reads_memory = True
    row.env = {}    # the password from its file alone: a variable's value stays in the environment
    row.not_on_windows = "the memory is read through /proc, where Wine's process is not the program alone"
    return row


SUBMISSION_CASES = [
    # STARTTLS, then EHLO again, then the message: no login.
    conversation("starttls_then_the_message", STARTTLS, starttls_exchanges() + [exchange(EHLO, "250 test.example\r\n")],
                 rest_of_dialogue(), 0),
    conversation("starttls_with_helo_name", STARTTLS + ["--helo", "client.example.test"],
                 [exchange("EHLO client.example.test\r\n", OFFERS_STARTTLS), exchange("STARTTLS\r\n", READY),
                  exchange("EHLO client.example.test\r\n", "250 test.example\r\n")], rest_of_dialogue(), 0),
    # Refused before any handshake: no TLS server needed, and nothing of the
    # login or the message goes out, not even in the clear.
    conversation("starttls_not_offered", STARTTLS + LOGIN, [exchange(EHLO, OFFERS_AUTH)],
                 refusal_then_quit(NO_STARTTLS), 2, tls_after=None),
    conversation("starttls_refused_for_now", STARTTLS + LOGIN,
                 starttls_exchanges(ready="454 4.7.0 TLS not available due to local problem\r\n"),
                 refusal_then_quit("The server refused STARTTLS: 454 4.7.0 TLS not available due to local problem\n"),
                 4, tls_after=None),
    conversation("starttls_refused", STARTTLS + LOGIN,
                 starttls_exchanges(ready="502 5.5.1 Error: command not implemented\r\n"),
                 refusal_then_quit("The server refused STARTTLS: 502 5.5.1 Error: command not implemented\n"),
                 2, tls_after=None),
    conversation("starttls_answered_with_250", STARTTLS, starttls_exchanges(ready="250 ok\r\n"),
                 refusal_then_quit("The server refused STARTTLS: 250 ok\n"), 2, tls_after=None),
    # Bytes after the 220 and before the handshake would be read as if they
    # had come through TLS: the run ends there, sending nothing more.
    conversation("starttls_injected_reply", STARTTLS + LOGIN,
                 starttls_exchanges(after_ready="250-injected\r\n250 AUTH PLAIN\r\n"),
                 failed("TLS with 127.0.0.1 not started: the server sent more than its reply before the "
                        "handshake\n"), 2, tls_after=None),
    conversation("ehlo_refused_names_helo", STARTTLS,
                 [exchange(EHLO, "504 5.5.2 <SMTPmail>: Helo command rejected: need fully-qualified hostname\r\n")],
                 refusal_then_quit("The server refused EHLO: 504 5.5.2 <SMTPmail>: Helo command rejected: need "
                                   "fully-qualified hostname (--helo NAME sends another name)\n"), 3, tls_after=None),
    # A server that knows no EHLO is no submission server; its refusal
    # says nothing of the name.
    conversation("ehlo_unknown_to_the_server", STARTTLS, [exchange(EHLO, "502 5.5.2 Error: command not recognized\r\n")],
                 refusal_then_quit("The server refused EHLO: 502 5.5.2 Error: command not recognized\n"), 3,
                 tls_after=None),
    # The plain dialogue's HELO refused for its name: the same hint.
    Case("helo_refused_names_helo", args(), b"HELO SMTPmail\r\nquit\r\n",
         "socket {N} \nrecv: " + OK_GREETING.decode() + "send: HELO SMTPmail\r\n"
         "recv: 450 4.7.1 <SMTPmail>: Helo command rejected: Host not found\r\n"
         "The server refused HELO: 450 4.7.1 <SMTPmail>: Helo command rejected: Host not found "
         "(--helo NAME sends another name)\nsend: quit\r\nrecv: " + BYE, 4,
         script=dialogue(helo=b"450 4.7.1 <SMTPmail>: Helo command rejected: Host not found\r\n")),
    # AUTH after STARTTLS: PLAIN when offered; the offer after TLS is the one
    # that counts.
    conversation("auth_plain", STARTTLS + LOGIN, starttls_exchanges() + [exchange(EHLO, OFFERS_AUTH), auth_plain()],
                 rest_of_dialogue(), 0),
    conversation("auth_login_when_plain_is_not_offered", ["--tls", "--port", "465"] + CA + LOGIN,
                 [exchange(EHLO, OFFERS_LOGIN)] + auth_login(), rest_of_dialogue(), 0, tls_after=None, implicit=True),
    # The password from a file only its owner may read: its first line, CR
    # LF and all that follows left out.
    conversation("auth_password_from_a_private_file",
                 STARTTLS + ["--user", USER, "--password-file", "password"],
                 starttls_exchanges() + [exchange(EHLO, OFFERS_AUTH), auth_plain()], rest_of_dialogue(), 0,
                 files={"password": PASSWORD.encode() + b"\r\nnot the password\n"}, file_modes={"password": 0o600}),
    # The credentials leave no copy behind them: not in the transport's
    # queue, the base64's room, the password's buffer, nor the TLS
    # stream's or library's buffers.
    memory_taken_after_the_login(
        conversation("auth_plain_leaves_no_copy_in_memory", STARTTLS + FILE_LOGIN,
                     starttls_exchanges() + [exchange(EHLO, OFFERS_AUTH), auth_plain()], rest_of_dialogue(), 0,
                     **PASSWORD_FILE)),
    memory_taken_after_the_login(
        conversation("auth_login_leaves_no_copy_in_memory", ["--tls"] + CA + FILE_LOGIN,
                     [exchange(EHLO, OFFERS_LOGIN)] + auth_login(), rest_of_dialogue(), 0, tls_after=None,
                     implicit=True, **PASSWORD_FILE)),
    conversation("auth_plain_refused", STARTTLS + LOGIN,
                 starttls_exchanges() + [exchange(EHLO, OFFERS_AUTH),
                                         auth_plain("535 5.7.8 Error: authentication failed\r\n")],
                 refusal_then_quit("The server refused AUTH: 535 5.7.8 Error: authentication failed\n"), 3),
    conversation("auth_plain_refused_for_now", STARTTLS + LOGIN,
                 starttls_exchanges() + [exchange(EHLO, OFFERS_AUTH),
                                         auth_plain("454 4.7.0 Temporary authentication failure\r\n")],
                 refusal_then_quit("The server refused AUTH: 454 4.7.0 Temporary authentication failure\n"), 4),
    conversation("auth_login_refused", ["--tls"] + CA + LOGIN,
                 [exchange(EHLO, OFFERS_LOGIN)] + auth_login("535 5.7.8 Error: authentication failed\r\n"),
                 refusal_then_quit("The server refused AUTH: 535 5.7.8 Error: authentication failed\n"), 3,
                 tls_after=None, implicit=True),
    conversation("auth_no_usable_mechanism", STARTTLS + LOGIN,
                 starttls_exchanges() + [exchange(EHLO, "250-test.example\r\n250 AUTH CRAM-MD5 SCRAM-SHA-256\r\n")],
                 refusal_then_quit("The server refused a login by PLAIN or LOGIN: it offers AUTH CRAM-MD5 "
                                   "SCRAM-SHA-256\n"), 3),
    # AUTH offered in the clear only: after TLS the server offers none.
    conversation("auth_offered_only_before_tls", STARTTLS + LOGIN,
                 starttls_exchanges(first_offer="250-test.example\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n") +
                 [exchange(EHLO, "250 test.example\r\n")],
                 refusal_then_quit("The server refused a login: it offers no AUTH\n"), 3),
]
