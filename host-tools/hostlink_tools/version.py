"""The tools' version, which is the library's: in the source tree it is read from
include/hostlink.h; a wheel or source archive carries this file with the number
written into BUILT by the build backend."""

import os
import re

BUILT = None

_PART = re.compile(rb"^#define HOSTLINK_VERSION_(MAJOR|MINOR|PATCH) +([0-9]+)\s*$", re.M)


def header_version(path):
    """"MAJOR.MINOR.PATCH" from a copy of hostlink.h, None when it has no version."""
    try:
        with open(path, "rb") as f:
            parts = dict(_PART.findall(f.read()))
    except OSError:
        return None
    if set(parts) != {b"MAJOR", b"MINOR", b"PATCH"}:
        return None
    return ".".join(parts[p].decode("ascii") for p in (b"MAJOR", b"MINOR", b"PATCH"))


def _source_version():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return header_version(os.path.join(top, "include", "hostlink.h"))


VERSION = BUILT or _source_version() or "unknown"
