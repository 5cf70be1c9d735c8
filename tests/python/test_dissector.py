"""The Wireshark dissector (host-tools/hostlink_tools/hostlink.lua) through tshark, on traffic of
the real library recorded by the host emulator and written out as a capture: the messages and
file transfers it reads, the port preferences, the Info column and its field names."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, cleanup, library_or_skip, run
from hostlink_tools import file_client
from hostlink_tools.capture import write_pcap
from hostlink_tools.codecs import RECORDS, ZERO
from hostlink_tools.decode import decode_capture, decode_stream, decode_transfer
from hostlink_tools.messages import Answer
from hostlink_tools.recording import sessions_capture
from hostlink_tools.wire import Kind

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
DISSECTOR = os.path.join(SOURCE, "host-tools", "hostlink_tools", "hostlink.lua")
FIELDS = ["tcp.srcport", "tcp.dstport", "hostlink.type", "hostlink.code", "hostlink.sequence",
          "hostlink.length", "hostlink.kind", "hostlink.version", "hostlink.body_length",
          "hostlink.file_info_length", "hostlink.fields.text1", "hostlink.fields.value1"]
FILE_FIELDS = ["tcp.stream", "hostlink.operation", "hostlink.path", "hostlink.size",
               "hostlink.crc_ok", "hostlink.status"]
PROBE = 'print("hostlink-probe: Lua runs")\n'
# Keys of decode --json that say where an entry was or what the decoder noticed, and the
# number of its type (the dissector's hostlink.type is the number shown with its name); and the
# dissector's fields for bytes that decode does not print.
DECODER_ONLY = {"offset", "time", "direction", "connection", "client", "server", "type_number",
                "body_note", "note"}
DISSECTOR_ONLY = {"body", "crc"}
CONTAINERS = {"fields", "file_info"}     # a subtree in the dissector


def tshark(*args):
    return subprocess.run(["tshark", "-n", "-o", "tcp.desegment_tcp_streams:TRUE"] + list(args),
                          capture_output=True, text=True, timeout=60)


def info_line(entry):
    """The Info column's line for a message or a file transfer's two halves, as decoded."""
    if entry["type"] == "FileTransfer":
        command = "FileTransfer %s path=%s" % (entry["operation"],
                                               entry["path"].decode("cp932"))
        answer = "FileTransfer status=%d" % entry["status"]
        transferred = " size=%d crc=%s" % (entry["size"], "ok" if entry["crc_ok"] else "BAD")
        if entry["operation"] == "PUT":
            command += transferred
        elif entry["status"] == 0:
            answer += transferred
        return [command, answer]
    line = "%s code=%d seq=%d" % (entry["type"], entry["code"], entry["sequence"])
    if "answer" in entry and entry["length"] == 16:
        line += " answer=%d" % entry["answer"]
    if entry["type"] == "Result":
        line += " result=%d" % entry["result"] + (" error=%d" % entry["error"]
                                                 if entry["length"] == 28 else "")
    if entry.get("body_length") and entry.get("kind") not in (None, "NONE"):
        line += " " + entry["kind"] + (" v%d" % entry["version"] if entry["version"] else "")
    return [line]


def key_paths(value, prefix=""):
    """The dotted paths of a decode entry's keys, list items under their list's name."""
    paths = set()
    for key, item in value.items():
        path = prefix + key
        paths.add(path)
        if isinstance(item, dict):
            paths |= key_paths(item, path + ".")
        elif isinstance(item, list):
            for element in item:
                if isinstance(element, dict):
                    paths |= key_paths(element, path + ".")
    return paths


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
        library = library_or_skip()
        exchange = [("open", HOST_PORT, FILE_PORT, 1), ("timeouts", 7, 5),
                    ("fill", Kind.DB, 1, {"text1": b"price 4901234567894"}), ("send", 1, 1),
                    ("fill", Kind.FILE_ACCESS, 2, {"value1": 12, "data": b"\x00" * 300}),
                    ("send", 21, 2),
                    ("fill", Kind.FILE_TRANSFER, 2, {"directory": b"in",
                                                     "fileName": b"list.txt"}), ("send", 31, 2),
                    ("fill", Kind.USER, 1, {"value1": 40}), ("send", 40, 1), ("close",)]
        outcome = run(Scenario(exchange, host_files={"in/list.txt": b"list " * 2000}), library)
        try:
            if outcome.results[3::2][:4] != [0, 0, 0, 0]:
                raise AssertionError("the exchanges failed: %s\n%s" % (outcome.results,
                                                                        outcome.stderr))
            cls.sessions = outcome.sessions()
        finally:
            cleanup(outcome)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def capture(self, name, port, file_port):
        """The sessions in segments of 50 bytes: long messages span many, short ones share one."""
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(sessions_capture(self.sessions, "127.0.0.1", port, file_port, segment=50))
        return path

    def dissect(self, path, fields, *options):
        result = tshark("-X", "lua_script:" + DISSECTOR, *options, "-r", path, "-Y", "hostlink",
                        "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|",
                        *[a for name in fields for a in ("-e", name)])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Lua Error", result.stdout + result.stderr)
        self.assertNotIn("Dissector bug", result.stdout + result.stderr)
        self.assertNotIn("Malformed", result.stdout + result.stderr)
        return [line.split("\t") for line in result.stdout.splitlines()]

    def test_every_message_of_real_traffic_with_the_values_the_emulator_read(self):
        expected = {}   # (terminal's port, True from the terminal) -> [row]
        for session in self.sessions:
            for mine in (True, False):
                data = b"".join(d for _, m, d in session.transcript if m == mine)
                expected[(session.peer[1], mine)] = [self.row(e) for e in decode_stream(data)]
        found = {}
        for columns in self.dissect(self.capture("traffic.pcap", 5000, 5001), FIELDS):
            source, destination = int(columns[0]), int(columns[1])
            if 5001 in (source, destination):
                continue
            mine = destination == 5000
            found.setdefault((source if mine else destination, mine), []).extend(
                self.packet_rows(columns[2:]))
        self.assertEqual(found, expected)
        kinds = {(row[0], row[4], row[5]) for rows in expected.values() for row in rows}
        self.assertLessEqual({("1", "0", "1"), ("2", "1", "2"), ("1", "2", "2"), ("2", "3", "1")},
                             kinds)   # requests and responses of each kind were there

    def test_port_preferences_file_transfers_and_the_info_column(self):
        path = self.capture("other-ports.pcap", 5800, 5801)
        options = ("-o", "hostlink.tcp.port:5800", "-o", "hostlink.tcp.file_port:5801")
        with open(path, "rb") as f:
            entries = decode_capture(f.read())
        self.assertFalse([e for e in entries if e["type"] == "error"])
        transfers = [e for e in entries if e["type"] == "FileTransfer"]
        self.assertEqual([t["operation"] for t in transfers], ["PUT"])   # the file fetched

        by_stream = {}
        for columns in self.dissect(path, FILE_FIELDS, *options):
            if any(columns[1:]):
                stream = by_stream.setdefault(columns[0], {})
                for name, value in zip(FILE_FIELDS[1:], columns[1:]):
                    if value:
                        stream[name] = value
        self.assertEqual(list(by_stream.values()), [
            {"hostlink.operation": {"PUT": "1", "GET": "2"}[t["operation"]], "hostlink.path": t["path"].decode("cp932"),
             "hostlink.size": str(t["size"]), "hostlink.crc_ok": "1" if t["crc_ok"] else "0",
             "hostlink.status": str(t["status"])} for t in transfers])

        # The Info column, in each connection's direction, line by line as decoded.
        lines = {}
        for client, server, info in self.dissect(path, ["tcp.srcport", "tcp.dstport",
                                                        "_ws.col.Info"], *options):
            lines.setdefault((client, server), []).extend(info.split(", "))
        expected = {}
        for entry in entries:
            ends = (entry["client"].split(":")[1], entry["server"].split(":")[1])
            halves = info_line(entry)
            if entry["type"] == "FileTransfer":
                expected.setdefault(ends, []).append(halves[0])
                expected.setdefault(ends[::-1], []).append(halves[1])
            else:
                forward = entry["direction"] == "terminal->host"
                expected.setdefault(ends if forward else ends[::-1], []).extend(halves)
        self.assertEqual(lines, expected)
        self.assertIn("Result code=1 seq=", "".join(sum(lines.values(), [])))

        # Without the preferences the same capture is no HostLink traffic to the dissector.
        self.assertEqual(self.dissect(path, ["tcp.srcport"]), [])

    def test_field_names_are_the_keys_of_decode_json(self):
        result = subprocess.run(["tshark", "-G", "fields", "-X", "lua_script:" + DISSECTOR],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        registered = {line.split("\t")[2][len("hostlink."):] for line in result.stdout.splitlines()
                      if line.startswith("F\t") and "\thostlink." in line}
        keys = set()
        capture = sessions_capture(self.sessions, "127.0.0.1", 5000, 5001)
        abort = file_client.MAGIC + struct.pack("<BBHi", file_client.OP_ABORT, 0, 0, -1)
        for entry in decode_capture(capture) + decode_stream(Answer(code=1, answer=1).pack()) + \
                [decode_transfer(abort, struct.pack("<i", 0))]:
            keys |= key_paths(entry)
        for record in RECORDS.values():   # every record's fields, not only those seen
            for field in record.fields:
                if field.kind != ZERO:
                    keys.add("fields." + field.name)
                    keys |= {"fields.%s.%s" % (field.name, e.name) for e in field.entry}
        keys -= DECODER_ONLY | CONTAINERS
        self.assertEqual(registered - DISSECTOR_ONLY, keys)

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
