"""The library's exported records as ctypes structures, and their link to the codecs.

`fill(kind, version, direction, values)` turns a dict of codec field values
(hostlink_tools.codecs) into a record; `read(record, kind, version, direction, var)`
turns a record back into such a dict. Version-2 variable fields are handed
out as (slot offset, bytes) pairs when filling and read through `var(offset,
slot)` when reading, because where their bytes live depends on who holds the
record (the library's pool, its receive buffers, or the wire tool).
"""

import ctypes as C

from .codecs import LIST, RECORD_SIZES, REQUEST, RESPONSE, VAR, ZERO, record_for
from .wire import Kind

ENTRIES = 36


def _text(n):
    return C.c_char * n


def _bytes(n):
    return C.c_uint8 * n


class VarField(C.Structure):
    _fields_ = [("length", C.c_uint16), ("unused", _bytes(2)), ("address", C.c_uint32)]


class ListEntry(C.Structure):
    _fields_ = [("wordValue", C.c_uint16), ("unused1", _bytes(2)), ("byteValue", C.c_uint8),
                ("unused2", _bytes(3)), ("text", _text(128))]


class VarListEntry(C.Structure):
    _fields_ = [("wordValue", C.c_uint16), ("byteValue", C.c_uint8), ("unused", C.c_uint8),
                ("text", VarField)]


TRAILER_V1 = ("trailer", _text(127) * 3)
TRAILER_V2 = ("trailer", VarField * 3)


class HcReqDB(C.Structure):
    _fields_ = [("text1", _text(128)), ("text2", _text(128)), ("countA", C.c_uint8),
                ("unused1", _bytes(3)), ("listA", ListEntry * ENTRIES), ("countB", C.c_uint8),
                ("unused2", _bytes(3)), ("listB", ListEntry * ENTRIES),
                ("downloadTag", _text(16)), TRAILER_V1, ("unused3", _bytes(3))]


class HcResDB(C.Structure):
    _fields_ = [("value1", C.c_int32), ("count", C.c_uint8), ("unused1", _bytes(3)),
                ("list", ListEntry * ENTRIES), TRAILER_V1, ("unused2", _bytes(3))]


class HcReqFAccess(C.Structure):
    _fields_ = [("text1", _text(128)), ("text2", _text(128)), ("byte1", C.c_uint8),
                ("unused1", _bytes(3)), ("value1", C.c_int32), ("byte2", C.c_uint8),
                ("unused2", _bytes(3)), ("data", _bytes(126)), ("unused3", _bytes(3)),
                TRAILER_V1, ("unused4", _bytes(6))]


class HcResFAccess(C.Structure):
    _fields_ = [("value1", C.c_int32), ("value2", C.c_int32), ("byte1", C.c_uint8),
                ("unused1", _bytes(3)), ("data", _bytes(126)), ("unused2", _bytes(2)),
                TRAILER_V1, ("unused3", _bytes(3))]


class HcReqFTrance(C.Structure):
    _fields_ = [("directory", _text(128)), ("fileName", _text(128)), ("fileExtra", _text(16)),
                TRAILER_V1, ("unused", _bytes(3))]


_FT_RESPONSE_HEAD = [("value1", C.c_int32), ("word1", C.c_uint16), ("unused0", _bytes(2))] + [
    item for i in range(1, 6)
    for item in (("byte%d" % i, C.c_uint8), ("unused%d" % i, _bytes(3)))]


class HcResFTrance(C.Structure):
    _fields_ = _FT_RESPONSE_HEAD + [TRAILER_V1, ("unused6", _bytes(3))]


class HcReqUSER(C.Structure):
    _fields_ = [("value1", C.c_int32), ("fileFlag", C.c_uint8), ("unused1", _bytes(3)),
                ("directory", _text(128)), ("fileName", _text(128)), ("fileExtra", _text(16)),
                TRAILER_V1, ("unused2", _bytes(3))]


class HcResUSER(C.Structure):
    _fields_ = [("value1", C.c_int32), ("value2", C.c_int32), ("fileFlag", C.c_uint8),
                ("unused1", _bytes(3)), ("directory", _text(128)), ("fileName", _text(128)),
                ("fileExtra", _text(16)), TRAILER_V1, ("unused2", _bytes(3))]


class HcReqDB2(C.Structure):
    _fields_ = [("text1", _text(128)), ("text2", _text(128)), ("varText", VarField),
                ("countA", C.c_uint8), ("unused1", _bytes(3)), ("listA", VarListEntry * ENTRIES),
                ("countB", C.c_uint8), ("unused2", _bytes(3)), ("listB", VarListEntry * ENTRIES),
                ("downloadTag", _text(36)), TRAILER_V2]


class HcResDB2(C.Structure):
    _fields_ = [("value1", C.c_int32), ("count", C.c_uint8), ("unused1", _bytes(3)),
                ("list", VarListEntry * ENTRIES), TRAILER_V2]


class HcReqFAccess2(C.Structure):
    _fields_ = [("text1", _text(128)), ("text2", _text(128)), ("value1", C.c_int32),
                ("byte1", C.c_uint8), ("unused1", C.c_uint8), ("word1", C.c_uint16),
                ("unused2", _bytes(4)), ("data", VarField), TRAILER_V2]


class HcResFAccess2(C.Structure):
    _fields_ = [("value1", C.c_int32), ("value2", C.c_int32), ("word1", C.c_uint16),
                ("unused1", _bytes(2)), ("data", VarField), TRAILER_V2]


class HcReqFTrance2(C.Structure):
    _fields_ = [("directory", _text(128)), ("fileName", _text(128)), ("fileExtra", _text(36)),
                TRAILER_V2]


class HcResFTrance2(C.Structure):
    _fields_ = _FT_RESPONSE_HEAD + [TRAILER_V2]


class HcReqUSER2(C.Structure):
    _fields_ = [("value1", C.c_int32), ("fileFlag", C.c_uint8), ("unused1", _bytes(3)),
                ("directory", _text(128)), ("fileName", _text(128)), ("fileExtra", _text(36)),
                TRAILER_V2]


class HcResUSER2(C.Structure):
    _fields_ = [("value1", C.c_int32), ("value2", C.c_int32), ("fileFlag", C.c_uint8),
                ("unused1", _bytes(3)), ("directory", _text(128)), ("fileName", _text(128)),
                ("fileExtra", _text(36)), TRAILER_V2]


# (kind, version, direction) -> (structure, exported variable name)
RECORD_TYPES = {
    (Kind.DB, 1, REQUEST): (HcReqDB, "gReqDB"), (Kind.DB, 1, RESPONSE): (HcResDB, "gResDB"),
    (Kind.DB, 2, REQUEST): (HcReqDB2, "gReqDB2"), (Kind.DB, 2, RESPONSE): (HcResDB2, "gResDB2"),
    (Kind.FILE_ACCESS, 1, REQUEST): (HcReqFAccess, "gReqFAccess"),
    (Kind.FILE_ACCESS, 1, RESPONSE): (HcResFAccess, "gResFAccess"),
    (Kind.FILE_ACCESS, 2, REQUEST): (HcReqFAccess2, "gReqFAccess2"),
    (Kind.FILE_ACCESS, 2, RESPONSE): (HcResFAccess2, "gResFAccess2"),
    (Kind.FILE_TRANSFER, 1, REQUEST): (HcReqFTrance, "gReqFTrance"),
    (Kind.FILE_TRANSFER, 1, RESPONSE): (HcResFTrance, "gResFTrance"),
    (Kind.FILE_TRANSFER, 2, REQUEST): (HcReqFTrance2, "gReqFTrance2"),
    (Kind.FILE_TRANSFER, 2, RESPONSE): (HcResFTrance2, "gResFTrance2"),
    (Kind.USER, 1, REQUEST): (HcReqUSER, "gReqUSER"), (Kind.USER, 1, RESPONSE): (HcResUSER, "gResUSER"),
    (Kind.USER, 2, REQUEST): (HcReqUSER2, "gReqUSER2"),
    (Kind.USER, 2, RESPONSE): (HcResUSER2, "gResUSER2"),
}

for (_kind, _version, _direction), (_type, _name) in RECORD_TYPES.items():
    _sizes = RECORD_SIZES[(_kind, _version)]
    assert C.sizeof(_type) == _sizes[0 if _direction == REQUEST else 1], _name

COUNT_OF = {"listA": "countA", "listB": "countB", "list": "count"}


def record_type(kind, version, direction):
    return RECORD_TYPES[(Kind(kind), version, direction)][0]


def variable_name(kind, version, direction):
    return RECORD_TYPES[(Kind(kind), version, direction)][1]


def _field_offset(structure_type, name):
    return getattr(structure_type, name).offset


def _field_type(structure_type, name):
    return dict(structure_type._fields_)[name]


def _fill(record_bytes, structure_type, base, fields, values, var_items):
    for f in fields:
        if f.kind == ZERO:
            continue
        value = values.get(f.name, f.default())
        at = base + _field_offset(structure_type, f.name)
        if f.kind == LIST:
            entry_type = _field_type(structure_type, f.name)._type_
            record_bytes[base + _field_offset(structure_type, COUNT_OF[f.name])] = len(value)
            for i, entry in enumerate(value):
                _fill(record_bytes, entry_type, at + i * C.sizeof(entry_type), f.entry, entry,
                      var_items)
            continue
        items = value if f.repeat > 1 else [value]
        width = C.sizeof(_field_type(structure_type, f.name)) // len(items)
        for i, item in enumerate(items):
            _fill_one(record_bytes, at + i * width, f, item, var_items)


def _fill_one(record_bytes, at, f, value, var_items):
    if f.kind == VAR:
        record_bytes[at:at + 2] = len(value).to_bytes(2, "little")
        var_items.append((at, bytes(value)))
    elif f.kind in ("u8", "u16", "i32"):
        width = {"u8": 1, "u16": 2, "i32": 4}[f.kind]
        record_bytes[at:at + width] = value.to_bytes(width, "little", signed=f.kind == "i32")
    else:
        record_bytes[at:at + len(value)] = value


def fill(kind, version, direction, values=None):
    """(record bytes, [(VarField slot offset, bytes)]) for a dict of codec field values."""
    structure_type = record_type(kind, version, direction)
    record_bytes = bytearray(C.sizeof(structure_type))
    var_items = []
    _fill(record_bytes, structure_type, 0, record_for(kind, version, direction).fields,
          values or {}, var_items)
    return bytes(record_bytes), var_items


def var_slots(kind, version, direction):
    """Offsets of every VarField slot of a record (list entries of all 36 places)."""
    full = {f.name: [{} for _ in range(ENTRIES)]
            for f in record_for(kind, version, direction).fields if f.kind == LIST}
    _, items = fill(kind, version, direction, full)
    return [at for at, _ in items]


def _read(data, structure_type, base, fields, var):
    values = {}
    for f in fields:
        if f.kind == ZERO:
            continue
        at = base + _field_offset(structure_type, f.name)
        if f.kind == LIST:
            entry_type = _field_type(structure_type, f.name)._type_
            count = data[base + _field_offset(structure_type, COUNT_OF[f.name])]
            values[f.name] = [_read(data, entry_type, at + i * C.sizeof(entry_type), f.entry, var)
                              for i in range(min(count, ENTRIES))]
            continue
        width = C.sizeof(_field_type(structure_type, f.name)) // f.repeat
        items = [_read_one(data, at + i * width, f, var) for i in range(f.repeat)]
        values[f.name] = items if f.repeat > 1 else items[0]
    return values


def _read_one(data, at, f, var):
    if f.kind == VAR:
        return var(at, bytes(data[at:at + 8]))
    if f.kind in ("u8", "u16", "i32"):
        width = {"u8": 1, "u16": 2, "i32": 4}[f.kind]
        return int.from_bytes(data[at:at + width], "little", signed=f.kind == "i32")
    slot = bytes(data[at:at + f.width])
    if f.kind == "text":
        end = slot.find(b"\0")
        return slot if end < 0 else slot[:end]
    return slot


def read(data, kind, version, direction, var=None):
    """The codec field values a record's bytes hold; var(offset, slot bytes) gives VarField data."""
    structure_type = record_type(kind, version, direction)
    if var is None:
        def var(at, slot):
            raise ValueError("VarField at %d needs a reader" % at)
    return _read(bytes(data), structure_type, 0, record_for(kind, version, direction).fields, var)
