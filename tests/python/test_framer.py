"""Cutting messages out of a byte stream fed in arbitrary pieces."""

import random
import struct
import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, cleanup, library_or_skip, run
from hostlink_tools.codecs import REQUEST, record_for
from hostlink_tools.compression import compress_body
from hostlink_tools.framer import StreamFramer
from hostlink_tools.host import steps as S
from hostlink_tools.messages import (MAX_DATA_MESSAGE, Answer, Cancel, Request, Result,
                                     TimeSetting)
from hostlink_tools.payload import CONTENT_CAPACITY, Payload
from hostlink_tools.wire import Kind


def header(type_number, code=0, length=12, sequence=0):
    return struct.pack("<HHII", type_number, code, length, sequence)


MESSAGES = [
    TimeSetting(sequence=1),     # 12 in its length field, 8 body bytes follow
    Request(code=1, sequence=2, payload=Payload.build(bytes(690))),
    Result(code=1, sequence=2, result=1000),
    Answer(code=1, sequence=2, answer=1),
    Cancel(code=1, sequence=2),
    Request(code=30, sequence=3, payload=Payload.build(b"y" * 33000)),
    Request(code=20, sequence=4, payload=Payload(b"\x80" * CONTENT_CAPACITY)),  # the longest
]

class Framing(unittest.TestCase):
    def feed_in(self, pieces):
        framer = StreamFramer()
        got = []
        for piece in pieces:
            got += framer.feed(piece)
        return framer, got

    def test_any_split_gives_the_same_messages(self):
        rng = random.Random(3)
        stream = b"".join(m.pack() for m in MESSAGES)
        splits = {"whole": [stream], "bytewise": [stream[i:i + 1] for i in range(len(stream))]}
        cuts = sorted(rng.sample(range(1, len(stream)), 40))
        splits["random"] = [stream[a:b] for a, b in zip([0] + cuts, cuts + [len(stream)])]
        for name, pieces in splits.items():
            with self.subTest(name):
                framer, got = self.feed_in(pieces)
                self.assertEqual(got, MESSAGES)
                self.assertEqual((framer.pending, framer.errors), (0, []))

    def test_partial_message_is_held(self):
        framer = StreamFramer()
        wire = TimeSetting(year=2024).pack()
        self.assertEqual(framer.feed(wire[:12]), [])
        self.assertEqual(framer.pending, 12)
        self.assertEqual(framer.feed(wire[12:]), [TimeSetting(year=2024)])

    def test_bad_frames_are_dropped_and_the_stream_goes_on(self):
        cancel = Cancel(code=5, sequence=6).pack()
        cases = [
            ("unknown type loses its header", header(10) + cancel, 1),
            ("Test header loses its header", header(32767) + cancel, 1),
            ("Result length 20 loses its header", header(3, 1, 20) + cancel, 1),
            ("data length below header", header(2, 1, 5) + cancel, 1),
            ("data length above the longest", header(1, 20, MAX_DATA_MESSAGE + 1) + cancel, 1),
            ("body without kind loses the frame",
             Request(code=99, payload=Payload.build(bytes(10))).pack() + cancel, 1),
        ]
        for name, stream, errors in cases:
            with self.subTest(name):
                framer, got = self.feed_in([stream])
                self.assertEqual(got, [Cancel(code=5, sequence=6)])
                self.assertEqual(len(framer.errors), errors)
                self.assertEqual(framer.pending, 0)

    def test_frames_keep_raw_bytes_and_drops_in_stream_order(self):
        cancel = Cancel(code=5, sequence=6).pack()
        bad = Request(code=99, payload=Payload.build(bytes(10))).pack()
        frames = StreamFramer().feed_frames(cancel + header(10) + bad + cancel)
        self.assertEqual([f.raw for f in frames], [cancel, header(10), bad, cancel])
        self.assertEqual([f.message is None for f in frames], [False, True, True, False])
        self.assertIsNotNone(frames[1].error)


class LongestMessageFromTheLibrary(unittest.TestCase):
    """The real library sends a Request of the longest length it sends and takes."""

    def test_host_takes_it_whole(self):
        library = library_or_skip()
        record = record_for(Kind.FILE_ACCESS, 2, REQUEST)
        # High bytes do not pay to code, so the body is stored: five bytes of form header.
        data = b"\x80" * (CONTENT_CAPACITY - 5 - len(record.encode({"data": b""})))
        self.assertEqual(len(compress_body(record.encode({"data": data}))), CONTENT_CAPACITY)
        script = [S.expect(Request), S.respond(), S.expect(Result), S.result()]
        outcome = run(Scenario([("open", HOST_PORT, FILE_PORT, 0),
                                ("fill", Kind.FILE_ACCESS, 2, {"data": data}), ("send", 20, 2)],
                               scripts=[script]), library)
        self.addCleanup(cleanup, outcome)
        self.assertIsNotNone(outcome.results, outcome.stderr)
        self.assertEqual(outcome.host.errors(), [], "\n".join(outcome.host.lines))
        self.assertEqual(outcome.results, [0, [0, 0, 0, 0], 0])
        session = outcome.sessions()[0]
        self.assertEqual(len(session.received[0].raw), 12 + 8 + CONTENT_CAPACITY)
        self.assertEqual(len(session.received[0].raw), MAX_DATA_MESSAGE)
        self.assertEqual(session.requests_seen()[0].values["data"], data)


if __name__ == "__main__":
    unittest.main()
