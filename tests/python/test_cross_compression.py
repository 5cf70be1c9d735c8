"""Body compression: the library and the host emulator produce and accept the same forms."""

import random
import unittest

from hostlink_tools.codecs import RECORDS
from hostlink_tools.compression import BODY_CAPACITY, compress_body, expand_body
from hostlink_tools.errors import CompressionError
from wire_tool_client import ToolError, tool_or_skip


def field_like_bodies():
    """Bodies as the codecs build them: mostly zero padding, texts and small numbers."""
    rng = random.Random(11)
    bodies = []
    for (kind, version, direction), record in sorted(RECORDS.items(), key=str):
        bodies.append(record.encode())
        values = {}
        for f in record.fields:
            if f.kind == "text":
                one = bytes(rng.choice(b"ABCxyz 0123-_/") for _ in range(rng.randrange(f.width + 1)))
                values[f.name] = [one] * f.repeat if f.repeat > 1 else one
            elif f.kind == "var":
                one = bytes(rng.randrange(256) for _ in range(rng.randrange(300)))
                values[f.name] = [one] * f.repeat if f.repeat > 1 else one
            elif f.kind == "list":
                values[f.name] = [{"text": b"entry %d" % i, "wordValue": i, "byteValue": i & 0xFF}
                                  for i in range(rng.randrange(37))]
        bodies.append(record.encode(values))
    return bodies


def random_bodies():
    rng = random.Random(5)
    bodies = [bytes(10), b"\xff" * 10, bytes(range(256)) * 4, bytes(BODY_CAPACITY - 5),
              bytes(rng.randrange(256) for _ in range(BODY_CAPACITY - 5))]
    for n in (10, 11, 12, 13, 17, 63, 64, 65, 127, 128, 1000, 4099):
        bodies.append(bytes(rng.randrange(256) for _ in range(n)))
        bodies.append(bytes(rng.choice(b"\0\0\0\0 A0a") for _ in range(n)))
    return bodies


def outcome(fn, *args):
    """The expanded bytes, or the negative code the expander reports."""
    try:
        return fn(*args)
    except CompressionError as exc:
        return exc.code
    except ToolError as exc:
        return exc.code


class BothDirections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = tool_or_skip()

    @classmethod
    def tearDownClass(cls):
        cls.tool.close()

    def test_same_form_and_each_expands_the_other(self):
        for body in random_bodies() + field_like_bodies():
            with self.subTest(n=len(body), head=body[:8].hex()):
                ours = compress_body(body)
                theirs = self.tool.compress(body)
                self.assertEqual(theirs, ours)
                self.assertEqual(expand_body(theirs), body)
                self.assertEqual(self.tool.expand(ours), body)

    def test_limits_give_the_same_codes(self):
        cases = [(bytes(9), None), (bytes(16), 20), (bytes(BODY_CAPACITY - 4), None),
                 (bytes(15), 20)]
        for body, capacity in cases:
            with self.subTest(n=len(body), capacity=capacity):
                args = (body,) if capacity is None else (body, capacity)
                self.assertEqual(outcome(self.tool.compress, *args), outcome(compress_body, *args))

    def test_damaged_forms_are_judged_alike(self):
        # Every damaged form either expands to the same bytes on both sides or
        # is refused with the same code.
        rng = random.Random(3)
        forms = [compress_body(b) for b in random_bodies()[:20] + field_like_bodies()[:8]]
        cases = []
        for form in forms:
            for _ in range(12):
                damaged = bytearray(form)
                how = rng.randrange(4)
                if how == 0:
                    damaged[rng.randrange(len(damaged))] ^= 1 << rng.randrange(8)
                elif how == 1:
                    del damaged[rng.randrange(1, len(damaged)):]
                elif how == 2:
                    damaged[rng.randrange(1, 5)] = rng.randrange(256)
                else:
                    damaged[0] = rng.choice((0x00, 0x3F, 0x7F, 0xFF))
                cases.append(bytes(damaged))
        for capacity in (BODY_CAPACITY, 64):
            for damaged in cases:
                with self.subTest(form=damaged[:12].hex(), capacity=capacity):
                    self.assertEqual(outcome(self.tool.expand, damaged, capacity),
                                     outcome(expand_body, damaged, capacity))


if __name__ == "__main__":
    unittest.main()
