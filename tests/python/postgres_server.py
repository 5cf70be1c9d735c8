"""A PostgreSQL server of the test's own, from Debian's postgresql: its own data folder, a
port outside the ephemeral range, stopped by its pid. PostgreSQL refuses to run as root,
so as root it runs as nobody.

`PostgresServer.start()` raises unittest.SkipTest, saying why, where there is no server
to start or it does not come up; `psycopg_python()` is an interpreter that has psycopg.
"""

import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PORTS = range(20000, 32000, 7)
START_TIMEOUT = 60
PSYCOPG_CHECK = "import sys, psycopg; sys.exit(0 if sys.version_info >= (3, 11) else 1)"


def psycopg_python():
    """This interpreter or the system's, whichever has psycopg 3 (None: neither)."""
    for python in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", PSYCOPG_CHECK], capture_output=True).returncode == 0:
            return python
    return None


def _binaries():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    if found:
        return os.path.dirname(found[-1])
    initdb = shutil.which("initdb")
    return os.path.dirname(initdb) if initdb else None


def _free_port():
    for port in PORTS:
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise unittest.SkipTest("no free port for PostgreSQL in %d-%d" % (PORTS[0], PORTS[-1]))


class PostgresServer:
    def __init__(self):
        self.proc = None
        self.folder = None

    def start(self):
        binaries = _binaries()
        if binaries is None:
            raise unittest.SkipTest("PostgreSQL's initdb is not installed "
                                    "(tools/install-deps --postgresql)")
        self.folder = tempfile.mkdtemp(prefix="hostlink-postgres-")
        os.chmod(self.folder, 0o755)
        data = os.path.join(self.folder, "data")
        os.mkdir(data, 0o700)
        user = _as_user()
        if user is not None:
            os.chown(data, *user)
            os.chown(self.folder, *user)
        log = os.path.join(self.folder, "server.log")
        initdb = subprocess.run(
            [os.path.join(binaries, "initdb"), "-D", data, "-U", "hostlink", "-A", "trust",
             "--no-sync", "-E", "UTF8"], capture_output=True, text=True,
            preexec_fn=_drop(user))
        if initdb.returncode != 0:
            self.stop()
            raise unittest.SkipTest("initdb failed: %s" % _tail(initdb.stdout + initdb.stderr))
        self.port = _free_port()
        with open(log, "wb") as out:
            self.proc = subprocess.Popen(
                [os.path.join(binaries, "postgres"), "-D", data, "-p", str(self.port),
                 "-k", self.folder, "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off",
                 "-c", "max_connections=200"],
                stdout=out, stderr=subprocess.STDOUT, preexec_fn=_drop(user))
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            ready = subprocess.run([os.path.join(binaries, "pg_isready"), "-q", "-h",
                                    "127.0.0.1", "-p", str(self.port)])
            if ready.returncode == 0:
                self.url = "postgresql://hostlink@127.0.0.1:%d/postgres" % self.port
                return self
            time.sleep(0.2)
        with open(log, errors="replace") as f:
            why = _tail(f.read())
        self.stop()
        raise unittest.SkipTest("the PostgreSQL server did not start: %s" % why)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGINT)     # a fast shutdown
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


def _as_user():
    """(uid, gid) to run the server as, or None to run it as this process."""
    if os.geteuid() != 0:
        return None
    import pwd
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


def _drop(user):
    if user is None:
        return None

    def run():
        os.setgid(user[1])
        os.setgroups([])
        os.setuid(user[0])
    return run


def _tail(text):
    return " | ".join(text.strip().splitlines()[-3:]) or "no output"
