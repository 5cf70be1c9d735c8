"""Runs the tests of one module and tells CTest by the exit status what happened: 0 when
they ran and passed, 77 when every one of them was skipped (the reasons are in the
output), 1 when one failed.

    python3 run_module.py MODULE
"""

import sys
import unittest

SKIPPED = 77


def main(argv):
    if len(argv) != 2:
        print("usage: run_module.py MODULE", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    # A class skipped in its setUpClass counts one skip and runs none of its tests.
    if result.skipped and result.testsRun - len(result.skipped) <= 0:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
