"""`hostlink send` as a command-line tool: Ctrl-C ends it at once, also inside a library call;
a failure names the result, its meaning and the host; --json gives bytes the way decode does."""

import json
import os
import signal
import socket
import subprocess
import sys
import unittest

from end_to_end import child_environment, free_port, library_or_skip
from hostlink_tools.codecs import encode_response
from hostlink_tools.decode import json_bytes
from hostlink_tools.messages import Response
from hostlink_tools.wire import Kind

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))


def command(*args):
    return [sys.executable, "-m", "hostlink_tools"] + [str(a) for a in args]


class Send(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        library = library_or_skip()
        cls.env = dict(os.environ, HOSTLINK_LIBRARY=library, **child_environment(library),
                       PYTHONPATH=os.pathsep.join([os.path.join(SOURCE, "host-tools")] +
                                                  sys.path))

    def test_ctrl_c_inside_a_library_call_ends_it_at_once_with_130(self):
        # A host that takes the connection and never answers: the opening exchange would
        # wait its whole time-out of 300 s.
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen()
            listener.settimeout(30)
            proc = subprocess.Popen(command("send", "1", "--port", listener.getsockname()[1],
                                            "--file-port", free_port(), "--timeout", 300),
                                    env=self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                link, _ = listener.accept()
                with link:
                    link.settimeout(30)
                    self.assertTrue(link.recv(12))        # the Request: the call waits now
                    proc.send_signal(signal.SIGINT)
                    # At once: the call's own time-out is 300 s; a second or two is plenty.
                    status = proc.wait(timeout=2)
                    self.assertEqual(status, 130, proc.stderr.read())
                    self.assertNotIn(b"Traceback", proc.stderr.read())
                    while link.recv(4096):                  # the library's process ended too
                        pass
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
                proc.stdout.close()
                proc.stderr.close()

    def test_a_failure_names_result_description_and_host(self):
        closed = free_port()
        done = subprocess.run(command("send", "1", "--port", closed, "--timeout", 1),
                              env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout, "result -2013 HC_E_OPEN\n")
        self.assertIn("hostlink send: HC_E_OPEN (-2013): the link or the host connection did "
                      "not come up; host 127.0.0.1:%d\n" % closed, done.stderr)


class JsonBytes(unittest.TestCase):
    def test_text_stays_text_and_other_bytes_are_hex(self):
        cases = [(b"", ""), (b"4901234567894", "4901234567894"),
                 ("販売".encode("cp932"), "販売"), (b"\x00\xff\x10", "hex:00ff10"),
                 (b"a\tb", "hex:610962"), (b"\x80", "hex:80"),
                 (b"hex:ab", "hex:6865783a6162")]   # text that reads as the hex form
        for data, shown in cases:
            with self.subTest(data=data):
                self.assertEqual(json_bytes(data), shown)
                back = bytes.fromhex(shown[4:]) if shown.startswith("hex:") else \
                    shown.encode("cp932")
                self.assertEqual(back, data)      # what --field takes gives the bytes again

    def test_decode_json_gives_the_same_form(self):
        response = Response(code=21, sequence=1, payload=encode_response(
            Kind.FILE_ACCESS, 2, {"data": b"\x01\x02\xff", "trailer": [b"x", b"", b""]}))
        done = subprocess.run(command("decode", "--json", "-"), input=response.pack(),
                              capture_output=True, timeout=60, env=dict(
                                  os.environ, PYTHONPATH=os.path.join(SOURCE, "host-tools")))
        self.assertEqual(done.returncode, 0, done.stderr)
        fields = json.loads(done.stdout)["fields"]
        self.assertEqual((fields["data"], fields["trailer"]), ("hex:0102ff", ["x", "", ""]))


if __name__ == "__main__":
    unittest.main()
