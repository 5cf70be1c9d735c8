"""Header, control messages and data message framing in their full wire form."""

import struct
import unittest

from hostlink_tools.errors import ProtocolError, WireError
from hostlink_tools.messages import (Answer, Cancel, Query, Request, Response, Result,
                              Retransmit, Test, TimeSetting, Timeout,
                              parse_message, reply, wire_size)
from hostlink_tools.payload import Payload
from hostlink_tools.wire import (Header, Kind, MessageType, address_number,
                          dotted_address, kind_of, message_name, pack_header,
                          parse_header)


def header(type_number, code=0, length=12, sequence=0):
    return struct.pack("<HHII", type_number, code, length, sequence)


class WireHeader(unittest.TestCase):
    def test_little_endian_layout(self):
        data = pack_header(3, 0x1234, 28, 0x89ABCDEF)
        self.assertEqual(data, bytes.fromhex("0300 3412 1c000000 efcdab89"))
        self.assertEqual(parse_header(data + b"rest"), Header(3, 0x1234, 28, 0x89ABCDEF))

    def test_bad_values(self):
        with self.assertRaises(WireError):
            parse_header(bytes(11))
        for args in [(65536, 0, 12, 0), (1, -1, 12, 0), (1, 0, 1 << 32, 0)]:
            with self.subTest(args=args), self.assertRaises(ValueError):
                pack_header(*args)

    def test_names_and_kinds(self):
        self.assertEqual(message_name(9), "TimeSetting")
        self.assertEqual(message_name(32767), "Test")
        self.assertEqual(message_name(10), "Base")
        self.assertEqual(MessageType.RETRANSMIT, 8)
        table = {0: Kind.NONE, 1: Kind.DB, 11: Kind.DB, 12: Kind.NONE, 19: Kind.NONE,
                 20: Kind.FILE_ACCESS, 21: Kind.FILE_ACCESS, 22: Kind.NONE,
                 30: Kind.FILE_TRANSFER, 31: Kind.FILE_TRANSFER, 40: Kind.USER,
                 41: Kind.NONE, 65535: Kind.NONE}
        for code, kind in table.items():
            self.assertEqual(kind_of(code), kind, code)

    def test_dotted_address(self):
        for number, text in [(0xC0A80001, "192.168.0.1"), (0, "0.0.0.0"), (0x0A00FF05, "10.0.255.5")]:
            self.assertEqual(dotted_address(number), text)
            self.assertEqual(address_number(text), number)


class ControlMessages(unittest.TestCase):
    def test_created_forms(self):
        request = Request(code=30, sequence=77)
        cases = [
            (reply(Result, request, result=1000),
             header(3, 30, 28, 77) + struct.pack("<iIii", 1000, 0, 0, 0)),
            (reply(Result, request, result=1001, request_code=30, error=-2049, detail=10259),
             header(3, 30, 28, 77) + struct.pack("<iIii", 1001, 30, -2049, 10259)),
            (Answer(code=1, sequence=2, answer=-1), header(6, 1, 16, 2) + b"\xff" * 4),
            (TimeSetting(sequence=5), header(9, 0, 12, 5) + bytes(8)),
            (reply(Query, request), header(5, 30, 12, 77)),
            (reply(Timeout, request), header(7, 30, 12, 77)),
            (reply(Retransmit, request), header(8, 30, 12, 77)),
            (Cancel(code=4, sequence=9), header(4, 4, 12, 9)),
        ]
        for message, wire in cases:
            with self.subTest(message.NAME):
                self.assertEqual(message.pack(), wire)
                self.assertEqual(message.size(), len(wire))
                self.assertEqual(parse_message(wire), message)

    def test_received_time_setting(self):
        wire = header(9, 0, 12, 3) + bytes([0xE3, 0x07, 9, 28, 10, 56, 49, 0])
        got = parse_message(wire)
        self.assertEqual((got.year, got.month, got.day, got.hour, got.minute, got.second),
                         (2019, 9, 28, 10, 56, 49))
        self.assertEqual(got.size(), 20)

    def test_time_setting_equality_includes_spare(self):
        self.assertNotEqual(TimeSetting(year=2020), TimeSetting(year=2020, spare=1))

    def test_sizes_follow_the_class_not_always_the_length(self):
        # (header bytes, body bytes given, expected message or None for refused)
        cases = [
            ("header-only ignores length", header(4, 1, 40, 2), b"", Cancel(1, 2)),
            ("TimeSetting length 20", header(9, 0, 20, 1), bytes(8), TimeSetting(0, 1)),
            ("Result without body", header(3, 1, 12, 2), b"", Result(1, 2)),
            ("Answer of 2 body bytes", header(6, 1, 14, 2), b"\x02\x00", Answer(1, 2, answer=2)),
            ("Answer without body", header(6, 1, 12, 2), b"", Answer(1, 2)),
            ("Answer of 20 bytes", header(6, 1, 20, 2), bytes(8), None),
            ("Result of 20 bytes", header(3, 1, 20, 2), bytes(8), None),
            ("Result of 29 bytes", header(3, 1, 29, 2), bytes(17), None),
        ]
        for name, head, body, expected in cases:
            with self.subTest(name):
                if expected is None:
                    with self.assertRaises(WireError):
                        parse_message(head + body)
                else:
                    self.assertEqual(parse_message(head + body), expected)

    def test_wire_form_must_be_complete_and_exact(self):
        with self.assertRaises(WireError):
            parse_message(header(3, 1, 28, 2) + bytes(15))
        with self.assertRaises(WireError):
            parse_message(header(5, 1, 12, 2) + b"x")

    def test_no_message_types(self):
        for type_number in (0, 10, 32766, 32767, 65535):
            with self.subTest(type=type_number), self.assertRaises(WireError):
                parse_message(header(type_number) + bytes(20000))

    def test_test_message_is_defined_for_sending_only(self):
        wire = Test(text=b"ping").pack()
        self.assertEqual(len(wire), 20012)
        self.assertEqual(parse_header(wire).length, 12)
        self.assertEqual(wire[12:17], b"ping\0")

    def test_out_of_range_fields(self):
        for message in (TimeSetting(year=70000), TimeSetting(second=256), Answer(answer=1 << 31),
                        Result(request_code=-1), Cancel(code=1 << 16)):
            with self.subTest(message=message), self.assertRaises(ValueError):
                message.pack()

    def test_answer_length_cuts_its_body(self):
        self.assertEqual(Answer(answer=0x01020304, length=13).pack()[12:], b"\x04")
        self.assertEqual(Result(result=5, length=12).pack(), header(3, 0, 12, 0))


class DataMessages(unittest.TestCase):
    PAYLOAD = Payload(body=bytes.fromhex("7f0000000a92492490"), file_info=b"")

    def test_request_round_trip_and_length(self):
        message = Request(code=1, sequence=8, payload=self.PAYLOAD)
        wire = message.pack()
        self.assertEqual(parse_header(wire), Header(1, 1, 12 + 8 + 9, 8))
        self.assertEqual(wire[12:20], struct.pack("<II", 9, 0))
        self.assertEqual(parse_message(wire), message)

    def test_without_payload(self):
        self.assertEqual(Request(code=1).pack(), header(1, 1, 0, 0))
        for length in (0, 12):
            got = parse_message(header(2, 1, length, 4))
            self.assertIsNone(got.payload)
            self.assertEqual(got.size(), 12)

    def test_refused_bodies(self):
        good = Response(code=3, payload=self.PAYLOAD).pack()
        cases = [
            ("code without kind", Response(code=99, payload=self.PAYLOAD).pack()),
            ("body shorter than section lengths", header(2, 3, 19, 0) + bytes(7)),
            ("section lengths exceed the content area",
             header(2, 3, 20, 0) + struct.pack("<II", 33792, 1)),
            ("section lengths disagree with length", good[:4] + struct.pack("<I", len(good) + 1) + good[8:] + b"\0"),
        ]
        for name, wire in cases:
            with self.subTest(name), self.assertRaises(ProtocolError):
                parse_message(wire)

    def test_length_below_header_or_too_large(self):
        for length in (1, 11, 12 + 8 + 33792 + 1):
            with self.subTest(length=length), self.assertRaises(WireError):
                wire_size(parse_header(header(1, 1, length)))


if __name__ == "__main__":
    unittest.main()
