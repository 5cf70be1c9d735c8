"""The real library against a scripted host: the opening exchange and the exchange rules.

Each scenario runs the library in a child process (settings are read once per
process) with time_scale 0.1, so the default request time-out of 7 seconds
lasts about 0.7 s.
"""

import datetime
import os
import unittest

from end_to_end import (FILE_PORT, HOST_PORT, ROOT, Scenario, cleanup, library_or_skip, run,
                        run_all)
from hostlink_tools.codecs import encode_response
from hostlink_tools.host import steps as S
from hostlink_tools.messages import (Cancel, Query, Request, Response, Result, Retransmit,
                              TimeSetting, Timeout)
from hostlink_tools.wire import Kind

OPEN = ("open", HOST_PORT, FILE_PORT, 0)           # no host contact
OPEN_CONFIRMED = ("open", HOST_PORT, FILE_PORT, 1)  # with the opening exchange
FILL_DB = ("fill", Kind.DB, 1, {"text1": b"query", "trailer": [b"a", b"b", b"c"]})
SEND_DB = ("send", 1, 1)

NOT_OPEN, CREATE, OPEN_FAILED, RESPONSE, TIMEOUT = -2016, -2017, -2013, -2018, -2019
PROTOCOL, NO_REQUEST, REFUSED = -2255, -2046, -404


def request_exchange(*steps, timeouts=None):
    """Operations of one DB request on an open port, optionally with other time-outs."""
    ops = [OPEN]
    if timeouts:
        ops.append(("timeouts",) + timeouts)
    return ops + [FILL_DB, SEND_DB] + list(steps)


def response_of(session, values=None):
    request = session.request
    return Response(code=request.code, sequence=request.sequence,
                    payload=encode_response(Kind.DB, 1, values))


def finish():
    """The host's part after its Response: the terminal's Result, then the closing Result."""
    return [S.expect(Result), S.result()]


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = library_or_skip()

    def run_one(self, scenario):
        outcome = run(scenario, self.library)
        self.addCleanup(cleanup, outcome)
        self.assertIsNotNone(outcome.results, outcome.stderr)
        for error in outcome.host.errors():
            self.fail("host script failed: %s\n%s" % (error, "\n".join(outcome.host.lines)))
        return outcome

    def run_many(self, scenarios):
        outcomes = run_all(scenarios, self.library)
        for outcome in outcomes:
            self.addCleanup(cleanup, outcome)
            self.assertIsNotNone(outcome.results, outcome.stderr)
        return outcomes

    def types(self, session):
        return [type(m) for m in session.messages()]


class OpeningExchange(EndToEnd):
    def test_host_clock_becomes_the_terminal_clock(self):
        when = datetime.datetime(2001, 2, 3, 4, 5, 6)
        outcome = self.run_one(Scenario([OPEN_CONFIRMED, ("close",)],
                                        scripts=[[S.expect(TimeSetting), S.time_setting(when)]]))
        self.assertEqual(outcome.results, [0, 0])
        sent = outcome.sessions()[0].messages(TimeSetting)[0]
        self.assertEqual((sent.code, sent.year, sent.month), (0, 0, 0))   # a zero body
        self.assertRegex(outcome.trace, r"2001/02/03 04:05:0[6-9] hcPortClose start")

    def test_host_clock_outside_the_opening_exchange_is_ignored(self):
        when = datetime.datetime(2001, 2, 3, 4, 5, 6)
        script = [S.expect(Request), S.time_setting(when), S.respond()] + finish()
        outcome = self.run_one(Scenario(request_exchange(("close",)), scripts=[script]))
        self.assertEqual(outcome.results[-2:], [0, 0])
        self.assertNotRegex(outcome.trace, r"2001/02/03")

    def test_open_from_the_settings_and_a_port_record_stored_back(self):
        outcomes = self.run_many([
            Scenario([("open_settings", 1), ("close",)]),
            Scenario([("open", HOST_PORT, 4321, 1), ("close",)]),
        ])
        for outcome in outcomes:
            self.assertEqual(outcome.results, [0, 0])
            self.assertEqual(self.types(outcome.sessions()[0]), [TimeSetting])
        with open(os.path.join(outcomes[1].work, "terminal.ini")) as f:
            self.assertRegex(f.read(), r"(?m)^file_port = 4321$")

    def test_host_that_does_not_confirm(self):
        silent = [S.expect(TimeSetting), S.silent()]
        wrong_reply = [S.expect(TimeSetting), S.result(0)]
        outcomes = self.run_many([
            Scenario([OPEN_CONFIRMED, FILL_DB, SEND_DB], scripts=[silent]),
            Scenario([OPEN_CONFIRMED, FILL_DB, SEND_DB], scripts=[wrong_reply]),
            Scenario([OPEN_CONFIRMED, FILL_DB, SEND_DB], refuse_until="never"),
        ])
        for outcome, name in zip(outcomes, ("silent", "Result instead", "refused")):
            with self.subTest(name):
                # The open fails and leaves the port closed.
                self.assertEqual(outcome.results, [OPEN_FAILED, [], NOT_OPEN])
                self.assertIn("qxRfClose", outcome.trace)


    def test_link_attempts_from_the_terminal_settings(self):
        # The port opens only when the last link attempt counted as success:
        # 0, or -3 (the radio was already up). Positive failures count as failures.
        cases = [  # name, rf_open_results, hcPortOpen, error lines
            ("three negative failures", "-1", OPEN_FAILED, 3),
            ("three positive failures", "5,6,7", OPEN_FAILED, 3),
            ("third attempt succeeds", "4,-1,0", 0, 2),
            ("radio already up", "-3", 0, 1),
        ]
        outcomes = self.run_many([
            Scenario([OPEN, FILL_DB, SEND_DB], settings={"rf_open_results": results})
            for _, results, _, _ in cases])
        for (name, _, opened, errors), outcome in zip(cases, outcomes):
            with self.subTest(name):
                self.assertEqual(outcome.results[0], opened)
                self.assertEqual(outcome.results[2], 0 if opened == 0 else NOT_OPEN)
                self.assertEqual(outcome.trace.count("qxRfOpenError("), errors)


class TimeOuts(EndToEnd):
    def test_queries_and_timeout_of_a_silent_host(self):
        cases = [(7, [Request, Query, Query, Timeout]), (3, [Request, Timeout]),
                 (1, [Request, Timeout]), (10, [Request, Query, Query, Query, Timeout])]
        outcomes = self.run_many([
            Scenario(request_exchange(timeouts=(seconds, 0)), scripts=[[S.silent()]])
            for seconds, _ in cases])
        for (seconds, expected), outcome in zip(cases, outcomes):
            with self.subTest(timeout=seconds):
                self.assertEqual(outcome.results[-1], TIMEOUT)
                session = outcome.sessions()[0]
                self.assertEqual(self.types(session), expected)
                sequences = {m.sequence for m in session.messages()}
                self.assertEqual(len(sequences), 1)

    def test_results_repeat_while_the_host_result_does_not_come(self):
        outcome = self.run_one(Scenario(request_exchange(),
                                        scripts=[[S.expect(Request), S.respond(), S.silent()]]))
        self.assertEqual(outcome.results[-1], TIMEOUT)
        session = outcome.sessions()[0]
        self.assertEqual(self.types(session), [Request, Result, Result, Result, Timeout])
        self.assertEqual({m.result for m in session.messages(Result)}, {1000})
        request = session.messages(Request)[0]
        self.assertRegex(outcome.trace, r"TimeOut\t\[%d\]\[1\]\[7f000001\]" % request.sequence)


class Answers(EndToEnd):
    def test_answers_to_the_request(self):
        def other_sequence(s):
            s.expect(Request)
            s.answer(0, sequence=s.request.sequence + 1000)
            s.expect(Result)
            s.silent()

        cases = [
            ("-1: the same request again",
             [S.expect(Request), S.answer(-1), S.expect(Request), S.respond()] + finish(),
             0, [Request, Request, Result]),
            ("0: Retransmit", [S.expect(Request), S.answer(0), S.expect(Retransmit), S.respond()]
             + finish(), 0, [Request, Retransmit, Result]),
            ("2: Retransmit", [S.expect(Request), S.answer(2), S.expect(Retransmit), S.respond()]
             + finish(), 0, [Request, Retransmit, Result]),
            ("1: keeps waiting, Query at the next firing",
             [S.expect(Request), S.answer(1), S.expect(Query), S.respond()] + finish(),
             0, [Request, Query, Result]),
            ("7: exchange fails", [S.expect(Request), S.answer(7), S.silent()], PROTOCOL,
             [Request]),
            ("another sequence", other_sequence, PROTOCOL, [Request, Result]),
        ]
        outcomes = self.run_many([Scenario(request_exchange(), scripts=[script])
                                  for _, script, _, _ in cases])
        for (name, _, result, received), outcome in zip(cases, outcomes):
            with self.subTest(name):
                self.assertEqual(outcome.host.errors(), [])
                self.assertEqual(outcome.results[-1], result)
                session = outcome.sessions()[0]
                self.assertEqual(self.types(session), received)
                first = session.received[0]
                for message in session.messages(Request):
                    self.assertEqual(message.pack(), first.raw)
                for message in session.messages(Result):
                    expected = (1000, 0, 0) if result == 0 else (1001, -2049, 10259)
                    self.assertEqual((message.result, message.error, message.detail), expected)
                    self.assertEqual(message.sequence, first.message.sequence)
                if result == PROTOCOL and len(received) == 2:
                    self.assertEqual(session.messages(Result)[0].request_code, 1)

    def test_host_results(self):
        cases = [
            ("-404 before a response", [S.expect(Request), S.result(-404), S.silent()], REFUSED),
            ("-404 after the response is a plain end",
             [S.expect(Request), S.respond(), S.expect(Result), S.result(-404)], 0),
            ("another sequence after the response is ignored",
             [S.expect(Request), S.respond(), S.expect(Result),
              lambda s: s.result(sequence=s.request.sequence + 1), S.silent()], TIMEOUT),
            ("other errors before a response are ignored",
             [S.expect(Request), S.result(-1), S.respond()] + finish(), 0),
            ("response with another code", [S.expect(Request), S.respond(code=20)] + finish(),
             RESPONSE),
            ("a second response replaces the first and gets its own Result",
             [S.expect(Request), S.respond({"value1": 1}), S.expect(Result),
              S.respond({"value1": 2}), S.expect(Result), S.result()], 0),
            ("stray messages in between are passed over",
             [S.expect(Request), S.result(1, sequence=12345), lambda s: s.send(Cancel()),
              lambda s: s.send(Timeout(code=1, sequence=s.request.sequence)),
              lambda s: s.send(Retransmit(code=1, sequence=s.request.sequence)),
              S.respond(), S.expect(Result), S.answer(0), S.result()], 0),
            ("a response in one-byte pieces",
             [S.expect(Request), lambda s: s.send_in_pieces(response_of(s), 1)] + finish(), 0),
            ("response with another sequence is dropped",
             [S.expect(Request), lambda s: s.respond(sequence=s.request.sequence + 1),
              S.silent()], TIMEOUT),
        ]
        outcomes = self.run_many([Scenario(request_exchange(("read", Kind.DB, 1)),
                                           scripts=[script]) for _, script, _ in cases])
        for (name, _, result), outcome in zip(cases, outcomes):
            with self.subTest(name):
                self.assertEqual(outcome.host.errors(), [])
                self.assertEqual(outcome.results[-2], result)
                if name.startswith("a second response"):
                    self.assertEqual(outcome.results[-1]["value1"], 2)


class Retransmission(EndToEnd):
    def test_retransmit_after_a_finished_exchange_carries_1005(self):
        outcome = self.run_one(Scenario(request_exchange(("retransmit",), ("read", Kind.DB, 1))))
        self.assertEqual(outcome.results[-3:-1], [0, 0])
        first, again = outcome.sessions()
        request = first.messages(Request)[0]
        self.assertEqual(self.types(again), [Query, Retransmit, Result])
        self.assertEqual({(m.code, m.sequence) for m in again.messages()}, {(1, request.sequence)})
        self.assertEqual(again.messages(Result)[0].result, 1005)
        self.assertEqual(first.messages(Result)[0].result, 1000)
        self.assertEqual(outcome.results[-1]["list"][0]["text"], b"query")

    def test_retransmit_after_a_time_out_asks_the_host_again(self):
        # The host never answered; asked with a Query it wants the request again
        # (Answer -1), which also clears the retransmission mark: Result 1000.
        outcome = self.run_one(Scenario(request_exchange(("retransmit",), ("read", Kind.DB, 1)),
                                        scripts=[[S.silent()]]))
        self.assertEqual(outcome.results[-3:-1], [TIMEOUT, 0])
        first, again = outcome.sessions()
        self.assertEqual(self.types(again), [Query, Request, Result])
        self.assertEqual(again.messages(Result)[0].result, 1000)
        self.assertEqual(again.messages(Request)[0].pack(), first.received[0].raw)

    def test_closed_port_and_nothing_to_retransmit(self):
        outcomes = self.run_many([
            Scenario([FILL_DB, SEND_DB, ("retransmit",), OPEN, ("retransmit",),
                      ("read", Kind.DB, 1)]),
            Scenario([("retransmit",), OPEN, ("retransmit",), ("send", 99, 1), ("send", 0, 2)]),
        ])
        held, empty = outcomes
        self.assertEqual(held.results[1:5], [NOT_OPEN, NOT_OPEN, 0, 0])
        self.assertEqual(held.results[-1]["trailer"], [b"a", b"b", b"c"])
        self.assertEqual([m.code for m in held.requests()], [1])
        self.assertEqual(empty.results, [NOT_OPEN, 0, NO_REQUEST, CREATE, CREATE])
        self.assertEqual(empty.sessions(), [])

    def test_refused_host_then_the_same_request_with_its_own_sequence(self):
        changed = ("fill", Kind.DB, 1, {"text1": b"changed"})
        ops = request_exchange(("signal", ROOT, "host-up"), changed, ("retransmit",), SEND_DB)
        outcome = self.run_one(Scenario(ops, refuse_until="host-up"))
        self.assertEqual(outcome.results[2:], [OPEN_FAILED, None, [], 0, 0])
        retransmitted, later = outcome.requests()
        # The request held since the refused send goes out, not one built from the new record.
        self.assertEqual(outcome.sessions()[0].requests_seen()[0].values["text1"], b"query")
        self.assertEqual(outcome.sessions()[1].requests_seen()[0].values["text1"], b"changed")
        # Every request built and every message received draws one number: the held
        # request, then the Response and Result of its exchange, then the next request.
        self.assertEqual(later.sequence, retransmitted.sequence + 3)

if __name__ == "__main__":
    unittest.main()
