"""The tuner binary a test runs, and the output it is expected to give."""

import os
import sys

DEFAULT_BINARY = "build/quorvelandis"
EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected")

# The strum's six open strings, 6th to 1st, in hertz.
STRINGS = [82, 110, 147, 196, 247, 330]


def argument(default=None):
    """The next command-line argument, taken off sys.argv so that unittest never sees it, or
    `default` when there is none left."""
    return sys.argv.pop(1) if len(sys.argv) > 1 else default


def binary():
    """The binary named by the next command-line argument, else the normal build's, as an absolute
    path: a test may run it from another working folder."""
    return os.path.abspath(argument(DEFAULT_BINARY))


def help_screen():
    """The help screen's bytes as the tuner writes them on Linux."""
    with open(os.path.join(EXPECTED, "help_screen.txt"), "rb") as help_file:
        return help_file.read()
