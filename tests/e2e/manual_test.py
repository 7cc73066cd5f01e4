"""Every refusal of the arguments that the end-to-end cases see (status 1)
has its entry in quillet(1)'s DIAGNOSTICS, so that a new refusal cannot
land without its sentence in the manual page. An entry is a .TP tag in
bold, with the parts that vary in italics; they stand for any text.

    python3 tests/e2e/manual_test.py
"""

import os
import re
import sys
import unittest

from cases import CASES, USAGE
from hostile_cases import HOSTILE_CASES
from option_cases import OPTION_CASES

MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "quillet.1")
FONT_MACROS = {".B": "B", ".I": "I", ".BI": "BI", ".IB": "IB"}
ESCAPES = [("\\&", ""), ("\\-", "-"), ("\\(dq", '"'), ("\\e", "\\")]
# A macro's arguments: a quoted one ("" inside it is one quote), or a word.
ARGUMENT = re.compile(r'"((?:[^"]|"")*)"|(\S+)')


def unescaped(text):
    for escape, plain in ESCAPES:
        text = text.replace(escape, plain)
    return text


def tag_pattern(line):
    """The regular expression of a tag line (.B, .BI, .IB, .I): its bold
    words as they stand, each italic one any text."""
    macro, _, rest = line.partition(" ")
    fonts = FONT_MACROS[macro]
    pattern = ""
    words = [quoted.replace('""', '"') if quoted else bare for quoted, bare in ARGUMENT.findall(rest)]
    for index, word in enumerate(words):
        italic = fonts[index % len(fonts)] == "I"
        pattern += ".+" if italic else re.escape(unescaped(word))
    return re.compile(pattern)


def diagnostics(manual_text):
    """The patterns of the DIAGNOSTICS section's tags."""
    section = manual_text.split("\n.SH DIAGNOSTICS\n", 1)[1].split("\n.SH ", 1)[0].split("\n")
    return [tag_pattern(line) for previous, line in zip(section, section[1:])
            if previous == ".TP" and line.split(" ")[0] in FONT_MACROS]


def refusals():
    """(case name, the line that ends it) of every case that ends with
    status 1 and says why."""
    for case in CASES + HOSTILE_CASES + OPTION_CASES:
        stderr = case.stderr if isinstance(case.stderr, str) else case.stderr[0]
        last_line = stderr.rstrip("\n").rsplit("\n", 1)[-1]
        if case.status == 1 and stderr != USAGE and last_line:
            yield case.name, last_line


class Diagnostics(unittest.TestCase):
    def test_every_refusal_has_its_entry(self):
        with open(MANUAL, encoding="utf-8") as manual:
            patterns = diagnostics(manual.read())
        self.assertTrue(patterns, "no tags found in DIAGNOSTICS")
        for name, line in refusals():
            with self.subTest(name):
                self.assertTrue(any(pattern.fullmatch(line) for pattern in patterns),
                                "doc/quillet.1's DIAGNOSTICS has no entry for %r: add a .TP with it, "
                                "what varies in italics" % line)


if __name__ == "__main__":
    sys.exit(unittest.main())
