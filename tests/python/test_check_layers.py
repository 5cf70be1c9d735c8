"""tools/check-layers against small trees: it must see an include that points
up, a pair of folders that include each other, and pass a tree that only
looks down (the checkout itself included)."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ.get("HOSTLINK_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SCRIPT = SOURCE / "tools" / "check-layers"


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def tree(self, files):
        root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        (root / "api").mkdir(exist_ok=True)
        return root

    def test_trees(self):
        cases = [
            ("downward only", {"engine/a.cpp": '#include "transport/b.h"\n#include "hostlink.h"\n',
                               "transport/b.h": '#include "platform/qx.h"\n'}, 0, ["0 upward includes, 0 folder cycles"]),
            ("upward include", {"protocol/m.h": '#include "engine/listener.h"\n'}, 1,
             ["protocol/m.h:1: protocol/ includes engine/, a layer above it"]),
            ("folders that include each other", {"engine/a.h": '#include "transport/b.h"\n',
                                                 "transport/b.cpp": '  #  include "engine/a.h"\n'}, 1,
             ["transport/b.cpp:1: transport/ includes engine/", "engine/ and transport/ include each other"]),
            ("a terminal implementation included by the core",
             {"transport/t.cpp": '#include "platform/posix/file_service.h"\n',
              "platform/posix/s.cpp": '#include "platform/posix/file_service.h"\n'}, 1,
             ["transport/t.cpp:1: transport/ includes a terminal implementation"]),
            ("the shared terminal with a system's header or an OS layer",
             {"platform/terminal/f.cpp": '#include <string.h>\n#include <unistd.h>\n'
                                         '#include "platform/win32/w.h"\n'}, 1,
             ["platform/terminal/f.cpp:2: the shared terminal includes <unistd.h>, a system's header",
              "platform/terminal/f.cpp:3: the shared terminal includes platform/win32/w.h, an OS layer"]),
            ("an OS layer may include its system's headers",
             {"platform/posix/f.cpp": '#include <unistd.h>\n#include "platform/terminal/terminal_os.h"\n'}, 0, []),
            ("system and same-folder includes are not layers", {"payload/p.cpp": '#include <new>\n#include "p.h"\n'}, 0, []),
        ]
        for name, files, status, lines in cases:
            with self.subTest(name):
                result = run(self.tree(files))
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for line in lines:
                    self.assertIn(line, result.stdout)

    def test_checkout_only_looks_down(self):
        result = run(SOURCE)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_usage_error(self):
        result = run(pathlib.Path(self.enterContext(tempfile.TemporaryDirectory())))
        self.assertEqual(result.returncode, 2)
        self.assertNotIn("Traceback", result.stderr)


if __name__ == "__main__":
    unittest.main()
