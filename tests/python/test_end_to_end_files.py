"""The real library against the host emulator: files beside requests and responses.

Files travel through the emulated terminal's file service; the host side is
the default host (hostlink_tools.default_host) or a script.
"""

import os
import random
import socket
import struct
import time
import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, TableTest, cleanup, run_all
from hostlink_tools.fileinfo import FileInfo
from hostlink_tools.host import steps as S
from hostlink_tools.messages import Query, Request, Result
from hostlink_tools.wire import Kind

OPEN = ("open", HOST_PORT, FILE_PORT, 0)
FILE_NOT_FOUND, FILE_SEND, FILE_RECV = -2035, -2020, -2021
BLOB = bytes(random.Random(41).randrange(256) for _ in range(150000))


def exchange(kind, version, values, code, *more):
    return [OPEN, ("timeouts", 7, 5), ("fill", kind, version, values), ("send", code, version)] + \
        list(more)


def read(path):
    with open(path, "rb") as f:
        return f.read()


STRANGER = "127.0.0.3"


def connect_file_service(session, source):
    """A socket from the address source to the terminal's file service."""
    deadline = time.monotonic() + 10
    while True:   # the terminal listens only while it waits
        sock = socket.socket()
        sock.bind((source, 0))
        sock.settimeout(10)
        try:
            sock.connect((session.terminal_address(), session.file_port()))
            return sock
        except ConnectionRefusedError:
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def stranger_transfer(session, op, path, data=b""):
    """What the terminal's file service answers a transfer from STRANGER (b"" for nothing)."""
    message = b"HLFX" + struct.pack("<BBH", op, 0, len(path)) + path
    if op == 1:
        message += struct.pack("<Q", len(data)) + data + b"\0\0\0\0"
    sock = connect_file_service(session, STRANGER)
    answer = b""
    with sock:
        try:
            sock.sendall(message)
            while chunk := sock.recv(4096):
                answer += chunk
        except (ConnectionResetError, BrokenPipeError):
            pass
    return answer


class Files(TableTest):

    def test_files_from_the_terminal_to_the_host(self):
        def stored(path, data):
            def check(outcome):
                self.assertEqual(outcome.results[3], 0)
                self.assertEqual(read(os.path.join(outcome.host_dir, *path.split("/"))), data)
            return check

        ft = {"directory": b"out", "fileName": b"report.txt", "fileExtra": b"x"}
        user = {"fileFlag": 1, "directory": b"up\\", "fileName": b"u.bin"}
        self.run_table([
            ("code 30, version 1", Scenario(exchange(Kind.FILE_TRANSFER, 1, ft, 30),
                                            terminal_files={"out/report.txt": b"report"}),
             stored("out/report.txt", b"report")),
            ("code 30, version 2", Scenario(exchange(Kind.FILE_TRANSFER, 2, ft, 30),
                                            terminal_files={"out/report.txt": BLOB}),
             stored("out/report.txt", BLOB)),
            ("code 40, version 1", Scenario(exchange(Kind.USER, 1, user, 40),
                                            terminal_files={"up/u.bin": b""}),
             stored("up/u.bin", b"")),
            ("code 40, version 2", Scenario(exchange(Kind.USER, 2, user, 40),
                                            terminal_files={"up/u.bin": BLOB[:999]}),
             stored("up/u.bin", BLOB[:999])),
        ])

    def test_files_from_the_host_to_the_terminal(self):
        def arrived(path, data):
            def check(outcome):
                self.assertEqual(outcome.results[3], 0)
                self.assertEqual(read(os.path.join(outcome.root, *path.split("/"))), data)
            return check

        def user_file(s):
            s.expect(Request)
            s.respond({"fileFlag": 1, "directory": b"dl", "fileName": b"user.dat"}, file=BLOB)
            s.expect(Result)
            s.result()

        fetch = {"directory": b"in", "fileName": b"data.bin"}
        self.run_table([
            ("code 31, version 1", Scenario(exchange(Kind.FILE_TRANSFER, 1, fetch, 31),
                                            host_files={"in/data.bin": BLOB}),
             arrived("in/data.bin", BLOB)),
            ("code 31, version 2", Scenario(exchange(Kind.FILE_TRANSFER, 2, fetch, 31),
                                            host_files={"in/data.bin": b"small"}),
             arrived("in/data.bin", b"small")),
            ("code 3 download", Scenario(exchange(Kind.DB, 1, {"downloadTag": b"MASTER"}, 3),
                                         host_files={"MASTER": b"master data"}),
             arrived("DL_127.0.0.1.txt", b"master data")),
            ("code 11 download, version 2",
             Scenario(exchange(Kind.DB, 2, {"downloadTag": b"T" * 36}, 11),
                      host_files={"T" * 36: BLOB}),
             arrived("DL_127.0.0.1.txt", BLOB)),
            ("code 40 response with a file",
             Scenario(exchange(Kind.USER, 1, {}, 40, ("read", Kind.USER, 1)), scripts=[user_file]),
             arrived("dl/user.dat", BLOB)),
        ])

    def test_files_move_with_the_host_given_to_port_open_and_no_one_else(self):
        # The settings name another host than the one the exchange goes to; a
        # third address tries the file service first and is turned away.
        elsewhere = {"host_address": "127.0.0.2"}

        def fetch(s):
            s.expect(Request)
            stranger = stranger_transfer(s, 2, b"up.txt")
            s.checked = stranger, s.fetch_file()[1]
            s.respond()
            s.expect(Result)
            s.result()

        def put(s):
            s.expect(Request)
            s.respond(file_info=FileInfo(0, b"in", b"data.bin"))
            stranger = stranger_transfer(s, 1, b"in\\data.bin", b"from a stranger")
            s.put_file(BLOB, b"in\\data.bin")
            s.checked = stranger, None
            s.expect(Result)
            s.result()

        def moved(path, data):
            def check(outcome):
                self.assertEqual(outcome.results[3], 0)
                stranger, fetched = outcome.sessions()[0].checked
                self.assertEqual(stranger, b"", "the third address got an answer")
                if path is None:
                    self.assertEqual(fetched, data)
                else:
                    self.assertEqual(read(os.path.join(outcome.root, path)), data)
            return check

        upload = {"fileName": b"up.txt"}
        download = {"directory": b"in", "fileName": b"data.bin"}
        self.run_table([
            ("terminal to host",
             Scenario(exchange(Kind.FILE_TRANSFER, 1, upload, 30), scripts=[fetch],
                      settings=elsewhere, terminal_files={"up.txt": b"upload"}),
             moved(None, b"upload")),
            ("host to terminal",
             Scenario(exchange(Kind.FILE_TRANSFER, 1, download, 31), scripts=[put],
                      settings=elsewhere),
             moved("in/data.bin", BLOB)),
        ])

    def test_transfers_that_fail(self):
        def result(code):
            def check(outcome):
                self.assertEqual(outcome.results[3], code)
            return check

        def no_file_comes(s):
            s.expect(Request)
            s.respond(file_info=FileInfo(0, b"in", b"never.bin"))
            s.silent()

        def escape(s):
            s.expect(Request)
            s.respond(file_info=FileInfo(0, b"..", b"escaped.txt"), file=b"x")
            s.checked = s.files[-1].status
            s.silent()

        def stalls_half_way(s):
            # The PUT starts, then no more bytes come: the terminal's wait ends,
            # the request call returns, and the PUT must go with its temporary file.
            s.expect(Request)
            s.respond(file_info=FileInfo(0, b"in", b"data.bin"))
            path = b"in\\data.bin"
            with connect_file_service(s, "127.0.0.1") as sock:
                sock.sendall(b"HLFX" + struct.pack("<BBH", 1, 0, len(path)) + path +
                             struct.pack("<Q", len(BLOB)) + BLOB[:1000])
                try:
                    s.checked = sock.recv(4096)   # b"" once the terminal drops it
                except (ConnectionResetError, socket.timeout) as exc:
                    s.checked = exc
            s.silent()

        def dropped_with_its_temporary_file(outcome):
            result(FILE_RECV)(outcome)
            self.assertEqual(outcome.sessions()[0].checked, b"")
            left = [name for _, _, names in os.walk(outcome.root) for name in names
                    if name.startswith(".hlfx-")]
            self.assertEqual(left, [])
            self.assertFalse(os.path.exists(os.path.join(outcome.root, "in", "data.bin")))

        def ends_at_the_request(code):
            # The file result ends the exchange at once: nothing follows the Request.
            def check(outcome):
                result(code)(outcome)
                sent = [type(m) for session in outcome.sessions() for m in session.messages()]
                self.assertEqual(sent, [Request])
            return check

        def nothing_escaped(outcome):
            result(FILE_RECV)(outcome)
            self.assertEqual(outcome.sessions()[0].checked, -1)   # the terminal refused it
            self.assertFalse(os.path.exists(os.path.join(outcome.work, "escaped.txt")))

        ft = {"directory": b"in", "fileName": b"data.bin"}
        self.run_table([
            ("a host path that leaves the terminal's folder",
             Scenario(exchange(Kind.FILE_TRANSFER, 1, ft, 31), scripts=[escape]),
             nothing_escaped),
            ("the host has no such file", Scenario(exchange(Kind.FILE_TRANSFER, 1, ft, 31)),
             result(FILE_NOT_FOUND)),
            ("the terminal has no such file", Scenario(exchange(Kind.FILE_TRANSFER, 2, ft, 30)),
             ends_at_the_request(FILE_NOT_FOUND)),
            ("the host refuses the terminal's file",
             Scenario(exchange(Kind.FILE_TRANSFER, 1, ft, 30),
                      scripts=[[S.expect(Request), S.abort_file(-1), S.silent()]],
                      terminal_files={"in/data.bin": b"x"}),
             result(FILE_SEND)),
            ("the response's file never comes",
             Scenario(exchange(Kind.FILE_TRANSFER, 1, ft, 31), scripts=[no_file_comes]),
             result(FILE_RECV)),
            ("the host's PUT stalls half way",
             Scenario(exchange(Kind.FILE_TRANSFER, 1, ft, 31), scripts=[stalls_half_way]),
             dropped_with_its_temporary_file),
        ])

    def test_a_transfer_of_an_ended_exchange_never_lands_in_the_next(self):
        # The host fetches the code-30 file only after the terminal has given its wait
        # up and closed the exchange; its GET must not be retried into the wait of the
        # next request (code 31), whose file the host never sends.
        def late_fetch(s):
            s.expect(Request)
            s.silent(5)             # the terminal's file wait runs out, it closes
            s.fetch_file()

        def never_sends(s):
            s.expect(Request)
            s.respond(file_info=FileInfo(0, b"in", b"data.bin"))
            s.silent()

        operations = [OPEN, ("timeouts", 7, 2),
                      ("fill", Kind.FILE_TRANSFER, 1, {"fileName": b"up.txt"}), ("send", 30, 1),
                      ("fill", Kind.FILE_TRANSFER, 1, {"directory": b"in", "fileName":
                                                       b"data.bin"}), ("send", 31, 1)]
        outcome = run_all([Scenario(operations, scripts=[late_fetch, never_sends],
                                    terminal_files={"up.txt": b"report"})], self.library)[0]
        self.addCleanup(cleanup, outcome)
        first_result, second_result = outcome.results[3], outcome.results[5]
        self.assertNotEqual(first_result, 0)
        self.assertEqual(second_result, FILE_RECV)
        transfers = outcome.sessions()[0].files
        self.assertEqual([(t.op, t.stopped) for t in transfers], [("get", True)])
        self.assertEqual(outcome.host.errors(), [])

    def test_a_sent_file_is_not_sent_again_with_the_request(self):
        def script(s):
            first = s.expect(Request)
            status, data = s.fetch_file()
            s.answer(-1)
            again = s.expect(Request)
            s.respond()
            s.expect(Result)
            s.result()
            s.checked = (status, data, first.payload.read_file_info(),
                         again.payload.read_file_info(), again.sequence == first.sequence)

        outcome = run_all([Scenario(exchange(Kind.FILE_TRANSFER, 1, {"fileName": b"f.txt"}, 30),
                                    scripts=[script], terminal_files={"f.txt": b"once"})],
                          self.library)[0]
        self.addCleanup(cleanup, outcome)
        self.assertEqual(outcome.host.errors(), [])
        self.assertEqual(outcome.results[3], 0)
        status, data, before, after, same = outcome.sessions()[0].checked
        self.assertEqual((status, data, before.file_name, after, same),
                         (0, b"once", b"f.txt", None, True))

    def test_a_file_that_did_not_reach_the_host_goes_again_with_the_retransmission(self):
        # HC_E_FILE_SEND keeps the request with its file: hcRetransmit asks the host, and a
        # host that never booked it gets the request and its file again, with one sequence.
        def refuses_the_file(s):
            s.expect(Request)
            s.abort_file(-1)
            s.silent()

        def wants_it_again(s):
            s.expect(Query)
            s.answer(-1)
            again = s.expect(Request)
            status, data = s.fetch_file()
            s.respond()
            s.expect(Result)
            s.result()
            s.checked = (again.sequence, status, data)

        operations = exchange(Kind.FILE_TRANSFER, 1, {"fileName": b"f.txt"}, 30) + \
            [("retransmit",)]
        outcome = run_all([Scenario(operations, scripts=[refuses_the_file, wants_it_again],
                                    terminal_files={"f.txt": b"twice"})], self.library)[0]
        self.addCleanup(cleanup, outcome)
        self.assertEqual(outcome.results[3:], [FILE_SEND, 0])
        first, again = outcome.sessions()
        self.assertEqual(again.checked,
                         (first.messages(Request)[0].sequence, 0, b"twice"))


if __name__ == "__main__":
    unittest.main()
