"""Drives the C++ wire_tool program (built with the library) for the cross-check tests.

The tool reads one command per line and answers one line; see tools/internal/wire_tool.cpp.
`tool_or_skip()` gives a running tool, or raises unittest.SkipTest when the build
directory or the program is not there.
"""

import os
import subprocess
import unittest


def _hex(data):
    return bytes(data).hex() if data else "-"


def _unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


class ToolError(Exception):
    """The tool refused the command; `code` is its numeric result when it gave one."""

    def __init__(self, line):
        super().__init__(line)
        words = line.split()
        self.code = int(words[1]) if len(words) > 1 and words[1].lstrip("-").isdigit() else None


class WireTool:
    def __init__(self, path):
        self._proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      text=True, bufsize=1)

    def close(self):
        if self._proc.poll() is None:
            self._proc.stdin.close()
            self._proc.wait(timeout=10)

    def _ask(self, *words):
        self._proc.stdin.write(" ".join(str(w) for w in words) + "\n")
        self._proc.stdin.flush()
        line = self._proc.stdout.readline().strip()
        if not line:
            raise RuntimeError("wire_tool ended (status %s)" % self._proc.poll())
        if not line.startswith("ok"):
            raise ToolError(line)
        return line[3:]

    def compress(self, body, capacity=None):
        return _unhex(self._ask("compress", _hex(body), *([capacity] if capacity else [])))

    def expand(self, form, capacity=None):
        return _unhex(self._ask("expand", _hex(form), *([capacity] if capacity else [])))

    def pack(self, type_number, code, sequence, **fields):
        items = ["%s=%d" % item for item in fields.items()]
        return _unhex(self._ask("pack", type_number, code, sequence, *items))

    def parse(self, data):
        """(class name, dict of the numeric fields) of the message the library builds."""
        words = self._ask("parse", _hex(data)).split()
        fields = dict(w.split("=", 1) for w in words[1:])
        return words[0], {k: (v if k == "wire" else int(v)) for k, v in fields.items()}

    def encode(self, kind, version, record, var_items=(), file_port=0, own_address=0):
        """Payload wire form of a request record; var_items are (VarField offset, bytes)."""
        items = ["%d=%s" % (at, _hex(data)) for at, data in var_items]
        return _unhex(self._ask("encode", int(kind), version, file_port, own_address,
                                _hex(record), *items))

    def decode(self, kind, version, size, payload, var_offsets=()):
        """(record bytes, file info tuple or None, {offset: bytes or None}) of a response payload."""
        words = self._ask("decode", int(kind), version, size, _hex(payload),
                          *var_offsets).split()
        record, info = _unhex(words[0]), words[1]
        if info == "none":
            file_info = None
        else:
            port, *texts = info.split(",")
            file_info = (int(port),) + tuple(_unhex(t) for t in texts)
        data = {at: (None if w == "null" else _unhex(w)) for at, w in zip(var_offsets, words[2:])}
        return record, file_info, data

    def raw(self, *words):
        """Any command; the answer after "ok"."""
        return self._ask(*words)


def tool_path(name="wire_tool"):
    build = os.environ.get("HOSTLINK_BUILD_DIR")
    if not build:
        return None
    for candidate in (os.path.join(build, name), os.path.join(build, "tools", "internal", name)):
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def tool_or_skip():
    path = tool_path()
    if path is None:
        raise unittest.SkipTest("wire_tool not built (HOSTLINK_BUILD_DIR unset or no program)")
    return WireTool(path)
