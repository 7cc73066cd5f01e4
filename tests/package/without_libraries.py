#!/usr/bin/env python3
"""Runs a program in a mount namespace of its own where /usr/lib and /lib
(and /lib64, /usr/lib64) are empty: no C library, no dynamic loader, no NSS
module. A static program runs there as anywhere; a dynamic one cannot start.

    without_libraries.py PROGRAM [ARGUMENT...]

Needs the right to make a mount namespace (root, or inside a user
namespace such as the end-to-end suite's). Exits with 125 when it cannot
empty them.
"""

import ctypes
import os
import sys

CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
LIBRARY_DIRECTORIES = ["/usr/lib", "/lib", "/lib64", "/usr/lib64"]

libc = ctypes.CDLL(None, use_errno=True)


def checked(result, what):
    if result != 0:
        sys.stderr.write("without_libraries: %s: %s\n" % (what, os.strerror(ctypes.get_errno())))
        sys.exit(125)


def main():
    checked(libc.unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")
    checked(libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate /")
    # A link (/lib -> usr/lib on a merged /usr) is mounted through: the
    # directory it leads to is emptied.
    for directory in LIBRARY_DIRECTORIES:
        if os.path.isdir(directory) and os.listdir(directory):
            checked(libc.mount(b"none", directory.encode(), b"tmpfs", 0, None), "mount tmpfs on " + directory)
    for directory in LIBRARY_DIRECTORIES:
        if os.path.isdir(directory) and os.listdir(directory):
            sys.stderr.write("without_libraries: %s is not empty\n" % directory)
            sys.exit(125)
    try:
        os.execv(sys.argv[1], sys.argv[1:])
    except OSError as error:   # a dynamic program: its loader is gone
        sys.stderr.write("without_libraries: cannot run %s: %s\n" % (sys.argv[1], error.strerror))
        sys.exit(127)


if __name__ == "__main__":
    main()
