"""The example stock host under `hostlink serve --app`, with the real library: look-ups,
bookings, refusals, and a booking whose Response is lost while serve restarts, which the
terminal's hcRetransmit books once."""

import os
import sqlite3
import tempfile
import unittest

from end_to_end import library_or_skip
from hostlink_tools.ports import unused_port
from hostlink_tools.wire import Kind
from serve_side import SOURCE, Serve, terminal

EXAMPLE = os.path.join(SOURCE, "examples", "stock-host")
OPEN = ("open", "PORT", "FILE_PORT", 1)


def look_up(item):
    return [("fill", Kind.DB, 1, {"text1": item}), ("send", 1, 1), ("read", Kind.DB, 1)]


def book(item, change, version=1):
    return [("fill", Kind.DB, version, {"text1": item, "text2": change}), ("send", 2, version),
            ("read", Kind.DB, version)]


class StockHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = library_or_skip()

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.files = os.path.join(self.folder, "files")
        os.makedirs(self.files)
        self.stock = os.path.join(self.folder, "stock.sqlite")
        with sqlite3.connect(self.stock) as db:
            db.executescript("CREATE TABLE items (code TEXT PRIMARY KEY, name TEXT NOT NULL, "
                             "quantity INTEGER NOT NULL);"
                             "INSERT INTO items VALUES ('4901234567894', 'green tea', 40);")
        db.close()

    def serve(self, *options, port=0):
        serve = Serve(self.files, "--app", "stock_host:app", *options, port=port,
                      env={"STOCK_DATABASE": self.stock}, cwd=EXAMPLE)
        self.addCleanup(serve.close)
        return serve

    def movements(self):
        with sqlite3.connect(self.stock) as db:
            rows = db.execute("SELECT item, change FROM movements").fetchall()
            quantity = db.execute("SELECT quantity FROM items").fetchone()[0]
        db.close()
        return rows, quantity

    def test_look_up_book_and_refuse(self):
        serve = self.serve()
        ops = ([OPEN] + look_up(b"4901234567894") + look_up(b"0000") +
               book(b"4901234567894", b"-15") + book(b"4901234567894", b"+5", version=2) +
               book(b"4901234567894", b"-99") + book(b"4901234567894", b"lots"))
        results, stderr = terminal(ops, serve.port, self.library)
        self.assertIsNotNone(results, stderr)
        found, missing, taken, added = results[3], results[6], results[9], results[12]
        self.assertEqual((found["value1"], found["list"][0]["text"], found["list"][0]["wordValue"]),
                         (0, b"green tea", 40))
        self.assertEqual((missing["value1"], missing["list"]), (1, []))
        self.assertEqual(taken["list"][0]["wordValue"], 25)
        self.assertEqual(added["list"][0]["wordValue"], 30)
        self.assertEqual((results[14], results[17]), (-404, -404))
        self.assertEqual(self.movements(), ([("4901234567894", -15), ("4901234567894", 5)], 30))
        self.assertIn('refused seq', serve.output())
        self.assertIn('movement "lots" is no whole number', serve.output())
        self.assertEqual(serve.errors(), "")

    def test_a_lost_response_across_a_restart_is_booked_once(self):
        port = unused_port()
        first = self.serve("--lose-responses", 1, port=port)
        restarted = []

        def restart(name):
            first.stop()
            restarted.append(self.serve(port=port))
        ops = ([OPEN, ("timeouts", 4, 4)] + book(b"4901234567894", b"-15")
               + [("signal", "restart"), ("retransmit",), ("read", Kind.DB, 1)])
        results, stderr = terminal(ops, port, self.library, on_signal=restart)
        self.assertIsNotNone(results, stderr)
        self.assertEqual(results[3], -2019, first.output())
        self.assertEqual(results[6], 0, restarted[0].output())
        self.assertEqual(results[7]["list"][0]["wordValue"], 25)
        self.assertEqual(self.movements(), ([("4901234567894", -15)], 25))
        self.assertIn("not sent: lost on purpose", first.output())
        self.assertIn(" -> Response code=2 ", restarted[0].output())


if __name__ == "__main__":
    unittest.main()
