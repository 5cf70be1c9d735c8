"""One terminal of the radio lab, run inside a terminal's namespace: the real library through
ctypes, driven by JSON commands on standard input, one answer line per command.

    python3 radio_terminal.py FOLDER LIBRARY HOST OWN FILE_PORT

Commands (each a JSON object on one line):
    {"op": "open", "timeout": 7, "file_timeout": 30}     hcTimeOutSet, then hcPortOpen
    {"op": "send", "code": 40, "values": {...}}          hcSendRequest; the response's values
    {"op": "retransmit", "code": 40}                     hcRetransmit; the response's values
    {"op": "raw", "code": 40, "sequence": S, "values": {...}, "file_port": P}
        an exchange of a second terminal behind the same address, written by hand with the
        sequence number given (as two terminals that drew one seed)
    {"op": "close"}
Each answer is {"result": R, "start": T0, "end": T1, "response": {...}} with wall-clock times;
a command with "announce": true first prints {"started": T0}.
"""

import json
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(SOURCE, "host-tools")]

from hostlink_tools.codecs import decode_response, encode_request   # noqa: E402
from hostlink_tools.framer import StreamFramer                       # noqa: E402
from hostlink_tools.messages import Request, Response, Result        # noqa: E402
from hostlink_tools.terminal import Terminal, request_kind, write_settings   # noqa: E402
from hostlink_tools.wire import address_number, kind_of              # noqa: E402

HOST_PORT = 5000


def plain(values):
    """JSON-ready values: bytes as text, lists and dicts inside too."""
    if isinstance(values, bytes):
        return values.decode("latin-1")
    if isinstance(values, dict):
        return {k: plain(v) for k, v in values.items()}
    if isinstance(values, (list, tuple)):
        return [plain(v) for v in values]
    return values


def texts(values):
    """Values from JSON: strings for byte fields become bytes."""
    return {k: v.encode("latin-1") if isinstance(v, str) else v for k, v in (values or {}).items()}


def raw_exchange(host, own, command):
    """Request, Response, Result 1000 and the host's Result, by hand; the result and values."""
    code = command["code"]
    payload = encode_request(kind_of(code), 1, texts(command.get("values")),
                             file_port=command["file_port"], own_address=address_number(own))
    sock = socket.create_connection((host, HOST_PORT), timeout=10, source_address=(own, 0))
    framer, queue = StreamFramer(), []

    def recv():
        while not queue:
            data = sock.recv(65536)
            if not data:
                raise ConnectionError("the host closed")
            queue.extend(framer.feed(data))
        return queue.pop(0)
    try:
        sock.sendall(Request(code=code, sequence=command["sequence"], payload=payload).pack())
        response = recv()
        if not isinstance(response, Response):
            return -1, {}
        sock.sendall(Result(code=code, sequence=command["sequence"], result=1000).pack())
        recv()
        values, _ = decode_response(kind_of(code), 1, response.payload)
        return 0, values
    finally:
        sock.close()


def main(argv):
    folder, library, host, own, file_port = argv
    settings = write_settings(folder, host_address=host, host_port=HOST_PORT,
                              file_port=int(file_port), own_address=own)
    open(os.path.join(folder, "__reqlog.l0g"), "w").close()   # the trace log is kept
    terminal = Terminal.load(library, settings)
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        start = time.time()
        if command.get("announce"):
            print(json.dumps({"started": start}), flush=True)
        answer = {}
        if op == "open":
            terminal.set_timeouts(command.get("timeout", 0), command.get("file_timeout", 0))
            result = terminal.open(host, HOST_PORT, int(file_port), confirm=True)
        elif op == "send":
            result = terminal.send(command["code"], texts(command.get("values")))
            answer["response"] = plain(terminal.response(request_kind(command["code"]), 1))
        elif op == "retransmit":
            result = terminal.retransmit()
            answer["response"] = plain(terminal.response(request_kind(command["code"]), 1))
        elif op == "raw":
            result, values = raw_exchange(host, own, command)
            answer["response"] = plain(values)
        elif op == "close":
            result = terminal.close()
        else:
            raise SystemExit("unknown command %r" % op)
        answer.update(result=result, start=start, end=time.time())
        print(json.dumps(answer), flush=True)
        if op == "close":
            return 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
