#!/usr/bin/env python3
"""Runs the Windows TLS layer (tls_probe.exe) under Wine against TLS servers
of Python's ssl on loopback, one row a case: each certificate fault, the
system's trust and a CA file's, an address typed, old protocols.

    tls_checks.py build-win32/tls_probe.exe [FILTER]

(FILTER: only the rows whose name holds it.)

It runs itself again in a user, mount and network namespace of its own,
where a bundle of the machine's roots and the test CA is mounted over
/etc/ssl/certs/ca-certificates.crt: Wine's crypt32 reads that file as the
Windows root store. WINEPREFIX and the other Wine settings come from the
caller (tests/wine/run); the wineserver must not be running (one started in
another network namespace would make the probe's sockets there).
"""

import datetime
import ipaddress
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def make_certificate(name, key, issuer=None, issuer_key=None, names=(), ca=False,
                     not_before=NOW - DAY, not_after=NOW + 30 * DAY):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer.subject if issuer else subject)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before)
               .not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if names:
        entries = []
        for entry in names:
            if entry.startswith("DNS:"):
                entries.append(x509.DNSName(entry[4:]))
                continue
            try:
                entries.append(x509.IPAddress(ipaddress.ip_address(entry)))
            except ValueError:
                entries.append(x509.DNSName(entry))
        builder = builder.add_extension(x509.SubjectAlternativeName(entries), critical=False)
    if ca:
        builder = builder.add_extension(x509.KeyUsage(
            digital_signature=True, content_commitment=False, key_encipherment=False,
            data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
            encipher_only=False, decipher_only=False), critical=True)
    else:
        builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                        critical=False)
    # Again while the ECDSA signature's r or s is shorter than the curve's 32
    # bytes: Wine's crypt32 takes such a signature (some 1 in 128) for a bad
    # one.
    while True:
        certificate = builder.sign(issuer_key or key, hashes.SHA256())
        r, s = decode_dss_signature(certificate.signature)
        if min(r.bit_length(), s.bit_length()) > 248:
            return certificate


def pem(certificate):
    return certificate.public_bytes(serialization.Encoding.PEM).decode()


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).decode()


class Certificates:
    """The test CA, another CA that nothing trusts, and the server's
    certificates, good and bad, each as a chain file and a key file."""

    def __init__(self, directory):
        self.directory = directory
        self.ca_key = ec.generate_private_key(ec.SECP256R1())
        self.ca = make_certificate("quillet test CA", self.ca_key, ca=True,
                                   not_before=NOW - 2 * DAY, not_after=NOW + 365 * DAY)
        self.other_key = ec.generate_private_key(ec.SECP256R1())
        self.other = make_certificate("another CA", self.other_key, ca=True)
        self.intermediate_key = ec.generate_private_key(ec.SECP256R1())
        self.intermediate = make_certificate("quillet test intermediate CA", self.intermediate_key, self.ca,
                                             self.ca_key, ca=True)
        self.write("ca.pem", pem(self.ca))
        self.write("other-ca.pem", pem(self.other))
        self.write("both-cas.pem", pem(self.other) + pem(self.ca))
        self.write("no-certificate.pem", "no certificate here\n")

    def write(self, name, text):
        path = os.path.join(self.directory, name)
        with open(path, "w") as file:
            file.write(text)
        return path

    def server(self, label, names, issuer="ca", **times):
        """Writes a server's chain and key; returns their paths."""
        key = ec.generate_private_key(ec.SECP256R1())
        sent_along = ""
        if issuer == "self":
            certificate = make_certificate(names[0], key, names=names, **times)
        else:
            parent, parent_key = {"ca": (self.ca, self.ca_key), "other": (self.other, self.other_key),
                                  "intermediate": (self.intermediate, self.intermediate_key)}[issuer]
            certificate = make_certificate(names[0], key, parent, parent_key, names, **times)
            # An intermediate CA's server sends it along, as servers do.
            sent_along = pem(self.intermediate) if issuer == "intermediate" else ""
        return (self.write(label + ".pem", pem(certificate) + sent_along), self.write(label + ".key", key_pem(key)))


BURST = b"x" * 40000 + b"\r\n"
# An application data record of the right form, not of the session: forged
# on the path.
FORGED_RECORD = b"\x17\x03\x03\x00\x08forged\r\n"


class Server:
    """A TLS server on loopback: for each connection the handshake, then a
    line read, "pong" and the end. Refused handshakes are the probe's
    doing, and are let be. A "burst" server first sends a line longer than
    two records right after the handshake, a "forged" one a record that is
    not of the session; a "silent" one takes the connection and says
    nothing."""

    def __init__(self, family, chain, key, versions=None, mode=""):
        self.mode = mode
        self.held = []
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(chain, key)
        # The name each client hello carried (SNI), None for none.
        self.names_asked = []
        self.context.sni_callback = lambda connection, name, context: self.names_asked.append(name)
        if versions:
            with warnings.catch_warnings():  # TLS 1.0 and 1.1 are deprecated: the point here
                warnings.simplefilter("ignore", DeprecationWarning)
                self.context.minimum_version, self.context.maximum_version = versions
            if versions[0] < ssl.TLSVersion.TLSv1_2:
                self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            connection, _ = self.listener.accept()
            if self.mode == "silent":
                self.held.append(connection)
                continue
            try:
                with self.context.wrap_socket(connection, server_side=True) as tls:
                    tls.settimeout(10)
                    if self.mode == "burst":
                        tls.sendall(BURST)
                    if self.mode == "forged":
                        # A record in the clear, on the socket under the session.
                        with socket.socket(fileno=os.dup(tls.fileno())) as raw:
                            raw.sendall(FORGED_RECORD)
                    tls.recv(100)
                    tls.sendall(b"pong\r\n")
            except (OSError, ssl.SSLError):
                pass


def enter_namespace():
    command = ["unshare", "-rmn", sys.executable, os.path.abspath(__file__), "--inside-namespace"] + sys.argv[1:]
    os.execvp(command[0], command)


def trust_test_ca(certificates):
    """The machine's roots and the test CA, over the system bundle, in this
    mount namespace."""
    try:
        with open(SYSTEM_BUNDLE) as bundle:
            roots = bundle.read()
    except OSError:
        roots = ""
    path = certificates.write("system-bundle.pem", roots + pem(certificates.ca))
    target = os.path.realpath(SYSTEM_BUNDLE)
    if not os.path.exists(target):
        sys.exit("tls_checks: no %s to mount the test CA's bundle over" % SYSTEM_BUNDLE)
    subprocess.run(["mount", "--bind", path, target], check=True)


# Each row: name, the server's certificate (label, names, issuer, times), the
# server's family and protocol versions (and its mode after a "/": see
# Server), the name typed, the CA file, and the first line expected of the
# probe.
TLS12 = (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2)
OLD = (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1)
GOOD = ("good", ["mail.test", "127.0.0.1", "::1"], "ca", {})
VERIFIED = "TLSv1.2, %s, certificate of %s verified"
CASES = [
    ("the system's roots, a name", GOOD, socket.AF_INET, TLS12, "mail.test", None, VERIFIED),
    ("the system's roots, an IPv4 address", GOOD, socket.AF_INET, TLS12, "127.0.0.1", None, VERIFIED),
    ("the system's roots, an IPv6 address", GOOD, socket.AF_INET6, TLS12, "::1", None, VERIFIED),
    ("a CA file", GOOD, socket.AF_INET, TLS12, "mail.test", "ca.pem", VERIFIED),
    ("a CA file of two, the CA second", GOOD, socket.AF_INET, TLS12, "mail.test", "both-cas.pem", VERIFIED),
    ("through an intermediate CA the server sends, the system's roots",
     ("intermediate", ["mail.test"], "intermediate", {}), socket.AF_INET, TLS12, "mail.test", None, VERIFIED),
    ("through an intermediate CA the server sends, a CA file of the root",
     ("intermediate", ["mail.test"], "intermediate", {}), socket.AF_INET, TLS12, "mail.test", "ca.pem", VERIFIED),
    ("a newer server: TLS 1.2 of 1.2 and 1.3", GOOD, socket.AF_INET, None, "mail.test", None, VERIFIED),
    ("more than two records at once after the handshake", GOOD, socket.AF_INET, (TLS12, "burst"), "mail.test",
     None, VERIFIED),
    ("a forged record after the handshake", GOOD, socket.AF_INET, (TLS12, "forged"), "mail.test", None,
     VERIFIED),
    ("no handshake within the time limit", GOOD, socket.AF_INET, (TLS12, "silent"), "mail.test", None,
     "refused: timed out"),
    ("a CA file of another CA only: the system's roots do not count",
     GOOD, socket.AF_INET, TLS12, "mail.test", "other-ca.pem",
     "refused: unable to get local issuer certificate"),
    ("another name", GOOD, socket.AF_INET, TLS12, "other.test", None,
     "refused: hostname mismatch"),
    ("another address", GOOD, socket.AF_INET, TLS12, "127.0.0.2", None, "refused: IP address mismatch"),
    ("an address only named as DNS text",
     ("address-as-name", ["mail.test", "DNS:127.0.0.1"], "ca", {}), socket.AF_INET, TLS12, "127.0.0.1", None,
     "refused: IP address mismatch"),
    ("a wildcard over one label", ("wildcard", ["*.mail.test"], "ca", {}), socket.AF_INET, TLS12,
     "smtp.mail.test", None, VERIFIED),
    ("a wildcard over two labels", ("wildcard", ["*.mail.test"], "ca", {}), socket.AF_INET, TLS12,
     "a.smtp.mail.test", None, "refused: hostname mismatch"),
    ("expired", ("expired", ["mail.test"], "ca", {"not_before": NOW - 30 * DAY, "not_after": NOW - DAY}),
     socket.AF_INET, TLS12, "mail.test", None, "refused: certificate has expired"),
    ("not yet valid", ("future", ["mail.test"], "ca", {"not_before": NOW + DAY, "not_after": NOW + 30 * DAY}),
     socket.AF_INET, TLS12, "mail.test", None, "refused: certificate is not yet valid"),
    ("an unknown CA", ("unknown-ca", ["mail.test"], "other", {}), socket.AF_INET, TLS12, "mail.test", None,
     "refused: unable to get local issuer certificate"),
    ("self-signed", ("self-signed", ["mail.test"], "self", {}), socket.AF_INET, TLS12, "mail.test", None,
     "refused: self-signed certificate"),
    ("self-signed, its own CA file", ("self-signed", ["mail.test"], "self", {}), socket.AF_INET, TLS12,
     "mail.test", "self-signed.pem", VERIFIED),
    ("a CA file without a certificate", GOOD, socket.AF_INET, TLS12, "mail.test", "no-certificate.pem",
     "refused: cannot read trusted certificates from no-certificate.pem (no PEM certificate in it)"),
    ("a CA file that is not there", GOOD, socket.AF_INET, TLS12, "mail.test", "missing.pem",
     "refused: cannot read trusted certificates from missing.pem"),
    # Wine takes SCH_CREDENTIALS, but not the versions it disables: the
    # handshake to TLS 1.1 succeeds, and the check after it refuses.
    ("TLS 1.0 and 1.1 only", GOOD, socket.AF_INET, OLD, "mail.test", None,
     "refused: unsupported protocol (the server offers no TLS 1.2)"),
]


# What the probe prints after the handshake, by the server's mode.
EXPECTED_AFTER = {
    "burst": [BURST.decode().strip(), "pong", "closed"],
    "forged": ["[receive failed: a TLS record did not decrypt]closed"],
}


def run_case(probe, directory, certificates, case):
    name, (label, names, issuer, times), family, versions, typed, ca_file, expected = case
    chain, key = certificates.server(label, names, issuer, **times)
    versions, mode = versions if isinstance(versions, tuple) and isinstance(versions[1], str) else (versions, "")
    server = Server(family, chain, key, versions, mode)
    address = "::1" if family == socket.AF_INET6 else "127.0.0.1"
    # Two seconds for the handshake: the probe's limit (its first argument).
    command = ["wine", probe, "2000", address, str(server.port), typed] + ([ca_file] if ca_file else [])
    started = time.monotonic()
    finished = subprocess.run(command, cwd=directory, capture_output=True, timeout=60)
    took = time.monotonic() - started
    lines = finished.stdout.decode(errors="replace").replace("\r", "").splitlines()
    first = lines[0] if lines else ""
    if expected == VERIFIED:
        # SNI carries a name, never an address (RFC 6066 3).
        sni = None if re.fullmatch(r"[0-9.]+|[0-9a-f:]+", typed) else typed
        good = (first.startswith("TLSv1.2, ") and first.endswith(", certificate of %s verified" % typed)
                and lines[1:] == EXPECTED_AFTER.get(mode, ["pong", "closed"]) and server.names_asked == [sni])
        if server.names_asked != [sni]:
            lines.append("SNI: %r" % server.names_asked)
    else:
        good = first.startswith(expected) and len(lines) == 1
    if mode == "silent":
        good = good and 2 <= took < 10
    print("%s tls: %s" % ("ok  " if good else "FAIL", name))
    if not good:
        print("     expected %r\n     actual   %r (status %d)" % (expected, lines, finished.returncode))
        print("     standard error %r" % finished.stderr.decode(errors="replace"))
    return good


def main():
    if sys.argv[1:2] != ["--inside-namespace"]:
        enter_namespace()
    probe = os.path.abspath(sys.argv[2])
    case_filter = sys.argv[3] if len(sys.argv) > 3 else ""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory(prefix="quillet-tls-") as directory:
        certificates = Certificates(directory)
        trust_test_ca(certificates)
        subprocess.run(["tests/wine/wine-server", "start"], check=True)
        try:
            outcomes = [run_case(probe, directory, certificates, case) for case in CASES
                        if case_filter in case[0]]
        finally:
            subprocess.run(["tests/wine/wine-server", "stop"])
    print("%d passed, %d failed" % (outcomes.count(True), outcomes.count(False)))
    sys.exit(0 if all(outcomes) else 1)


if __name__ == "__main__":
    main()
