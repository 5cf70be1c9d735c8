"""The `hostlink` command line: serve, send, decode, fields, load and dissector.

Exit status: 0 done, 1 a failure the command reports (a negative result, bad
input bytes), 2 a usage error (bad or missing arguments).
"""

import argparse
import json
import logging
import os
import signal
import sys
import time

from . import arguments as A
from .arguments import PROG, UsageError
from .journal import DEFAULT_LIMIT as DEFAULT_JOURNAL_LIMIT
from .journal import DEFAULT_WINDOW as DEFAULT_JOURNAL_WINDOW
from .update_offer import DEFAULT_WINDOW, UpdateOffer

logger = logging.getLogger("hostlink_tools.cli")


def _serve_parser(commands):
    serve = commands.add_parser(
        "serve", help="host emulator: answer every terminal exchange with a plausible reply, "
                      "or with your handlers (--app)",
        description="Answers every exchange a terminal starts and logs one line per message. "
                    "Files travel through the terminal's file service and are kept below "
                    "--files.")
    serve.add_argument("--port", type=A.listen_port, default=5000,
                       help="TCP port to listen on (5000; 0 takes a free one)")
    serve.add_argument("--bind", type=A.address, default="127.0.0.1",
                       help="address to listen on (127.0.0.1; 0.0.0.0 for every interface)")
    serve.add_argument("--files", required=True,
                       help="folder of the files sent to and fetched from terminals")
    serve.add_argument("--file-port", type=A.port, default=None,
                       help="the terminal's file service port (default: the one its request "
                            "names)")
    serve.add_argument("--terminal", type=A.address, default=None,
                       help="the terminal's address for file transfers (default: the peer's)")
    serve.add_argument("--timeout", type=A.seconds, default=30.0,
                       help="seconds of terminal silence before a connection is given up (30)")
    serve.add_argument("--update-file", default=None, metavar="PATH",
                       help="a new application file, pushed into the terminal's root after "
                            "every exchange with a request, for terminals that wait for an "
                            "update")
    serve.add_argument("--update-target", default=None, metavar="NAME",
                       help="its file name in the terminal's root (default: the file's own "
                            "name)")
    serve.add_argument("--update-window", type=A.seconds, default=DEFAULT_WINDOW,
                       metavar="SECONDS",
                       help="seconds a terminal has to start waiting for the update (%g)"
                            % DEFAULT_WINDOW)
    serve.add_argument("--workers", type=A.count, default=1,
                       help="host processes sharing the port (1); with --app they share "
                            "its journal, see the host tools page")
    serve.add_argument("--app", default=None, metavar="MODULE:OBJECT",
                       help="answer requests with these handlers (hostlink_tools.app."
                            "Handlers) instead of echoing them")
    serve.add_argument("--journal", default=None, metavar="PATH|URL|memory",
                       help="where --app records the exchanges it answered: an SQLite file "
                            "(default: .hostlink-journal.sqlite in --files), a "
                            "postgresql:// address shared by several hosts, or memory")
    serve.add_argument("--journal-window", type=A.seconds, default=DEFAULT_JOURNAL_WINDOW,
                       metavar="SECONDS",
                       help="seconds an answer is kept for repeats, queries and "
                            "retransmission (%g)" % DEFAULT_JOURNAL_WINDOW)
    serve.add_argument("--journal-size", type=A.count, default=DEFAULT_JOURNAL_LIMIT,
                       metavar="ENTRIES",
                       help="answers kept at most; the oldest go first (%d)"
                            % DEFAULT_JOURNAL_LIMIT)
    serve.add_argument("--lose-responses", type=A.fraction, default=0.0, metavar="FRACTION",
                       help="with --app, record this fraction of Responses (0 to 1) but do "
                            "not send them, as a bad link loses them: for testing a "
                            "terminal's retransmission (0)")
    loudness = serve.add_mutually_exclusive_group()
    loudness.add_argument("-v", "--verbose", action="store_true",
                          help="also log a hex dump of every message")
    loudness.add_argument("-q", "--quiet", action="store_true",
                          help="log only warnings (no line per message)")
    serve.set_defaults(run=serve_command)


def _send_parser(commands):
    send = commands.add_parser(
        "send", help="a terminal on the command line: one request through the real library",
        description="Opens the port with the opening exchange, fills the request record from "
                    "the fields, sends it and prints the result and every response field. "
                    "Field values: numbers, or text (sent in code page 932); hex:0A0B for "
                    "raw bytes; NAME[i]=VALUE for one of a repeated field. Lists take "
                    "--fields-json. `hostlink fields` lists the names.")
    send.add_argument("code", type=int, metavar="CODE",
                      help="request code: 1-11 DB, 20-21 file access, 30-31 file transfer, "
                           "40 user")
    send.add_argument("--v2", action="store_true", help="use the version-2 records")
    send.add_argument("--field", action="append", default=[], metavar="NAME=VALUE",
                      help="a request field (repeatable)")
    send.add_argument("--fields-json", metavar="FILE", default=None,
                      help="request fields as a JSON object, from FILE or - for standard input")
    send.add_argument("--host", type=A.address, default="127.0.0.1",
                      help="the host's address (127.0.0.1)")
    send.add_argument("--port", type=A.port, default=5000, help="the host's port (5000)")
    send.add_argument("--file-port", type=A.port, default=5001,
                      help="this terminal's file service port (5001)")
    send.add_argument("--own", type=A.address, default="127.0.0.1",
                      help="this terminal's own address (127.0.0.1)")
    send.add_argument("--timeout", type=A.whole_seconds, default=None,
                      help="request and file time-out in whole seconds, 1-300 (the "
                           "library's: 7 and 30)")
    send.add_argument("--send-file", metavar="PATH", default=None,
                      help="the file a code 30 or 40 request sends (by default under its own "
                           "name; directory and fileName fields choose the terminal's)")
    send.add_argument("--fetch-to", metavar="DIR", default=None,
                      help="keep the files the host sends in DIR")
    send.add_argument("--settings", metavar="FILE", default=None,
                      help="an emulated terminal's terminal.ini to use instead of a "
                           "temporary one (its host and ports then hold)")
    send.add_argument("--library", metavar="PATH", default=None,
                      help="libhostlink.so to load (default: $HOSTLINK_LIBRARY, else one "
                           "the loader finds, one under the prefix these tools were "
                           "installed in, the one pkg-config names, one built in this "
                           "source tree)")
    send.add_argument("--json", action="store_true",
                      help='print one JSON object: {"result", "name", "description", "host", '
                           '"response", "files"}; bytes that are no text as "hex:" and hex '
                           'digits')
    send.set_defaults(run=_run_send)


def _decode_parser(commands):
    decode = commands.add_parser(
        "decode", help="decode a capture, a hex dump or raw bytes of HostLink traffic",
        description="Reads a pcap or pcapng capture (message connections on --port, file "
                    "transfers on --file-port, both directions reassembled), a hex dump or "
                    "the raw bytes of one direction, and prints one line per message. Without "
                    "--port and --file-port a capture's connections are taken by their first "
                    "bytes, on any port. Exit status 1 when bytes break the rules or nothing "
                    "was decoded.")
    decode.add_argument("input", nargs="?", default="-", metavar="FILE",
                        help="the input, - for standard input (the default)")
    decode.add_argument("--json", action="store_true", help="one JSON object per line")
    decode.add_argument("--port", type=A.port, action="append", default=None,
                        help="a message port, instead of finding the message connections "
                             "(repeatable)")
    decode.add_argument("--file-port", type=A.port, action="append", default=None,
                        help="a file service port, instead of finding the transfers "
                             "(repeatable)")
    decode.set_defaults(run=decode_command)


def _fields_parser(commands):
    fields = commands.add_parser(
        "fields", help="the field names of every record, as send and scripts take them",
        description="Lists the fields of the request and response records of both versions: "
                    "name, kind and wire width.")
    fields.add_argument("kind", nargs="?", default=None, metavar="KIND",
                        help="db, file-access, file-transfer or user (default: all)")
    form = fields.add_mutually_exclusive_group()
    form.add_argument("--json", action="store_true", help="as one JSON object")
    form.add_argument("--markdown", action="store_true",
                      help="as Markdown tables, one per kind")
    fields.set_defaults(run=fields_command)


def _load_parser(commands):
    load = commands.add_parser(
        "load", help="many terminals at once against running hosts; requests/s and latency",
        description="Starts one process per terminal, each with its own settings and file "
                    "port, driving the real library; every terminal opens the port and "
                    "sends its requests back to back. Prints requests/s, failures and "
                    "latency percentiles.")
    load.add_argument("--terminals", type=A.count, default=20, help="terminal processes (20)")
    load.add_argument("--requests", type=A.count, default=20,
                      help="requests per terminal (20)")
    load.add_argument("--host", type=A.address, default="127.0.0.1",
                      help="the hosts' address (127.0.0.1)")
    load.add_argument("--port", type=A.port, action="append", default=None,
                      help="a host port; given several times, terminals take them in turn "
                           "(5000)")
    load.add_argument("--own-address", type=A.address, default="127.0.0.1",
                      help="the terminals' own address, where the hosts reach their file "
                           "service; an address of this machine (127.0.0.1)")
    load.add_argument("--code", type=int, default=1, help="the request code (1)")
    load.add_argument("--v2", action="store_true", help="use the version-2 records")
    load.add_argument("--timeout", type=A.whole_seconds, default=None,
                      help="the terminals' request time-out, 1-300 seconds (7)")
    load.add_argument("--library", metavar="PATH", default=None,
                      help="libhostlink.so to load (as for send)")
    load.add_argument("--json", action="store_true", help="print the figures as JSON")
    load.set_defaults(run=_run_load)


def _dissector_parser(commands):
    dissector = commands.add_parser(
        "dissector", help="the path of the Wireshark dissector that comes with these tools",
        description="Prints the path of hostlink.lua, the Wireshark and tshark dissector "
                    "installed with this package: wireshark -X lua_script:$(hostlink "
                    "dissector), or copy it into Wireshark's Lua plugins folder.")
    dissector.set_defaults(run=dissector_command)


def build_parser(prog=PROG):
    parser = argparse.ArgumentParser(
        prog=prog, description="Host-side tools for HostLink terminals.")
    parser.add_argument("--version", action="store_true",
                        help="print the tools' version and that of the library send loads")
    commands = parser.add_subparsers(dest="command", metavar="command")
    _serve_parser(commands)
    _send_parser(commands)
    _decode_parser(commands)
    _fields_parser(commands)
    _load_parser(commands)
    _dissector_parser(commands)
    return parser


# ---- version and dissector ---------------------------------------------------------

DISSECTOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostlink.lua")


def version_lines():
    """The tools' version, and the library find_library gives with its version and file."""
    import ctypes
    from .terminal import LibraryNotFound, find_library, library_version, loaded_file
    from .version import VERSION
    lines = ["hostlink-tools %s" % VERSION]
    try:
        name = find_library()
        ctypes.CDLL(name)
    except LibraryNotFound as exc:
        return lines + ["libhostlink: %s" % exc]
    except OSError as exc:
        return lines + ["libhostlink: %s cannot be loaded: %s" % (name, exc)]
    path = loaded_file(name) or name
    version = library_version(path)
    lines.append("libhostlink %s (%s)" % (version or "of unknown version: its file name "
                                          "carries none", path))
    return lines


def dissector_command(args):
    if not os.path.isfile(DISSECTOR):
        print("%s dissector: %s is missing from this installation" % (PROG, DISSECTOR),
              file=sys.stderr)
        return 1
    print(DISSECTOR)
    return 0


# ---- serve -------------------------------------------------------------------------

def update_offer(args):
    """The UpdateOffer the arguments ask for, None for none; raises UsageError."""
    if args.update_file is None:
        if args.update_target is not None:
            raise UsageError("--update-target needs --update-file")
        return None
    try:
        with open(args.update_file, "rb") as f:
            data = f.read()
    except OSError as exc:
        raise UsageError("--update-file %s cannot be read: %s" % (args.update_file,
                                                                  exc.strerror)) from None
    name = args.update_target or os.path.basename(args.update_file)
    try:
        return UpdateOffer(data, name, args.update_window)
    except ValueError as exc:
        raise UsageError(str(exc)) from None


def setup_logging(level, processes=1):
    """Whole lines, errors on standard error and the rest on standard output; with several
    processes each line names its own."""
    formatter = logging.Formatter(
        "%(asctime)s.%(msecs)03d %(levelname)s " + ("[%(process)d] " if processes > 1 else "") +
        "%(message)s", "%H:%M:%S")
    out = logging.StreamHandler(sys.stdout)
    out.addFilter(lambda record: record.levelno < logging.ERROR)
    errors = logging.StreamHandler(sys.stderr)
    errors.setLevel(logging.ERROR)
    for handler in (out, errors):
        handler.setFormatter(formatter)
    root = logging.getLogger("hostlink_tools")
    root.handlers[:] = [out, errors]
    root.setLevel(level)
    root.propagate = False


def _answers(args):
    """(the fallback script maker, words for the first line); raises UsageError."""
    from .default_host import DefaultExchange
    if args.app is None:
        if args.journal is not None or args.lose_responses:
            raise UsageError("--journal and --lose-responses need --app: the echo host keeps "
                             "no journal")
        return (lambda: DefaultExchange(args.files)), ""
    from .app import AppError, AppExchange, default_journal_path, load_app, open_journal
    from .journal import JournalError
    try:
        handlers = load_app(args.app)
    except AppError as exc:
        raise UsageError("--app %s" % exc) from None
    if args.journal is not None and args.journal.startswith(("postgresql://", "postgres://")):
        from .journal_postgres import without_password
        where = without_password(args.journal)
    else:
        where = args.journal or default_journal_path(args.files)

    def make():
        try:
            journal = open_journal(args.journal, args.files, window=args.journal_window,
                                   limit=args.journal_size)
        except JournalError as exc:
            raise JournalStartError(str(exc)) from None
        return AppExchange(handlers, journal, lose=args.lose_responses)
    return make, ", handlers %s, journal %s" % (args.app, where)


class JournalStartError(Exception):
    """The journal cannot be opened."""


def serve_command(args):
    from .host import ScriptedHost
    if not os.path.isdir(args.files):
        raise UsageError("--files %s is not a folder" % args.files)
    offer = update_offer(args)
    if offer is not None and args.workers > 1:
        raise UsageError("--update-file needs one worker: a push waits for the terminal's "
                         "next connection, which another worker may take")
    setup_logging(logging.DEBUG if args.verbose else logging.INFO, args.workers)
    if args.quiet:    # the host's own lines only; this command's (its port) still show
        logging.getLogger("hostlink_tools.host").setLevel(logging.WARNING)
    make_answers, answering = _answers(args)

    def make_host(port):
        return ScriptedHost(args.bind, port, fallback=make_answers(),
                            files=args.files, terminal=args.terminal, file_port=args.file_port,
                            timeout=args.timeout, history=100, update=offer,
                            share_port=args.workers > 1)
    try:
        host = make_host(args.port)
    except OSError as exc:
        logger.error("cannot listen on %s:%d: %s", args.bind, args.port, exc.strerror or exc)
        return 1
    except JournalStartError as exc:
        logger.error("cannot open the journal: %s", exc)
        return 1
    if args.journal == "memory" and args.workers > 1:
        logger.warning("a memory journal is one per worker: a retransmission that reaches "
                       "another worker is not found there")
    workers = [_start_worker(make_host, host) for _ in range(args.workers - 1)]
    logger.info("serving on %s:%d, files in %s%s%s", host.address, host.port, args.files,
                ", %d worker processes" % args.workers if workers else "", answering)
    if offer is not None:
        logger.info("offering %s (%d bytes) as %s", args.update_file, len(offer.data),
                    offer.path.decode("cp932"))
    try:
        host.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        _stop_workers(workers)
    return 0


def _start_worker(make_host, first):
    """A child process serving the same port; it ends when this process does."""
    parent = os.getpid()
    pid = os.fork()
    if pid:
        return pid
    status = 0
    try:
        first._listener.close()       # the child listens on a socket of its own
        host = make_host(first.port).start()
        while os.getppid() == parent:
            time.sleep(0.2)
        host.stop()
    except KeyboardInterrupt:
        pass
    except BaseException:
        logger.exception("worker %d failed", os.getpid())
        status = 1
    finally:
        logging.shutdown()
        os._exit(status)


def _stop_workers(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for pid in pids:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass


# ---- decode ------------------------------------------------------------------------

def _read_input(name):
    if name == "-":
        return sys.stdin.buffer.read()
    try:
        with open(name, "rb") as f:
            return f.read()
    except OSError as exc:
        raise UsageError("%s cannot be read: %s" % (name, exc.strerror)) from None


def _ports_text(ports):
    return ", ".join(str(p) for p in ports)


def _nothing_found(args, data):
    """The line for an input that held nothing decodable."""
    from .capture import is_capture
    from .decode import server_ports
    if not is_capture(data):
        return "no HostLink messages in the input"
    seen = server_ports(data)
    if not seen:
        return "no HostLink traffic: the capture holds no TCP connection"
    if args.port or args.file_port:
        return "no HostLink traffic on ports %s; the capture's TCP connections go to ports %s" % (
            _ports_text(sorted(set((args.port or []) + (args.file_port or [])))),
            _ports_text(seen))
    return ("no HostLink traffic found; the capture's TCP connections go to ports %s, none "
            "starting as this protocol does (--port and --file-port name the ports to take)"
            % _ports_text(seen))


def _where(entry):
    if "connection" not in entry:
        return ""
    return "connection %d %s %s: " % (entry["connection"], entry.get("direction", ""),
                                      "%s-%s" % (entry["client"], entry["server"]))


def decode_command(args):
    from .capture import CaptureError
    from .decode import DecodeError, decode_bytes, jsonable, render
    data = _read_input(args.input)
    if not data.strip():
        print("%s decode: %s: the input is empty" % (PROG, args.input), file=sys.stderr)
        return 1
    try:
        entries = decode_bytes(data, tuple(args.port) if args.port else None,
                               tuple(args.file_port) if args.file_port else None)
    except (CaptureError, DecodeError) as exc:
        print("%s decode: %s: %s" % (PROG, args.input, exc), file=sys.stderr)
        return 1
    failed = False
    decoded = 0
    for entry in entries:
        if entry["type"] == "error":
            failed = True
            sys.stdout.flush()
            print("%s decode: %s: %soffset %d: %s" % (PROG, args.input, _where(entry),
                                                       entry["offset"], entry["error"]),
                  file=sys.stderr)
            if not args.json:
                continue
        else:
            decoded += 1
        print(json.dumps(jsonable(entry), ensure_ascii=False) if args.json else render(entry))
    if not decoded:
        sys.stdout.flush()
        print("%s decode: %s: %s" % (PROG, args.input, _nothing_found(args, data)),
              file=sys.stderr)
        return 1
    return 1 if failed else 0


# ---- fields ------------------------------------------------------------------------

KIND_NAMES = {"db": 0, "file-access": 1, "file-transfer": 2, "user": 3}
KIND_CODES = {0: "1-11", 1: "20-21", 2: "30-31", 3: "40"}


def fields_table(kind=None):
    """[(record name, kind, version, direction, [field description])] for send and scripts."""
    from .codecs import REQUEST, RESPONSE, record_for
    from .wire import Kind
    table = []
    for k in ([kind] if kind is not None else range(4)):
        for version in (1, 2):
            for direction in (REQUEST, RESPONSE):
                record = record_for(k, version, direction)
                table.append((record.name, Kind(k), version, direction,
                              [_field_row(f) for f in record.fields if f.kind != "zero"]))
    return table


def _field_row(f):
    row = {"name": f.name, "kind": f.kind}
    if f.width:
        row["width"] = f.width
    if f.repeat > 1:
        row["repeat"] = f.repeat
    if f.entry:
        row["entries"] = 36
        row["entry"] = [_field_row(e) for e in f.entry]
    return row


def _describe_field(row):
    text = row["kind"]
    if "width" in row:
        text += " %d" % row["width"] if row["kind"] not in ("u8", "u16", "i32") else ""
    if "repeat" in row:
        text += ", %d of them (NAME[0] to NAME[%d])" % (row["repeat"], row["repeat"] - 1)
    if "entry" in row:
        text += " of up to %d entries: %s" % (row["entries"], ", ".join(
            "%s (%s)" % (e["name"], _describe_field(e)) for e in row["entry"]))
    return text


def _cell(row):
    if row is None:
        return "-"
    text = row["kind"]
    if "width" in row and row["kind"] not in ("u8", "u16", "i32"):
        text += " %d" % row["width"]
    if "repeat" in row:
        text += " x%d" % row["repeat"]
    if "entry" in row:
        text += " (up to %d: %s)" % (row["entries"], ", ".join(
            "%s %s" % (e["name"], _cell(e)) for e in row["entry"]))
    return text


def fields_markdown(kind=None):
    """The field tables as Markdown: per kind, a row per field name, a column per record."""
    from .wire import Kind
    table = fields_table(kind)
    out = []
    for k in ([kind] if kind is not None else range(4)):
        records = [(name, {r["name"]: r for r in rows}, [r["name"] for r in rows])
                   for name, rk, _, _, rows in table if rk == k]
        order = []
        for _, _, names in records:
            order += [n for n in names if n not in order]
        out.append("%s (code%s %s)\n" % (Kind(k).name, "s" if "-" in KIND_CODES[k] else "",
                                         KIND_CODES[k]))
        out.append("| field | " + " | ".join("`%s`" % name for name, _, _ in records) + " |")
        out.append("|---" * (len(records) + 1) + "|")
        for field in order:
            out.append("| `%s` | " % field + " | ".join(
                _cell(by_name.get(field)) for _, by_name, _ in records) + " |")
        out.append("")
    return "\n".join(out)


def fields_command(args):
    kind = None
    if args.kind is not None:
        if args.kind.lower() not in KIND_NAMES:
            raise UsageError("unknown kind %r; kinds: %s" % (args.kind, ", ".join(KIND_NAMES)))
        kind = KIND_NAMES[args.kind.lower()]
    table = fields_table(kind)
    if args.markdown:
        print(fields_markdown(kind))
        return 0
    if args.json:
        print(json.dumps({name: {"kind": k.name, "version": v, "direction": d, "fields": rows}
                          for name, k, v, d, rows in table}, indent=1))
        return 0
    for name, k, version, direction, rows in table:
        print("%s: %s %s, version %d, code%s %s" % (name, k.name, direction, version,
                                                    "s" if "-" in KIND_CODES[int(k)] else "",
                                                    KIND_CODES[int(k)]))
        for row in rows:
            print("  %-12s %s" % (row["name"], _describe_field(row)))
        print()
    return 0


# ---- send and load -----------------------------------------------------------------

def _run_send(args):
    from .send_command import send_command
    return send_command(args)


def _run_load(args):
    from .load import load_command
    return load_command(args)


# ---- main --------------------------------------------------------------------------

def main(argv=None, prog=PROG):
    parser = build_parser(prog)
    args = parser.parse_args(argv)
    if args.version:
        print("\n".join(version_lines()))
        return 0
    if args.command is None:
        parser.print_help(sys.stderr)
        return 2
    try:
        status = args.run(args)
        sys.stdout.flush()
        return status
    except UsageError as exc:
        print("%s %s: %s" % (prog, args.command, exc), file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader went away (`| head`): stop quietly, and keep the interpreter's
        # last flush from failing on the same pipe.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1


if __name__ == "__main__":
    sys.exit(main())
