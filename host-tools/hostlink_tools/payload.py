"""Payload wire form: the body of a Request or Response message.

bodyLength u32, fileInfoLength u32, the compressed body (bodyLength bytes),
then the file-info section (fileInfoLength bytes, not compressed). A payload
without a body contributes nothing at all, not even the 8 length bytes.
"""

import struct
from dataclasses import dataclass

from .compression import BODY_CAPACITY, compress_body, expand_body
from .errors import CodecError
from .fileinfo import decode_file_info, encode_file_info

SECTION_HEADER_SIZE = 8
CONTENT_CAPACITY = BODY_CAPACITY  # body and file-info sections together
_LENGTHS = struct.Struct("<II")


@dataclass(frozen=True)
class Payload:
    body: bytes = b""        # compressed body section
    file_info: bytes = b""   # file-info section as sent

    def size(self):
        """Wire size: 8 + both sections, or 0 when there is no body."""
        if not self.body:
            return 0
        return SECTION_HEADER_SIZE + len(self.body) + len(self.file_info)

    def pack(self):
        if not self.body:
            if self.file_info:
                raise ValueError("a payload without a body cannot carry a file-info section")
            return b""
        if len(self.body) + len(self.file_info) > CONTENT_CAPACITY:
            raise ValueError("payload sections exceed %d bytes" % CONTENT_CAPACITY)
        return _LENGTHS.pack(len(self.body), len(self.file_info)) + self.body + self.file_info

    @classmethod
    def parse(cls, data):
        """Payload from exactly its wire form."""
        if len(data) < SECTION_HEADER_SIZE:
            raise CodecError("payload needs its 8 length bytes, got %d" % len(data))
        body_length, info_length = _LENGTHS.unpack_from(data, 0)
        if body_length + info_length > CONTENT_CAPACITY:
            raise CodecError("section lengths %d + %d exceed %d"
                             % (body_length, info_length, CONTENT_CAPACITY))
        if SECTION_HEADER_SIZE + body_length + info_length != len(data):
            raise CodecError("section lengths %d + %d disagree with %d payload bytes"
                             % (body_length, info_length, len(data)))
        body_end = SECTION_HEADER_SIZE + body_length
        return cls(bytes(data[SECTION_HEADER_SIZE:body_end]), bytes(data[body_end:]))

    @classmethod
    def build(cls, plain_body, file_info=None):
        """Payload from an uncompressed body and an optional FileInfo."""
        section = encode_file_info(file_info) if file_info is not None else b""
        return cls(compress_body(plain_body), section)

    def plain_body(self):
        """The expanded body (expanded once; a payload does not change)."""
        cached = self.__dict__.get("_plain")
        if cached is None:
            cached = expand_body(self.body)
            object.__setattr__(self, "_plain", cached)
        return cached

    def read_file_info(self):
        """The FileInfo of the section, or None when there is none."""
        if not self.file_info:
            return None
        return decode_file_info(self.file_info)
