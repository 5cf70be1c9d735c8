"""Decoding HostLink traffic: message streams, file transfers and whole captures.

    decode_stream(data)               the messages of one direction of a message connection
    decode_transfer(to_terminal, to_host)   one file-service connection
    decode_capture(capture_bytes)     every message and transfer of a pcap or pcapng file,
                                      found by their first bytes on any port
    decode_bytes(data)                any of these, a hex dump or raw bytes, told apart by content

Each message is a dict with at least `type`, `code`, `sequence`, `length` and
`offset` (where it starts in its stream). Data messages add `kind`, `version`,
`record`, `body_length`, `file_info_length`, `fields` (the expanded body by
field name, values as hostlink_tools.codecs has them) and `file_info`. Texts stay
bytes; `render` turns a message into one line, `jsonable` into plain JSON
values. Bytes that break the rules give an entry of type "error" with its
offset (or DecodeError with strict=True), and decoding goes on the way the
terminal's receiver does: a bad header loses its 12 bytes, a bad frame all of
its bytes.
"""

import datetime
import re
import struct
import zlib

from . import file_client
from .capture import CaptureError, is_capture, read_streams
from .codecs import REQUEST, RESPONSE, record_for
from .errors import ProtocolError
from .messages import Answer, DataMessage, Request, Result, TimeSetting, parse_message, wire_size
from .wire import HEADER_SIZE, Kind, MessageType, kind_of, message_name, parse_header

TO_HOST = "terminal->host"
TO_TERMINAL = "host->terminal"
OPERATIONS = {file_client.OP_PUT: "PUT", file_client.OP_GET: "GET",
              file_client.OP_ABORT: "ABORT"}


class DecodeError(ProtocolError):
    def __init__(self, offset, text):
        super().__init__("offset %d: %s" % (offset, text))
        self.offset = offset
        self.text = text


def _error(offset, text, **extra):
    return dict(type="error", offset=offset, error=text, **extra)


# What a sender puts in `length` for the messages whose length the receiver does not read.
_HEADER_ONLY = (MessageType.CANCEL, MessageType.QUERY, MessageType.TIMEOUT,
                MessageType.RETRANSMIT)
_TIME_SETTING_LENGTHS = (HEADER_SIZE, HEADER_SIZE + TimeSetting.BODY)


def rule_break(header):
    """What a header the terminal would frame breaks of the senders' rules, None if nothing:
    messages of header alone carry 12, a TimeSetting 12 or its 20 bytes, and a data message
    with a body has a request code of a kind."""
    if header.type in _HEADER_ONLY and header.length != HEADER_SIZE:
        return "%s length %d is not 12" % (message_name(header.type), header.length)
    if header.type == MessageType.TIME_SETTING and header.length not in _TIME_SETTING_LENGTHS:
        return "TimeSetting length %d is neither 12 nor 20" % header.length
    if header.type in (MessageType.REQUEST, MessageType.RESPONSE) and \
            header.length > HEADER_SIZE and kind_of(header.code) == Kind.NONE:
        return "%s code %d has no kind and cannot carry a body" % (
            message_name(header.type), header.code)
    return None


def looks_like_messages(data):
    """Whether a stream starts with a message of this protocol: a header of a known type
    whose length and code keep the rules, and, when all of it is there, a whole message."""
    if len(data) < HEADER_SIZE:
        return False
    header = parse_header(data)
    try:
        size = wire_size(header)
    except ProtocolError:
        return False
    if rule_break(header) is not None:
        return False
    if len(data) >= size:
        try:
            parse_message(data[:size])
        except ProtocolError:
            return False
    return True


# ---- one message stream ------------------------------------------------------------

def _data_fields(message, entry):
    kind = kind_of(message.code)
    entry["kind"] = kind.name
    entry["version"] = None
    if message.payload is None:
        entry["body_length"] = entry["file_info_length"] = 0
        entry["fields"], entry["file_info"] = None, None
        return
    payload = message.payload
    entry["body_length"] = len(payload.body)
    entry["file_info_length"] = len(payload.file_info)
    direction = REQUEST if isinstance(message, Request) else RESPONSE
    body = payload.plain_body()
    entry["body_expanded_length"] = len(body)
    entry["fields"] = None
    if kind != Kind.NONE:
        for version in (1, 2):
            record = record_for(kind, version, direction)
            if record.matches(body):
                entry["version"], entry["record"] = version, record.name
                entry["fields"] = record.decode(body)
                break
        else:
            entry["body_note"] = "the body fits neither record version"
    info = payload.read_file_info()
    entry["file_info"] = None if info is None else {
        "port": info.port, "directory": info.directory, "fileName": info.file_name,
        "extra": info.extra}


def _message_entry(message, offset):
    entry = {"type": message.NAME, "type_number": int(message.TYPE), "code": message.code,
             "sequence": message.sequence, "length": message.length, "offset": offset}
    if isinstance(message, Answer):
        entry["answer"] = message.answer
    elif isinstance(message, Result):
        entry.update(result=message.result, requestCode=message.request_code,
                     error=message.error, detail=message.detail)
    elif isinstance(message, TimeSetting):
        entry["clock"] = "%04d-%02d-%02d %02d:%02d:%02d" % (
            message.year, message.month, message.day, message.hour, message.minute,
            message.second)
    elif isinstance(message, DataMessage):
        _data_fields(message, entry)
    return entry


def decode_stream(data, *, strict=False, time_at=None, direction=None):
    """The messages of one direction of a message connection, in order.

    time_at(offset) gives the capture time of a stream offset; direction is
    put into every entry as it is.
    """
    data = bytes(data)
    entries = []
    at = 0

    def add(entry):
        if strict and entry["type"] == "error":
            raise DecodeError(entry["offset"], entry["error"])
        if time_at is not None:
            entry["time"] = time_at(entry["offset"])
        if direction is not None:
            entry["direction"] = direction
        entries.append(entry)

    while at < len(data):
        if len(data) - at < HEADER_SIZE:
            add(_error(at, "the stream ends %d bytes into a message header" % (len(data) - at)))
            break
        header = parse_header(data[at:])
        try:
            size = wire_size(header)
        except ProtocolError as exc:
            last = entries[-1] if entries else None
            if last is not None and last.get("dropped") and \
                    last["offset"] + last["dropped"] == at:
                last["dropped"] += HEADER_SIZE      # one entry for a run of bad headers
                last["error"] = "%d bytes of headers that form no message dropped, the " \
                                "first: %s" % (last["dropped"], last["first"])
            else:
                first = "type=%d code=%d length=%d: %s" % (header.type, header.code,
                                                          header.length, exc)
                add(_error(at, "header %s; dropped" % first, dropped=HEADER_SIZE,
                           first=first))
            at += HEADER_SIZE
            continue
        if at + size > len(data):
            add(_error(at, "the stream ends inside a %s of %d bytes (%d there)"
                       % (message_name(header.type), size, len(data) - at)))
            break
        broken = rule_break(header)
        try:
            if broken is not None:
                raise ProtocolError(broken)
            entry = _message_entry(parse_message(data[at:at + size]), at)
        except ProtocolError as exc:
            entry = _error(at, "%s frame of %d bytes dropped: %s"
                           % (message_name(header.type), size, exc))
        add(entry)
        at += size
    return entries


# ---- one file transfer -------------------------------------------------------------

def _crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def decode_transfer(to_terminal, to_host):
    """A file-service connection: the host's command and the terminal's answer, as one entry."""
    entry = {"type": "FileTransfer", "offset": 0, "operation": None, "path": None,
             "size": None, "crc_ok": None, "status": None}
    head = bytes(to_terminal)
    if len(head) < 8:
        return _error(0, "file transfer command cut short (%d of 8 bytes)" % len(head))
    if head[:4] != file_client.MAGIC:
        return _error(0, "file transfer command starts %r, not %r" % (head[:4],
                                                                      file_client.MAGIC))
    op, _, length = struct.unpack_from("<BBH", head, 4)
    entry["operation"] = OPERATIONS.get(op, "op %d" % op)
    if 8 + length > len(head):
        return _error(8, "path of %d bytes cut short" % length)
    entry["path"] = head[8:8 + length]
    rest = head[8 + length:]
    if op == file_client.OP_PUT:
        if len(rest) < 8:
            return _error(8 + length, "PUT size cut short")
        (size,) = struct.unpack_from("<Q", rest)
        entry["size"] = size
        if len(rest) < 8 + size + 4:
            entry["note"] = "the file bytes are cut short (%d of %d)" % (max(0, len(rest) - 8),
                                                                        size)
        else:
            data = rest[8:8 + size]
            entry["crc_ok"] = struct.unpack_from("<I", rest, 8 + size)[0] == _crc(data)
    elif op == file_client.OP_ABORT:
        if len(rest) >= 4:
            entry["abort_status"] = struct.unpack_from("<i", rest)[0]
    answer = bytes(to_host)
    if len(answer) >= 4:
        entry["status"] = struct.unpack_from("<i", answer)[0]
        if op == file_client.OP_GET and entry["status"] == 0:
            if len(answer) < 12:
                entry["note"] = "the GET answer ends before its size"
            else:
                (size,) = struct.unpack_from("<Q", answer, 4)
                entry["size"] = size
                if len(answer) < 12 + size + 4:
                    entry["note"] = "the file bytes are cut short (%d of %d)" % (
                        max(0, len(answer) - 12), size)
                else:
                    data = answer[12:12 + size]
                    entry["crc_ok"] = struct.unpack_from("<I", answer, 12 + size)[0] == _crc(data)
    return entry


# ---- captures ----------------------------------------------------------------------

def _connections(data):
    """The capture's connections, and the CaptureError that cut it short or None."""
    try:
        return read_streams(data), None
    except CaptureError as exc:
        return (read_streams(data[:exc.offset]) if exc.offset > 0 else []), exc


def server_ports(data):
    """The TCP ports a capture's connections went to, in ascending order."""
    return sorted({c.server[1] for c in _connections(data)[0]})


def _role(connection, ports, file_ports):
    """"messages", "files" or None: by the ports of a kind when they are given, else by the
    first bytes the connection's opener sent (a message header, or the file service's
    command)."""
    port = connection.server[1]
    if ports is not None and port in ports:
        return "messages"
    if file_ports is not None and port in file_ports:
        return "files"
    opening = connection.outbound.data
    if file_ports is None and opening[:len(file_client.MAGIC)] == file_client.MAGIC:
        return "files"
    if ports is None and looks_like_messages(opening):
        return "messages"
    return None


def decode_capture(data, ports=None, file_ports=None):
    """Every message and file transfer of a capture, in time order.

    Message connections are those with a server port in `ports`, file
    transfers those with one in `file_ports` (the terminal listens there,
    the host connects). Where the ports of a kind are not given, a connection
    whose opener starts with a message header that keeps the rules is a
    message connection, and one that starts with the file service's command
    a transfer, on whatever port. Raises CaptureError for a file that cannot
    be read; a capture cut short inside a packet gives what came before and
    an error entry.
    """
    entries = []
    connections, truncated = _connections(data)
    for number, c in enumerate(connections):
        where = {"connection": number, "client": "%s:%d" % c.client,
                 "server": "%s:%d" % c.server}
        role = _role(c, ports, file_ports)
        if role == "messages":
            for stream, direction in ((c.outbound, TO_HOST), (c.inbound, TO_TERMINAL)):
                for entry in decode_stream(stream.data, time_at=stream.time_at,
                                           direction=direction):
                    entry.update(where)
                    entries.append(entry)
                if stream.gaps:
                    entries.append(dict(_error(len(stream.data), "%d bytes missing from the "
                                               "capture" % stream.gaps),
                                        time=stream.time_at(len(stream.data)),
                                        direction=direction, **where))
        elif role == "files":
            if not c.outbound.data and not c.inbound.data:
                continue      # a connection attempt the terminal refused: no transfer
            entry = decode_transfer(c.outbound.data, c.inbound.data)
            entry.update(where, time=c.start, direction=TO_TERMINAL)
            entries.append(entry)
    entries.sort(key=lambda e: e.get("time", 0.0))
    if truncated is not None:
        entries.append(_error(truncated.offset, "capture file: %s" % truncated.text))
    return entries


# ---- any input ---------------------------------------------------------------------

_DUMP_LINE = re.compile(r"^\s*([0-9a-fA-F]{4,8}):?\s+(.*)$")
_HEX_TOKEN = re.compile(r"^(?:[0-9a-fA-F]{2})+$")


def looks_like_hex(data):
    if not data.strip():
        return False
    if any(not (32 <= b < 127 or b in b"\t\r\n") for b in data):
        return False
    text = data.decode("ascii")
    lines = [line for line in text.splitlines() if line.strip()]
    if _dump_rows(lines) is not None:
        return True
    return all(c in "0123456789abcdefABCDEF \t\r\n:" for c in text)


def parse_hex(text):
    """Bytes of a hex dump: plain hex digits, or offset-prefixed lines (xxd, hexdump -C, tshark -x).

    Raises DecodeError naming the character that cannot be read.
    """
    if isinstance(text, bytes):
        text = text.decode("ascii", "replace")
    rows = _dump_rows([line for line in text.splitlines() if line.strip()])
    if rows is not None:
        return b"".join(rows)
    digits = re.sub(r"[\s:]", "", text)
    bad = re.search(r"[^0-9a-fA-F\s:]", text)
    if bad is not None:
        raise DecodeError(bad.start(), "not a hex dump (character %r)" % bad.group())
    if len(digits) % 2:
        raise DecodeError(len(text), "odd number of hex digits")
    return bytes.fromhex(digits)


def _dump_rows(lines):
    """The bytes of each line of an offset-prefixed dump, None when the lines are no such dump.

    Every line starts with its offset, each the one before plus its bytes; at
    most 16 bytes a line are taken, up to the text column.
    """
    rows, expected = [], None
    if len(lines) > 1 and re.fullmatch(r"\s*[0-9a-fA-F]{4,8}\s*", lines[-1]):
        lines = lines[:-1]     # hexdump's closing line: the offset after the last byte
    for line in lines:
        match = _DUMP_LINE.match(line)
        if match is None or expected not in (None, int(match.group(1), 16)):
            return None
        expected = int(match.group(1), 16)
        row = bytearray()
        for token in match.group(2).split():
            if len(row) >= 16 or not _HEX_TOKEN.match(token):
                break
            row += bytes.fromhex(token)
        row = bytes(row[:16])
        if not row:
            return None
        rows.append(row)
        expected += len(row)
    return rows or None


def decode_bytes(data, ports=None, file_ports=None):
    """Entries of a capture, a hex dump of one direction's bytes, or those bytes raw."""
    data = bytes(data)
    if is_capture(data):
        return decode_capture(data, ports, file_ports)
    if looks_like_hex(data):
        data = parse_hex(data)
    if data[:4] == file_client.MAGIC:
        return [decode_transfer(data, b"")]
    return decode_stream(data)


# ---- output ------------------------------------------------------------------------

# Single bytes that Python's code page 932 turns into stand-ins rather than characters.
_NO_CHARACTER = {"\x80": 0x80, "\uf8f0": 0xA0, "\uf8f1": 0xFD, "\uf8f2": 0xFE, "\uf8f3": 0xFF}


def text(value):
    """Bytes as text: code page 932; control bytes and bytes that do not convert as \\xNN."""
    decoded = bytes(value).decode("cp932", errors="backslashreplace")
    out = []
    for c in decoded:
        if c in _NO_CHARACTER:
            out.append("\\x%02x" % _NO_CHARACTER[c])
        elif ord(c) < 32 or ord(c) == 127:
            out.append("\\x%02x" % ord(c))
        else:
            out.append(c)
    return "".join(out)


HEX_PREFIX = "hex:"


def json_bytes(value):
    """Bytes as a JSON string: the text itself when they are code page 932 text without
    control bytes, else "hex:" and two hex digits a byte (the form send's --field takes)."""
    data = bytes(value)
    try:
        decoded = data.decode("cp932")
    except UnicodeDecodeError:
        decoded = None
    if decoded is None or decoded.startswith(HEX_PREFIX) or decoded.encode("cp932") != data or \
            any(c in _NO_CHARACTER or ord(c) < 32 or ord(c) == 127 for c in decoded):
        return HEX_PREFIX + data.hex()
    return decoded


def jsonable(value):
    """The value with bytes as json_bytes gives them, for json.dumps."""
    if isinstance(value, (bytes, bytearray)):
        return json_bytes(value)
    if isinstance(value, dict):
        return {k: jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    return value


def show(value):
    if isinstance(value, (bytes, bytearray)):
        return '"%s"' % text(value).replace('"', '\\"')
    if isinstance(value, dict):
        return "{%s}" % " ".join("%s=%s" % (k, show(v)) for k, v in value.items())
    if isinstance(value, list):
        return "[%s]" % " ".join(show(v) for v in value)
    return str(value)


def _when(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%H:%M:%S.%f")


_SHOWN_FIRST = ("type", "code", "sequence", "length")
_NOT_SHOWN = {"time", "direction", "offset", "connection", "client", "server", "fields",
              "file_info", "type", "type_number"}


def render(entry):
    """One line for an entry of any decoder here."""
    parts = []
    if "time" in entry:
        parts.append(_when(entry["time"]))
    if "direction" in entry:
        parts.append(entry["direction"])
    if entry["type"] == "error":
        parts.append("error at offset %d: %s" % (entry["offset"], entry["error"]))
        return " ".join(parts)
    if entry["type"] == "FileTransfer":
        parts.append("FileTransfer %s path=%s size=%s crc=%s status=%s" % (
            entry["operation"], show(entry["path"]) if entry["path"] is not None else "-",
            entry["size"] if entry["size"] is not None else "-",
            {True: "ok", False: "BAD", None: "-"}[entry["crc_ok"]],
            entry["status"] if entry["status"] is not None else "-"))
        for key in ("abort_status", "note"):
            if key in entry:
                parts.append("%s=%s" % (key, entry[key]))
        return " ".join(parts)
    parts.append("%s code=%d seq=%d length=%d" % (entry["type"], entry["code"],
                                                  entry["sequence"], entry["length"]))
    for key, value in entry.items():
        if key in _NOT_SHOWN or key in _SHOWN_FIRST:
            continue
        parts.append("%s=%s" % (key, value if isinstance(value, str) else show(value)))
    if entry.get("fields") is not None:
        parts.append("fields=%s" % show(entry["fields"]))
    if entry.get("file_info") is not None:
        parts.append("file-info=%s" % show(entry["file_info"]))
    return " ".join(parts)

