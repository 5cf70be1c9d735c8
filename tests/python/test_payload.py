"""Payload wire form and the file-info section."""

import struct
import unittest

from hostlink_tools.errors import CodecError
from hostlink_tools.fields import put_field
from hostlink_tools.fileinfo import FileInfo, decode_file_info, encode_file_info, terminal_view
from hostlink_tools.payload import Payload


class PayloadForm(unittest.TestCase):
    def test_sections_and_size(self):
        info = encode_file_info(FileInfo(21, b"dir", b"f.txt", b""))
        payload = Payload.build(bytes(10), FileInfo(21, b"dir", b"f.txt", b""))
        wire = payload.pack()
        self.assertEqual(wire[:8], struct.pack("<II", 9, len(info)))
        self.assertEqual(wire[17:], info)
        self.assertEqual(payload.size(), len(wire))
        self.assertEqual(Payload.parse(wire), payload)
        self.assertEqual(payload.plain_body(), bytes(10))
        self.assertEqual(payload.read_file_info(), FileInfo(21, b"dir", b"f.txt", b""))

    def test_empty_payload_sends_nothing(self):
        self.assertEqual((Payload().size(), Payload().pack()), (0, b""))
        self.assertIsNone(Payload.build(bytes(10)).read_file_info())
        with self.assertRaises(ValueError):
            Payload(b"", b"info").pack()

    def test_parse_refusals(self):
        for name, wire in [("short", bytes(7)),
                           ("over the content area", struct.pack("<II", 33000, 793) + bytes(33793)),
                           ("lengths disagree", struct.pack("<II", 3, 0) + bytes(4))]:
            with self.subTest(name), self.assertRaises(CodecError):
                Payload.parse(wire)


class FileInfoSection(unittest.TestCase):
    def test_wire_form(self):
        wire = encode_file_info(FileInfo(0x1234, b".\\", b"DL_10.1.2.3.txt", b"tag"))
        self.assertEqual(wire, put_field(b"\x34\x12") + put_field(b".\\\0")
                         + put_field(b"DL_10.1.2.3.txt\0") + put_field(b"tag\0"))
        self.assertEqual(decode_file_info(wire).file_name, b"DL_10.1.2.3.txt")

    def test_empty_texts_name_no_file(self):
        wire = encode_file_info(FileInfo(7))
        self.assertEqual(len(wire), 4 + 2 + 3 * 5)
        self.assertFalse(decode_file_info(wire).names_file())
        self.assertTrue(FileInfo(extra=b"x").names_file())

    def test_lenient_reading(self):
        # A 1-byte port fills the low byte; texts end at their first zero; a bare text counts.
        wire = put_field(b"\x05") + put_field(b"ab\0cd") + put_field(b"") + put_field(b"x" * 200)
        self.assertEqual(decode_file_info(wire), FileInfo(5, b"ab", b"", b"x" * 200))
        self.assertEqual(terminal_view(decode_file_info(wire)).extra, b"x" * 36)

    def test_malformed(self):
        whole = encode_file_info(FileInfo(1, b"a", b"b", b"c"))
        for name, wire in [("short", b"\x02\x00"), ("missing field", whole[:-6]),
                           ("trailing byte", whole + b"\0"), ("cut text", whole[:-1])]:
            with self.subTest(name), self.assertRaises(CodecError):
                decode_file_info(wire)

    def test_bad_values(self):
        for info in [FileInfo(70000), FileInfo(1, b"a\0b"), FileInfo(1, "text")]:
            with self.subTest(info=info), self.assertRaises((ValueError, TypeError)):
                encode_file_info(info)


if __name__ == "__main__":
    unittest.main()
