"""The sample terminal application against the host emulator's serve command.

Runs the built sample_terminal in a fresh emulated terminal, with the host
emulator on loopback, and checks that every request of every kind and version
came back with 0 and that the files went both ways. With HOSTLINK_WINE set
(the Windows builds), the program is the mingw-built sample_terminal.exe over
HostLink.dll and WandLib.dll, run under that wine.
"""

import os
import re
import resource
import subprocess
import sys
import tempfile
import time
import unittest

from hostlink_tools.ports import unused_port

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(SOURCE, "host-tools")

EXPECTED_CALLS = ["hcSendRequest(%d)" % c for c in (1, 20, 30, 31, 40)] + \
                 ["hcSendRequest2(%d)" % c for c in (1, 20, 30, 31, 40)]
RESULT_LINE = re.compile(r"^\s*result\s+(\S+) = (-?\d+) (\S+)", re.M)
DOWNLOAD = b"price list, sent by the host\r\nitem 4901234567894 price 120\r\n"
# The process stack an application needs, as docs/integration.md states it.
STACK_LIMIT = 32 * 1024


def sample_program():
    """The command that runs the sample, as a list, or None."""
    build = os.environ.get("HOSTLINK_BUILD_DIR")
    if not build:
        return None
    wine = os.environ.get("HOSTLINK_WINE")
    if wine:
        path = os.path.join(build, "bin", "sample_terminal.exe")
        return [wine, path] if os.path.exists(path) else None
    path = os.path.join(build, "sample_terminal")
    return [path] if os.access(path, os.X_OK) else None


def sanitized_build():
    """True when the build folder holds a sanitized build (its stack use is far larger)."""
    try:
        with open(os.path.join(os.environ.get("HOSTLINK_BUILD_DIR", ""), "CMakeCache.txt")) as f:
            return "HOSTLINK_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


def emulator_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = TOOLS + os.pathsep + env.get("PYTHONPATH", "")
    return env


def emulator_serves():
    try:
        shown = subprocess.run([sys.executable, "-m", "hostlink_tools", "serve", "--help"],
                               env=emulator_env(), capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "--file-port" in shown.stdout


def free_ports(count):
    ports = set()
    while len(ports) < count:
        ports.add(unused_port())
    return sorted(ports)


class SampleTerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = sample_program()
        if cls.program is None:
            raise unittest.SkipTest("sample_terminal not built (HOSTLINK_BUILD_DIR unset or no program)")
        if not emulator_serves():
            raise unittest.SkipTest("the host emulator has no serve command")

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="hostlink-sample-")
        self.addCleanup(self.dir.cleanup)
        self.terminal = os.path.join(self.dir.name, "terminal")
        self.files = os.path.join(self.dir.name, "host-files")
        os.makedirs(self.terminal)
        os.makedirs(self.files)
        with open(os.path.join(self.files, "download.txt"), "wb") as f:
            f.write(DOWNLOAD)
        self.emulator = None
        self.start_emulator()

    def start_emulator(self):
        for _ in range(3):   # a port taken between the choice and the listen: try others
            self.host_port, self.file_port = free_ports(2)
            self.log_path = os.path.join(self.dir.name, "host-emulator.log")
            log = open(self.log_path, "w")
            self.emulator = subprocess.Popen(
                [sys.executable, "-u", "-m", "hostlink_tools", "serve", "--port", str(self.host_port),
                 "--files", self.files, "--file-port", str(self.file_port),
                 "--terminal", "127.0.0.1", "--timeout", "30"],
                env=emulator_env(), stdout=log, stderr=subprocess.STDOUT)
            log.close()
            self.addCleanup(self.stop_emulator, self.emulator)
            if self.wait_listening():
                return
            self.stop_emulator(self.emulator)
        self.fail("the host emulator did not start:\n" + self.emulator_log())

    def wait_listening(self):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if " serving on " in self.emulator_log():
                return True
            if self.emulator.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    @staticmethod
    def stop_emulator(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(10)

    def emulator_log(self):
        with open(self.log_path) as f:
            return f.read()

    def run_sample(self, stack=None):
        settings = os.path.join(self.terminal, "terminal.ini")
        with open(settings, "w") as f:
            f.write("host_address = 127.0.0.1\nhost_port = %d\nfile_port = %d\n"
                    "own_address = 127.0.0.1\nroot = %s\ntime_scale = 1\n"
                    % (self.host_port, self.file_port, self.terminal))
        open(os.path.join(self.terminal, "__reqlog.l0g"), "wb").close()
        env = dict(os.environ, HOSTLINK_TERMINAL=settings)
        limit = None
        if stack is not None:
            # The environment and arguments take stack too: pass only what the sample needs.
            env = {"HOSTLINK_TERMINAL": settings}
            limit = lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack, stack))  # noqa: E731
        return subprocess.run(
            self.program + ["--host-port", str(self.host_port), "--file-port", str(self.file_port),
                            "--root", self.terminal],
            env=env, capture_output=True, text=True, timeout=180, preexec_fn=limit)

    def test_every_request_returns_0_and_files_go_both_ways(self):
        done = self.run_sample()
        shown = "%s\n--- stderr\n%s\n--- host emulator\n%s" % (done.stdout, done.stderr,
                                                              self.emulator_log())
        results = {call: (int(code), name) for call, code, name in RESULT_LINE.findall(done.stdout)}
        self.assertEqual(results.get("hcPortOpen"), (0, "HC_OK"), shown)
        for call in EXPECTED_CALLS:
            with self.subTest(call=call):
                self.assertEqual(results.get(call), (0, "HC_OK"), shown)
        self.assertEqual(done.returncode, 0, shown)
        self.assertEqual(done.stderr, "", "a run that works prints nothing on stderr\n" + shown)

        for name in ("sample_upload_v1.txt", "sample_upload_v2.txt"):
            with self.subTest(sent=name):
                with open(os.path.join(self.terminal, name), "rb") as f:
                    made = f.read()
                with open(os.path.join(self.files, name), "rb") as f:
                    self.assertEqual(f.read(), made)
        with open(os.path.join(self.terminal, "download.txt"), "rb") as f:
            self.assertEqual(f.read(), DOWNLOAD)
        self.assertGreater(os.path.getsize(os.path.join(self.terminal, "__reqlog.l0g")), 0)
        self.assertIn("trace log: %s" % os.path.join(self.terminal, "__reqlog.l0g"), done.stdout)

    def test_runs_within_the_stated_stack(self):
        if os.environ.get("HOSTLINK_WINE"):
            self.skipTest("under wine the stack limit of the Linux process is not the program's")
        if sanitized_build():
            self.skipTest("sanitized build: its stack use is not the application's")
        done = self.run_sample(stack=STACK_LIMIT)
        shown = "%s\n--- stderr\n%s" % (done.stdout, done.stderr)
        self.assertEqual(done.returncode, 0, "with a %d KiB stack:\n%s" % (STACK_LIMIT // 1024, shown))
        self.assertIn("10 requests, 10 answered with 0", done.stdout, shown)


class SampleTerminalAfterALostAnswer(unittest.TestCase):
    """The sample follows the integration guide: after HC_E_TIMEOUT, hcRetransmit."""

    def test_a_request_whose_answer_never_came_is_retransmitted_not_sent_again(self):
        from hostlink_tools.default_host import DefaultExchange
        from hostlink_tools.host import ScriptedHost, steps as S
        from hostlink_tools.messages import Request
        program = sample_program()
        if program is None:
            self.skipTest("sample_terminal not built (HOSTLINK_BUILD_DIR unset or no program)")
        work = tempfile.TemporaryDirectory(prefix="hostlink-sample-")
        self.addCleanup(work.cleanup)
        terminal, files = os.path.join(work.name, "terminal"), os.path.join(work.name, "host")
        os.makedirs(terminal)
        os.makedirs(files)
        with open(os.path.join(files, "download.txt"), "wb") as f:
            f.write(DOWNLOAD)
        file_port = free_ports(1)[0]
        exchange = DefaultExchange(files)
        host = ScriptedHost(fallback=exchange, terminal="127.0.0.1", file_port=file_port,
                            timeout=30)
        # The opening exchange as usual; the first request's answer never comes.
        host.add(exchange, [S.expect(Request), S.silent(20)])
        host.start()
        self.addCleanup(host.stop)
        settings = os.path.join(terminal, "terminal.ini")
        with open(settings, "w") as f:   # a tick of 50 ms: the time-out passes quickly
            f.write("own_address = 127.0.0.1\nroot = %s\ntime_scale = 0.05\n" % terminal)
        done = subprocess.run(
            program + ["--host-port", str(host.port), "--file-port", str(file_port),
                       "--root", terminal], env=dict(os.environ, HOSTLINK_TERMINAL=settings),
            capture_output=True, text=True, timeout=180)
        shown = "%s\n--- stderr\n%s" % (done.stdout, done.stderr)
        self.assertEqual(done.returncode, 0, shown)
        self.assertEqual(done.stdout.count("retransmit after HC_E_TIMEOUT"), 1, shown)
        results = {call: int(code) for call, code, _ in RESULT_LINE.findall(done.stdout)}
        self.assertEqual(results.get("hcSendRequest(1)"), 0, shown)
        # The host had not answered: it was asked and got the request once more, with its
        # own sequence number.
        swallowed = host.sessions[1].messages(Request)[0]
        asked = host.sessions[2].messages()[:2]
        self.assertEqual([type(m).__name__ for m in asked], ["Query", "Request"], shown)
        self.assertEqual({m.sequence for m in asked}, {swallowed.sequence})


if __name__ == "__main__":
    unittest.main()
