"""A scripted SMTP server for tests: it speaks exactly the lines a test gives it.

A script is a list of actions, run in order on one accepted connection:

    ("send", b"220 hi\\r\\n")        write these bytes
    ("pieces", [b"25", b"0 ok\\r\\n"], 0.05)
                                     write each piece, pausing between them
    ("line",)                        wait for the client's next line (up to LF)
    ("data",)                        wait for the end of data, CR LF . CR LF
    ("sleep", 0.5)                   pause
    ("close",)                       close the connection now
    ("reset",)                       close with a TCP reset (RST)
    ("stop_client",)                 stop the client (SIGSTOP), as Ctrl-Z would
    ("continue_client",)             continue it (SIGCONT)

After the last action the server keeps reading until the client closes, so
`received` always holds every byte the client sent; `silence` is then how
long the client waited, from the end of the script to its close.
"""

import os
import signal
import socket
import struct
import threading
import time

OK_GREETING = b"220 test.example ESMTP ready\r\n"


def dialogue(greeting=OK_GREETING, helo=b"250 test.example\r\n",
             mail=b"250 2.1.0 Ok\r\n", rcpt=b"250 2.1.5 Ok\r\n",
             data=b"354 End data with <CR><LF>.<CR><LF>\r\n",
             end=b"250 2.0.0 Ok: queued\r\n", quit=b"221 2.0.0 Bye\r\n"):
    """The script of a whole conversation; it stops at the first refusal.

    A client that is refused at some step is expected to send quit next, so the
    script answers that quit and goes no further.
    """
    steps = [(helo, b"2"), (mail, b"2"), (rcpt, b"2"), (data, b"3"), (end, b"2")]
    script = [("send", greeting)]
    if not greeting.startswith(b"2"):
        return script + [("line",), ("send", quit)]
    for index, (reply, good) in enumerate(steps):
        script.append(("data",) if index == 4 else ("line",))
        script.append(("send", reply))
        if not reply.startswith(good):
            break
    return script + [("line",), ("send", quit)]


class ScriptedServer:
    """Listens on host:port, runs the script on the first connection."""

    def __init__(self, script, host="127.0.0.1", port=25, timeout=30.0):
        self.script = script
        self.timeout = timeout
        self.received = b""
        self.error = None
        self.silence = None
        self.client = None   # the client's process, for stop_client and continue_client
        self.client_done = threading.Event()
        self.listener = listen(host, port)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def wait(self):
        """Waits, once the client has ended, for the conversation to end.

        Returns the bytes received; a client that never connected sent none.
        """
        self.client_done.set()
        self.thread.join(self.timeout + 5)
        return self.received

    def _serve(self):
        self.listener.settimeout(0.05)
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                conn, _ = self.listener.accept()
                break
            except socket.timeout:
                if self.client_done.is_set() or time.monotonic() > deadline:
                    self.listener.close()
                    return
        self.listener.close()
        conn.settimeout(self.timeout)
        pending = b""  # received but not yet consumed by a "line" or "data"
        try:
            for action in self.script:
                kind = action[0]
                if kind == "send":
                    conn.sendall(action[1])
                elif kind == "pieces":
                    for piece in action[1]:
                        conn.sendall(piece)
                        time.sleep(action[2])
                elif kind in ("line", "data"):
                    marker = b"\n" if kind == "line" else b"\r\n.\r\n"
                    while marker not in pending:
                        chunk = conn.recv(65536)
                        if not chunk:
                            raise EOFError
                        self.received += chunk
                        pending += chunk
                    pending = pending[pending.index(marker) + len(marker):]
                elif kind == "sleep":
                    time.sleep(action[1])
                elif kind in ("stop_client", "continue_client"):
                    os.kill(self.client.pid, signal.SIGSTOP if kind == "stop_client" else signal.SIGCONT)
                elif kind == "close":
                    break
                elif kind == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                    struct.pack("ii", 1, 0))
                    break
            else:
                quiet_since = time.monotonic()
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    self.received += chunk
                self.silence = time.monotonic() - quiet_since
        except (EOFError, OSError) as problem:
            self.error = problem
        finally:
            conn.close()


def listen(host="127.0.0.1", port=25, backlog=16):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(backlog)
    return listener


def silent(host="127.0.0.1", port=25):
    """An address that takes no connection and refuses none: a listener
    whose queue one connection of ours fills, so that the kernel drops every
    later SYN, as a host behind a broken path would. Returns the sockets to
    close afterwards."""
    listener = listen(host, port, backlog=0)
    filler = socket.socket(listener.family, socket.SOCK_STREAM)
    filler.connect((host, port))
    return [listener, filler]


def serve_sink(on_message, listener, count=None):
    """An accepting SMTP sink that answers at once, for demos and benchmarks.

    Serves connections on the listener (from listen()) one after another,
    count of them or forever, and calls on_message(envelope_lines, content)
    for each message received.
    """
    served = 0
    while count is None or served < count:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with conn:
            _sink_one(conn, on_message)
        served += 1
    listener.close()


def _sink_one(conn, on_message):
    reader = conn.makefile("rb")
    conn.sendall(OK_GREETING)
    envelope = []
    while True:
        line = reader.readline()
        if not line:
            return
        verb = line[:4].upper()
        if verb == b"DATA":
            conn.sendall(b"354 go ahead\r\n")
            content = b""
            while not content.endswith(b"\r\n.\r\n") and content != b".\r\n":
                piece = reader.readline()
                if not piece:
                    return
                content += piece
            on_message(envelope, content)
            envelope = []
            conn.sendall(b"250 2.0.0 Ok: queued\r\n")
        elif verb == b"QUIT":
            conn.sendall(b"221 2.0.0 Bye\r\n")
            return
        else:
            envelope.append(line)
            conn.sendall(b"250 Ok\r\n")
