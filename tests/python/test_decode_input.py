"""`hostlink decode` reports success only for traffic it decoded: a capture's message and file
connections found by their first bytes on any port, never a message made of random bytes, and
a word for an input that holds nothing."""

import json
import os
import struct
import subprocess
import sys
import unittest
import zlib

from hostlink_tools import file_client
from hostlink_tools.capture import write_pcap
from hostlink_tools.codecs import encode_request, encode_response
from hostlink_tools.messages import Answer, Query, Request, Response, Result, TimeSetting
from hostlink_tools.wire import Kind

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
TERMINAL, HOST = "10.0.0.7", "10.0.0.1"


def decode(data, *args):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(SOURCE, "host-tools")] + sys.path))
    done = subprocess.run([sys.executable, "-m", "hostlink_tools", "decode", *args, "-"],
                          input=data, capture_output=True, env=environment, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def exchange(sequence=7):
    """The pieces of one DB exchange as the terminal and host send them."""
    request = Request(code=1, sequence=sequence, payload=encode_request(Kind.DB, 1, {
        "text1": b"4901234567894"}))
    response = Response(code=1, sequence=sequence, payload=encode_response(Kind.DB, 1))
    return [(True, request.pack()), (False, Answer(code=1, sequence=sequence, answer=1).pack()),
            (True, Query(code=1, sequence=sequence).pack()), (False, response.pack()),
            (True, Result(code=1, sequence=sequence).pack())]


def transfer():
    """A GET of the file service, host to terminal, and the terminal's answer."""
    data = b"price list\r\n" * 20
    path = b"in\\price.txt"
    command = file_client.MAGIC + struct.pack("<BBH", file_client.OP_GET, 0, len(path)) + path
    answer = struct.pack("<iQ", 0, len(data)) + data + struct.pack("<I", zlib.crc32(data))
    return [(True, command), (False, answer)]


class CapturesOnAnyPort(unittest.TestCase):
    def capture(self):
        return write_pcap([((TERMINAL, 40001), (HOST, 5800), exchange()),
                           ((HOST, 40002), (TERMINAL, 5801), transfer()),
                           ((TERMINAL, 40003), (HOST, 80), [(True, b"GET / HTTP/1.1\r\n\r\n"),
                                                            (False, b"HTTP/1.1 200 OK\r\n")])])

    def test_messages_and_transfers_are_found_by_their_first_bytes(self):
        status, out, err = decode(self.capture(), "--json")
        self.assertEqual((status, err), (0, ""))
        entries = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(e["type"], e["server"]) for e in entries],
                         [("Request", HOST + ":5800"), ("Answer", HOST + ":5800"),
                          ("Query", HOST + ":5800"), ("Response", HOST + ":5800"),
                          ("Result", HOST + ":5800"), ("FileTransfer", TERMINAL + ":5801")])
        self.assertEqual(entries[0]["fields"]["text1"], "4901234567894")
        self.assertEqual((entries[5]["operation"], entries[5]["crc_ok"]), ("GET", True))

    def test_ports_given_are_the_only_ones_taken_and_nothing_found_names_the_ports_seen(self):
        status, out, _ = decode(self.capture(), "--port", "5800")     # transfers still found
        self.assertEqual((status, len(out.splitlines())), (0, 6))
        status, out, _ = decode(self.capture(), "--port", "5800", "--file-port", "5802")
        self.assertEqual((status, len(out.splitlines())), (0, 5))
        cases = [  # arguments, capture, the message
            (["--port", "5000", "--file-port", "5001"], self.capture(),
             "no HostLink traffic on ports 5000, 5001; the capture's TCP connections go to "
             "ports 80, 5800, 5801"),
            ([], write_pcap([((TERMINAL, 40003), (HOST, 80), [(True, b"GET / HTTP/1.1\r\n")])]),
             "no HostLink traffic found; the capture's TCP connections go to ports 80, none "
             "starting as this protocol does"),
            ([], write_pcap([]), "no HostLink traffic: the capture holds no TCP connection"),
        ]
        for args, capture, message in cases:
            with self.subTest(args=args, message=message):
                status, out, err = decode(capture, *args)
                self.assertEqual((status, out), (1, ""))
                self.assertIn(message, err)
                self.assertEqual(len(err.splitlines()), 1, err)


class BytesThatBreakTheRules(unittest.TestCase):
    def test_random_bytes_never_print_as_messages(self):
        # Headers of a known type whose lengths no sender puts there, among random bytes.
        noise = bytes((i * 151 + 7) % 256 for i in range(600))
        cases = [
            ("a TimeSetting of length 2695282329", struct.pack("<HHII", 9, 0, 2695282329, 1)
             + bytes(8), "TimeSetting length 2695282329 is neither 12 nor 20"),
            ("a Query of length 40", struct.pack("<HHII", 5, 1, 40, 1), "Query length 40 is not 12"),
            ("noise", noise, "offset 0:"),
            ("os.urandom", os.urandom(4096), "offset 0:"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                status, out, err = decode(data)
                self.assertEqual(status, 1, out)
                self.assertIn(message, err)
                self.assertNotRegex(out, r"^(TimeSetting|Query|Cancel|Timeout|Retransmit) ")

    def test_a_bad_message_between_good_ones_gives_its_offset(self):
        good = Result(code=1, sequence=2).pack()
        bad = struct.pack("<HHII", 9, 0, 77, 3) + bytes(8)
        status, out, err = decode(good + bad + TimeSetting(year=2027, month=1, day=2).pack())
        self.assertEqual(status, 1)
        self.assertEqual([line.split()[0] for line in out.splitlines()], ["Result", "TimeSetting"])
        self.assertIn("offset %d: TimeSetting frame of 20 bytes dropped: TimeSetting length 77 "
                      "is neither 12 nor 20" % len(good), err)

    def test_an_empty_input_is_one_line(self):
        for data in (b"", b"\n  \n"):
            with self.subTest(data=data):
                status, out, err = decode(data)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "hostlink decode: -: the input is empty\n")


if __name__ == "__main__":
    unittest.main()
