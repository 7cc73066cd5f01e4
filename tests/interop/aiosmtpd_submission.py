"""aiosmtpd as a submission server, for tests/interop/submission.

Usage: python3 aiosmtpd_submission.py OUTDIR CERTIFICATE KEY USER PASSWORD

Listens on 127.0.0.1: 587 with STARTTLS required before anything else and a
login required before MAIL; 465 with implicit TLS and a login required; 2465
as 465 but offering AUTH LOGIN alone. The login of USER with PASSWORD
succeeds, any other is refused with 535. Each message is saved in OUTDIR
under the recipient's name, with RECIPIENT.envelope (sender, recipient and
who logged in by which mechanism, one a line). It runs until its standard
input closes.
"""

import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def save(path, data):
    with open(path + ".part", "wb") as out:
        out.write(data)
    os.rename(path + ".part", path)


class Handler:
    def __init__(self, outdir):
        self.outdir = outdir

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode() if session.auth_data else ""
        for rcpt in envelope.rcpt_tos:
            base = os.path.join(self.outdir, rcpt)
            save(base + ".envelope", ("%s\n%s\n%s %s\n" % (envelope.mail_from, rcpt, login,
                                                             session.authenticated_by)).encode())
            save(base, envelope.original_content)
        return "250 2.0.0 Ok: queued"


def authenticator_for(user, password):
    def authenticate(server, session, envelope, mechanism, data):
        session.authenticated_by = mechanism
        if isinstance(data, LoginPassword) and data.login == user and data.password == password:
            return AuthResult(success=True, auth_data=data)
        # handled=False: aiosmtpd answers 535 itself.
        return AuthResult(success=False, handled=False)
    return authenticate


async def serve(outdir, certificate, key, user, password):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificate, key)
    loop = asyncio.get_running_loop()
    handler = Handler(outdir)
    authenticate = authenticator_for(user, password)

    def submission(**options):
        return lambda: SMTP(handler, hostname="mx.interop.test", authenticator=authenticate,
                            auth_required=True, **options)

    servers = [
        await loop.create_server(submission(tls_context=context, require_starttls=True), "127.0.0.1", 587),
        # On implicit TLS aiosmtpd does not know the session is secure, and
        # would offer no AUTH unless told not to require TLS for it.
        await loop.create_server(submission(auth_require_tls=False), "127.0.0.1", 465, ssl=context),
        await loop.create_server(submission(auth_require_tls=False, auth_exclude_mechanism=["PLAIN"]),
                                 "127.0.0.1", 2465, ssl=context),
    ]
    stdin_closed = loop.create_future()

    def on_stdin():
        if not os.read(sys.stdin.fileno(), 4096) and not stdin_closed.done():
            stdin_closed.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    print("listening", flush=True)
    await stdin_closed
    for server in servers:
        server.close()
        await server.wait_closed()


def main():
    outdir, certificate, key, user, password = sys.argv[1:6]
    asyncio.run(serve(outdir, certificate, key, user.encode(), password.encode()))


if __name__ == "__main__":
    main()
