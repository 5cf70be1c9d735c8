"""`hostlink send`: one request through the real library, as a terminal application sends it."""

import ctypes
import json
import os
import pickle
import shutil
import signal
import sys
import tempfile

from .arguments import PROG, UsageError
from .codecs import BYTES, I32, LIST, REQUEST, RESPONSE, TEXT, U8, U16, VAR, record_for
from .decode import show, jsonable
from .host_files import UnsafePath, host_path
from .results import result_description, result_name
from .terminal import LibraryNotFound, Terminal, find_library, request_kind, write_settings
from .wire import Kind

SEND_CODES = (30, 40)
PR_SET_PDEATHSIG = 1
INT_KINDS = (U8, U16, I32)
SETTINGS_FILE = "terminal.ini"
TRACE_FILE = "__reqlog.l0g"


# ---- field values from the command line ----------------------------------------------

def field_value(field, value, label):
    """A codec value of one field (one item of a repeated one) from text or JSON."""
    if field.kind in INT_KINDS:
        if isinstance(value, int) and not isinstance(value, bool):
            return value
        try:
            return int(str(value), 0)
        except ValueError:
            raise UsageError("%s takes a number, not %r" % (label, value)) from None
    if field.kind in (TEXT, BYTES, VAR):
        if not isinstance(value, str):
            raise UsageError("%s takes text, not %r" % (label, value))
        if value.startswith("hex:"):
            try:
                return bytes.fromhex(value[4:])
            except ValueError:
                raise UsageError("%s: %r is not hex" % (label, value)) from None
        try:
            return value.encode("cp932")
        except UnicodeEncodeError:
            raise UsageError("%s: %r has characters code page 932 does not hold"
                             % (label, value)) from None
    raise UsageError("%s is a list: give it with --fields-json" % label)


def _json_values(fields, data, where):
    if not isinstance(data, dict):
        raise UsageError("%s must be a JSON object" % where)
    by_name = {f.name: f for f in fields if f.kind != "zero"}
    values = {}
    for name, value in data.items():
        f = by_name.get(name)
        if f is None:
            raise UsageError("%s has no field %s; its fields: %s"
                             % (where, name, ", ".join(by_name)))
        label = "%s.%s" % (where, name)
        if f.kind == LIST:
            if not isinstance(value, list):
                raise UsageError("%s takes a list of entries" % label)
            values[name] = [_json_values(f.entry, e, "%s[%d]" % (label, i))
                            for i, e in enumerate(value)]
        elif f.repeat > 1:
            if not isinstance(value, list) or len(value) != f.repeat:
                raise UsageError("%s takes a list of %d values" % (label, f.repeat))
            values[name] = [field_value(f, v, "%s[%d]" % (label, i))
                            for i, v in enumerate(value)]
        else:
            values[name] = field_value(f, value, label)
    return values


def request_values(record, field_args, json_text=None):
    """The codec values of a request from --fields-json text and NAME=VALUE arguments."""
    values = {}
    if json_text is not None:
        try:
            data = json.loads(json_text)
        except ValueError as exc:
            raise UsageError("--fields-json is not JSON: %s" % exc) from None
        values = _json_values(record.fields, data, record.name)
    by_name = {f.name: f for f in record.fields if f.kind != "zero"}
    for item in field_args:
        name, sep, text = item.partition("=")
        if not sep:
            raise UsageError("--field %r is not NAME=VALUE" % item)
        index = None
        if name.endswith("]") and "[" in name:
            name, _, number = name[:-1].partition("[")
            if not number.isdigit():
                raise UsageError("--field %r: the index must be a number" % item)
            index = int(number)
        f = by_name.get(name)
        if f is None:
            raise UsageError("%s has no field %s; its fields: %s"
                             % (record.name, name, ", ".join(by_name)))
        label = "%s.%s" % (record.name, name)
        if f.repeat > 1:
            if index is None:
                index = 0
            if index >= f.repeat:
                raise UsageError("%s has %d items, [%d] is not one" % (label, f.repeat, index))
            items = list(values.get(name, f.default()))
            items[index] = field_value(f, text, "%s[%d]" % (label, index))
            values[name] = items
        elif index is not None:
            raise UsageError("%s is not a repeated field" % label)
        else:
            values[name] = field_value(f, text, label)
    try:
        record.encode(values)
    except (ValueError, TypeError) as exc:
        raise UsageError(str(exc)) from None
    return values


# ---- files -------------------------------------------------------------------------

def _terminal_path(values):
    directory, name = values.get("directory", b""), values.get("fileName", b"")
    if directory and name and directory[-1:] not in (b"\\", b"/"):
        directory += b"\\"
    return directory + name


def place_send_file(code, kind, values, path, root):
    """Copies the file to send into the terminal's folder where the request names it."""
    if code not in SEND_CODES:
        raise UsageError("--send-file goes with codes 30 and 40, not %d" % code)
    if not os.path.isfile(path):
        raise UsageError("--send-file %s is not a file" % path)
    if not values.get("fileName"):
        try:
            values["fileName"] = os.path.basename(path).encode("cp932")
        except UnicodeEncodeError:
            raise UsageError("--send-file name %r is not code page 932 text; give fileName"
                             % os.path.basename(path)) from None
    if kind == Kind.USER:
        values["fileFlag"] = values.get("fileFlag") or 1
    try:
        target = host_path(root, _terminal_path(values))
    except UnsafePath as exc:
        raise UsageError("the file's terminal path: %s" % exc) from None
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(path, target)


def _snapshot(root):
    seen = {}
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            stat = os.stat(full)
            seen[full] = (stat.st_size, stat.st_mtime_ns)
    return seen


def collect_files(root, before, destination):
    """Moves the files that arrived in the terminal's folder to destination; their paths."""
    moved = []
    for full, stamp in sorted(_snapshot(root).items()):
        name = os.path.relpath(full, root)
        if name in (SETTINGS_FILE, TRACE_FILE) or before.get(full) == stamp:
            continue
        if destination is None:
            moved.append((name, os.path.getsize(full), None))
            continue
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(full, target)
        moved.append((name, os.path.getsize(full), target))
    return moved


def _settings_values(path):
    """The settings of an emulated terminal's terminal.ini as text, by name."""
    values = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                key, sep, value = line.partition("=")
                if sep:
                    values[key.strip()] = value.strip()
    except OSError as exc:
        raise UsageError("--settings %s cannot be read: %s" % (path, exc.strerror)) from None
    return values


# ---- the library calls, in a child process ------------------------------------------

def _exchange(library, settings, args, values, kind, version):
    """Opens the port, sends the request and closes; (result, response values or None)."""
    terminal = Terminal.load(library, settings)
    if args.timeout is not None:     # before the port opens: its exchange waits as long
        terminal.set_timeouts(args.timeout, args.timeout)
    if args.settings is not None:
        result = terminal.open_from_settings(1)
    else:
        result = terminal.open(args.host, args.port, args.file_port, confirm=True)
    response = None
    if result == 0:
        result = terminal.send(args.code, values, version)
        if result == 0:
            response = terminal.response(kind, version)
        terminal.close()
    return result, response


def _end_with(parent):
    """Makes the kernel end this child when the parent ends, however it ends (Linux)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        return
    if os.getppid() != parent:      # the parent ended before the call
        os._exit(1)


def in_child(work):
    """work() run in a child process; its value, or the text of what it raised.

    A library call waits out its time-out whatever signal comes, so the calls run in a
    child that ignores Ctrl-C: the parent takes it at once, ends the child and stops.
    """
    reader, writer = os.pipe()
    parent = os.getpid()
    pid = os.fork()
    if pid == 0:
        os.close(reader)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        _end_with(parent)
        status = 0
        try:
            try:
                outcome = ("done", work())
            except Exception as exc:    # reported by the parent, never as a traceback here
                outcome = ("failed", str(exc))
            with os.fdopen(writer, "wb") as out:
                pickle.dump(outcome, out)
        except BaseException:
            status = 1
        finally:
            os._exit(status)
    os.close(writer)
    try:
        with os.fdopen(reader, "rb") as stream:
            data = stream.read()
    except BaseException:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        raise
    _, status = os.waitpid(pid, 0)
    if not data:
        return ("failed", "the library's process ended with status %d without an answer"
                % (os.waitstatus_to_exitcode(status)))
    return pickle.loads(data)


# ---- the command -------------------------------------------------------------------

def _print_text(result, record_name, response, files):
    print("result %d %s" % (result, result_name(result)))
    if response is not None:
        print("response %s:" % record_name)
        for name, value in response.items():
            print("  %s: %s" % (name, show(value) if value is not None else "-"))
    for name, size, target in files:
        print("file %s (%d bytes)%s" % (name, size, " kept as %s" % target if target else ""))


def send_command(args):
    try:
        kind = request_kind(args.code)
    except ValueError as exc:
        raise UsageError(str(exc)) from None
    version = 2 if args.v2 else 1
    record = record_for(kind, version, REQUEST)
    json_text = None
    if args.fields_json is not None:
        if args.fields_json == "-":
            json_text = sys.stdin.read()
        else:
            try:
                with open(args.fields_json, encoding="utf-8") as f:
                    json_text = f.read()
            except OSError as exc:
                raise UsageError("--fields-json %s cannot be read: %s"
                                 % (args.fields_json, exc.strerror)) from None
    values = request_values(record, args.field, json_text)
    if args.fetch_to is not None and not os.path.isdir(args.fetch_to):
        raise UsageError("--fetch-to %s is not a folder" % args.fetch_to)
    if args.library is not None and not os.path.isfile(args.library):
        raise UsageError("--library %s: no such file" % args.library)
    try:
        library = find_library(args.library)
    except LibraryNotFound as exc:
        print("%s send: %s" % (PROG, exc), file=sys.stderr)
        return 1

    work = None
    host = "%s:%d" % (args.host, args.port)
    try:
        if args.settings is not None:
            settings = args.settings
            found = _settings_values(settings)
            root = found.get("root") or os.path.dirname(os.path.abspath(settings))
            host = "%s:%s" % (found.get("host_address", "?"), found.get("host_port", "?"))
        else:
            work = tempfile.mkdtemp(prefix="hostlink-send-")
            root = os.path.join(work, "terminal")
            os.makedirs(root)
            settings = write_settings(work, host_address=args.host, host_port=args.port,
                                      file_port=args.file_port, own_address=args.own,
                                      root=root)
        if args.send_file is not None:
            place_send_file(args.code, kind, values, args.send_file, root)
        before = _snapshot(root)
        state, outcome = in_child(lambda: _exchange(library, settings, args, values, kind,
                                                    version))
        if state == "failed":
            print("%s send: %s: %s" % (PROG, library, outcome), file=sys.stderr)
            return 1
        result, response = outcome
        files = collect_files(root, before, args.fetch_to)
    finally:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
    response_name = record_for(kind, version, RESPONSE).name
    if args.json:
        print(json.dumps({"result": result, "name": result_name(result),
                          "description": result_description(result), "host": host,
                          "response": jsonable(response) if response is not None else {},
                          "files": [{"path": name, "size": size, "kept": target}
                                    for name, size, target in files]},
                         ensure_ascii=False))
    else:
        _print_text(result, response_name, response, files)
    if result != 0:
        sys.stdout.flush()
        print("%s send: %s (%d): %s; host %s" % (PROG, result_name(result), result,
                                                 result_description(result), host),
              file=sys.stderr)
    return 0 if result == 0 else 1
