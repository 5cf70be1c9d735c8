"""The library on a radio link: the lab of tools/radio-lab, the real library in terminal
namespaces, `hostlink serve` in the host's namespace.

    python3 tests/radio/test_radio.py NAME     one test; exit 77 when the lab cannot be made
    python3 tests/radio/test_radio.py --list   the tests' names

HOSTLINK_BUILD_DIR names the build folder holding libhostlink.so. Every test is bounded:
its waits have limits, and the lab and every process in it are ended by their own handles.
"""

import importlib.machinery
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
LAB = importlib.machinery.SourceFileLoader(
    "radio_lab", os.path.join(SOURCE, "tools", "radio-lab")).load_module()
SKIPPED = 77
HOST_PORT = 5000
USER = 40            # user requests name the terminal's file port
FETCH = 31           # a file-transfer request whose response brings a host file
MIB = 1 << 20


def library():
    build = os.environ.get("HOSTLINK_BUILD_DIR", os.path.join(SOURCE, "build", "default"))
    path = os.path.join(build, "libhostlink.so")
    if not os.path.exists(path):
        raise unittest.SkipTest("libhostlink.so not built in %s" % build)
    return path


def start_host(lab, files, log):
    """`hostlink serve` in the host's namespace, logging every message to the file log;
    returns once it serves."""
    env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "host-tools"))
    lab.popen(lab.host, [
        sys.executable, "-m", "hostlink_tools", "serve", "--bind", lab.host_address,
        "--port", str(HOST_PORT), "--files", files, "--verbose"],
        stdout=log, stderr=subprocess.STDOUT, env=env)
    for _ in range(100):
        with open(log.name) as f:
            if "serving on" in f.read():
                return
        time.sleep(0.1)
    with open(log.name) as f:
        raise AssertionError("the host did not start:\n" + f.read())


class Driver:
    """A radio_terminal.py process in a terminal's namespace; the lab ends it."""

    def __init__(self, lab, work, library_path, terminal, file_port):
        self.folder = tempfile.mkdtemp(dir=work, prefix="t%d-%d-" % (terminal, file_port))
        with open(os.path.join(self.folder, "stderr.log"), "w") as stderr:
            self.proc = lab.popen(lab.terminals[terminal], [
                sys.executable, os.path.join(HERE, "radio_terminal.py"), self.folder,
                library_path, lab.host_address, lab.terminal_address(terminal),
                str(file_port)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.read(30)   # ready

    def read(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise AssertionError("the terminal did not answer within %g s" % timeout)
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the terminal ended (status %s)" % self.proc.wait())
        return json.loads(line)

    def start(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def call(self, wait=120, **command):
        """Sends the command; its answer, within wait seconds."""
        self.start(**command)
        return self.read(wait)


class RadioTest(unittest.TestCase):
    terminals = 1
    delay_ms = 100
    jitter_ms = 0

    def setUp(self):
        self.library = library()
        try:
            self.lab = LAB.RadioLab(self.terminals, self.delay_ms, self.jitter_ms).start()
        except LAB.LabUnavailable as exc:
            self.skipTest(str(exc))
        self.addCleanup(self.lab.close)
        self.work = tempfile.mkdtemp(prefix="hostlink-radio-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.files = os.path.join(self.work, "host")
        os.makedirs(self.files)
        self.host_log_path = os.path.join(self.work, "host.log")
        self.host_log = open(self.host_log_path, "w")
        self.addCleanup(self.host_log.close)
        start_host(self.lab, self.files, self.host_log)

    def host_text(self):
        with open(self.host_log_path) as f:
            return f.read()

    def requests_at_host(self, code=USER):
        """(sequence, file port) of every Request of that code the host took, in order."""
        return [(int(m.group(1)), int(m.group(2))) for m in re.finditer(
            r"<- Request code=%d seq=(\d+) [^\n]*? port=(\d+)" % code, self.host_text())]

    def terminal(self, terminal=0, file_port=5001, timeout=7, file_timeout=30):
        driver = Driver(self.lab, self.work, self.library, terminal, file_port)
        opened = driver.call(op="open", timeout=timeout, file_timeout=file_timeout)
        self.assertEqual(opened["result"], 0, opened)
        return driver

    @staticmethod
    def report(text):
        print("radio: " + text, file=sys.stderr, flush=True)


class Delay(RadioTest):
    def test_an_exchange_takes_three_round_trips(self):
        round_trip = self.lab.round_trip(0, HOST_PORT)
        t = self.terminal()
        times = []
        for i in range(15):
            answer = t.call(op="send", code=1, values={"text1": "rt%d" % i})
            self.assertEqual(answer["result"], 0, answer)
            times.append(answer["end"] - answer["start"])
        ratio = statistics.median(times) / round_trip
        self.report("round trip %.1f ms, exchange %.1f ms median: %.3f round trips"
                    % (round_trip * 1e3, statistics.median(times) * 1e3, ratio))
        self.assertLessEqual(ratio, 3.15)

    def test_a_heal_during_the_connection_attempts_connects_within_a_second(self):
        # Time-out 10: ten attempts. A socket connected again and again sends its handshake
        # only as the kernel's back-off allows, none between 7 and 10 s into the attempts.
        t = self.terminal(timeout=10)
        self.lab.cut()
        t.start(op="send", code=1, values={"text1": "heal"}, announce=True)
        started = t.read(10)["started"]
        time.sleep(max(0.0, started + 7.35 - time.time()))
        self.lab.heal()
        healed = time.time()
        answer = t.read(40)
        after = answer["end"] - healed
        self.report("link healed 7.35 s into the call; the call ended with %d %.2f s later"
                    % (answer["result"], after))
        self.assertEqual(answer["result"], 0, answer)
        # The next attempt starts within a second, and the exchange takes three round trips.
        self.assertLess(after, 1.0 + 4 * 0.2 + 0.3)


class Loss(RadioTest):
    def test_no_failures_over_200_exchanges_at_five_percent_loss(self):
        self.lab.loss(5)
        env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "host-tools"))
        out = self.lab.run(self.lab.terminals[0], [
            sys.executable, "-m", "hostlink_tools", "load", "--terminals", "4", "--requests",
            "50", "--host", self.lab.host_address, "--port", str(HOST_PORT), "--own-address",
            self.lab.terminal_address(0), "--library", self.library, "--json"], 400,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        figures = json.loads(out.stdout)
        self.report("5 %% loss: %d exchanges, %d failed, p50 %.0f ms, p99 %.0f ms"
                    % (figures["sent"], figures["failed"], figures["p50"] * 1e3,
                       figures["p99"] * 1e3))
        self.assertEqual((figures["sent"], figures["failed"]), (200, 0), figures)


class Cut(RadioTest):
    def test_a_fleet_recovers_from_a_twenty_second_cut_with_retransmit(self):
        fleet = [self.terminal(file_port=5001 + i) for i in range(4)]
        records = [[] for _ in fleet]       # (value, first start, end, result, calls)
        cut = {}
        stop_at = time.time() + 3 + 20 + 8

        def run(number, t):
            value = 1000 * (number + 1)
            while time.time() < stop_at:
                value += 1
                answer = t.call(op="send", code=USER, values={"value1": value})
                first, calls = answer, [answer]
                # After a failure: hcRetransmit, never a new request (bounded).
                while answer["result"] != 0 and len(calls) < 12:
                    answer = t.call(op="retransmit", code=USER)
                    calls.append(answer)
                records[number].append((value, first["start"], calls))

        threads = [threading.Thread(target=run, args=(n, t)) for n, t in enumerate(fleet)]
        for thread in threads:
            thread.start()
        time.sleep(3)
        self.lab.cut()
        cut["from"] = time.time()
        time.sleep(20)
        self.lab.heal()
        cut["to"] = time.time()
        for thread in threads:
            thread.join(120)
        false, unrecovered, after_heal = [], [], []
        for number, made in enumerate(records):
            first_after = None
            for value, start, calls in made:
                for c in calls:
                    if c["result"] == 0 and c["response"].get("value1") != value:
                        false.append((number, value, c))   # another exchange's answer
                    if c["result"] == 0 and c["start"] > cut["from"] and c["end"] < cut["to"]:
                        false.append((number, value, c))   # success while cut
                if calls[-1]["result"] != 0:
                    unrecovered.append((number, value))
                if first_after is None and start > cut["to"]:
                    first_after = calls[0]
            self.assertIsNotNone(first_after, "terminal %d started nothing after the heal" % number)
            after_heal.append(first_after)
        booked = self.requests_at_host()
        duplicates = len(booked) - len(set(booked))
        calls = sum(len(m) for m in records)
        slowest = max(c["end"] - c["start"] for c in after_heal)
        self.report("20 s cut, 4 terminals: %d requests, %d false successes, %d unrecovered, "
                    "%d duplicate bookings; first calls after the heal took at most %.2f s"
                    % (calls, len(false), len(unrecovered), duplicates, slowest))
        self.assertEqual(false, [])
        self.assertEqual(unrecovered, [])
        self.assertEqual(duplicates, 0)
        for c in after_heal:
            self.assertEqual(c["result"], 0, c)
            self.assertLess(c["end"] - c["start"], 2.0, c)


class SharedAddress(RadioTest):
    delay_ms = 20

    def test_two_terminals_behind_one_address_never_get_each_others_response(self):
        a = self.terminal(file_port=5001)
        first = a.call(op="send", code=USER, values={"value1": 111})
        self.assertEqual(first["result"], 0, first)
        sequence = [s for s, port in self.requests_at_host() if port == 5001][-1]
        # A second terminal behind the same address draws the same sequence number.
        b = Driver(self.lab, self.work, self.library, 0, 5002)
        other = b.call(op="raw", code=USER, sequence=sequence, file_port=5002,
                       values={"value1": 222})
        self.assertEqual((other["result"], other["response"]["value1"]), (0, 222), other)
        again = a.call(op="retransmit", code=USER)
        self.report("shared sequence %d: the retransmission got result %d, value1 %s"
                    % (sequence, again["result"], again["response"].get("value1")))
        self.assertEqual((again["result"], again["response"]["value1"]), (0, 111), again)
        self.assertIn("sequence %d came from two terminals" % sequence, self.host_text())


class Files(RadioTest):
    def fetch(self, t, name, announce=False):
        return t.call(op="send", code=FETCH, announce=announce, wait=300,
                      values={"directory": "in", "fileName": name})

    def host_file(self, name, size):
        os.makedirs(os.path.join(self.files, "in"), exist_ok=True)
        data = os.urandom(size)
        with open(os.path.join(self.files, "in", name), "wb") as f:
            f.write(data)
        return data

    def terminal_file(self, t, name):
        path = os.path.join(t.folder, "in", name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def temporaries(self, t):
        return [n for _, _, names in os.walk(t.folder) for n in names if n.startswith(".hlfx-")]

    def test_an_8_mib_fetch_at_five_percent_loss_arrives_whole_and_a_cut_leaves_the_old_file(self):
        self.lab.loss(5)
        data = self.host_file("big.bin", 8 * MIB)
        t = self.terminal(timeout=30, file_timeout=10)
        answer = self.fetch(t, "big.bin")
        seconds = answer["end"] - answer["start"]
        self.report("8 MiB fetch at 100 ms and 5 %% loss: result %d in %.1f s"
                    % (answer["result"], seconds))
        self.assertEqual(answer["result"], 0, answer)
        self.assertEqual(self.terminal_file(t, "big.bin"), data)

        newer = self.host_file("big.bin", 8 * MIB)   # a newer version, whose fetch is cut
        self.lab.rate(1_000_000)   # so that it takes 8 s or more, and the cut falls inside it
        t.start(op="send", code=FETCH, values={"directory": "in", "fileName": "big.bin"},
                announce=True)
        started = t.read(10)["started"]
        time.sleep(max(0.0, started + 2.0 - time.time()))
        self.lab.cut()
        answer = t.read(120)
        self.lab.heal()
        self.report("the same fetch cut 2 s in: result %d after %.1f s"
                    % (answer["result"], answer["end"] - answer["start"]))
        self.assertEqual(answer["result"], -2021, answer)   # HC_E_FILE_RECV
        self.assertEqual(self.terminal_file(t, "big.bin"), data)
        self.assertEqual(self.temporaries(t), [])
        # The host answered that request: hcRetransmit, not a new request, brings its file.
        self.lab.rate(None)
        again = t.call(op="retransmit", code=FETCH)
        self.report("hcRetransmit after the cut: result %d in %.1f s"
                    % (again["result"], again["end"] - again["start"]))
        self.assertEqual(again["result"], 0, again)
        self.assertEqual(self.terminal_file(t, "big.bin"), newer)
        # The host sent its answer again; it was not handed the request a second time.
        sequences = [s for s, _ in self.requests_at_host(FETCH)]
        self.assertEqual(sequences.count(sequences[-1]), 1)

    def test_a_slow_transfer_that_keeps_moving_completes(self):
        self.lab.rate(150_000)
        data = self.host_file("slow.bin", 2 * MIB)
        t = self.terminal(timeout=30, file_timeout=3)
        answer = self.fetch(t, "slow.bin")
        seconds = answer["end"] - answer["start"]
        self.report("2 MiB at 150 kB/s with a 3 s file time-out: result %d in %.1f s"
                    % (answer["result"], seconds))
        self.assertEqual(answer["result"], 0, answer)
        self.assertGreater(seconds, 3 * 3)   # much longer than the file time-out
        self.assertEqual(self.terminal_file(t, "slow.bin"), data)


def all_tests():
    loader = unittest.TestLoader()
    return {test.id().split(".", 1)[1]: test
            for case in (Delay, Loss, Cut, SharedAddress, Files)
            for test in loader.loadTestsFromTestCase(case)}


def main(argv):
    # A runner's time limit ends the test through its cleanups, which remove the lab.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("radio: ended by SIGTERM"))
    tests = all_tests()
    if argv == ["--list"]:
        print("\n".join(tests))
        return 0
    if len(argv) != 1 or argv[0] not in tests:
        print("usage: test_radio.py NAME | --list", file=sys.stderr)
        return 2
    result = unittest.TextTestRunner(verbosity=2).run(tests[argv[0]])
    if result.skipped and not (result.failures or result.errors):
        return SKIPPED
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
