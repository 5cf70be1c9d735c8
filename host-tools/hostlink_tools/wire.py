"""The 12-byte message header, message type numbers and names, request kinds.

Header layout (little-endian): type u16, code u16, length u32, sequence u32.
`length` is the sender's total message length, header included, except for the
quirks handled in hostlink_tools.messages (TimeSetting and Test carry 12 there).
"""

import enum
import struct
from collections import namedtuple

from .errors import WireError

HEADER_SIZE = 12
_HEADER = struct.Struct("<HHII")


class MessageType(enum.IntEnum):
    REQUEST = 1
    RESPONSE = 2
    RESULT = 3
    CANCEL = 4
    QUERY = 5
    ANSWER = 6
    TIMEOUT = 7
    RETRANSMIT = 8
    TIME_SETTING = 9
    TEST = 32767


MESSAGE_NAMES = {
    MessageType.REQUEST: "Request",
    MessageType.RESPONSE: "Response",
    MessageType.RESULT: "Result",
    MessageType.CANCEL: "Cancel",
    MessageType.QUERY: "Query",
    MessageType.ANSWER: "Answer",
    MessageType.TIMEOUT: "Timeout",
    MessageType.RETRANSMIT: "Retransmit",
    MessageType.TIME_SETTING: "TimeSetting",
    MessageType.TEST: "Test",
}


def message_name(type_number):
    """The class name for a type number, "Base" for a number that is no message type."""
    try:
        return MESSAGE_NAMES[MessageType(type_number)]
    except ValueError:
        return "Base"


def is_message_type(type_number):
    return type_number in MessageType._value2member_map_


class Kind(enum.IntEnum):
    """Request kind selected by the request code."""

    DB = 0
    FILE_ACCESS = 1
    FILE_TRANSFER = 2
    USER = 3
    NONE = 4


def kind_of(code):
    """Kind of a request code: 1-11 DB, 20-21 file access, 30-31 file transfer, 40 user."""
    if 1 <= code <= 11:
        return Kind.DB
    if code in (20, 21):
        return Kind.FILE_ACCESS
    if code in (30, 31):
        return Kind.FILE_TRANSFER
    if code == 40:
        return Kind.USER
    return Kind.NONE


Header = namedtuple("Header", "type code length sequence")


def _check_range(name, value, bits):
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError("%s must be an int" % name)
    if not 0 <= value < (1 << bits):
        raise ValueError("%s %d does not fit %d bits" % (name, value, bits))


def pack_header(type_number, code, length, sequence):
    """The 12 header bytes; every value must fit its unsigned width."""
    _check_range("type", type_number, 16)
    _check_range("code", code, 16)
    _check_range("length", length, 32)
    _check_range("sequence", sequence, 32)
    return _HEADER.pack(type_number, code, length, sequence)


def parse_header(data):
    """Header from the first 12 bytes of data; values are taken as they stand."""
    if len(data) < HEADER_SIZE:
        raise WireError("header needs 12 bytes, got %d" % len(data))
    return Header(*_HEADER.unpack_from(data, 0))


def dotted_address(address):
    """IPv4 number (first group in the high byte) as dotted decimal text."""
    _check_range("address", address, 32)
    return ".".join(str((address >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def address_number(text):
    """Dotted decimal text as an IPv4 number, first group in the high byte."""
    groups = text.split(".")
    if len(groups) != 4 or not all(g.isdigit() and int(g) < 256 for g in groups):
        raise ValueError("not a dotted IPv4 address: %r" % text)
    value = 0
    for g in groups:
        value = (value << 8) | int(g)
    return value
