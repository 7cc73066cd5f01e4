"""TLS: one row each, in the form of cases.py. The server's certificates and
the test CA are made when the suite starts (certificates.py); "{CA}" and
"{ANCHOR}" in a row's arguments and environment stand for the CA's file and
the self-signed server's own certificate.

A certificate the program must refuse ends the run with status 2 and one
line naming why, and the server must receive nothing at all after the
handshake: not a command in the clear, nor one through TLS.

The libraries name a fault in words of their own: a refusal row holds each
library's line (OpenSSL on the glibc builds, BearSSL on the static ones).
"""

from cases import Case, args, transcript, wire
from certificates import SERVER_NAME
from smtp_server import dialogue

# The names of the rows: the good certificate's; one that a wildcard for
# example.test covers only across two labels; one of IPv6 alone.
TLS_HOSTS = "127.0.0.1 %s mail.sub.example.test\n::1 ipv6.example.test\n" % SERVER_NAME

# What the handshake negotiated, as the libraries name it.
NEGOTIATED = "{TLS}, certificate of %s verified\n"

TLS_OPTIONS = ["--tls", "--port", "465", "--ca-file", "{CA}"]


def tls_args(server=SERVER_NAME, options=TLS_OPTIONS):
    return options + [server] + args()[1:]


def implicit_script():
    return [("tls",)] + dialogue()


def through_tls(name, certificate="good", server=SERVER_NAME, options=TLS_OPTIONS, host=None, **fields):
    """A row whose handshake succeeds: the whole plain dialogue, through TLS."""
    shown = transcript().replace("socket {N} \n", "socket {N} \nTLS: " + NEGOTIATED % server, 1)
    host = host or ("::1" if ":" in server else "127.0.0.1")
    return Case(name, tls_args(server, options), wire(), shown, 0, script=implicit_script(), port=465,
                certificate=certificate, host=host, **fields)


def refused_certificate(name, certificate, reasons, server=SERVER_NAME, options=TLS_OPTIONS, **fields):
    """A row whose handshake the program ends: each library's reason, and
    nothing sent after it."""
    shown = tuple("socket {N} \nTLS handshake with %s failed: %s\n" % (server, reason) for reason in reasons)
    host = "::1" if ":" in server else "127.0.0.1"
    return Case(name, tls_args(server, options), b"", shown, 2, script=[("tls",)], port=465,
                certificate=certificate, host=host, **fields)


EXPIRED = ("certificate has expired", "certificate has expired or is not yet valid")
NOT_YET_VALID = ("certificate is not yet valid", "certificate has expired or is not yet valid")
NOT_TRUSTED = ("unable to get local issuer certificate",
               "unable to get local issuer certificate (the certificate is not trusted)")
SELF_SIGNED = ("self-signed certificate", NOT_TRUSTED[1])
NAME_MISMATCH = ("hostname mismatch",)
ADDRESS_MISMATCH = ("IP address mismatch",)
OLD_PROTOCOL = ("tlsv1 alert protocol version", "unsupported protocol (the server offers no TLS 1.2)")

# No --ca-file: the system's store, which does not hold the test CA.
SYSTEM_TRUST = ["--tls", "--port", "465"]

TLS_CASES = [
    through_tls("tls_implicit"),
    through_tls("tls_wildcard_over_one_label", certificate="wildcard"),
    through_tls("tls_ipv4_address_certificate", certificate="addresses", server="127.0.0.1"),
    through_tls("tls_ipv6_address_certificate", certificate="addresses", server="::1"),
    through_tls("tls_ipv6_by_name", certificate="wildcard", server="ipv6.example.test", host="::1"),
    # A self-signed server certificate trusted as its own anchor.
    through_tls("tls_self_signed_given_as_anchor", certificate="self_signed",
                options=["--tls", "--port", "465", "--ca-file", "{ANCHOR}"]),
    # The system's store: SSL_CERT_FILE names the bundle; or the system's
    # bundle itself holds the CA.
    through_tls("tls_system_store_from_ssl_cert_file", options=SYSTEM_TRUST, env={"SSL_CERT_FILE": "{CA}"}),
    through_tls("tls_system_store_bundle", options=SYSTEM_TRUST, test_ca_in_system_bundle=True),
    # --tls alone: port 465.
    through_tls("tls_default_port", options=["--tls", "--ca-file", "{CA}"]),

    refused_certificate("tls_expired", "expired", EXPIRED),
    refused_certificate("tls_not_yet_valid", "not_yet_valid", NOT_YET_VALID),
    refused_certificate("tls_unknown_issuer", "unknown_issuer", NOT_TRUSTED),
    refused_certificate("tls_self_signed", "self_signed", SELF_SIGNED),
    refused_certificate("tls_other_name", "other_name", NAME_MISMATCH),
    refused_certificate("tls_wildcard_over_two_labels", "wildcard", NAME_MISMATCH, server="mail.sub.example.test"),
    refused_certificate("tls_partial_wildcard", "partial_wildcard", NAME_MISMATCH),
    refused_certificate("tls_name_certificate_for_an_address", "good", ADDRESS_MISMATCH, server="127.0.0.1"),
    refused_certificate("tls_address_certificate_for_a_name", "addresses", NAME_MISMATCH),
    refused_certificate("tls_ipv6_name_certificate_for_an_address", "good", ADDRESS_MISMATCH, server="::1"),
    refused_certificate("tls_old_protocol_only", "good", OLD_PROTOCOL, tls_maximum="TLSv1_1"),
    # The system's store does not hold the test CA; and --ca-file takes the
    # system's place rather than adding to it.
    refused_certificate("tls_system_store_without_the_ca", "good", NOT_TRUSTED, options=SYSTEM_TRUST),
    # A server that ends the connection in the handshake, or never answers it.
    Case("tls_server_closes_in_the_handshake", tls_args(), b"",
         "socket {N} \nTLS handshake with %s failed: the server closed the connection\n" % SERVER_NAME, 2,
         script=[("close",)], port=465),
    Case("tls_server_silent_in_the_handshake", tls_args(), b"{HANDSHAKE}",
         "socket {N} \nTLS handshake with %s failed: timed out\n" % SERVER_NAME, 2,
         script=[], port=465, needs_short_limits=True, limit=3),
    refused_certificate("tls_ca_file_replaces_the_system_store", "good", NOT_TRUSTED,
                        options=["--tls", "--port", "465", "--ca-file", "{ANCHOR}"], env={"SSL_CERT_FILE": "{CA}"}),
]

# The Windows program has no TLS library yet: SChannel is to come behind the
# same interface.
for tls_case in TLS_CASES:
    tls_case.not_on_windows = tls_case.not_on_windows or "the Windows build has no TLS library yet"
