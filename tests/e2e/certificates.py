"""A test CA and server certificates made at test time, in a temporary
directory that is removed when the suite ends: no key is kept anywhere.

    made = make_certificates(directory)
    made.ca                         the test CA's certificate (PEM file)
    made.pair("good")               (certificate chain file, key file) of a server

Each server certificate is named for what it tests (see SERVERS). Keys are
ECDSA P-256, quick to make, but for one chain of RSA keys (most of the
system's CAs have RSA keys): the CA file holds both CAs.
"""

import datetime
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
import ipaddress

# The name the good certificates carry; the cases' hosts file maps it to
# 127.0.0.1 and ::1.
SERVER_NAME = "mail.example.test"

DAY = datetime.timedelta(days=1)

# name -> (subject alternative names, valid from, valid until (days from
# now), issuer: "ca", "rsa_ca", "self" or "stranger")
SERVERS = {
    "good": ([SERVER_NAME], -1, 30, "ca"),
    "expired": ([SERVER_NAME], -30, -1, "ca"),
    "not_yet_valid": ([SERVER_NAME], 2, 30, "ca"),
    "unknown_issuer": ([SERVER_NAME], -1, 30, "stranger"),
    "self_signed": ([SERVER_NAME], -1, 30, "self"),
    "other_name": (["relay.example.test"], -1, 30, "ca"),
    # *.example.test would cover "test.example.test", not "mail.sub.example.test"
    "wildcard": (["*.example.test"], -1, 30, "ca"),
    "partial_wildcard": (["m*.example.test"], -1, 30, "ca"),
    "addresses": (["127.0.0.1", "::1"], -1, 30, "ca"),
    "rsa": ([SERVER_NAME], -1, 30, "rsa_ca"),
    # The interoperability suite's real servers: reached by name or by
    # either address.
    "name_and_addresses": ([SERVER_NAME, "127.0.0.1", "::1"], -1, 30, "ca"),
}


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _general_name(text):
    try:
        return x509.IPAddress(ipaddress.ip_address(text))
    except ValueError:
        return x509.DNSName(text)


def _write(path, *pems):
    with open(path, "wb") as file:
        file.write(b"".join(pems))
    return path


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def _new_key(use_rsa=False):
    return rsa.generate_private_key(public_exponent=65537, key_size=2048) if use_rsa else ec.generate_private_key(
        ec.SECP256R1())


def _sign(builder, key):
    """Signs the certificate, again while an ECDSA signature's r or s is
    shorter than the curve's 32 bytes: Wine's crypt32 takes such a signature
    (some 1 in 128) for a bad one."""
    while True:
        certificate = builder.sign(key, hashes.SHA256())
        if not isinstance(key, ec.EllipticCurvePrivateKey):
            return certificate
        r, s = decode_dss_signature(certificate.signature)
        if min(r.bit_length(), s.bit_length()) > 248:
            return certificate


def _authority(common_name, now, use_rsa=False):
    key = _new_key(use_rsa)
    builder = (x509.CertificateBuilder().subject_name(_name(common_name)).issuer_name(_name(common_name))
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now - DAY).not_valid_after(now + 365 * DAY)
                   .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
                   .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                                  critical=True)
                   .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False))
    return key, _sign(builder, key)


def _server(names, valid_from, valid_until, issuer, now, use_rsa=False):
    key = _new_key(use_rsa)
    subject = _name(names[0])
    issuer_key, issuer_certificate = issuer if issuer else (key, None)
    builder = (x509.CertificateBuilder().subject_name(subject)
               .issuer_name(issuer_certificate.subject if issuer_certificate else subject)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now + valid_from * DAY).not_valid_after(now + valid_until * DAY)
               .add_extension(x509.SubjectAlternativeName([_general_name(name) for name in names]), critical=False)
               .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False))
    if issuer_certificate:
        builder = builder.add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        builder = builder.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
            issuer_key.public_key()), critical=False)
    return key, _sign(builder, issuer_key)


class Certificates:
    def __init__(self, directory):
        self.directory = directory
        self.ca = os.path.join(directory, "ca.pem")
        self.pairs = {}

    def pair(self, name):
        return self.pairs[name]


def make_certificates(directory):
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    made = Certificates(directory)
    ca = _authority("quillet test CA", now)
    rsa_ca = _authority("quillet test RSA CA", now, use_rsa=True)
    stranger = _authority("a CA nobody trusts", now)
    _write(made.ca, ca[1].public_bytes(serialization.Encoding.PEM), rsa_ca[1].public_bytes(serialization.Encoding.PEM))
    issuers = {"ca": ca, "rsa_ca": rsa_ca, "stranger": stranger, "self": None}
    for name, (names, valid_from, valid_until, issuer) in SERVERS.items():
        key, certificate = _server(names, valid_from, valid_until, issuers[issuer], now, use_rsa=issuer == "rsa_ca")
        # The server's certificate alone: the CA is an anchor, which a
        # server need not send.
        chain = certificate.public_bytes(serialization.Encoding.PEM)
        made.pairs[name] = (_write(os.path.join(directory, name + ".pem"), chain),
                            _write(os.path.join(directory, name + ".key"), _key_pem(key)))
    # The self-signed server's own certificate, for --ca-file to trust it.
    made.self_signed_anchor = _write(os.path.join(directory, "self_signed_anchor.pem"),
                                     open(made.pairs["self_signed"][0], "rb").read())
    return made
