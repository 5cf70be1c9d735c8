"""Body compression: known vectors, coded/stored choice, every error code, round trips."""

import random
import unittest

from hostlink_tools.compression import (BODY_CAPACITY, E_CORRUPT, E_NO_ROOM,
                                 E_TOO_SHORT, RANK_TABLE, compress_body,
                                 expand_body, rank_code)
from hostlink_tools.errors import CompressionError

TEN_ZEROS_CODED = bytes.fromhex("7f0000000a92492490")


class KnownForms(unittest.TestCase):
    CASES = [
        ("ten zero bytes", bytes(10), TEN_ZEROS_CODED),
        ("ten digits", b"0123456789", bytes.fromhex("7f0000000abba2b3904940")),
        ("A to J cost 70 bits, stored", b"ABCDEFGHIJ",
         bytes.fromhex("3f0000000a") + bytes(range(0x0B, 0x15))),
        ("high bytes stored", b"\x80" * 10, bytes.fromhex("3f0000000a") + b"\xf0" * 10),
    ]

    def test_compress_and_expand(self):
        for name, body, form in self.CASES:
            with self.subTest(name):
                self.assertEqual(compress_body(body), form)
                self.assertEqual(expand_body(form), body)

    def test_rank_table_pairs_and_code_lengths(self):
        self.assertTrue(all(RANK_TABLE[RANK_TABLE[x]] == x for x in range(256)))
        for byte, rank in [(0x00, 0), (ord("0"), 1), (ord("A"), 11), (ord(" "), 32),
                           (ord("V"), 33), (ord("a"), 38), (0x01, 48), (ord(":"), 58),
                           (0x0B, 65), (ord("!"), 86), (ord("["), 91), (ord("&"), 97),
                           (ord("k"), 107), (0x7F, 127), (0xF0, 128), (0xFF, 143),
                           (0x80, 240), (0x8F, 255)]:
            self.assertEqual(RANK_TABLE[byte], rank, hex(byte))
        for ranks, bits in [((0, 3), 3), ((4, 7), 4), ((8, 15), 6), ((16, 31), 8),
                            ((32, 63), 10), ((64, 127), 12), ((128, 255), 14)]:
            for r in ranks:
                self.assertEqual(len(rank_code(r)), bits, r)

    def test_length_groups_ignore_top_bit(self):
        self.assertEqual(expand_body(bytes.fromhex("7f8080808a92492490")), bytes(10))

    def test_length_uses_seven_bit_groups(self):
        body = bytes(300)  # 300 = 2 * 128 + 44
        self.assertEqual(compress_body(body)[:5], bytes([0x7F, 0, 0, 2, 44]))

    def test_tail_after_stream_is_ignored(self):
        self.assertEqual(expand_body(TEN_ZEROS_CODED + b"\xff\x00"), bytes(10))


class CodedOrStored(unittest.TestCase):
    """Coded exactly when floor(bits / 8) <= n - 4; here n = 10, so at most 55 bits."""

    def test_boundary(self):
        six_bit = b"7"   # rank 8
        three_bit = b"\0"
        coded = six_bit * 8 + three_bit * 2       # 54 bits: 6 full bytes
        stored = six_bit * 9 + three_bit          # 57 bits: 7 full bytes
        form = compress_body(coded)
        self.assertEqual(form[0], 0x7F)
        self.assertEqual(len(form), len(coded) + 2)   # the largest coded form
        self.assertEqual(compress_body(stored)[0], 0x3F)
        self.assertEqual(len(compress_body(stored)), len(stored) + 5)


class Errors(unittest.TestCase):
    def assertCode(self, code, fn, *args):
        with self.assertRaises(CompressionError) as caught:
            fn(*args)
        self.assertEqual(caught.exception.code, code)

    def test_compress_limits(self):
        self.assertCode(E_TOO_SHORT, compress_body, bytes(9))
        self.assertEqual(expand_body(compress_body(bytes(15), 20), 20), bytes(15))
        self.assertCode(E_NO_ROOM, compress_body, bytes(16), 20)
        self.assertEqual(len(expand_body(compress_body(b"x" * (BODY_CAPACITY - 5)))), BODY_CAPACITY - 5)
        self.assertCode(E_NO_ROOM, compress_body, bytes(BODY_CAPACITY - 4))

    def test_expand_failures(self):
        cases = [
            (E_CORRUPT, bytes.fromhex("000000000a") + bytes(10), BODY_CAPACITY, "unknown method"),
            (E_NO_ROOM, bytes.fromhex("0000030000"), BODY_CAPACITY, "length checked before method"),
            (E_NO_ROOM, TEN_ZEROS_CODED, 9, "stated length above capacity"),
            (E_CORRUPT, bytes.fromhex("7f0000000a01"), BODY_CAPACITY, "seven zero bits"),
            (E_CORRUPT, bytes.fromhex("7f0000000a9249"), BODY_CAPACITY, "stream ends early"),
            (E_CORRUPT, bytes.fromhex("7f0000000a92492481"), BODY_CAPACITY, "ends inside the last code"),
            (E_CORRUPT, bytes.fromhex("3f0000000a") + bytes(9), BODY_CAPACITY, "short stored form"),
            (E_CORRUPT, bytes.fromhex("7f00"), BODY_CAPACITY, "no room for the length"),
            (E_CORRUPT, b"", BODY_CAPACITY, "empty"),
        ]
        for code, form, capacity, name in cases:
            with self.subTest(name):
                self.assertCode(code, expand_body, form, capacity)


class RoundTrip(unittest.TestCase):
    def test_bodies_of_every_shape(self):
        rng = random.Random(7)
        texts = b"ABC 0123 hello\0\0\0\0\0\0"
        bodies = [bytes(range(256)) * 4, b"\xff" * 10, bytes(BODY_CAPACITY - 5),
                  bytes(rng.randrange(256) for _ in range(BODY_CAPACITY - 5))]
        for n in (10, 11, 17, 127, 690, 5000):
            bodies.append(bytes(rng.randrange(256) for _ in range(n)))
            bodies.append(bytes(rng.choice(texts) for _ in range(n)))
        for body in bodies:
            with self.subTest(n=len(body)):
                form = compress_body(body)
                self.assertLessEqual(len(form), len(body) + 5)
                self.assertEqual(expand_body(form), body)


if __name__ == "__main__":
    unittest.main()
