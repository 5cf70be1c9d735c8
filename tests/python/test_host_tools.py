"""The `hostlink` command line end to end: send through the real library against a host on
loopback, decode of the traffic that made, fields, usage errors, and the installed package."""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from end_to_end import child_environment, free_port, library_or_skip
from serve_side import Serve
from hostlink_tools import results
from hostlink_tools.codecs import RECORDS
from hostlink_tools.decode import decode_capture, decode_stream, parse_hex
from hostlink_tools.default_host import DefaultExchange
from hostlink_tools.host import ScriptedHost, steps as S
from hostlink_tools.messages import Request, Result
from hostlink_tools.recording import sessions_capture

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
TOOLS = os.path.join(SOURCE, "host-tools")


def hostlink(*args, stdin=None, env=None, timeout=60):
    """(exit status, stdout, stderr) of `python3 -m hostlink_tools ARGS`."""
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([TOOLS] + sys.path))
    environment.update(env or {})
    proc = subprocess.run([sys.executable, "-m", "hostlink_tools"] + [str(a) for a in args],
                          input=stdin, capture_output=True, env=environment, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


def start_serve(files, *options):
    """A `hostlink serve` on a free port, with its errors in the same log as the rest."""
    return Serve(files, *options, errors_in_output=True)


class ServeLog(unittest.TestCase):
    def test_whole_lines_from_concurrent_sessions_and_hex_dumps_with_verbose(self):
        from terminal_side import TerminalLink
        from hostlink_tools.messages import TimeSetting
        with tempfile.TemporaryDirectory() as files:
            serve = start_serve(files, "--verbose")
            try:
                def exchange(number):
                    with TerminalLink(serve.port) as link:
                        link.send(TimeSetting(sequence=number))
                        return link.recv()
                with concurrent.futures.ThreadPoolExecutor(20) as pool:
                    answers = list(pool.map(exchange, range(40)))
                self.assertTrue(all(isinstance(a, TimeSetting) for a in answers))
                time.sleep(0.5)
                output = serve.output()
            finally:
                serve.stop()
        lines = output.splitlines()
        record = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} (INFO|DEBUG) \S")
        dump = re.compile(r"^    [0-9a-f]{4}  ([0-9a-f]{2} ){0,15}[0-9a-f]{2} {2,}\S")
        for line in lines:
            self.assertTrue(record.match(line) or dump.match(line), line)
        received = [line for line in lines if " <- TimeSetting code=0 seq=" in line]
        self.assertEqual(len(received), 40)
        self.assertEqual(sum(" DEBUG " in line and " <- 20 bytes" in line for line in lines), 40)


class ServeWorkers(unittest.TestCase):
    def test_worker_processes_share_the_port_and_end_with_serve(self):
        import socket
        from terminal_side import TerminalLink
        from hostlink_tools.messages import TimeSetting
        with tempfile.TemporaryDirectory() as files:
            serve = start_serve(files, "--workers", 3)
            try:
                self.assertIn(", 3 worker processes", serve.output())

                def exchange(number):
                    with TerminalLink(serve.port) as link:
                        link.send(TimeSetting(sequence=number))
                        return link.recv().sequence
                with concurrent.futures.ThreadPoolExecutor(30) as pool:
                    self.assertEqual(list(pool.map(exchange, range(90))), list(range(90)))
                time.sleep(0.3)
                # The workers took the connections between them; each line names its process.
                workers = re.findall(r"^\S+ INFO \[(\d+)\] \S+ <- TimeSetting",
                                     serve.output(), re.M)
                self.assertEqual(len(workers), 90)
                self.assertGreater(len(set(workers)), 1)
            finally:
                serve.stop()
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", serve.port), timeout=1).close()
                except ConnectionRefusedError:
                    break
                except ConnectionResetError:
                    pass  # a worker's socket closing as the connection came: try again
                time.sleep(0.1)
            else:
                self.fail("a worker still listens after serve ended")


class UsageErrors(unittest.TestCase):
    def test_bad_arguments_are_usage_errors_without_a_traceback(self):
        with tempfile.TemporaryDirectory() as files:
            cases = [
                [],
                ["serve", "--files", files, "--port", "99999"],
                ["serve", "--files", files, "--port", "http"],
                ["serve", "--files", files, "--timeout", "-5"],
                ["serve", "--files", files, "--timeout", "0"],
                ["serve", "--files", files, "--bind", "300.1.1.1"],
                ["serve", "--files", files, "--file-port", "0"],
                ["serve", "--files", files, "--workers", "0"],
                ["serve", "--files", files, "--workers", "2", "--update-file", __file__],
                ["serve", "--files", os.path.join(files, "missing")],
                ["serve", "--files", files, "--verbose", "--quiet"],
                ["send", "99"],
                ["send", "1", "--host", "localhost:5000"],
                ["send", "1", "--timeout", "301"],
                ["send", "1", "--field", "text1"],
                ["send", "1", "--field", "trailer[3]=x"],
                ["send", "1", "--field", "text1=" + "x" * 128],
                ["send", "20", "--field", "value1=many"],
                ["send", "1", "--send-file", os.path.join(files, "x")],
                ["send", "1", "--fields-json", "-"],
                ["decode", os.path.join(files, "missing.pcap")],
                ["fields", "nothing"],
                ["fields", "--json", "--markdown"],
                ["load", "--terminals", "0"],
                ["nocommand"],
            ]
            for args in cases:
                with self.subTest(args=args):
                    status, out, err = hostlink(*args, stdin=b"{not json")
                    self.assertEqual(status, 2, err)
                    self.assertNotIn("Traceback", err)
                    self.assertTrue(err.strip(), "no message")

    def test_a_missing_command_prints_the_help(self):
        status, _, err = hostlink()
        self.assertEqual(status, 2)
        for command in ("serve", "send", "decode", "fields", "load"):
            self.assertIn(command, err)

    def test_a_reader_that_went_away_ends_the_command_without_a_traceback(self):
        # As `hostlink fields | head -1`, with the reader gone before the first write.
        reader, writer = os.pipe()
        os.close(reader)
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join([TOOLS] + sys.path))
        try:
            proc = subprocess.run([sys.executable, "-m", "hostlink_tools", "fields"], stdout=writer,
                                  stderr=subprocess.PIPE, env=environment, timeout=60)
        finally:
            os.close(writer)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.decode("utf-8"), "")

    def test_the_load_benchmark_checks_its_counts_before_it_starts_anything(self):
        script = os.path.join(SOURCE, "tools", "bench-host-load")
        for args, status in [(["--help"], 0), (["0"], 2), (["many"], 2), (["1", "2", "3"], 2)]:
            with self.subTest(args=args):
                proc = subprocess.run([script] + args, capture_output=True, text=True, timeout=60)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertIn("bench-host-load", proc.stdout if status == 0 else proc.stderr)


class LoadFigures(unittest.TestCase):
    def test_failed_counts_requests_once_whatever_kept_them_from_an_answer(self):
        from hostlink_tools.load import summarise

        def report(opened, *results):
            return {"open": opened, "results": list(results), "latencies": [0.01] * len(results),
                    "start": 0.0, "end": 1.0}

        # (reports of two terminals with two requests each, failed, breakdown)
        cases = [
            ([report(0, 0, 0), report(0, 0, 0)], 0, {}),
            ([report(0, 0, -2019), report(0, 0, 0)], 1, {"HC_E_TIMEOUT": 1}),
            ([report(-2013), report(-2013)], 4, {"open: HC_E_OPEN": 2}),
            ([report(-2013), report(0, 0, 0)], 2, {"open: HC_E_OPEN": 1}),
            ([None, report(0, 0, 0)], 2, {}),
        ]
        for reports, failed, breakdown in cases:
            with self.subTest(reports=reports):
                figures = summarise(reports, 4)
                self.assertEqual(figures["failed"], failed)
                self.assertEqual(figures["failures"], breakdown)


class FieldNames(unittest.TestCase):
    def test_fields_lists_every_record_of_a_kind(self):
        status, out, _ = hostlink("fields", "file-access")
        self.assertEqual(status, 0)
        for name in ("gReqFAccess", "gResFAccess", "gReqFAccess2", "gResFAccess2"):
            self.assertIn(name + ":", out)
        self.assertNotIn("gReqDB", out)
        status, out, _ = hostlink("fields", "--json")
        table = json.loads(out)
        self.assertEqual(sorted(table), sorted(r.name for r in RECORDS.values()))
        self.assertEqual([f["name"] for f in table["gResDB"]["fields"]],
                         ["value1", "list", "trailer"])

    def test_unknown_names_fail_at_once_with_the_valid_ones(self):
        with self.assertRaisesRegex(ValueError, r"vlaue1.*gResDB: value1, list, trailer"):
            S.respond({"vlaue1": 5}, code=1)
        with self.assertRaisesRegex(ValueError, r"no response record has field nothing"):
            S.respond({"nothing": 5})
        S.respond({"value2": 5})      # a field of some response record: checked when it runs
        status, _, err = hostlink("send", "40", "--field", "fileflag=1")
        self.assertEqual(status, 2)
        self.assertIn("gReqUSER has no field fileflag; its fields: value1, fileFlag", err)

    def test_a_scripted_response_with_a_wrong_name_ends_the_exchange_at_once(self):
        # The name belongs to another kind's record, so it is found when the step runs:
        # the session ends with the error and closes, and the terminal is not left waiting.
        from terminal_side import TerminalLink
        from hostlink_tools.codecs import encode_request
        with ScriptedHost() as host:
            host.add([S.expect(Request), S.respond({"value2": 1})])
            with TerminalLink(host.port) as link:
                link.send(Request(code=1, sequence=4, payload=encode_request(0, 1, {})))
                self.assertIsNone(link.recv(timeout=5))      # closed, not a time-out
            session = host.wait_sessions(1)[0]
        self.assertRegex(str(session.error), r"gResDB has no field value2; its fields: value1")


class ResultNames(unittest.TestCase):
    def test_the_table_matches_the_public_header(self):
        header = os.path.join(SOURCE, "include", "hostlink.h")
        if not os.path.exists(header):
            self.skipTest("include/hostlink.h not found (HOSTLINK_SOURCE_DIR)")
        with open(header) as f:
            defined = {int(value): name for name, value in
                       re.findall(r"#define\s+(HC_(?:OK|E_\w+))\s+\(?(-?\d+)\)?", f.read())}
        self.assertEqual(results.NAMES, defined)
        with open(os.path.join(SOURCE, "include", "hostlink_results.h")) as f:
            described = dict(re.findall(r"X\((HC_\w+), \"([^\"]*)\"\)", f.read()))
            f.seek(0)
            unknown = re.search(r'HC_RESULT_UNKNOWN_DESCRIPTION "([^"]*)"', f.read()).group(1)
        self.assertEqual({results.NAMES[code]: text for code, text in
                          results.DESCRIPTIONS.items()}, described)
        self.assertEqual(unknown.replace("this header", "the library's header"),
                         results.UNKNOWN_DESCRIPTION)


class Decoder(unittest.TestCase):
    def test_hex_dumps_of_each_common_form(self):
        data = bytes(range(40))
        forms = {
            "plain": data.hex(),
            "spaced": data.hex(" "),
            "xxd": "".join("%08x: %s  %s\n" % (at, " ".join(data[at:at + 16][i:i + 2].hex()
                                                          for i in range(0, 16, 2)), "." * 16)
                           for at in range(0, 40, 16)),
            "hexdump -C": "".join("%08x  %s  |%s|\n" % (at, data[at:at + 16].hex(" "), "." * 16)
                                  for at in range(0, 40, 16)) + "%08x\n" % 40,
        }
        for name, text in forms.items():
            with self.subTest(name):
                self.assertEqual(parse_hex(text), data)

    def test_a_bad_stream_names_its_offsets_and_goes_on_as_the_terminal_does(self):
        good = Result(code=1, sequence=9, result=1000).pack()
        entries = decode_stream(b"\xff" * 24 + good + good[:20])
        self.assertEqual([(e["type"], e["offset"]) for e in entries],
                         [("error", 0), ("Result", 24), ("error", 52)])
        self.assertIn("24 bytes", entries[0]["error"])
        self.assertIn("ends inside a Result of 28 bytes (20 there)", entries[2]["error"])


def as_pcapng(pcap, cooked=False):
    """The packets of a pcap file as pcapng, their Ethernet headers made Linux cooked ones."""
    import struct
    link, at = (113 if cooked else 1), 24
    blocks = [struct.pack("<IIIHHq", 0x0A0D0D0A, 28, 0x1A2B3C4D, 1, 0, -1) +
              struct.pack("<I", 28)]
    options = struct.pack("<HHB3xHH", 9, 1, 6, 0, 0)         # if_tsresol: microseconds
    body = struct.pack("<HHI", link, 0, 65535) + options
    blocks.append(struct.pack("<II", 1, 12 + len(body)) + body + struct.pack("<I", 12 + len(body)))
    while at < len(pcap):
        seconds, micro, size, _ = struct.unpack_from("<IIII", pcap, at)
        frame = pcap[at + 16:at + 16 + size]
        if cooked:
            frame = struct.pack(">HHH8sH", 0, 772, 6, b"", 0x0800) + frame[14:]
        stamp = seconds * 1000000 + micro
        padded = frame + b"\0" * (-len(frame) % 4)
        body = struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF, len(frame),
                           len(frame)) + padded
        blocks.append(struct.pack("<II", 6, 12 + len(body)) + body +
                      struct.pack("<I", 12 + len(body)))
        at += 16 + size
    return b"".join(blocks)


class Docs(unittest.TestCase):
    def test_the_field_names_table_is_the_one_fields_prints(self):
        from hostlink_tools.cli import fields_markdown
        with open(os.path.join(SOURCE, "docs", "host-tools.md"), encoding="utf-8") as f:
            page = f.read()
        table = re.search(r"<!-- fields: begin.*?-->\n(.*)<!-- fields: end -->", page, re.S)
        self.assertIsNotNone(table)
        self.assertEqual(table.group(1), fields_markdown())


class SendAndDecode(unittest.TestCase):
    """hostlink send against a host on loopback; the host's recorded traffic decoded again."""

    @classmethod
    def setUpClass(cls):
        library = library_or_skip()
        cls.env = dict(child_environment(library), HOSTLINK_LIBRARY=library)
        cls.work = tempfile.mkdtemp(prefix="hostlink-send-test-")
        cls.files = os.path.join(cls.work, "host")
        os.makedirs(os.path.join(cls.files, "in"))
        with open(os.path.join(cls.files, "in", "price.txt"), "wb") as f:
            f.write(b"price list\r\n" * 500)
        with open(os.path.join(cls.files, "MASTER"), "wb") as f:
            f.write(b"master data")
        cls.upload = os.path.join(cls.work, "report.csv")
        with open(cls.upload, "wb") as f:
            f.write(b"a,b\r\n" * 3000)
        cls.serve = start_serve(cls.files)

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def send(self, *args, file_port=None, port=None):
        return hostlink("send", "--port", port or self.serve.port, "--file-port",
                        file_port or free_port(), "--timeout", 10, *args, env=self.env)

    def test_every_kind_and_version_and_files_both_ways(self):
        fetched = tempfile.mkdtemp(dir=self.work)
        cases = [  # name, arguments, check(json answer)
            ("DB v1", ["1", "--field", "text1=販売", "--field", "trailer[1]=t"],
             lambda r: (r["response"]["list"][0]["text"], r["response"]["trailer"][1]),
             ("販売", "t")),
            ("DB v2 from JSON", ["2", "--v2", "--fields-json", "-"],
             lambda r: (r["response"]["list"][0]["text"], r["response"]["trailer"]),
             ("abc", ["x", "", "z"])),
            ("file access v1", ["20", "--field", "value1=-7", "--field", "data=hex:00ff10"],
             lambda r: (r["response"]["value2"], r["response"]["data"][:12]),
             (-7, "hex:00ff1000")),
            ("file access v2", ["21", "--v2", "--field", "data=hex:0102ff"],
             lambda r: r["response"]["data"], "hex:0102ff"),
            ("file transfer v1 sends", ["30", "--send-file", self.upload,
                                        "--field", "directory=up"],
             lambda r: r["result"], 0),
            ("file transfer v2 fetches", ["31", "--v2", "--field", "directory=in",
                                          "--field", "fileName=price.txt", "--fetch-to", fetched],
             lambda r: r["files"][0]["path"], os.path.join("in", "price.txt")),
            ("DB download", ["3", "--field", "downloadTag=MASTER", "--fetch-to", fetched],
             lambda r: r["files"][0]["size"], 11),
            ("user v1", ["40", "--field", "value1=77"], lambda r: r["response"]["value1"], 77),
            ("user v2 sends", ["40", "--v2", "--send-file", self.upload,
                               "--field", "fileName=u.csv"],
             lambda r: r["response"]["value1"], 0),
        ]
        json_fields = json.dumps({"text1": "abc", "listA": [{"text": "abc", "wordValue": 2, "byteValue": 3}],
                                  "trailer": ["x", "", "z"]}).encode()

        def run(case):
            args = case[1] + ["--json"]
            if "-" in args:
                return hostlink("send", "--port", self.serve.port, "--file-port", free_port(),
                                *args, stdin=json_fields, env=self.env)
            return self.send(*args)

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(run, cases))
        for (name, _, pick, expected), (status, out, err) in zip(cases, outcomes):
            with self.subTest(name):
                self.assertEqual(status, 0, err + out + self.serve.output()[-3000:])
                answer = json.loads(out)
                self.assertEqual((answer["result"], answer["name"]), (0, "HC_OK"))
                self.assertEqual(pick(answer), expected)
        with open(os.path.join(self.files, "up", "report.csv"), "rb") as f:
            self.assertEqual(f.read(), b"a,b\r\n" * 3000)
        with open(os.path.join(self.files, "u.csv"), "rb") as f:
            self.assertEqual(f.read(), b"a,b\r\n" * 3000)
        with open(os.path.join(fetched, "in", "price.txt"), "rb") as f:
            self.assertEqual(f.read(), b"price list\r\n" * 500)
        # The sends run side by side from one address, and their first sequence numbers come
        # from the clock's milliseconds: two may share one, which the host notes.
        warnings = [line for line in self.serve.output().splitlines() if " WARNING " in line
                    and "came from two terminals of this address" not in line]
        self.assertEqual(warnings, [])

    def test_text_output_and_a_negative_result(self):
        status, out, err = self.send("40", "--field", "value1=5")
        self.assertEqual(status, 0, err)
        self.assertIn("result 0 HC_OK", out)
        self.assertIn("  value1: 5", out)
        # An emulated terminal's own settings: host and ports come from there.
        from hostlink_tools.terminal import write_settings
        folder = tempfile.mkdtemp(dir=self.work)
        settings = write_settings(folder, host_port=self.serve.port, file_port=free_port())
        status, out, err = hostlink("send", "20", "--settings", settings, "--field", "value1=3",
                                    "--json", env=self.env)
        self.assertEqual((status, json.loads(out)["response"]["value2"]), (0, 3), err)
        closed = free_port()
        status, out, err = hostlink("send", "1", "--port", closed, "--timeout", 1, "--json",
                                    env=self.env)
        self.assertEqual(status, 1, err)
        self.assertEqual(json.loads(out), {
            "result": -2013, "name": "HC_E_OPEN", "host": "127.0.0.1:%d" % closed,
            "description": "the link or the host connection did not come up",
            "response": {}, "files": []})

    def test_a_small_load_has_no_failures(self):
        status, out, err = hostlink("load", "--terminals", 20, "--requests", 20, "--port",
                                    self.serve.port, "--json", env=self.env, timeout=300)
        self.assertEqual(status, 0, err)
        figures = json.loads(out)
        self.assertEqual((figures["sent"], figures["failed"]), (400, 0), figures)
        self.assertIn("20 of 20 terminals done", err)

    def test_load_terminals_use_the_own_address_given(self):
        # An own address other than the host's: the library binds its connections to it.
        host = ScriptedHost(fallback=DefaultExchange(self.files), timeout=10)
        host.start()
        self.addCleanup(host.stop)
        status, out, err = hostlink("load", "--terminals", 2, "--requests", 2, "--port",
                                    host.port, "--own-address", "127.0.0.2", "--json",
                                    env=self.env, timeout=120)
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out)["failed"], 0)
        self.assertEqual({s.peer[0] for s in host.sessions}, {"127.0.0.2"})
        status, _, err = hostlink("load", "--own-address", "10.1", env=self.env)
        self.assertEqual(status, 2, err)

    def test_the_recorded_traffic_decodes_to_what_the_host_saw(self):
        host = ScriptedHost(fallback=DefaultExchange(self.files), timeout=10)
        host.start()
        self.addCleanup(host.stop)
        file_port = free_port()
        status, _, err = self.send("30", "--v2", "--send-file", self.upload, "--field",
                                   "directory=cap", file_port=file_port, port=host.port)
        self.assertEqual(status, 0, err)
        status, _, err = self.send("1", "--field", "text1=first", file_port=file_port,
                                   port=host.port)
        self.assertEqual(status, 0, err)
        sessions = host.wait_sessions(4)
        # Small segments: messages cut across segments, and several small ones in one.
        capture = sessions_capture(sessions, "127.0.0.1", host.port, file_port, segment=700)
        entries = decode_capture(capture, ports=(host.port,), file_ports=(file_port,))
        seen = [(r.message.NAME, r.message.code, r.message.sequence)
                for s in sessions for r in s.received]
        decoded = [(e["type"], e["code"], e["sequence"]) for e in entries
                   if e.get("direction") == "terminal->host" and e["type"] != "FileTransfer"]
        self.assertEqual(decoded, seen)
        self.assertFalse([e for e in entries if e["type"] == "error"])
        requests = [e for e in entries if e["type"] == "Request"]
        self.assertEqual([(r["kind"], r["version"]) for r in requests],
                         [("FILE_TRANSFER", 2), ("DB", 1)])
        self.assertEqual(requests[1]["fields"]["text1"], b"first")
        self.assertEqual(requests[0]["file_info"]["directory"], b"cap")
        transfers = [e for e in entries if e["type"] == "FileTransfer"]
        self.assertEqual([(t["operation"], t["size"], t["crc_ok"], t["status"])
                          for t in transfers], [("GET", 15000, True, 0)])

        # The command line reads the same capture, and reports a cut and a broken one.
        path = os.path.join(self.work, "traffic.pcap")
        with open(path, "wb") as f:
            f.write(capture)
        status, out, err = hostlink("decode", "--json", "--port", host.port,
                                    "--file-port", file_port, path)
        self.assertEqual(status, 0, err)
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(len(lines), len(entries))
        self.assertTrue(all({"type", "code", "sequence", "length"} <= set(line)
                            for line in lines if line["type"] != "FileTransfer"))
        cut = len(capture) - 30
        broken = bytearray(capture)
        broken[24 + 8:24 + 12] = (1 << 20).to_bytes(4, "little")   # first record's length
        for name, data, where in (("truncated", capture[:cut], None),
                                  ("corrupted", bytes(broken), "offset 24")):
            with self.subTest(name):
                status, out, err = hostlink("decode", "-", stdin=data)
                self.assertEqual(status, 1)
                self.assertNotIn("Traceback", err)
                self.assertRegex(err, where or r"offset \d+: capture file: packet record")
        # The same packets in pcapng, with Ethernet and with Linux cooked headers.
        for cooked in (False, True):
            with self.subTest(pcapng=True, cooked=cooked):
                again = decode_capture(as_pcapng(capture, cooked), ports=(host.port,),
                                       file_ports=(file_port,))
                rounded = [dict(e, time=round(e["time"], 5)) for e in entries]
                self.assertEqual([dict(e, time=round(e["time"], 5)) for e in again], rounded)
        # A hex dump of the terminal's bytes of one connection.
        terminal_bytes = b"".join(d for _, mine, d in sessions[-1].transcript if mine)
        status, out, err = hostlink("decode", "-", stdin=terminal_bytes.hex(" ").encode())
        self.assertEqual(status, 0, err)
        self.assertRegex(out.splitlines()[0], r"^Request code=1 seq=\d+ length=\d+ kind=DB "
                                               r"version=1 .*text1=\"first\"")


class Installed(unittest.TestCase):
    def test_pip_installs_the_package_and_its_command(self):
        if subprocess.run([sys.executable, "-m", "pip", "--version"],
                          capture_output=True).returncode != 0:
            self.skipTest("pip is not available to this Python")
        with tempfile.TemporaryDirectory() as target:
            build = subprocess.run(
                [sys.executable, "-m", "pip", "install", "--quiet", "--no-deps",
                 "--no-index", "--target", target, TOOLS],
                capture_output=True, text=True, timeout=120)
            self.assertEqual(build.returncode, 0, build.stderr)
            env = dict(os.environ, PYTHONPATH=target)
            command = os.path.join(target, "bin", "hostlink")
            run = subprocess.run([command, "fields", "user"], capture_output=True, text=True,
                                 env=env, cwd=target, timeout=30)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("gReqUSER2:", run.stdout)
            decode = subprocess.run([command, "decode", "-"], input=Result(code=1).pack(),
                                    capture_output=True, env=env, cwd=target, timeout=30)
            self.assertIn(b"Result code=1", decode.stdout)


if __name__ == "__main__":
    unittest.main()
