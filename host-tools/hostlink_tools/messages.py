"""Message classes and their full wire form (header plus body).

Each class packs itself to bytes and parses itself from exactly its wire form,
following the receiving rules of the terminal:

- Cancel, Query, Timeout, Retransmit: header only, whatever `length` says.
- Answer: up to 4 body bytes (`length` 12 to 16); missing bytes read as zero.
- Result: no body (`length` 12) or the whole 16-byte body (`length` 28).
- TimeSetting: always 8 body bytes; the terminal sends 12 in `length`.
- Test: defined, 20000-byte body, 12 in `length`; never accepted from the wire.
- Request, Response: payload (hostlink_tools.payload) of `length` - 12 bytes.
"""

import struct
from dataclasses import dataclass, field
from typing import ClassVar, Optional

from .errors import WireError
from .payload import CONTENT_CAPACITY, SECTION_HEADER_SIZE, Payload
from .wire import (HEADER_SIZE, Header, Kind, MessageType, kind_of,
                   pack_header, parse_header)

TEST_TEXT_SIZE = 20000
MAX_DATA_MESSAGE = HEADER_SIZE + SECTION_HEADER_SIZE + CONTENT_CAPACITY


@dataclass
class Message:
    TYPE: ClassVar[int] = 0
    NAME: ClassVar[str] = "Base"
    CREATED_LENGTH: ClassVar[int] = HEADER_SIZE

    code: int = 0
    sequence: int = 0
    # Header `length`; None means what the terminal puts there for a new message.
    length: Optional[int] = field(default=None, compare=False)

    def header_length(self):
        return self.CREATED_LENGTH if self.length is None else self.length

    def body_bytes(self):
        return b""

    def _checked_body(self):
        try:
            return self.body_bytes()
        except struct.error as exc:
            raise ValueError("%s body field out of range: %s" % (self.NAME, exc)) from None

    def header(self):
        return Header(self.TYPE, self.code, self.header_length(), self.sequence)

    def size(self):
        """Wire size as the receiver counts it (Size() on the terminal)."""
        return self.wire_size(self.header())

    def pack(self):
        """Header and as much of the body as a receiver of this header reads."""
        header = self.header()
        body = self._checked_body()
        wanted = self.wire_size(header) - HEADER_SIZE
        if wanted > len(body):
            raise ValueError("%s length %d announces more than its %d body bytes"
                             % (self.NAME, header.length, len(body)))
        return pack_header(*header) + body[:wanted]

    @classmethod
    def wire_size(cls, header):
        """Total bytes the receiver reads for this header; raises WireError if it cannot."""
        return HEADER_SIZE

    @classmethod
    def from_body(cls, header, body):
        return cls(code=header.code, sequence=header.sequence, length=header.length)


class Cancel(Message):
    TYPE = MessageType.CANCEL
    NAME = "Cancel"


class Query(Message):
    TYPE = MessageType.QUERY
    NAME = "Query"


class Timeout(Message):
    TYPE = MessageType.TIMEOUT
    NAME = "Timeout"


class Retransmit(Message):
    TYPE = MessageType.RETRANSMIT
    NAME = "Retransmit"


@dataclass
class Answer(Message):
    TYPE: ClassVar[int] = MessageType.ANSWER
    NAME: ClassVar[str] = "Answer"
    CREATED_LENGTH: ClassVar[int] = 16
    BODY: ClassVar[int] = 4

    answer: int = 0

    def body_bytes(self):
        return struct.pack("<i", self.answer)

    @classmethod
    def wire_size(cls, header):
        if not HEADER_SIZE <= header.length <= HEADER_SIZE + cls.BODY:
            raise WireError("Answer length %d outside 12..16" % header.length)
        return header.length

    @classmethod
    def from_body(cls, header, body):
        (answer,) = struct.unpack("<i", body.ljust(cls.BODY, b"\0"))
        return cls(header.code, header.sequence, header.length, answer)


@dataclass
class Result(Message):
    TYPE: ClassVar[int] = MessageType.RESULT
    NAME: ClassVar[str] = "Result"
    CREATED_LENGTH: ClassVar[int] = 28
    BODY: ClassVar[int] = 16

    result: int = 0
    request_code: int = 0
    error: int = 0
    detail: int = 0

    def body_bytes(self):
        return struct.pack("<iIii", self.result, self.request_code, self.error, self.detail)

    @classmethod
    def wire_size(cls, header):
        if header.length not in (HEADER_SIZE, HEADER_SIZE + cls.BODY):
            raise WireError("Result length %d is neither 12 nor 28" % header.length)
        return header.length

    @classmethod
    def from_body(cls, header, body):
        values = struct.unpack("<iIii", body) if body else (0, 0, 0, 0)
        return cls(header.code, header.sequence, header.length, *values)


@dataclass
class TimeSetting(Message):
    TYPE: ClassVar[int] = MessageType.TIME_SETTING
    NAME: ClassVar[str] = "TimeSetting"
    BODY: ClassVar[int] = 8

    year: int = 0
    month: int = 0
    day: int = 0
    hour: int = 0
    minute: int = 0
    second: int = 0
    spare: int = 0

    def body_bytes(self):
        return struct.pack("<H6B", self.year, self.month, self.day, self.hour,
                           self.minute, self.second, self.spare)

    @classmethod
    def wire_size(cls, header):
        return HEADER_SIZE + cls.BODY

    @classmethod
    def from_body(cls, header, body):
        return cls(header.code, header.sequence, header.length, *struct.unpack("<H6B", body))


@dataclass
class Test(Message):
    TYPE: ClassVar[int] = MessageType.TEST
    NAME: ClassVar[str] = "Test"

    text: bytes = b""

    def body_bytes(self):
        if len(self.text) >= TEST_TEXT_SIZE:
            raise ValueError("Test text must leave room for its terminator")
        return bytes(self.text).ljust(TEST_TEXT_SIZE, b"\0")

    @classmethod
    def wire_size(cls, header):
        return HEADER_SIZE + TEST_TEXT_SIZE

    @classmethod
    def from_body(cls, header, body):
        # The terminal cannot create a Test, so it never takes one from the wire.
        raise WireError("a Test header yields no message")


@dataclass
class DataMessage(Message):
    CREATED_LENGTH: ClassVar[int] = 0

    payload: Optional[Payload] = None

    def header_length(self):
        if self.length is not None:
            return self.length
        size = self.payload.size() if self.payload is not None else 0
        return HEADER_SIZE + size if size else 0

    def body_bytes(self):
        return self.payload.pack() if self.payload is not None else b""

    def pack(self):
        header = self.header()
        body = self.body_bytes()
        if self.wire_size(header) != HEADER_SIZE + len(body):
            raise ValueError("%s length %d disagrees with its %d body bytes"
                             % (self.NAME, header.length, len(body)))
        return pack_header(*header) + body

    @classmethod
    def wire_size(cls, header):
        if header.length == 0:
            return HEADER_SIZE
        if header.length < HEADER_SIZE:
            raise WireError("%s length %d is below the header" % (cls.NAME, header.length))
        if header.length > MAX_DATA_MESSAGE:
            raise WireError("%s length %d exceeds %d" % (cls.NAME, header.length, MAX_DATA_MESSAGE))
        return header.length

    @classmethod
    def from_body(cls, header, body):
        if not body:
            return cls(header.code, header.sequence, header.length, None)
        if kind_of(header.code) == Kind.NONE:
            raise WireError("%s code %d has no kind and cannot carry a body" % (cls.NAME, header.code))
        return cls(header.code, header.sequence, header.length, Payload.parse(body))


class Request(DataMessage):
    TYPE = MessageType.REQUEST
    NAME = "Request"


class Response(DataMessage):
    TYPE = MessageType.RESPONSE
    NAME = "Response"


MESSAGE_CLASSES = {cls.TYPE: cls for cls in (
    Request, Response, Result, Cancel, Query, Answer, Timeout, Retransmit, TimeSetting, Test)}


def class_for(type_number):
    """The class a received header of this type builds; Test and unknown types build none."""
    cls = MESSAGE_CLASSES.get(type_number)
    if cls is None or cls is Test:
        raise WireError("type %d yields no message" % type_number)
    return cls


def wire_size(header):
    """Total bytes of the message that starts with header, as the terminal reads it."""
    return class_for(header.type).wire_size(header)


def parse_message(data):
    """The message whose complete wire form is data."""
    header = parse_header(data)
    cls = class_for(header.type)
    size = cls.wire_size(header)
    if len(data) != size:
        raise WireError("%s needs %d bytes, got %d" % (cls.NAME, size, len(data)))
    return cls.from_body(header, bytes(data[HEADER_SIZE:]))


def reply(cls, to, **fields):
    """A new message of cls carrying the code and sequence of the message it answers."""
    return cls(code=to.code, sequence=to.sequence, **fields)
