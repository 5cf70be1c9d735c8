"""Command line of the host emulator: `python3 -m hostemu --help`."""

import argparse
import os
import sys

from .default_host import DefaultExchange
from .host import ScriptedHost


def build_parser():
    parser = argparse.ArgumentParser(
        prog="hostemu",
        description="Host emulator for HostLink terminals.")
    commands = parser.add_subparsers(dest="command", metavar="command")
    serve = commands.add_parser(
        "serve", help="answer every terminal exchange with a plausible reply",
        description="Answers every exchange a terminal starts and prints one line per message. "
                    "Files travel through the terminal's file service and are kept below --files.")
    serve.add_argument("--port", type=int, default=5000, help="TCP port to listen on (5000)")
    serve.add_argument("--bind", default="127.0.0.1",
                       help="address to listen on (127.0.0.1; 0.0.0.0 for every interface)")
    serve.add_argument("--files", required=True,
                       help="folder of the files sent to and fetched from terminals")
    serve.add_argument("--file-port", type=int, default=None,
                       help="the terminal's file service port (default: the one its request names)")
    serve.add_argument("--terminal", default=None,
                       help="the terminal's address for file transfers (default: the peer's)")
    serve.add_argument("--timeout", type=float, default=30.0,
                       help="seconds of terminal silence before a connection is given up (30)")
    return parser


def serve(args):
    if not os.path.isdir(args.files):
        print("hostemu: --files %s is not a folder" % args.files, file=sys.stderr)
        return 2
    try:
        host = ScriptedHost(args.bind, args.port, fallback=DefaultExchange(args.files),
                            files=args.files, terminal=args.terminal, file_port=args.file_port,
                            timeout=args.timeout, log=lambda line: print(line, flush=True),
                            history=100)
    except OSError as exc:
        print("hostemu: cannot listen on %s:%d: %s" % (args.bind, args.port, exc), file=sys.stderr)
        return 1
    print("hostemu: serving on %s:%d, files in %s" % (host.address, host.port, args.files),
          flush=True)
    try:
        host.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.command == "serve":
        return serve(args)
    parser.print_help()
    return 0


if __name__ == "__main__":
    sys.exit(main())
