"""Hosts built on handlers (hostlink_tools.app) and the exchange journal behind them: the
journal's promise on its own, then handlers against the real library, lost Responses,
failing handlers and a journal that is locked or full."""

import os
import sqlite3
import tempfile
import threading
import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, TableTest
from hostlink_tools.app import AppError, AppExchange, Handlers, Refused, Reply, load_app
from hostlink_tools.journal import (ABANDONED, BUSY, DONE, NEW, UNKNOWN, JournalError, Mark,
                                    MemoryJournal, Outcome, SqliteJournal)
from hostlink_tools.messages import Request, Retransmit
from hostlink_tools.wire import Kind

HERE = os.path.dirname(os.path.abspath(__file__))
ONE = Mark(None, None, b"1" * 16)
OTHER_BODY = Mark(None, None, b"2" * 16)
PORT_A = Mark(None, 5001, b"1" * 16)
PORT_B = Mark(None, 5002, b"1" * 16)
ANSWER = Outcome(1, b"payload")


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class JournalPromise(unittest.TestCase):
    """Every rule for both local forms of the journal."""

    def journals(self, **options):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        clock = Clock()
        journals = [MemoryJournal(clock=clock, **options),
                    SqliteJournal(os.path.join(folder.name, "j.sqlite"), clock=clock, **options)]
        # The PostgreSQL test runs these rules again with its server's address here.
        postgres = os.environ.get("HOSTLINK_TEST_POSTGRES")
        if postgres:
            from hostlink_tools.journal_postgres import PostgresJournal
            import psycopg
            with psycopg.connect(postgres, autocommit=True) as db:
                db.execute("DROP TABLE IF EXISTS exchanges")
            journals.append(PostgresJournal(postgres, clock=clock, **options))
        for journal in journals[1:]:
            self.addCleanup(journal.close)
        return clock, journals

    def each(self, **options):
        clock, journals = self.journals(**options)
        for journal in journals:
            with self.subTest(type(journal).__name__):
                yield clock, journal

    def test_a_request_is_claimed_once_and_then_answered_from_the_record(self):
        for _, journal in self.each():
            claim = journal.claim("10.0.0.1", 7, ONE)
            self.assertEqual(claim.state, NEW)
            self.assertEqual(journal.claim("10.0.0.1", 7, ONE).state, BUSY)
            self.assertEqual(journal.lookup("10.0.0.1", 7), (BUSY, None))
            journal.complete(claim.ident, ANSWER)
            again = journal.claim("10.0.0.1", 7, ONE)
            self.assertEqual((again.state, again.outcome), (DONE, ANSWER))
            self.assertEqual(journal.lookup("10.0.0.1", 7), (DONE, ANSWER))
            self.assertEqual(journal.lookup("10.0.0.2", 7), (UNKNOWN, None))
            self.assertEqual(journal.lookup("10.0.0.1", 8), (UNKNOWN, None))

    def test_a_key_of_two_terminals_answers_unknown_and_each_repeat_finds_its_own(self):
        cases = [("another body", ONE, OTHER_BODY), ("another file port", PORT_A, PORT_B)]
        for name, first, second in cases:
            for _, journal in self.each():
                with self.subTest(name):
                    a = journal.claim("10.0.0.1", 7, first)
                    journal.complete(a.ident, ANSWER)
                    b = journal.claim("10.0.0.1", 7, second)
                    self.assertEqual(b.state, NEW)
                    journal.complete(b.ident, Outcome(1, b"other"))
                    self.assertEqual(journal.lookup("10.0.0.1", 7), (UNKNOWN, None))
                    self.assertEqual(journal.claim("10.0.0.1", 7, first).outcome, ANSWER)
                    self.assertEqual(journal.claim("10.0.0.1", 7, second).outcome.payload,
                                     b"other")

    def test_a_request_that_dropped_its_file_section_is_the_same_request(self):
        for _, journal in self.each():
            claim = journal.claim("10.0.0.1", 7, PORT_A)
            journal.complete(claim.ident, ANSWER)
            self.assertEqual(journal.claim("10.0.0.1", 7, ONE).state, DONE)
            self.assertEqual(journal.lookup("10.0.0.1", 7), (DONE, ANSWER))

    def test_entries_expire_after_the_window_and_a_claim_never_finished_is_abandoned(self):
        for clock, journal in self.each(window=600, lease=60):
            done = journal.claim("10.0.0.1", 1, ONE)
            journal.complete(done.ident, ANSWER)
            journal.claim("10.0.0.1", 2, ONE)
            clock.now += 61
            self.assertEqual(journal.lookup("10.0.0.1", 2)[0], ABANDONED)
            self.assertEqual(journal.claim("10.0.0.1", 2, ONE).state, ABANDONED)
            self.assertEqual(journal.lookup("10.0.0.1", 1), (DONE, ANSWER))
            clock.now += 600
            self.assertEqual(journal.lookup("10.0.0.1", 1), (UNKNOWN, None))
            self.assertEqual(journal.claim("10.0.0.1", 1, ONE).state, NEW)
            if not isinstance(journal, MemoryJournal):
                journal.prune()
            self.assertEqual(journal.size(), 1)

    def test_the_size_stays_bounded_and_the_oldest_go_first(self):
        for clock, journal in self.each(limit=5):
            for sequence in range(1, 9):
                clock.now += 1
                journal.complete(journal.claim("10.0.0.1", sequence, ONE).ident, ANSWER)
            if not isinstance(journal, MemoryJournal):
                with self.assertLogs("hostlink_tools.journal", "WARNING"):
                    journal.prune()
            self.assertLessEqual(journal.size(), 5)
            self.assertEqual(journal.lookup("10.0.0.1", 1), (UNKNOWN, None))
            self.assertEqual(journal.lookup("10.0.0.1", 8), (DONE, ANSWER))

    def test_a_released_claim_can_be_claimed_again(self):
        for _, journal in self.each():
            claim = journal.claim("10.0.0.1", 7, ONE)
            journal.release(claim.ident)
            self.assertEqual(journal.lookup("10.0.0.1", 7), (UNKNOWN, None))
            self.assertEqual(journal.claim("10.0.0.1", 7, ONE).state, NEW)

    def test_a_waiting_session_gets_the_outcome_recorded_meanwhile(self):
        for _, journal in self.each():
            claim = journal.claim("10.0.0.1", 7, ONE)
            timer = threading.Timer(0.1, journal.complete, (claim.ident, ANSWER))
            timer.start()
            self.assertEqual(journal.wait(claim.ident, 10), ANSWER)
            timer.join()

    def test_sqlite_file_is_shared_between_connections_and_kept_across_a_restart(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "j.sqlite")
            first, second = SqliteJournal(path), SqliteJournal(path)
            claim = first.claim("10.0.0.1", 7, ONE)
            self.assertEqual(second.claim("10.0.0.1", 7, ONE).state, BUSY)
            first.complete(claim.ident, ANSWER)
            first.close()
            second.close()
            again = SqliteJournal(path)
            self.assertEqual(again.lookup("10.0.0.1", 7), (DONE, ANSWER))
            with sqlite3.connect(path) as db:
                self.assertEqual(db.execute("PRAGMA journal_mode").fetchone()[0], "wal")
            again.close()

    def test_a_journal_that_cannot_be_written_raises_journal_error(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "j.sqlite")
            journal = SqliteJournal(path, busy_timeout=0.1)
            holder = sqlite3.connect(path, isolation_level=None)
            holder.execute("BEGIN EXCLUSIVE")
            with self.assertRaisesRegex(JournalError, "locked"):
                journal.claim("10.0.0.1", 7, ONE)
            holder.execute("ROLLBACK")
            holder.close()
            self.assertEqual(journal.claim("10.0.0.1", 7, ONE).state, NEW)
            journal.close()
            with self.assertRaisesRegex(JournalError, "unable to open"):
                SqliteJournal(os.path.join(folder, "missing", "j.sqlite"))


class LoadingHandlers(unittest.TestCase):
    def test_what_app_names_is_found_or_refused_with_the_reason(self):
        self.assertIsInstance(load_app("hostlink_tools.app:echo"), Handlers)
        cases = [("stock_host", "give MODULE:OBJECT"),
                 ("no_such_module_here:app", "there is no module no_such_module_here"),
                 ("hostlink_tools.app:missing", "has no missing"),
                 ("hostlink_tools.app:AppExchange", "not Handlers or a dict"),
                 ("hostlink_tools.app:KIND_NAMES", "not callable")]
        for name, reason in cases:
            with self.subTest(name), self.assertRaisesRegex(AppError, reason):
                load_app(name)

    def test_a_postgresql_address_is_logged_without_its_password(self):
        from hostlink_tools.journal_postgres import without_password
        for address, shown in (("postgresql://host:secret@db:5432/h",
                                "postgresql://host:***@db:5432/h"),
                               ("postgresql://host@db/h", "postgresql://host@db/h"),
                               ("postgresql://db/h", "postgresql://db/h")):
            with self.subTest(address):
                self.assertEqual(without_password(address), shown)

    def test_handlers_by_code_come_before_those_by_kind(self):
        handlers = Handlers({"db": len, 3: abs})
        self.assertIs(handlers.find(3), abs)
        self.assertIs(handlers.find(4), len)
        self.assertIsNone(handlers.find(20))
        for bad in (99, "printer", 2.5):
            with self.subTest(bad), self.assertRaises(ValueError):
                handlers.add(bad, len)


# ---- against the real library ------------------------------------------------------------

OPEN = ("open", HOST_PORT, FILE_PORT, 1)


def db_request(text, *steps, timeouts=None):
    ops = [OPEN] + ([("timeouts",) + timeouts] if timeouts else [])
    return ops + [("fill", Kind.DB, 1, {"text1": text}), ("send", 1, 1)] + list(steps)


class Counting(Handlers):
    """DB handlers that note every run; code 1 answers the text, 2 raises, 4 names a field
    that does not exist, 5 refuses, 3 sends a file."""

    def __init__(self):
        super().__init__()
        self.runs = []
        self.add(1, self.look_up)
        self.add(2, self.broken)
        self.add(4, self.misnamed)
        self.add(5, self.refuse)
        self.add(3, self.download)

    def look_up(self, request):
        self.runs.append(request.fields["text1"])
        return {"value1": len(self.runs), "list": [{"text": request.fields["text1"],
                                                    "wordValue": 1, "byteValue": 1}]}

    def broken(self, request):
        self.runs.append(request.fields["text1"])
        raise KeyError("shelf")

    def misnamed(self, request):
        self.runs.append(request.fields["text1"])
        return {"quantity": 3}

    def refuse(self, request):
        self.runs.append(request.fields["text1"])
        raise Refused("closed")

    def download(self, request):
        self.runs.append(request.fields["text1"])
        return Reply({"value1": 9}, file=b"price list\r\n")


class LoseFirst(AppExchange):
    """Records every answer, and loses every Response of the first connection that sends one."""

    first = None

    def _deliver(self, session, outcome, where):
        if self.first is None:
            self.first = session
        if session is self.first and outcome.payload is not None:
            session.host.log(session, "--", "lost on purpose")
            return
        super()._deliver(session, outcome, where)


class FailingComplete(MemoryJournal):
    def complete(self, ident, outcome):
        raise JournalError("journal j.sqlite: database or disk is full")


def messages(outcome, cls):
    return [m for s in outcome.sessions() for m in s.messages(cls)]


class HandlersEndToEnd(TableTest):
    def test_handlers_answer_once_per_request_whatever_goes_wrong(self):
        cases = []

        def case(name, operations, check, exchange):
            cases.append((name, Scenario(operations, fallback=exchange), check))

        # A lost Response: the terminal's Query finds the recorded answer.
        lost = Counting()

        def lost_check(outcome):
            self.assertEqual(outcome.results[3:5], [-2019, 0])
            self.assertEqual(outcome.results[5]["list"][0]["text"], b"apple")
            self.assertEqual(lost.runs, [b"apple"])
            self.assertEqual(len(messages(outcome, Request)), 1)
            self.assertTrue(messages(outcome, Retransmit))
        case("lost Response, then hcRetransmit",
             db_request(b"apple", ("retransmit",), ("read", Kind.DB, 1), timeouts=(4, 4)),
             lost_check, LoseFirst(lost))

        for code, name, error in ((2, "a handler that raises", "KeyError: 'shelf'"),
                                  (4, "a handler that returns a field that does not exist",
                                   "gResDB has no field quantity"),
                                  (5, "a handler that refuses", "refused seq"),
                                  (6, "a code without a handler", "no handler for code 6")):
            handlers = Counting()
            ops = [OPEN, ("fill", Kind.DB, 1, {"text1": b"fig"}), ("send", code, 1),
                   ("retransmit",)]

            def failed_check(outcome, handlers=handlers, error=error, code=code):
                self.assertEqual(outcome.results[2:], [-404, -404])
                self.assertEqual(handlers.runs, [b"fig"] if code != 6 else [])
                self.assertTrue(any(error in line for line in outcome.host.lines),
                                outcome.host.lines)
            case(name, ops, failed_check, AppExchange(handlers))

        # The file goes with its Response, and again with the recorded one.
        files = Counting()

        def file_check(outcome):
            self.assertEqual(outcome.results[2:4], [0, 0])
            self.assertEqual(files.runs, [b"plum"])
            puts = [f for s in outcome.sessions() for f in s.files if f.op == "put"]
            self.assertEqual([(f.status, f.data) for f in puts], [(0, b"price list\r\n")] * 2)
        case("a file with the Response, also when retransmitted",
             [OPEN, ("fill", Kind.DB, 1, {"text1": b"plum", "downloadTag": b"prices"}),
              ("send", 3, 1), ("retransmit",)], file_check, AppExchange(files))

        # A journal that cannot record the answer: it still goes out, and the claim keeps
        # the handler from running again.
        unrecorded = Counting()

        def unrecorded_check(outcome):
            self.assertEqual(outcome.results[3], 0)
            self.assertEqual(outcome.results[4], -2019)
            self.assertEqual(unrecorded.runs, [b"kiwi"])
            self.assertTrue(any("answered but not recorded" in line
                                for line in outcome.host.lines))
        case("an answer the journal cannot record",
             db_request(b"kiwi", ("retransmit",), timeouts=(2, 2)), unrecorded_check,
             AppExchange(unrecorded, FailingComplete()))
        self.run_table(cases)

    def test_a_locked_or_full_journal_refuses_and_a_later_retransmission_runs_once(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        cases = []
        for name in ("locked", "full"):
            path = os.path.join(folder.name, name + ".sqlite")
            journal = SqliteJournal(path, busy_timeout=0.2)
            self.addCleanup(journal.close)
            handlers = Counting()
            blocker = Blocker(path, journal, name)
            ops = db_request(b"lime", ("signal", folder.name, name), ("retransmit",),
                             ("read", Kind.DB, 1))

            def check(outcome, handlers=handlers, name=name):
                self.assertEqual(outcome.results[2], -404)
                self.assertEqual(outcome.results[4], 0)
                self.assertEqual(outcome.results[-1]["list"][0]["text"], b"lime")
                self.assertEqual(handlers.runs, [b"lime"])
                reason = "locked" if name == "locked" else "full"
                self.assertTrue(any("not handled" in line and reason in line
                                    for line in outcome.host.lines), outcome.host.lines)
            cases.append((name, Scenario(ops, fallback=AppExchange(handlers, journal),
                                         during=blocker.lift), check))
        self.run_table(cases)


class Blocker:
    """Keeps a journal file locked, or full, until the terminal signals."""

    def __init__(self, path, journal, how):
        self.path, self.how = path, how
        if how == "locked":
            self.holder = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
            self.holder.execute("BEGIN EXCLUSIVE")
            return
        # Fill the file to its page limit, the way a full disk stops it.
        journal._db.execute("PRAGMA max_page_count = %d"
                            % journal._db.execute("PRAGMA page_count").fetchone()[0])
        self.journal = journal
        for sequence in range(100000):
            try:
                journal.claim("192.0.2.1", sequence, Mark(None, None, os.urandom(16)))
            except JournalError:
                break

    def lift(self, outcome):
        marker = os.path.join(os.path.dirname(self.path), self.how)
        for _ in range(3000):
            if os.path.exists(marker):
                break
            threading.Event().wait(0.01)
        if self.how == "locked":
            self.holder.execute("ROLLBACK")
            self.holder.close()
        else:
            with self.journal._lock:
                self.journal._db.execute("PRAGMA max_page_count = 1000000")
        open(marker + ".done", "wb").close()


if __name__ == "__main__":
    unittest.main()
