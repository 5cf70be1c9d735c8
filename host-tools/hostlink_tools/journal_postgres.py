"""The exchange journal in PostgreSQL: one journal for several host machines behind one
address. It needs psycopg (version 3; Debian: python3-psycopg for the system's Python),
imported only here."""

import sys
import zlib

from .journal import JournalError, SqlJournal

SCHEMA = """
    CREATE TABLE IF NOT EXISTS exchanges (
        id BIGSERIAL PRIMARY KEY, source TEXT NOT NULL, sequence BIGINT NOT NULL,
        own TEXT, file_port INTEGER, mark BYTEA NOT NULL, claimed DOUBLE PRECISION NOT NULL,
        done INTEGER NOT NULL, code INTEGER, payload BYTEA, error INTEGER, file BYTEA,
        file_path BYTEA, file_status INTEGER);
    CREATE INDEX IF NOT EXISTS exchanges_key ON exchanges (source, sequence);
    CREATE INDEX IF NOT EXISTS exchanges_age ON exchanges (claimed);
"""
# Two hosts creating the table at once would collide; this lock keeps them in turn.
_SCHEMA_LOCK = 0x484C4A31


def _psycopg():
    try:
        import psycopg
    except ImportError:
        raise JournalError("a postgresql:// journal needs psycopg (version 3), which this "
                           "Python (%s) does not have; Debian's python3-psycopg gives it to "
                           "the system's /usr/bin/python3" % sys.executable) from None
    return psycopg


def _key_lock(source, sequence):
    """A 63-bit advisory lock number for a key."""
    return (zlib.crc32(source.encode()) << 31 | (sequence & 0x7FFFFFFF)) & 0x7FFFFFFFFFFFFFFF


class PostgresJournal(SqlJournal):
    def __init__(self, address, **options):
        super().__init__(**options)
        self._psycopg = _psycopg()
        self.name = "journal %s" % without_password(address)
        try:
            self._db = self._psycopg.connect(address, connect_timeout=10, autocommit=True)
            with self._db.transaction():
                self._db.execute("SELECT pg_advisory_xact_lock(%s)", (_SCHEMA_LOCK,))
                self._db.execute(SCHEMA)
        except self._psycopg.Error as exc:
            raise self._failure(exc) from None

    def _sql(self, text):
        return text.replace("?", "%s")

    def _failure(self, exc):
        text = str(exc).strip().splitlines()[0] if str(exc).strip() else type(exc).__name__
        return JournalError("%s: %s" % (self.name, text))

    def _run(self, work, key=None, write=True, single=False):
        with self._lock:
            try:
                with self._db.transaction():
                    cursor = self._db.cursor()
                    if key is not None:
                        cursor.execute("SELECT pg_advisory_xact_lock(%s)", (_key_lock(*key),))
                    return work(cursor)
            except self._psycopg.Error as exc:
                raise self._failure(exc) from None

    def _inserted(self, cursor):
        cursor.execute("SELECT lastval()")
        return cursor.fetchone()[0]

    def close(self):
        with self._lock:
            self._db.close()


def without_password(address):
    """The address as it may be logged: a password in it is replaced by ***."""
    head, at, tail = address.rpartition("@")
    if not at or "://" not in head:
        return address
    scheme, _, user = head.partition("://")
    name, colon, _ = user.partition(":")
    return "%s://%s%s@%s" % (scheme, name, ":***" if colon else "", tail)
