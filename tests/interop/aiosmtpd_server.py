"""aiosmtpd on 127.0.0.1:25 and [::1]:25 for the interoperability suite.

Usage: python3 aiosmtpd_server.py OUTDIR LOGFILE

Takes mail for interop.test. For each message it saves, in OUTDIR, the raw
content as the server received it (after its dot-unstuffing, line ends as
sent) under the recipient's name, and the envelope (sender and recipient, one
a line) in RECIPIENT.envelope. The recipient nobody@interop.test is refused
with 550. The server's own log (aiosmtpd's "mail.log" logger, commands and
replies included) goes to LOGFILE. It runs until its standard input closes.
"""

import asyncio
import logging
import os
import sys

from aiosmtpd.smtp import SMTP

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


async def serve(outdir):
    loop = asyncio.get_running_loop()
    handler = Handler(outdir)
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="mx." + DOMAIN), ["127.0.0.1", "::1"], 25)
    stdin_closed = loop.create_future()

    def on_stdin():
        if not os.read(sys.stdin.fileno(), 4096) and not stdin_closed.done():
            stdin_closed.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    await stdin_closed
    server.close()
    await server.wait_closed()


def main():
    outdir, logfile = sys.argv[1:3]
    handler = logging.FileHandler(logfile)
    handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
    log = logging.getLogger("mail.log")
    log.addHandler(handler)
    log.setLevel(logging.DEBUG)
    asyncio.run(serve(outdir))


if __name__ == "__main__":
    main()
