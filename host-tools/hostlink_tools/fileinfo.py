"""The file-info section that names a file travelling beside a request or response.

Four length-prefixed fields: port (u16, 2 bytes), then directory, fileName and
extra, each sent as its text and a terminating zero byte. Texts are bytes.
"""

import struct
from dataclasses import dataclass

from .errors import CodecError
from .fields import FieldReader, put_field

# Record widths the terminal keeps when it reads a section.
DIRECTORY_WIDTH = 127
FILE_NAME_WIDTH = 127
EXTRA_WIDTH = 36


@dataclass(frozen=True)
class FileInfo:
    port: int = 0
    directory: bytes = b""
    file_name: bytes = b""
    extra: bytes = b""

    def names_file(self):
        """True when at least one text is non-empty: the terminal then starts a transfer."""
        return bool(self.directory or self.file_name or self.extra)


def _text(name, value):
    if not isinstance(value, (bytes, bytearray)):
        raise TypeError("%s must be bytes" % name)
    if b"\0" in value:
        raise ValueError("%s must not hold a zero byte" % name)
    return bytes(value)


def encode_file_info(info):
    """Wire form of the section."""
    if not 0 <= info.port <= 0xFFFF:
        raise ValueError("port %d does not fit 16 bits" % info.port)
    parts = [put_field(struct.pack("<H", info.port))]
    for name in ("directory", "file_name", "extra"):
        parts.append(put_field(_text(name, getattr(info, name)) + b"\0"))
    return b"".join(parts)


def _until_zero(raw):
    end = raw.find(b"\0")
    return raw if end < 0 else raw[:end]


def decode_file_info(section):
    """FileInfo from the section's bytes; the fields must end exactly at its end.

    A port field shorter than 2 bytes fills the low byte (the terminal's slot
    rule); each text runs to its first zero byte, at full length.
    """
    reader = FieldReader(section)
    (port,) = struct.unpack("<H", reader.read_slot(2))
    texts = [_until_zero(reader.read_raw()) for _ in range(3)]
    reader.expect_end()
    return FileInfo(port, *texts)


def terminal_view(info):
    """The FileInfo as the terminal's record holds it: texts cut to its slot widths."""
    return FileInfo(info.port, info.directory[:DIRECTORY_WIDTH],
                    info.file_name[:FILE_NAME_WIDTH], info.extra[:EXTRA_WIDTH])
