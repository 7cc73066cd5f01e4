"""The end-to-end cases: one row each, with the server's script, the bytes the
server must receive, the transcript on standard error and the exit status.

In expected transcripts and wire bytes "{N}" stands for any number (socket
handles and error numbers differ between platforms), "{DATE}" for an RFC 5322
date-time, "{ID}" for the 32 hex digits of a Message-ID and "{HOST}" for the
machine's host name; everything else must match byte for byte. A Date or
Message-ID in the transcript must be the one on the wire.
"""

import base64
import dataclasses
from dataclasses import dataclass, field

from smtp_server import OK_GREETING, dialogue

SENDER = "<alice@example.test>"
RECIPIENT = "<bob@example.test>"
SUBJECT = "Backup finished"

USAGE = (
    "Quillet V 1.0. Sends one mail message to an SMTP server.\n\n\n"
    "Usage is: \n\n Quillet ServerSMTP SourceAddress DestAddress Subject [TextFile]\n\n"
    "ServerSMTP is the SMTP server name (or address) Ex: smtp.example.com\n"
    "SourceAddress is the sender (MAIL FROM command). Ex: alice@example.com\n"
    "DestAddress is the destination (RCPT TO command). Ex: bob@example.com\n"
    "Subject is the Subject of the message (DATA command)\n"
    "TextFiles is a FileName of the optional body of the message. Ex: c:\\myfile.txt\n\n"
    "\nEnjoy !!\n\n")

# The default script's replies, as the transcript shows them.
HELO_OK = "250 test.example\r\n"
MAIL_OK = "250 2.1.0 Ok\r\n"
RCPT_OK = "250 2.1.5 Ok\r\n"
DATA_GO = "354 End data with <CR><LF>.<CR><LF>\r\n"
QUEUED = "250 2.0.0 Ok: queued\r\n"
BYE = "221 2.0.0 Bye\r\n"


@dataclass
class Case:
    name: str
    args: list                        # after the program name
    wire: bytes                       # what the server must receive
    stderr: str                       # the transcript, with {N} for numbers
    status: int
    script: list = field(default_factory=dialogue)   # None: no server at all
    files: dict = field(default_factory=dict)        # name -> bytes (None: a directory), in the cwd
    host: str = "127.0.0.1"           # where the server listens
    text: bytes = None                # the body a reader sees, when checked
    charset: str = None               # the charset the body declares, when checked
    env: dict = field(default_factory=dict)      # set in the program's environment
    locale: str = None                # LC_ALL, made for the run with localedef (e.g. "de_DE.ISO-8859-1")
    # Arguments that are not UTF-8 cannot reach a Windows program, whose
    # command line is UTF-16: such a case runs only against other programs
    # (a text: another reason why).
    not_on_windows: object = False
    only_on_windows: str = None       # why a case holds for a Windows program alone
    # How misbehaving servers and careless users are played (hostile_cases.py).
    needs_short_limits: bool = False  # waits out a time limit of the short-limits build
    limit: float = None               # seconds from the server's silence to the program's close
    small_tcp_buffers: bool = False   # the namespace's TCP buffers at 4 KiB
    stop_and_continue: bool = False   # SIGSTOP and SIGCONT every 20 ms
    closed_streams: str = ""          # descriptors closed at the start, e.g. "2"
    stdin: bytes = None               # standard input a pipe of these bytes (None: the suite's own)
    stdin_file: str = None            # standard input this file of the case's directory
    no_dev_null: bool = False         # run where /dev/null is missing (a mount namespace)
    stderr_broken_pipe: bool = False  # standard error a pipe nobody reads from
    # Addresses that take no connection and refuse none (the SYNs dropped)
    # while the case runs.
    silent: tuple = ()
    host_name: str = None             # the machine's name while the case runs
    # Names not in the hosts file go to a name server that takes every
    # query and answers none (a resolv.conf of the case's own), not to the
    # suite's, which answers "no such name" at once.
    silent_name_server: bool = False
    # A zone of the system's database (/usr/share/zoneinfo) that the case
    # needs; with zone_in_localtime, in the place of /etc/localtime while
    # the case runs, with TZ unset.
    zone_file: str = None
    zone_in_localtime: bool = False
    # The process's limit of open descriptors (ulimit -n), set just before
    # the program starts; not under valgrind, which keeps descriptors of
    # its own, nor on Windows, which has no such limit.
    file_limit: int = None
    # /etc/hosts a file that cannot be opened (a socket: ENXIO) while the
    # case runs.
    hosts_unreadable: bool = False
    # IPv6 sockets IPv6-only by default, as on Windows (sysctl
    # net.ipv6.bindv6only=1 in the suite's namespace) while the case runs.
    ipv6_only_sockets: bool = False
    # Takes longer than the short-limits build's connect limit (1 s): not
    # run against such a build.
    past_short_connect_limit: bool = False
    # What the options add (option_cases.py).
    port: int = 25                    # where the server listens
    stdout: str = ""                  # standard output, with the placeholders of stderr
    file_modes: dict = field(default_factory=dict)   # name -> mode of a file of `files`
    no_terminal: bool = False         # started in a session of its own: no /dev/tty
    # A password the case hands over (submission_cases.py): it must not
    # show on standard error or output, raw or in base64.
    secret: str = None
    # The script reads the program's memory ("memory" actions, through
    # /proc): none of the password's forms may be in it.
    reads_memory: bool = False
    # TLS (tls_cases.py): the certificate the server presents in its "tls"
    # action (a name of certificates.SERVERS), the newest protocol it speaks
    # ("TLSv1_1": an old server), and the system's store (/etc/ssl/certs),
    # while the case runs, replaced by one that holds the test CA alone. "{CA}" and "{ANCHOR}" in
    # the arguments and the environment stand for the test CA's file and the
    # self-signed server's certificate.
    certificate: str = None
    tls_maximum: str = None
    tls_minimum: str = None           # the oldest protocol the server speaks ("TLSv1_3": a server of 1.3 alone)
    # Whether the row is for a program that offers TLS 1.3 (True) or one
    # that offers TLS 1.2 at most (False: BearSSL, Wine's SChannel); None:
    # for either.
    offers_tls_1_3: bool = None
    sni: str = None                   # the server name the client's hello carries ("": none), when checked
    test_ca_in_system_bundle: bool = False


# The names the cases look up, added to /etc/hosts in the suite's mount
# namespace. The resolver puts 127.0.0.1 before the other IPv4 loopback
# addresses whatever the file's order (RFC 6724 rule 9, longest matching
# prefix), and ::1 before IPv4; 127.0.0.2 and 127.0.0.3 keep the file's order.
HOSTS = """\
127.0.0.1 refusing-first.test silent-first.test
127.0.0.2 refusing-first.test silent-first.test
::1 silent-ipv6.test
127.0.0.1 silent-ipv6.test
::1 ipv6-only.test
127.0.0.2 all-refusing.test
127.0.0.3 all-refusing.test
127.0.0.1 127.0.0.1.digits.test
127.0.0.1 mail.case.test
""" + (
    # 40 addresses that refuse, then the server: the resolver keeps this
    # order (the longest prefix shared with 127.0.0.1 first). 33 IPv6
    # addresses that stay silent, then IPv4: ::1 over and over, the one IPv6
    # address of loopback (the resolver keeps each line).
    "".join("127.0.0.%d many-refusing.test\n" % last for last in range(2, 42)) + "127.0.1.1 many-refusing.test\n" +
    "::1 many-silent-ipv6.test\n" * 33 + "127.0.0.1 many-silent-ipv6.test\n" +
    "".join("127.0.0.%d all-silent.test\n" % last for last in range(2, 6)) +
    # Six that stay silent, then the server: its connect starts 1.5 s in
    # (the longer the prefix shared with 127.0.0.1, the sooner).
    "".join("127.0.0.%d slow-path.test\n" % last for last in range(2, 9)))


def body_section(name, count, wire_text):
    return b"begin file :%s %d bytes\r\n\r\n" % (name.encode(), count) + wire_text


def path(address):
    """An address as MAIL FROM and RCPT TO carry it: in angle brackets."""
    return address if address.startswith("<") else "<" + address + ">"


def header_fields(sender=SENDER, recipient=RECIPIENT, subject=SUBJECT, domain="example.test",
                  subject_field=None, charset=None):
    """The header fields in the order sent, each a text with its CR LF.

    subject_field is the whole Subject field when it is not "Subject:" +
    subject; charset that of a body sent quoted-printable.
    """
    fields = [subject_field or "Subject:" + subject + "\r\n",
              "From: " + (sender if sender not in ("", "<>") else "MAILER-DAEMON@" + domain) + "\r\n"]
    fields += ["To: " + recipient + "\r\n", "Date: {DATE}\r\n",
               "Message-ID: <{ID}@" + domain + ">\r\n"]
    if charset:
        fields += ["MIME-Version: 1.0\r\n", "Content-Type: text/plain; charset=" + charset + "\r\n",
                   "Content-Transfer-Encoding: quoted-printable\r\n"]
    return fields + ["\r\n"]


def header_sent(**header):
    """The header section as the transcript shows it."""
    return "".join("send: " + line for line in header_fields(**header))


def wire(sender=SENDER, recipient=RECIPIENT, body=b"", helo_name="SMTPmail", verb="HELO", **header):
    """The bytes of a whole conversation that the server accepts.

    The header keywords are those of header_fields.
    """
    return (verb.encode() + b" " + helo_name.encode() + b"\r\nMAIL FROM:" + path(sender).encode("utf-8", "surrogateescape") +
            b"\r\nRCPT TO:" + path(recipient).encode("utf-8", "surrogateescape") + b"\r\nDATA\r\n" +
            "".join(header_fields(sender, recipient, **header)).encode("utf-8", "surrogateescape") +
            body + b"\r\n.\r\nquit\r\n")


def transcript(sender=SENDER, recipient=RECIPIENT, body=None, greeting=OK_GREETING.decode(),
               helo=HELO_OK, helo_name="SMTPmail", verb="HELO", **header):
    """The transcript of a whole conversation that the server accepts.

    body is (file name, bytes read, bytes sent[, name in the begin-file
    line, when that is quoted-printable]) when a body goes out; the
    header keywords are those of header_fields. Text that is not ASCII is
    given as run_e2e reads the transcript: UTF-8 bytes read as Latin-1.
    """
    loaded = ""
    section = ""
    if body:
        name, count, sent, begin_name = (body + (body[0],))[:4]
        loaded = "%d bytes readed from %s \n" % (count, name)
        section = ("send: begin file :%s %d bytes\r\n\r\n"
                   "sending: %s  end sending %d bytes\n" % (begin_name, count, name, sent))
    return (shown(loaded) + "socket {N} \n"
            "recv: " + greeting +
            "send: " + verb + " " + helo_name + "\r\n" "recv: " + helo +
            "send: MAIL FROM:" + shown(path(sender)) + "\r\n" "recv: " + MAIL_OK +
            "send: RCPT TO:" + shown(path(recipient)) + "\r\n" "recv: " + RCPT_OK +
            "send: DATA\r\n" "recv: " + DATA_GO +
            shown(header_sent(sender=sender, recipient=recipient, **header) + section) +
            "send: \r\n.\r\n" "recv: " + QUEUED +
            "send: quit\r\n" "recv: " + BYE)


def shown(text):
    """Text as run_e2e reads a transcript: its UTF-8 bytes, or the bytes
    given, as Latin-1."""
    raw = text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")
    return raw.decode("latin-1")


def args(*extra):
    return ["127.0.0.1", SENDER, RECIPIENT, SUBJECT, *extra]


# The commands before the message, and the default script's replies to them.
COMMAND_LINES = ["HELO SMTPmail\r\n", "MAIL FROM:" + SENDER + "\r\n", "RCPT TO:" + RECIPIENT + "\r\n",
                 "DATA\r\n"]
COMMAND_REPLIES = [HELO_OK, MAIL_OK, RCPT_OK, DATA_GO]


def opening(step, greeting=OK_GREETING.decode()):
    """Wire bytes and transcript of a conversation up to its step-th command
    (0: the greeting), the reply to that one not yet read."""
    text = "socket {N} \nrecv: " + greeting
    for index, line in enumerate(COMMAND_LINES[:step]):
        text += "send: " + line + ("recv: " + COMMAND_REPLIES[index] if index < step - 1 else "")
    return "".join(COMMAND_LINES[:step]).encode(), text


def refused_at(step, reply):
    """Wire bytes and transcript of a conversation refused at a step.

    step is the number of commands that were sent (0: the greeting refused);
    reply is as the transcript shows it.
    """
    sent, text = opening(step, greeting=OK_GREETING.decode() if step else reply)
    if step:
        text += "recv: " + reply
    names = ["the connection", "HELO", "MAIL FROM", "RCPT TO", "DATA"]
    text += ("The server refused %s: %s\n" % (names[step], reply.rstrip("\r\n")) +
             "send: quit\r\nrecv: " + BYE)
    return sent + b"quit\r\n", text


def bad_code_case(name, step, reply):
    """A reply whose code SMTP does not have, at a step as in refused_at:
    no refusal, no quit: the run ends there as a protocol failure."""
    wire_bytes, text = refused_at(step, reply)
    refusal = text.index("The server refused")
    keys = ["greeting", "helo", "mail", "rcpt", "data"]
    return Case(name, args(), wire_bytes[:-len(b"quit\r\n")],
                text[:refusal] + "Bad reply from the server: no SMTP reply code: %s\n" % reply.split("\r\n")[0], 2,
                script=dialogue(**{keys[step]: reply.encode()})[:2 * step + 1])


def refusal_case(name, step, reply, status):
    wire_bytes, text = refused_at(step, reply)
    keys = ["greeting", "helo", "mail", "rcpt", "data"]
    return Case(name, args(), wire_bytes, text, status,
                script=dialogue(**{keys[step]: reply.encode()}))


def body_case(name, file_bytes, count, wire_text):
    """A message with body.txt: count bytes of text read, wire_text sent."""
    return Case(name, args("body.txt"), wire(body=body_section("body.txt", count, wire_text)),
                transcript(body=("body.txt", count, len(wire_text))), 0,
                files={"body.txt": file_bytes})


def encoded_body_case(name, file_bytes, count, wire_text, text, charset="UTF-8",
                      file_name="body.txt", begin_name=None, subject=SUBJECT, subject_field=None, **fields):
    """A message whose body section goes out quoted-printable: count bytes
    of text read, wire_text sent, and text (CR LF line ends) what a mail
    program must show after the begin-file line, but for the line end that
    the end-of-data line brings with it."""
    begin = "begin file :%s %d bytes\r\n\r\n"
    section = (begin % (begin_name or file_name, count)).encode() + wire_text
    header = {"subject": subject, "subject_field": subject_field, "charset": charset}
    return Case(name, args()[:3] + [subject, file_name], wire(body=section, **header),
                transcript(body=(file_name, count, len(wire_text), begin_name or file_name), **header), 0,
                files={file_name: file_bytes}, text=(begin % (file_name, count)).encode() + text + b"\r\n",
                charset=charset, **fields)


CUT_MARKER = b"[cut: the file holds more than 32000 bytes of text]"


def cut_body_case(name, file_bytes, kept, wire_text, charset=None, file_name="body.txt", **fields):
    """A file of more than 32000 bytes of text: 32000 read, kept (the text
    cut back to whole characters) sent and the marker line after it;
    wire_text is the kept text in wire form. file_bytes None: the file is
    there already (a device)."""
    marker = (b"" if kept.endswith(b"\n") else b"\r\n") + CUT_MARKER
    begin = b"begin file :%s 32000 bytes\r\n\r\n" % file_name.encode()
    sent = wire_text + marker
    said = file_name + " holds more than 32000 bytes of text; the message carries the first %d, marked as cut\n"
    loaded = "32000 bytes readed from %s \n" % file_name
    return Case(name, args(file_name), wire(body=begin + sent, charset=charset),
                transcript(body=(file_name, 32000, len(sent)), charset=charset)
                .replace(loaded, loaded + said % len(kept)), 0,
                files={} if file_bytes is None else {file_name: file_bytes}, **fields,
                text=begin + kept.replace(b"\n", b"\r\n") + marker + b"\r\n", charset=charset)


def quoted_printable_line(text):
    """One line without spaces in quoted-printable: as many codes as fit
    76 characters with the soft line break's "=", or without it at the end."""
    codes = [bytes([byte]) if 33 <= byte <= 126 and byte != ord("=") else b"=%02X" % byte for byte in text]
    lines, line = [], b""
    for index, code in enumerate(codes):
        if len(line) + len(code) > (76 if index == len(codes) - 1 else 75):
            lines.append(line)
            line = b""
        line += code
    return b"=\r\n".join(lines + [line])


def no_connection(name, arguments, stderr, status=1, files=None):
    return Case(name, arguments, b"", stderr, status, files=files or {})


def body_case_named(name, file_name, file_bytes, count, wire_text):
    """body_case with a file of another name."""
    return Case(name, args(file_name), wire(body=body_section(file_name, count, wire_text)),
                transcript(body=(file_name, count, len(wire_text))), 0, files={file_name: file_bytes})


def stdin_case(name, count, wire_text, **how):
    """A body read from standard input ("-"), as `how` gives it: count
    bytes of text read, wire_text sent."""
    return Case(name, args("-"), wire(body=body_section("-", count, wire_text)),
                transcript(body=("-", count, len(wire_text))), 0, **how)


def shown_as(case, typed, escaped):
    """The case with `typed` shown in its transcript as `escaped` (given
    as the transcript reads it); the wire keeps what was typed."""
    shown_typed = shown(typed)
    stderr = case.stderr if isinstance(case.stderr, str) else case.stderr[0]
    assert shown_typed in stderr, case.name
    return dataclasses.replace(case, stderr=stderr.replace(shown_typed, escaped))


NO_CONTROLS_IN_WINDOWS_NAMES = "Windows file names cannot hold control characters"
# A file name that would clear the screen and write in red.
ESC_NAME = "a\x1b[2J\x1b[31mb.txt"
ESC_NAME_SHOWN = "a\\x1b[2J\\x1b[31mb.txt"


# 32000 bytes of text in short lines, the last one without its line end.
X32000 = (b"x" * 79 + b"\n") * 399 + b"x" * 80

# 254 octets: the longest mailbox, with the longest local part.
LONG_DOMAIN = "d" * 62 + "." + "d" * 62 + "." + "d" * 50 + ".example.test"
MAILBOX_254 = "a" * 64 + "@" + LONG_DOMAIN

# Text beyond ASCII and beyond any one 8-bit code page: both builds must send
# the same bytes for it, and open the file by its name.
WORLD_SUBJECT = "Café 日本 ✓"
WORLD_FILE = "日本.txt"
WORLD_TEXT = "Grüße aus 日本\n".encode()

# One line of each kind that quoted-printable must encode (RFC 2045 6.7):
# a space and a tab before a line end, "=" signs, dots that start a line,
# a line of spaces, and a space at the very end of the text.
LATIN1_BODY = b"Gr\xfc\xdfe aus K\xf6ln"
MIXED_TEXT = b"caf\xc3\xa9 \r\ntab\t\r\n= sign a=b ==\r\n.dot line\r\n..two\r\n  \r\nend "

# Whole conversations spelled out byte for byte, server's side included, so
# that a rule restated wrongly in the helpers above and in the program alike
# still fails here.
LITERAL_SCRIPT = [
    ("send", b"220 mx.example ESMTP\r\n"), ("line",),
    ("send", b"250 mx.example\r\n"), ("line",),
    ("send", b"250 sender ok\r\n"), ("line",),
    ("send", b"250 recipient ok\r\n"), ("line",),
    ("send", b"354 go ahead\r\n"), ("data",),
    ("send", b"250 queued as 1\r\n"), ("line",),
    ("send", b"221 bye\r\n"),
]
LITERAL_CASES = [
    Case("literal_four_arguments",
         ["127.0.0.1", "alice@example.test", "bob@example.test", "Backup finished"],
         b"HELO SMTPmail\r\n"
         b"MAIL FROM:<alice@example.test>\r\n"
         b"RCPT TO:<bob@example.test>\r\n"
         b"DATA\r\n"
         b"Subject:Backup finished\r\n"
         b"From: alice@example.test\r\n"
         b"To: bob@example.test\r\n"
         b"Date: {DATE}\r\n"
         b"Message-ID: <{ID}@example.test>\r\n"
         b"\r\n"
         b"\r\n.\r\n"
         b"quit\r\n",
         "socket {N} \n"
         "recv: 220 mx.example ESMTP\r\n"
         "send: HELO SMTPmail\r\n"
         "recv: 250 mx.example\r\n"
         "send: MAIL FROM:<alice@example.test>\r\n"
         "recv: 250 sender ok\r\n"
         "send: RCPT TO:<bob@example.test>\r\n"
         "recv: 250 recipient ok\r\n"
         "send: DATA\r\n"
         "recv: 354 go ahead\r\n"
         "send: Subject:Backup finished\r\n"
         "send: From: alice@example.test\r\n"
         "send: To: bob@example.test\r\n"
         "send: Date: {DATE}\r\n"
         "send: Message-ID: <{ID}@example.test>\r\n"
         "send: \r\n"
         "send: \r\n.\r\n"
         "recv: 250 queued as 1\r\n"
         "send: quit\r\n"
         "recv: 221 bye\r\n", 0, script=LITERAL_SCRIPT),
    Case("literal_body_with_dot_lines",
         ["127.0.0.1", "<alice@example.test>", "<bob@example.test>", "dots", "notes.txt"],
         b"HELO SMTPmail\r\n"
         b"MAIL FROM:<alice@example.test>\r\n"
         b"RCPT TO:<bob@example.test>\r\n"
         b"DATA\r\n"
         b"Subject:dots\r\n"
         b"From: <alice@example.test>\r\n"
         b"To: <bob@example.test>\r\n"
         b"Date: {DATE}\r\n"
         b"Message-ID: <{ID}@example.test>\r\n"
         b"\r\n"
         b"begin file :notes.txt 14 bytes\r\n"
         b"\r\n"
         b"..\r\n"
         b"...\r\n"
         b"..x\r\n"
         b"end\r\n"
         b"..\r\n"
         b"\r\n.\r\n"
         b"quit\r\n",
         "14 bytes readed from notes.txt \n"
         "socket {N} \n"
         "recv: 220 mx.example ESMTP\r\n"
         "send: HELO SMTPmail\r\n"
         "recv: 250 mx.example\r\n"
         "send: MAIL FROM:<alice@example.test>\r\n"
         "recv: 250 sender ok\r\n"
         "send: RCPT TO:<bob@example.test>\r\n"
         "recv: 250 recipient ok\r\n"
         "send: DATA\r\n"
         "recv: 354 go ahead\r\n"
         "send: Subject:dots\r\n"
         "send: From: <alice@example.test>\r\n"
         "send: To: <bob@example.test>\r\n"
         "send: Date: {DATE}\r\n"
         "send: Message-ID: <{ID}@example.test>\r\n"
         "send: \r\n"
         "send: begin file :notes.txt 14 bytes\r\n"
         "\r\n"
         "sending: notes.txt  end sending 23 bytes\n"
         "send: \r\n.\r\n"
         "recv: 250 queued as 1\r\n"
         "send: quit\r\n"
         "recv: 221 bye\r\n", 0, script=LITERAL_SCRIPT,
         files={"notes.txt": b".\r\n..\r\n.x\r\nend\r\n.\r\n"}),
    Case("literal_null_sender",
         ["127.0.0.1", "<>", "<postmaster@example.test>", "bounce"],
         b"HELO SMTPmail\r\n"
         b"MAIL FROM:<>\r\n"
         b"RCPT TO:<postmaster@example.test>\r\n"
         b"DATA\r\n"
         b"Subject:bounce\r\n"
         b"From: MAILER-DAEMON@{HOST}\r\n"
         b"To: <postmaster@example.test>\r\n"
         b"Date: {DATE}\r\n"
         b"Message-ID: <{ID}@{HOST}>\r\n"
         b"\r\n"
         b"\r\n.\r\n"
         b"quit\r\n",
         "socket {N} \n"
         "recv: 220 mx.example ESMTP\r\n"
         "send: HELO SMTPmail\r\n"
         "recv: 250 mx.example\r\n"
         "send: MAIL FROM:<>\r\n"
         "recv: 250 sender ok\r\n"
         "send: RCPT TO:<postmaster@example.test>\r\n"
         "recv: 250 recipient ok\r\n"
         "send: DATA\r\n"
         "recv: 354 go ahead\r\n"
         "send: Subject:bounce\r\n"
         "send: From: MAILER-DAEMON@{HOST}\r\n"
         "send: To: <postmaster@example.test>\r\n"
         "send: Date: {DATE}\r\n"
         "send: Message-ID: <{ID}@{HOST}>\r\n"
         "send: \r\n"
         "send: \r\n.\r\n"
         "recv: 250 queued as 1\r\n"
         "send: quit\r\n"
         "recv: 221 bye\r\n", 0, script=LITERAL_SCRIPT),
]

CASES = LITERAL_CASES + [
    # The command line.
    *[no_connection("usage_%d_arguments" % count, args()[:count], USAGE)
      for count in range(4)],
    Case("four_arguments", args(), wire(), transcript(), 0),
    Case("six_arguments_send_no_body_and_say_so", args("body.txt", "extra"), wire(),
         "Ignored 2 arguments after the subject (quote a subject that holds spaces); "
         "the message goes out without a body\n" + transcript(), 0,
         files={"body.txt": b"not sent\n"}),
    *[Case("addresses_" + name, ["127.0.0.1", sender, recipient, subject],
           wire(sender=sender, recipient=recipient, subject=subject, domain=domain),
           transcript(sender=sender, recipient=recipient, subject=subject, domain=domain), 0)
      for name, sender, recipient, subject, domain in [
          # Bare addresses go out in angle brackets; the header shows them as typed.
          ("bare_go_out_bracketed", "a@b.test", "c@d.test", "x", "b.test"),
          # An empty sender is the null reverse-path: the Message-ID is made
          # in the machine's name, and From names MAILER-DAEMON there.
          ("empty_sender_and_subject", "", RECIPIENT, "", "{HOST}"),
          ("null_sender_as_typed", "<>", RECIPIENT, SUBJECT, "{HOST}"),
          # The Message-ID's domain is the text after the last "@" when that
          # is a host name; an address literal is not.
          ("last_at_sign_names_the_domain", '<"a@b"@c-1.example.test>', "c@d.test", SUBJECT,
           "c-1.example.test"),
          ("address_literal_is_no_domain", "<postmaster@[192.0.2.1]>", RECIPIENT, SUBJECT, "{HOST}"),
      ]],
    # 8-bit addresses go out as typed (servers that take UTF-8 addresses
    # read them so), but the transcript shows escaped what is not text: a
    # C1 control, a bidirectional control, bytes that are no UTF-8.
    *[dataclasses.replace(
        shown_as(shown_as(Case("addresses_in_8bit_" + name, ["127.0.0.1", sender, recipient, SUBJECT],
                               wire(sender=sender, recipient=recipient, domain=domain),
                               transcript(sender=sender, recipient=recipient, domain=domain), 0),
                          sender, sender_shown), recipient, recipient_shown),
        not_on_windows=not_on_windows)
      for name, sender, sender_shown, recipient, recipient_shown, domain, not_on_windows in [
          ("utf8_text_shown_as_it_is", "jörg@bücher.example", shown("jörg@bücher.example"),
           "<ünï@d.example>", shown("<ünï@d.example>"), "{HOST}", False),
          ("c1_and_bidi_controls_shown_escaped", "<x\u009b31my@d.example>", "<x\\xc2\\x9b31my@d.example>",
           "b\u202eelpmaxe.d@evil", "b\\xe2\\x80\\xaeelpmaxe.d@evil", "d.example", False),
          ("latin1_shown_escaped", b"caf\xe9@d.example".decode("utf-8", "surrogateescape"),
           "caf\\xe9@d.example", RECIPIENT, RECIPIENT, "d.example",
           "arguments that are not UTF-8 cannot reach a Windows program"),
      ]],
    # Without a domain in the sender and with a machine whose name is empty
    # (a UTS namespace may set one), the Message-ID's domain is localhost.
    Case("null_sender_on_a_machine_without_a_name", ["127.0.0.1", "<>", RECIPIENT, SUBJECT],
         wire(sender="<>", domain="localhost"), transcript(sender="<>", domain="localhost"), 0, host_name=""),
    # The Date names the moment it was made, whatever the zone, with the
    # offset glibc's localtime gives there (the message checks compare);
    # a zone's offset may have seconds, which the date cannot show. A zone
    # is a TZ string, a file of the zone database named by TZ, or
    # /etc/localtime.
    *[Case("date_in_zone_" + name, args(), wire(), transcript(), 0, env={"TZ": zone}, zone_file=zone_file)
      for name, zone, zone_file in [
          ("east_with_seconds", "XXX-5:30:30", None), ("west_with_seconds", "XXX+3:15:45", None),
          ("of_whole_minutes", "XXX-5:45", None),
          ("with_summer_time_rules", "XST3XDT,M1.1.0/0,M12.5.0/24", None),
          ("file_named_by_tz", "Europe/Berlin", "Europe/Berlin"),
          ("file_named_by_tz_with_a_colon", ":America/St_Johns", "America/St_Johns"),
          ("that_no_file_holds", "Nowhere/Atlantis", None)]],
    Case("date_in_zone_of_etc_localtime", args(), wire(), transcript(), 0, zone_file="Asia/Kathmandu",
         zone_in_localtime=True),
    # A mailbox of 254 octets, a path of 256 with its brackets (RFC 5321
    # 4.5.3.1), in command lines of up to 512.
    Case("addresses_of_the_longest", ["127.0.0.1", MAILBOX_254, "<%s>" % MAILBOX_254, SUBJECT],
         wire(sender=MAILBOX_254, recipient="<%s>" % MAILBOX_254, domain=LONG_DOMAIN),
         transcript(sender=MAILBOX_254, recipient="<%s>" % MAILBOX_254, domain=LONG_DOMAIN), 0),
    no_connection("sender_too_long", ["127.0.0.1", "a" + MAILBOX_254, RECIPIENT, SUBJECT],
                  "SourceAddress is too long: at most 254 bytes\n"),
    no_connection("recipient_too_long_in_brackets", ["127.0.0.1", SENDER, "<a%s>" % MAILBOX_254, SUBJECT],
                  "DestAddress is too long: at most 256 bytes\n"),
    # A subject of up to 998 bytes as typed. Up to 118 bytes it keeps its
    # one line; a longer one folds before blanks into lines of at most 78
    # characters where a blank allows, and never over 998; one that cannot
    # goes out encoded, in lines of at most 78. "{FOLDED}" stands for folded
    # lines, which the message checks read back.
    *[Case("subject_" + name, args()[:3] + [subject], wire(subject=subject, subject_field=field),
           transcript(subject=subject, subject_field=field), 0)
      for name, subject, field in [
          ("of_118_bytes_on_one_line", ("word " * 24)[:118], None),
          ("of_119_bytes_folds_at_78", "a" * 40 + " " + "b" * 29 + " " + "c" * 48,
           "Subject:" + "a" * 40 + " " + "b" * 29 + "\r\n " + "c" * 48 + "\r\n"),
          ("longest_without_a_blank_on_one_line", "s" * 990, None),
          ("with_a_word_past_78_folds_after_it", "a" * 30 + " " + "b" * 100 + " " + "c" * 30,
           "Subject:" + "a" * 30 + "\r\n " + "b" * 100 + "\r\n " + "c" * 30 + "\r\n"),
          ("of_998_bytes_folds_before_its_blanks", "a b" + "a" * 495 + " " + "b" * 499,
           "Subject:a\r\n b" + "a" * 495 + "\r\n " + "b" * 499 + "\r\n"),
          ("of_998_bytes_of_words", " ".join("word%04d" % number for number in range(111)),
           "Subject:{FOLDED}"),
          ("of_998_bytes_without_a_blank_goes_out_encoded", "s" * 998, "Subject: {FOLDED}"),
          ("of_900_bytes_in_utf8", "日本語の件名" * 50, "Subject: {FOLDED}"),
      ]],
    no_connection("subject_too_long", args()[:3] + ["s" * 999],
                  "Subject is too long: at most 998 bytes\n"),
    # A subject that is not ASCII goes out as RFC 2047 encoded words, folded
    # to lines of at most 78 characters, each word of whole characters.
    *[Case("subject_" + name, args()[:3] + [subject], wire(subject_field=field),
           transcript(subject_field=field), 0)
      for name, subject, field in [
          ("in_utf8", "Café 日本 ✓", "Subject: =?UTF-8?B?Q2Fmw6kg5pel5pysIOKckw==?=\r\n"),
          # 118 bytes, the limit, in three words; the first ends before a
          # character that would not fit whole.
          ("in_utf8_of_118_bytes", "x" + "✓" * 39,
           "Subject: =?UTF-8?B?eOKck+Kck+Kck+Kck+Kck+Kck+Kck+Kck+Kck+Kck+Kck+Kck+Kckw==?=\r\n"
           " =?UTF-8?B?4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT?=\r\n"
           " =?UTF-8?B?4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT4pyT?=\r\n"),
      ]],
    # ASCII that readers would show otherwise (they decode what looks like
    # an encoded word, drop blanks at the ends) goes out as encoded words.
    *[Case("subject_read_as_typed_" + name, args()[:3] + [subject], wire(subject_field=field),
           transcript(subject_field=field), 0)
      for name, subject in [
          ("that_looks_like_an_encoded_word", "=?UTF-8?B?SGVsbG8=?="),
          ("that_holds_an_encoded_word", "Price =?iso-8859-1?q?=A3?= 5"),
          ("with_leading_blanks", "   x"),
          ("with_trailing_blanks", "Backup finished  "),
          ("of_blanks", "   "),
          ("of_a_tab", "\t"),
          ("with_a_control_byte", "a\x01b"),
      ]
      for field in ["Subject: =?UTF-8?B?%s?=\r\n" % base64.b64encode(subject.encode()).decode()]],
    # Not UTF-8 (Latin-1 here): encoded words in the system's 8-bit charset,
    # the locale's when it names one, so that the wire stays 7-bit.
    *[Case("subject_not_in_utf8" + name, args()[:3] + [b"Caf\xe9 cr\xe8me".decode("utf-8", "surrogateescape")],
           wire(subject_field="Subject: =?%s?B?Q2Fm6SBjcuhtZQ==?=\r\n" % charset),
           transcript(subject_field="Subject: =?%s?B?Q2Fm6SBjcuhtZQ==?=\r\n" % charset), 0,
           env={"LC_ALL": "C"}, locale=locale, not_on_windows=True)
      for name, locale, charset in [("", None, "unknown-8bit"),
                                    ("_in_a_latin1_locale", "de_DE.ISO-8859-1", "ISO-8859-1")]],
    # In a locale of several bytes a character, each encoded word holds
    # whole characters of its charset (RFC 2047 5(3)): about 200 bytes, with
    # characters of two, three and four bytes across the words' ends.
    *[Case("subject_in_the_charset_of_a_" + name + "_locale", args()[:3] + [subject],
           wire(subject=subject, subject_field="Subject: {FOLDED}"),
           transcript(subject=subject, subject_field="Subject: {FOLDED}"), 0,
           env={"LC_ALL": "C"}, locale=locale, not_on_windows=True)
      for name, locale, text, codec in [
          ("euc_jp", "ja_JP.EUC-JP", "x日本語の件名、ｶﾀｶﾅと丂" * 9, "euc_jp"),
          ("gb18030", "zh_CN.GB18030", "x中文主题😀" * 17, "gb18030"),
      ]
      for subject in [text.encode(codec).decode("utf-8", "surrogateescape")]],
    # A locale's name may call its charset by an alias of glibc's charmaps:
    # the static programs, whose C library knows no such locale, read the
    # name, and label and cut the words as the dynamic one does.
    *[Case("subject_in_a_locale_named_" + locale.split(".")[1], args()[:3] + [subject],
           wire(subject=subject, subject_field="Subject: =?%s?B?{FOLDED}" % charset),
           transcript(subject=subject, subject_field="Subject: =?%s?B?{FOLDED}" % charset), 0,
           env={"LC_ALL": "C"}, locale=locale, not_on_windows=True)
      for locale, charset, text, codec in [
          ("ja_JP.SJIS", "Shift_JIS", "x日本語の件名、ｶﾀｶﾅと表" * 9, "shift_jis"),
          ("ko_KR.eucKR", "EUC-KR", "x한국어 제목입니다" * 12, "euc_kr"),
          ("zh_HK.big5hkscs", "Big5-HKSCS", "x香港的主題" * 14, "big5hkscs"),
      ]
      for subject in [text.encode(codec).decode("utf-8", "surrogateescape")]],
    no_connection("subject_of_999_bytes_in_utf8_too_long", args()[:3] + ["é" * 499 + "s"],
                  "Subject is too long: at most 998 bytes\n"),
    no_connection("server_name_too_long", ["h" * 256, SENDER, RECIPIENT, SUBJECT],
                  "ServerSMTP is too long: at most 255 bytes\n"),
    no_connection("file_name_too_long", args("f" * 500),
                  "TextFile is too long: at most 499 bytes\n"),
    no_connection("lf_in_recipient_would_add_a_command",
                  ["127.0.0.1", SENDER, "<bob@example.test>\nRCPT TO:<eve@evil.test>", SUBJECT],
                  "DestAddress must not contain a line break (CR or LF)\n"),
    no_connection("cr_lf_in_subject_would_end_the_data",
                  args()[:3] + ["hi\r\n\r\n.\r\nMAIL FROM:<eve@evil.test>"],
                  "Subject must not contain a line break (CR or LF)\n"),
    no_connection("lf_in_sender", ["127.0.0.1", "a\n", RECIPIENT, SUBJECT],
                  "SourceAddress must not contain a line break (CR or LF)\n"),
    # Other control bytes in a name or an address would reach the
    # terminal through the transcript: refused before any connection, the
    # byte named and not shown. Angle brackets or quotes that do not pair
    # would go out as a broken path, and blanks outside the address inside
    # it, typed bare or in brackets alike.
    *[no_connection("refused_" + name, ["127.0.0.1", SENDER, RECIPIENT, SUBJECT][:index] + [value] +
                    ["127.0.0.1", SENDER, RECIPIENT, SUBJECT][index + 1:], refusal)
      for name, index, value, refusal in [
          ("escape_sequence_in_sender", 1, "x\x1b[31my@d.example",
           "SourceAddress must not contain a control byte (\\x1b)\n"),
          ("title_sequence_in_recipient", 2, "<b@d.example\x1b]0;owned\x07>",
           "DestAddress must not contain a control byte (\\x1b)\n"),
          ("lf_in_server", 0, "mx.example.test\n\x1b[2J",
           "ServerSMTP must not contain a line break (CR or LF)\n"),
          ("escape_in_server", 0, "mx\x1b[2J.example.test",
           "ServerSMTP must not contain a control byte (\\x1b)\n"),
          ("tab_in_recipient", 2, "b@d.example\t", "DestAddress must not contain a control byte (\\x09)\n"),
          ("del_in_sender", 1, "a\x7f@b.example", "SourceAddress must not contain a control byte (\\x7f)\n"),
          ("sender_never_closed", 1, "<" + "a" * 255,
           "SourceAddress has angle brackets that do not pair: type it bare or as <mailbox>\n"),
          ("recipient_closed_only", 2, "b@d.example>",
           "DestAddress has angle brackets that do not pair: type it bare or as <mailbox>\n"),
          ("recipient_closed_twice", 2, "<b@d.example>>",
           "DestAddress has angle brackets that do not pair: type it bare or as <mailbox>\n"),
          ("null_sender_with_a_trailing_blank", 1, "<> ", "SourceAddress has blanks outside the address\n"),
          ("null_sender_with_a_leading_blank", 1, " <>", "SourceAddress has blanks outside the address\n"),
          ("bare_recipient_with_a_leading_blank", 2, " b@d.example", "DestAddress has blanks outside the address\n"),
          ("sender_with_a_blank_inside_its_brackets", 1, "<a@b.example >",
           "SourceAddress has blanks outside the address\n"),
          ("bare_sender_with_a_quote_never_closed", 1, '"x@y.example', "SourceAddress has a quote that does not pair\n"),
          ("recipient_with_a_quote_never_closed", 2, '<"x@y.example>', "DestAddress has a quote that does not pair\n"),
      ]],

    # Finding the server.
    Case("host_name_is_looked_up", ["localhost", SENDER, RECIPIENT, SUBJECT], wire(), transcript(), 0),
    Case("dotted_address_needs_no_reverse_record", ["127.0.0.2", SENDER, RECIPIENT, SUBJECT],
         wire(), transcript(), 0, host="127.0.0.2"),
    no_connection("unknown_host", ["no-such-host.invalid", SENDER, RECIPIENT, SUBJECT],
                  "Client: Cannot resolve address [no-such-host.invalid]: Error {N}\n", status=2),
    # A name that is not text is shown escaped where the transcript names it.
    *[dataclasses.replace(
        no_connection("unknown_host_" + name, [server, SENDER, RECIPIENT, SUBJECT],
                      "Client: Cannot resolve address [%s]: Error {N}\n" % server_shown, status=2),
        not_on_windows=not_on_windows)
      for name, server, server_shown, not_on_windows in [
          ("with_a_bidi_control", "\u202eno-such-host.invalid", "\\xe2\\x80\\xaeno-such-host.invalid", False),
          ("in_latin1", b"caf\xe9.invalid".decode("utf-8", "surrogateescape"), "caf\\xe9.invalid",
           "arguments that are not UTF-8 cannot reach a Windows program"),
      ]],
    Case("connect_refused", args(), b"", "connect() failed: {N}\n", 2, script=None),
    # Every address of a name is tried (RFC 8305): the next one at once when
    # one refuses, or after 250 ms while one stays silent; a silent one
    # would otherwise hold the run for the whole connect limit. A failure
    # is told only when the name has several addresses.
    *[Case("addresses_" + name, [server, SENDER, RECIPIENT, SUBJECT], wire(), failed + transcript(), 0,
           host=host, silent=quiet)
      for name, server, host, quiet, failed in [
          ("refusing_first_then_the_server", "refusing-first.test", "127.0.0.2", (),
           "Client: Cannot connect to [127.0.0.1]: Error {N}\n"),
          ("silent_first_then_the_server", "silent-first.test", "127.0.0.2", ("127.0.0.1",), ""),
          ("ipv6_silent_then_ipv4", "silent-ipv6.test", "127.0.0.1", ("::1",), ""),
          ("ipv6_only", "ipv6-only.test", "::1", (), ""),
          ("ipv6_literal", "::1", "::1", (), ""),
          ("ipv6_literal_in_brackets", "[::1]", "::1", (), ""),
      ]],
    Case("every_address_refusing", ["all-refusing.test", SENDER, RECIPIENT, SUBJECT], b"",
         "Client: Cannot connect to [127.0.0.2]: Error {N}\n"
         "Client: Cannot connect to [127.0.0.3]: Error {N}\n"
         "connect() failed: {N}\n", 2, script=None),
    # Every address is tried, however many: 40 that refuse, then the
    # server; and IPv4 takes its turn second after 33 silent IPv6 addresses.
    Case("addresses_40_refusing_then_the_server", ["many-refusing.test", SENDER, RECIPIENT, SUBJECT], wire(),
         "".join("Client: Cannot connect to [127.0.0.%d]: Error {N}\n" % last for last in range(2, 42)) +
         transcript(), 0, host="127.0.1.1"),
    Case("addresses_33_silent_ipv6_then_ipv4", ["many-silent-ipv6.test", SENDER, RECIPIENT, SUBJECT], wire(),
         transcript(), 0, silent=("::1",)),
    # The connect limit is 60 s from the start, not a second or some
    # milliseconds: the server answers on the seventh address, 1.5 s in.
    Case("addresses_6_silent_then_the_server_1500_ms_in", ["slow-path.test", SENDER, RECIPIENT, SUBJECT], wire(),
         transcript(), 0, host="127.0.0.8", silent=tuple("127.0.0.%d" % last for last in range(2, 8)),
         past_short_connect_limit=True),
    # An IPv4-mapped IPv6 address is reached over IPv4, also where IPv6
    # sockets are IPv6-only by default (Windows; Linux with
    # net.ipv6.bindv6only=1).
    *[Case("ipv4_mapped_" + name + ("_ipv6_only_sockets" if ipv6_only else ""), [server, SENDER, RECIPIENT, SUBJECT],
           wire(), transcript(), 0, ipv6_only_sockets=ipv6_only)
      for name, server in [("literal", "::ffff:127.0.0.1"), ("literal_tagged", "[IPv6:::ffff:127.0.0.1]")]
      for ipv6_only in (False, True)],
    # Numbers that resolvers read otherwise than people do: 0127.0.0.1 as
    # octal (87.0.0.1), and glibc each of the others as 127.0.0.1, where the
    # server listens. They are refused before any connection, naming what
    # was typed; a host name that starts with digits is still looked up.
    *[no_connection("server_number_" + name, [typed, SENDER, RECIPIENT, SUBJECT],
                    "ServerSMTP is ambiguous: %s %s\n" % (typed, reason))
      for name, typed, reason in [
          ("with_a_leading_zero", "0127.0.0.1",
           "has a part with a leading zero, octal to some systems, decimal to others"),
          *[(name, typed, "is no host name, and resolvers read its numbers as an address of their own; "
             "write an address as four decimal parts (a.b.c.d)")
            for name, typed in [("of_two_parts", "127.1"), ("in_hex", "0x7f.1"), ("whole", "2130706433"),
                                ("in_brackets", "[127.1]")]],
      ]],
    no_connection("ipv4_address_after_the_ipv6_tag", ["[IPv6:127.0.0.1]", SENDER, RECIPIENT, SUBJECT],
                  "ServerSMTP [IPv6:127.0.0.1] holds no IPv6 address after its IPv6: tag\n"),
    Case("host_name_that_starts_with_digits", ["127.0.0.1.digits.test", SENDER, RECIPIENT, SUBJECT],
         wire(), transcript(), 0),
    # Host names have no case (RFC 4343): a name typed in capitals finds the
    # hosts file's line on every build (musl's resolver compares bytes),
    # and a message names it as typed.
    Case("host_name_in_capitals", ["MAIL.Case.TEST", SENDER, RECIPIENT, SUBJECT], wire(), transcript(), 0),
    no_connection("unknown_host_in_capitals", ["NO-SUCH-HOST.Invalid", SENDER, RECIPIENT, SUBJECT],
                  "Client: Cannot resolve address [NO-SUCH-HOST.Invalid]: Error {N}\n", status=2),
    # An empty name names no server, on Windows too, where getaddrinfo
    # gives the machine's own addresses for it (127.0.0.1 has a server).
    no_connection("empty_server_name", ["", SENDER, RECIPIENT, SUBJECT],
                  "Client: Cannot resolve address []: Error 11001\n", status=2),
    # The look-up's own error: musl's resolver fails with EAI_SYSTEM and
    # errno ENXIO on a hosts file it cannot open, glibc's goes on to DNS.
    dataclasses.replace(
        no_connection("hosts_file_unreadable", ["mail.case.test", SENDER, RECIPIENT, SUBJECT],
                      "Client: Cannot resolve address [mail.case.test]: Error {N}\n", status=2),
        hosts_unreadable=True),
    # The look-up's wait takes no descriptor, so that the resolver has the
    # two of five that are left to read /etc/hosts; with none left, musl's
    # resolver says EMFILE (24) and glibc's cannot load the program at all.
    Case("host_name_with_five_descriptors", ["mail.case.test", SENDER, RECIPIENT, SUBJECT], wire(), transcript(),
         0, file_limit=5, not_on_windows="Windows has no descriptor limit to set"),

    # Replies.
    Case("multi_line_greeting", args(), wire(),
         transcript(greeting="220-test.example ESMTP\r\n220-no UCE\r\n220 ready\r\n"), 0,
         script=dialogue(greeting=b"220-test.example ESMTP\r\n220-no UCE\r\n220 ready\r\n")),
    Case("multi_line_helo_reply_in_pieces", args(), wire(),
         transcript(helo="250-test.example\r\n250-PIPELINING\r\n250 8BITMIME\r\n"), 0,
         script=[("send", OK_GREETING), ("line",),
                 ("pieces", [b"250-test.ex", b"ample\r\n250-PIPE", b"LINING\r", b"\n250 8BIT",
                             b"MIME\r\n"], 0.02)] + dialogue()[3:]),
    Case("reply_longer_than_the_line_buffer", args(), wire(),
         transcript(helo="250-" + "h" * 200 + "\r\n250 ok\r\n"), 0,
         script=dialogue(helo=b"250-" + b"h" * 200 + b"\r\n250 ok\r\n")),
    refusal_case("greeting_refused", 0, "554 5.3.2 not now, not ever\r\n", 3),
    refusal_case("sender_refused", 2, "553 5.7.1 <alice@example.test>: Sender address rejected\r\n", 3),
    refusal_case("recipient_refused", 3, "550 5.1.1 <bob@example.test>: Recipient address rejected\r\n", 3),
    refusal_case("data_refused", 4, "554 5.5.1 Error: no valid recipients\r\n", 3),
    refusal_case("recipient_greylisted", 3, "450 4.2.0 <bob@example.test>: Recipient address rejected: Greylisted\r\n", 4),
    refusal_case("helo_temporarily_refused", 1, "421 4.3.2 Service shutting down\r\n", 4),
    Case("message_refused_at_the_end", args(), wire(),
         transcript().replace("recv: " + QUEUED,
                              "recv: 552 5.3.4 Message too big\r\n"
                              "The server refused the message: 552 5.3.4 Message too big\n"), 3,
         script=dialogue(end=b"552 5.3.4 Message too big\r\n")),
    Case("server_closes_after_helo", args(), opening(1)[0],
         opening(1)[1] + "recv() failed: the server closed the connection\n", 2,
         script=[("send", OK_GREETING), ("line",), ("close",)]),
    Case("server_closes_instead_of_answering_quit", args(), wire(),
         transcript().replace("recv: " + BYE, "recv() failed: the server closed the connection\n"), 0,
         script=dialogue()[:-1] + [("close",)]),
    Case("server_closes_after_a_refusal", args(), refused_at(3, "550 no\r\n")[0],
         refused_at(3, "550 no\r\n")[1].replace("recv: " + BYE,
                                                "recv() failed: the server closed the connection\n"), 3,
         script=dialogue(rcpt=b"550 no\r\n")[:-1] + [("close",)]),
    # A code whose first digit is not 2 to 5 is no answer to the command.
    *[bad_code_case("reply_code_" + name, step, reply) for name, step, reply in [
        ("999_to_the_greeting", 0, "999 hello\r\n"),
        ("100_to_mail_from", 2, "100 go on\r\n"),
        ("600_to_data", 4, "600-what\r\n600 now\r\n"),
    ]],
    Case("reply_code_000_to_the_end_of_data", args(), wire()[:-len(b"quit\r\n")],
         transcript().replace("recv: " + QUEUED + "send: quit\r\nrecv: " + BYE,
                              "recv: 000 queued\r\nBad reply from the server: no SMTP reply code: 000 queued\n"), 2,
         script=dialogue(end=b"000 queued\r\n")[:-2]),
    Case("reply_without_a_code", args(), b"",
         "socket {N} \nrecv: hello there\r\nBad reply from the server: no three-digit code\n", 2,
         script=[("send", b"hello there\r\n")]),

    # The body file.
    body_case("body_with_crlf_line_ends", b"one\r\ntwo\r\n3\r\n", 10, b"one\r\ntwo\r\n3\r\n"),
    body_case("body_with_lf_line_ends", b"one\ntwo\n3", 9, b"one\r\ntwo\r\n3"),
    body_case("body_with_dot_lines", b"a\r\n.\r\n.x\r\n..\r\nb", 11, b"a\r\n..\r\n..x\r\n...\r\nb"),
    # Only a '.' is doubled, not a byte below it that lines start with.
    body_case("body_with_lines_that_start_below_the_dot", b"-- \nsig\n x\n#y\n\tz\n", 17,
              b"-- \r\nsig\r\n x\r\n#y\r\n\tz\r\n"),
    body_case("body_ends_at_ctrl_z", b"kept\n\x1a\r\n.\r\nQUIT\r\n", 5, b"kept\r\n"),
    body_case("body_with_lone_cr", b"a\rb", 3, b"a\r\nb"),
    body_case("empty_body", b"", 0, b""),
    # A longer text is cut there, and says so in its last line; a UTF-8
    # text keeps its whole characters, so that it stays UTF-8.
    cut_body_case("body_cut_at_32000_bytes", X32000.replace(b"\n", b"\r\n") + b"\r\nnot sent\r\n", X32000,
                  X32000.replace(b"\n", b"\r\n")),
    cut_body_case("body_cut_at_a_line_end", (b"x" * 79 + b"\n") * 400 + b"not sent\n",
                  (b"x" * 79 + b"\n") * 400, (b"x" * 79 + b"\r\n") * 400),
    *[cut_body_case("body_in_utf8_cut_inside_" + name, text, text[:kept], quoted_printable_line(text[:kept]),
                    charset="UTF-8")
      for name, text, kept in [
          ("a_cjk_character", "日本語".encode() * 4000, 31998),
          ("an_emoji", b"x" + "\U0001F600".encode() * 9000, 31997),
      ]],
    # Text of 32000 bytes, however the file ends, is whole.
    *[body_case("body_of_32000_bytes_" + name, file_bytes, 32000, text.replace(b"\n", b"\r\n"))
      for name, file_bytes, text in [
          ("is_whole", X32000, X32000),
          ("then_ctrl_z_is_whole", X32000 + b"\x1amore", X32000),
          ("ending_in_crlf_is_whole", X32000[:-1] + b"\r\n", X32000[:-1] + b"\n"),
      ]],
    Case("missing_body_file_is_named", args("absent.txt"), wire(),
         "Cannot open absent.txt: No such file or directory; the message goes out without a body\n" +
         transcript(), 0),
    # "-" is standard input (the cron idiom, df -h | quillet ... -), read
    # as a file is, cut as a file is, and named "-" where a file's name
    # goes; a file of that name is "./-". Standard input closed, or at its
    # end at once: an empty body.
    stdin_case("body_from_a_pipe", 15, b"disk 1\r\n..disk 2\r\n", stdin=b"disk 1\n.disk 2\n"),
    stdin_case("body_from_a_file_redirected", 8, b"one\r\ntwo\r\n", stdin_file="report.txt",
               files={"report.txt": b"one\r\ntwo\r\n\x1anot sent\r\n"}),
    stdin_case("body_from_an_empty_pipe", 0, b"", stdin=b""),
    stdin_case("body_from_standard_input_closed", 0, b"", closed_streams="0",
               not_on_windows="Wine's own start fails with standard input closed"),
    cut_body_case("body_from_a_pipe_cut_at_32000_bytes", None, X32000, X32000.replace(b"\n", b"\r\n"),
                  file_name="-", stdin=X32000 + b"\nnot sent\n"),
    dataclasses.replace(body_case_named("body_file_named_dash_reached_as_dot_slash_dash", "./-", b"dash\n", 5,
                                        b"dash\r\n"), stdin=b"not this\n"),

    # Text that plain SMTP cannot carry goes out quoted-printable: 7-bit
    # lines of at most 76 characters that decode to the text.
    encoded_body_case("unicode_subject_and_file_name", WORLD_TEXT, len(WORLD_TEXT),
                      b"Gr=C3=BC=C3=9Fe aus =E6=97=A5=E6=9C=AC\r\n", WORLD_TEXT.replace(b"\n", b"\r\n"),
                      file_name=WORLD_FILE, begin_name="=E6=97=A5=E6=9C=AC.txt", subject=WORLD_SUBJECT,
                      subject_field="Subject: =?UTF-8?B?Q2Fmw6kg5pel5pysIOKckw==?=\r\n"),
    encoded_body_case("body_in_latin1", b"Gr\xfc\xdfe aus K\xf6ln\r\n", 15, b"Gr=FC=DFe aus K=F6ln\r\n",
                      b"Gr\xfc\xdfe aus K\xf6ln\r\n", charset="{CHARSET}"),
    # On Windows the name comes from the UTF-16 command line, the text in
    # the ANSI code page: the begin-file line, part of the text, carries the
    # name in the text's charset, to read as typed; a name with a character
    # the code page lacks has the whole section go out in UTF-8 instead.
    dataclasses.replace(
        encoded_body_case("body_in_the_ansi_code_page_named_in_it", b"Gr\xfc\xdfe\r\n", 6, b"Gr=FC=DFe\r\n",
                          b"", charset="windows-1252", file_name="b\u00f6dy.txt", begin_name="b=F6dy.txt"),
        text=b"begin file :b\xf6dy.txt 6 bytes\r\n\r\nGr\xfc\xdfe\r\n\r\n",
        only_on_windows="POSIX sends a name's bytes as typed, in the locale's charset already"),
    encoded_body_case("body_in_the_ansi_code_page_named_outside_it", b"Gr\xfc\xdfe \x80 5\r\n", 10,
                      b"Gr=C3=BC=C3=9Fe =E2=82=AC 5\r\n", "Grüße € 5\r\n".encode(), file_name=WORLD_FILE,
                      begin_name="=E6=97=A5=E6=9C=AC.txt",
                      only_on_windows="only Windows rewrites a text of its code page as UTF-8"),
    *[dataclasses.replace(
        encoded_body_case("body_in_" + name + "_in_its_locale", text, len(text), wire_text, text, charset=charset),
        locale=locale, not_on_windows="the charset of Windows is its ANSI code page, not the locale's")
      for name, text, wire_text, locale, charset in [
          ("latin1", b"Gr\xfc\xdfe aus K\xf6ln", b"Gr=FC=DFe aus K=F6ln", "de_DE.ISO-8859-1", "ISO-8859-1"),
          ("koi8_r", "Привет".encode("koi8-r"), b"=F0=D2=C9=D7=C5=D4", "ru_RU.KOI8-R", "KOI8-R"),
      ]],
    # A C library that does not have the locale (musl has no 8-bit ones,
    # glibc none that is not installed) leaves the charset to the locale's
    # name: the first of LC_ALL, LC_CTYPE and LANG that is set, the part
    # after its '.' and before its '@', in any of glibc's spellings.
    *[dataclasses.replace(
        encoded_body_case("body_in_latin1_under_a_locale_" + name, LATIN1_BODY, len(LATIN1_BODY),
                          b"Gr=FC=DFe aus K=F6ln", LATIN1_BODY, charset=charset),
        env=dict({"LC_ALL": "", "LC_CTYPE": "", "LANG": ""}, **variables),
        not_on_windows="the charset of Windows is its ANSI code page, not the locale's")
      for name, variables, charset in [
          ("name_alone", {"LANG": "de_DE.ISO-8859-1"}, "ISO-8859-1"),
          ("name_in_glibc_spelling", {"LANG": "de_DE.iso885915@euro"}, "ISO-8859-15"),
          ("ctype_before_lang", {"LC_CTYPE": "ru_RU.KOI8-R", "LANG": "de_DE.ISO-8859-1"}, "KOI8-R"),
          ("all_before_ctype", {"LC_ALL": "pl_PL.ISO-8859-2", "LC_CTYPE": "ru_RU.KOI8-R"}, "ISO-8859-2"),
          ("all_that_names_no_codeset", {"LC_ALL": "C", "LANG": "de_DE.ISO-8859-1"}, "unknown-8bit"),
      ]],
    encoded_body_case("body_with_spaces_equals_and_dots", MIXED_TEXT, 49,
                      b"caf=C3=A9=20\r\ntab=09\r\n=3D sign a=3Db =3D=3D\r\n..dot line\r\n...two\r\n =20\r\n"
                      b"end=20", MIXED_TEXT),
    encoded_body_case("body_line_of_5000_bytes", b"y" * 5000, 5000,
                      (b"y" * 75 + b"=\r\n") * 66 + b"y" * 50, b"y" * 5000),
    # A dot that a soft line break puts at the start of a line is doubled too.
    encoded_body_case("body_with_dot_after_a_soft_break", b"\xc3\xa9" + b"x" * 69 + b".tail\n", 77,
                      b"=C3=A9" + b"x" * 69 + b"=\r\n..tail\r\n", b"\xc3\xa9" + b"x" * 69 + b".tail\r\n"),
    encoded_body_case("body_with_nul_bytes", b"a\x00b\n\x00\n", 6, b"a=00b\r\n=00\r\n", b"a\x00b\r\n\x00\r\n"),
    # A file that never ends (a device, a log that keeps growing): reading
    # stops at the limit. POSIX devices only.
    cut_body_case("body_of_an_endless_file_is_cut_at_32000_bytes", None, b"\0" * 32000,
                  quoted_printable_line(b"\0" * 32000), charset="UTF-8", file_name="/dev/zero",
                  not_on_windows="Windows has no /dev/zero"),
    # The begin-file line is at most 512 octets with its CR LF (the empty
    # line after it is one of its own): a 5-byte text leaves a name of 490
    # characters room. The names are long by "./" steps, so that no part of
    # them passes a system's limit of 255.
    *[Case("body_file_name_of_%d_characters_in_the_begin_file_line" % length, args(name),
           wire(body=body_section(name, 5, b"hello")), transcript(body=(name, 5, 5)), 0,
           files={name: b"hello"})
      for length in (489, 490) for name in ["./" * 120 + "f" * (length - 240)]],
    no_connection("body_file_name_too_long_for_the_begin_file_line", args("./" * 120 + "f" * 251),
                  "TextFile is too long for a 5-byte body: at most 490 bytes\n",
                  files={"./" * 120 + "f" * 251: b"hello"}),
    # A file name goes on the wire as typed, but the transcript shows it
    # escaped, as it shows the server's bytes, wherever it names the file:
    # a name cannot drive the terminal.
    *[dataclasses.replace(shown_as(case, ESC_NAME, ESC_NAME_SHOWN), not_on_windows=NO_CONTROLS_IN_WINDOWS_NAMES)
      for case in [
        body_case_named("body_file_name_with_an_escape_sequence", ESC_NAME, b"hello\n", 6, b"hello\r\n"),
        cut_body_case("body_file_name_with_an_escape_sequence_cut", X32000 + b"\nnot sent\n", X32000,
                      X32000.replace(b"\n", b"\r\n"), file_name=ESC_NAME),
        Case("missing_body_file_with_an_escape_sequence", args(ESC_NAME), wire(),
             "Cannot open %s: No such file or directory; the message goes out without a body\n" % ESC_NAME +
             transcript(), 0),
        no_connection("body_file_directory_with_an_escape_sequence", args(ESC_NAME),
                      "Cannot read %s: Is a directory\n" % ESC_NAME, files={ESC_NAME: None}),
    ]],
    # A name that shows in another order than its bytes (U+202E turns
    # "a\u202etxt.exe" into "aexe.txt" on the screen), which Windows allows.
    shown_as(encoded_body_case("body_file_name_with_a_bidi_control", b"hello\n", 6, b"hello\r\n",
                               b"hello\r\n", file_name="a\u202etxt.exe", begin_name="a=E2=80=AEtxt.exe"),
             "a\u202etxt.exe", "a\\xe2\\x80\\xaetxt.exe"),
    no_connection("body_file_is_a_directory", args("."),
                  "Cannot read .: Is a directory\n"),
    no_connection("body_file_is_a_directory_named_in_unicode", args("日本"),
                  shown("Cannot read 日本: Is a directory\n"), files={"日本": None}),
]
