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
    ("raw", b"...")                  write these bytes on the connection itself,
                                     past TLS (a forged record)
    ("tls",)                         the TLS handshake as the server, with the
                                     server's tls context: at once for
                                     implicit TLS, after the 220 to STARTTLS

From a handshake on the server reads and writes through TLS, and `received`
holds the bytes decrypted. A handshake that fails (the client refused the
certificate, say) ends the script: `tls_error` tells why, and whatever the
client sends after it, read as it comes, goes into `received` too, so that a
case can require it to be nothing.

After the last action the server keeps reading until the client closes, so
`received` always holds every byte the client sent; `silence` is then how
long the client waited, from the end of the script to its close.
"""

import os
import signal
import socket
import ssl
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

    def __init__(self, script, host="127.0.0.1", port=25, timeout=30.0, tls=None):
        self.script = script
        self.timeout = timeout
        self.tls = tls       # an ssl.SSLContext for the "tls" action
        self.tls_error = None
        self.sni = None      # the server name of the client's hello (SNI), if any
        if tls is not None:
            tls.sni_callback = self._note_server_name
        self.received = b""
        self.error = None
        self.silence = None
        self.client = None   # the client's process, for stop_client and continue_client
        self.memories = []   # the client's memory as each "memory" action took it
        self.client_done = threading.Event()
        self.listener = listen(host, port)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _note_server_name(self, connection, server_name, context):
        self.sni = server_name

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
                elif kind == "raw":
                    conn.raw.sendall(action[1])
                elif kind == "tls":
                    conn = TlsConnection(conn, self.tls)
                    try:
                        conn.handshake()
                    except (ssl.SSLError, OSError) as problem:
                        self.tls_error = problem
                        conn = conn.raw
                        break
                elif kind == "memory":
                    self.memories.append(take_memory(self.client.pid))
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
            if self.tls_error:
                self._read_to_end(conn)
            conn.close()

    def _read_to_end(self, conn):
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                self.received += chunk
        except OSError:
            pass


class TlsConnection:
    """The server's end of TLS over an accepted connection, through memory
    buffers, so that the connection stays readable as it is after a failed
    handshake. Reads and writes as the socket does."""

    def __init__(self, raw, context):
        self.raw = raw
        # The handshake's last flight and the greeting go out back to back:
        # Nagle's algorithm would hold the greeting until the client's
        # delayed acknowledgement.
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def _flush(self):
        pending = self.outgoing.read()
        if pending:
            self.raw.sendall(pending)

    def _fill(self):
        chunk = self.raw.recv(65536)
        if chunk:
            self.incoming.write(chunk)
        else:
            self.incoming.write_eof()
        return bool(chunk)

    def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                self._flush()
                return
            except ssl.SSLWantReadError:
                self._flush()
                if not self._fill():
                    raise ssl.SSLEOFError("the client closed the connection in the handshake")
            except ssl.SSLError:
                self._flush()   # the alert
                raise

    def sendall(self, data):
        self.tls.write(data)
        self._flush()

    def recv(self, size):
        while True:
            try:
                return self.tls.read(size)
            except ssl.SSLWantReadError:
                self._flush()
                if not self._fill():
                    return b""
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                return b""

    def setsockopt(self, *arguments):
        self.raw.setsockopt(*arguments)

    def close(self):
        self.raw.close()


def take_memory(pid, largest=1 << 28):
    """What the process holds in memory now: each readable mapping of at
    most `largest` bytes, read through /proc (a sanitizer's shadow, which
    reserves terabytes, is left out; it holds no text of the program's)."""
    pieces = []
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as memory:
        for line in maps:
            fields = line.split()
            start, end = (int(bound, 16) for bound in fields[0].split("-"))
            if "r" not in fields[1] or end - start > largest or line.rstrip().endswith(("[vvar]", "[vsyscall]")):
                continue
            try:
                memory.seek(start)
                pieces.append(memory.read(end - start))
            except (OSError, ValueError, OverflowError):
                pass
    return b"".join(pieces)


def server_context(certificate, key, maximum=None, minimum=None):
    """A TLS server context presenting the certificate chain; maximum and
    minimum are ssl.TLSVersion limits (an old protocol's server)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    if maximum is not None and maximum < ssl.TLSVersion.TLSv1_2:
        # The system's OpenSSL offers TLS 1.0 and 1.1 at security level 0 only.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = minimum or ssl.TLSVersion.TLSv1
    if maximum is not None:
        context.maximum_version = maximum
    if minimum is not None:
        context.minimum_version = minimum
    return context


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
