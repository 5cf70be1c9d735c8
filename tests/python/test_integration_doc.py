"""docs/integration.md shows what the project holds: its example program and
Makefile are the ones the consumer tests build, and its lists of settings
keys, build options, result codes and terminal-library operations are complete."""

import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))


def read(*parts):
    with open(os.path.join(SOURCE, *parts)) as f:
        return f.read()


def blocks(text, language):
    return re.findall(r"^```%s\n(.*?)^```$" % language, text, re.M | re.S)


class IntegrationGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.doc = read("docs", "integration.md")

    def test_example_and_makefile_are_the_tested_ones(self):
        self.assertIn(read("examples", "c-program", "example.c"), blocks(self.doc, "c"))
        self.assertIn(read("examples", "c-program", "Makefile"), blocks(self.doc, "make"))

    def test_settings_block_names_every_key_once(self):
        (ini,) = blocks(self.doc, "ini")
        shown = [line.split("=")[0].strip() for line in ini.splitlines()
                 if line.strip() and not line.startswith("#")]
        keys = re.findall(r'^\s*\{"(\w+)", "', read("platform", "terminal", "terminal_settings.cpp"), re.M)
        self.assertTrue(keys, "no keys read from terminal_settings.cpp")
        self.assertEqual(sorted(shown), sorted(keys))

    def test_every_terminal_library_operation_is_listed(self):
        declared = set(re.findall(r"\b(qx[A-Z]\w*)\(", read("platform", "qx.h")))
        listed = set(re.findall(r"`(qx[A-Z]\w*)`", self.doc))
        self.assertTrue(declared, "no operations read from platform/qx.h")
        self.assertEqual(listed, declared)

    def test_the_result_table_has_every_code_of_the_header_once(self):
        defined = re.findall(r"^#define\s+(HC_(?:OK|E_\w+))\s+\(?(-?\d+)\)?",
                             read("include", "hostlink.h"), re.M)
        self.assertTrue(defined, "no results read from include/hostlink.h")
        table = self.doc.split("## Result codes", 1)[1].split("\n## ", 1)[0]
        rows = re.findall(r"^\| `(HC_\w+)` \| (-?\d+) \|", table, re.M)
        self.assertEqual(sorted(rows), sorted(defined))

    def test_every_build_option_is_documented(self):
        options = set(re.findall(r"^option\((HOSTLINK_\w+)", read("CMakeLists.txt"), re.M))
        self.assertTrue(options, "no options read from CMakeLists.txt")
        for option in options:
            with self.subTest(option=option):
                self.assertIn("| `%s` |" % option, self.doc, "add it to the options table")


if __name__ == "__main__":
    unittest.main()
