"""Request and response bodies of every kind and version, and their file-info sections."""

import struct
import unittest

from hostlink_tools.codecs import (BYTES, I32, LIST, RECORDS, REQUEST, RESPONSE, TEXT,
                            U8, U16, VAR, ZERO, decode_request, decode_response,
                            encode_request, encode_response, record_for)
from hostlink_tools.compression import E_NO_ROOM
from hostlink_tools.errors import CodecError, CompressionError
from hostlink_tools.fields import put_field as F
from hostlink_tools.fileinfo import FileInfo
from hostlink_tools.payload import Payload
from hostlink_tools.wire import Kind

DB, FA, FT, USER = Kind.DB, Kind.FILE_ACCESS, Kind.FILE_TRANSFER, Kind.USER


def slot(text, width):
    return F(text.ljust(width, b"\0"))


def u8(v):
    return F(struct.pack("<B", v))


def u16(v):
    return F(struct.pack("<H", v))


def i32(v):
    return F(struct.pack("<i", v))


def entries(n, text=b""):
    return [{"text": text, "wordValue": i, "byteValue": i} for i in range(n)]


def trailer_v1(*texts):
    texts = texts or (b"", b"", b"")
    return b"".join(slot(t, 127) for t in texts)


def payload_of(plain):
    return Payload.build(plain)


class BodyLengths(unittest.TestCase):
    CASES = [
        (DB, 1, REQUEST, {}, 690),
        (DB, 1, REQUEST, {"listA": entries(2), "listB": entries(3)}, 690 + 142 * 5),
        (DB, 1, REQUEST, {"listA": entries(36), "listB": entries(36)}, 10914),
        (DB, 1, RESPONSE, {}, 406),
        (DB, 1, RESPONSE, {"list": entries(36, b"t" * 127)}, 406 + 142 * 36),
        (FA, 1, REQUEST, {}, 803),
        (FA, 1, REQUEST, {"text1": b"a" * 127, "data": b"\xff" * 126, "value1": -1}, 803),
        (FA, 1, RESPONSE, {}, 544),
        (FT, 1, REQUEST, {"fileName": b"name.txt"}, 675),
        (FT, 1, RESPONSE, {"byte5": 255}, 432),
        (USER, 1, REQUEST, {"directory": b"d" * 127}, 688),
        (USER, 1, RESPONSE, {}, 696),
        (DB, 2, REQUEST, {}, 328),
        (DB, 2, REQUEST, {"listA": entries(4), "listB": entries(1)}, 328 + 15 * 5),
        (FA, 2, REQUEST, {}, 297),
        (FT, 2, REQUEST, {}, 314),
        (USER, 2, REQUEST, {}, 327),
    ]

    def test_lengths(self):
        for kind, version, direction, values, length in self.CASES:
            with self.subTest(kind=kind.name, version=version, direction=direction, n=length):
                self.assertEqual(len(record_for(kind, version, direction).encode(values)), length)

    def test_empty_db_request_compresses_to_274_bytes(self):
        payload = encode_request(DB, 1, {})
        self.assertEqual(len(payload.body), 274)
        self.assertEqual(payload.body[0], 0x7F)
        self.assertEqual(payload.file_info, b"")


def filled(fields, seed):
    """Values at the edges of each field: full-width texts, extreme integers, long variable data."""
    values = {}
    for f in fields:
        if f.kind == ZERO:
            continue
        if f.kind == LIST:
            values[f.name] = [filled(f.entry, seed + i) for i in range(seed % 3 + 1)]
            continue
        one = {TEXT: bytes([0x41 + seed % 26]) * f.width, BYTES: bytes([0xFF]) * f.width,
               VAR: bytes([0x80 + seed % 100]) * (seed * 37 % 500), U8: 255, U16: 65535,
               I32: -(1 << 31) if seed % 2 else (1 << 31) - 1}[f.kind]
        values[f.name] = [one] * f.repeat if f.repeat > 1 else one
        seed += 1
    return values


class RoundTrips(unittest.TestCase):
    def test_every_record_both_directions(self):
        for (kind, version, direction), record in RECORDS.items():
            with self.subTest(record.name):
                values = filled(record.fields, 5)
                if direction == REQUEST:
                    payload = encode_request(kind, version, values, file_port=1, own_address=2)
                    decoded, _ = decode_request(kind, version, Payload.parse(payload.pack()))
                else:
                    payload = encode_response(kind, version, values)
                    decoded, _ = decode_response(kind, version, Payload.parse(payload.pack()))
                self.assertEqual(decoded, values)
                self.assertEqual(record.decode(record.encode({})), record.defaults())


class FieldOrder(unittest.TestCase):
    """Bodies built by hand, field by field, against the encoder and the decoder."""

    def check(self, kind, version, direction, values, body):
        record = record_for(kind, version, direction)
        self.assertEqual(record.encode(values), body)
        decoded = record.decode(body)
        for name, value in values.items():
            self.assertEqual(decoded[name], value, name)

    def test_db_request_v1(self):
        values = {"text1": b"T1", "text2": b"T2", "listA": [{"text": b"a", "wordValue": 0x0102, "byteValue": 3}],
                  "listB": [], "downloadTag": b"x" * 16, "trailer": [b"p", b"q", b"r"]}
        body = (slot(b"T1", 127) + slot(b"T2", 127) + F(b"\0") + u8(1)
                + slot(b"a", 127) + u16(0x0102) + u8(3) + u8(0) + F(b"x" * 16) + trailer_v1(b"p", b"q", b"r"))
        self.check(DB, 1, REQUEST, values, body)

    def test_db_request_v2(self):
        values = {"text1": b"T1", "varText": b"var", "listA": [], "downloadTag": b"tag",
                  "listB": [{"text": b"z" * 300, "wordValue": 9, "byteValue": 8}], "trailer": [b"", b"ab", b""]}
        body = (slot(b"T1", 127) + slot(b"", 127) + F(b"var") + u8(0) + u8(1)
                + F(b"z" * 300) + u16(9) + u8(8) + slot(b"tag", 36) + F(b"") + F(b"ab") + F(b""))
        self.check(DB, 2, REQUEST, values, body)

    def test_db_response_v1(self):
        values = {"value1": -5, "list": entries(1, b"e"), "trailer": [b"", b"", b"t"]}
        body = i32(-5) + u8(1) + slot(b"e", 127) + u16(0) + u8(0) + trailer_v1(b"", b"", b"t")
        self.check(DB, 1, RESPONSE, values, body)

    def test_file_access_v1_and_v2(self):
        self.check(FA, 1, REQUEST, {"byte1": 1, "value1": 2, "byte2": 3, "data": b"\x01" * 126},
                   slot(b"", 127) * 2 + u8(1) + i32(2) + u8(3) + F(b"\x01" * 126) + trailer_v1())
        self.check(FA, 1, RESPONSE, {"value1": 1, "value2": 2, "byte1": 3, "data": bytes(126)},
                   i32(1) + i32(2) + u8(3) + F(bytes(126)) + trailer_v1())
        # byte1 travels before value1 although the record holds it after.
        self.check(FA, 2, REQUEST, {"byte1": 1, "value1": 2, "word1": 0x0304, "data": b"dd"},
                   slot(b"", 127) * 2 + u8(1) + i32(2) + u16(0x0304) + F(b"dd") + F(b"") * 3)
        self.check(FA, 2, RESPONSE, {"value1": 1, "value2": 2, "word1": 3, "data": b"x" * 1000},
                   i32(1) + i32(2) + u16(3) + F(b"x" * 1000) + F(b"") * 3)

    def test_file_transfer_v1_and_v2(self):
        self.check(FT, 1, REQUEST, {"directory": b"d", "fileName": b"f", "fileExtra": b"e" * 16},
                   slot(b"d", 127) + slot(b"f", 127) + F(b"e" * 16) + trailer_v1())
        self.check(FT, 1, RESPONSE, {"value1": 7, "word1": 8, "byte1": 1, "byte5": 5},
                   i32(7) + u16(8) + u8(1) + u8(0) * 3 + u8(5) + trailer_v1())
        self.check(FT, 2, REQUEST, {"fileExtra": b"e" * 30, "trailer": [b"1", b"22", b"333"]},
                   slot(b"", 127) * 2 + slot(b"e" * 30, 36) + F(b"1") + F(b"22") + F(b"333"))
        self.check(FT, 2, RESPONSE, {"trailer": [b"", b"", b""]},
                   i32(0) + u16(0) + u8(0) * 5 + F(b"") * 3)

    def test_user_v1_and_v2(self):
        self.check(USER, 1, REQUEST, {"value1": 1, "fileFlag": 1, "fileExtra": b"x"},
                   i32(1) + u8(1) + slot(b"", 127) * 2 + slot(b"x", 16) + trailer_v1())
        self.check(USER, 1, RESPONSE, {"value1": 1, "value2": 2, "fileFlag": 0},
                   i32(1) + i32(2) + u8(0) + slot(b"", 127) * 2 + slot(b"", 16) + trailer_v1())
        self.check(USER, 2, REQUEST, {"fileName": b"n"},
                   i32(0) + u8(0) + slot(b"", 127) + slot(b"n", 127) + slot(b"", 36) + F(b"") * 3)
        self.check(USER, 2, RESPONSE, {"value2": -1, "trailer": [b"a", b"", b""]},
                   i32(0) + i32(-1) + u8(0) + slot(b"", 127) * 2 + slot(b"", 36) + F(b"a") + F(b"") * 2)


class LenientDecoding(unittest.TestCase):
    """Fixed fields of other lengths fill their slot and decoding goes on past them."""

    def test_slot_rule(self):
        cases = [
            ("entry text of 130 bytes", DB, 1,
             i32(0) + u8(1) + F(b"e" * 130) + u16(1) + u8(2) + trailer_v1(),
             "list", [{"text": b"e" * 127, "wordValue": 1, "byteValue": 2}]),
            ("1-byte word1", FT, 1,
             i32(0) + F(b"\x07") + u8(0) * 5 + trailer_v1(), "word1", 7),
            ("20-byte fileExtra", USER, 1,
             i32(0) * 2 + u8(0) + slot(b"", 127) * 2 + F(b"f" * 20) + trailer_v1(), "fileExtra", b"f" * 16),
            ("40-byte fileExtra", USER, 2,
             i32(0) * 2 + u8(0) + slot(b"", 127) * 2 + F(b"f" * 40) + F(b"") * 3, "fileExtra", b"f" * 36),
            ("10-byte data", FA, 1,
             i32(0) * 2 + u8(0) + F(b"\x01" * 10) + trailer_v1(), "data", b"\x01" * 10 + bytes(116)),
            ("127-byte data", FA, 1,
             i32(0) * 2 + u8(0) + F(b"\x02" * 127) + trailer_v1(), "data", b"\x02" * 126),
            ("1-byte third field", FA, 2,
             i32(0) * 2 + F(b"\x09") + F(b"") * 4, "word1", 9),
            ("short text keeps its text", USER, 1,
             i32(0) * 2 + u8(0) + F(b"dir") + slot(b"", 127) + slot(b"", 16) + trailer_v1(), "directory", b"dir"),
        ]
        for name, kind, version, body, field, value in cases:
            with self.subTest(name):
                fields, _ = decode_response(kind, version, payload_of(body))
                self.assertEqual(fields[field], value)

    def test_db_request_field_3_is_dropped(self):
        body = slot(b"", 127) * 2 + F(b"\x07\x08") + u8(0) + u8(0) + slot(b"", 16) + trailer_v1()
        fields, info = decode_request(DB, 1, payload_of(body))
        self.assertNotIn("varText", fields)
        self.assertIsNone(info)


class DecodeFailures(unittest.TestCase):
    def test_bodies_that_do_not_match(self):
        good = i32(0) + u8(1) + slot(b"", 127) + u16(0) + u8(0) + trailer_v1()
        cases = [
            ("count 2 with one entry", i32(0) + u8(2) + slot(b"", 127) + u16(0) + u8(0) + trailer_v1()),
            ("a 4th trailer field", good + slot(b"", 127)),
            ("one byte more", good + b"\0"),
            ("last trailer byte missing", good[:-1]),
            ("count above 36", i32(0) + u8(37) + (slot(b"", 127) + u16(0) + u8(0)) * 37 + trailer_v1()),
        ]
        for name, body in cases:
            with self.subTest(name), self.assertRaises(CodecError):
                decode_response(DB, 1, payload_of(body))
        for kind, version in [(FA, 1), (FT, 2), (USER, 1), (DB, 2)]:
            body = record_for(kind, version, RESPONSE).encode({}) + b"\0"
            with self.subTest(kind=kind.name, version=version), self.assertRaises(CodecError):
                decode_response(kind, version, payload_of(body))

    def test_body_that_does_not_expand(self):
        with self.assertRaises(CompressionError):
            decode_response(USER, 1, Payload(b"\x00\x00\x00\x00\x0a" + bytes(10)))


class EncodeRefusals(unittest.TestCase):
    def test_bad_values(self):
        cases = [
            ("text over its wire width", DB, 1, {"text1": b"t" * 128}),
            ("tag over 16 bytes", DB, 1, {"downloadTag": b"t" * 17}),
            ("zero byte inside a text", FT, 1, {"fileName": b"a\0b"}),
            ("text given as str", FT, 1, {"fileName": "name"}),
            ("data over 126 bytes", FA, 1, {"data": bytes(127)}),
            ("u8 out of range", USER, 1, {"fileFlag": 256}),
            ("u16 out of range", FA, 2, {"word1": -1}),
            ("i32 out of range", USER, 2, {"value1": 1 << 31}),
            ("unknown field", FA, 1, {"value3": 1}),
            ("field 3 of version 1 is not a value", DB, 1, {"varText": b"x"}),
            ("37 list entries", DB, 2, {"listA": entries(37)}),
            ("two trailer texts", FT, 2, {"trailer": [b"", b""]}),
            ("unknown entry field", DB, 1, {"listB": [{"txt": b""}]}),
        ]
        for name, kind, version, values in cases:
            with self.subTest(name), self.assertRaises((ValueError, TypeError)):
                encode_request(kind, version, values)

    def test_body_over_the_buffer(self):
        with self.assertRaises(CompressionError) as caught:
            encode_request(FA, 2, {"data": bytes(33787 - 297 + 1)})
        self.assertEqual(caught.exception.code, E_NO_ROOM)
        self.assertEqual(len(encode_request(FA, 2, {"data": bytes(33787 - 297)}).plain_body()), 33787)


class FileInfoRules(unittest.TestCase):
    OWN = 0x0A010203   # 10.1.2.3

    def test_request_sections(self):
        cases = [
            ("DB without tag", DB, 1, {"downloadTag": b""}, None),
            ("DB v1 tag", DB, 1, {"downloadTag": b"TAG"},
             FileInfo(5001, b".\\", b"DL_10.1.2.3.txt", b"TAG")),
            ("DB v2 tag at full width", DB, 2, {"downloadTag": b"t" * 36},
             FileInfo(5001, b".\\", b"DL_10.1.2.3.txt", b"t" * 36)),
            ("file access never", FA, 2, {"text1": b"x"}, None),
            ("file transfer with empty texts", FT, 1, {}, FileInfo(5001)),
            ("file transfer texts", FT, 2, {"directory": b"d", "fileName": b"f", "fileExtra": b"e" * 30},
             FileInfo(5001, b"d", b"f", b"e" * 30)),
            ("user without flag", USER, 1, {"fileFlag": 0, "fileName": b"f"}, FileInfo(5001)),
            ("user with flag 2", USER, 2, {"fileFlag": 2, "fileName": b"f", "fileExtra": b"x"},
             FileInfo(5001, b"", b"f", b"x")),
            ("user with flag and no texts", USER, 1, {"fileFlag": 1}, FileInfo(5001)),
        ]
        for name, kind, version, values, expected in cases:
            with self.subTest(name):
                payload = encode_request(kind, version, values, file_port=5001, own_address=self.OWN)
                fields, info = decode_request(kind, version, payload)
                self.assertEqual(info, expected)
                for key, value in values.items():
                    self.assertEqual(fields[key], value)

    def test_text_field_lengths_in_section(self):
        payload = encode_request(FT, 2, {"fileName": b"name.txt", "fileExtra": b"e" * 30}, file_port=1)
        section = payload.file_info
        # port field, directory "\0", fileName "name.txt\0", extra 30 + 1
        self.assertEqual(section, F(b"\x01\x00") + F(b"\0") + F(b"name.txt\0") + F(b"e" * 30 + b"\0"))

    def test_response_sections(self):
        cases = [
            ("user with flag", USER, 1, {"fileFlag": 1, "directory": b"d", "fileName": b"f"}, {},
             FileInfo(6000, b"d", b"f", b"")),
            ("user without flag", USER, 2, {"fileFlag": 0, "fileName": b"f"}, {}, None),
            ("DB never by rule", DB, 1, {}, {}, None),
            ("file offered with a DB response", DB, 2, {}, {"file_info": FileInfo(6000, b"d", b"f", b"")},
             FileInfo(6000, b"d", b"f", b"")),
            ("file offered with a transfer response", FT, 1, {}, {"file_info": FileInfo(6000, b"", b"g", b"")},
             FileInfo(6000, b"", b"g", b"")),
            ("section left out", USER, 1, {"fileFlag": 1}, {"file_info": None}, None),
        ]
        for name, kind, version, values, extra, expected in cases:
            with self.subTest(name):
                payload = encode_response(kind, version, values, file_port=6000, **extra)
                self.assertEqual(decode_response(kind, version, payload)[1], expected)


if __name__ == "__main__":
    unittest.main()
