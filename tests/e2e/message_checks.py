"""What a mail program makes of a delivered message: the content that the
server received is read back with Python's email package (policy=default)
and held against what was typed (RFC 5321 4.5.3.1.6, RFC 5322, RFC 2045,
RFC 2047).

check(case, received) applies to every case whose message went out whole;
a case's `text` is the body a reader must see, byte for byte, and its
`charset` the one the body must declare.
"""

import base64
import codecs
import datetime
import math
import os
import re
import time
from email import policy
from email.header import decode_header
from email.parser import BytesParser

ids_seen = {}   # Message-ID -> the case that sent it
local_charset = "unknown-8bit"   # what "{CHARSET}" in a case stands for
# Whether the program takes its time zone as glibc does, from TZ or
# /etc/localtime (POSIX builds; Wine has a zone of its own making).
zone_as_glibc = True


def zone_of(case):
    """The TZ a case runs the program under, None for none."""
    if getattr(case, "zone_in_localtime", False):
        return None
    return case.env.get("TZ", os.environ.get("TZ")) if case.env else os.environ.get("TZ")
run_between = None   # (start, end) of the run, in seconds since the epoch

ENCODED_WORD = re.compile(rb"=\?([^?]+)\?([BbQq])\?([^?]*)\?=")


def content_of(received):
    """The message as the server stores it (dot-stuffing undone), or None
    when it did not go out whole."""
    start = received.find(b"\r\nDATA\r\n")
    if start < 0:
        return None
    start += len(b"\r\nDATA\r\n")
    end = received.find(b"\r\n.\r\n", start - 2)
    if end < 0:
        return None
    lines = received[start:end + 2].split(b"\r\n")
    return b"\r\n".join(line[1:] if line.startswith(b".") else line for line in lines)


def typed(text):
    """An argument as the program got it (tests give bytes that are not
    UTF-8 as surrogate escapes)."""
    return text.encode("utf-8", "surrogateescape")


def typed_as_utf8(text):
    try:
        text.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


# The options that take the next argument as their value.
VALUED_OPTIONS = {"--port", "--user", "--password-file", "--password-env", "--ca-file", "--helo"}


def positional(arguments):
    """The arguments after the options: ServerSMTP first."""
    index = 0
    while index < len(arguments) and arguments[index].startswith("--"):
        if arguments[index] == "--":
            return arguments[index + 1:]
        index += 2 if arguments[index] in VALUED_OPTIONS else 1
    return arguments[index:]


def check_wire(case, received):
    problems = []
    for number, line in enumerate(received.split(b"\r\n")[:-1]):
        if len(line) + 2 > 1000:
            problems.append("wire line %d has %d octets with its CR LF (RFC 5321 allows 1000)" %
                            (number + 1, len(line) + 2))
    # Only what was typed into an address may go out as 8-bit: the rest of
    # the wire is 7-bit.
    if all(typed(text).isascii() for text in positional(case.args)[1:3]) and not received.isascii():
        at = next(index for index, byte in enumerate(received) if byte >= 0x80)
        problems.append("8-bit byte on the wire at %d: %r" % (at, received[max(0, at - 30):at + 10]))
    return problems


def check_subject(subject, raw_field, field):
    folded = raw_field.encode("ascii", "surrogateescape")
    lines = (b"Subject:" + folded).split(b"\r\n")
    problems = ["Subject line of %d characters (RFC 5322 allows 998)" % len(line)
                for line in lines if len(line) > 998]
    if typed(subject).isascii() and not ENCODED_WORD.search(folded):
        if str(field) != subject:
            problems.append("Subject reads %r, typed %r" % (str(field), subject))
        return problems + folding_problems(subject, lines)
    problems += ["Subject line of %d characters (RFC 5322 wants at most 78)" % len(line)
                 for line in lines if len(line) > 78]
    for charset, encoding, text in ENCODED_WORD.findall(folded):
        word = b"=?%s?%s?%s?=" % (charset, encoding, text)
        if len(word) > 75:
            problems.append("encoded word of %d characters (RFC 2047 allows 75)" % len(word))
        # Each word decodes on its own (RFC 2047 5(3)), in any charset the
        # reader knows; unknown-8bit promises nothing about its characters.
        if known_charset(charset.decode()):
            try:
                base64.b64decode(text, validate=True).decode(charset.decode())
            except ValueError:
                problems.append("encoded word %r does not hold whole characters" % word)
    decoded = b"".join(part if isinstance(part, bytes) else part.encode()
                       for part, _ in decode_header(folded.decode("ascii")))
    if decoded != typed(subject):
        problems.append("Subject decodes to %r, typed %r" % (decoded, typed(subject)))
    # Text that is not UTF-8 reaches a reader's string whole only in a
    # charset that the reader knows; in unknown-8bit its bytes, checked
    # above, are what counts.
    charsets = {charset.decode().lower() for charset, _, _ in ENCODED_WORD.findall(folded)}
    if typed_as_utf8(subject):
        shown = subject
    elif len(charsets) == 1 and known_charset(next(iter(charsets))):
        shown = typed(subject).decode(next(iter(charsets)))
    else:
        return problems
    if str(field) != shown:
        problems.append("Subject reads %r, typed %r" % (str(field), shown))
    return problems


# Subjects up to this many bytes have always gone out on one line.
ONE_LINE_SUBJECT = 118


def folding_problems(subject, lines):
    """An ASCII subject as typed, past ONE_LINE_SUBJECT: each line at most 78
    octets (RFC 5322 2.1.1) unless no blank within them allowed a fold, and
    no line that ends in a blank or holds nothing else (RFC 5322 3.2.2)."""
    if len(subject) <= ONE_LINE_SUBJECT:
        return [] if len(lines) == 1 else ["a subject of %d bytes folded" % len(subject)]
    problems = []
    for number, line in enumerate(lines):
        # A fold before a blank that follows other text, and that leaves the
        # line within 78 octets.
        foldable = [at for at in range(1, min(len(line), 79)) if line[at:at + 1] in b" \t"
                    and line[at - 1:at] not in b" \t"]
        if len(line) > 78 and foldable:
            problems.append("Subject line %d of %d octets could fold at %d" % (number + 1, len(line), foldable[-1]))
        if line.strip(b" \t") == b"" or line[-1:] in b" \t":
            problems.append("Subject line %d ends in a blank or holds nothing else: %r" % (number + 1, line[-20:]))
    return problems


def known_charset(name):
    try:
        codecs.lookup(name)
        return True
    except LookupError:
        return False


EIGHT_BIT_DEFECTS = ("NonASCIILocalPartDefect", "UndecodableBytesDefect")


def check_address(name, field, address, message_id=None):
    """message_id: for a From of the null sender, which names MAILER-DAEMON
    in the Message-ID's domain."""
    if address in ("", "<>"):
        if name != "From":
            return []
        domain = str(message_id or "").strip("<>").rpartition("@")[2]
        address = "MAILER-DAEMON@" + domain
    if field is None:
        return ["no %s field" % name]
    # An 8-bit address goes out as typed, as RFC 6532 headers carry one; the
    # package reads the bytes of such a header as undecodable, which says
    # nothing of the field's form.
    defects = [defect for defect in field.defects
               if typed(address).isascii() or type(defect).__name__ not in EIGHT_BIT_DEFECTS]
    if defects or len(field.addresses) != 1:
        return ["%s field %r: %s" % (name, str(field), defects)]
    mailbox = typed(field.addresses[0].addr_spec)
    return [] if mailbox == typed(address.strip("<>")) else ["%s reads %r, typed %r" % (name, mailbox, address)]


def glibc_offset_minutes(zone, moment):
    """The offset from UTC that glibc's localtime gives at the moment under
    TZ=zone (None: TZ unset, /etc/localtime as it stands), in whole minutes
    towards zero, as a Date shows it."""
    before = os.environ.get("TZ")
    try:
        if zone is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = zone
        time.tzset()
        return int(time.localtime(moment).tm_gmtoff / 60)
    finally:
        if before is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = before
        time.tzset()


def check_date(field, zone=False):
    """zone: the TZ the program ran under (None: unset), when its Date must
    show the offset glibc gives there; False: any offset that names the
    moment."""
    if field is None or field.defects or field.datetime is None:
        return ["Date field missing or malformed: %r" % (field and str(field))]
    if field.datetime.tzinfo is None:
        return ["Date %r has no numeric zone" % str(field)]
    moment = field.datetime.timestamp()
    if zone is not False:
        shown = int(field.datetime.utcoffset().total_seconds() // 60)
        expected = glibc_offset_minutes(zone, moment)
        if shown != expected:
            return ["Date %r shows the offset %+d min, glibc's localtime %+d min there" %
                    (str(field), shown, expected)]
    # The Date shows whole seconds, from time(), which reads the coarse
    # clock: for some milliseconds after a second begins it still gives the
    # second before. So the earliest a Date may name is the start's whole
    # second less one, not the start less one second.
    if run_between is not None:
        start, end = run_between
        if not math.floor(start) - 1 <= moment <= end + 1:
            return ["Date %r names a moment %.0f s %s the run" %
                    (str(field), abs(moment - end) if moment > end else start - moment,
                     "after" if moment > end else "before")]
        return []
    now = datetime.datetime.now(datetime.timezone.utc)
    off = abs((field.datetime - now).total_seconds())
    return [] if off < 300 else ["Date %r is %d s away from now" % (str(field), off)]


def check_message_id(case, field):
    text = str(field) if field is not None else ""
    if not re.fullmatch(r"<[A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+@[A-Za-z0-9.-]+>", text):
        return ["Message-ID %r is not <id-left@id-right>" % text]
    if text in ids_seen:
        return ["Message-ID %s was sent before, by %s" % (text, ids_seen[text])]
    ids_seen[text] = case.name
    return []


def check_body(case, message):
    problems = []
    charset = case.charset.replace("{CHARSET}", local_charset) if case.charset else None
    if charset is not None and message.get_content_charset() != charset.lower():
        problems.append("body charset %r, expected %r" % (message.get_content_charset(), charset))
    if case.text is not None:
        body = message.get_payload(decode=True)
        if body != case.text:
            problems.append("body decodes to other bytes than the text: %r..." % body[:80])
        # What a reader shows, in the charset the body declares.
        elif charset is not None and charset.lower() == message.get_content_charset() and known_charset(charset) \
                and message.get_content() != body.decode(charset):
            problems.append("body reads %r..., written %r..." % (message.get_content()[:60],
                                                                 body.decode(charset)[:60]))
    return problems


def check(case, received):
    content = content_of(received)
    arguments = positional(case.args)
    if content is None or len(arguments) < 4:
        return []
    sender, recipient, subject = arguments[1:4]
    message = BytesParser(policy=policy.default).parsebytes(content)
    raw = BytesParser(policy=policy.compat32).parsebytes(content)
    problems = check_wire(case, received)
    try:
        problems += check_subject(subject, raw["Subject"], message["Subject"])
        problems += check_address("From", message["From"], sender, message["Message-ID"])
        problems += check_address("To", message["To"], recipient)
        problems += check_date(message["Date"], zone_of(case) if zone_as_glibc else False)
        problems += check_message_id(case, message["Message-ID"])
        problems += check_body(case, message)
    except Exception as error:  # a header the email package cannot even parse
        problems.append("the email package cannot read it: %s: %s" % (type(error).__name__, error))
    return ["message: " + problem for problem in problems]


# Over this many messages a bit of the random part that never changes is a
# fault, not chance (once in 2^(n-1) per bit: 128 bits over 24 messages, one
# run in some 65000; over the whole suite, far less).
ENOUGH_IDS = 24


def random_bits_problems():
    """Each of the 128 random bits of the Message-IDs seen takes both values.

    None when too few messages went out to tell (a filtered run)."""
    parts = [int(text[1:33], 16) for text in ids_seen if re.fullmatch(r"<[0-9a-f]{32}@.*>", text)]
    if len(parts) < ENOUGH_IDS:
        return None
    ever_set = ever_clear = 0
    for part in parts:
        ever_set |= part
        ever_clear |= ~part & ((1 << 128) - 1)
    fixed = [127 - bit for bit in range(128) if not (ever_set >> bit) & 1 or not (ever_clear >> bit) & 1]
    return ["bit %d of the Message-ID's 128 (from the left) is the same in all %d messages" % (bit, len(parts))
            for bit in sorted(fixed)]
