"""docs/protocol.md against the code: its hex examples and its generated tables.

Every ```hex block of the page is an example. The check comment after it
(<!-- check: {...} -->) says what it is, and both sides must agree with it:
the library's own code (through wire_tool) and the Python host side
(hostlink_tools, and its decoder behind `hostlink decode`). A block without a check comment is the plain side of the next
block's check ("body-of" or "form-of" "previous"), so no example goes
unchecked. The record and rank tables must be what tools/gen-protocol-tables
writes from the library's own tables, and the host side's record tables must
name the same fields in the same order with the same wire widths.
"""

import json
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import unittest
import zlib

from hostlink_tools import file_client
from hostlink_tools.codecs import (LIST, REQUEST, RESPONSE, RECORDS, VAR, ZERO, decode_request,
                            decode_response, encode_request, encode_response, record_for)
from hostlink_tools.compression import compress_body, expand_body
from hostlink_tools.decode import decode_stream, decode_transfer
from hostlink_tools.messages import parse_message
from hostlink_tools.payload import Payload
from hostlink_tools.wire import HEADER_SIZE, Kind, address_number
from hostlink_tools import records
from wire_tool_client import tool_or_skip, tool_path

SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
PAGE = os.path.join(SOURCE, "docs", "protocol.md")
GENERATOR = os.path.join(SOURCE, "tools", "gen-protocol-tables")

BLOCK = re.compile(r"^```hex\n(?P<body>.*?)^```\n(?:\s*<!-- check: (?P<check>.*?) -->\n)?",
                   re.S | re.M)
HEX_PAIR = re.compile(r"^[0-9a-f]{2}$")

# Field names as wire_tool prints them -> attributes of the host side's messages.
PYTHON_NAMES = {"requestCode": "request_code"}


def block_bytes(body):
    """The bytes of a block: on each line, the hex pairs before the first other word."""
    data = bytearray()
    for line in body.splitlines():
        for word in line.split():
            if not HEX_PAIR.match(word):
                break
            data.append(int(word, 16))
    return bytes(data)


def examples(text):
    """[(line number, bytes, check dict or None)] of every hex block, in page order."""
    found = []
    for match in BLOCK.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        check = json.loads(match.group("check")) if match.group("check") else None
        found.append((line, block_bytes(match.group("body")), check))
    return found


def as_values(kind, version, direction, given):
    """Codec values from the page's JSON: texts and bytes as strings, lists of them."""
    fields = {f.name: f for f in record_for(kind, version, direction).fields}
    values = {}
    for name, value in given.items():
        f = fields[name]
        convert = (lambda v: v.encode("latin-1")) if f.kind not in ("u8", "u16", "i32") else int
        values[name] = [convert(v) for v in value] if isinstance(value, list) else convert(value)
    return values


def file_info_tuple(given):
    if given is None:
        return None
    port, *texts = given
    return (port,) + tuple(t.encode("latin-1") for t in texts)


def info_tuple(info):
    return None if info is None else (info.port, info.directory, info.file_name, info.extra)


class FakeFileService:
    """One connection of a terminal's file service: takes `expected` bytes, answers `reply`."""

    def __init__(self, expected, reply):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.received = b""
        self._expected, self._reply = expected, reply
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        self.server.settimeout(10)
        conn, _ = self.server.accept()
        with conn:
            conn.settimeout(10)
            while len(self.received) < self._expected:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                self.received += chunk
            conn.sendall(self._reply)

    def join(self):
        self._thread.join(10)
        self.server.close()


class PageCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PAGE, encoding="utf-8") as f:
            cls.text = f.read()


class HexExamples(PageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tool = tool_or_skip()

    @classmethod
    def tearDownClass(cls):
        cls.tool.close()

    def test_every_example_is_checked(self):
        found = examples(self.text)
        self.assertGreater(len(found), 0, "no hex examples found in the page")
        openings = len(re.findall(r"^```hex", self.text, re.M))
        self.assertEqual(openings, len(found), "a hex block the checker cannot read")
        for i, (line, data, check) in enumerate(found):
            self.assertTrue(data, "line %d: a hex block without bytes" % line)
            if check is None:
                following = found[i + 1][2] if i + 1 < len(found) else None
                self.assertIn("previous", (following or {}).values(),
                              "line %d: a hex block that nothing checks" % line)

    def test_examples_agree_with_both_sides(self):
        found = examples(self.text)
        for i, (line, data, check) in enumerate(found):
            if check is None:
                continue
            previous = found[i - 1][1] if i > 0 else b""
            with self.subTest(line=line, check=check):
                if "message" in check:
                    self.check_message(data, check)
                elif "form-of" in check:
                    self.check_form(previous, data)
                elif "body-of" in check:
                    self.check_body(previous, data)
                elif "file" in check:
                    self.check_file(data, check)
                else:
                    self.fail("line %d: unknown check %r" % (line, check))

    # ---- messages ------------------------------------------------------------------

    def check_message(self, data, check):
        name, theirs = self.tool.parse(data)
        self.assertEqual(name, check["message"])
        ours = parse_message(data)
        self.assertEqual(ours.NAME, check["message"])
        self.assertEqual(ours.pack(), data)
        for key, value in check["fields"].items():
            self.assertEqual(theirs[key], value, "library's %s" % key)
            if key not in ("length", "namesFile"):
                self.assertEqual(getattr(ours, PYTHON_NAMES.get(key, key)), value,
                                 "host side's %s" % key)
        self.assertEqual(ours.header_length(), check["fields"]["length"])
        self.check_decoder(data, check)
        if "kind" not in check:
            body = {k: v for k, v in check["fields"].items()
                    if k not in ("code", "length", "sequence")}
            self.assertEqual(self.tool.pack(ours.TYPE, ours.code, ours.sequence, **body), data)
            return
        self.assertEqual(bytes.fromhex(theirs["wire"]), data, "library packs it again alike")
        payload = data[HEADER_SIZE:]
        kind, version = Kind[check["kind"]], check["version"]
        if check["message"] == "Request":
            self.check_request(kind, version, payload, check)
        else:
            self.check_response(kind, version, payload, check)

    def check_decoder(self, data, check):
        """What `hostlink decode` shows for the example."""
        entries = decode_stream(data, strict=True)
        self.assertEqual(len(entries), 1, "the decoder finds one message")
        entry = entries[0]
        self.assertEqual(entry["type"], check["message"])
        fields = dict(check["fields"])
        if "year" in fields:
            clock = [fields.pop(k) for k in ("year", "month", "day", "hour", "minute", "second")]
            self.assertEqual(entry["clock"], "%04d-%02d-%02d %02d:%02d:%02d" % tuple(clock))
        fields.pop("namesFile", None)
        for key, value in fields.items():
            self.assertEqual(entry[key], value, "decoder's %s" % key)
        if "kind" not in check:
            return
        kind, version = Kind[check["kind"]], check["version"]
        direction = REQUEST if check["message"] == "Request" else RESPONSE
        self.assertEqual((entry["kind"], entry["version"]), (kind.name, version))
        expected = record_for(kind, version, direction)
        values = as_values(kind, version, direction, check["values"])
        self.assertEqual(entry["fields"], expected.decode(expected.encode(values)))
        info = entry["file_info"]
        self.assertEqual(None if info is None else (info["port"], info["directory"],
                                                    info["fileName"], info["extra"]),
                         file_info_tuple(check["fileInfo"]))

    def check_request(self, kind, version, payload, check):
        values = as_values(kind, version, REQUEST, check["values"])
        own, port = address_number(check["ownAddress"]), check["filePort"]
        record, var_items = records.fill(kind, version, REQUEST, values)
        self.assertEqual(self.tool.encode(kind, version, record, var_items, port, own), payload,
                         "the library encodes the record into this payload")
        built = encode_request(kind, version, values, file_port=port, own_address=own)
        self.assertEqual(built.pack(), payload, "the host side builds the same payload")
        decoded, info = decode_request(kind, version, Payload.parse(payload))
        self.assertEqual(decoded, decode_request(kind, version, built)[0])
        self.assertEqual(info_tuple(info), file_info_tuple(check["fileInfo"]))

    def check_response(self, kind, version, payload, check):
        values = as_values(kind, version, RESPONSE, check["values"])
        built = encode_response(kind, version, values)
        self.assertEqual(built.pack(), payload, "the host side builds the same payload")
        expected = record_for(kind, version, RESPONSE).decode(built.plain_body())
        decoded, info = decode_response(kind, version, Payload.parse(payload))
        self.assertEqual(decoded, expected)
        self.assertEqual(info_tuple(info), file_info_tuple(check["fileInfo"]))
        size = records.RECORD_SIZES[(kind, version)][1]
        offsets = records.var_slots(kind, version, RESPONSE) if version == 2 else ()
        record, lib_info, var = self.tool.decode(kind, version, size, payload, offsets)
        self.assertEqual(records.read(record, kind, version, RESPONSE, lambda at, _: var[at]),
                         expected, "the library decodes the same record")
        self.assertEqual(lib_info, file_info_tuple(check["fileInfo"]))

    # ---- bodies --------------------------------------------------------------------

    def check_form(self, plain, form):
        self.assertEqual(self.tool.compress(plain), form, "library compresses to this form")
        self.assertEqual(self.tool.expand(form), plain, "library expands it back")
        self.assertEqual(compress_body(plain), form, "host side compresses to this form")
        self.assertEqual(expand_body(form), plain, "host side expands it back")

    def check_body(self, message, plain):
        section = Payload.parse(message[HEADER_SIZE:]).body
        self.assertEqual(self.tool.expand(section), plain, "library expands the body to this")
        self.assertEqual(expand_body(section), plain, "host side expands the body to this")

    # ---- the file service ----------------------------------------------------------

    def crc_of(self, data):
        crc = struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF)
        self.assertEqual(bytes.fromhex(self.tool.raw("crc32", data.hex() or "-")), crc,
                         "the library's CRC-32 agrees")
        return crc

    def run_host(self, call, expected, reply):
        service = FakeFileService(len(expected), reply)
        try:
            result = call("127.0.0.1", service.port)
        finally:
            service.join()
        self.assertEqual(service.received, expected, "what the host side sends")
        return result

    def check_file(self, data, check):
        op = check["file"]
        if op == "get":
            path = check["path"].encode("latin-1")
            result = self.run_host(lambda host, port: file_client.get_file(host, port, path, 5),
                                   data, struct.pack("<i", -309))
            self.assertEqual(result, (-309, None))
            entry = decode_transfer(data, struct.pack("<i", -309))
            self.assertEqual((entry["operation"], entry["path"]), ("GET", path))
        elif op == "get-answer":
            content = check["data"].encode("latin-1")
            self.assertEqual(data, struct.pack("<iQ", 0, len(content)) + content +
                             self.crc_of(content))
            head = file_client.MAGIC + struct.pack("<BBH", file_client.OP_GET, 0, 1) + b"x"
            result = self.run_host(lambda host, port: file_client.get_file(host, port, b"x", 5),
                                   head, data)
            self.assertEqual(result, (0, content), "the host side reads the file from it")
            entry = decode_transfer(head, data)
            self.assertEqual((entry["status"], entry["size"], entry["crc_ok"]),
                             (0, len(content), True), "the decoder reads the answer")
        elif op == "put":
            path, content = check["path"].encode("latin-1"), check["data"].encode("latin-1")
            self.assertEqual(data[-4:], self.crc_of(content))
            result = self.run_host(
                lambda host, port: file_client.put_file(host, port, path, content, 5),
                data, struct.pack("<i", 0))
            self.assertEqual(result, 0)
            entry = decode_transfer(data, struct.pack("<i", 0))
            self.assertEqual((entry["operation"], entry["path"], entry["size"], entry["crc_ok"]),
                             ("PUT", path, len(content), True), "the decoder reads the PUT")
        elif op == "abort":
            result = self.run_host(
                lambda host, port: file_client.abort(host, port, check["status"], 5),
                data, struct.pack("<i", 0))
            self.assertEqual(result, 0)
            entry = decode_transfer(data, struct.pack("<i", 0))
            self.assertEqual((entry["operation"], entry["abort_status"]), ("ABORT", check["status"]))
        else:
            self.fail("unknown file check %r" % op)


class GeneratedTables(PageCase):
    def dump(self):
        path = tool_path("record_layout_dump")
        if path is None:
            raise unittest.SkipTest("record_layout_dump not built (HOSTLINK_BUILD_DIR unset or no program)")
        return path

    def test_page_tables_are_the_generated_ones(self):
        done = subprocess.run([sys.executable, GENERATOR, "--check", "--dump", self.dump(), PAGE],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_host_side_tables_name_the_library_fields(self):
        dumped = subprocess.run([self.dump()], capture_output=True, text=True, check=True,
                                timeout=60).stdout
        library = {}
        for line in dumped.splitlines():
            words = line.split("\t")
            if words[0] in ("field", "entry"):
                name, kind, width = words[3], words[7], int(words[6])
                library.setdefault(words[1], []).append(
                    (name.split("[")[0], kind, width if kind in ("fixed", "count", "zero") else 0))
        self.assertEqual(len([k for k in library if k.startswith("g")]), len(RECORDS))
        for record in RECORDS.values():
            with self.subTest(record=record.name):
                self.assertEqual(host_side_fields(record.fields), library[record.name])
                for f in record.fields:
                    if f.kind == LIST:
                        entry = "ListEntry" if f.entry[0].kind != VAR else "VarListEntry"
                        self.assertEqual(host_side_fields(f.entry), library[entry])


def host_side_fields(fields):
    """(name, library kind, wire width) per wire field of a host-side record table."""
    out = []
    for f in fields:
        if f.kind == ZERO:
            out.append(("-", "zero", 1))
        elif f.kind == LIST:
            out.append(({"listA": "countA", "listB": "countB", "list": "count"}[f.name], "count", 1))
            out.append((f.name, "list", 0))
        else:
            kind = "var" if f.kind == VAR else "fixed"
            out.extend([(f.name, kind, f.width if kind == "fixed" else 0)] * f.repeat)
    return out


if __name__ == "__main__":
    unittest.main()
