"""The Wireshark dissector (host-tools/hostlink_tools/hostlink.lua) through tshark, on traffic of the
real library recorded by the host emulator and written out as a capture."""

import os
import shutil
import subprocess
import tempfile
import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, cleanup, library_or_skip, run
from hostlink_tools.capture import write_pcap
from hostlink_tools.decode import decode_stream
from hostlink_tools.recording import sessions_capture
from hostlink_tools.wire import Kind

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
DISSECTOR = os.path.join(SOURCE, "host-tools", "hostlink_tools", "hostlink.lua")
FIELDS = ["tcp.srcport", "tcp.dstport", "hostlink.type", "hostlink.code", "hostlink.seq",
          "hostlink.length", "hostlink.kind", "hostlink.version", "hostlink.body_length",
          "hostlink.file_info_length", "hostlink.text1", "hostlink.value1"]
PROBE = 'print("hostlink-probe: Lua runs")\n'


def tshark(*args):
    return subprocess.run(["tshark", "-n", "-o", "tcp.desegment_tcp_streams:TRUE"] + list(args),
                          capture_output=True, text=True, timeout=60)


class Dissector(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("tshark") is None:
            raise unittest.SkipTest("tshark is not installed (tools/install-deps installs it)")
        cls.work = tempfile.mkdtemp(prefix="hostlink-dissector-")
        probe = os.path.join(cls.work, "probe.lua")
        with open(probe, "w") as f:
            f.write(PROBE)
        empty = os.path.join(cls.work, "empty.pcap")
        with open(empty, "wb") as f:
            f.write(write_pcap([]))
        # Some Wireshark builds run no Lua for root (or at all); then there is nothing to test.
        if "hostlink-probe: Lua runs" not in tshark("-X", "lua_script:" + probe, "-r",
                                                     empty).stdout:
            raise unittest.SkipTest("this tshark runs no Lua scripts (as user %d)" % os.getuid())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_every_message_of_real_traffic_with_the_values_the_emulator_read(self):
        library = library_or_skip()
        exchange = [("open", HOST_PORT, FILE_PORT, 1), ("timeouts", 7, 5),
                    ("fill", Kind.DB, 1, {"text1": b"price 4901234567894"}), ("send", 1, 1),
                    ("fill", Kind.FILE_ACCESS, 2, {"value1": 12, "data": b"\x00" * 300}),
                    ("send", 21, 2),
                    ("fill", Kind.FILE_TRANSFER, 2, {"directory": b"in",
                                                     "fileName": b"list.txt"}), ("send", 31, 2),
                    ("fill", Kind.USER, 1, {"value1": 40}), ("send", 40, 1), ("close",)]
        outcome = run(Scenario(exchange, host_files={"in/list.txt": b"list " * 2000}), library)
        self.addCleanup(cleanup, outcome)
        self.assertEqual(outcome.results[3::2][:4], [0, 0, 0, 0], outcome.stderr)
        sessions = outcome.sessions()

        expected = {}   # (terminal's port, True from the terminal) -> [row]
        for session in sessions:
            for mine in (True, False):
                data = b"".join(d for _, m, d in session.transcript if m == mine)
                expected[(session.peer[1], mine)] = [self.row(e) for e in decode_stream(data)]
        # Segments of 50 bytes: long messages span many, short ones share one.
        path = os.path.join(self.work, "traffic.pcap")
        with open(path, "wb") as f:
            f.write(sessions_capture(sessions, "127.0.0.1", 5000, 5001, segment=50))
        result = tshark("-X", "lua_script:" + DISSECTOR, "-r", path, "-Y", "hostlink",
                        "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|",
                        *[a for name in FIELDS for a in ("-e", name)])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Lua Error", result.stdout + result.stderr)
        self.assertNotIn("Dissector bug", result.stdout + result.stderr)
        found = {}
        for line in result.stdout.splitlines():
            columns = line.split("\t")
            source, destination = int(columns[0]), int(columns[1])
            mine = destination == 5000
            found.setdefault((source if mine else destination, mine), []).extend(
                self.packet_rows(columns[2:]))
        self.assertEqual(found, expected)
        kinds = {(row[0], row[4], row[5]) for rows in expected.values() for row in rows}
        self.assertLessEqual({("1", "0", "1"), ("2", "1", "2"), ("1", "2", "2"), ("2", "3", "1")},
                             kinds)   # requests and responses of each kind were there

    @staticmethod
    def row(entry):
        """(type, code, seq, length, kind, version, body length, file-info length, text1,
        value1) as tshark prints them."""
        fields = entry.get("fields") or {}
        kind = Kind[entry["kind"]].value if entry.get("kind") not in (None, "NONE") else ""
        return (str(entry["type_number"]), str(entry["code"]), str(entry["sequence"]),
                str(entry["length"]), str(kind) if entry.get("body_length") else "",
                str(entry.get("version") or ""),
                str(entry["body_length"]) if entry.get("body_length") else "",
                str(entry["file_info_length"]) if entry.get("body_length") else "",
                fields["text1"].decode("ascii") if "text1" in fields else "",
                str(fields["value1"]) if "value1" in fields else "")

    @staticmethod
    def packet_rows(columns):
        """The messages of one packet: tshark joins each field's values with |. The header
        fields have one value per message; the others belong to its one data message."""
        header = [c.split("|") for c in columns[:4]]
        rest = [c.split("|") if c else [] for c in columns[4:]]
        rows = []
        data_messages = 0
        for values in zip(*header):
            data = values[0] in ("1", "2") and int(values[3]) > 12
            data_messages += data
            rows.append(tuple(values) + tuple(
                (column[0] if column else "") if data else "" for column in rest))
        assert data_messages <= 1, "segments of 50 bytes complete one data message at most"
        return rows

if __name__ == "__main__":
    unittest.main()
