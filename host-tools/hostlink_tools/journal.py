"""The exchange journal: what a host answered, so that a request is booked once.

Every Request is recorded (claimed) before its handler runs and its outcome before
the answer goes out. A repeat of the request, a Query and a Retransmit are
answered from the record, also after a restart and from another worker (SQLite,
one machine) or another host machine (PostgreSQL, hostlink_tools.journal_postgres).

Entries are found by the terminal's address and the sequence number, the only
things a Query or Retransmit names. Terminals behind one address can draw the
same sequence; a Request carries more (the file port and own address where its
file-info section names them, and its body), and two Requests of one key that
cannot be one terminal's make the key ambiguous: a Query or Retransmit about it
answers as unknown, and each terminal's own repeat still finds its own entry.

Entries expire after `window` seconds, and at most `limit` are kept (the oldest
go first, with a warning when they are younger than the window).
"""

import collections
import dataclasses
import hashlib
import logging
import random
import sqlite3
import threading
import time
from typing import Optional

from . import default_host
from .default_host import same_terminal

DEFAULT_WINDOW = 3600.0
DEFAULT_LIMIT = 1_000_000
# A claim whose handler has not finished after this long belongs to a worker that
# ended: the request is refused, never run again.
DEFAULT_LEASE = 300.0
# Claims between two prunings of the SQL journals.
PRUNE_EVERY = 500
SQLITE_BUSY_TIMEOUT = 5.0
# Seconds between two warnings that a full memory journal forgets entries early.
WARN_EVERY = 60.0

# What a lookup finds.
NEW = "new"              # claimed for the caller: run the handler, then complete()
DONE = "done"            # answered: the outcome is recorded
BUSY = "busy"            # claimed by another session whose handler still runs
ABANDONED = "abandoned"  # claimed by a session that never finished
UNKNOWN = "unknown"      # nothing recorded, or the key is ambiguous

logger = logging.getLogger("hostlink_tools.journal")


class JournalError(Exception):
    """The journal cannot be read or written (locked, full, gone)."""


@dataclasses.dataclass(frozen=True)
class Mark:
    """What tells one terminal's request from another's with the same address and sequence
    (the host's request_mark, with a digest of the body). own and file_port are None where
    the request does not name them."""
    own: Optional[str]
    file_port: Optional[int]
    body: bytes             # digest of the body section

    def same_terminal(self, other):
        return same_terminal(dataclasses.astuple(self), dataclasses.astuple(other))


def request_mark(request):
    """The Mark of a Request message."""
    own, file_port, body = default_host.request_mark(request)
    return Mark(own.decode("ascii") if own is not None else None, file_port,
                hashlib.sha256(body).digest()[:16])


@dataclasses.dataclass(frozen=True)
class Outcome:
    """What the host answered: a Response (its payload's wire form, and the file that went
    with it or the status sent instead) or, with payload None, a Result with `error`."""
    code: int
    payload: Optional[bytes] = None
    error: int = 0
    file: Optional[bytes] = None
    file_path: Optional[bytes] = None
    file_status: Optional[int] = None


@dataclasses.dataclass
class Entry:
    ident: object
    mark: Mark
    claimed: float
    outcome: Optional[Outcome] = None


@dataclasses.dataclass(frozen=True)
class Claim:
    state: str                  # NEW, DONE, BUSY or ABANDONED
    ident: object = None        # the entry, for complete() and release() after NEW
    outcome: Optional[Outcome] = None


def _state(entry, now, lease):
    if entry.outcome is not None:
        return DONE
    return BUSY if now - entry.claimed < lease else ABANDONED


def decide_claim(entries, mark, now, lease):
    """The Claim for a Request among a key's entries, or None when it is new."""
    for entry in entries:
        if entry.mark.same_terminal(mark):
            return Claim(_state(entry, now, lease), entry.ident, entry.outcome)
    return None


def decide_lookup(entries, now, lease):
    """(state, outcome) for a Query or Retransmit among a key's entries."""
    if len(entries) != 1:
        return UNKNOWN, None      # nothing, or requests of more than one terminal
    entry = entries[0]
    return _state(entry, now, lease), entry.outcome


class MemoryJournal:
    """The journal in this process's memory: lost with it, and one per worker."""

    name = "memory"

    def __init__(self, window=DEFAULT_WINDOW, limit=DEFAULT_LIMIT, lease=DEFAULT_LEASE,
                 clock=time.time):
        self.window, self.limit, self.lease, self.clock = window, limit, lease, clock
        self._keys = collections.OrderedDict()    # (source, sequence) -> [Entry]
        self._count = 0
        self._serial = 0
        self._warned = float("-inf")
        self._changed = threading.Condition()

    def claim(self, source, sequence, mark):
        with self._changed:
            now = self.clock()
            self._prune(now)
            entries = self._keys.setdefault((source, sequence), [])
            found = decide_claim(entries, mark, now, self.lease)
            if found is not None:
                return found
            self._serial += 1
            entry = Entry(((source, sequence), self._serial), mark, now)
            entries.append(entry)
            self._keys.move_to_end((source, sequence))
            self._count += 1
            return Claim(NEW, entry.ident)

    def complete(self, ident, outcome):
        with self._changed:
            entry = self._find(ident)
            if entry is not None:
                entry.outcome = outcome
            self._changed.notify_all()

    def release(self, ident):
        with self._changed:
            entry = self._find(ident)
            if entry is not None:
                self._keys[ident[0]].remove(entry)
                self._count -= 1
            self._changed.notify_all()

    def lookup(self, source, sequence):
        with self._changed:
            now = self.clock()
            return decide_lookup(self._live(source, sequence, now), now, self.lease)

    def wait(self, ident, timeout):
        """The outcome of a claimed entry once it is recorded; None after timeout."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                entry = self._find(ident)
                if entry is None or entry.outcome is not None:
                    return entry.outcome if entry is not None else None
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)

    def size(self):
        with self._changed:
            return self._count

    def close(self):
        pass

    def _find(self, ident):
        for entry in self._keys.get(ident[0], ()):
            if entry.ident == ident:
                return entry
        return None

    def _live(self, source, sequence, now):
        return [e for e in self._keys.get((source, sequence), ())
                if e.claimed > now - self.window]

    def _prune(self, now):
        while self._keys:
            key, entries = next(iter(self._keys.items()))
            newest = max((e.claimed for e in entries), default=now - self.window)
            if newest > now - self.window and self._count < self.limit:
                return
            if newest > now - self.window and now - self._warned >= WARN_EVERY:
                self._warned = now
                logger.warning("journal holds %d entries: the oldest, %.0f s old, are "
                               "forgotten before their window ends", self._count, now - newest)
            del self._keys[key]
            self._count -= len(entries)


class SqlJournal:
    """The journal in an SQL database; subclasses connect and say how a key is locked."""

    COLUMNS = ("id, own, file_port, mark, claimed, done, code, payload, error, file, "
               "file_path, file_status")

    def __init__(self, window=DEFAULT_WINDOW, limit=DEFAULT_LIMIT, lease=DEFAULT_LEASE,
                 clock=time.time):
        self.window, self.limit, self.lease, self.clock = window, limit, lease, clock
        self._claims = 0
        self._lock = threading.Lock()    # one connection, one transaction at a time

    # ---- what subclasses give -----------------------------------------------------

    def _begin(self, source, sequence):
        """Starts a transaction that holds the key against other writers."""
        raise NotImplementedError

    def _sql(self, text):
        return text

    def _failure(self, exc):
        return JournalError("%s: %s" % (self.name, exc))

    # ---- the journal ---------------------------------------------------------------

    def claim(self, source, sequence, mark):
        claim = self._claim(source, sequence, mark)
        if claim.state == NEW:
            self._claims += 1
            if self._claims % PRUNE_EVERY == 1:
                self.prune()
        return claim

    def _claim(self, source, sequence, mark):
        """Looks the key up and inserts a claim when it is new, holding the key."""
        def run(cursor):
            now = self.clock()
            entries = self._entries(cursor, source, sequence, now)
            found = decide_claim(entries, mark, now, self.lease)
            if found is not None:
                return found
            cursor.execute(self._sql(
                "INSERT INTO exchanges (source, sequence, own, file_port, mark, claimed, done)"
                " VALUES (?, ?, ?, ?, ?, ?, 0)"),
                (source, sequence, mark.own, mark.file_port, mark.body, now))
            return Claim(NEW, self._inserted(cursor))
        return self._run(run, key=(source, sequence))

    def complete(self, ident, outcome):
        self._run(lambda cursor: cursor.execute(self._sql(
            "UPDATE exchanges SET done = 1, code = ?, payload = ?, error = ?, file = ?, "
            "file_path = ?, file_status = ? WHERE id = ?"),
            (outcome.code, outcome.payload, outcome.error, outcome.file, outcome.file_path,
             outcome.file_status, ident)), single=True)

    def release(self, ident):
        self._run(lambda cursor: cursor.execute(
            self._sql("DELETE FROM exchanges WHERE id = ? AND done = 0"), (ident,)), single=True)

    def lookup(self, source, sequence):
        def run(cursor):
            now = self.clock()
            return decide_lookup(self._entries(cursor, source, sequence, now), now, self.lease)
        return self._run(run, write=False, single=True)

    def wait(self, ident, timeout):
        deadline = time.monotonic() + timeout
        while True:
            entry = self._run(lambda cursor: self._entry(cursor, ident), write=False,
                              single=True)
            if entry is None or entry.outcome is not None:
                return entry.outcome if entry is not None else None
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.02)

    def prune(self):
        """Drops expired entries, then the oldest beyond the limit."""
        def run(cursor):
            now = self.clock()
            cursor.execute(self._sql("DELETE FROM exchanges WHERE claimed <= ?"),
                           (now - self.window,))
            cursor.execute("SELECT COUNT(*) FROM exchanges")
            over = cursor.fetchone()[0] - self.limit
            if over > 0:
                cursor.execute(self._sql(
                    "DELETE FROM exchanges WHERE id IN (SELECT id FROM exchanges "
                    "ORDER BY claimed LIMIT ?)"), (over,))
                logger.warning("journal holds more than %d entries: %d forgotten before "
                               "their window ends", self.limit, over)
        self._run(run)

    def size(self):
        def run(cursor):
            cursor.execute("SELECT COUNT(*) FROM exchanges")
            return cursor.fetchone()[0]
        return self._run(run, write=False)

    # ---- inside --------------------------------------------------------------------

    def _entries(self, cursor, source, sequence, now):
        cursor.execute(self._sql("SELECT %s FROM exchanges WHERE source = ? AND sequence = ? "
                                 "AND claimed > ? ORDER BY id" % self.COLUMNS),
                       (source, sequence, now - self.window))
        return [self._row_entry(row) for row in cursor.fetchall()]

    def _entry(self, cursor, ident):
        cursor.execute(self._sql("SELECT %s FROM exchanges WHERE id = ?" % self.COLUMNS),
                       (ident,))
        row = cursor.fetchone()
        return self._row_entry(row) if row is not None else None

    @staticmethod
    def _row_entry(row):
        ident, own, file_port, mark, claimed, done, code, payload, error, data, path, status = row
        outcome = None
        if done:
            outcome = Outcome(code, _bytes(payload), error, _bytes(data), _bytes(path), status)
        return Entry(ident, Mark(own, file_port, bytes(mark)), claimed, outcome)


def _bytes(value):
    return None if value is None else bytes(value)


class SqliteJournal(SqlJournal):
    """The journal in an SQLite file in WAL mode: shared by every process of one machine
    that opens the same file, and kept across restarts."""

    SCHEMA = """
        CREATE TABLE IF NOT EXISTS exchanges (
            id INTEGER PRIMARY KEY, source TEXT NOT NULL, sequence INTEGER NOT NULL,
            own TEXT, file_port INTEGER, mark BLOB NOT NULL, claimed REAL NOT NULL,
            done INTEGER NOT NULL, code INTEGER, payload BLOB, error INTEGER, file BLOB,
            file_path BLOB, file_status INTEGER);
        CREATE INDEX IF NOT EXISTS exchanges_key ON exchanges (source, sequence);
        CREATE INDEX IF NOT EXISTS exchanges_age ON exchanges (claimed);
    """

    def __init__(self, path, busy_timeout=SQLITE_BUSY_TIMEOUT, **options):
        super().__init__(**options)
        self.path = path
        self.name = "journal %s" % path
        self.busy_timeout = busy_timeout
        self._random = random.Random()
        try:
            # No busy handler of SQLite's: _run tries again at once, where SQLite's own
            # wait sleeps for milliseconds.
            self._db = sqlite3.connect(path, timeout=0, isolation_level=None,
                                       check_same_thread=False)
            self._retrying(lambda: self._db.execute("PRAGMA journal_mode = WAL"))
            # WAL keeps a committed entry through a crash of the process; a power cut may
            # lose the last ones, which is what NORMAL trades for its speed.
            self._db.execute("PRAGMA synchronous = NORMAL")
            self._retrying(lambda: self._db.executescript(self.SCHEMA))
        except sqlite3.Error as exc:
            raise self._failure(exc) from None

    # A claim in one statement, so that it is its own transaction: inserted only where no
    # live entry of the key may be the same terminal's request (Mark.same_terminal).
    CLAIM = """
        INSERT INTO exchanges (source, sequence, own, file_port, mark, claimed, done)
        SELECT ?1, ?2, ?3, ?4, ?5, ?6, 0 WHERE NOT EXISTS (
            SELECT 1 FROM exchanges WHERE source = ?1 AND sequence = ?2 AND claimed > ?7
            AND (own IS NULL OR ?3 IS NULL OR own = ?3)
            AND (file_port IS NULL OR ?4 IS NULL OR file_port = ?4) AND mark = ?5)
    """

    def _claim(self, source, sequence, mark):
        for _ in range(3):     # again only if the entry found went away meanwhile
            now = self.clock()

            def insert(cursor):
                cursor.execute(self.CLAIM, (source, sequence, mark.own, mark.file_port,
                                            mark.body, now, now - self.window))
                return cursor.lastrowid if cursor.rowcount == 1 else None
            ident = self._run(insert, single=True)
            if ident is not None:
                return Claim(NEW, ident)
            entries = self._run(lambda cursor: self._entries(cursor, source, sequence, now),
                                write=False, single=True)
            found = decide_claim(entries, mark, now, self.lease)
            if found is not None:
                return found
        raise JournalError("%s: seq %d of %s neither claimed nor found" % (self.name, sequence,
                                                                           source))

    def _run(self, work, key=None, write=True, single=False):
        """work(cursor) in a transaction; with single, work is one statement, which is a
        transaction of its own, so that the database is locked only inside SQLite."""
        def attempt():
            cursor = self._db.cursor()
            if single:
                return work(cursor)
            cursor.execute("BEGIN IMMEDIATE" if write else "BEGIN")
            try:
                result = work(cursor)
                cursor.execute("COMMIT")
            except BaseException:
                if self._db.in_transaction:
                    self._db.rollback()
                raise
            return result
        with self._lock:
            try:
                return self._retrying(attempt)
            except sqlite3.Error as exc:
                raise self._failure(exc) from None

    def _retrying(self, attempt):
        """attempt() again while another connection holds the database, for busy_timeout."""
        deadline = time.monotonic() + self.busy_timeout
        while True:
            try:
                return attempt()
            except sqlite3.OperationalError as exc:
                busy = getattr(exc, "sqlite_errorcode", None) in (sqlite3.SQLITE_BUSY,
                                                                   sqlite3.SQLITE_LOCKED)
                if not busy or time.monotonic() >= deadline:
                    raise
            time.sleep(self._random.uniform(0.00005, 0.0005))

    @staticmethod
    def _inserted(cursor):
        return cursor.lastrowid

    def close(self):
        with self._lock:
            self._db.close()
