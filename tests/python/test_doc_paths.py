"""Every path of the source tree that the README and the docs name exists: the pages follow
the tree when folders move."""

import glob
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
TOP = ("api", "engine", "transport", "protocol", "payload", "diag", "platform", "include",
       "tests", "bench", "fuzz", "tools", "docs", "examples", "host-tools", "cmake", ".ci")
# A path in backticks or a Markdown link, starting with a top-level folder of the tree.
PATH = re.compile(r"(?:`|\]\()((?:%s)/[\w./-]*)(?:`|\))" % "|".join(re.escape(t) for t in TOP))


class DocPaths(unittest.TestCase):
    def test_every_named_path_exists(self):
        pages = [os.path.join(SOURCE, "README.md"), os.path.join(SOURCE, "CHANGELOG.md"),
                 os.path.join(SOURCE, "host-tools", "README.md")]
        pages += sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
        named = 0
        for page in pages:
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for path in PATH.findall(text):
                named += 1
                with self.subTest(page=os.path.relpath(page, SOURCE), path=path):
                    self.assertTrue(os.path.exists(os.path.join(SOURCE, path.split("#")[0])))
        self.assertGreater(named, 20)   # the pattern finds the paths the pages name


if __name__ == "__main__":
    unittest.main()
