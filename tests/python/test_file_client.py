"""The host side of the file service against a scripted terminal end."""

import socket
import struct
import threading
import time
import unittest
import zlib

from hostlink_tools import file_client


def _read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            break
        data += chunk
    return data


class ScriptedTerminal:
    """Accepts one connection, reads one message as the wire form says, and
    sends back the scripted answer bytes."""

    def __init__(self, answer, port=0, listen=True):
        self.answer = answer
        self.received = None
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        if listen:
            self.start()

    def start(self):
        self.sock.listen(1)
        self.thread.start()

    def _serve(self):
        conn, _ = self.sock.accept()
        with conn:
            conn.settimeout(10)
            head = _read_exact(conn, 8)
            op, _, path_length = struct.unpack("<BBH", head[4:8])
            rest = _read_exact(conn, path_length)
            if op == file_client.OP_PUT:
                size_bytes = _read_exact(conn, 8)
                (size,) = struct.unpack("<Q", size_bytes)
                rest += size_bytes + _read_exact(conn, size + 4)
            elif op == file_client.OP_ABORT:
                rest += _read_exact(conn, 4)
            self.received = head + rest
            conn.sendall(self.answer)
        self.sock.close()

    def join(self):
        self.thread.join(10)


def _get_answer(data, crc=None):
    crc = zlib.crc32(data) if crc is None else crc
    return struct.pack("<iQ", 0, len(data)) + data + struct.pack("<I", crc)


class FileClientTest(unittest.TestCase):
    def test_put_sends_the_wire_form_and_returns_the_status(self):
        for status in (0, -1):
            with self.subTest(status=status):
                terminal = ScriptedTerminal(struct.pack("<i", status))
                result = file_client.put_file("127.0.0.1", terminal.port, "\\DL_1.txt", b"abc", timeout=5)
                terminal.join()
                self.assertEqual(result, status)
                self.assertEqual(terminal.received,
                                 b"HLFX\x01\x00\x09\x00\\DL_1.txt" + struct.pack("<Q", 3) + b"abc" +
                                 struct.pack("<I", 0x352441C2))

    def test_get_returns_the_file_or_the_status(self):
        data = bytes(range(256)) * 40
        cases = [
            (_get_answer(data), (0, data)),
            (struct.pack("<i", -309), (-309, None)),
        ]
        for answer, expected in cases:
            with self.subTest(expected=expected[0]):
                terminal = ScriptedTerminal(answer)
                self.assertEqual(file_client.get_file("127.0.0.1", terminal.port, "a/b.bin", timeout=5), expected)
                terminal.join()
                self.assertEqual(terminal.received, b"HLFX\x02\x00\x07\x00a/b.bin")

    def test_get_rejects_a_wrong_crc_and_a_short_answer(self):
        data = b"payload"
        for answer in (_get_answer(data, crc=zlib.crc32(data) ^ 1), _get_answer(data)[:-2]):
            with self.subTest(answer=answer):
                terminal = ScriptedTerminal(answer)
                with self.assertRaises(file_client.FileTransferError):
                    file_client.get_file("127.0.0.1", terminal.port, "x", timeout=5)
                terminal.join()

    def test_abort_carries_the_status_and_no_path(self):
        terminal = ScriptedTerminal(struct.pack("<i", 0))
        self.assertEqual(file_client.abort("127.0.0.1", terminal.port, -309, timeout=5), 0)
        terminal.join()
        self.assertEqual(terminal.received, b"HLFX\x03\x00\x00\x00" + struct.pack("<i", -309))

    def test_host_that_is_early_retries_until_the_terminal_listens(self):
        terminal = ScriptedTerminal(struct.pack("<i", 0), listen=False)
        results = []
        host = threading.Thread(
            target=lambda: results.append(file_client.put_file("127.0.0.1", terminal.port, "f", b"", timeout=10)))
        host.start()
        time.sleep(0.2)  # let the host meet a refused port first
        terminal.start()
        host.join(10)
        terminal.join()
        self.assertEqual(results, [0])

    def test_nobody_listening_ends_with_a_time_out(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with self.assertRaises(TimeoutError):
            file_client.put_file("127.0.0.1", port, "f", b"", timeout=0.3)

    def test_path_length_is_checked_before_connecting(self):
        for path in ("", "p" * 260):
            with self.subTest(length=len(path)):
                with self.assertRaises(ValueError):
                    file_client.put_file("127.0.0.1", 1, path, b"")


if __name__ == "__main__":
    unittest.main()
