"""The Windows DLLs end to end under wine: the exchange runner
(tests/win32/exchange_runner.c over HostLink.dll and the emulated WandLib.dll)
against the scripted host, with the expectations of the Linux end-to-end
tests: the opening exchange, DB requests in both versions, retransmission
after a lost Response, and an update pushed into the terminal's root.
"""

import os
import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, cleanup, run_all
from hostlink_tools.host import steps as S
from hostlink_tools.messages import Query, Request, Result
from hostlink_tools.wire import Kind
import test_end_to_end_update as update

OPEN_CONFIRMED = ("open", HOST_PORT, FILE_PORT, 1)
OPEN = ("open", HOST_PORT, FILE_PORT, 0)
TIMEOUT = -2019


def runner_or_skip():
    runner = os.environ.get("HOSTLINK_RUNNER")
    if not runner or not os.path.exists(runner):
        raise unittest.SkipTest("no exchange runner (HOSTLINK_RUNNER unset or not built)")
    if not os.environ.get("HOSTLINK_WINE"):
        raise unittest.SkipTest("no wine (HOSTLINK_WINE unset)")
    return runner


class WineExchange(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runner = runner_or_skip()

    def test_exchanges(self):
        def opened_and_answered(outcome):
            self.assertEqual(outcome.results, [0, 0, 0, 0, 0, 0], outcome.stderr)
            kinds = [type(m) for s in outcome.sessions() for m in s.messages()]
            self.assertIn(Request, kinds)

        def retransmitted(outcome):
            # The host never answered; asked with a Query it wants the request
            # again, and the retransmission gets its Response: Result 1000.
            self.assertEqual(outcome.results[-2:], [TIMEOUT, 0], outcome.stderr)
            first, again = outcome.sessions()
            self.assertEqual([type(m) for m in again.messages()], [Query, Request, Result])
            self.assertEqual(again.messages(Result)[0].result, 1000)
            self.assertEqual(again.messages(Request)[0].pack(), first.received[0].raw)

        def updated(outcome):
            # As on Linux: the fetch ends the process through the restart.
            self.assertEqual(outcome.returncode, 0, outcome.stderr)
            self.assertEqual(len(outcome.results), 4, outcome.stderr)
            self.assertTrue(outcome.trace.endswith(update.UPDATE_END), outcome.trace[-300:])
            self.assertIn("restart:", outcome.stderr)
            with open(os.path.join(outcome.root, update.TARGET), "rb") as f:
                self.assertEqual(f.read(), update.APP)
            self.assertEqual([n for n in os.listdir(outcome.root) if n.startswith(".")], [])

        cases = [
            ("the opening exchange and DB requests in both versions",
             Scenario([OPEN_CONFIRMED, ("fill", Kind.DB, 1, {}), ("send", 1, 1),
                       ("fill", Kind.DB, 2, {}), ("send", 1, 2), ("close",)]),
             opened_and_answered),
            ("retransmission after a lost Response",
             Scenario([OPEN, ("fill", Kind.DB, 1, {}), ("send", 1, 1), ("retransmit",)],
                      scripts=[[S.silent()]]),
             retransmitted),
            ("an update pushed after a request",
             update.scenario(update.registered_request(),
                             settings=update.settings(2, restart="exit"), update=update.offer()),
             updated),
        ]
        outcomes = run_all([case[1] for case in cases], self.runner)
        for outcome in outcomes:
            self.addCleanup(cleanup, outcome)
        for (name, _, check), outcome in zip(cases, outcomes):
            with self.subTest(name):
                self.assertIsNotNone(outcome.results, outcome.stderr)
                self.assertEqual(outcome.host.errors(), [])
                check(outcome)


if __name__ == "__main__":
    unittest.main()
