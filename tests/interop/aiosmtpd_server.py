"""aiosmtpd on 127.0.0.1:25 and [::1]:25 for the interoperability suite.

Usage: SUBMISSION_PASSWORD=PASSWORD python3 aiosmtpd_server.py OUTDIR LOGFILE CERTIFICATE KEY USER

Takes mail for interop.test. For each message it saves, in OUTDIR, the raw
content as the server received it (after its dot-unstuffing, line ends as
sent) under the recipient's name, and the envelope (sender and recipient, one
a line) in RECIPIENT.envelope. The recipient nobody@interop.test is refused
with 550. The server's own log (aiosmtpd's "mail.log" logger, commands and
replies included) goes to LOGFILE. It runs until its standard input closes.

The submission ports of both addresses take the same mail with a login
required before MAIL: 587 with STARTTLS required first, 465 with TLS from the
first byte, both with CERTIFICATE and KEY. USER with PASSWORD logs in (by
PLAIN or LOGIN); any other login is refused with 535. The log has a line for
each login: "login USER by MECHANISM: taken" or "refused".
"""

import asyncio
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

DOMAIN = "interop.test"
UNKNOWN = "nobody@" + DOMAIN


def save(path, data):
    """Writes the file whole, then renames it, so a reader never sees half."""
    with open(path + ".part", "wb") as out:
        out.write(data)
    os.rename(path + ".part", path)


class Handler:
    def __init__(self, outdir):
        self.outdir = outdir

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.lower() == UNKNOWN:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        if not address.lower().endswith("@" + DOMAIN):
            return "554 5.7.1 <%s>: Relay access denied" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 Ok"

    async def handle_DATA(self, server, session, envelope):
        for rcpt in envelope.rcpt_tos:
            base = os.path.join(self.outdir, rcpt)
            save(base + ".envelope",
                 ("%s\n%s\n" % (envelope.mail_from, rcpt)).encode())
            save(base, envelope.original_content)
        return "250 2.0.0 Ok: queued"


def authenticator_for(user, password):
    def authenticate(server, session, envelope, mechanism, data):
        taken = isinstance(data, LoginPassword) and data.login == user and data.password == password
        login = data.login.decode(errors="replace") if isinstance(data, LoginPassword) else "?"
        logging.getLogger("mail.log").info("login %s by %s: %s", login, mechanism,
                                           "taken" if taken else "refused")
        # handled=False: aiosmtpd answers a refusal with 535 itself.
        return AuthResult(success=True) if taken else AuthResult(success=False, handled=False)
    return authenticate


async def serve(outdir, certificate, key, user, password):
    loop = asyncio.get_running_loop()
    handler = Handler(outdir)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificate, key)

    def submission(**options):
        return lambda: SMTP(handler, hostname="mx." + DOMAIN, auth_required=True,
                            authenticator=authenticator_for(user, password), **options)

    loopback = ["127.0.0.1", "::1"]
    servers = [
        await loop.create_server(submission(tls_context=context, require_starttls=True), loopback, 587),
        # aiosmtpd does not know that a connection of implicit TLS is
        # secure: it would offer no AUTH unless told not to require TLS.
        await loop.create_server(submission(auth_require_tls=False), loopback, 465, ssl=context),
        # Last: the suite waits for port 25 to listen.
        await loop.create_server(lambda: SMTP(handler, hostname="mx." + DOMAIN), loopback, 25),
    ]
    stdin_closed = loop.create_future()

    def on_stdin():
        if not os.read(sys.stdin.fileno(), 4096) and not stdin_closed.done():
            stdin_closed.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    await stdin_closed
    for server in servers:
        server.close()
        await server.wait_closed()


def main():
    outdir, logfile, certificate, key, user = sys.argv[1:6]
    password = os.environ["SUBMISSION_PASSWORD"]
    handler = logging.FileHandler(logfile)
    handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
    log = logging.getLogger("mail.log")
    log.addHandler(handler)
    log.setLevel(logging.DEBUG)
    asyncio.run(serve(outdir, certificate, key, user.encode(), password.encode()))


if __name__ == "__main__":
    main()
