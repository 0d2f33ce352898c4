#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The one reader of log.txt's lines for the test scripts.

A line is the stamp (a date in any regional form, a space, the time with whole seconds
and what the form puts after it), a comma, and the sentence as the node sent it, body,
"*" and a check value that fits; lines end in CR LF. As a program:

  logline.py check LOG [MIN]   every line whole and good, the file ends in CR LF, and
                               at least MIN lines (default 1); prints the first line
"""
import re
import sys
import time

STAMP = re.compile(rb"([^,]+) (\d{1,2}:\d{2}:\d{2}[^,]*)")


def check_value(body):
    """The sentence's check value: XOR of the body's characters after its first, control
    characters left out, as two capital hex digits."""
    v = 0
    for c in [c for c in body if c >= 32][1:]:
        v ^= c
    return b"%02X" % v


def sentence(body):
    """The bytes a node sends for body (text or bytes)."""
    if isinstance(body, str):
        body = body.encode("latin-1")
    return body + b"*" + check_value(body) + b"\r\n"


def split(raw):
    """(stamp, sentence) of one line without its CR LF, or None when it is not a whole
    log line: no stamp, or a sentence whose check value does not fit."""
    stamp, comma, s = raw.partition(b",")
    if not comma or not STAMP.fullmatch(stamp):
        return None
    body, star, check = s.rpartition(b"*")
    if not star or check_value(body) != check:
        return None
    return stamp, s


def seconds(stamp):
    """A stamp in the C locale's form ("13 Dec 2026 22:08:18") as seconds since 1970,
    local time; None for another form."""
    try:
        return time.mktime(time.strptime(stamp.decode("ascii"), "%d %b %Y %H:%M:%S"))
    except (UnicodeDecodeError, ValueError):
        return None


def read(data):
    """The lines of a log's bytes: [(stamp, sentence)] of the whole ones, and the pieces
    that are not a whole log line (a torn last line, stray bytes), in order."""
    good, bad = [], []
    for raw in data.split(b"\r\n"):
        if raw:
            parts = split(raw)
            (good if parts else bad).append(parts or raw)
    return good, bad


def main(argv):
    if len(argv) < 3 or argv[1] != "check":
        sys.exit(__doc__)
    data = open(argv[2], "rb").read()
    least = int(argv[3]) if len(argv) > 3 else 1
    good, bad = read(data)
    if bad:
        sys.exit(f"not a log line: {bad[0]!r}")
    if not data.endswith(b"\r\n"):
        sys.exit("the log does not end with a whole line")
    if len(good) < least:
        sys.exit(f"{len(good)} lines, fewer than {least}")
    print((good[0][0] + b"," + good[0][1]).decode("latin-1"))


if __name__ == "__main__":
    main(sys.argv)
