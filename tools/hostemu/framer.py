"""Cuts whole messages out of a TCP byte stream fed in arbitrary pieces.

Messages travel back to back with no framing of their own: the receiver reads
the 12-byte header, asks the message class how long the message is (see
hostemu.messages.wire_size) and reads the rest. A frame that cannot be read is
dropped the way the terminal drops it: a header of no message type, or with a
length its class cannot have, loses its 12 bytes; a frame whose body breaks its
class's rules loses all its bytes. Each drop is kept in `errors`.
"""

from .errors import FramingError, ProtocolError
from .messages import parse_message, wire_size
from .wire import HEADER_SIZE, parse_header


class StreamFramer:
    def __init__(self):
        self._buffer = bytearray()
        self.errors = []   # FramingError per dropped frame, oldest first

    @property
    def pending(self):
        """Bytes held back waiting for the rest of a message."""
        return len(self._buffer)

    def feed(self, data):
        """Take the next bytes of the stream; return the messages they complete, in order."""
        self._buffer += data
        messages = []
        while len(self._buffer) >= HEADER_SIZE:
            header = parse_header(self._buffer)
            try:
                size = wire_size(header)
            except ProtocolError as exc:
                self._drop(HEADER_SIZE, header, exc)
                continue
            if len(self._buffer) < size:
                break
            frame = bytes(self._buffer[:size])
            del self._buffer[:size]
            try:
                messages.append(parse_message(frame))
            except ProtocolError as exc:
                self.errors.append(FramingError("dropped %d-byte frame %s: %s" % (size, header, exc)))
        return messages

    def _drop(self, count, header, exc):
        del self._buffer[:count]
        self.errors.append(FramingError("dropped header %s: %s" % (header, exc)))
