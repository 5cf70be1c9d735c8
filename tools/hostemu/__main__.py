"""Command line of the host emulator: `python3 -m hostemu --help`."""

import argparse
import sys


def build_parser():
    parser = argparse.ArgumentParser(
        prog="hostemu",
        description="Host emulator for HostLink terminals.")
    commands = parser.add_subparsers(dest="command", metavar="command")
    commands.add_parser("serve", help="answer terminal requests over TCP (not available yet)")
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.command is None:
        parser.print_help()
        return 0
    print("hostemu: '%s' is not available yet" % args.command, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
