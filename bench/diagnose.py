"""Where quillet's time goes: syscall counts beside the floor's (strace -c),
what happens on the socket between the 354 and the 250 (strace -ttt), and
perf stat's task clock, context switches and page faults, for each message of
the benchmark; with --static, the static build beside the dynamic one and
the floor: system calls, page faults and instructions (callgrind, which
counts them the same every run, where perf cannot here). A diagnosis, not a
measurement: strace slows every call.

Run through bench/run, after its table, or on its own inside a private
network namespace (bench/run builds the helpers it uses):

    unshare -rn sh -c 'ip link set lo up && exec python3 bench/diagnose.py --quillet build/quillet'
"""

import argparse
import os
import re
import shutil
import subprocess
import tempfile

from bench import CSink, check_namespace, clients, write_messages

STRACE_ROW = re.compile(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d+\s+)?(\w+)\s*$")


def strace_counts(argv, workdir, stdin):
    """Syscall counts of one send, from strace -c."""
    report = os.path.join(workdir, "strace-c.txt")
    with open(stdin or os.devnull, "rb") as given:
        subprocess.run(["strace", "-f", "-c", "-o", report, "--"] + argv, cwd=workdir,
                       stdin=given, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
    counts = {}
    for line in open(report):
        match = STRACE_ROW.match(line)
        if match and match.group(3) != "total":
            counts[match.group(3)] = int(match.group(1))
    return counts


CALL = re.compile(r"^(?:(\d+)\s+)?(\d+\.\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)[^<]*(?:<(\d+\.\d+)>)?$")
OUT_CALLS = {"write", "send", "sendto", "sendmsg", "writev"}
IN_CALLS = {"read", "recv", "recvfrom", "recvmsg", "readv"}
WAIT_CALLS = {"poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait"}


def strace_timeline(argv, workdir):
    """What happens on the socket between the DATA reply and the 250."""
    trace = os.path.join(workdir, "strace-t.txt")
    subprocess.run(["strace", "-f", "-ttt", "-T", "-s", "24", "-o", trace, "--"] + argv,
                   cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    socket_fd = None
    nodelay = False
    events = []  # (kind, time, bytes, duration)
    for line in open(trace):
        match = CALL.match(line.strip())
        if not match:
            continue
        _, stamp, name, args, result, duration = match.groups()
        first = args.split(",")[0].strip()
        if name == "socket" and "SOCK_STREAM" in args and int(result) >= 0:
            socket_fd = result
        elif name == "setsockopt" and first == socket_fd and "TCP_NODELAY" in args:
            nodelay = True
        elif socket_fd is not None and first == socket_fd:
            kind = ("out" if name in OUT_CALLS else "in" if name in IN_CALLS
                    else "wait" if name in WAIT_CALLS else None)
            if kind:
                events.append((kind, float(stamp), int(result), float(duration or 0), args))
        elif name in WAIT_CALLS and socket_fd is not None and ("fd=%s" % socket_fd) in args:
            events.append(("wait", float(stamp), int(result), float(duration or 0), args))
    # the content: from the read that returns the 354 to the read that returns the 250
    start = next((i for i, e in enumerate(events) if e[0] == "in" and '"354' in e[4]), None)
    if start is None:
        return None
    writes, waits_between, reply_wait, waited = [], 0, 0.0, False
    for kind, stamp, size, duration, args in events[start + 1:]:
        if kind == "out":
            waits_between += 1 if waited and writes else 0
            writes.append((stamp, size))
            reply_wait, waited = 0.0, False
        else:
            waited = True
            reply_wait += duration
            if kind == "in":
                break
    return {"nodelay": nodelay, "writes": writes, "reply_wait_ms": reply_wait * 1000,
            "waits_between": waits_between}


def perf_stat(argv, workdir, repeat=20):
    if not shutil.which("perf"):
        return None
    result = subprocess.run(["perf", "stat", "-x", ",", "-r", str(repeat), "-e",
                             "task-clock,context-switches,page-faults", "--"] + argv,
                            cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    figures = {}
    for line in result.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 3 and fields[0] and fields[0][0].isdigit():
            figures[fields[2].split(":")[0]] = float(fields[0])
    return figures or None


def instructions(argv, workdir):
    """Instructions of one run, all of them (start, C library, program), as
    callgrind counts them; None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--"] + argv,
                            cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    match = re.search(r"Collected : (\d+)", result.stderr)
    return int(match.group(1)) if match else None


def static_beside(chosen, messages, workdir):
    """The static build, the dynamic one and the floor: what each run costs
    in system calls, page faults and instructions."""
    print()
    print("The static build beside the dynamic one and the floor, per message "
          "(system calls: strace -c; page faults: perf stat; instructions: callgrind):")
    by_name = {c.name: c for c in chosen}
    for message in messages:
        print("  %s:" % message["name"])
        for who in ("quillet static", "quillet", "floor"):
            argv = by_name[who].argv(message)
            calls = sum(strace_counts(argv, workdir, None).values()) if shutil.which("strace") else None
            faults = (perf_stat(argv, workdir) or {}).get("page-faults")
            counted = instructions(argv, workdir)
            print("    %-15s %s system calls, %s page faults, %s instructions" % (
                who, "-" if calls is None else "%d" % calls, "-" if faults is None else "%.0f" % faults,
                "-" if counted is None else "{:,}".format(counted)))


def where_time_goes(chosen, messages, workdir):
    print()
    print("Where quillet's time goes (transcript to /dev/null, as in the timing runs):")
    by_name = {c.name: c for c in chosen}
    if not shutil.which("strace"):
        print("  strace is missing: no syscall summary")
    for message in messages:
        name = message["name"]
        if shutil.which("strace"):
            counts = {}
            for who in ("quillet", "floor"):
                client = by_name[who]
                counts[who] = strace_counts(client.argv(message), workdir, None)
            quillet = counts["quillet"]
            top = sorted(quillet.items(), key=lambda item: -item[1])[:8]
            print("  %s: %d syscalls per message (floor: %d); most: %s" % (
                name, sum(quillet.values()), sum(counts["floor"].values()),
                ", ".join("%s %d" % item for item in top)))
            timeline = strace_timeline(by_name["quillet"].argv(message), workdir)
            if timeline is None:
                print("    no DATA reply seen on the socket in the trace")
            else:
                sizes = [size for _, size in timeline["writes"]]
                span = (timeline["writes"][-1][0] - timeline["writes"][0][0]) * 1000 if sizes else 0
                print("    TCP_NODELAY %s; after the 354: %d write%s (%s bytes) within %.3f ms, "
                      "%s; then %.3f ms blocked until the 250 "
                      "(under strace)" % (
                          "set" if timeline["nodelay"] else "NOT set", len(sizes),
                          "" if len(sizes) == 1 else "s", "+".join(map(str, sizes)), span,
                          "no read or poll between them" if not timeline["waits_between"]
                          else "%d waits on the socket between them" % timeline["waits_between"],
                          timeline["reply_wait_ms"]))
        figures = perf_stat(by_name["quillet"].argv(message), workdir)
        if figures:
            print("    perf stat: %.2f ms task-clock, %d context switches, "
                  "%d page faults per message" % (
                      figures.get("task-clock", 0),
                      figures.get("context-switches", 0), figures.get("page-faults", 0)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quillet", required=True)
    parser.add_argument("--static")
    # bench/run hands on all of bench.py's options: only --quillet counts here.
    options, _ = parser.parse_known_args()
    check_namespace()
    quillet = os.path.abspath(options.quillet)
    static = options.static and os.path.abspath(options.static)
    chosen = clients(quillet, static)
    workdir = tempfile.mkdtemp(prefix="quillet-diagnose-")
    sink = None
    try:
        sink = CSink()
        messages = write_messages(workdir, sink, quillet)
        sink.discard()
        where_time_goes(chosen, messages, workdir)
        if static:
            static_beside(chosen, messages, workdir)
    finally:
        if sink:
            sink.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
