#!/usr/bin/env python3
"""Types a password at platform_probe.exe's console prompt, under Wine on a
pseudo-terminal of its own (Wine makes it the program's console), and prints
what the terminal showed after the prompt and what the program read, with
Wine's cursor moves left out:

    password_check.py build-win32/platform_probe.exe
    -> shown after the prompt: ''; read: outcome0636166c3a920f09d849e
    password_check.py build-win32/platform_probe.exe interrupted
    -> echo on

(the second types Ctrl-C at the prompt of a child of the probe's, and shows
whether the console's echo is on once Ctrl-C has ended that child).

The line is typed only once the prompt is there and Wine reads the console.
(Wine shows the prompt's space as a cursor move.)
"""

import os
import pty
import re
import select
import sys
import termios
import time

TYPED = "café 𝄞\r".encode()


def read_until(descriptor, pattern, seconds):
    """What the terminal shows until `pattern` appears, or the time is up, or
    the program ends."""
    shown = b""
    end = time.monotonic() + seconds
    while not re.search(pattern, shown) and time.monotonic() < end:
        ready, _, _ = select.select([descriptor], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        try:
            chunk = os.read(descriptor, 4096)
        except OSError:  # the program has ended: EIO
            break
        if not chunk:
            break
        shown += chunk
    return shown


def wait_for_raw_mode(descriptor, seconds):
    """Wine turns the terminal's own echo and line editing off when the
    console is read, not when it is made: a line typed before would be
    echoed by the terminal, whatever the program asked of the console."""
    end = time.monotonic() + seconds
    while termios.tcgetattr(descriptor)[3] & (termios.ECHO | termios.ICANON) and time.monotonic() < end:
        time.sleep(0.05)


def main():
    interrupted = sys.argv[2:] == ["interrupted"]
    child, terminal = pty.fork()
    if child == 0:
        os.execvp("wine", ["wine", sys.argv[1], "interrupted" if interrupted else "password"])
    shown = read_until(terminal, rb"Password:", 60)
    wait_for_raw_mode(terminal, 30)
    os.write(terminal, b"\x03" if interrupted else TYPED)
    # Until the program ends (Wine writes "echo on" a letter at a time).
    rest = read_until(terminal, rb"outcome [^\r\n]*\r?\n", 30)
    os.waitpid(child, 0)
    plain = re.sub(rb"\x1b\[[?0-9;]*[a-zA-Z]", b"", shown + rest).decode(errors="replace")
    if interrupted:
        # "echo on" or "echo off", its space shown as a cursor move.
        print(re.sub(r"echo ?(on|off)", r"echo \1", re.sub(r".*Password:", "", plain, flags=re.S)).strip())
        return
    after_prompt, _, outcome = plain.partition("Password:")[2].partition("outcome")
    print("shown after the prompt: %r; read: outcome%s" % (after_prompt, outcome.rstrip()))


if __name__ == "__main__":
    main()
