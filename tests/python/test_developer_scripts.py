"""tools/test-all ends with one total over all its steps, and tools/run-demo shows the build's
progress: both run in a copy of the scripts with stand-ins for the tools they call."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))


def script(path, body):
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + textwrap.dedent(body))
    os.chmod(path, 0o755)


class Scripts(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="hostlink-scripts-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        os.makedirs(os.path.join(self.tree, "tools"))
        os.makedirs(os.path.join(self.tree, "bin"))
        for name in ("test-all", "run-demo"):
            shutil.copy(os.path.join(SOURCE, "tools", name), os.path.join(self.tree, "tools"))
        script(os.path.join(self.tree, "tools", "install-deps"), "exit 0\n")
        script(os.path.join(self.tree, "tools", "check-layers"), "echo layers ok\n")

    def run_script(self, name, cmake):
        script(os.path.join(self.tree, "bin", "cmake"), cmake)
        env = dict(os.environ, PATH=os.path.join(self.tree, "bin") + os.pathsep +
                   os.environ["PATH"], PYTHONPATH="")
        return subprocess.run([os.path.join(self.tree, "tools", name)], capture_output=True,
                              text=True, env=env, timeout=60)

    def test_test_all_ends_with_one_total_over_every_step(self):
        cases = [  # what each preset's workflow does, the last line, the exit status
            ({"default": (0, 12), "sanitize": (1, 11), "fuzz": None},
             "test-all: 23 passed, 2 failed (check-layers 1/1 default 12/12 sanitize 10/11 "
             "fuzz 0/1)", 1),
            ({"default": (0, 12), "sanitize": (0, 11), "fuzz": (0, 6)},
             "test-all: 30 passed, 0 failed (check-layers 1/1 default 12/12 sanitize 11/11 "
             "fuzz 6/6)", 0),
        ]
        for presets, total, status in cases:
            with self.subTest(total=total):
                lines = []
                for preset, counts in presets.items():
                    if counts is None:    # the build fails: no tests run
                        lines.append('[[ "$3" == %s ]] && { echo "build failed" >&2; exit 1; }'
                                     % preset)
                    else:
                        bad, all_ = counts
                        lines.append('[[ "$3" == %s ]] && { echo "%d%% tests passed, %d tests '
                                     'failed out of %d"; exit %d; }'
                                     % (preset, 100 * (all_ - bad) // all_, bad, all_,
                                        8 if bad else 0))
                done = self.run_script("test-all", "\n".join(lines) + "\nexit 0\n")
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout.splitlines()[-1], total)
                self.assertIn("build failed" if status else "layers ok", done.stdout)

    def test_run_demo_shows_the_build_as_it_goes(self):
        done = self.run_script("run-demo", """
            if [[ "$1" == --build ]]; then
              echo "[1/2] Building CXX object api/port_calls.cpp.o"
              echo "[2/2] Linking CXX shared library libhostlink.so"
            fi
            exit 0
            """)
        # The copy holds no host emulator, so the demo stops after the build.
        self.assertEqual(done.returncode, 1)
        self.assertIn("run-demo: building the library and the sample terminal application\n"
                      "[1/2] Building CXX object api/port_calls.cpp.o\n"
                      "[2/2] Linking CXX shared library libhostlink.so\n"
                      "run-demo: built\n", done.stderr)


if __name__ == "__main__":
    unittest.main()
