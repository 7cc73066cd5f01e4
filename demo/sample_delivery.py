#!/usr/bin/env python3
"""The demo: sends a sample message to a throwaway SMTP server and shows
what arrived. Not a test; scripts/demo runs it.

Runs in a private network namespace (see scripts/demo): the server listens on
127.0.0.1:25 there and nowhere else. The server is the test suite's sink.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from smtp_server import listen, serve_sink  # noqa: E402

SAMPLE_BODY = b"The nightly backup finished at 02:14.\r\n.\r\n3 files, 12 MB.\r\n"


def main():
    program = os.path.abspath(sys.argv[1])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    arrived = []
    server = threading.Thread(target=serve_sink, daemon=True,
                              kwargs={"on_message": lambda envelope, content: arrived.append((envelope, content)),
                                      "listener": listen(), "count": 1})
    server.start()
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "report.txt"), "wb") as file:
            file.write(SAMPLE_BODY)
        command = [program, "127.0.0.1", "<backup@example.test>", "<admin@example.test>",
                   "Backup finished", "report.txt"]
        print("$ quillet " + shlex.join(command[1:]), flush=True)
        status = subprocess.run(command, cwd=directory).returncode
    server.join(5)
    print("\nexit status %d" % status, flush=True)
    for envelope, content in arrived:
        print("\nThe server received this envelope:")
        for line in envelope:
            print("    " + line.decode("utf-8", "replace").rstrip("\r\n"))
        print("and this message, as it is stored (the final \".\" gone, doubled dots undone):")
        for line in content[:-len(b".\r\n")].split(b"\r\n")[:-1]:
            line = line[1:] if line.startswith(b".") else line
            print("    " + line.decode("utf-8", "replace") + "\\r\\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
