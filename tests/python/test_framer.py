"""Cutting messages out of a byte stream fed in arbitrary pieces."""

import random
import struct
import unittest

from hostlink_tools.framer import StreamFramer
from hostlink_tools.messages import Answer, Cancel, Request, Result, TimeSetting
from hostlink_tools.payload import Payload


def header(type_number, code=0, length=12, sequence=0):
    return struct.pack("<HHII", type_number, code, length, sequence)


MESSAGES = [
    TimeSetting(sequence=1),     # 12 in its length field, 8 body bytes follow
    Request(code=1, sequence=2, payload=Payload.build(bytes(690))),
    Result(code=1, sequence=2, result=1000),
    Answer(code=1, sequence=2, answer=1),
    Cancel(code=1, sequence=2),
    Request(code=30, sequence=3, payload=Payload.build(b"y" * 33000)),
]
STREAM = b"".join(m.pack() for m in MESSAGES)


class Framing(unittest.TestCase):
    def feed_in(self, pieces):
        framer = StreamFramer()
        got = []
        for piece in pieces:
            got += framer.feed(piece)
        return framer, got

    def test_any_split_gives_the_same_messages(self):
        rng = random.Random(3)
        splits = {"whole": [STREAM], "bytewise": [STREAM[i:i + 1] for i in range(len(STREAM))]}
        cuts = sorted(rng.sample(range(1, len(STREAM)), 40))
        splits["random"] = [STREAM[a:b] for a, b in zip([0] + cuts, cuts + [len(STREAM)])]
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


if __name__ == "__main__":
    unittest.main()
