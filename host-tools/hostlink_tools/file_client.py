"""Host side of the terminal's file service: one TCP connection per transfer.

The host connects to the terminal's file port and sends
    "HLFX", op (1 PUT, 2 GET, 3 ABORT), 0, path length (u16), path,
    PUT: size (u64), bytes, CRC-32;  ABORT (no path): status (i32).
The terminal answers a status (i32): 0 done, -309 not found, -1 refused;
a GET answered 0 goes on with size (u64), bytes and CRC-32. Little-endian.

The terminal listens only while it waits for a transfer, so a host that is
early finds the port refused; every call here retries until its time-out
(or, given `wait`, for that many seconds, the transfer itself then having
`timeout`), and gives up early once its `stop` (anything with is_set()) is set.
"""

import socket
import struct
import time
import zlib

MAGIC = b"HLFX"
OP_PUT = 1
OP_GET = 2
OP_ABORT = 3
PATH_MAX = 259

STATUS_DONE = 0
STATUS_REFUSED = -1
STATUS_NOT_FOUND = -309

_RETRY_PAUSE = 0.05


class FileTransferError(Exception):
    """The terminal's answer was cut short or did not match its CRC."""


class TransferStopped(Exception):
    """The caller's stop event was set before the terminal took the connection."""


def _encode_path(terminal_path):
    if isinstance(terminal_path, str):
        terminal_path = terminal_path.encode("cp932")
    path = bytes(terminal_path)
    if not 1 <= len(path) <= PATH_MAX:
        raise ValueError("terminal path must be 1 to %d bytes, not %d" % (PATH_MAX, len(path)))
    return path


def _head(op, path):
    return MAGIC + struct.pack("<BBH", op, 0, len(path)) + path


def _connect(host, port, deadline, stop=None):
    """Connects, retrying while the terminal is not listening yet."""
    while True:
        if stop is not None and stop.is_set():
            raise TransferStopped("stopped before %s:%d took a connection" % (host, port))
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("terminal file service at %s:%d did not accept" % (host, port))
        try:
            return socket.create_connection((host, port), timeout=left)
        except ConnectionRefusedError:
            time.sleep(min(_RETRY_PAUSE, max(0.0, deadline - time.monotonic())))


def _set_deadline(sock, deadline):
    left = deadline - time.monotonic()
    if left <= 0:
        raise TimeoutError("terminal file service did not answer in time")
    sock.settimeout(left)


def _recv_exact(sock, size, deadline):
    parts = []
    while size > 0:
        _set_deadline(sock, deadline)
        chunk = sock.recv(min(size, 65536))
        if not chunk:
            raise FileTransferError("terminal closed the connection %d bytes early" % size)
        parts.append(chunk)
        size -= len(chunk)
    return b"".join(parts)


def _send_and_read_status(sock, message, deadline):
    """Sends the message and returns the terminal's status.

    A terminal that refuses early may close while the rest is still on its
    way; its status is read when it arrived, otherwise the transfer counts
    as refused.
    """
    try:
        _set_deadline(sock, deadline)
        sock.sendall(message)
    except (BrokenPipeError, ConnectionResetError):
        try:
            data = sock.recv(4)
        except OSError:
            data = b""
        return struct.unpack("<i", data)[0] if len(data) == 4 else STATUS_REFUSED
    try:
        return struct.unpack("<i", _recv_exact(sock, 4, deadline))[0]
    except ConnectionResetError:
        return STATUS_REFUSED


def _open(host, port, timeout, wait, stop):
    """(socket, deadline of the transfer) once the terminal took the connection."""
    start = time.monotonic()
    sock = _connect(host, port, start + (timeout if wait is None else wait), stop)
    return sock, (start if wait is None else time.monotonic()) + timeout


def put_file(host, port, terminal_path, data, timeout=10.0, wait=None, stop=None):
    """Sends data to the terminal as terminal_path; returns the terminal's status."""
    data = bytes(data)
    message = (_head(OP_PUT, _encode_path(terminal_path)) + struct.pack("<Q", len(data)) + data +
               struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF))
    sock, deadline = _open(host, port, timeout, wait, stop)
    with sock:
        return _send_and_read_status(sock, message, deadline)


def get_file(host, port, terminal_path, timeout=10.0, stop=None):
    """Fetches terminal_path from the terminal.

    Returns (status, data): data is the file's bytes when status is 0, else None.
    Raises FileTransferError when the file arrives short or with a wrong CRC.
    """
    deadline = time.monotonic() + timeout
    message = _head(OP_GET, _encode_path(terminal_path))
    with _connect(host, port, deadline, stop) as sock:
        status = _send_and_read_status(sock, message, deadline)
        if status != STATUS_DONE:
            return status, None
        (size,) = struct.unpack("<Q", _recv_exact(sock, 8, deadline))
        parts = []
        left = size
        while left > 0:
            chunk = _recv_exact(sock, min(left, 1 << 20), deadline)
            parts.append(chunk)
            left -= len(chunk)
        data = b"".join(parts)
        (crc,) = struct.unpack("<I", _recv_exact(sock, 4, deadline))
        if crc != zlib.crc32(data) & 0xFFFFFFFF:
            raise FileTransferError("CRC-32 of %d received bytes does not match" % size)
        return status, data


def abort(host, port, status, timeout=10.0, wait=None, stop=None):
    """Reports status instead of a transfer (e.g. -309: no such file on the host).

    Returns the terminal's answer, 0 when it took the report.
    """
    message = _head(OP_ABORT, b"") + struct.pack("<i", status)
    sock, deadline = _open(host, port, timeout, wait, stop)
    with sock:
        return _send_and_read_status(sock, message, deadline)
