"""One terminal of the journal's load test: REQUESTS DB requests, each naming itself in
text1, every failed call retransmitted (at most RETRIES times); prints a JSON report.

    python3 load_terminal.py LIBRARY SETTINGS NAME REQUESTS RETRIES
"""

import json
import sys

from hostlink_tools.terminal import Terminal
from hostlink_tools.wire import Kind


def main():
    library, settings, name, requests, retries = sys.argv[1:6]
    terminal = Terminal.load(library, settings)
    print("ready", flush=True)
    sys.stdin.readline()
    report = {"open": terminal.open_from_settings(1), "answered": 0, "wrong": [],
              "failed": [], "retransmissions": 0}
    if report["open"] == 0:
        for number in range(int(requests)):
            text = b"%s-%03d" % (name.encode(), number)
            result = terminal.send(1, {"text1": text}, 1)
            for _ in range(int(retries)):
                if result == 0:
                    break
                report["retransmissions"] += 1
                result = terminal.retransmit()
            if result != 0:
                report["failed"].append([text.decode(), result])
                continue
            answer = terminal.response(Kind.DB, 1)["list"]
            if [entry["text"] for entry in answer] != [text]:
                report["wrong"].append(text.decode())
            else:
                report["answered"] += 1
        terminal.close()
    print(json.dumps(report), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
