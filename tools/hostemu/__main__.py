"""Command line of the host emulator: `python3 -m hostemu --help`."""

import argparse
import os
import sys

from .default_host import DefaultExchange
from .host import ScriptedHost
from .update_offer import DEFAULT_WINDOW, UpdateOffer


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
    serve.add_argument("--update-file", default=None, metavar="PATH",
                       help="a new application file, pushed into the terminal's root after every "
                            "exchange with a request, for terminals that wait for an update")
    serve.add_argument("--update-target", default=None, metavar="NAME",
                       help="its file name in the terminal's root (default: the file's own name)")
    serve.add_argument("--update-window", type=float, default=DEFAULT_WINDOW, metavar="SECONDS",
                       help="seconds a terminal has to start waiting for the update (%g)"
                            % DEFAULT_WINDOW)
    return parser


def update_offer(args):
    """The UpdateOffer the arguments ask for, None for none; raises ValueError."""
    if args.update_file is None:
        if args.update_target is not None:
            raise ValueError("--update-target needs --update-file")
        return None
    if not args.update_window > 0:
        raise ValueError("--update-window must be above 0")
    try:
        with open(args.update_file, "rb") as f:
            data = f.read()
    except OSError as exc:
        raise ValueError("--update-file %s cannot be read: %s" % (args.update_file,
                                                                  exc.strerror)) from None
    name = args.update_target or os.path.basename(args.update_file)
    return UpdateOffer(data, name, args.update_window)


def serve(args):
    if not os.path.isdir(args.files):
        print("hostemu: --files %s is not a folder" % args.files, file=sys.stderr)
        return 2
    try:
        offer = update_offer(args)
    except ValueError as exc:
        print("hostemu: %s" % exc, file=sys.stderr)
        return 2
    try:
        host = ScriptedHost(args.bind, args.port, fallback=DefaultExchange(args.files),
                            files=args.files, terminal=args.terminal, file_port=args.file_port,
                            timeout=args.timeout, log=lambda line: print(line, flush=True),
                            history=100, update=offer)
    except OSError as exc:
        print("hostemu: cannot listen on %s:%d: %s" % (args.bind, args.port, exc), file=sys.stderr)
        return 1
    print("hostemu: serving on %s:%d, files in %s" % (host.address, host.port, args.files),
          flush=True)
    if offer is not None:
        print("hostemu: offering %s (%d bytes) as %s" % (
            args.update_file, len(offer.data), offer.path.decode("cp932")), flush=True)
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
