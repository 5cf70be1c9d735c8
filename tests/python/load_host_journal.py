"""The journal under load, with the real library: one `serve --workers 8` with an SQLite
journal, 250 terminal processes on one address, Responses lost at random by the host, and
every failed call retransmitted. Each request's handler runs exactly once, no call succeeds
with another request's answer, and every request is answered in the end.

It starts 250 processes that load the library: CTest runs it as a test of its own,
python_load (label `load`), in builds without sanitizers."""

import collections
import json
import os
import subprocess
import sys
import tempfile
import unittest

from end_to_end import child_environment, library_or_skip
from hostlink_tools.ports import unused_port
from hostlink_tools.terminal import write_settings
from serve_side import TOOLS, Serve

HERE = os.path.dirname(os.path.abspath(__file__))
TERMINAL = os.path.join(HERE, "load_terminal.py")
TERMINALS = int(os.environ.get("HOSTLINK_LOAD_TERMINALS", 250))
REQUESTS = int(os.environ.get("HOSTLINK_LOAD_REQUESTS", 40))
WORKERS = 8
LOSE = 0.2
RETRIES = 10
RUN_TIMEOUT = 600


class JournalUnderLoad(unittest.TestCase):
    def test_lost_responses_and_retransmissions_book_every_request_once(self):
        library = library_or_skip()
        with tempfile.TemporaryDirectory() as folder:
            files = os.path.join(folder, "files")
            os.makedirs(files)
            runs = os.path.join(folder, "runs.txt")
            serve = Serve(files, "--app", "load_app:app", "--workers", WORKERS,
                          "--lose-responses", LOSE, "--quiet",
                          env={"HOSTLINK_LOAD_RUNS": runs, "PYTHONPATH": os.pathsep.join(
                              [TOOLS, HERE] + sys.path)})
            self.addCleanup(serve.close)
            reports = self.fleet(library, folder, serve.port)
            serve.stop()
            with open(runs, "rb") as f:
                ran = collections.Counter(line.split()[0] for line in f.read().splitlines())
        wrong = [t for r in reports for t in r["wrong"]]
        failed = [t for r in reports for t in r["failed"]]
        self.assertEqual([r["open"] for r in reports], [0] * TERMINALS)
        self.assertEqual(wrong, [], "calls that succeeded with another request's answer")
        self.assertEqual(failed, [], "requests never answered")
        self.assertEqual(sum(r["answered"] for r in reports), TERMINALS * REQUESTS)
        self.assertEqual(len(ran), TERMINALS * REQUESTS)
        self.assertEqual({t: n for t, n in ran.items() if n != 1}, {},
                         "requests whose handler ran more than once")
        self.assertGreater(sum(r["retransmissions"] for r in reports), 0)
        print("\n%d terminals x %d requests, %d workers, %.0f%% of Responses lost: %d handler "
              "runs for %d requests, %d calls retransmitted, 0 wrong, 0 failed"
              % (TERMINALS, REQUESTS, WORKERS, LOSE * 100, sum(ran.values()), len(ran),
                 sum(r["retransmissions"] for r in reports)), file=sys.stderr)

    def fleet(self, library, folder, port):
        procs = []
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([TOOLS, HERE] + sys.path),
                   **child_environment(library))
        try:
            for number in range(TERMINALS):
                own = os.path.join(folder, "t%03d" % number)
                os.makedirs(own)
                settings = write_settings(own, host_port=port, file_port=unused_port(),
                                          time_scale=0.1)
                procs.append(subprocess.Popen(
                    [sys.executable, TERMINAL, library, settings, "t%03d" % number,
                     str(REQUESTS), str(RETRIES)], stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, text=True, env=env))
            for proc in procs:
                self.assertEqual(proc.stdout.readline().strip(), "ready")
            for proc in procs:
                proc.stdin.write("go\n")
                proc.stdin.flush()
            reports = []
            for proc in procs:
                out, _ = proc.communicate(timeout=RUN_TIMEOUT)
                reports.append(json.loads(out))
            return reports
        finally:
            for proc in procs:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()


if __name__ == "__main__":
    unittest.main()
