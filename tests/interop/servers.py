"""The real servers of the interoperability suite (tests/interop/run): how
each is set up in a work directory of its own on 127.0.0.1:25, told to be
available or not (with the reason), started, and stopped; and where each
leaves what it delivered.

SERVERS lists them in the order the suite runs them: (name, available,
start), where available() returns None or why the server cannot run here,
and start(work, recipients, account) returns a Server that delivers mail for
the recipients (the addresses Postfix is told to accept; the others take
any). Each also listens on the submission ports of 127.0.0.1 and ::1, 465
(TLS from the first byte) and 587 (STARTTLS required), with the account's
certificate and a login required before MAIL: the account's user with its
password, any other refused with 535. A password goes to a server through
its environment (SUBMISSION_PASSWORD), never its command line.
"""

import contextlib
import fcntl
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PYTHON = "/usr/bin/python3"  # the python that has python3-aiosmtpd
WAIT = 10.0  # seconds to wait for a server to start, deliver, or log
IN_NAMESPACE = "QUILLET_INTEROP_NETNS"  # "root" or "user": how the suite's namespace was made


class Failure(Exception):
    """What a case found wrong."""

class Account:
    """What the submission ports use: the server's certificate chain and key
    files (made for the run, for 127.0.0.1 and ::1, by the CA whose
    certificate is ca) and the test account."""

    def __init__(self, ca, certificate, key, user, password):
        self.ca, self.certificate, self.key = ca, certificate, key
        self.user, self.password = user, password

    def install(self, etc):
        """Copies the certificate and key into etc/ as server.pem and
        server.key, where the server's configuration names them."""
        for source, name in ((self.certificate, "server.pem"), (self.key, "server.key")):
            shutil.copyfile(source, os.path.join(etc, name))
        os.chmod(os.path.join(etc, "server.key"), 0o600)


class Server:
    """A running server: where it delivers, where it logs, how to read it."""

    def __init__(self, name, delivered, log, delivered_form, session_over, clean_quit,
                 strip_added=lambda message: message,
                 refusal=lambda rcpt: "550 5.1.1 <%s>" % rcpt,
                 null_sender="", logged_in=None, login_refused=None, tls_unavailable=lambda: None):
        self.name = name
        self.delivered = delivered        # directory of RECIPIENT, RECIPIENT.envelope
        self.log = log                    # the server's log file
        self.delivered_form = delivered_form  # content -> bytes expected on delivery
        self.strip_added = strip_added    # delivered -> without what the server added
        self.session_over = session_over  # log text -> has the session ended?
        self.clean_quit = clean_quit      # log text -> did it end with QUIT and 221?
        self.refusal = refusal            # recipient -> what the log shows of its refusal
        self.null_sender = null_sender    # how its envelope shows the null reverse-path
        self.logged_in = logged_in        # user -> what the log shows of a login taken
        self.login_refused = login_refused  # user -> what it shows of a password refused
        self.tls_unavailable = tls_unavailable  # () -> None, or why its TLS cannot be used here

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def log_since(self, offset):
        with open(self.log, "rb") as log:
            log.seek(offset)
            return log.read().decode("utf-8", "replace")


def write_settled(path, text):
    """Writes a Postfix configuration or table file, dated a minute back:
    Postfix re-reads a file changed within the last second, in 300 ms steps,
    to be sure it sees it whole; a fresh one would delay each start by ~1 s."""
    with open(path, "w") as out:
        out.write(text)
    past = time.time() - 60
    os.utime(path, (past, past))


def render(template, directory, target):
    with open(os.path.join(HERE, template)) as source:
        write_settled(target, source.read().replace("@DIR@", directory))


def listening(table_path, addresses):
    with open(table_path) as table:
        return any(row.split()[1] in addresses and row.split()[3] == "0A" for row in table.readlines()[1:])


# Port 25 of 127.0.0.1 and of ::1, or of a socket that takes both.
ANY_V6 = "0" * 32 + ":0019"
V4_LISTENING = ("/proc/net/tcp", {"0100007F:0019"}), ("/proc/net/tcp6", {ANY_V6})
V6_LISTENING = ("/proc/net/tcp6", {"0" * 24 + "01000000:0019", ANY_V6})


def wait_listening(process, what, output=None):
    """Waits until something listens on 127.0.0.1:25 and [::1]:25 in this
    namespace; output: the file of the server's own messages, shown if it
    exits."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if any(listening(*table) for table in V4_LISTENING) and listening(*V6_LISTENING):
            return
        if process.poll() is not None:
            said = ""
            if output and os.path.exists(output):
                with open(output, "rb") as out:
                    said = ": " + out.read()[-600:].decode("utf-8", "replace").strip()
            raise RuntimeError("%s exited with status %d at start%s"
                               % (what, process.returncode, said))
        time.sleep(0.01)
    raise RuntimeError("%s did not listen on 127.0.0.1:25 and [::1]:25 within %gs" % (what, WAIT))


def stop(process, how):
    """Stops a server process and everything it started."""
    try:
        how()
        process.wait(WAIT)
    except Exception:
        pass
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def sbin_program(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + os.pathsep + "/usr/sbin")


def postfix_program():
    return sbin_program("postfix")


def postfix_available():
    if os.environ.get(IN_NAMESPACE) != "root":
        return "needs root: Postfix changes user (under unshare -rmn it stops at setgid)"
    if not postfix_program():
        return "postfix is not installed (Debian package postfix)"
    if not sbin_program("saslpasswd2"):
        return "saslpasswd2 is not installed (Debian package sasl2-bin)"
    return None


def strip_received(message):
    """Removes the Received: header smtpd puts in front (its first line and
    the indented lines continuing it), which must be there. main.cf keeps
    Postfix from adding or rewriting any other header; pipe adds none."""
    if not message.startswith(b"Received: from SMTPmail "):
        raise Failure("no Received: header of Postfix in front: %r" % message[:60])
    lines = message.split(b"\n")
    rest = 1
    while rest < len(lines) and lines[rest][:1] in (b" ", b"\t"):
        rest += 1
    return b"\n".join(lines[rest:])


def postfix_accounts(etc, account):
    """etc/sasl/smtpd.conf and the sasldb it names, holding the account
    (user@interop.test: smtpd_sasl_local_domain is the realm), readable by
    the postfix user that smtpd runs as. Debian's smtpd reads its Cyrus
    configuration from the sasl directory beside main.cf, whatever
    cyrus_sasl_config_path says."""
    os.mkdir(os.path.join(etc, "sasl"), 0o755)
    render(os.path.join("postfix", "smtpd.conf"), os.path.dirname(etc),
           os.path.join(etc, "sasl", "smtpd.conf"))
    sasldb = os.path.join(etc, "sasldb2")
    made = subprocess.run([sbin_program("saslpasswd2"), "-f", sasldb, "-p", "-c", "-u", "interop.test",
                           account.user], input=account.password.encode(), capture_output=True)
    if made.returncode:
        raise RuntimeError("saslpasswd2 failed: " + made.stderr.decode(errors="replace").strip())
    # Owned by root, as postfix check wants; smtpd reads it as postfix.
    shutil.chown(sasldb, "root", "postfix")
    os.chmod(sasldb, 0o640)
    account.install(etc)


@contextlib.contextmanager
def postfix(work, recipients, account, configure=None):
    """A private Postfix instance from tests/interop/postfix, in work/;
    configure(), when given, adds to its configuration before it starts."""
    etc, log, queue = (os.path.join(work, d) for d in ("etc", "log", "queue"))
    delivered = os.path.join(work, "delivered")
    os.chmod(work, 0o755)  # pipe runs the save script as nobody
    for directory in (etc, log, queue, delivered):
        os.mkdir(directory, 0o755)
    shutil.chown(delivered, "nobody")
    for name in ("main.cf", "master.cf", "save-message"):
        render(os.path.join("postfix", name), work, os.path.join(etc, name))
    os.chmod(os.path.join(etc, "save-message"), 0o755)
    postfix_accounts(etc, account)
    write_settled(os.path.join(etc, "recipients"), "".join(
        "%s ok\n" % address for address in recipients))
    if configure:
        configure()
    command = [postfix_program(), "-c", etc]
    check = subprocess.run(command + ["check"], capture_output=True, text=True)
    if check.returncode:
        raise RuntimeError("postfix check failed: " + (check.stderr or check.stdout).strip())
    with open(os.path.join(log, "start-fg.out"), "wb") as out:
        master = subprocess.Popen(command + ["start-fg"], stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=out, start_new_session=True)
    try:
        wait_listening(master, "postfix")

        # pipe hands the message over with LF line ends.
        yield Server("postfix", delivered, os.path.join(log, "maillog"),
                     delivered_form=lambda content: content.replace(b"\r\n", b"\n"),
                     strip_added=strip_received, null_sender="MAILER-DAEMON",
                     session_over=lambda text: "disconnect from" in text,
                     clean_quit=lambda text: any(
                         "disconnect from" in line and " quit=1 " in line
                         for line in text.splitlines()) and "lost connection" not in text,
                     logged_in=lambda user: "sasl_method=PLAIN, sasl_username=%s@interop.test" % user,
                     login_refused=lambda user: "SASL PLAIN authentication failed")
    finally:
        stop(master, lambda: subprocess.run(command + ["stop"], capture_output=True))


def aiosmtpd_available():
    if not os.path.exists(DEBIAN_PYTHON):
        return DEBIAN_PYTHON + " is missing"
    probe = subprocess.run([DEBIAN_PYTHON, "-c", "import aiosmtpd"], capture_output=True)
    if probe.returncode:
        return "aiosmtpd is not installed (Debian package python3-aiosmtpd)"
    return None


def aiosmtpd_clean_quit(text):
    """The session's last command was quit, answered 221, and the connection
    was not lost before it (aiosmtpd 1.4 logs "Connection lost during
    _handle_client()" after every QUIT, as it cancels its reading task)."""
    lines = [line.split(" ", 3)[-1] for line in text.splitlines()]
    # The last lines of the session before may come in the text too.
    starts = [i for i, line in enumerate(lines) if line.endswith(" handling connection")]
    lines = lines[starts[0]:] if starts else []
    commands = [i for i, line in enumerate(lines) if " >> b'" in line]
    if not commands or not lines[commands[-1]].endswith(">> b'quit'"):
        return False
    quit = commands[-1]
    replies = [line for line in lines[quit:] if " << b'" in line]
    lost = [line for line in lines[:quit] if "onnection lost" in line or "EOF received" in line]
    return bool(replies) and replies[0].endswith("<< b'221 Bye'") and not lost


@contextlib.contextmanager
def aiosmtpd(work, recipients, account):
    """aiosmtpd_server.py (aiosmtpd with a saving handler), in work/."""
    delivered = os.path.join(work, "delivered")
    os.mkdir(delivered)
    log = os.path.join(work, "aiosmtpd.log")
    with open(os.path.join(work, "aiosmtpd.out"), "wb") as out:
        server = subprocess.Popen(
            [DEBIAN_PYTHON, os.path.join(HERE, "aiosmtpd_server.py"), delivered, log,
             account.certificate, account.key, account.user],
            env=dict(os.environ, SUBMISSION_PASSWORD=account.password),
            stdin=subprocess.PIPE, stdout=out, stderr=out, start_new_session=True)
    try:
        wait_listening(server, "aiosmtpd")
        yield Server("aiosmtpd", delivered, log, lambda content: content, null_sender="<>",
                     session_over=lambda text: "connection lost" in text,
                     clean_quit=aiosmtpd_clean_quit,
                     logged_in=lambda user: "login %s by PLAIN: taken" % user,
                     login_refused=lambda user: "login %s by PLAIN: refused" % user)
    finally:
        stop(server, server.stdin.close)


SMTP_SERVER = "smtp-server@3.21.6"  # nodemailer's, with its own pinned dependencies
SMTP_SERVER_HOME = "QUILLET_INTEROP_SMTP_SERVER"  # where the install went, or "!why not"


@contextlib.contextmanager
def cache_locked(cache):
    """The cache to oneself while a peer is fetched into it: the two suites
    may start side by side (ctest -j), and two npm installs into one
    directory fail each other."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def install_smtp_server(cache):
    """Installs SMTP_SERVER with npm into cache/ unless it is there already;
    returns where, or why not. Runs before the suite enters its namespace,
    where the registry cannot be reached."""
    with cache_locked(cache):
        return install_smtp_server_unlocked(cache)


def install_smtp_server_unlocked(cache):
    name, version = SMTP_SERVER.split("@")
    home = os.path.join(os.path.abspath(cache), SMTP_SERVER.replace("@", "-"))
    installed = os.path.join(home, "node_modules", name, "package.json")
    with contextlib.suppress(OSError, ValueError):
        with open(installed) as manifest:
            if json.load(manifest).get("version") == version:
                return home
    if not shutil.which("node") or not shutil.which("npm"):
        return "!node and npm are not installed (Node.js 20 or later)"
    os.makedirs(home, exist_ok=True)
    # A manifest of its own, so that npm installs here and not into a
    # package.json further up; --no-package-lock: nothing records addresses.
    with open(os.path.join(home, "package.json"), "w") as manifest:
        manifest.write('{"name": "quillet-interop-peers", "private": true}\n')
    try:
        npm = subprocess.run(
            ["npm", "install", "--no-save", "--no-package-lock", "--no-audit", "--no-fund",
             "--ignore-scripts", "--loglevel=error", SMTP_SERVER],
            cwd=home, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return "!npm install %s took over 300 s" % SMTP_SERVER
    if npm.returncode or not os.path.exists(installed):
        return "!npm install %s failed: %s" % (SMTP_SERVER, (npm.stderr or npm.stdout).strip()[-300:])
    return home


def smtp_server_available():
    home = os.environ.get(SMTP_SERVER_HOME, "!not installed (run the suite as a whole)")
    return home[1:] if home.startswith("!") else None


def smtp_server_clean_quit(text):
    """The session's last command was QUIT, answered 221, and no socket
    error was logged."""
    lines = text.splitlines()
    commands = [i for i, line in enumerate(lines) if " C: " in line]
    if not commands or not lines[commands[-1]].upper().endswith(" C: QUIT"):
        return False
    replies = [line for line in lines[commands[-1]:] if " S: " in line]
    return (bool(replies) and replies[0].endswith(" S: 221 Bye")
            and not any(" ERROR " in line for line in lines))


@contextlib.contextmanager
def smtp_server(work, recipients, account):
    """smtp_server.js (nodemailer's smtp-server with a saving handler), in work/."""
    delivered = os.path.join(work, "delivered")
    os.mkdir(delivered)
    log = os.path.join(work, "smtp-server.log")
    environment = dict(os.environ, NODE_PATH=os.path.join(
        os.environ[SMTP_SERVER_HOME], "node_modules"), SUBMISSION_PASSWORD=account.password)
    with open(os.path.join(work, "smtp-server.out"), "wb") as out:
        server = subprocess.Popen(
            ["node", os.path.join(HERE, "smtp_server.js"), delivered, log,
             account.certificate, account.key, account.user], env=environment,
            stdin=subprocess.PIPE, stdout=out, stderr=out, start_new_session=True)
    try:
        wait_listening(server, "smtp-server")
        yield Server("smtp-server", delivered, log, lambda content: content,
                     session_over=lambda text: 'received "close" event' in text,
                     clean_quit=smtp_server_clean_quit,
                     logged_in=lambda user: "login %s by PLAIN: taken" % user,
                     login_refused=lambda user: "login %s by PLAIN: refused" % user)
    finally:
        stop(server, server.stdin.close)


OPENSMTPD_HOME = "QUILLET_INTEROP_OPENSMTPD"  # the unpacked package, or "!why not"


def unpack_opensmtpd(cache):
    """Fetches Debian's opensmtpd with apt-get download and unpacks it into
    cache/ unless it is there already; returns where, or why not. It is not
    installed: as a package it conflicts with postfix."""
    with cache_locked(cache):
        return unpack_opensmtpd_unlocked(cache)


def unpack_opensmtpd_unlocked(cache):
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        return "!apt-get and dpkg-deb are needed to fetch opensmtpd"
    policy = subprocess.run(["apt-cache", "policy", "opensmtpd"], capture_output=True, text=True)
    candidate = [line.split()[1] for line in policy.stdout.splitlines()
                 if line.strip().startswith("Candidate:")]
    if not candidate or candidate[0] == "(none)":
        return "!apt-cache knows no opensmtpd package (apt-get update first)"
    home = os.path.join(os.path.abspath(cache), "opensmtpd-" + candidate[0].replace(":", "_"))
    smtpd = os.path.join(home, "root", "usr", "sbin", "smtpd")
    if os.path.exists(smtpd):
        return home
    download = os.path.join(home, "download")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(download)
    fetch = subprocess.run(["apt-get", "download", "-q", "opensmtpd=" + candidate[0]],
                           cwd=download, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    packages = [name for name in os.listdir(download) if name.endswith(".deb")]
    if fetch.returncode or len(packages) != 1:
        return "!apt-get download opensmtpd failed: " + (fetch.stderr or fetch.stdout).strip()[-300:]
    subprocess.run(["dpkg-deb", "-x", os.path.join(download, packages[0]),
                    os.path.join(home, "root")], check=True)
    return home


def opensmtpd_available():
    if os.environ.get(IN_NAMESPACE) != "root":
        return "needs root: smtpd changes user and runs in a mount namespace of its own"
    home = os.environ.get(OPENSMTPD_HOME, "!not unpacked (run the suite as a whole)")
    if home.startswith("!"):
        return home[1:]
    missing = subprocess.run(["ldd", os.path.join(home, "root", "usr", "sbin", "smtpd")],
                             capture_output=True, text=True).stdout
    if "not found" in missing:
        return "smtpd lacks libraries (see tests/interop/packages.txt): " + " ".join(
            line.split()[0] for line in missing.splitlines() if "not found" in line)
    return None


def privsep_accounts(work):
    """DIR/etc/passwd and group: the system's, with the two users smtpd
    drops privileges to, on ids the system does not use."""
    with open("/etc/passwd") as passwd, open("/etc/group") as group:
        users, groups = passwd.read(), group.read()
    used = {int(line.split(":")[2]) for text in (users, groups)
            for line in text.splitlines() if line.count(":") >= 2}
    free = [number for number in range(64999, 60000, -1) if number not in used][:2]
    users += "".join("%s:x:%d:%d:OpenSMTPD:/var/lib/opensmtpd/empty:/usr/sbin/nologin\n"
                     % (name, number, number) for name, number in zip(
                         ("opensmtpd", "opensmtpq"), free))
    groups += "".join("%s:x:%d:\n" % (name, number) for name, number in zip(
        ("opensmtpd", "opensmtpq"), free))
    for name, text in (("passwd", users), ("group", groups)):
        with open(os.path.join(work, "etc", name), "w") as out:
            out.write(text)


def strip_opensmtpd(message):
    """Removes what OpenSMTPD puts in front, which must be there: the
    mda's Return-Path (none for the null sender) and Delivered-To, then
    smtpd's Received header."""
    for field in (b"Return-Path: <", b"Delivered-To: ", b"Received: from SMTPmail "):
        if field == b"Return-Path: <" and not message.startswith(field):
            continue
        if not message.startswith(field):
            raise Failure("no %r header of OpenSMTPD in front: %r" % (field, message[:60]))
        lines = message.split(b"\n")
        rest = 1
        while rest < len(lines) and lines[rest][:1] in (b" ", b"\t"):
            rest += 1
        message = b"\n".join(lines[rest:])
    return message


def tls_handshake_fails(account):
    """None if a TLS handshake on 127.0.0.1:465 with Python's ssl, trusting
    the account's CA, gets the greeting through; otherwise the reason."""
    context = ssl.create_default_context(cafile=account.ca)
    try:
        with socket.create_connection(("127.0.0.1", 465), timeout=WAIT) as connection:
            with context.wrap_socket(connection, server_hostname="127.0.0.1") as secured:
                greeting = secured.recv(512)
    except (OSError, ssl.SSLError) as problem:
        return str(problem)
    return None if greeting.startswith(b"220") else "greeting %r" % greeting[:60]


def opensmtpd_tls_unavailable(account):
    """OpenSMTPD 6.8 signs the handshake in a process of its own through an
    engine that OpenSSL 3 no longer drives: every handshake fails on the
    server's side ("EVP lib"; OpenSMTPD issues 1171 and 1239, fixed in 7.x).
    Debian 12 ships 6.8.0p2 with OpenSSL 3, so its TLS cases cannot run."""
    failed = tls_handshake_fails(account)
    if failed is None:
        return None
    return ("OpenSMTPD %s completes no TLS handshake with this OpenSSL (Python's ssl: %s): 6.8 with "
            "OpenSSL 3 cannot sign (OpenSMTPD issues 1171 and 1239)"
            % (os.path.basename(os.environ[OPENSMTPD_HOME]).split("-", 1)[-1], failed))


def opensmtpd_accounts(etc, account):
    """etc/accounts: the table of smtpd.conf's auth, the account's user and
    its password as crypt(3) hashes it (SHA-512), made by openssl passwd."""
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=account.password.encode(),
                            capture_output=True)
    if hashed.returncode:
        raise RuntimeError("openssl passwd failed: " + hashed.stderr.decode(errors="replace").strip())
    path = os.path.join(etc, "accounts")
    with open(path, "w") as table:
        table.write("%s %s\n" % (account.user, hashed.stdout.decode().strip()))
    os.chmod(path, 0o600)
    account.install(etc)


@contextlib.contextmanager
def opensmtpd(work, recipients, account):
    """OpenSMTPD unpacked from its Debian package, run by opensmtpd/start."""
    etc, delivered = os.path.join(work, "etc"), os.path.join(work, "delivered")
    os.chmod(work, 0o755)  # the mda runs the save script as nobody
    for directory in (etc, delivered):
        os.mkdir(directory, 0o755)
    shutil.chown(delivered, "nobody")
    render(os.path.join("opensmtpd", "smtpd.conf"), work, os.path.join(etc, "smtpd.conf"))
    opensmtpd_accounts(etc, account)
    render(os.path.join("postfix", "save-message"), work, os.path.join(etc, "save-message"))
    os.chmod(os.path.join(etc, "save-message"), 0o755)
    privsep_accounts(work)
    log = os.path.join(work, "smtpd.log")
    with open(log, "wb") as out:
        server = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", os.path.join(HERE, "opensmtpd", "start"),
             os.path.join(os.environ[OPENSMTPD_HOME], "root"), work],
            stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
    try:
        wait_listening(server, "opensmtpd", log)
        # The mda hands the message over with LF line ends.
        yield Server("opensmtpd", delivered, log,
                     delivered_form=lambda content: content.replace(b"\r\n", b"\n"),
                     strip_added=strip_opensmtpd,
                     session_over=lambda text: " smtp disconnected reason=" in text,
                     clean_quit=lambda text: " smtp disconnected reason=quit" in text,
                     refusal=lambda rcpt: "550 Invalid recipient: <%s>" % rcpt,
                     logged_in=lambda user: " authentication user=%s result=ok" % user,
                     login_refused=lambda user: " authentication user=%s result=permfail" % user,
                     tls_unavailable=lambda: opensmtpd_tls_unavailable(account))
    finally:
        stop(server, server.terminate)


SERVERS = [("postfix", postfix_available, postfix),
           ("aiosmtpd", aiosmtpd_available, aiosmtpd),
           ("smtp-server", smtp_server_available, smtp_server),
           ("opensmtpd", opensmtpd_available, opensmtpd)]

