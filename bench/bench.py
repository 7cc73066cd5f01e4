"""The cost of one message: quillet side by side with its peers and the floor.

Run through bench/run, which builds the helpers and enters a private network
namespace; this script refuses to run where any interface but lo exists.

Every send is a fresh process started by bench/.build/spawn (a tiny static
program, so the peak RSS the kernel reports is the client's own), with
standard output and standard error sent to /dev/null: quillet's transcript
goes there too, as it would from a script. The clients take turns run by
run, and the sink checks that each one delivered the same content.

The targets compare quillet with the floor (and its large message with its
small one) from rounds of their own: the four sends back to back, many
times, each ratio taken within its round, and given as the median with a
95 % confidence interval, so that the machine's noise shows in the interval
and not as a verdict that changes from run to run.
"""

import argparse
import csv
import math
import os
import platform
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, ".build")
SENDER = "bench@sender.test"
RECIPIENT = "postmaster@sink.test"

SMALL_BODY = b"Hello,\nthis is the benchmark's small message.\nBye.\n"


def large_body():
    """32000 bytes of text in lines of 72 characters."""
    words = b"the quick brown fox jumps over the lazy dog and keeps on running "
    text = (words * 2)[:72]
    lines = []
    size = 0
    while size + 73 <= 32000:
        lines.append(text + b"\n")
        size += 73
    lines.append(text[:32000 - size - 1] + b"\n")
    body = b"".join(lines)
    assert len(body) == 32000
    return body


def utf8_body():
    """32000 bytes of UTF-8 text (Cyrillic and Japanese with ASCII between), in
    lines of about 72 characters: it goes out quoted-printable."""
    words = "быстрая лиса 速い狐が跳ぶ and the lazy dog ".encode()
    text = b""
    while len(text) < 32000:
        text += (words * 3)[:120].decode(errors="ignore").encode() + b"\n"
    text = text[:32000]
    while True:  # whole characters only, and a line end last
        try:
            text.decode()
            break
        except UnicodeDecodeError:
            text = text[:-1]
    return text[:-1] + b"\n" if not text.endswith(b"\n") else text


MESSAGES = [  # name, subject, body (None: four arguments, no body file)
    ("small", "bench small", SMALL_BODY),
    ("no body", "bench no body", None),
    ("32000 B", "bench large", large_body()),
    ("32000 B UTF-8", "bench utf-8", utf8_body()),
]


def content_of(subject, filename, body):
    """The content quillet sends for this text file, as a peer should send it.

    It ends with the CR LF that starts the end-of-data line, so a peer that
    sends it and then ".\\r\\n" puts the same bytes on the wire.
    """
    head = ("Subject:%s\r\nFrom: %s\r\nTo: %s\r\nDate: %s\r\nMessage-ID: <%s@%s>\r\n\r\n" % (
        subject, SENDER, RECIPIENT, "Tue, 22 Dec 2026 16:05:09 +0000", "0" * 32,
        SENDER.rsplit("@", 1)[1])).encode()
    if body is None:
        return head + b"\r\n"
    wire = body.replace(b"\n", b"\r\n")
    return head + b"begin file :%s %d bytes\r\n\r\n" % (filename.encode(), len(body)) + wire + b"\r\n"


def quillet_content(sink, quillet, subject, text, workdir):
    """What quillet sends for a text that no Python code here writes the way
    it does (quoted-printable), checked by Python's email package: it must
    decode to the text. The peers then send the same bytes."""
    import email
    import email.policy
    ms, peak, status = spawn([quillet, "127.0.0.1", SENDER, RECIPIENT, subject, text], None, workdir)
    content = sink.next_message()
    if status != 0 or content is None:
        raise SystemExit("bench: quillet could not send %s (status %d)" % (text, status))
    message = email.message_from_bytes(content[:-3], policy=email.policy.default)
    decoded = message.get_payload(decode=True).replace(b"\r\n", b"\n")
    with open(os.path.join(workdir, text), "rb") as given:
        expected = b"begin file :%s %d bytes\n\n" % (text.encode(), len(given.read()))
    with open(os.path.join(workdir, text), "rb") as given:
        expected += given.read()
    if decoded.rstrip(b"\n") != expected.rstrip(b"\n"):
        raise SystemExit("bench: quillet's %s does not decode to its text" % text)
    return content


def same_content(content, expected):
    """Whether the sink got the expected content, but for the Date and
    Message-ID values, which are new in every message quillet sends."""
    def fixed(data):
        data = re.sub(rb"\r\nDate: [^\r\n]*\r\n", b"\r\nDate: -\r\n", data, count=1)
        return re.sub(rb"\r\nMessage-ID: <[0-9a-f]+@", b"\r\nMessage-ID: <-@", data, count=1)
    return content is not None and fixed(content) == fixed(expected)


class Client:
    def __init__(self, name, argv, stdin=None):
        self.name = name
        self.argv = argv  # a function of the message's files
        self.stdin = stdin


def quillet_argv(program):
    return lambda m: [program, "127.0.0.1", SENDER, RECIPIENT, m["subject"]] + ([m["text"]] if m["body"] else [])


def clients(quillet, static=None):
    """The clients in the order of the table; "quillet static" (the static
    musl build) after quillet when given."""
    smtplib_script = open(os.path.join(HERE, "smtplib_send.py")).read()
    return [
        Client("quillet", quillet_argv(quillet)),
    ] + ([Client("quillet static", quillet_argv(static))] if static else []) + [
        Client("floor", lambda m: [os.path.join(BUILD, "floor"), "127.0.0.1",
                                   SENDER, RECIPIENT, m["wire"]]),
        Client("curl", lambda m: ["curl", "-s", "smtp://127.0.0.1", "--mail-from", SENDER,
                                  "--mail-rcpt", RECIPIENT, "--upload-file", m["eml"]]),
        Client("msmtp", lambda m: ["msmtp", "--file=/dev/null", "--host=127.0.0.1",
                                   "--port=25", "--auth=off", "--tls=off",
                                   "--from=" + SENDER, "--set-from-header=off",
                                   "--set-date-header=off", "--set-msgid-header=off",
                                   RECIPIENT],
               stdin="eml"),
        Client("swaks", lambda m: ["swaks", "--server", "127.0.0.1", "--port", "25",
                                   "--helo", "bench", "--from", SENDER, "--to", RECIPIENT,
                                   "--data", "@" + m["swaks"]]),
        Client("python smtplib", lambda m: ["python3", "-c", smtplib_script,
                                            SENDER, RECIPIENT, m["eml"]]),
    ]


class CSink:
    """bench/.build/sink: reports each message's content on a pipe, read by a
    thread of its own as it comes, so that a message larger than the pipe
    does not hold the sink (and the client waiting on it) up."""

    def __init__(self):
        self.process = subprocess.Popen([os.path.join(BUILD, "sink")],
                                        stdout=subprocess.PIPE)
        self.buffer = b""
        self.chunks = queue.Queue()
        self.dropping = False
        threading.Thread(target=self._read, daemon=True).start()
        if self._take_line(10) != b"ready":
            raise SystemExit("bench: the sink did not start")

    def _read(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 1 << 20)
            if not self.dropping:
                self.chunks.put(chunk)
            if not chunk:
                return

    def _fill(self, timeout):
        try:
            chunk = self.chunks.get(timeout=timeout)
        except queue.Empty:
            return False
        if not chunk:
            raise SystemExit("bench: the sink stopped")
        self.buffer += chunk
        return True

    def _take_line(self, timeout):
        while b"\n" not in self.buffer:
            if not self._fill(timeout):
                return None
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def next_message(self, timeout=5.0):
        line = self._take_line(timeout)
        if line is None:
            return None
        size = int(line)
        while len(self.buffer) < size:
            if not self._fill(timeout):
                return None
        content, self.buffer = self.buffer[:size], self.buffer[size:]
        return content

    def discard(self):
        """From now on, drops what the sink reports."""
        self.dropping = True

    def stop(self):
        self.process.kill()
        self.process.wait()


class ProjectSink:
    """serve_sink from the project's scripted server, in a thread."""

    def __init__(self):
        sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
        from smtp_server import listen, serve_sink
        self.messages = queue.Queue()
        listener = listen()  # bound before the first client starts
        threading.Thread(target=serve_sink, daemon=True,
                         args=(lambda envelope, content: self.messages.put(content),
                               listener)).start()

    def next_message(self, timeout=5.0):
        try:
            return self.messages.get(timeout=timeout)
        except queue.Empty:
            return None

    def discard(self):
        pass  # the queue just grows

    def stop(self):
        pass  # a daemon thread; it ends with the process


def spawn(argv, stdin, cwd):
    command = [os.path.join(BUILD, "spawn")]
    if stdin:
        command += ["-i", stdin]
    result = subprocess.run(command + argv, cwd=cwd, stdout=subprocess.PIPE, check=True)
    ns, rss, status = (int(field) for field in result.stdout.split())
    return ns / 1e6, rss, status


def percentile(values, fraction):
    ordered = sorted(values)
    position = (len(ordered) - 1) * fraction
    low = int(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d CPUs (nproc), Linux %s" % (model, os.cpu_count(), platform.release())


def versions():
    """The peers' versions, one short phrase each."""
    found = []
    for command, pattern in ((["curl", "--version"], r"curl (\S+)"),
                             (["msmtp", "--version"], r"msmtp version (\S+)"),
                             (["swaks", "--version"], r"swaks version (\S+)"),
                             (["python3", "--version"], r"Python (\S+)")):
        try:
            text = subprocess.run(command, capture_output=True, text=True).stdout
        except OSError:
            continue
        match = re.search(pattern, text)
        if match:
            found.append("%s %s" % (command[0], match.group(1)))
    return ", ".join(found)


def check_namespace():
    interfaces = [line.split(":")[0].strip() for line in open("/proc/net/dev").readlines()[2:]]
    if interfaces != ["lo"]:
        raise SystemExit("bench: run me through bench/run, in a private network namespace "
                         "(interfaces here: %s)" % ", ".join(interfaces))


def send_checked(sink, client, message, workdir):
    """One send: (ms, peak RSS KiB), once the sink got the expected content."""
    stdin = message[client.stdin] if client.stdin else None
    ms, peak, status = spawn(client.argv(message), stdin, workdir)
    content = sink.next_message(timeout=5.0 if status == 0 else 0.5)
    if status != 0 or not same_content(content, message["expected"]):
        detail = "exit status %d" % status
        if not same_content(content, message["expected"]):
            detail += "; the sink got %r" % (content[:200] if content else content)
        raise SystemExit("bench: %s, %s message: %s\n  command: %s" % (
            client.name, message["name"], detail, " ".join(client.argv(message))))
    return ms, peak


def measure(sink, chosen, messages, runs, workdir):
    """times[message][client] and rss[message][client]: one entry per run."""
    times = {m["name"]: {c.name: [] for c in chosen} for m in messages}
    rss = {m["name"]: {c.name: [] for c in chosen} for m in messages}
    warmup = 2
    for run in range(-warmup, runs):
        for message in messages:
            shift = run % len(chosen)
            for client in chosen[shift:] + chosen[:shift]:
                ms, peak = send_checked(sink, client, message, workdir)
                if run >= 0:
                    times[message["name"]][client.name].append(ms)
                    rss[message["name"]][client.name].append(peak)
    return times, rss


ROUND_CLIENTS = ("quillet", "quillet static", "floor")


def measure_rounds(sink, chosen, messages, rounds, workdir):
    """The sends the targets compare, in rounds: quillet, the static build
    when measured, and the floor, each message, back to back, in an order
    turned by one each round, so that each send of a pair is first as often
    as the other and the machine's drift (other load, frequency, caches)
    weighs on both alike. A pair's ratio is taken within its round. Returns
    times and rss, as measure does."""
    by_name = {c.name: c for c in chosen}
    who_sends = [who for who in ROUND_CLIENTS if who in by_name]
    sends = [(by_name[who], m) for m in messages for who in who_sends]
    times = {m["name"]: {who: [] for who in who_sends} for m in messages}
    rss = {m["name"]: {who: [] for who in who_sends} for m in messages}
    warmup = 4
    for number in range(-warmup, rounds):
        shift = number % len(sends)
        for client, message in sends[shift:] + sends[:shift]:
            ms, peak = send_checked(sink, client, message, workdir)
            if number >= 0:
                times[message["name"]][client.name].append(ms)
                rss[message["name"]][client.name].append(peak)
    return times, rss


def summarise(chosen, messages, times, rss):
    rows = []
    for message in messages:
        name = message["name"]
        base_t = times[name]["quillet"]
        base_rss = statistics.median(rss[name]["quillet"])
        for client in chosen:
            t = times[name][client.name]
            ratios = [mine / theirs for mine, theirs in zip(t, base_t)]
            peak = statistics.median(rss[name][client.name])
            rows.append({
                "message": name, "client": client.name, "runs": len(t),
                "median_ms": statistics.median(t), "p25_ms": percentile(t, 0.25),
                "p75_ms": percentile(t, 0.75), "min_ms": min(t), "max_ms": max(t),
                "peak_rss_kib": peak, "time_vs_quillet": statistics.median(ratios),
                "rss_vs_quillet": peak / base_rss,
            })
    return rows


def print_table(rows):
    print("| message | client | median ms | spread ms (p25–p75) | peak RSS MiB | time ÷ quillet | RSS ÷ quillet |")
    print("|---|---|--:|--:|--:|--:|--:|")
    for row in rows:
        print("| %s | %s | %.2f | %.2f–%.2f | %.2f | %.2f× | %.2f× |" % (
            row["message"], row["client"], row["median_ms"], row["p25_ms"], row["p75_ms"],
            row["peak_rss_kib"] / 1024, row["time_vs_quillet"], row["rss_vs_quillet"]))


def write_csv(rows, path, host):
    with open(path, "w", newline="") as out:
        fields = list(rows[0].keys()) + ["machine"]
        writer = csv.DictWriter(out, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            formatted = {key: ("%.4f" % value if isinstance(value, float) else value)
                         for key, value in row.items()}
            formatted["machine"] = host
            writer.writerow(formatted)


def median_interval(values):
    """The median of values and a 95 % confidence interval for it that
    assumes nothing of their distribution: the number of values below the
    true median is binomial (n, 1/2), so the k-th smallest and the k-th
    largest value enclose it with at least 95 % when P(count < k) <= 2.5 %."""
    ordered = sorted(values)
    n = len(ordered)
    k, below = 0, 0  # below: the ways for fewer than k values to fall below
    while k < n // 2 and 40 * (below + math.comb(n, k)) <= 2 ** n:
        below += math.comb(n, k)
        k += 1
    if k == 0:
        return statistics.median(ordered), ordered[0], ordered[-1]
    return statistics.median(ordered), ordered[k - 1], ordered[n - k]


def verdict(low, high, limit):
    """met: the whole interval is within the target; NOT met: the whole
    interval is beyond it; otherwise this run cannot tell."""
    if high <= limit:
        return "met"
    if low > limit:
        return "NOT met"
    return "unclear: the interval holds the target; run again, or with more --rounds"


def targets(messages, round_times, round_rss, times):
    """The targets, from the rounds; the peers' gap from the table."""
    small, large = "small", "32000 B"
    pairs = lambda a, b: [x / y for x, y in zip(a, b)]
    q_small, f_small = round_times[small]["quillet"], round_times[small]["floor"]
    of_floor = lambda name: pairs(round_times[name]["quillet"], round_times[name]["floor"])
    timed = [
        ("quillet ÷ floor, small message", pairs(q_small, f_small), 1.05),
        ("quillet ÷ floor, no body", of_floor("no body"), 1.02),
        ("quillet ÷ floor, 32000 B ASCII", of_floor("32000 B"), 1.02),
        ("quillet ÷ floor, 32000 B UTF-8 (q-p)", of_floor("32000 B UTF-8"), 1.02),
        ("quillet 32000 B ÷ small", pairs(round_times[large]["quillet"], q_small), 1.08),
    ]
    static = "quillet static" in round_times[small]
    if static:
        of_floor_static = lambda name: pairs(round_times[name]["quillet static"], round_times[name]["floor"])
        timed += [
            ("static ÷ floor, small message", of_floor_static(small), 0.70),
            ("static ÷ floor, no body", of_floor_static("no body"), 0.70),
            ("static ÷ floor, 32000 B ASCII", of_floor_static("32000 B"), 0.75),
            ("static ÷ floor, 32000 B UTF-8 (q-p)", of_floor_static("32000 B UTF-8"), 0.75),
            ("static ÷ quillet, small message", pairs(round_times[small]["quillet static"], q_small), None),
        ]
    rss_ratio = (statistics.median(round_rss[small]["quillet"])
                 / statistics.median(round_rss[small]["floor"]))
    peers = [name for name in times[small] if name not in ROUND_CLIENTS]
    fastest_gap = (min(statistics.median(times[small][p]) for p in peers)
                   / statistics.median(times[small]["quillet"]))
    print()
    print("Targets, over %d rounds of quillet%s and the floor sending in turn "
          "(median of the pair ratios, 95 %% confidence interval):" % (
              len(q_small), ", the static build" if static else ""))
    for label, ratios, limit in timed:
        value, low, high = median_interval(ratios)
        if limit is None:
            print("  %-34s %.3f×  [%.3f–%.3f]  (no target)" % (label, value, low, high))
            continue
        print("  %-34s %.3f×  [%.3f–%.3f]  target ≤ %.2f×  %s" % (
            label, value, low, high, limit, verdict(low, high, limit)))
    print("  %-34s %.3f×                  target ≤ %.2f×  %s" % (
        "quillet peak RSS ÷ floor, small", rss_ratio, 1.2, "met" if rss_ratio <= 1.2 else "NOT met"))
    if static:
        static_rss = {name: statistics.median(round_rss[name]["quillet static"])
                      / statistics.median(round_rss[name]["floor"]) for name in round_rss}
        print("  %-34s %.3f×                  target ≤ %.2f×  %s  (%.0f KiB; floor %.0f KiB)" % (
            "static peak RSS ÷ floor, small", static_rss[small], 0.40,
            "met" if static_rss[small] <= 0.40 else "NOT met",
            statistics.median(round_rss[small]["quillet static"]), statistics.median(round_rss[small]["floor"])))
        print("  %-34s %s" % ("static peak RSS ÷ floor, others",
                              ", ".join("%s %.3f×" % item for item in static_rss.items() if item[0] != small)))
    print("  %-34s %.2f×  (fastest peer ÷ quillet in the table; > 1 means below every peer)" % (
        "quillet below every peer", fastest_gap))


def write_messages(workdir, sink, quillet):
    """Writes each message's files into workdir, in the forms each client
    takes, and returns the messages. A text that goes out quoted-printable
    is sent once by quillet through the sink, to learn its content."""
    messages = []
    for name, subject, body in MESSAGES:
        stem = re.sub(r"\W+", "-", name)
        files = {"text": stem + ".txt", "eml": stem + ".eml", "wire": stem + ".wire",
                 "swaks": stem + ".swaks"}
        if body is not None:
            with open(os.path.join(workdir, files["text"]), "wb") as out:
                out.write(body)
        if body is not None and not body.isascii():
            content = quillet_content(sink, quillet, subject, files["text"], workdir)
            content = re.sub(rb"\r\nDate: [^\r\n]*\r\n", b"\r\nDate: Tue, 22 Dec 2026 16:05:09 +0000\r\n",
                             content[:-3], count=1)
            content = re.sub(rb"\r\nMessage-ID: <[0-9a-f]+@", b"\r\nMessage-ID: <" + b"0" * 32 + b"@",
                             content, count=1)
        else:
            content = content_of(subject, files["text"], body)
        # swaks ends the data with CR LF . CR LF of its own, floor sends
        # the end of data from the file, the others add ".\r\n"
        for key, data in (("eml", content), ("swaks", content[:-2]), ("wire", content + b".\r\n")):
            with open(os.path.join(workdir, files[key]), "wb") as out:
                out.write(data)
        messages.append(dict(files, name=name, subject=subject, body=body,
                             expected=content + b".\r\n"))
    return messages


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quillet", required=True)
    parser.add_argument("--static", help="the static build (cmake --preset static-x86_64), measured beside")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=1000,
                        help="rounds of quillet and the floor for the targets")
    parser.add_argument("--csv", default=os.path.join(HERE, "results.csv"))
    parser.add_argument("--sink", choices=["c", "project"], default="c",
                        help="c: bench/sink.c (default); project: serve_sink of tests/e2e")
    options = parser.parse_args()
    check_namespace()
    quillet = os.path.abspath(options.quillet)
    chosen = clients(quillet, options.static and os.path.abspath(options.static))
    workdir = tempfile.mkdtemp(prefix="quillet-bench-")
    sink = None
    try:
        sink = CSink() if options.sink == "c" else ProjectSink()
        messages = write_messages(workdir, sink, quillet)
        host = machine()
        print("quillet benchmark: %d sends per client and message, clients alternating; "
              "sink: %s" % (options.runs, "bench/sink.c" if options.sink == "c"
                            else "serve_sink (tests/e2e)"))
        print("machine: %s" % host)
        print("peers: %s" % versions())
        print()
        times, rss = measure(sink, chosen, messages, options.runs, workdir)
        rows = summarise(chosen, messages, times, rss)
        print_table(rows)
        write_csv(rows, options.csv, host)
        round_times, round_rss = measure_rounds(sink, chosen, messages, options.rounds, workdir)
        targets(messages, round_times, round_rss, times)
        sink.discard()
        print()
        print("CSV written to %s" % options.csv)
    finally:
        if sink:
            sink.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
