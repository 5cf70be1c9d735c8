"""A small stock host: terminals look items up and book movements in an SQLite database.

    STOCK_DATABASE=stock.sqlite hostlink serve --files host-files --app stock_host:app

(run from this folder, or with it on PYTHONPATH). DB requests, version 1 or 2:

  code 1, look up:  text1 the item's code.
      value1 0 and one list entry: the item's name, its quantity (wordValue) and 1;
      value1 1 and no entry for an item that is not stocked.
  code 2, book:     text1 the item's code, text2 the movement ("+12", "-3").
      value1 0 and one list entry: the item's name and its new quantity. A movement that
      is no whole number, or takes more than is there, is refused.

The host framework records every answer in its journal before it goes out, so a
terminal that retransmits a booking whose answer was lost gets that answer again, and
the movement is booked once.
"""

import os
import sqlite3
import threading

from hostlink_tools.app import Handlers, Refused

FOUND, NOT_STOCKED = 0, 1
SCHEMA = """
    CREATE TABLE IF NOT EXISTS items (
        code TEXT PRIMARY KEY, name TEXT NOT NULL, quantity INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS movements (
        id INTEGER PRIMARY KEY, item TEXT NOT NULL, change INTEGER NOT NULL,
        terminal TEXT NOT NULL, sequence INTEGER NOT NULL);
"""

app = Handlers()
_local = threading.local()


def database():
    """This thread's connection to the stock database (one per thread: sessions run in
    threads of their own)."""
    db = getattr(_local, "db", None)
    if db is None:
        db = sqlite3.connect(os.environ.get("STOCK_DATABASE", "stock.sqlite"), timeout=10)
        db.executescript(SCHEMA)
        _local.db = db
    return db


def _text(value):
    return value.decode("cp932").strip()


def _entry(name, quantity):
    return {"text": name.encode("cp932"), "wordValue": quantity, "byteValue": 1}


@app.on(1)
def look_up(request):
    row = database().execute("SELECT name, quantity FROM items WHERE code = ?",
                             (_text(request.fields["text1"]),)).fetchone()
    if row is None:
        return {"value1": NOT_STOCKED}
    return {"value1": FOUND, "list": [_entry(*row)]}


@app.on(2)
def book(request):
    code = _text(request.fields["text1"])
    try:
        change = int(_text(request.fields["text2"]))
    except ValueError:
        raise Refused('movement "%s" is no whole number' % _text(request.fields["text2"]))
    db = database()
    with db:    # one transaction: the movement and the new quantity together
        row = db.execute("SELECT name, quantity FROM items WHERE code = ?", (code,)).fetchone()
        if row is None:
            raise Refused("item %s is not stocked" % code)
        name, quantity = row
        if not 0 <= quantity + change <= 0xFFFF:
            raise Refused("item %s holds %d, cannot move %d" % (code, quantity, change))
        db.execute("UPDATE items SET quantity = ? WHERE code = ?", (quantity + change, code))
        db.execute("INSERT INTO movements (item, change, terminal, sequence) "
                   "VALUES (?, ?, ?, ?)", (code, change, request.terminal, request.sequence))
    return {"value1": FOUND, "list": [_entry(name, quantity + change)]}
