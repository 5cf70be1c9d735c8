"""Headers and control messages: what one side packs, the other parses to the same fields."""

import unittest

from hostlink_tools.codecs import encode_request, encode_response
from hostlink_tools.errors import ProtocolError, WireError
from hostlink_tools.fileinfo import FileInfo
from hostlink_tools.messages import (Answer, Cancel, Query, Request, Response, Result, Retransmit,
                              TimeSetting, Timeout, parse_message)
from hostlink_tools.wire import HEADER_SIZE, Kind, pack_header
from wire_tool_client import ToolError, tool_or_skip

# Field names as both sides print them.
FIELDS = {
    Answer: {"answer": "answer"},
    Result: {"result": "result", "request_code": "requestCode", "error": "error",
             "detail": "detail"},
    TimeSetting: {"year": "year", "month": "month", "day": "day", "hour": "hour",
                  "minute": "minute", "second": "second"},
}

MESSAGES = [
    Cancel(code=1, sequence=1),
    Query(code=40, sequence=0xFFFFFFFF),
    Timeout(code=0xFFFF, sequence=123456),
    Retransmit(code=31, sequence=2),
    Answer(code=3, sequence=77, answer=-1),
    Answer(code=3, sequence=78, answer=2),
    Answer(code=3, sequence=79, answer=-0x80000000),
    Result(code=30, sequence=5, result=1000, request_code=30, error=0, detail=0),
    Result(code=30, sequence=6, result=1001, request_code=0xFFFF, error=-2049, detail=10259),
    Result(code=1, sequence=7, result=0, request_code=1, error=-404, detail=-1),
    TimeSetting(code=0, sequence=8, year=2024, month=12, day=31, hour=23, minute=59, second=58),
    TimeSetting(code=0, sequence=9, year=1999, month=1, day=1),
]


def expected_fields(message):
    fields = {"type": message.TYPE, "code": message.code, "sequence": message.sequence,
              "length": message.header_length(), "size": message.size()}
    for ours, theirs in FIELDS.get(type(message), {}).items():
        fields[theirs] = getattr(message, ours)
    return fields


class ControlMessages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = tool_or_skip()

    @classmethod
    def tearDownClass(cls):
        cls.tool.close()

    def test_packed_here_parsed_there(self):
        for message in MESSAGES:
            with self.subTest(message):
                name, fields = self.tool.parse(message.pack())
                self.assertEqual(name, message.NAME)
                self.assertEqual({k: fields[k] for k in expected_fields(message)},
                                 expected_fields(message))

    def test_packed_there_parsed_here(self):
        for message in MESSAGES:
            with self.subTest(message):
                values = {theirs: getattr(message, ours)
                          for ours, theirs in FIELDS.get(type(message), {}).items()}
                data = self.tool.pack(message.TYPE, message.code, message.sequence, **values)
                self.assertEqual(data, message.pack())
                self.assertEqual(parse_message(data), message)

    def test_short_answer_and_result_without_body(self):
        cases = [
            (Answer(code=3, sequence=4, answer=0x0102, length=14), {"answer": 0x0102}),
            (Answer(code=3, sequence=4, answer=9, length=12), {"answer": 0}),
            (Result(code=2, sequence=4, result=1, length=12),
             {"result": 0, "requestCode": 0, "error": 0, "detail": 0}),
        ]
        for message, fields in cases:
            with self.subTest(message):
                data = message.pack()
                self.assertEqual(len(data), message.header_length())
                name, theirs = self.tool.parse(data)
                self.assertEqual(theirs["size"], len(data))
                ours = parse_message(data)
                for key, value in fields.items():
                    self.assertEqual(theirs[key], value)
                    attribute = {"requestCode": "request_code"}.get(key, key)
                    self.assertEqual(getattr(ours, attribute), value)

    def test_headers_neither_side_builds(self):
        cases = [
            ("type 0", pack_header(0, 0, HEADER_SIZE, 1)),
            ("type 10", pack_header(10, 0, HEADER_SIZE, 1)),
            ("Test", pack_header(32767, 0, HEADER_SIZE, 1) + bytes(20000)),
            ("Result with 8 body bytes", pack_header(3, 0, 20, 1) + bytes(8)),
            ("TimeSetting with 4 body bytes", pack_header(9, 0, 12, 1) + bytes(4)),
        ]
        for name, data in cases:
            with self.subTest(name):
                with self.assertRaises(ToolError):
                    self.tool.parse(data)
                with self.assertRaises(WireError):
                    parse_message(data)


NAMED = FileInfo(5001, b"dir", b"name.txt", b"x")
EMPTY = FileInfo(5001)


class DataMessages(unittest.TestCase):
    """Requests and Responses: same header fields, same bytes packed again, same file rule."""

    @classmethod
    def setUpClass(cls):
        cls.tool = tool_or_skip()

    @classmethod
    def tearDownClass(cls):
        cls.tool.close()

    def test_parsed_there_as_packed_here(self):
        ft_request = encode_request(Kind.FILE_TRANSFER, 1, {"fileName": b"f"}, file_port=9)
        cases = [
            # (message, names a file on the terminal's side)
            (Request(code=30, sequence=1, payload=ft_request), True),
            (Request(code=31, sequence=2, payload=ft_request), False),   # not a sending code
            (Request(code=40, sequence=3,
                     payload=encode_request(Kind.USER, 2, {"fileFlag": 0})), False),
            (Request(code=5, sequence=4, payload=encode_request(Kind.DB, 2, {})), False),
            (Response(code=3, sequence=5,
                      payload=encode_response(Kind.DB, 1, {}, file_info=NAMED)), True),
            (Response(code=4, sequence=6,
                      payload=encode_response(Kind.DB, 1, {}, file_info=NAMED)), False),
            (Response(code=31, sequence=7,
                      payload=encode_response(Kind.FILE_TRANSFER, 2, {}, file_info=EMPTY)), False),
            (Response(code=40, sequence=8,
                      payload=encode_response(Kind.USER, 1, {"fileFlag": 1, "fileName": b"u"})),
             True),
            (Response(code=21, sequence=9, payload=encode_response(Kind.FILE_ACCESS, 2, {})), False),
            (Response(code=1, sequence=0xFFFFFFFF), False),   # header only
        ]
        for message, names_file in cases:
            with self.subTest(message.NAME, code=message.code):
                data = message.pack()
                name, fields = self.tool.parse(data)
                self.assertEqual(name, message.NAME)
                self.assertEqual((fields["code"], fields["sequence"], fields["size"]),
                                 (message.code, message.sequence, len(data)))
                self.assertEqual(fields["namesFile"], int(names_file))
                self.assertEqual(bytes.fromhex(fields["wire"]), data)
                self.assertEqual(parse_message(data), message)

    def test_bodies_neither_side_takes(self):
        good = encode_response(Kind.DB, 1, {}).pack()
        cases = [
            ("length one byte short", pack_header(2, 1, HEADER_SIZE + len(good) - 1, 1) + good[:-1]),
            ("length one byte long", pack_header(2, 1, HEADER_SIZE + len(good) + 1, 1) + good + b"\0"),
            ("code without kind", pack_header(2, 99, HEADER_SIZE + len(good), 1) + good),
            ("sections beyond capacity",
             pack_header(2, 1, HEADER_SIZE + 8, 1) + (33790).to_bytes(4, "little") * 2),
        ]
        for name, data in cases:
            with self.subTest(name):
                with self.assertRaises(ToolError):
                    self.tool.parse(data)
                with self.assertRaises(ProtocolError):
                    parse_message(data)


if __name__ == "__main__":
    unittest.main()
