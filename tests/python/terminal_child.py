"""Child process of the end-to-end tests: an application using the real libhostlink.so.

Run as `python3 terminal_child.py LIBRARY RESULTFILE` with a pickled list of
operations on stdin. The terminal settings come from HOSTLINK_TERMINAL, which
the library reads once per process, so every scenario runs in a child of its
own. The results (one per operation) are pickled into RESULTFILE after every
operation, so those before a call that ends the process (an update's restart)
are kept.

Operations (tuples):
  ("open", host_port, file_port, options)    hcPortOpen(127.0.0.1, ports, options)
  ("open_settings", options)                 hcPortOpen(0, null, options): all from the settings
  ("close",)                                 hcPortClose
  ("timeouts", request, file)                hcTimeOutSet
  ("fill", kind, version, values)            the request record of the kind (version 2: hcInit
                                             first, then hcSetVariableData2 for each field)
  ("send", code, version)                    hcSendRequest / hcSendRequest2
  ("retransmit",)                            hcRetransmit
  ("notify", name, version)                  hcNotifyNebuSCBinfo (name bytes or None)
  ("update",)                                hcUpdateApplication
  ("new_info",)                              hcGetNewSCBinfo: (result, name, version)
  ("read", kind, version)                    the response record's codec values
  ("sleep", seconds)
  ("signal", folder, name)                   creates folder/name, waits for folder/name.done
"""

import os
import pickle
import sys
import time

from hostlink_tools.terminal import Terminal


class Child:
    """Runs the operations on one loaded library."""

    def __init__(self, path):
        self.terminal = Terminal(path)

    def op_open(self, host_port, file_port, options):
        return self.terminal.open("127.0.0.1", host_port, file_port, options)

    def op_open_settings(self, options):
        return self.terminal.open_from_settings(options)

    def op_close(self):
        return self.terminal.close()

    def op_timeouts(self, request, file):
        return self.terminal.set_timeouts(request, file)

    def op_fill(self, kind, version, values):
        return self.terminal.fill(kind, version, values)

    def op_send(self, code, version):
        return self.terminal.send_filled(code, version)

    def op_retransmit(self):
        return self.terminal.retransmit()

    def op_notify(self, name, version):
        return self.terminal.notify(name, version)

    def op_update(self):
        return self.terminal.update()

    def op_new_info(self):
        return self.terminal.new_info()

    def op_read(self, kind, version):
        return self.terminal.response(kind, version)

    def op_sleep(self, seconds):
        time.sleep(seconds)

    def op_signal(self, folder, name):
        """Tells the test process `name` has been reached and waits until it answers."""
        marker = os.path.join(folder, name)
        open(marker, "wb").close()
        deadline = time.monotonic() + 20
        while not os.path.exists(marker + ".done") and time.monotonic() < deadline:
            time.sleep(0.02)


def main():
    path, result_file = sys.argv[1], sys.argv[2]
    operations = pickle.load(sys.stdin.buffer)
    terminal = Child(path)
    results = []
    save(result_file, results)
    for op in operations:
        results.append(getattr(terminal, "op_" + op[0])(*op[1:]))
        save(result_file, results)
    return 0


def save(result_file, results):
    temporary = result_file + ".new"
    with open(temporary, "wb") as f:
        pickle.dump(results, f)
    os.replace(temporary, result_file)


if __name__ == "__main__":
    sys.exit(main())
