"""Request and response body codecs for the four kinds, both record versions.

Each body is described once, as a table of fields in wire order; one encoder
and one decoder walk every table, so the two directions cannot drift apart.
Field values on the host side:

- TEXT (fixed-width text slot): bytes without a zero byte, at most the wire
  width; sent zero-padded to that width, decoded up to the first zero byte.
- BYTES (fixed-width data): bytes, at most the width; sent zero-padded,
  decoded as the whole slot.
- U8, U16, I32: ints, sent as their little-endian bytes.
- VAR (version-2 variable field): bytes of any length, sent as they are.
- ZERO: one byte of value 0 in the place of a version-2 field; not in the dict.
- LIST: a list of entry dicts, sent as a one-byte count and the entries.
- A field with repeat > 1 is that many consecutive fields; its value is a list.

Decoding follows the terminal's slot rule for fixed fields: a longer field
fills the slot with its first bytes, a shorter one is zero-filled, and the
reader always moves past the whole field. A body must end exactly after its
last field. Lists longer than the 36 entries a record holds are refused.
"""

import struct
from dataclasses import dataclass

from .errors import CodecError
from .fields import FieldReader, put_field
from .fileinfo import FileInfo
from .payload import Payload
from .wire import Kind, dotted_address

TEXT = "text"
BYTES = "bytes"
U8 = "u8"
U16 = "u16"
I32 = "i32"
VAR = "var"
ZERO = "zero"
LIST = "list"

MAX_LIST_ENTRIES = 36

_INT_FORMATS = {U8: ("<B", 1), U16: ("<H", 2), I32: ("<i", 4)}


@dataclass(frozen=True)
class Field:
    name: str
    kind: str
    width: int = 0
    repeat: int = 1
    entry: tuple = ()

    def default(self):
        one = {TEXT: b"", BYTES: bytes(self.width), VAR: b"", U8: 0, U16: 0, I32: 0}.get(self.kind)
        if self.kind == LIST:
            return []
        return [one] * self.repeat if self.repeat > 1 else one


@dataclass(frozen=True)
class Record:
    """One body layout: its name (the record it comes from) and its fields in wire order."""

    name: str
    fields: tuple

    def defaults(self):
        return {f.name: f.default() for f in self.fields if f.kind != ZERO}

    def field_names(self):
        return [f.name for f in self.fields if f.kind != ZERO]

    def check_names(self, values):
        """Raises UnknownField for a name (also inside list entries) the record does not have."""
        check_names(self.fields, values, self.name)
        for f in self.fields:
            if f.kind == LIST:
                for i, entry in enumerate(values.get(f.name) or ()):
                    if isinstance(entry, dict):
                        check_names(f.entry, entry, "%s.%s[%d]" % (self.name, f.name, i))

    def encode(self, values=None):
        """Uncompressed body from a dict of field values; missing fields take their defaults."""
        return _encode_fields(self.fields, values or {}, self.name)

    def decode(self, body):
        """Dict of field values from an uncompressed body."""
        reader = FieldReader(body)
        values = _decode_fields(self.fields, reader)
        reader.expect_end()
        return values

    def matches(self, body):
        """True when every fixed field of body has exactly its wire width.

        The terminal writes fixed fields at their full width, so this tells the
        two versions of a kind apart (their widths differ in at least one field),
        which the lenient slot rule of decode does not.
        """
        reader = FieldReader(body)
        try:
            _match_fields(self.fields, reader)
        except CodecError:
            return False
        return reader.at_end()


# ---- one walker per direction ------------------------------------------------------

class UnknownField(ValueError):
    """A field name that the record does not have; the message lists the names it has."""


def check_names(fields, values, where):
    """Raises UnknownField when values names a field that the table does not have."""
    names = [f.name for f in fields if f.kind != ZERO]
    unknown = [name for name in values if name not in names]
    if unknown:
        raise UnknownField("%s has no field %s; its fields: %s"
                           % (where, ", ".join(sorted(map(str, unknown))), ", ".join(names)))


def _encode_fields(fields, values, where):
    check_names(fields, values, where)
    parts = []
    for f in fields:
        if f.kind == ZERO:
            parts.append(put_field(b"\0"))
            continue
        value = values.get(f.name, f.default())
        label = "%s.%s" % (where, f.name)
        if f.kind == LIST:
            if len(value) > MAX_LIST_ENTRIES:
                raise ValueError("%s has %d entries, at most %d fit" % (label, len(value), MAX_LIST_ENTRIES))
            parts.append(put_field(bytes([len(value)])))
            for i, entry in enumerate(value):
                parts.append(_encode_fields(f.entry, entry, "%s[%d]" % (label, i)))
        elif f.repeat > 1:
            if len(value) != f.repeat:
                raise ValueError("%s needs %d values, got %d" % (label, f.repeat, len(value)))
            parts.extend(put_field(_encode_one(f, v, label)) for v in value)
        else:
            parts.append(put_field(_encode_one(f, value, label)))
    return b"".join(parts)


def _encode_one(f, value, label):
    if f.kind in _INT_FORMATS:
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError("%s must be an int" % label)
        fmt, _ = _INT_FORMATS[f.kind]
        try:
            return struct.pack(fmt, value)
        except struct.error:
            raise ValueError("%s value %d does not fit %s" % (label, value, f.kind)) from None
    if not isinstance(value, (bytes, bytearray)):
        raise TypeError("%s must be bytes" % label)
    value = bytes(value)
    if f.kind == VAR:
        return value
    if len(value) > f.width:
        raise ValueError("%s holds %d bytes, its slot %d" % (label, len(value), f.width))
    if f.kind == TEXT and b"\0" in value:
        raise ValueError("%s must not hold a zero byte" % label)
    return value.ljust(f.width, b"\0")


def _decode_fields(fields, reader):
    values = {}
    for f in fields:
        if f.kind == ZERO:
            reader.read_slot(1)
        elif f.kind == LIST:
            count = reader.read_slot(1)[0]
            if count > MAX_LIST_ENTRIES:
                raise CodecError("%s count %d exceeds %d entries" % (f.name, count, MAX_LIST_ENTRIES))
            values[f.name] = [_decode_fields(f.entry, reader) for _ in range(count)]
        elif f.repeat > 1:
            values[f.name] = [_decode_one(f, reader) for _ in range(f.repeat)]
        else:
            values[f.name] = _decode_one(f, reader)
    return values


def _match_fields(fields, reader):
    for f in fields:
        if f.kind == LIST:
            count = _exact(reader, 1)[0]
            if count > MAX_LIST_ENTRIES:
                raise CodecError("%s count %d exceeds %d" % (f.name, count, MAX_LIST_ENTRIES))
            for _ in range(count):
                _match_fields(f.entry, reader)
            continue
        for _ in range(f.repeat):
            if f.kind == VAR:
                reader.read_raw()
            else:
                _exact(reader, _INT_FORMATS[f.kind][1] if f.kind in _INT_FORMATS
                       else 1 if f.kind == ZERO else f.width)


def _exact(reader, width):
    raw = reader.read_raw()
    if len(raw) != width:
        raise CodecError("field of %d bytes where %d belong" % (len(raw), width))
    return raw


def _decode_one(f, reader):
    if f.kind == VAR:
        return reader.read_raw()
    if f.kind in _INT_FORMATS:
        fmt, width = _INT_FORMATS[f.kind]
        return struct.unpack(fmt, reader.read_slot(width))[0]
    slot = reader.read_slot(f.width)
    if f.kind == TEXT:
        end = slot.find(b"\0")
        return slot if end < 0 else slot[:end]
    return slot


# ---- the bodies --------------------------------------------------------------------
# Wire widths: a 128-byte record slot travels as 127 bytes, 16-, 36- and 127-byte
# slots at full width. Field order is the wire order, which is not always the
# record's (byte1 of the file-access requests goes before value1).

def _f(name, kind, width=0, repeat=1, entry=()):
    return Field(name, kind, width, repeat, entry)


ENTRY_V1 = (_f("text", TEXT, 127), _f("wordValue", U16, 2), _f("byteValue", U8, 1))
ENTRY_V2 = (_f("text", VAR), _f("wordValue", U16, 2), _f("byteValue", U8, 1))
TRAILER_V1 = _f("trailer", TEXT, 127, repeat=3)
TRAILER_V2 = _f("trailer", VAR, repeat=3)

REQUEST = "request"
RESPONSE = "response"

# (kind, version, direction) -> Record, named after the terminal's record.
RECORDS = {
    (Kind.DB, 1, REQUEST): Record("gReqDB", (
        _f("text1", TEXT, 127), _f("text2", TEXT, 127),
        _f("varText", ZERO),
        _f("listA", LIST, entry=ENTRY_V1), _f("listB", LIST, entry=ENTRY_V1),
        _f("downloadTag", TEXT, 16), TRAILER_V1)),
    (Kind.DB, 1, RESPONSE): Record("gResDB", (
        _f("value1", I32, 4), _f("list", LIST, entry=ENTRY_V1), TRAILER_V1)),
    (Kind.DB, 2, REQUEST): Record("gReqDB2", (
        _f("text1", TEXT, 127), _f("text2", TEXT, 127),
        _f("varText", VAR),
        _f("listA", LIST, entry=ENTRY_V2), _f("listB", LIST, entry=ENTRY_V2),
        _f("downloadTag", TEXT, 36), TRAILER_V2)),
    (Kind.DB, 2, RESPONSE): Record("gResDB2", (
        _f("value1", I32, 4), _f("list", LIST, entry=ENTRY_V2), TRAILER_V2)),

    (Kind.FILE_ACCESS, 1, REQUEST): Record("gReqFAccess", (
        _f("text1", TEXT, 127), _f("text2", TEXT, 127), _f("byte1", U8, 1), _f("value1", I32, 4),
        _f("byte2", U8, 1), _f("data", BYTES, 126), TRAILER_V1)),
    (Kind.FILE_ACCESS, 1, RESPONSE): Record("gResFAccess", (
        _f("value1", I32, 4), _f("value2", I32, 4), _f("byte1", U8, 1),
        _f("data", BYTES, 126), TRAILER_V1)),
    (Kind.FILE_ACCESS, 2, REQUEST): Record("gReqFAccess2", (
        _f("text1", TEXT, 127), _f("text2", TEXT, 127), _f("byte1", U8, 1), _f("value1", I32, 4),
        _f("word1", U16, 2), _f("data", VAR), TRAILER_V2)),
    (Kind.FILE_ACCESS, 2, RESPONSE): Record("gResFAccess2", (
        _f("value1", I32, 4), _f("value2", I32, 4), _f("word1", U16, 2),
        _f("data", VAR), TRAILER_V2)),

    (Kind.FILE_TRANSFER, 1, REQUEST): Record("gReqFTrance", (
        _f("directory", TEXT, 127), _f("fileName", TEXT, 127), _f("fileExtra", TEXT, 16), TRAILER_V1)),
    (Kind.FILE_TRANSFER, 1, RESPONSE): Record("gResFTrance", (
        _f("value1", I32, 4), _f("word1", U16, 2),
        _f("byte1", U8, 1), _f("byte2", U8, 1), _f("byte3", U8, 1), _f("byte4", U8, 1),
        _f("byte5", U8, 1), TRAILER_V1)),
    (Kind.FILE_TRANSFER, 2, REQUEST): Record("gReqFTrance2", (
        _f("directory", TEXT, 127), _f("fileName", TEXT, 127), _f("fileExtra", TEXT, 36), TRAILER_V2)),
    (Kind.FILE_TRANSFER, 2, RESPONSE): Record("gResFTrance2", (
        _f("value1", I32, 4), _f("word1", U16, 2),
        _f("byte1", U8, 1), _f("byte2", U8, 1), _f("byte3", U8, 1), _f("byte4", U8, 1),
        _f("byte5", U8, 1), TRAILER_V2)),

    (Kind.USER, 1, REQUEST): Record("gReqUSER", (
        _f("value1", I32, 4), _f("fileFlag", U8, 1),
        _f("directory", TEXT, 127), _f("fileName", TEXT, 127), _f("fileExtra", TEXT, 16), TRAILER_V1)),
    (Kind.USER, 1, RESPONSE): Record("gResUSER", (
        _f("value1", I32, 4), _f("value2", I32, 4), _f("fileFlag", U8, 1),
        _f("directory", TEXT, 127), _f("fileName", TEXT, 127), _f("fileExtra", TEXT, 16), TRAILER_V1)),
    (Kind.USER, 2, REQUEST): Record("gReqUSER2", (
        _f("value1", I32, 4), _f("fileFlag", U8, 1),
        _f("directory", TEXT, 127), _f("fileName", TEXT, 127), _f("fileExtra", TEXT, 36), TRAILER_V2)),
    (Kind.USER, 2, RESPONSE): Record("gResUSER2", (
        _f("value1", I32, 4), _f("value2", I32, 4), _f("fileFlag", U8, 1),
        _f("directory", TEXT, 127), _f("fileName", TEXT, 127), _f("fileExtra", TEXT, 36), TRAILER_V2)),
}

# Sizes of the terminal's records: (kind, version) -> (request, response).
RECORD_SIZES = {
    (Kind.DB, 1): (10456, 5288), (Kind.DB, 2): (1196, 464),
    (Kind.FILE_ACCESS, 1): (784, 524), (Kind.FILE_ACCESS, 2): (300, 44),
    (Kind.FILE_TRANSFER, 1): (656, 412), (Kind.FILE_TRANSFER, 2): (316, 52),
    (Kind.USER, 1): (664, 668), (Kind.USER, 2): (324, 328),
}


def check_field_names(direction, values, kind=None, version=None):
    """Raises UnknownField unless every name of values is a field of a record of the
    direction (of that kind and version, when given). For scripts, before any exchange."""
    if not values:
        return
    keys = [key for key in RECORDS if key[2] == direction and (kind is None or key[0] == kind)
            and (version is None or key[1] == version)]
    if not keys:
        raise ValueError("no %s record for kind %r version %r" % (direction, kind, version))
    records = [RECORDS[key] for key in keys]
    names = {name for r in records for name in r.field_names()}
    unknown = [name for name in values if name not in names]
    if unknown:
        raise UnknownField("no %s record %shas field %s; fields: %s" % (
            direction, "of kind %s " % Kind(kind).name if kind is not None else "",
            ", ".join(map(str, unknown)),
            "; ".join("%s: %s" % (r.name, ", ".join(r.field_names())) for r in records)))


def record_for(kind, version, direction):
    """The Record of a kind (Kind or 0-3), version (1 or 2) and direction (REQUEST/RESPONSE)."""
    try:
        return RECORDS[(Kind(kind), version, direction)]
    except (KeyError, ValueError):
        raise ValueError("no %s record for kind %r version %r" % (direction, kind, version)) from None


# ---- file-info rules ---------------------------------------------------------------

DOWNLOAD_DIRECTORY = b".\\"


def download_file_name(own_address):
    return b"DL_%s.txt" % dotted_address(own_address).encode("ascii")


def request_file_info(kind, values, file_port, own_address):
    """The file-info section the terminal attaches to a request, or None."""
    kind = Kind(kind)
    if kind == Kind.DB:
        tag = values.get("downloadTag", b"")
        if not tag:
            return None
        return FileInfo(file_port, DOWNLOAD_DIRECTORY, download_file_name(own_address), tag)
    if kind == Kind.FILE_TRANSFER:
        return FileInfo(file_port, values.get("directory", b""), values.get("fileName", b""),
                        values.get("fileExtra", b""))
    if kind == Kind.USER:
        if not values.get("fileFlag", 0):
            return FileInfo(file_port)
        return FileInfo(file_port, values.get("directory", b""), values.get("fileName", b""),
                        values.get("fileExtra", b""))
    return None


def response_file_info(kind, values, file_port):
    """The file-info section the response encoder builds: only a user response with fileFlag set."""
    if Kind(kind) == Kind.USER and values.get("fileFlag", 0):
        return FileInfo(file_port, values.get("directory", b""), values.get("fileName", b""),
                        values.get("fileExtra", b""))
    return None


# ---- payload level -----------------------------------------------------------------

_BY_RULE = object()


def encode_request(kind, version, values=None, *, file_port=0, own_address=0):
    """Payload of a request as the terminal builds it, file-info section included."""
    values = values or {}
    body = record_for(kind, version, REQUEST).encode(values)
    return Payload.build(body, request_file_info(kind, values, file_port, own_address))


def request_version(kind, payload):
    """The record version (1 or 2) whose layout a request body has, None when neither fits.

    The wire carries no version; a body that fits both is taken as version 1.
    """
    body = payload.plain_body()
    for version in (1, 2):
        if record_for(kind, version, REQUEST).matches(body):
            return version
    return None


def decode_request(kind, version, payload):
    """(field dict, FileInfo or None) of a received request payload."""
    return record_for(kind, version, REQUEST).decode(payload.plain_body()), payload.read_file_info()


def encode_response(kind, version, values=None, *, file_port=0, file_info=_BY_RULE):
    """Payload of a response. By default its file-info section follows the encoder's rule
    (user responses with fileFlag set); pass file_info (a FileInfo or None) to choose it,
    for instance to offer a file with a DB response to code 3 or 11 or a file-transfer
    response to code 31."""
    values = values or {}
    body = record_for(kind, version, RESPONSE).encode(values)
    if file_info is _BY_RULE:
        file_info = response_file_info(kind, values, file_port)
    return Payload.build(body, file_info)


def decode_response(kind, version, payload):
    """(field dict, FileInfo or None) of a received response payload."""
    return record_for(kind, version, RESPONSE).decode(payload.plain_body()), payload.read_file_info()
