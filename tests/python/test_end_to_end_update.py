"""The real library against the host emulator: the application update.

After a request with result 0 the emulated terminal's update service reports
the level its settings give; for a fetch the library waits on the terminal's
file service, and the host pushes the new application into the terminal's
root (an UpdateOffer, as `serve --update-file` does, or a script's
push_file / push_abort step once the exchange is over).
"""

import os
import random
import re
import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, TableTest, cleanup, run_all
from hostlink_tools.host import steps as S
from hostlink_tools.messages import Request, Result
from hostlink_tools.update_offer import UpdateOffer
from hostlink_tools.wire import Kind

OPEN = ("open", HOST_PORT, FILE_PORT, 0)
NOT_OPEN, UPDATE_FAILED = -2016, -2023
APP = bytes(random.Random(7).randrange(256) for _ in range(70000))
TARGET = "NEWAPP.EXE"
NEW_APP = {"update_name": "NEWAPP", "update_version": "1.5"}
# The prompts as the terminal shows them on stderr, in UTF-8.
NOTICE = "アプリ更新をおこないます\n\nTitle:NEWAPP\n\nVer:01.05"
QUESTION = "アプリ更新をおこないますか\n\nTitle:NEWAPP\n\nVer:01.05"
FAILURE = "アプリ更新に失敗しました"
UPDATE_END = "hcUpdateApplication end (0)\r\n"


def registered_request(*more):
    """Open, register the application, one DB request; its result is at index 4."""
    return [OPEN, ("timeouts", 5, 5), ("notify", b"OLDAPP", 0x0102),
            ("fill", Kind.DB, 1, {"text1": b"hello"}), ("send", 1, 1)] + list(more)


def offer():
    return UpdateOffer(APP, TARGET, window=8.0)


def exchange_then(*after):
    """A script answering one request, then the given steps."""
    return [S.expect(Request), S.respond(), S.expect(Result), S.result()] + list(after)


def scenario(operations, **fields):
    """A DB request names no file port, so the host is told the terminal's."""
    return Scenario(operations, tell_file_port=True, **fields)


def settings(level, **more):
    values = dict(NEW_APP, update_level=level)
    values.update(more)
    return values


class Update(TableTest):

    def arrived(self, outcome):
        target = os.path.join(outcome.root, TARGET)
        self.assertTrue(os.path.exists(target), outcome.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), APP)
        self.assertEqual([n for n in os.listdir(outcome.root) if n.startswith(".")], [])

    def nothing_arrived(self, outcome):
        self.assertFalse(os.path.exists(os.path.join(outcome.root, TARGET)))

    def restarted(self, outcome):
        """The fetch ended the process through the restart, right after its end line."""
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertEqual(len(outcome.results), 4)          # the request call never returned
        self.assertTrue(outcome.trace.endswith(UPDATE_END), outcome.trace[-300:])
        self.assertNotIn("hcUpdateApplication_sub end", outcome.trace)
        self.assertIn("restart:", outcome.stderr)
        self.arrived(outcome)

    def test_a_fetch_after_a_request_ends_in_the_restart(self):
        def most(outcome):
            self.restarted(outcome)
            self.assertIn("QX_RF_APLIUPDATE_MOST\r\n", outcome.trace)
            self.assertNotIn("ｸｲｯｸｱｯﾌﾟﾃﾞｰﾄ", outcome.stderr)   # nothing shown at this level
            put = [t for s in outcome.sessions() for t in s.files]
            self.assertEqual([(t.op, t.path, t.status) for t in put],
                             [("put", b".\\NEWAPP.EXE", 0)])

        def high(outcome):
            self.restarted(outcome)
            self.assertIn("QX_RF_APLIUPDATE_HIGH\r\n", outcome.trace)
            self.assertIn("notice: ｸｲｯｸｱｯﾌﾟﾃﾞｰﾄ\n" + NOTICE + "\n", outcome.stderr)

        def accepted(outcome):
            self.restarted(outcome)
            self.assertIn("question: ｸｲｯｸｱｯﾌﾟﾃﾞｰﾄ\n" + QUESTION + "\n", outcome.stderr)

        exit_on_restart = {"restart": "exit"}
        self.run_table([
            ("level 2, the host's offer",
             scenario(registered_request(), settings=settings(2, **exit_on_restart),
                      update=offer()), most),
            ("level 3, pushed by a script",
             scenario(registered_request(), settings=settings(3, **exit_on_restart),
                      scripts=[exchange_then(S.push_file(APP, b".\\" + TARGET.encode()))]),
             high),
            ("level 4, accepted",
             scenario(registered_request(),
                      settings=settings(4, message_box_answer=16, **exit_on_restart),
                      update=offer()), accepted),
        ])

    def test_no_fetch_keeps_the_request_result(self):
        def declined(outcome):
            self.assertEqual(outcome.results[4], 0)
            self.assertIn("question: ｸｲｯｸｱｯﾌﾟﾃﾞｰﾄ\n" + QUESTION + "\n", outcome.stderr)
            self.assertNotIn("QX_RF_APLIUPDATE_NORM", outcome.trace)
            self.assertNotIn("hcUpdateApplication_sub", outcome.trace)
            self.nothing_arrived(outcome)

        def check_fails(outcome):
            self.assertEqual(outcome.results[4], 0)
            self.assertEqual(re.findall(r"qxQuNotify Retry \((-?\d+)\)", outcome.trace),
                             ["-3", "-3"])
            self.assertNotIn("hcUpdateApplication_sub", outcome.trace)
            self.assertNotIn("terminal: notice", outcome.stderr)
            self.nothing_arrived(outcome)

        def unregistered(outcome):
            self.assertEqual(outcome.results[5], 0)
            self.assertNotIn("check update", outcome.trace)
            self.nothing_arrived(outcome)

        withdrawn = [OPEN, ("notify", b"OLDAPP", 0x0102), ("notify", None, -1),
                     ("fill", Kind.DB, 1, {}), ("send", 1, 1), ("send", 1, 1)]
        self.run_table([
            ("level 4, declined",
             scenario(registered_request(), settings=settings(4, message_box_answer=0),
                      update=offer()), declined),
            ("the update check keeps failing",
             scenario(registered_request(),
                      settings=settings(2, update_notify_results="-3,-3,-3"), update=offer()),
             check_fails),
            ("the registration withdrawn",
             scenario(withdrawn, settings=settings(2), update=offer()), unregistered),
        ])

    def test_updates_that_get_no_file(self):
        def not_found(outcome):
            self.assertEqual(outcome.results[4:], [0, UPDATE_FAILED])
            self.assertEqual(outcome.stderr.count("message\n" + FAILURE + "\n"), 2)
            self.assertEqual(outcome.trace.count("hcUpdateApplication_sub end (-2023)"), 2)
            self.assertIn("hcUpdateApplication end (-2023)", outcome.trace)
            files = outcome.sessions()[0].files
            self.assertEqual([(t.op, t.status) for t in files], [("abort", -309)] * 2)
            self.nothing_arrived(outcome)

        def closed(outcome):
            self.assertEqual(outcome.results, [0, NOT_OPEN])
            self.assertEqual(re.findall(r"\S+ (?:start|end \(-?\d+\))\r\n", outcome.trace),
                             ["hcUpdateApplication start\r\n",
                              "hcUpdateApplication end (-2016)\r\n"])

        # The host reports -309 at the first wait after the request and again at
        # the first wait of the explicit update that follows.
        aborts = exchange_then(S.push_abort(-309), S.push_abort(-309))
        self.run_table([
            ("the host has no file",
             scenario(registered_request(("update",)), settings=settings(2), scripts=[aborts]),
             not_found),
            ("an explicit update on a closed port",
             scenario([("notify", b"OLDAPP", 0x0102), ("update",)], settings=settings(2)),
             closed),
        ])

    def test_new_application_reported_by_the_service(self):
        outcome = run_all([scenario(registered_request(("new_info",)),
                                    settings=settings(4, message_box_answer=0))],
                          self.library)[0]
        self.addCleanup(cleanup, outcome)
        self.assertEqual(outcome.results[4:], [0, (0, b"NEWAPP", 0x0105)])


if __name__ == "__main__":
    unittest.main()
