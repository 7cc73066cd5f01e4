"""The checks that read a delivered message back, checked themselves where a
wrong one would fail good runs or pass bad ones: the window a Date must
fall in.

    python3 tests/e2e/message_checks_test.py
"""

import email.utils
import sys
import unittest
from email import policy
from email.parser import BytesParser

import message_checks

# A second boundary, and a run that started 3 ms after it and took 40 ms.
SECOND = 1798300800
START = SECOND + 0.003
END = START + 0.040


def date_field(moment):
    header = b"Date: %s\r\n\r\n" % email.utils.formatdate(moment, usegmt=True).encode()
    return BytesParser(policy=policy.default).parsebytes(header)["Date"]


class DateWindow(unittest.TestCase):
    def test_a_date_within_the_run_or_a_clock_behind_it(self):
        message_checks.run_between = (START, END)
        cases = [
            ("the start's second", SECOND, True),
            # time() reads the coarse clock, which lags the real-time clock
            # by some milliseconds after a second begins.
            ("the second before the start's, from a coarse clock", SECOND - 1, True),
            ("two seconds before the start's", SECOND - 2, False),
            ("the second after the end's", SECOND + 1, True),
            ("two seconds after the end", SECOND + 2, False),
        ]
        for name, moment, accepted in cases:
            with self.subTest(name):
                problems = message_checks.check_date(date_field(moment))
                self.assertEqual(problems == [], accepted, problems)


if __name__ == "__main__":
    sys.exit(unittest.main())
