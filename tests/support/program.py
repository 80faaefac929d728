"""The tuner binary a test runs, and the output it is expected to give."""

import argparse
import os
import sys
import time

DEFAULT_BINARY = "build/quorvelandis"
EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tuner", "expected")

# The strum's six open strings, 6th to 1st, in hertz.
STRINGS = [82, 110, 147, 196, 247, 330]


def test_arguments(description, *arguments, binary=DEFAULT_BINARY):
    """A test script's own arguments, parsed with argparse: the binary under test (else `binary`,
    the normal build's tuner unless a test says otherwise, as an absolute path: a test may run it from another working folder), then each of
    `arguments`, an (args, kwargs) pair for add_argument. What is left, unittest's own options
    such as -k, stays in sys.argv for unittest.main."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("binary", nargs="?", default=binary, type=os.path.abspath,
                        help=f"the program to test (default: {binary})")
    for args, kwargs in arguments:
        parser.add_argument(*args, **kwargs)
    parsed, rest = parser.parse_known_args()
    sys.argv[1:] = rest
    return parsed


def shell_status(path, seconds=10):
    """The exit status a shell wrote with `echo $? > PATH` after the program it ran, once the line
    is whole: the shell makes the file before it writes the line into it, and a test reading in
    between (the shell held back on a busy machine) read nothing. None if it does not come within
    `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            with open(path, encoding="ascii") as status:
                text = status.read()
        except FileNotFoundError:
            text = ""
        if text.endswith("\n"):
            return int(text)
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.05)


def help_screen():
    """The help screen's bytes as the tuner writes them on Linux."""
    with open(os.path.join(EXPECTED, "help_screen.txt"), "rb") as help_file:
        return help_file.read()
