"""What `hostlink serve` says: its log in protocol terms, trouble at WARNING, errors on
standard error, and the same fields with and without --verbose; and its --app, --journal
and --lose-responses options refused with a reason when they cannot work."""

import importlib.util
import os
import re
import socket
import tempfile
import unittest

from end_to_end import child_environment, library_or_skip
from serve_side import Serve, serve_failing
from test_host_tools import hostlink


class ServeOptions(unittest.TestCase):
    def test_bad_handler_and_journal_options_are_usage_errors(self):
        with tempfile.TemporaryDirectory() as files:
            cases = [(["--app", "stock_host"], "give MODULE:OBJECT"),
                     (["--app", "no_such_module_here:app"], "there is no module"),
                     (["--app", "hostlink_tools.app:AppExchange"], "not Handlers"),
                     (["--journal", "memory"], "need --app"),
                     (["--lose-responses", "0.5"], "need --app"),
                     (["--app", "hostlink_tools.app:echo", "--lose-responses", "2"],
                      "must be 0 to 1"),
                     (["--app", "hostlink_tools.app:echo", "--journal-window", "0"],
                      "must be above 0")]
            for options, reason in cases:
                with self.subTest(options):
                    status, out, err = serve_failing(files, *options)
                    self.assertEqual(status, 2, out + err)
                    self.assertIn(reason, err)
                    self.assertNotIn("Traceback", err)

    def test_a_journal_that_cannot_be_opened_and_a_taken_port_are_errors_on_stderr(self):
        with tempfile.TemporaryDirectory() as files, socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            cases = [(["--app", "hostlink_tools.app:echo", "--journal",
                       os.path.join(files, "missing", "j.sqlite")],
                      "ERROR cannot open the journal: journal %s" % files),
                     (["--port", taken.getsockname()[1]], "ERROR cannot listen on 127.0.0.1:")]
            for options, reason in cases:
                with self.subTest(options):
                    status, out, err = serve_failing(files, *options)
                    self.assertEqual(status, 1, out + err)
                    self.assertIn(reason, err)
                    self.assertNotIn("ERROR", out)
                    self.assertNotIn("Traceback", err)


    def test_a_postgresql_journal_without_psycopg_says_what_to_install(self):
        if importlib.util.find_spec("psycopg") is not None:
            self.skipTest("this Python has psycopg")
        with tempfile.TemporaryDirectory() as files:
            status, out, err = serve_failing(files, "--app", "hostlink_tools.app:echo",
                                             "--journal", "postgresql://host:secret@127.0.0.1:1/h")
        self.assertEqual(status, 1, out + err)
        self.assertIn("needs psycopg", err)
        self.assertIn("python3-psycopg", err)
        self.assertNotIn("secret", out + err)


class ServeLog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = library_or_skip()
        cls.env = dict(child_environment(cls.library), HOSTLINK_LIBRARY=cls.library)

    def send(self, serve, *arguments):
        status, out, err = hostlink("send", "--port", serve.port, "--timeout", 3, *arguments,
                                    env=self.env)
        return status, out + err

    def test_a_missing_file_is_a_warning_with_its_path_as_text_also_when_quiet(self):
        with tempfile.TemporaryDirectory() as files:
            serve = Serve(files, "--quiet")
            try:
                status, said = self.send(serve, 31, "--field", "directory=in",
                                         "--field", "fileName=price.txt")
                self.assertNotEqual(status, 0, said)
            finally:
                serve.stop()
            output = serve.output()
        self.assertRegex(output, r' WARNING 127\.0\.0\.1:\d+ !! no host file "in\\price\.txt"')
        self.assertRegex(output, r" WARNING 127\.0\.0\.1:\d+ -> no file, status -309")
        self.assertNotIn("b'", output)
        self.assertNotIn(" INFO 127.0.0.1", output)

    def test_the_same_fields_with_and_without_verbose(self):
        shapes = []
        for options in ((), ("--verbose",)):
            with tempfile.TemporaryDirectory() as files:
                serve = Serve(files, *options)
                try:
                    status, said = self.send(serve, 30, "--send-file", __file__,
                                             "--field", "directory=in")
                    self.assertEqual(status, 0, said)
                finally:
                    serve.stop()
                lines = [line for line in serve.output().splitlines()
                         if re.match(r"\d\d:\d\d:\d\d\.\d{3} INFO 127", line)]
            # Lines of the message and the file connection interleave as they happen.
            shapes.append(sorted(re.sub(r"\d+", "N", line.replace(files, "FILES"))
                                 for line in lines))
        self.assertEqual(shapes[0], shapes[1])
        self.assertTrue(any('<- file "in\\test_serve_log.py": status N' in line
                            for line in shapes[0]), shapes[0])
        self.assertTrue(any(' file="in\\test_serve_log.py" ' in line for line in shapes[0]))


if __name__ == "__main__":
    unittest.main()
