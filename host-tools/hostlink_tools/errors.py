"""Exceptions raised by the host emulator when bytes or values break the protocol.

Every decoder and encoder raises one of these instead of returning a status, so a
caller can tell a malformed peer (ProtocolError and its kinds) from its own bad
input (ValueError/TypeError raised by the field checks). A host's session raises
ScriptError and its kinds when the terminal goes quiet, goes away or does what a
script did not expect.
"""


class ProtocolError(ValueError):
    """Bytes that do not form what the protocol allows."""


class WireError(ProtocolError):
    """A header or control message body that cannot be read."""


class FramingError(ProtocolError):
    """A frame in the byte stream that cannot be cut out or parsed."""


class CodecError(ProtocolError):
    """A payload body or file-info section that does not match its record."""


class CompressionError(ProtocolError):
    """CompressBody/ExpandBody failure; `code` is the negative result the terminal reports."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class ScriptError(Exception):
    """A script step found something other than it was told to expect."""


class HostTimeout(ScriptError):
    """Nothing arrived in time."""


class PeerClosed(ScriptError):
    """The terminal closed the connection."""
