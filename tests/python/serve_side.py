"""`hostlink serve` processes and a real-library terminal against them, for the tests of
hosts that keep their word across restarts, workers and host machines.

A Serve runs `python -m hostlink_tools serve` with the options given, on a port of its
own or a given one, with its standard output and error kept apart. `terminal(ops, port)`
runs terminal_child.py's operations against it; ("signal", NAME) in them calls
on_signal(NAME) and lets the terminal go on when it returns.
"""

import os
import pickle
import re
import subprocess
import sys
import tempfile
import threading
import time

from end_to_end import CHILD, HERE, TIME_SCALE, TRACE_FILE, child_environment
from hostlink_tools.ports import unused_port

SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
TOOLS = os.path.join(SOURCE, "host-tools")
START_TIMEOUT = 20


class Serve:
    def __init__(self, files, *options, port=0, python=None, env=None, cwd=None,
                 errors_in_output=False):
        self.files = files
        self.out = tempfile.NamedTemporaryFile(prefix="hostlink-serve-", suffix=".out")
        # errors_in_output: one file in the order written, for tests that read the whole log.
        self.err = self.out if errors_in_output else tempfile.NamedTemporaryFile(
            prefix="hostlink-serve-", suffix=".err")
        # Another interpreter gets the package alone, not this one's library folders.
        paths = [TOOLS] + (sys.path if python is None else [])
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
        environment.update(env or {})
        self.proc = subprocess.Popen(
            [python or sys.executable, "-m", "hostlink_tools", "serve", "--port", str(port),
             "--files", files] + [str(o) for o in options],
            stdout=self.out, stderr=self.err, env=environment, cwd=cwd)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            match = re.search(r" serving on [0-9.]+:(\d+), ", self.output())
            if match:
                self.port = int(match.group(1))
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise AssertionError("serve did not start:\n" + self.output() + self.errors())

    def output(self):
        with open(self.out.name, encoding="utf-8") as f:
            return f.read()

    def errors(self):
        with open(self.err.name, encoding="utf-8") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(20)

    def close(self):
        self.stop()
        self.out.close()
        self.err.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def serve_failing(files, *options, timeout=30):
    """(status, stdout, stderr) of a serve that is expected to end by itself."""
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([TOOLS] + sys.path))
    proc = subprocess.run([sys.executable, "-m", "hostlink_tools", "serve", "--files", files]
                          + [str(o) for o in options], capture_output=True, text=True,
                          env=environment, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


def terminal(operations, port, library, on_signal=None, timeout=120, settings=None):
    """(results, stderr) of terminal_child.py running the operations against port; "PORT"
    in them stands for port and "FILE_PORT" for the terminal's own file port."""
    work = tempfile.mkdtemp(prefix="hostlink-serve-terminal-")
    root = os.path.join(work, "terminal")
    os.makedirs(root)
    open(os.path.join(root, TRACE_FILE), "wb").close()
    file_port = unused_port()
    values = {"host_address": "127.0.0.1", "host_port": port, "file_port": file_port,
              "own_address": "127.0.0.1", "root": root, "time_scale": TIME_SCALE,
              "message_box_answer": 0, "restart": "return"}
    values.update(settings or {})
    settings_path = os.path.join(work, "terminal.ini")
    with open(settings_path, "w") as f:
        f.write("".join("%s = %s\n" % item for item in values.items()))
    names = {"PORT": port, "FILE_PORT": file_port}
    resolved = []
    for op in operations:
        if op[0] == "signal":
            op = ("signal", work, op[1])
        resolved.append(tuple(names.get(v, v) if isinstance(v, str) else v for v in op))
    result_file = os.path.join(work, "results.pickle")
    env = dict(os.environ, HOSTLINK_TERMINAL=settings_path,
               PYTHONPATH=os.pathsep.join([HERE, TOOLS] + sys.path),
               **child_environment(library))
    proc = subprocess.Popen([sys.executable, CHILD, library, result_file],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    signals = [op[2] for op in resolved if op[0] == "signal"]
    helper = threading.Thread(target=_answer_signals, args=(work, signals, proc, on_signal),
                              daemon=True)
    helper.start()
    try:
        _, stderr = proc.communicate(pickle.dumps(resolved), timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, stderr = proc.communicate()
    helper.join(10)
    results = None
    if os.path.exists(result_file):
        with open(result_file, "rb") as f:
            results = pickle.load(f)
    return results, stderr.decode("utf-8", "replace")


def _answer_signals(work, names, proc, on_signal):
    for name in names:
        marker = os.path.join(work, name)
        while not os.path.exists(marker):
            if proc.poll() is not None:
                return
            time.sleep(0.02)
        if on_signal is not None:
            on_signal(name)
        open(marker + ".done", "wb").close()
