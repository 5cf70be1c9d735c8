"""Runs the real libhostlink.so in a child process against a scripted host in this process.

A Scenario is a list of operations for terminal_child.py, the host scripts
for its connections, and the terminal's settings. `run(scenario)` gives an
Outcome: the operations' results, the host's sessions, the trace file and the
terminal's folder. Every scenario has its own settings file, folder, ports
and host, so scenarios run side by side (`run_all`).

In operations, HOST_PORT and FILE_PORT stand for the scenario's ports and ROOT for
the terminal's folder.

A library path ending in .exe is the Windows builds' exchange runner
(tests/win32/exchange_runner.c over HostLink.dll), run under the wine that
HOSTLINK_WINE names; it knows the operations without records to read, and a
fill sends an empty record.
"""

import concurrent.futures
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field
from typing import Callable, Optional

from hostlink_tools.default_host import DefaultExchange
from hostlink_tools.host import ScriptedHost
from hostlink_tools.ports import unused_port

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = os.path.join(HERE, "terminal_child.py")
HOST_PORT = "host-port"
FILE_PORT = "file-port"
ROOT = "terminal-root"
TRACE_FILE = "__reqlog.l0g"
TIME_SCALE = 0.1
CHILD_TIMEOUT = 90


def library_path():
    build = os.environ.get("HOSTLINK_BUILD_DIR")
    if not build:
        return None
    path = os.path.join(build, "libhostlink.so")
    return path if os.path.exists(path) else None


def _cache_values(build):
    values = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                name, sep, value = line.strip().partition("=")
                if sep and not name.startswith(("#", "//")):
                    values[name.split(":")[0]] = value
    except OSError:
        pass
    return values


def child_environment(library):
    """Extra environment for a child loading the library: a sanitized build needs its
    runtime loaded first, and leak checks of the Python interpreter are of no use."""
    build = os.path.dirname(library)
    cache = _cache_values(build)
    if cache.get("HOSTLINK_SANITIZE", "OFF").upper() not in ("ON", "TRUE", "1"):
        return {}
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    name = "libclang_rt.asan-x86_64.so" if "clang" in compiler else "libasan.so"
    runtime = subprocess.run([compiler, "-print-file-name=" + name], capture_output=True,
                             text=True).stdout.strip()
    return {"LD_PRELOAD": runtime, "ASAN_OPTIONS": "detect_leaks=0",
            "UBSAN_OPTIONS": "print_stacktrace=1"}


def loadable(library):
    """Whether this interpreter can load the library (a 32-bit build cannot be)."""
    with open(library, "rb") as f:
        head = f.read(5)
    return head[:4] == b"\x7fELF" and head[4] == (2 if sys.maxsize > 2**32 else 1)


def free_port():
    """A loopback port nobody holds, for a terminal to listen on later."""
    return unused_port()


@dataclass
class Scenario:
    operations: list
    scripts: list = field(default_factory=list)     # one per connection, in order
    settings: dict = field(default_factory=dict)    # extra or changed terminal.ini keys
    terminal_files: dict = field(default_factory=dict)  # path below root -> bytes
    host_files: dict = field(default_factory=dict)  # path below the host folder -> bytes
    refuse_until: Optional[str] = None   # the host refuses until the child signals this name
    host_timeout: float = 5.0
    during: Optional[Callable] = None    # called with the Outcome while the child runs
    update: Optional[object] = None      # an UpdateOffer the host pushes after exchanges
    tell_file_port: bool = False         # the host knows the terminal's file port (serve
                                         # --file-port), for requests that name none
    fallback: Optional[object] = None    # the host's script after the scripts (by default
                                         # the default host)


@dataclass
class Outcome:
    results: list
    host: ScriptedHost
    root: str
    host_dir: str
    trace: str
    stderr: str
    returncode: int
    work: str = ""       # the scenario's folder: terminal.ini, terminal/, host/

    def sessions(self):
        return self.host.sessions

    def requests(self):
        """Every Request the host received, in order."""
        from hostlink_tools.messages import Request
        return [m for s in self.host.sessions for m in s.messages(Request)]


def _runner_line(op):
    """One operation as the exchange runner's text line."""
    name, args = op[0], op[1:]
    if name == "fill":
        return "fill %d %d" % (int(args[0]), args[1])
    if name == "notify":
        return "notify %s %d" % (args[0].hex() if args[0] is not None else "-", args[1])
    if name == "sleep":
        return "sleep %d" % round(args[0] * 1000)
    if name in ("open", "timeouts", "send", "close", "retransmit", "update"):
        return " ".join([name] + ["%d" % a for a in args])
    raise ValueError("the exchange runner has no operation %r" % (name,))


def _settings_text(values):
    return "".join("%s = %s\n" % item for item in values.items())


def _resolve(value, ports):
    if isinstance(value, str) and value in ports:
        return ports[value]
    if isinstance(value, tuple):
        return tuple(_resolve(v, ports) for v in value)
    return value


def run(scenario, library=None):
    library = library or library_path()
    work = tempfile.mkdtemp(prefix="hostlink-e2e-")
    root = os.path.join(work, "terminal")
    host_dir = os.path.join(work, "host")
    os.makedirs(root)
    os.makedirs(host_dir)
    for path, data in scenario.host_files.items():
        os.makedirs(os.path.dirname(os.path.join(host_dir, path)), exist_ok=True)
        with open(os.path.join(host_dir, path), "wb") as f:
            f.write(data)
    for path, data in scenario.terminal_files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)
    open(os.path.join(root, TRACE_FILE), "wb").close()

    file_port = free_port()
    fallback = scenario.fallback if scenario.fallback is not None else DefaultExchange(host_dir)
    host = ScriptedHost(fallback=fallback, timeout=scenario.host_timeout,
                        file_timeout=scenario.host_timeout, listen=scenario.refuse_until is None,
                        update=scenario.update,
                        file_port=file_port if scenario.tell_file_port else None)
    host.add(*scenario.scripts)
    host.start()
    ports = {HOST_PORT: host.port, FILE_PORT: file_port, ROOT: root}
    settings = {"host_address": "127.0.0.1", "host_port": host.port, "file_port": file_port,
                "own_address": "127.0.0.1", "root": root, "time_scale": TIME_SCALE,
                "message_box_answer": 0, "restart": "return"}
    settings.update(scenario.settings)
    settings_path = os.path.join(work, "terminal.ini")
    with open(settings_path, "w") as f:
        f.write(_settings_text(settings))

    operations = [_resolve(op, ports) for op in scenario.operations]
    result_file = os.path.join(work, "results.pickle")
    env = dict(os.environ, HOSTLINK_TERMINAL=settings_path,
               PYTHONPATH=os.pathsep.join([HERE] + sys.path), **child_environment(library))
    outcome = Outcome(None, host, root, host_dir, "", "", None, work)
    runner = library.endswith(".exe")
    if runner:
        command = [os.environ.get("HOSTLINK_WINE", "wine"), library, result_file]
        feed = "".join(_runner_line(op) + "\n" for op in operations).encode()
    else:
        command = [sys.executable, CHILD, library, result_file]
        feed = pickle.dumps(operations)
    proc = subprocess.Popen(command, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    helper = None
    if scenario.refuse_until is not None or scenario.during is not None:
        helper = threading.Thread(target=_help, args=(scenario, outcome, proc), daemon=True)
        helper.start()
    try:
        _, stderr = proc.communicate(feed, timeout=CHILD_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, stderr = proc.communicate()
    if helper is not None:
        helper.join(5)
    host.stop()
    outcome.stderr = stderr.decode("utf-8", "replace")
    outcome.returncode = proc.returncode
    if os.path.exists(result_file):
        with open(result_file, "rb") as f:
            if runner:
                outcome.results = [int(line) for line in f.read().split()]
            else:
                outcome.results = pickle.load(f)
    with open(os.path.join(root, TRACE_FILE), "rb") as f:
        outcome.trace = f.read().decode("latin-1")
    return outcome


def _help(scenario, outcome, proc):
    if scenario.refuse_until is not None:
        marker = os.path.join(outcome.root, scenario.refuse_until)
        while not os.path.exists(marker) and proc.poll() is None:
            time.sleep(0.02)
        outcome.host.listen()
        open(marker + ".done", "wb").close()
    if scenario.during is not None:
        scenario.during(outcome)


def run_all(scenarios, library=None):
    """Outcomes of scenarios run side by side, in the order given."""
    workers = min(8, max(1, len(scenarios)))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda s: run(s, library), scenarios))


def cleanup(outcome):
    shutil.rmtree(outcome.work, ignore_errors=True)


_checked = {}


def library_or_skip():
    """The library's path, or SkipTest when it is not built or its request calls are not there."""
    path = library_path()
    if path is None:
        raise unittest.SkipTest("libhostlink.so not built (HOSTLINK_BUILD_DIR unset or no library)")
    if not loadable(path):
        raise unittest.SkipTest("libhostlink.so is built for another word size than this Python")
    if path not in _checked:
        outcome = run(Scenario([("open", HOST_PORT, FILE_PORT, 0), ("close",)]), path)
        cleanup(outcome)
        if outcome.results is None:
            raise RuntimeError("the library cannot be driven from a child process:\n" +
                               outcome.stderr)
        _checked[path] = outcome.results[0] != -2047
    if not _checked[path]:
        raise unittest.SkipTest("the library's port and request calls are not available yet")
    return path


class TableTest(unittest.TestCase):
    """Runs a table of (name, Scenario, check) side by side; each check gets its Outcome."""

    @classmethod
    def setUpClass(cls):
        cls.library = library_or_skip()

    def run_table(self, cases):
        outcomes = run_all([case[1] for case in cases], self.library)
        for outcome in outcomes:
            self.addCleanup(cleanup, outcome)
        for case, outcome in zip(cases, outcomes):
            with self.subTest(case[0]):
                self.assertIsNotNone(outcome.results, outcome.stderr)
                self.assertEqual(outcome.host.errors(), [])
                case[2](outcome)
