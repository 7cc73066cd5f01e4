#!/usr/bin/env python3
"""Runs every end-to-end case against a command, in a network namespace of
its own where the scripted server can listen on 127.0.0.1:25.

    run_e2e.py --command build/quillet
    run_e2e.py --command "wine build-win32/quillet.exe" --setup "wineserver -p" --teardown "wineserver -k"
    run_e2e.py --command build-short/quillet --short-limits

The cases of misbehaving servers (hostile_cases.py) that wait out a time
limit run only with --short-limits, against a build made with
-DQUILLET_SHORT_LIMITS=ON; otherwise they are skipped.

The command may be several words. Each case runs with a fresh temporary
directory as its working directory, holding the case's files.
"""

import argparse
import atexit
import base64
import difflib
import errno
import os
import re
import shlex
import shutil
import signal
import socket
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cases import CASES, HOSTS  # noqa: E402
from hostile_cases import HOSTILE_CASES  # noqa: E402
from option_cases import OPTION_CASES  # noqa: E402
from tls_cases import TLS_CASES, TLS_HOSTS  # noqa: E402
from submission_cases import SUBMISSION_CASES  # noqa: E402
from certificates import make_certificates  # noqa: E402
import message_checks  # noqa: E402
from smtp_server import ScriptedServer, server_context, silent  # noqa: E402


def enter_namespace():
    """Re-runs this script in a new user, mount and network namespace."""
    command = ["unshare", "-rmnu", sys.executable, os.path.abspath(__file__),
               "--inside-namespace"] + sys.argv[1:]
    os.execvp(command[0], command)


def check_namespace():
    # /proc/self/net follows the namespace (/sys/class/net would not).
    with open("/proc/self/net/dev") as devices:
        interfaces = sorted(line.split(":")[0].strip() for line in devices if ":" in line)
    if interfaces != ["lo"]:
        sys.exit("run_e2e: refusing to run outside a private network namespace "
                 "(interfaces: %s)" % ", ".join(interfaces))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def use_test_hosts():
    """The names of the cases, in an /etc/hosts of this mount namespace's
    own: the machine's file with the cases' names added."""
    with open("/etc/hosts") as machine_hosts:
        text = machine_hosts.read()
    hosts = tempfile.NamedTemporaryFile("w", prefix="quillet-e2e-hosts-", delete=False)
    with hosts:
        hosts.write(text.rstrip("\n") + "\n" + HOSTS + TLS_HOSTS)
    # The file stays until the suite ends: a case may mount another over it
    # (unreadable_hosts), and nothing can be mounted over a removed file.
    atexit.register(os.unlink, hosts.name)
    subprocess.run(["mount", "--bind", hosts.name, "/etc/hosts"], check=True)


def own_file(path, text):
    """Puts the text over the file at path (over the file it leads to, should
    it be a link: a link cannot be mounted over), in this mount namespace;
    returns the undo."""
    path = os.path.realpath(path)
    with tempfile.NamedTemporaryFile("w", prefix="quillet-e2e-", delete=False) as own:
        own.write(text)
    try:
        subprocess.run(["mount", "--bind", own.name, path], check=True)
    finally:
        os.unlink(own.name)
    return lambda: subprocess.run(["umount", path], check=True)


# The name servers of the suite, on loopback: one that answers every query
# at once, "no such name", named by the suite's resolv.conf: the machine's
# name servers cannot be reached from the namespace, and C libraries differ
# on that (glibc fails at once, musl waits its timeout out), so a name that
# the hosts file does not hold fails alike on every build; and one that
# never answers, for the cases that want it.
NAME_SERVER = "127.0.0.53"
SILENT_NAME_SERVER = "127.0.0.54"


def no_such_name(query):
    """The reply to a DNS query: its ID, opcode, recursion flag and question,
    with recursion available and RCODE 3 (NXDOMAIN); None for no query."""
    if len(query) < 12 or struct.unpack("!H", query[4:6])[0] != 1:
        return None
    end = 12
    while end < len(query) and query[end] != 0:
        end += 1 + query[end]
    question = query[12:end + 5]
    if len(question) != end + 5 - 12:
        return None
    flags = 0x8000 | (query[2] << 8 & 0x7900) | 0x0080 | 3
    return query[:2] + struct.pack("!HHHHH", flags, 1, 0, 0, 0) + question


def answer_no_such_name(server):
    while True:
        try:
            query, peer = server.recvfrom(4096)
        except OSError:
            return
        reply = no_such_name(query)
        if reply:
            server.sendto(reply, peer)


def use_test_name_server():
    """Names in no hosts file go to the answering name server of the suite
    (resolv.conf and nsswitch.conf of this mount namespace's own: hosts from
    files, then DNS)."""
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((NAME_SERVER, 53))
    threading.Thread(target=answer_no_such_name, args=(server,), daemon=True).start()
    with open("/etc/nsswitch.conf") as machine:
        switch = re.sub(r"(?m)^hosts:.*$", "hosts: files dns", machine.read())
    own_file("/etc/resolv.conf", "nameserver %s\n" % NAME_SERVER)
    own_file("/etc/nsswitch.conf", switch if "hosts:" in switch else switch + "hosts: files dns\n")


def silent_name_server():
    """A name server that takes every query and answers none, the only one
    in the suite's resolv.conf while the case runs (the defaults: 5 s a
    query, twice). Returns the undo."""
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((SILENT_NAME_SERVER, 53))
    # The file is the suite's own (use_test_name_server): written over, not
    # mounted over.
    with open("/etc/resolv.conf", "r+") as conf:
        suite_conf = conf.read()
        conf.seek(0)
        conf.truncate()
        conf.write("nameserver %s\n" % SILENT_NAME_SERVER)

    def undo():
        with open("/etc/resolv.conf", "w") as conf:
            conf.write(suite_conf)
        server.close()
    return undo


def host_name_pattern():
    """The domain of a Message-ID made in the machine's name."""
    name = socket.gethostname()
    valid = re.fullmatch(r"[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*", name)
    return re.escape(name) if valid else "localhost"


DAY = "(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)"
MONTH = "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
PLACEHOLDERS = {
    "{N}": r"-?\d+",
    "{DATE}": r"(%s, [0-3]\d %s \d{4} [0-2]\d:[0-5]\d:[0-6]\d [+-][0-2]\d[0-5]\d)" % (DAY, MONTH),
    "{ID}": r"([0-9a-f]{32})",
    "{HOST}": host_name_pattern(),
    # A field's first line from where it stands and its folded lines.
    "{FOLDED}": r"[^\r\n]*\r\n(?:[ \t][^\r\n]*\r\n)*",
    # A client's TLS handshake records (a ClientHello), as the wire has them.
    "{HANDSHAKE}": r"\x16\x03[\x00-\x04](?s:.*)",
    # The protocol and cipher a TLS handshake negotiated, as the library names them
    # (Wine's SChannel names a GCM suite's hash "<unknown>").
    "{TLS}": r"TLSv1\.[23], [A-Za-z0-9_<>-]+",
    "{CIPHER}": r"[A-Za-z0-9_<>-]+",
    # The rest of a line that differs between builds (the TLS library's name).
    "{LINE}": r"[^\n]*",
}


def captures(template, text):
    """The texts that stand for {DATE} and {ID}, or None when the text does
    not match the template."""
    parts = re.split("(%s)" % "|".join(re.escape(name) for name in PLACEHOLDERS), template)
    pattern = "".join(PLACEHOLDERS[part] if part in PLACEHOLDERS else re.escape(part) for part in parts)
    match = re.fullmatch(pattern, text, re.DOTALL)
    return match.groups() if match else None


def first_difference(expected, actual):
    for index, (a, b) in enumerate(zip(expected, actual)):
        if a != b:
            break
    else:
        index = min(len(expected), len(actual))
    return "at byte %d:\n  expected %r\n  actual   %r" % (
        index, expected[max(0, index - 40):index + 60], actual[max(0, index - 40):index + 60])


TCP_BUFFER_SETTINGS = ["/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"]


def set_tcp_buffers(values):
    """Sets this namespace's TCP buffer sizes; returns the ones before."""
    before = []
    for path, value in zip(TCP_BUFFER_SETTINGS, values):
        with open(path) as setting:
            before.append(setting.read().strip())
        with open(path, "w") as setting:
            setting.write(value)
    return before


# name -> (LOCPATH, None) or (None, why it cannot be made); "dev_null" ->
# (None, why /dev/null cannot be hidden, or None)
locales = {}


# localedef finds a charmap by the name of its file, not by the aliases
# that a locale's name may use.
CHARMAP_FILES = {"SJIS": "SHIFT_JIS", "eucKR": "EUC-KR", "big5hkscs": "BIG5-HKSCS"}


def private_locale(name):
    """A locale such as "de_DE.ISO-8859-1", made with localedef into a
    directory of this run's own, so that the machine need not have it."""
    if name not in locales:
        source, charmap = name.split(".", 1)
        charmap = CHARMAP_FILES.get(charmap, charmap)
        directory = tempfile.mkdtemp(prefix="quillet-locale-")
        try:
            # Shift_JIS and Big5-HKSCS are not ASCII at 0x5C and 0x7E: no
            # locale of ISO C, which localedef says, but a locale as any.
            made = subprocess.run(["localedef", "--no-warnings=ascii", "-i", source, "-f", charmap,
                                   os.path.join(directory, name)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            locales[name] = ((directory, None) if made.returncode == 0 else
                             (None, "localedef cannot make %s: %s" % (name, made.stdout.decode().strip()[-200:])))
        except FileNotFoundError:
            locales[name] = (None, "no localedef to make %s" % name)
    return locales[name]


def without_dev_null():
    """None when a case can run where /dev/null is missing, or why not."""
    if "dev_null" not in locales:
        try:
            probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs none /dev && ! test -e /dev/null"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            locales["dev_null"] = (None, None if probe.returncode == 0 else
                                   "cannot hide /dev/null in a mount namespace: " + probe.stdout.decode().strip())
        except FileNotFoundError:
            locales["dev_null"] = (None, "no unshare to make a mount namespace")
    return locales["dev_null"][1]


ZONES = "/usr/share/zoneinfo"


def zone_path(zone):
    return os.path.join(ZONES, zone)


def unavailable(case):
    """Why the case cannot run here, or None."""
    if case.locale:
        return private_locale(case.locale)[1]
    if case.zone_file and not os.path.isfile(zone_path(case.zone_file)):
        return "no zone file %s (tzdata)" % zone_path(case.zone_file)
    if case.zone_in_localtime and not os.path.exists("/etc/localtime"):
        return "no /etc/localtime to put a zone in the place of"
    if case.no_dev_null:
        return without_dev_null()
    if case.tls_maximum and TLS_VERSIONS[case.tls_maximum] < ssl.TLSVersion.TLSv1_2:
        return old_protocol_refused(case.tls_maximum)
    return None


def unreadable_hosts(directory):
    """A socket in the place of /etc/hosts (opening one fails with ENXIO);
    returns the undo."""
    path = os.path.join(directory, "hosts")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    subprocess.run(["mount", "--bind", path, "/etc/hosts"], check=True)

    def undo():
        subprocess.run(["umount", "/etc/hosts"], check=True)
        listener.close()
    return undo


BINDV6ONLY = "/proc/sys/net/ipv6/bindv6only"


def ipv6_only_sockets():
    """IPv6 sockets IPv6-only by default in this namespace; returns the undo."""
    with open(BINDV6ONLY) as setting:
        before = setting.read()
    with open(BINDV6ONLY, "w") as setting:
        setting.write("1")

    def undo():
        with open(BINDV6ONLY, "w") as setting:
            setting.write(before)
    return undo


def old_protocol_refused(version):
    """None when this machine's OpenSSL still lets a server speak the old
    protocol (at security level 0), or why not: a handshake of its own
    between two memory buffers."""
    if "old_protocol" not in locales:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            client.check_hostname = False
            client.verify_mode = ssl.CERT_NONE
            client.set_ciphers("DEFAULT:@SECLEVEL=0")
            client.minimum_version = client.maximum_version = TLS_VERSIONS[version]
            server = server_context(*made_certificates.pair("good"), maximum=TLS_VERSIONS[version])
        pipes = [(ssl.MemoryBIO(), ssl.MemoryBIO()) for _ in range(2)]
        sessions = [client.wrap_bio(*pipes[0]), server.wrap_bio(*pipes[1], server_side=True)]
        done = [False, False]
        reason = None
        for _ in range(10):
            for this in (0, 1):
                try:
                    sessions[this].do_handshake()
                    done[this] = True
                except ssl.SSLWantReadError:
                    pass
                except ssl.SSLError as error:
                    reason = "the system's OpenSSL refuses a %s handshake: %s" % (version, error.reason)
                pipes[1 - this][0].write(pipes[this][1].read())
        if not reason and not all(done):
            reason = "the system's OpenSSL completes no %s handshake" % version
        locales["old_protocol"] = (None, reason)
    return locales["old_protocol"][1]


# The test CA and the servers' certificates, made once the suite is in its
# namespaces (certificates.py), in a directory removed when it ends.
made_certificates = None

TLS_VERSIONS = {"TLSv1_1": ssl.TLSVersion.TLSv1_1, "TLSv1_2": ssl.TLSVersion.TLSv1_2,
                "TLSv1_3": ssl.TLSVersion.TLSv1_3}


def tls_1_3_offered(command, windows):
    """Whether the program offers TLS 1.3, and why a row for the other kind
    is skipped: BearSSL offers TLS 1.2 at most (its --version says so), and
    so does Wine's SChannel, which a program under Wine cannot tell."""
    if windows:
        return False, "Wine offers TLS 1.2 only"
    version = subprocess.run(command + ["--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    if b"TLS 1.2 only" in version:
        return False, "this build offers TLS 1.2 only"
    return True, "this build offers TLS 1.3"


def with_certificates(text):
    """A row's argument or variable with the files it names put in."""
    return text.replace("{CA}", made_certificates.ca).replace("{ANCHOR}", made_certificates.self_signed_anchor)


def tls_context(case):
    if case.certificate is None:
        return None
    maximum = TLS_VERSIONS[case.tls_maximum] if case.tls_maximum else None
    minimum = TLS_VERSIONS[case.tls_minimum] if case.tls_minimum else None
    return server_context(*made_certificates.pair(case.certificate), maximum=maximum, minimum=minimum)


# The system's store of trusted certificates: Debian's bundle (which
# BearSSL and Wine read) and the hashed links beside it (which OpenSSL reads).
SYSTEM_CERTIFICATES = "/etc/ssl/certs"
SYSTEM_BUNDLE = "ca-certificates.crt"


def test_ca_in_system_store():
    """A directory of this mount namespace's own over the system's store,
    holding the test CA alone, as a bundle and hashed (openssl rehash).
    Returns the undo."""
    directory = tempfile.mkdtemp(prefix="quillet-e2e-certs-")
    shutil.copy(made_certificates.ca, os.path.join(directory, SYSTEM_BUNDLE))
    # One file for each CA, as Debian's store has them, for the hashed links.
    end = "-----END CERTIFICATE-----\n"
    with open(made_certificates.ca) as bundle:
        authorities = [block + end for block in bundle.read().split(end) if block.strip()]
    for index, authority in enumerate(authorities):
        with open(os.path.join(directory, "quillet-test-ca-%d.pem" % index), "w") as single:
            single.write(authority)
    subprocess.run(["openssl", "rehash", directory], check=True, stderr=subprocess.DEVNULL)
    store = os.path.realpath(SYSTEM_CERTIFICATES)
    subprocess.run(["mount", "--bind", directory, store], check=True)

    def undo():
        subprocess.run(["umount", store], check=True)
        shutil.rmtree(directory, ignore_errors=True)
    return undo


def run_case(case, command, timeout):
    """Returns (list of problems, milliseconds)."""
    with tempfile.TemporaryDirectory(prefix="quillet-e2e-hosts-") as directory:
        undo = [unreadable_hosts(directory)] if case.hosts_unreadable else []
        undo += [ipv6_only_sockets()] if case.ipv6_only_sockets else []
        try:
            return run_case_in_machine(case, command, timeout)
        finally:
            for step in reversed(undo):
                step()


def run_case_in_machine(case, command, timeout):
    quiet = [held for host in case.silent for held in silent(host)]
    undo_name_server = silent_name_server() if case.silent_name_server else None
    # The suite's UTS namespace is its own: a case may rename the machine.
    machine = socket.gethostname()
    if case.host_name is not None:
        socket.sethostname(case.host_name)
    undo_bundle = test_ca_in_system_store() if case.test_ca_in_system_bundle else None
    if case.zone_in_localtime:
        # Over the file that /etc/localtime leads to, should it be a link:
        # a link cannot be mounted over.
        subprocess.run(["mount", "--bind", zone_path(case.zone_file), "/etc/localtime"], check=True)
    try:
        return run_case_with_buffers(case, command, timeout)
    finally:
        for held in quiet:
            held.close()
        if undo_name_server:
            undo_name_server()
        if undo_bundle:
            undo_bundle()
        if case.host_name is not None:
            socket.sethostname(machine)
        if case.zone_in_localtime:
            subprocess.run(["umount", "/etc/localtime"], check=True)


def run_case_with_buffers(case, command, timeout):
    if case.small_tcp_buffers:
        before = set_tcp_buffers(["4096 4096 4096"] * 2)
        try:
            return run_case_as_set(case, command, timeout)
        finally:
            set_tcp_buffers(before)
    return run_case_as_set(case, command, timeout)


def stop_and_continue(process):
    """Stops and continues the process every 20 ms until it has ended, as
    Ctrl-Z and fg would (or a debugger attaching)."""
    while process.poll() is None:
        try:
            os.kill(process.pid, signal.SIGSTOP)
            time.sleep(0.002)
        finally:
            try:
                os.kill(process.pid, signal.SIGCONT)
            except ProcessLookupError:
                return
        time.sleep(0.02)


def start(case, command, directory):
    """Starts the command as the case wants its standard streams."""
    arguments = command + [with_certificates(argument) for argument in case.args]
    closed = case.closed_streams
    no_dev_null = case.no_dev_null
    if closed or no_dev_null or case.file_limit:
        # An empty /dev of a mount namespace of the case's own.
        script = (("mount -t tmpfs none /dev && " if no_dev_null else "") +
                  ("ulimit -n %d && " % case.file_limit if case.file_limit else "") +
                  'exec "$@" ' + " ".join("%s>&-" % fd for fd in closed))
        arguments = (["unshare", "-m"] if no_dev_null else []) + ["sh", "-c", script, "sh"] + arguments
    # The machine's own choice of a TLS trust store stays out of the cases:
    # a row names its own, or has the system's.
    machine = {name: value for name, value in os.environ.items() if name not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
    environment = dict(machine, **{name: with_certificates(value) for name, value in case.env.items()})
    if case.zone_in_localtime:
        environment = {name: value for name, value in (environment or os.environ).items() if name != "TZ"}
    if case.locale:
        environment = dict(environment or os.environ, LOCPATH=private_locale(case.locale)[0], LC_ALL=case.locale)
    if case.stdin is not None:
        stdin = subprocess.PIPE
    elif case.stdin_file:
        stdin = open(os.path.join(directory, case.stdin_file), "rb")
    else:
        stdin = None
    if not case.stderr_broken_pipe:
        try:
            return subprocess.Popen(arguments, cwd=directory, stdin=stdin, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=environment, start_new_session=case.no_terminal)
        finally:
            if case.stdin_file:
                stdin.close()
    # Standard error is a pipe whose reader has gone.
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        return subprocess.Popen(arguments, cwd=directory, stdout=subprocess.PIPE, stderr=write_end,
                                env=environment)
    finally:
        os.close(write_end)


def run_case_as_set(case, command, timeout):
    with tempfile.TemporaryDirectory(prefix="quillet-e2e-") as directory:
        for name, content in case.files.items():
            if content is None:  # a directory
                os.mkdir(os.path.join(directory, name))
                continue
            with open(os.path.join(directory, name), "wb") as file:
                file.write(content)
            if name in case.file_modes:
                os.chmod(os.path.join(directory, name), case.file_modes[name])
        server = (ScriptedServer(case.script, host=case.host, port=case.port, tls=tls_context(case))
                  if case.script is not None else None)
        started = time.monotonic()
        started_wall = time.time()
        process = start(case, command, directory)
        if server:
            server.client = process
        signaller = None
        if case.stop_and_continue:
            signaller = threading.Thread(target=stop_and_continue, args=(process,))
            signaller.start()
        try:
            stdout, stderr = process.communicate(input=case.stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            if server:
                server.wait()
            return ["no exit within %s s" % timeout], timeout * 1000
        finally:
            if signaller:
                signaller.join()
        result = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr or b"")
        elapsed = (time.monotonic() - started) * 1000
        received = server.wait() if server else b""

    problems = []
    if result.returncode != case.status:
        problems.append("exit status %d, expected %d" % (result.returncode, case.status))
    if captures(case.stdout, result.stdout.decode("latin-1")) is None:
        problems.append("standard output %r, expected %r" % (result.stdout[:200], case.stdout[:200]))
    stderr = result.stderr.decode("latin-1")
    # A tuple holds the transcripts a race between client and server allows.
    templates = case.stderr if isinstance(case.stderr, tuple) else (case.stderr,)
    shown = [found for found in (captures(template, stderr) for template in templates) if found is not None]
    if not shown:
        diff = difflib.unified_diff(templates[0].splitlines(True), stderr.splitlines(True),
                                    "expected", "actual", n=1)
        problems.append("transcript differs:\n" + "".join("       %r\n" % line for line in diff))
    sent = captures(case.wire.decode("latin-1"), received.decode("latin-1"))
    if sent is None:
        problems.append("server received other bytes " + first_difference(case.wire, received))
    elif shown and shown[0] and sent and shown[0] != sent:
        problems.append("transcript shows %r, the wire holds %r" % (shown[0], sent))
    problems += secret_problems(case, result.stdout + result.stderr)
    problems += memory_problems(case, server.memories if server else [])
    message_checks.run_between = (started_wall, started_wall + elapsed / 1000)
    problems += message_checks.check(case, received)
    if case.sni is not None and server.sni != (case.sni or None):
        problems.append("the client's hello named %r, expected %r" % (server.sni, case.sni or None))
    if case.limit is not None:
        problems += limit_problems(case.limit, server.silence if server else elapsed / 1000)
    return problems, elapsed


def secret_problems(case, shown):
    """The case's password shown raw, or in any base64 that AUTH sends it in
    (alone, as LOGIN answers it, or behind the user as PLAIN does)."""
    if case.secret is None:
        return []
    secret = case.secret.encode()
    forms = {"raw": secret, "base64": base64.b64encode(secret)}
    # Wherever it stands in a longer base64 text, two of its three
    # alignments show as a run of whole characters of their own.
    for offset in range(3):
        encoded = base64.b64encode(b"\0" * offset + secret)[4:-4]
        forms["base64 at offset %d" % offset] = encoded
    return ["the password shows %s" % form for form, text in forms.items() if text and text in shown]


def memory_problems(case, memories):
    """The password, or any piece of it in base64 that AUTH sent (8
    characters, 6 of its bytes, at each of the three alignments), in the
    memory the script read once the login was over."""
    if not case.reads_memory:
        return []
    if not memories or not all(memories):
        return ["the script read none of the program's memory"]
    secret = case.secret.encode()
    pieces = [secret]
    for offset in range(3):
        encoded = base64.b64encode(b"\0" * offset + secret)[4:-4]
        pieces += [encoded[at:at + 8] for at in range(0, len(encoded) - 7, 4)]
    found = sorted({piece.decode() for memory in memories for piece in pieces if piece in memory})
    return ["the program's memory after the login holds the password: %s" % ", ".join(found)] if found else []


# How much later than its limit a wait may end: the exit itself, and a
# program under valgrind, take some time.
LIMIT_SLACK = 1.0


def limit_problems(limit, waited):
    """A wait that ended before its limit, or long after it, holds another."""
    if waited is None:
        return ["the server saw no silence: its script did not run to the end"]
    if limit - 0.05 <= waited < limit + LIMIT_SLACK:
        return []
    return ["waited %.2f s, the limit is %g s" % (waited, limit)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", required=True, help="the command under test")
    parser.add_argument("--filter", default="", help="run only cases whose name contains this")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds a case may take")
    parser.add_argument("--setup", help="command to run in the namespace before the cases")
    parser.add_argument("--teardown", help="command to run in the namespace after the cases")
    parser.add_argument("--short-limits", action="store_true",
                        help="the command is a build with QUILLET_SHORT_LIMITS: run the cases that need it")
    parser.add_argument("--short-limits-only", action="store_true",
                        help="run only the cases that need a build with QUILLET_SHORT_LIMITS (implies --short-limits)")
    parser.add_argument("--stdout-taken", action="store_true",
                        help="the command reports on standard output (valgrind --log-fd=1): "
                             "skip the cases that close it")
    parser.add_argument("--inside-namespace", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    options.short_limits = options.short_limits or options.short_limits_only
    if not options.inside_namespace:
        enter_namespace()
    check_namespace()
    use_test_hosts()
    use_test_name_server()

    # Cases run in directories of their own: files named by the command
    # (the program, or the .exe that wine runs) are taken from here.
    command = [os.path.abspath(word) if os.sep in word and os.path.exists(word) else word
               for word in shlex.split(options.command)]
    windows = any(word.lower().endswith(".exe") for word in command)
    # The system's own charset, for 8-bit text that is not UTF-8: the ANSI
    # code page on Windows (Wine's default is 1252), none on POSIX.
    PLACEHOLDERS["{CHARSET}"] = "windows-1252" if windows else "unknown-8bit"
    # The error of a wait that ran out of its time limit.
    PLACEHOLDERS["{TIMEDOUT}"] = "10060" if windows else str(errno.ETIMEDOUT)
    message_checks.local_charset = PLACEHOLDERS["{CHARSET}"]
    message_checks.zone_as_glibc = not windows
    newest_tls = tls_1_3_offered(command, windows)
    global made_certificates
    certificate_directory = tempfile.mkdtemp(prefix="quillet-e2e-certificates-")
    made_certificates = make_certificates(certificate_directory)
    if options.setup:
        subprocess.run(shlex.split(options.setup), check=True)
    passed, failed, skipped, delivered_ms = 0, 0, 0, []
    try:
        for case in CASES + HOSTILE_CASES + OPTION_CASES + TLS_CASES + SUBMISSION_CASES:
            if options.filter not in case.name or (options.short_limits_only and not case.needs_short_limits):
                continue
            if case.not_on_windows and windows:
                skipped += 1
                print("skip %-45s (%s)" % (case.name, case.not_on_windows if isinstance(case.not_on_windows, str)
                                           else "its arguments cannot reach a Windows program"))
                continue
            if case.only_on_windows and not windows:
                skipped += 1
                print("skip %-45s (%s)" % (case.name, case.only_on_windows))
                continue
            if case.offers_tls_1_3 is not None and case.offers_tls_1_3 != newest_tls[0]:
                skipped += 1
                print("skip %-45s (%s)" % (case.name, newest_tls[1]))
                continue
            if case.needs_short_limits and not options.short_limits:
                skipped += 1
                print("skip %-45s (needs a build with QUILLET_SHORT_LIMITS)" % case.name)
                continue
            if case.past_short_connect_limit and options.short_limits:
                skipped += 1
                print("skip %-45s (takes longer than the short-limits build's connect limit)" % case.name)
                continue
            if case.reads_memory and "valgrind" in (os.path.basename(word) for word in command):
                skipped += 1
                print("skip %-45s (valgrind's memory is not the program's alone)" % case.name)
                continue
            if case.file_limit and "valgrind" in (os.path.basename(word) for word in command):
                skipped += 1
                print("skip %-45s (valgrind keeps descriptors of its own under the limit)" % case.name)
                continue
            if "1" in case.closed_streams and options.stdout_taken:
                skipped += 1
                print("skip %-45s (it closes the standard output that the command reports on)" % case.name)
                continue
            cannot = unavailable(case)
            if cannot and os.environ.get("CI") != "true":
                skipped += 1
                print("skip %-45s (%s)" % (case.name, cannot))
                continue
            problems, elapsed = run_case(case, command, options.timeout) if not cannot else ([cannot], 0)
            if problems:
                failed += 1
                print("FAIL %-45s %7.1f ms" % (case.name, elapsed))
                for problem in problems:
                    print("     " + problem)
            else:
                passed += 1
                print("ok   %-45s %7.1f ms" % (case.name, elapsed))
                # Not those that wait for silent addresses on purpose.
                if case.status == 0 and case.wire and not case.silent:
                    delivered_ms.append(elapsed)
    finally:
        if options.teardown:
            subprocess.run(shlex.split(options.teardown))
        shutil.rmtree(certificate_directory, ignore_errors=True)
        for directory, _ in locales.values():
            if directory:
                shutil.rmtree(directory, ignore_errors=True)
    # Across the cases: the Message-IDs' random bits.
    bit_problems = message_checks.random_bits_problems()
    if bit_problems is not None:
        if bit_problems:
            failed += 1
            print("FAIL %-45s" % "message_ids_vary_in_every_bit")
            for problem in bit_problems[:8]:
                print("     " + problem)
        else:
            passed += 1
            print("ok   %-45s (%d messages)" % ("message_ids_vary_in_every_bit", len(message_checks.ids_seen)))
    if delivered_ms:
        # A content write held back by Nagle's algorithm would show here as
        # some 40 ms per message.
        print("delivered messages: median %.1f ms, slowest %.1f ms, over %d cases" % (
            statistics.median(delivered_ms), max(delivered_ms), len(delivered_ms)))
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    # A run of only the short-limits cases may find none under its filter.
    return 1 if failed or not (passed or options.short_limits_only) else 0


if __name__ == "__main__":
    sys.exit(main())
