"""A stand-in for the terminal in the host emulator's tests: its message link and file service."""

import socket
import struct
import threading
import zlib

from hostlink_tools import file_client
from hostlink_tools.framer import StreamFramer


class TerminalLink:
    """One connection to the host, as the terminal makes for every exchange."""

    def __init__(self, port, address="127.0.0.1", timeout=5.0, source=None):
        self.sock = socket.create_connection((address, port), timeout=timeout,
                                             source_address=None if source is None else (source, 0))
        self.framer = StreamFramer()
        self._queue = []
        self.timeout = timeout

    def send(self, message):
        self.sock.sendall(message.pack())

    def send_raw(self, data):
        self.sock.sendall(data)

    def recv(self, timeout=None):
        """The next message from the host; None when it closed first."""
        self.sock.settimeout(self.timeout if timeout is None else timeout)
        while not self._queue:
            data = self.sock.recv(65536)
            if not data:
                return None
            self._queue.extend(self.framer.feed(data))
        return self._queue.pop(0)

    def recv_bytes(self, timeout=None):
        """Every byte until the host closes."""
        self.sock.settimeout(self.timeout if timeout is None else timeout)
        parts = []
        while True:
            data = self.sock.recv(65536)
            if not data:
                return b"".join(parts)
            parts.append(data)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise ConnectionError("short transfer")
        data += chunk
    return data


class FileService:
    """The terminal's file service: serves GET from `files`, stores PUT there, takes ABORT.

    Keys of `files` are the terminal paths as sent. Every transfer is kept in
    `transfers` as (op, path, status); `aborts` keeps the reported statuses.
    """

    def __init__(self, files=None, address="127.0.0.1"):
        self.files = dict(files or {})
        self.transfers = []
        self.sock = socket.create_server((address, 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self._stopping = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        self.done = threading.Condition()

    def _serve(self):
        while not self._stopping:
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            with conn:
                conn.settimeout(5)
                try:
                    self._one(conn)
                except (ConnectionError, OSError):
                    pass
            with self.done:
                self.done.notify_all()

    def _one(self, conn):
        head = _read_exact(conn, 8)
        op, _, length = struct.unpack("<BBH", head[4:8])
        path = _read_exact(conn, length)
        if op == file_client.OP_PUT:
            (size,) = struct.unpack("<Q", _read_exact(conn, 8))
            data = _read_exact(conn, size)
            _read_exact(conn, 4)
            self.files[path] = data
            self.transfers.append(("put", path, 0))
            conn.sendall(struct.pack("<i", 0))
        elif op == file_client.OP_GET:
            data = self.files.get(path)
            if data is None:
                self.transfers.append(("get", path, -309))
                conn.sendall(struct.pack("<i", -309))
                return
            self.transfers.append(("get", path, 0))
            conn.sendall(struct.pack("<iQ", 0, len(data)) + data +
                         struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF))
        elif op == file_client.OP_ABORT:
            (status,) = struct.unpack("<i", _read_exact(conn, 4))
            self.transfers.append(("abort", path, status))
            conn.sendall(struct.pack("<i", 0))

    def wait_transfers(self, count, timeout=5.0):
        with self.done:
            self.done.wait_for(lambda: len(self.transfers) >= count, timeout)
        return self.transfers

    def close(self):
        self._stopping = True
        self._thread.join()
        self.sock.close()
