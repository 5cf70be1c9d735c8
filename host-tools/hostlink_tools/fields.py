"""Length-prefixed fields, the unit of every payload body and file-info section.

A field is a 4-byte little-endian length L followed by L bytes. Reading follows
the terminal's rule for fixed slots: the slot takes the first min(L, width)
bytes, zero-filled to its width, and the reader always skips all L bytes.
"""

import struct

from .errors import CodecError

FIELD_PREFIX = 4
_U32 = struct.Struct("<I")


def put_field(data):
    """Wire form of one field holding data."""
    data = bytes(data)
    return _U32.pack(len(data)) + data


class FieldReader:
    """Reads fields in order from a body, refusing any that runs past its end."""

    def __init__(self, data):
        self._data = bytes(data)
        self._pos = 0

    @property
    def position(self):
        return self._pos

    def at_end(self):
        return self._pos == len(self._data)

    def read_raw(self):
        """All bytes of the next field."""
        if self._pos + FIELD_PREFIX > len(self._data):
            raise CodecError("field length at offset %d runs past the end (%d bytes)"
                             % (self._pos, len(self._data)))
        (length,) = _U32.unpack_from(self._data, self._pos)
        start = self._pos + FIELD_PREFIX
        if start + length > len(self._data):
            raise CodecError("field at offset %d announces %d bytes, %d remain"
                             % (self._pos, length, len(self._data) - start))
        self._pos = start + length
        return self._data[start:start + length]

    def read_slot(self, width):
        """The next field as a fixed slot of width bytes (cut or zero-filled)."""
        raw = self.read_raw()
        return raw[:width].ljust(width, b"\0")

    def expect_end(self):
        if not self.at_end():
            raise CodecError("%d bytes left over after the last field"
                             % (len(self._data) - self._pos))
