"""One PostgreSQL journal shared by two `hostlink serve` processes on two ports, as two
host machines behind one address would share it: the journal's rules against the
server, and a terminal whose Response is lost at one host and whose retransmission goes
to the other. The test starts a server of its own; where it cannot, it is skipped."""

import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

from end_to_end import library_or_skip
from hostlink_tools.wire import Kind
from postgres_server import PostgresServer, psycopg_python
from serve_side import SOURCE, TOOLS, Serve, terminal

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(SOURCE, "examples", "stock-host")


class SharedPostgresJournal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.python = psycopg_python()
        if cls.python is None:
            raise unittest.SkipTest("neither %s nor /usr/bin/python3 has psycopg 3 "
                                    "(Debian: python3-psycopg)" % sys.executable)
        cls.server = PostgresServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_the_journal_rules_hold_against_the_server(self):
        run = subprocess.run(
            [self.python, "-m", "unittest", "test_host_app.JournalPromise"], cwd=HERE,
            capture_output=True, text=True, timeout=300,
            env=dict(os.environ, HOSTLINK_TEST_POSTGRES=self.server.url,
                     PYTHONPATH=os.pathsep.join([HERE, TOOLS])))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("skipped", run.stderr)

    def test_a_retransmission_to_the_other_host_gets_the_same_response(self):
        library = library_or_skip()
        with tempfile.TemporaryDirectory() as folder:
            stock = os.path.join(folder, "stock.sqlite")
            with sqlite3.connect(stock) as db:
                db.executescript("CREATE TABLE items (code TEXT PRIMARY KEY, name TEXT, "
                                 "quantity INTEGER); INSERT INTO items VALUES ('7', 'rice', 9);")
            db.close()
            hosts = []
            for name, options in (("a", ["--lose-responses", 1]), ("b", [])):
                files = os.path.join(folder, name)
                os.makedirs(files)
                hosts.append(Serve(files, "--app", "stock_host:app", "--journal",
                                   self.server.url, *options, python=self.python,
                                   env={"STOCK_DATABASE": stock}, cwd=EXAMPLE))
                self.addCleanup(hosts[-1].close)
            a, b = hosts
            ops = [("open", "PORT", "FILE_PORT", 1), ("timeouts", 4, 4),
                   ("fill", Kind.DB, 1, {"text1": b"7", "text2": b"-2"}), ("send", 2, 1),
                   ("close",), ("open", b.port, "FILE_PORT", 1), ("retransmit",),
                   ("read", Kind.DB, 1)]
            results, stderr = terminal(ops, a.port, library)
            self.assertIsNotNone(results, stderr)
            self.assertEqual(results[3], -2019, a.output())
            self.assertEqual(results[6], 0, b.output() + b.errors())
            self.assertEqual(results[7]["list"][0]["wordValue"], 7)
            with sqlite3.connect(stock) as db:
                self.assertEqual(db.execute("SELECT COUNT(*) FROM movements").fetchone()[0], 1)
            db.close()
            self.assertIn("not sent: lost on purpose", a.output())
            self.assertIn(" -> Response code=2 ", b.output())
            self.assertNotIn(" -> Response code=2 ", a.output())
            self.assertIn("journal postgresql://hostlink@127.0.0.1:", b.output())


if __name__ == "__main__":
    unittest.main()
