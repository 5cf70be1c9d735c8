"""The host emulator against a Python stand-in for the terminal: default host and scripts."""

import datetime
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from hostlink_tools.codecs import decode_response, encode_request, record_for, request_version, REQUEST
from hostlink_tools.default_host import DefaultExchange
from hostlink_tools.fileinfo import FileInfo
from hostlink_tools.framer import StreamFramer
from hostlink_tools.host import PeerClosed, ScriptError, ScriptedHost, steps as S
from hostlink_tools.host_files import UnsafePath, host_path, terminal_path
from hostlink_tools.messages import (Answer, Query, Request, Response, Result, Retransmit,
                              TimeSetting, Timeout)
from hostlink_tools.payload import Payload
from hostlink_tools.update_offer import UpdateOffer, root_path
from hostlink_tools.wire import Kind, address_number, kind_of, pack_header
from terminal_side import FileService, TerminalLink
from end_to_end import free_port

OWN = address_number("127.0.0.1")
TRAILER_V1 = [b"one", b"two", b"three"]


def request(code, version, values=None, sequence=7, file_port=0):
    payload = encode_request(kind_of(code), version, values, file_port=file_port, own_address=OWN)
    return Request(code=code, sequence=sequence, payload=payload)


class HostCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.files = self.dir.name
        self.service = FileService()
        self.host = ScriptedHost(fallback=DefaultExchange(self.files), timeout=3.0,
                                 file_timeout=3.0).start()

    def tearDown(self):
        self.host.stop()
        self.service.close()
        self.dir.cleanup()
        for error in self.host.errors():
            raise error

    def link(self):
        return TerminalLink(self.host.port)

    def finish(self, link, req):
        """Answers the host's Response with Result 1000 and checks the host's closing Result."""
        link.send(Result(code=req.code, sequence=req.sequence, result=1000))
        closing = link.recv()
        self.assertIsInstance(closing, Result)
        self.assertEqual((closing.code, closing.sequence, closing.error), (req.code, req.sequence, 0))


class DefaultHost(HostCase):
    def test_opening_exchange_answers_with_the_host_clock(self):
        with self.link() as link:
            link.send(TimeSetting(code=0, sequence=41))
            reply = link.recv()
        self.assertIsInstance(reply, TimeSetting)
        self.assertEqual(reply.sequence, 41)
        clock = datetime.datetime(reply.year, reply.month, reply.day, reply.hour, reply.minute,
                                  reply.second)
        self.assertLess(abs((clock - datetime.datetime.now()).total_seconds()), 5)

    def test_every_kind_and_version_gets_a_response_of_its_own(self):
        for code in (1, 11, 20, 21, 30, 31, 40):
            for version in (1, 2):
                with self.subTest(code=code, version=version):
                    kind = kind_of(code)
                    trailer = TRAILER_V1 if version == 1 else [b"x" * 300, b"", b"z"]
                    req = request(code, version, {"trailer": trailer}, sequence=100 + code)
                    with self.link() as link:
                        link.send(req)
                        response = link.recv()
                        self.assertIsInstance(response, Response)
                        self.assertEqual((response.code, response.sequence), (code, req.sequence))
                        values, info = decode_response(kind, version, response.payload)
                        self.assertEqual(values["trailer"], trailer)
                        self.assertIsNone(info)
                        if version == 2:   # short texts: not a version-1 body
                            other = record_for(kind, 1, "response")
                            self.assertFalse(other.matches(response.payload.plain_body()))
                        self.finish(link, req)

    def test_result_1005_after_a_retransmission_also_ends_the_exchange(self):
        req = request(20, 1)
        with self.link() as link:
            link.send(req)
            self.assertIsInstance(link.recv(), Response)
            link.send(Result(code=20, sequence=req.sequence, result=1005))
            self.assertEqual(link.recv().sequence, req.sequence)

    def test_queries_about_known_and_unknown_requests(self):
        req = request(21, 2, sequence=55)
        with self.link() as link:
            link.send(req)
            first = link.recv()
            self.finish(link, req)
        # hcRetransmit after a finished exchange: a Query on a new connection.
        with self.link() as link:
            link.send(Query(code=21, sequence=55))
            self.assertEqual(link.recv(), Answer(code=21, sequence=55, answer=0))
            link.send(Retransmit(code=21, sequence=55))
            again = link.recv()
            self.assertEqual(again.pack(), first.pack())
            link.send(Result(code=21, sequence=55, result=1005))
            self.assertIsInstance(link.recv(), Result)
        with self.link() as link:
            link.send(Query(code=21, sequence=56))
            self.assertEqual(link.recv(), Answer(code=21, sequence=56, answer=-1))

    def test_a_sequence_two_terminals_of_one_address_share_answers_as_unknown(self):
        # Terminals behind one address drew the same sequence: a Query or Retransmit could
        # belong to either, so neither gets the other's response; a request sent again
        # unchanged, or without its file-info section, is still the same terminal's.
        def user(value, file_port=5001):
            return request(40, 1, {"value1": value}, sequence=70, file_port=file_port)

        def download(own):
            payload = encode_request(Kind.DB, 1, {"downloadTag": b"tag"}, file_port=5001,
                                     own_address=address_number(own))
            return Request(code=1, sequence=70, payload=payload)

        cases = [
            ("another file port", user(3), user(3, 5002), -1),
            ("another own address", download("127.0.0.1"), download("127.0.0.9"), -1),
            ("another body", user(3), user(4), -1),
            ("the same request again", user(3), user(3), 0),
            ("the same without its file-info section", user(3),
             Request(code=40, sequence=70, payload=Payload(user(3).payload.body)), 0),
        ]
        for name, first, second, answer in cases:
            with self.subTest(name):
                self.host.stop()
                self.host = ScriptedHost(fallback=DefaultExchange(self.files), timeout=3.0,
                                         file_timeout=3.0).start()
                for req in (first, second):
                    with self.link() as link:
                        link.send(req)
                        self.assertIsInstance(link.recv(), Response)
                        self.finish(link, req)
                code = first.code
                with self.link() as link:
                    link.send(Query(code=code, sequence=70))
                    self.assertEqual(link.recv(), Answer(code=code, sequence=70, answer=answer))
                    link.send(Retransmit(code=code, sequence=70))
                    self.assertIsInstance(link.recv(), Answer if answer == -1 else Response)
                warned = [line for line in self.host.lines if "sequence 70 came from two" in line]
                self.assertEqual(len(warned), 1 if answer == -1 else 0)

    def test_unreadable_requests_are_refused_with_404(self):
        bad_body = Payload.build(b"\x05\x00\x00\x00" + bytes(20))
        for name, req in [("no body", Request(code=1, sequence=3)),
                          ("body fits no record", Request(code=1, sequence=3, payload=bad_body))]:
            with self.subTest(name):
                with self.link() as link:
                    link.send(req)
                    reply = link.recv()
                self.assertIsInstance(reply, Result)
                self.assertEqual((reply.sequence, reply.error), (3, -404))

    def test_timeout_and_stray_messages_get_no_reply(self):
        with self.link() as link:
            link.send(Timeout(code=1, sequence=9))
            link.send(Result(code=1, sequence=9, result=1001, error=-2049))
            link.send(TimeSetting(code=0, sequence=10))
            reply = link.recv()
        self.assertIsInstance(reply, TimeSetting)   # the first and only reply


class DefaultHostFiles(HostCase):
    def exchange(self, req):
        with self.link() as link:
            link.send(req)
            response = link.recv()
            if isinstance(response, Response):
                self.finish(link, req)
            return response

    def test_file_sent_with_a_request_is_kept_below_the_folder(self):
        self.service.files[b"out\\report.txt"] = b"report bytes"
        for code, values in [(30, {"directory": b"out", "fileName": b"report.txt"}),
                             (40, {"fileFlag": 1, "directory": b"out\\",
                                   "fileName": b"report.txt"})]:
            with self.subTest(code=code):
                os.makedirs(self.files, exist_ok=True)
                response = self.exchange(request(code, 1, values, file_port=self.service.port))
                self.assertIsInstance(response, Response)
                with open(os.path.join(self.files, "out", "report.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"report bytes")
                os.unlink(os.path.join(self.files, "out", "report.txt"))

    def test_file_service_is_reached_at_the_address_the_terminal_came_from(self):
        service = FileService({b"out\\report.txt": b"from 127.0.0.2"}, address="127.0.0.2")
        self.addCleanup(service.close)
        req = request(30, 1, {"directory": b"out", "fileName": b"report.txt"},
                      file_port=service.port)
        with TerminalLink(self.host.port, source="127.0.0.2") as link:
            link.send(req)
            self.assertIsInstance(link.recv(), Response)
            self.finish(link, req)
        with open(os.path.join(self.files, "out", "report.txt"), "rb") as f:
            self.assertEqual(f.read(), b"from 127.0.0.2")

    def test_missing_terminal_file_ends_without_response(self):
        req = request(30, 2, {"directory": b"out", "fileName": b"gone.txt"},
                      file_port=self.service.port)
        with self.link() as link:
            link.send(req)
            self.service.wait_transfers(1)
            link.send(TimeSetting(sequence=8))   # the next reply shows no Response came first
            self.assertIsInstance(link.recv(), TimeSetting)
        self.assertEqual(self.service.transfers, [("get", b"out\\gone.txt", -309)])

    def test_unsafe_terminal_path_is_fetched_but_not_stored(self):
        self.service.files[b"..\\escape.txt"] = b"x"
        response = self.exchange(request(30, 1, {"fileName": b"..\\escape.txt"},
                                         file_port=self.service.port))
        self.assertIsInstance(response, Response)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.files), "escape.txt")))
        self.assertEqual(os.listdir(self.files), [])

    def test_host_files_go_to_the_terminal_after_the_response(self):
        with open(os.path.join(self.files, "TAG1"), "wb") as f:
            f.write(b"download")
        os.makedirs(os.path.join(self.files, "in"))
        with open(os.path.join(self.files, "in", "data.bin"), "wb") as f:
            f.write(b"\x00\x01" * 1000)
        cases = [
            (3, 1, {"downloadTag": b"TAG1"}, b".\\DL_127.0.0.1.txt", b"download"),
            (11, 2, {"downloadTag": b"TAG1"}, b".\\DL_127.0.0.1.txt", b"download"),
            (31, 1, {"directory": b"in", "fileName": b"data.bin"}, b"in\\data.bin",
             b"\x00\x01" * 1000),
        ]
        for code, version, values, path, data in cases:
            with self.subTest(code=code):
                self.service.files.clear()
                response = self.exchange(request(code, version, values,
                                                 file_port=self.service.port))
                info = response.payload.read_file_info()
                self.assertEqual(terminal_path(info), path)
                self.assertEqual(self.service.files, {path: data})

    def test_missing_host_file_is_reported_as_not_found(self):
        for code, values in [(3, {"downloadTag": b"NOPE"}),
                             (31, {"directory": b"in", "fileName": b"none.bin"})]:
            with self.subTest(code=code):
                count = len(self.service.transfers)
                response = self.exchange(request(code, 1, values, file_port=self.service.port))
                self.assertIsNotNone(response.payload.read_file_info())
                self.assertEqual(self.service.wait_transfers(count + 1)[-1], ("abort", b"", -309))


class HostPaths(unittest.TestCase):
    def test_terminal_paths_stay_below_the_folder(self):
        with tempfile.TemporaryDirectory() as root:
            real = os.path.realpath(root)
            os.symlink("/", os.path.join(root, "out"))
            for path, expected in [(b".\\DL_1.2.3.4.txt", "DL_1.2.3.4.txt"),
                                   (b"a/b\\c.txt", "a/b/c.txt"),
                                   (b"a\\.\\\\b", "a/b")]:
                self.assertEqual(host_path(root, path), os.path.join(real, expected))
            for path in [b"..\\x", b"a/../../x", b"a/../x", b"\\x", b"/etc/passwd", b"C:\\x",
                         b"c:x", b"a\x01b", b"", b".\\", b"out/etc/passwd", b"\x81"]:
                with self.subTest(path=path):
                    with self.assertRaises(UnsafePath):
                        host_path(root, path)

    def test_joining_directory_and_name(self):
        for directory, name, path in [(b"", b"n", b"n"), (b"d", b"n", b"d\\n"),
                                      (b"d\\", b"n", b"d\\n"), (b"d/", b"n", b"d/n"),
                                      (b"d", b"", b"d")]:
            self.assertEqual(terminal_path(FileInfo(0, directory, name)), path)


class RequestVersions(unittest.TestCase):
    def test_each_kind_tells_its_versions_apart(self):
        samples = {
            Kind.DB: {"downloadTag": b"T"},
            Kind.FILE_ACCESS: {"data": b"1"},
            Kind.FILE_TRANSFER: {"fileExtra": b"e"},
            Kind.USER: {"fileFlag": 1},
        }
        for kind, values in samples.items():
            for version in (1, 2):
                payload = encode_request(kind, version, values)
                self.assertEqual(request_version(kind, payload), version, (kind, version))
        self.assertIsNone(request_version(Kind.DB, Payload.build(bytes(12))))

    def test_fields_of_other_widths_do_not_match(self):
        record = record_for(Kind.FILE_TRANSFER, 1, REQUEST)
        body = bytearray(record.encode())
        self.assertTrue(record.matches(bytes(body)))
        self.assertFalse(record.matches(bytes(body) + b"\0"))
        body[0] = 126   # directory field one byte short, the rest shifted
        self.assertFalse(record.matches(bytes(body)))


class Scripts(unittest.TestCase):
    def setUp(self):
        self.host = ScriptedHost(timeout=2.0).start()

    def tearDown(self):
        self.host.stop()

    def test_message_by_message_with_raw_bytes_recorded(self):
        req = request(40, 1, {"value1": 5})
        self.host.add([S.expect(Request), S.answer(1), S.expect(Query),
                       S.respond({"value1": 9, "value2": -2}), S.expect(Result),
                       S.result(-7, detail=3)])
        with TerminalLink(self.host.port) as link:
            link.send(req)
            self.assertEqual(link.recv(), Answer(code=40, sequence=7, answer=1))
            link.send(Query(code=40, sequence=7))
            response = link.recv()
            values, _ = decode_response(Kind.USER, 1, response.payload)
            self.assertEqual((values["value1"], values["value2"]), (9, -2))
            link.send(Result(code=40, sequence=7, result=1000))
            self.assertEqual(link.recv(), Result(code=40, sequence=7, request_code=40, error=-7,
                                                 detail=3))
        session = self.host.wait_sessions(1)[0]
        self.assertIsNone(session.error)
        self.assertEqual([r.raw for r in session.received],
                         [req.pack(), Query(code=40, sequence=7).pack(),
                          Result(code=40, sequence=7, result=1000).pack()])
        self.assertEqual(len(session.sent), 3)

    def test_one_script_per_connection_then_the_fallback(self):
        self.host.add([S.expect(TimeSetting), S.time_setting(datetime.datetime(2001, 2, 3, 4, 5, 6))],
                      [S.expect(Request), S.result(-404)])
        replies = []
        for message in (TimeSetting(sequence=1), request(1, 1, sequence=2), TimeSetting(sequence=3)):
            with TerminalLink(self.host.port) as link:
                link.send(message)
                replies.append(link.recv())
        self.assertEqual((replies[0].year, replies[0].second), (2001, 6))
        self.assertEqual((replies[1].sequence, replies[1].error), (2, -404))
        self.assertEqual(replies[2].year, datetime.datetime.now().year)   # the default host

    def test_response_with_chosen_header_fields_and_payload(self):
        self.host.add([S.expect(Request), S.respond(code=20, sequence=99, version=2),
                       S.respond(payload=b"\x01\x00\x00\x00\x00\x00\x00\x00\xff"),
                       S.close()])
        with TerminalLink(self.host.port) as link:
            link.send(request(1, 1))
            data = link.recv_bytes()
        first, second = StreamFramer().feed_frames(data)
        self.assertEqual((first.message.code, first.message.sequence), (20, 99))
        decode_response(Kind.FILE_ACCESS, 2, first.message.payload)
        self.assertEqual(second.raw, pack_header(2, 1, 21, 7) + b"\x01" + bytes(7) + b"\xff")

    def test_garbage_close_mid_message_and_silence(self):
        req = request(1, 1)
        cases = [
            ("garbage", [S.expect(Request), S.garbage(b"\xde\xad" * 10), S.close()],
             b"\xde\xad" * 10),
            ("close mid response", [S.expect(Request),
                                    lambda s: s.close_mid(Response(code=1, sequence=7,
                                                                   payload=Payload.build(bytes(40))), 20)],
             None),
            ("silence", [S.expect(Request), S.close()], b""),
        ]
        for name, script, expected in cases:
            with self.subTest(name):
                self.host.add(script)
                with TerminalLink(self.host.port) as link:
                    link.send(req)
                    data = link.recv_bytes()
                if expected is not None:
                    self.assertEqual(data, expected)
                else:
                    self.assertEqual(len(data), 20)

    def test_silent_records_until_the_terminal_closes(self):
        self.host.add([S.silent()])
        with TerminalLink(self.host.port) as link:
            link.send(request(1, 1))
            link.send(Query(code=1, sequence=7))
            link.send_raw(b"\x00" * 12)   # a header of no type: dropped, noted
            link.send(Timeout(code=1, sequence=7))
            time.sleep(0.2)
        session = self.host.wait_sessions(1)[0]
        self.assertTrue(session.peer_closed)
        self.assertEqual([type(m) for m in session.messages()], [Request, Query, Timeout])
        self.assertIn("dropped", session.received[2].note)

    def test_script_errors_are_kept(self):
        self.host.add([S.expect(Query)], [S.delay(0.1), S.expect(Request)], [S.expect(Request)])
        for send in (True, True, False):
            with TerminalLink(self.host.port) as link:
                if send:
                    link.send(request(1, 1))
            self.host.wait_sessions(len(self.host.sessions))
        wrong, right, closed = self.host.wait_sessions(3)
        self.assertIsInstance(wrong.error, ScriptError)
        self.assertIsNone(right.error)
        self.assertIsInstance(closed.error, PeerClosed)


class TransfersOfAnExchange(unittest.TestCase):
    """A transfer belongs to its exchange: a closed connection, or a new exchange of the
    same terminal (address and file port), gives its retries up."""

    def setUp(self):
        self.host = ScriptedHost(timeout=10.0, file_timeout=30.0).start()
        self.addCleanup(self.host.stop)

    def test_a_new_exchange_of_the_same_terminal_gives_the_pending_fetch_up(self):
        closed_port, other_port = free_port(), free_port()   # nobody listens there
        fetching = [S.expect(Request), S.fetch_file()]
        self.host.add(fetching, fetching, [S.expect(Request), S.silent(1)])
        ft = {"fileName": b"up.txt"}
        first, other = self.host_link(request(30, 1, ft, 1, closed_port)), \
            self.host_link(request(30, 1, ft, 2, other_port))
        time.sleep(0.3)                                   # both fetches retry the port
        self.host_link(request(31, 1, ft, 3, closed_port))   # the first terminal goes on
        started = time.monotonic()
        session = self.host.wait_sessions(1, timeout=5)[0]
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual([(t.op, t.stopped) for t in session.files], [("get", True)])
        self.assertTrue(session.superseded.is_set())
        other_session = self.host.sessions[1]
        self.assertFalse(other_session.done.is_set())   # another terminal's fetch goes on
        self.assertEqual(other_session.files, [])
        for link in (first, other):
            link.close()
        self.assertTrue(self.host.wait_sessions(2, timeout=5)[1].files[0].stopped)   # closed

    def test_terminals_with_the_same_sequence_get_their_own_files(self):
        # Two terminals of one machine happen to number their requests alike; each
        # response's file goes to the file port its own request named.
        services = [FileService(), FileService()]
        for service in services:
            self.addCleanup(service.close)
        ft = {"directory": b"in", "fileName": b"f.bin"}
        self.host.add([S.expect(Request), S.delay(0.5), S.respond(file=b"first")],
                      [S.expect(Request), S.respond(file=b"second")])
        self.host_link(request(31, 1, ft, 7, services[0].port))
        time.sleep(0.2)
        self.host_link(request(31, 1, ft, 7, services[1].port))
        for service, data in zip(services, (b"first", b"second")):
            service.wait_transfers(1)
            self.assertEqual(service.files.get(b"in\\f.bin"), data)

    def host_link(self, req):
        link = TerminalLink(self.host.port)
        self.addCleanup(link.close)
        link.send(req)
        return link


class UpdatePush(unittest.TestCase):
    """A new application pushed to the terminal's file service once an exchange is over."""

    def start(self, file_port, **options):
        host = ScriptedHost(timeout=2.0, file_timeout=2.0, file_port=file_port, **options).start()
        self.addCleanup(host.stop)
        return host

    def exchange(self, host, code=1):
        link = TerminalLink(host.port)
        req = request(code, 1)
        link.send(req)
        self.assertIsInstance(link.recv(), Response)
        link.send(Result(code=code, sequence=req.sequence, result=1000))
        self.assertIsInstance(link.recv(), Result)
        return link

    def test_offer_is_pushed_after_an_exchange_with_a_request_only(self):
        service = FileService()
        self.addCleanup(service.close)
        host = self.start(service.port, update=UpdateOffer(b"new app", "APP.EXE", window=3.0))
        with TerminalLink(host.port) as link:      # an opening exchange: no update check follows
            link.send(TimeSetting(sequence=1))
            link.recv()
        host.wait_sessions(1)
        self.assertEqual(service.transfers, [])
        link = self.exchange(host)
        time.sleep(0.3)
        self.assertEqual(service.transfers, [])    # the terminal has not closed yet
        link.close()
        self.assertEqual(service.wait_transfers(1), [("put", b".\\APP.EXE", 0)])
        self.assertEqual(service.files[b".\\APP.EXE"], b"new app")
        session = host.wait_sessions(2)[1]
        self.assertEqual([(t.op, t.status) for t in session.files], [("put", 0)])

    def test_a_new_connection_gives_the_pending_push_up(self):
        host = self.start(free_port(), update=UpdateOffer(b"x", "APP.EXE", window=30.0))
        self.exchange(host).close()
        time.sleep(0.3)                              # the push is retrying the refused port
        with TerminalLink(host.port) as link:
            link.send(TimeSetting(sequence=2))
            link.recv()
        started = time.monotonic()
        first = host.wait_sessions(1, timeout=5)[0]
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual([(t.op, t.stopped) for t in first.files], [("put", True)])
        self.assertTrue(any("update not pushed: the terminal went on" in line
                            for line in host.lines))

    def test_push_steps_wait_for_the_end_of_the_exchange(self):
        service = FileService()
        self.addCleanup(service.close)
        host = self.start(service.port)
        host.add([S.expect(Request), S.respond(), S.expect(Result), S.result(),
                  S.push_file(b"app", b"\\A.BIN"), S.push_abort(-309)])
        link = self.exchange(host)
        time.sleep(0.3)
        self.assertEqual(service.transfers, [])
        link.close()
        self.assertEqual(service.wait_transfers(2), [("put", b"\\A.BIN", 0), ("abort", b"", -309)])
        self.assertIsNone(host.wait_sessions(1)[0].error)

    def test_update_targets_are_plain_names_in_the_root(self):
        self.assertEqual(root_path("APP.EXE"), b".\\APP.EXE")
        self.assertEqual(root_path("新.exe"), b".\\" + "新.exe".encode("cp932"))
        for name in ["", ".", "..", "a\\b", "a/b", "C:x", "a\x01", "x" * 258, "caf\u00e9"]:
            with self.subTest(name=name):
                with self.assertRaises(ValueError):
                    root_path(name)


def serve_port(banner):
    """The port of serve's first line, "TIME INFO serving on ADDRESS:PORT, files in DIR"."""
    match = re.search(r" serving on [0-9.]+:(\d+), ", banner)
    if match is None:
        raise AssertionError("not serve's first line: %r" % banner)
    return int(match.group(1))


class ServeCommand(unittest.TestCase):
    def test_serve_prints_one_line_per_message(self):
        with tempfile.TemporaryDirectory() as files:
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
            proc = subprocess.Popen([sys.executable, "-m", "hostlink_tools", "serve", "--port", "0",
                                     "--files", files], stdout=subprocess.PIPE, text=True,
                                    env=env)
            try:
                banner = proc.stdout.readline()
                port = serve_port(banner)
                with TerminalLink(port) as link:
                    link.send(TimeSetting(sequence=5))
                    self.assertIsInstance(link.recv(), TimeSetting)
                lines = [proc.stdout.readline() for _ in range(4)]
            finally:
                proc.terminate()
                proc.wait(10)
                proc.stdout.close()
        self.assertIn("connected", lines[0])
        self.assertIn("<- TimeSetting code=0 seq=5", lines[1])
        self.assertIn("-> TimeSetting code=0 seq=5", lines[2])

    def test_serve_pushes_the_update_file_after_a_request(self):
        service = FileService()
        self.addCleanup(service.close)
        with tempfile.TemporaryDirectory() as files:
            update = os.path.join(files, "build.bin")
            with open(update, "wb") as f:
                f.write(b"\x7fnew build")
            proc = subprocess.Popen([sys.executable, "-m", "hostlink_tools", "serve", "--port", "0",
                                     "--files", files, "--update-file", update,
                                     "--update-target", "APP.EXE"],
                                    stdout=subprocess.PIPE, text=True,
                                    env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
            try:
                port = serve_port(proc.stdout.readline())
                self.assertIn("as .\\APP.EXE", proc.stdout.readline())
                req = request(40, 1, file_port=service.port)   # a user request names the port
                with TerminalLink(port) as link:
                    link.send(req)
                    link.recv()
                    link.send(Result(code=40, sequence=req.sequence, result=1000))
                    link.recv()
                self.assertEqual(service.wait_transfers(1), [("put", b".\\APP.EXE", 0)])
                self.assertEqual(service.files[b".\\APP.EXE"], b"\x7fnew build")
            finally:
                proc.terminate()
                proc.wait(10)
                proc.stdout.close()

    def test_serve_refuses_bad_update_options(self):
        with tempfile.TemporaryDirectory() as files:
            present = os.path.join(files, "app.bin")
            open(present, "wb").close()
            for options in (["--update-file", os.path.join(files, "missing.bin")],
                            ["--update-file", present, "--update-target", "..\\app.bin"],
                            ["--update-file", present, "--update-window", "0"],
                            ["--update-target", "APP.EXE"]):
                with self.subTest(options=options):
                    result = subprocess.run(
                        [sys.executable, "-m", "hostlink_tools", "serve", "--port", "0", "--files",
                         files] + options, capture_output=True, text=True, timeout=20,
                        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("update", result.stderr)

    def test_serve_refuses_a_missing_folder(self):
        result = subprocess.run([sys.executable, "-m", "hostlink_tools", "serve", "--files",
                                 "/nonexistent/folder"], capture_output=True, text=True,
                                env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
        self.assertEqual(result.returncode, 2)


class FilePortChoice(unittest.TestCase):
    def test_ports_come_from_outside_the_range_outgoing_connections_use(self):
        # A terminal listens on its file port only after the choice; a port the kernel may
        # hand to any connection meanwhile was the flaw.
        import socket
        from hostlink_tools.ports import ephemeral_range, unused_port
        first, last = ephemeral_range()
        with socket.socket() as held:
            held.bind(("127.0.0.1", unused_port()))
            taken = held.getsockname()[1]
            ports = [unused_port() for _ in range(50)]
        self.assertFalse([p for p in ports if first <= p <= last or p == taken], ports)


if __name__ == "__main__":
    unittest.main()
