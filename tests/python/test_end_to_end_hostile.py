"""The real library survives any host: each bad exchange ends with a defined result code
within the time-out, and the next request against a sound host goes through cleanly."""

import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, cleanup, library_or_skip, run_all
from hostlink_tools.host import steps as S
from hostlink_tools.messages import Request, Response, Result
from hostlink_tools.payload import Payload
from hostlink_tools.wire import Kind, pack_header

TIMEOUT, RESPONSE = -2019, -2018
FILL = ("fill", Kind.DB, 1, {"text1": b"sound", "trailer": [b"1", b"2", b"3"]})


def reply_bytes(builder):
    """A step sending bytes made from the request in hand."""
    return lambda s: s.garbage(builder(s.request))


def response_to(request, payload, length=None):
    return Response(code=request.code, sequence=request.sequence, payload=payload, length=length)


def bad_body():
    return Payload(body=b"\x00" * 20)   # method byte 0: does not expand


CASES = [
    ("garbage bytes", [S.expect(Request), S.garbage(b"\xde\xad\xbe\xef" * 64), S.silent()],
     TIMEOUT),
    ("garbage that looks like headers",
     [S.expect(Request), reply_bytes(lambda r: pack_header(2, r.code, 5, r.sequence) * 3 +
                                     pack_header(32767, 0, 12, 0) + bytes(100)), S.silent()],
     TIMEOUT),
    ("a header announcing 1 GB, then silence",
     [S.expect(Request), reply_bytes(lambda r: pack_header(2, r.code, 1 << 30, r.sequence)),
      S.silent()], TIMEOUT),
    ("a header announcing 1 GB and some of it",
     [S.expect(Request),
      reply_bytes(lambda r: pack_header(2, r.code, 1 << 30, r.sequence) + bytes(5000)),
      S.silent()], TIMEOUT),
    ("section lengths beyond the payload",
     [S.expect(Request),
      reply_bytes(lambda r: pack_header(2, r.code, 12 + 8 + 10, r.sequence) +
                  (0xFFFFFFF0).to_bytes(4, "little") + (0x20).to_bytes(4, "little") + bytes(10)),
      S.silent()], TIMEOUT),
    ("a body that does not expand",
     [S.expect(Request), lambda s: s.send(response_to(s.request, bad_body())), S.expect(Result),
      S.result()], RESPONSE),
    ("a response without a body",
     [S.expect(Request), lambda s: s.send(response_to(s.request, None)), S.expect(Result),
      S.result()], RESPONSE),
    ("a close in the middle of a response",
     [S.expect(Request),
      lambda s: s.close_mid(response_to(s.request, Payload.build(bytes(3000))), 1500)], TIMEOUT),
    ("a close in the middle of a header",
     [S.expect(Request), lambda s: s.close_mid(response_to(s.request, Payload.build(bytes(40))), 7)],
     TIMEOUT),
    ("a close right after the request", [S.expect(Request), S.close()], TIMEOUT),
    ("a silent host", [S.silent()], TIMEOUT),
]


class HostileHosts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = library_or_skip()

    def test_each_bad_exchange_ends_and_the_next_one_succeeds(self):
        scenarios = [Scenario([("open", HOST_PORT, FILE_PORT, 0), FILL, ("send", 1, 1), FILL,
                               ("send", 1, 1), ("read", Kind.DB, 1)], scripts=[script])
                     for _, script, _ in CASES]
        outcomes = run_all(scenarios, self.library)
        for (name, _, expected), outcome in zip(CASES, outcomes):
            self.addCleanup(cleanup, outcome)
            with self.subTest(name):
                self.assertIsNotNone(outcome.results, outcome.stderr)
                self.assertEqual(outcome.returncode, 0, outcome.stderr)
                self.assertEqual(outcome.results[:5], [0, [], expected, [], 0],
                                 "\n".join(outcome.host.lines))
                self.assertEqual(outcome.results[5]["list"][0]["text"], b"sound")
                # The sound exchange needed nothing but its Request and the terminal's Result.
                sound = outcome.sessions()[-1]
                self.assertEqual([type(m) for m in sound.messages()], [Request, Result])
                self.assertEqual(sound.messages(Result)[0].result, 1000)


if __name__ == "__main__":
    unittest.main()
