"""`python3 -m hostlink_tools`: the same command line as `hostlink`."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
