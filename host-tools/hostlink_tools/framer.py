"""Cuts whole messages out of a TCP byte stream fed in arbitrary pieces.

Messages travel back to back with no framing of their own: the receiver reads
the 12-byte header, asks the message class how long the message is (see
hostlink_tools.messages.wire_size) and reads the rest. A frame that cannot be read is
dropped the way the terminal drops it: a header of no message type, or with a
length its class cannot have, loses its 12 bytes; a frame whose body breaks its
class's rules loses all its bytes. Each drop is kept in `errors`.
"""

from collections import namedtuple

from .errors import FramingError, ProtocolError
from .messages import parse_message, wire_size
from .wire import HEADER_SIZE, parse_header

# A message cut out of the stream with the bytes it came in; for dropped bytes
# message is None and error says why.
Frame = namedtuple("Frame", "message raw error", defaults=(None,))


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
        return [frame.message for frame in self.feed_frames(data) if frame.message is not None]

    def feed_frames(self, data):
        """As feed, with each message's raw bytes beside it and the dropped bytes in their place."""
        self._buffer += data
        frames = []
        while len(self._buffer) >= HEADER_SIZE:
            header = parse_header(self._buffer)
            try:
                size = wire_size(header)
            except ProtocolError as exc:
                frames.append(self._drop(HEADER_SIZE, header, exc))
                continue
            if len(self._buffer) < size:
                break
            frame = bytes(self._buffer[:size])
            del self._buffer[:size]
            try:
                frames.append(Frame(parse_message(frame), frame))
            except ProtocolError as exc:
                error = FramingError("dropped %d-byte frame %s: %s" % (size, header, exc))
                self.errors.append(error)
                frames.append(Frame(None, frame, error))
        return frames

    def _drop(self, count, header, exc):
        raw = bytes(self._buffer[:count])
        del self._buffer[:count]
        error = FramingError("dropped header %s: %s" % (header, exc))
        self.errors.append(error)
        return Frame(None, raw, error)
