"""TLS: one row each, in the form of cases.py. The server's certificates and
the test CA are made when the suite starts (certificates.py); "{CA}" and
"{ANCHOR}" in a row's arguments and environment stand for the CA's file and
the self-signed server's own certificate.

A certificate the program must refuse ends the run with status 2 and one
line naming why, and the server must receive nothing at all after the
handshake: not a command in the clear, nor one through TLS.

The libraries name a fault in words of their own: a refusal row holds each
library's line (OpenSSL on the glibc builds, BearSSL on the static ones;
SChannel on Windows says OpenSSL's words, or BearSSL's for an old protocol).
"""

from cases import Case, args, body_section, transcript, wire
from certificates import SERVER_NAME
from smtp_server import OK_GREETING, dialogue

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


def through_tls(name, certificate="good", server=SERVER_NAME, options=TLS_OPTIONS, host=None, body=None,
                checked=None, **fields):
    """A row whose handshake succeeds: the whole dialogue through TLS, EHLO
    in the place of HELO; with body, the text of body.txt (LF lines, sent
    with CR LF)."""
    arguments = tls_args(server, options)
    shown_body, sent_body = {}, {}
    if body is not None:
        arguments.append("body.txt")
        fields["files"] = {"body.txt": body}
        sent = body.replace(b"\n", b"\r\n")
        shown_body = {"body": ("body.txt", len(body), len(sent))}
        sent_body = {"body": body_section("body.txt", len(body), sent)}
    # The name or address checked: ServerSMTP without its brackets.
    checked = checked or server
    shown = transcript(verb="EHLO", **shown_body).replace("socket {N} \n", "socket {N} \nTLS: " + NEGOTIATED % checked,
                                                          1)
    host = host or ("::1" if ":" in server else "127.0.0.1")
    # SNI names the server by its name, never by an address (RFC 6066 3).
    sni = "" if checked[0].isdigit() or ":" in checked else checked
    return Case(name, arguments, wire(verb="EHLO", **sent_body), shown, 0, script=implicit_script(), port=465,
                certificate=certificate, host=host, sni=sni, **fields)


# An application data record whose bytes were never encrypted: a reply
# forged on the path.
FORGED_REPLY = b"250 forged, not encrypted\r\n"
FORGED_RECORD = b"\x17\x03\x03" + len(FORGED_REPLY).to_bytes(2, "big") + FORGED_REPLY

# STARTTLS as the server offers and answers it, before the handshake.
STARTTLS_OFFER = b"250-test.example\r\n250-STARTTLS\r\n250 8BITMIME\r\n"
STARTTLS_READY = b"220 2.0.0 Ready to start TLS\r\n"
STARTTLS_SENT = b"EHLO SMTPmail\r\nSTARTTLS\r\n"
STARTTLS_SHOWN = ("recv: " + OK_GREETING.decode() + "send: EHLO SMTPmail\r\nrecv: " + STARTTLS_OFFER.decode() +
                  "send: STARTTLS\r\nrecv: " + STARTTLS_READY.decode())
STARTTLS_SCRIPT = [("send", OK_GREETING), ("line",), ("send", STARTTLS_OFFER), ("line",), ("send", STARTTLS_READY)]


def as_starttls(options):
    """The options of implicit TLS on port 465 for STARTTLS on 587."""
    swapped = {"--tls": "--starttls", "465": "587"}
    return [swapped.get(option, option) for option in options]


def refused_certificate(name, certificate, reasons, server=SERVER_NAME, options=TLS_OPTIONS, **fields):
    """Two rows whose handshake the program ends, one of implicit TLS, one
    after STARTTLS: each library's reason, and nothing sent after the
    handshake (STARTTLS's own two commands before it)."""
    lines = ["TLS handshake with %s failed: %s\n" % (server, reason) for reason in reasons]
    host = "::1" if ":" in server else "127.0.0.1"
    implicit = Case(name, tls_args(server, options), b"", tuple("socket {N} \n" + line for line in lines), 2,
                    script=[("tls",)], port=465, certificate=certificate, host=host, **fields)
    after_starttls = Case(name.replace("tls_", "starttls_", 1), tls_args(server, as_starttls(options)),
                          STARTTLS_SENT, tuple("socket {N} \n" + STARTTLS_SHOWN + line for line in lines), 2,
                          script=STARTTLS_SCRIPT + [("tls",)], port=587, certificate=certificate, host=host,
                          **dict(fields))
    return [implicit, after_starttls]


def tls_1_2_server():
    row = through_tls("tls_server_of_tls_1_2", tls_maximum="TLSv1_2")
    row.stderr = row.stderr.replace("TLS: {TLS}", "TLS: TLSv1.2, {CIPHER}")
    return row


def tls_1_3_server():
    """A server of TLS 1.3 alone, as some submission services are: met in
    TLS 1.3 where the library offers it; refused where it offers TLS 1.2 at
    most (the static programs' BearSSL, Wine's SChannel), with the reason and
    nothing sent after the handshake, never in TLS 1.2 or in the clear."""
    met = through_tls("tls_server_of_tls_1_3_only", tls_minimum="TLSv1_3", offers_tls_1_3=True)
    met.stderr = met.stderr.replace("TLS: {TLS}", "TLS: TLSv1.3, {CIPHER}")
    return [met] + refused_certificate("tls_server_of_tls_1_3_only_refused", "good", NEWEST_PROTOCOL_ONLY,
                                       tls_minimum="TLSv1_3", offers_tls_1_3=False)


def stopped_reading_in_the_body():
    whole = through_tls("tls_server_that_stops_reading_during_the_body", body=b"line\n" * 6400)
    end_of_data = "send: \r\n.\r\n"
    whole.stderr = whole.stderr[:whole.stderr.index(end_of_data) + len(end_of_data)] + \
        "send() failed: error {TIMEDOUT}\n"
    whole.wire = whole.wire[:whole.wire.index(b"DATA\r\n") + len(b"DATA\r\n")]
    whole.status = 2
    whole.script = whole.script[:10] + [("sleep", 3), ("reset",)]
    whole.small_tcp_buffers = True
    whole.needs_short_limits = True
    return whole


EXPIRED = ("certificate has expired",)
NOT_YET_VALID = ("certificate is not yet valid",)
NOT_TRUSTED = ("unable to get local issuer certificate",
               "unable to get local issuer certificate (the certificate is not trusted)")
SELF_SIGNED = ("self-signed certificate", NOT_TRUSTED[1])
NAME_MISMATCH = ("hostname mismatch",)
ADDRESS_MISMATCH = ("IP address mismatch",)
NEWEST_PROTOCOL_ONLY = ("tlsv1 alert protocol version (the server offers no TLS 1.2)",)
OLD_PROTOCOL = ("tlsv1 alert protocol version", "unsupported protocol (the server offers no TLS 1.2)")

# No --ca-file: the system's store, which does not hold the test CA.
SYSTEM_TRUST = ["--tls", "--port", "465"]

TLS_ROWS = [
    through_tls("tls_implicit"),
    through_tls("tls_wildcard_over_one_label", certificate="wildcard"),
    # A chain of RSA keys, its CA the second of the CA file's.
    through_tls("tls_rsa_chain", certificate="rsa"),
    through_tls("tls_ipv4_address_certificate", certificate="addresses", server="127.0.0.1"),
    through_tls("tls_ipv6_address_certificate", certificate="addresses", server="::1"),
    through_tls("tls_ipv6_address_as_rfc_5321_writes_it", certificate="addresses", server="[IPv6:::1]",
                checked="::1"),
    through_tls("tls_ipv6_by_name", certificate="wildcard", server="ipv6.example.test", host="::1"),
    # A self-signed server certificate trusted as its own anchor.
    through_tls("tls_self_signed_given_as_anchor", certificate="self_signed",
                options=["--tls", "--port", "465", "--ca-file", "{ANCHOR}"]),
    # The system's store does not hold the test CA. (Before the row that puts
    # it in the system's bundle: Wine's crypt32 copies the bundle's
    # certificates into the prefix's registry, where the CA stays trusted for
    # the rest of the run.)
    refused_certificate("tls_system_store_without_the_ca", "good", NOT_TRUSTED, options=SYSTEM_TRUST),
    # The system's store: SSL_CERT_FILE names the bundle; or the system's
    # bundle itself holds the CA.
    through_tls("tls_system_store_from_ssl_cert_file", options=SYSTEM_TRUST, env={"SSL_CERT_FILE": "{CA}"},
                not_on_windows="SSL_CERT_FILE names the trust of the Linux builds only"),
    through_tls("tls_system_store_bundle", options=SYSTEM_TRUST, test_ca_in_system_bundle=True),
    # The largest body, through TCP buffers of 4 KiB: records that the
    # socket takes a part of at a time; and a run stopped and continued
    # every 20 ms, through the handshake's waits and the records'.
    through_tls("tls_largest_body_through_small_buffers", body=b"line\n" * 6400, small_tcp_buffers=True),
    through_tls("tls_stopped_and_continued", body=b"line\n" * 6400, stop_and_continue=True),
    # A server of TLS 1.2 at most, as many still are.
    tls_1_2_server(),
    *tls_1_3_server(),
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
    # --ca-file takes the system's place rather than adding to it.
    # A server that ends the connection in the handshake, or never answers it.
    # (Its close may come before the client's hello or after: a close with
    # the hello unread is a reset.)
    Case("tls_server_closes_in_the_handshake", tls_args(), b"",
         tuple("socket {N} \nTLS handshake with %s failed: %s\n" % (SERVER_NAME, reason)
               for reason in ("the server closed the connection", "Connection reset by peer")), 2,
         script=[("close",)], port=465),
    Case("tls_server_silent_in_the_handshake", tls_args(), b"{HANDSHAKE}",
         "socket {N} \nTLS handshake with %s failed: timed out\n" % SERVER_NAME, 2,
         script=[], port=465, needs_short_limits=True, limit=3),
    # After the handshake: the server ends the connection before its reply,
    # or a record comes that is no record of the session (forged, or cut
    # into); the run ends with status 2, as without TLS.
    Case("tls_server_closes_after_the_greeting", tls_args(), b"EHLO SMTPmail\r\n",
         "socket {N} \nTLS: " + NEGOTIATED % SERVER_NAME + "recv: " + OK_GREETING.decode() +
         "send: EHLO SMTPmail\r\nrecv() failed: the server closed the connection\n", 2,
         script=[("tls",), ("send", OK_GREETING), ("line",), ("close",)], port=465, certificate="good"),
    Case("tls_forged_record_after_the_greeting", tls_args(), b"EHLO SMTPmail\r\n",
         "socket {N} \nTLS: " + NEGOTIATED % SERVER_NAME + "recv: " + OK_GREETING.decode() +
         "send: EHLO SMTPmail\r\nrecv() failed: error {N}\n", 2,
         script=[("tls",), ("send", OK_GREETING), ("line",), ("raw", FORGED_RECORD)],
         port=465, certificate="good",
         not_on_windows="Wine's GnuTLS writes a line of its own to standard error for a record that does not "
                        "decrypt (tests/wine/tls_checks.py has the row)"),
    # The time limits hold through TLS: a server silent after the handshake
    # meets the greeting's (3 s in the short-limits build); one that stops
    # reading in the middle of the body, the write's (2 s).
    Case("tls_server_silent_after_the_handshake", tls_args(), b"",
         "socket {N} \nTLS: " + NEGOTIATED % SERVER_NAME + "recv() failed: error {TIMEDOUT}\n", 2,
         script=[("tls",)], port=465, certificate="good", needs_short_limits=True, limit=3),
    stopped_reading_in_the_body(),
    refused_certificate("tls_ca_file_replaces_the_system_store", "good", NOT_TRUSTED,
                        options=["--tls", "--port", "465", "--ca-file", "{ANCHOR}"], env={"SSL_CERT_FILE": "{CA}"}),
    refused_certificate("tls_ca_file_replaces_the_system_bundle", "good", NOT_TRUSTED,
                        options=["--tls", "--port", "465", "--ca-file", "{ANCHOR}"], test_ca_in_system_bundle=True),
]

# A refused certificate is two rows, of --tls and of --starttls.
TLS_CASES = [case for row in TLS_ROWS for case in (row if isinstance(row, list) else [row])]
