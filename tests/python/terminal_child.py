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

import ctypes as C
import os
import pickle
import sys
import time

import hostlink_records as records
from hostemu.codecs import RESPONSE, REQUEST
from hostemu.wire import Kind

LOCALHOST = 0x7F000001


class HcHostPorts(C.Structure):
    _fields_ = [("hostPort", C.c_uint16), ("reserved", C.c_uint8 * 6), ("filePort", C.c_uint16)]


# VarField slot offset -> field number of hcSetVariableData2, by kind.
FIELD_NUMBERS = {
    Kind.DB: {256: 0, **{268 + 12 * i + 4: 1 + i for i in range(36)},
              **{704 + 12 * i + 4: 37 + i for i in range(36)},
              **{1172 + 8 * i: 73 + i for i in range(3)}},
    Kind.FILE_ACCESS: {268: 76, **{276 + 8 * i: 77 + i for i in range(3)}},
    Kind.FILE_TRANSFER: {292 + 8 * i: 80 + i for i in range(3)},
    Kind.USER: {300 + 8 * i: 83 + i for i in range(3)},
}


class Terminal:
    def __init__(self, path):
        self.lib = C.CDLL(path)
        lib = self.lib
        lib.hcPortOpen.argtypes = [C.c_uint32, C.c_void_p, C.c_uint32, C.c_void_p, C.c_void_p]
        lib.hcTimeOutSet.argtypes = [C.c_int16, C.c_int16]
        lib.hcSendRequest.argtypes = [C.c_uint16]
        lib.hcSendRequest2.argtypes = [C.c_uint16]
        lib.hcSetVariableData2.argtypes = [C.c_int32, C.c_char_p, C.c_uint32]
        lib.hcVarFieldData.argtypes = [C.c_void_p]
        lib.hcVarFieldData.restype = C.c_void_p
        lib.hcNotifyNebuSCBinfo.argtypes = [C.c_char_p, C.c_int16]
        lib.hcGetNewSCBinfo.argtypes = [C.c_char_p, C.POINTER(C.c_uint16)]

    def record(self, kind, version, direction):
        structure = records.record_type(kind, version, direction)
        return structure.in_dll(self.lib, records.variable_name(kind, version, direction))

    def op_open(self, host_port, file_port, options):
        ports = HcHostPorts(hostPort=host_port, filePort=file_port)
        return self.lib.hcPortOpen(LOCALHOST, C.byref(ports), options, None, None)

    def op_open_settings(self, options):
        return self.lib.hcPortOpen(0, None, options, None, None)

    def op_close(self):
        return self.lib.hcPortClose()

    def op_timeouts(self, request, file):
        return self.lib.hcTimeOutSet(request, file)

    def op_fill(self, kind, version, values):
        record_bytes, var_items = records.fill(kind, version, REQUEST, values)
        if version == 2:
            self.lib.hcInit()
        record = self.record(kind, version, REQUEST)
        C.memmove(C.addressof(record), record_bytes, len(record_bytes))
        results = []
        for at, data in var_items:
            results.append(self.lib.hcSetVariableData2(FIELD_NUMBERS[Kind(kind)][at], data,
                                                       len(data)))
        return results

    def op_send(self, code, version):
        return (self.lib.hcSendRequest if version == 1 else self.lib.hcSendRequest2)(code)

    def op_retransmit(self):
        return self.lib.hcRetransmit()

    def op_notify(self, name, version):
        return self.lib.hcNotifyNebuSCBinfo(name, version)

    def op_update(self):
        return self.lib.hcUpdateApplication()

    def op_new_info(self):
        name = C.create_string_buffer(64)
        version = C.c_uint16(0)
        result = self.lib.hcGetNewSCBinfo(name, C.byref(version))
        return result, name.value, version.value

    def op_read(self, kind, version):
        record = self.record(kind, version, RESPONSE)
        data = C.string_at(C.addressof(record), C.sizeof(record))
        base = C.addressof(record)

        def var(at, slot):
            length = int.from_bytes(slot[:2], "little")
            pointer = self.lib.hcVarFieldData(base + at)
            if pointer is None:
                return None
            return C.string_at(pointer, length)
        return records.read(data, kind, version, RESPONSE, var)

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
    terminal = Terminal(path)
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
