"""Request and response codecs: the library and the host emulator agree field by field.

Requests: a record filled here is encoded by the library; the payload must be
byte for byte what the emulator builds for the same values, and decode here
to them. Responses: a payload built here is decoded by the library into its
record, whose fields (variable data included) must be what the emulator's
own decoder reads.
"""

import random
import unittest
from dataclasses import replace

from hostlink_tools.codecs import (BYTES, LIST, RECORD_SIZES, REQUEST, RESPONSE, TEXT, Record,
                            decode_request, encode_request, encode_response, record_for)
from hostlink_tools.errors import CodecError
from hostlink_tools.fields import put_field
from hostlink_tools.fileinfo import FileInfo
from hostlink_tools.payload import Payload
from hostlink_tools.wire import Kind, address_number
from hostlink_tools import records
from record_samples import sample
from wire_tool_client import ToolError, tool_or_skip

KINDS = (Kind.DB, Kind.FILE_ACCESS, Kind.FILE_TRANSFER, Kind.USER)
OWN = address_number("10.1.2.3")
FILE_PORT = 5123


def widened(record, extra):
    """The same table with every text and byte field `extra` bytes wider on the wire."""
    def widen(fields):
        return tuple(replace(f, width=f.width + extra) if f.kind in (TEXT, BYTES)
                     else replace(f, entry=widen(f.entry)) if f.kind == LIST else f
                     for f in fields)
    return Record(record.name + "+%d" % extra, widen(record.fields))


def file_info_tuple(info):
    return None if info is None else (info.port, info.directory, info.file_name, info.extra)


class CodecCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = tool_or_skip()
        try:
            cls.tool.raw("decode", 0, 1, 5288, "-")
        except ToolError as exc:
            if "unknown-command" in str(exc):
                raise unittest.SkipTest("wire_tool has no codec commands") from None

    @classmethod
    def tearDownClass(cls):
        cls.tool.close()


class Requests(CodecCase):
    def check(self, kind, version, values):
        record, var_items = records.fill(kind, version, REQUEST, values)
        theirs = self.tool.encode(kind, version, record, var_items, FILE_PORT, OWN)
        ours = encode_request(kind, version, values, file_port=FILE_PORT, own_address=OWN)
        decoded, info = decode_request(kind, version, Payload.parse(theirs))
        expected, expected_info = decode_request(kind, version, ours)
        self.assertEqual(decoded, expected)
        self.assertEqual(info, expected_info)
        self.assertEqual(theirs, ours.pack())

    def test_every_kind_and_version(self):
        rng = random.Random(21)
        for kind in KINDS:
            for version in (1, 2):
                fields = record_for(kind, version, REQUEST).fields
                for style in ("empty", "full", "mixed", "mixed", "mixed"):
                    with self.subTest(kind=kind.name, version=version, style=style):
                        self.check(kind, version, sample(fields, rng, style))

    def test_file_info_rules(self):
        cases = [
            (Kind.DB, 1, {"downloadTag": b"T" * 16}),
            (Kind.DB, 2, {"downloadTag": b"tag of 36 bytes".ljust(36, b"x")}),
            (Kind.DB, 2, {"downloadTag": b""}),
            (Kind.FILE_TRANSFER, 1, {"directory": b"d" * 127, "fileName": b"n", "fileExtra": b""}),
            (Kind.FILE_TRANSFER, 2, {"fileExtra": b"e" * 30}),
            (Kind.USER, 1, {"fileFlag": 0, "directory": b"ignored", "fileName": b"x"}),
            (Kind.USER, 2, {"fileFlag": 7, "directory": b"dir", "fileName": b"name.txt",
                            "fileExtra": b"e" * 36}),
            (Kind.DB, 2, {"varText": bytes(range(256)) * 60, "trailer": [b"", b"\0", b"t" * 9000]}),
            (Kind.FILE_ACCESS, 2, {"data": b"\xff" * 20000}),
        ]
        for kind, version, values in cases:
            with self.subTest(kind=kind.name, version=version, values=values):
                self.check(kind, version, values)


class Responses(CodecCase):
    def decode_there(self, kind, version, payload_bytes):
        size = RECORD_SIZES[(kind, version)][1]
        offsets = records.var_slots(kind, version, RESPONSE) if version == 2 else ()
        record, info, data = self.tool.decode(kind, version, size, payload_bytes, offsets)

        def var(at, slot):
            self.assertIsNotNone(data[at], "VarField at %d names no library storage" % at)
            return data[at]
        return records.read(record, kind, version, RESPONSE, var), info

    def check(self, kind, version, payload):
        values, info = self.decode_there(kind, version, payload.pack())
        expected = record_for(kind, version, RESPONSE).decode(payload.plain_body())
        self.assertEqual(values, expected)
        self.assertEqual(info, file_info_tuple(payload.read_file_info()))

    def test_every_kind_and_version(self):
        rng = random.Random(22)
        for kind in KINDS:
            for version in (1, 2):
                fields = record_for(kind, version, RESPONSE).fields
                for style in ("empty", "full", "mixed", "mixed", "mixed"):
                    with self.subTest(kind=kind.name, version=version, style=style):
                        self.check(kind, version,
                                   encode_response(kind, version, sample(fields, rng, style)))

    def test_fields_longer_than_their_slots_are_cut_alike(self):
        rng = random.Random(23)
        for kind in KINDS:
            for version in (1, 2):
                record = record_for(kind, version, RESPONSE)
                wide = widened(record, 5)
                with self.subTest(kind=kind.name, version=version):
                    body = wide.encode(sample(wide.fields, rng, "full"))
                    self.check(kind, version, Payload.build(body))

    def test_file_info_sections_are_read_alike(self):
        info = FileInfo(5001, b"in\\", b"data.bin", b"e" * 36)
        for kind, version, values in [(Kind.USER, 1, {"fileFlag": 1, "directory": b"d",
                                                      "fileName": b"f", "fileExtra": b"x"}),
                                      (Kind.USER, 2, {"fileFlag": 0})]:
            with self.subTest(kind=kind.name, version=version):
                self.check(kind, version, encode_response(kind, version, values, file_port=77))
        for kind, version in [(Kind.DB, 1), (Kind.FILE_TRANSFER, 2)]:
            with self.subTest(kind=kind.name, version=version, offered=True):
                self.check(kind, version, encode_response(kind, version, {}, file_info=info))

    def test_bodies_neither_side_accepts(self):
        for kind in KINDS:
            for version in (1, 2):
                record = record_for(kind, version, RESPONSE)
                good = record.encode()
                bad = {
                    "last field missing": _without_last_field(good),
                    "field past the end": good + (100).to_bytes(4, "little") + b"x",
                    "extra field": good + put_field(b"x"),
                }
                if any(f.kind == LIST for f in record.fields):
                    bad["37 entries"] = _with_count(record, 37)
                for name, body in bad.items():
                    with self.subTest(kind=kind.name, version=version, case=name):
                        with self.assertRaises(CodecError):
                            record.decode(body)
                        with self.assertRaises(ToolError):
                            self.decode_there(kind, version, Payload.build(body).pack())


def _without_last_field(body):
    """The body with its last field taken off (fields are walked from the start)."""
    pos, starts = 0, []
    while pos < len(body):
        starts.append(pos)
        pos += 4 + int.from_bytes(body[pos:pos + 4], "little")
    return body[:starts[-1]]


def _with_count(record, count):
    """A body whose first list claims `count` entries and carries that many."""
    values = {}
    for f in record.fields:
        if f.kind == LIST:
            values[f.name] = [{} for _ in range(36)]
            break
    body = bytearray(record.encode(values))
    marker = put_field(bytes([36]))
    at = body.find(marker)
    entry = record.fields[[f.kind for f in record.fields].index(LIST)].entry
    one_entry = Record("entry", entry).encode({})
    body[at:at + len(marker)] = put_field(bytes([count]))
    body[at + len(marker):at + len(marker)] = one_entry * (count - 36)
    return bytes(body)


if __name__ == "__main__":
    unittest.main()
