"""`hostlink load`: many terminals at once, one process each, through the real library.

Every terminal has its own folder, settings and file port. The processes
load the library first and wait; then all start together: open the port
(with the opening exchange) and send their requests back to back. Each
reports its results and latencies; the parent prints requests/s, failures
by result and latency percentiles.

The child side is `python3 -m hostlink_tools.load SETTINGS HOST PORT FILEPORT REQUESTS CODE VERSION
TIMEOUT LIBRARY`.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from .arguments import PROG, UsageError
from .ports import unused_port
from .results import result_name
from .terminal import LibraryNotFound, Terminal, find_library, request_kind, write_settings


def percentile(values, fraction):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


# ---- one terminal ------------------------------------------------------------------

def child(argv):
    settings, host, port, file_port, requests, code, version, timeout, library = argv
    terminal = Terminal.load(library, settings)
    print("ready", flush=True)
    sys.stdin.readline()
    if int(timeout):
        terminal.set_timeouts(int(timeout), int(timeout))
    report = {"start": time.time(), "results": [], "latencies": []}
    started = time.monotonic()
    report["open"] = terminal.open(host, int(port), int(file_port), confirm=True)
    report["open_latency"] = time.monotonic() - started
    if report["open"] == 0:
        for _ in range(int(requests)):
            started = time.monotonic()
            result = terminal.send(int(code), {}, int(version))
            report["latencies"].append(time.monotonic() - started)
            report["results"].append(result)
        terminal.close()
    report["end"] = time.time()
    print(json.dumps(report), flush=True)
    return 0


# ---- the fleet ---------------------------------------------------------------------

def run_load(terminals, requests, host, ports, code=1, version=1, timeout=None, library=None,
             progress=None, own_address="127.0.0.1"):
    """Runs the load; a dict of its figures. progress(text) hears how far it is."""
    library = find_library(library)
    request_kind(code)
    work = tempfile.mkdtemp(prefix="hostlink-load-")
    procs = []
    try:
        for number in range(terminals):
            folder = os.path.join(work, "t%03d" % number)
            os.makedirs(folder)
            port, file_port = ports[number % len(ports)], unused_port()
            settings = write_settings(folder, host_address=host, host_port=port,
                                      file_port=file_port, own_address=own_address)
            procs.append(subprocess.Popen(
                [sys.executable, "-m", "hostlink_tools.load", settings, host, str(port),
                 str(file_port), str(requests), str(code), str(version), str(timeout or 0),
                 library],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                env=dict(os.environ, PYTHONPATH=os.pathsep.join(
                    [os.path.dirname(os.path.dirname(os.path.abspath(__file__)))] +
                    sys.path))))
        for number, proc in enumerate(procs, 1):
            if proc.stdout.readline().strip() != "ready":
                raise RuntimeError("terminal %d did not start (status %s)" % (number,
                                                                              proc.wait()))
            if progress and (number % 50 == 0 or number == terminals):
                progress("%d of %d terminals loaded" % (number, terminals))
        for proc in procs:
            proc.stdin.write("go\n")
            proc.stdin.flush()
        reports = []
        for number, proc in enumerate(procs, 1):
            line = proc.stdout.readline()
            proc.wait()
            reports.append(json.loads(line) if line.strip() else None)
            if progress and (number % 50 == 0 or number == terminals):
                progress("%d of %d terminals done" % (number, terminals))
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    return summarise(reports, terminals * requests)


def summarise(reports, planned):
    failures = {}
    latencies = []
    sent = 0
    lost = 0
    for report in reports:
        if report is None:
            lost += 1
            continue
        if report["open"] != 0:
            name = "open: " + result_name(report["open"])
            failures[name] = failures.get(name, 0) + 1
        latencies += report["latencies"]
        sent += len(report["results"])
        for result in report["results"]:
            if result != 0:
                failures[result_name(result)] = failures.get(result_name(result), 0) + 1
    done = [r for r in reports if r is not None]
    elapsed = (max(r["end"] for r in done) - min(r["start"] for r in done)) if done else 0.0
    # Failed requests: those answered with an error and those never sent (a terminal whose
    # open failed sends none); a failed open is named in the breakdown, not counted again.
    failed = sum(count for name, count in failures.items() if not name.startswith("open: "))
    return {"terminals": len(reports), "planned": planned, "sent": sent,
            "failed": failed + max(planned - sent, 0),
            "failures": failures, "lost_terminals": lost, "seconds": elapsed,
            "requests_per_second": sent / elapsed if elapsed > 0 else 0.0,
            "p50": percentile(latencies, 0.50), "p99": percentile(latencies, 0.99)}


def describe(figures):
    text = ("%(terminals)d terminals, %(sent)d of %(planned)d requests in %(seconds).1f s: "
            "%(requests_per_second).0f requests/s, %(failed)d failed" % figures)
    if figures["p50"] is not None:
        text += ", latency p50 %.1f ms p99 %.1f ms" % (figures["p50"] * 1e3,
                                                      figures["p99"] * 1e3)
    if figures["failures"]:
        text += " (%s)" % ", ".join("%s: %d" % item for item in sorted(figures["failures"].items()))
    return text


def load_command(args):
    try:
        request_kind(args.code)
    except ValueError as exc:
        raise UsageError(str(exc)) from None

    def progress(text):
        print("%s load: %s" % (PROG, text), file=sys.stderr, flush=True)

    try:
        figures = run_load(args.terminals, args.requests, args.host, args.port or [5000],
                           args.code, 2 if args.v2 else 1, args.timeout, args.library, progress,
                           args.own_address)
    except LibraryNotFound as exc:
        print("%s load: %s" % (PROG, exc), file=sys.stderr)
        return 1
    print(json.dumps(figures) if args.json else describe(figures))
    return 0 if figures["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(child(sys.argv[1:]))
