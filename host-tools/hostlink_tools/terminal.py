"""The real libhostlink.so driven through ctypes: a terminal application in Python.

    from hostlink_tools.terminal import Terminal, write_settings
    settings = write_settings("/tmp/t", host_port=5000, file_port=5001)
    terminal = Terminal.load(settings=settings)      # the library, found as find_library() does
    terminal.open(host_port=5000, file_port=5001, confirm=True)
    result = terminal.send(1, {"text1": b"hello"}, version=1)
    print(result, terminal.response(Kind.DB, 1))
    terminal.close()

The library reads its terminal settings (HOSTLINK_TERMINAL) once per process,
so a process drives one terminal; `load` sets the variable before loading.
Field values are those of hostlink_tools.codecs (texts as bytes in code page 932).
"""

import ctypes as C
import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from . import records
from .codecs import REQUEST, RESPONSE, record_for
from .wire import Kind, address_number, kind_of

LIBRARY_NAME = "libhostlink.so"
LIBRARY_SONAME = "libhostlink.so.1"
LIBRARY_VARIABLE = "HOSTLINK_LIBRARY"
SETTINGS_VARIABLE = "HOSTLINK_TERMINAL"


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


class LibraryNotFound(Exception):
    pass


def _source_tree():
    """The top of the HostLink source tree this package sits in, None for an installed one."""
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    if os.path.isfile(os.path.join(top, "include", "hostlink.h")) and \
            os.path.isfile(os.path.join(top, "CMakeLists.txt")):
        return top
    return None


def install_prefixes():
    """The prefixes pip installed this package under: the one its folder names
    (P/lib/python3.X/site-packages) and this interpreter's own (a virtual environment)."""
    prefixes = []
    parts = os.path.abspath(__file__).split(os.sep)
    for at in range(len(parts) - 1, 0, -1):
        if parts[at].startswith("python3") and parts[at - 1] in ("lib", "lib64"):
            prefixes.append(os.sep.join(parts[:at - 1]) or os.sep)
            break
    for prefix in (sys.prefix, sys.base_prefix):
        if prefix not in prefixes:
            prefixes.append(prefix)
    return prefixes


def _library_folders(prefix):
    multiarch = sysconfig.get_config_var("MULTIARCH")
    folders = [os.path.join(prefix, "lib"), os.path.join(prefix, "lib64")]
    if multiarch:
        folders.append(os.path.join(prefix, "lib", multiarch))
    return folders


def _pkg_config_libdir():
    """The libdir `pkg-config hostlink` names; None when there is no pkg-config or no package."""
    if shutil.which("pkg-config") is None:
        return None
    try:
        done = subprocess.run(["pkg-config", "--variable=libdir", "hostlink"],
                              capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return None
    return done.stdout.strip() or None if done.returncode == 0 else None


def find_library(path=None):
    """The library to load: `path`, else $HOSTLINK_LIBRARY, else one the system's loader
    finds, else one under the prefix pip installed this package in, else one in the libdir
    `pkg-config hostlink` names, else one built in the source tree the package sits in.
    Raises LibraryNotFound naming the places it looked in."""
    for candidate, origin in ((path, "--library"), (os.environ.get(LIBRARY_VARIABLE),
                                                    LIBRARY_VARIABLE)):
        if candidate:
            if os.path.isfile(candidate):
                return candidate
            raise LibraryNotFound("%s %s: no such file" % (origin, candidate))
    tried = []
    installed = ctypes.util.find_library("hostlink")
    if installed:
        return installed
    tried.append("the loader's search path (ld.so.cache, LD_LIBRARY_PATH)")

    def look(folders, origin):
        for folder in folders:
            candidate = os.path.join(folder, LIBRARY_SONAME)
            if os.path.isfile(candidate):
                return candidate
        tried.append("%s (%s)" % (", ".join(folders), origin))
        return None

    for prefix in install_prefixes():
        found = look(_library_folders(prefix), "prefix of this package's installation"
                     if prefix not in (sys.prefix, sys.base_prefix) else "Python's prefix")
        if found:
            return found
    libdir = _pkg_config_libdir()
    if libdir is not None:
        found = look([libdir], "pkg-config hostlink")
        if found:
            return found
    elif shutil.which("pkg-config") is not None:
        tried.append("pkg-config, which knows no hostlink package (PKG_CONFIG_PATH)")
    top = _source_tree()
    if top is not None:
        found = look([os.path.join(top, "build", preset) for preset in ("default", "sanitize")],
                     "this source tree's builds")
        if found:
            return found
    raise LibraryNotFound("no %s found; looked in %s. Give --library PATH or set %s"
                          % (LIBRARY_NAME, "; ".join(tried), LIBRARY_VARIABLE))


def loaded_file(name):
    """The file the loader mapped for a loaded library named like `name` (its own path)."""
    base = os.path.basename(name).split(".so")[0] + ".so"
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as f:
            for line in f:
                mapped = line.split(None, 5)[-1].strip()
                if os.path.basename(mapped).startswith(base):
                    return mapped
    except OSError:
        pass
    return os.path.realpath(name) if os.path.isfile(name) else None


def library_version(path):
    """The version a library file's name carries (libhostlink.so.1.0.1), after symbolic links."""
    found = re.search(r"\.so\.(\d+\.\d+\.\d+)$", os.path.realpath(path))
    return found.group(1) if found else None


def write_settings(folder, *, host_address="127.0.0.1", host_port=5000, file_port=5001,
                   own_address="127.0.0.1", root=None, time_scale=1, extra=None):
    """Writes folder/terminal.ini for an emulated terminal rooted at `root` (default: folder)."""
    for address in (host_address, own_address):
        address_number(address)   # raises ValueError for text that is no IPv4 address
    values = {"host_address": host_address, "host_port": host_port, "file_port": file_port,
              "own_address": own_address, "root": root or folder, "time_scale": time_scale,
              "message_box_answer": 0, "restart": "return"}
    values.update(extra or {})
    path = os.path.join(folder, "terminal.ini")
    with open(path, "w") as f:
        f.write("".join("%s = %s\n" % item for item in values.items()))
    return path


class Terminal:
    """One loaded library: the exported calls and records of one emulated terminal."""

    def __init__(self, path):
        self.path = path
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

    @classmethod
    def load(cls, path=None, settings=None):
        """The library found by find_library(path), with settings as its terminal.ini."""
        if settings is not None:
            os.environ[SETTINGS_VARIABLE] = os.path.abspath(settings)
        return cls(find_library(path))

    # ---- port ----------------------------------------------------------------------

    def open(self, host="127.0.0.1", host_port=5000, file_port=5001, options=None,
             confirm=True):
        """hcPortOpen; with confirm (options 1) the opening exchange checks the host."""
        ports = HcHostPorts(hostPort=host_port, filePort=file_port)
        if options is None:
            options = 1 if confirm else 0
        return self.lib.hcPortOpen(address_number(host), C.byref(ports), options, None, None)

    def open_from_settings(self, options=1):
        """hcPortOpen with the host's address and ports from the terminal settings."""
        return self.lib.hcPortOpen(0, None, options, None, None)

    def close(self):
        return self.lib.hcPortClose()

    def set_timeouts(self, request=0, file=0):
        """hcTimeOutSet in seconds (1 to 300; 0 keeps a value)."""
        return self.lib.hcTimeOutSet(request, file)

    # ---- records -------------------------------------------------------------------

    def record(self, kind, version, direction):
        structure = records.record_type(kind, version, direction)
        return structure.in_dll(self.lib, records.variable_name(kind, version, direction))

    def fill(self, kind, version, values=None):
        """Puts codec field values into the request record of a kind; version 2 empties the
        records with hcInit first and stores variable fields with hcSetVariableData2.
        Returns the results of those calls; raises ValueError for a value that does not fit."""
        values = values or {}
        record_for(kind, version, REQUEST).encode(values)   # checks names, types and widths
        record_bytes, var_items = records.fill(kind, version, REQUEST, values)
        if version == 2:
            self.lib.hcInit()
        record = self.record(kind, version, REQUEST)
        C.memmove(C.addressof(record), record_bytes, len(record_bytes))
        return [self.lib.hcSetVariableData2(FIELD_NUMBERS[Kind(kind)][at], data, len(data))
                for at, data in var_items]

    def send_filled(self, code, version=1):
        """hcSendRequest (version 1) or hcSendRequest2 of the record as it stands."""
        return (self.lib.hcSendRequest if version == 1 else self.lib.hcSendRequest2)(code)

    def send(self, code, values=None, version=1):
        """Fills the request record of the code's kind and sends it; the result code.

        A variable field the pool has no room for gives that call's result instead.
        """
        kind = request_kind(code)
        for result in self.fill(kind, version, values):
            if result != 0:
                return result
        return self.send_filled(code, version)

    def retransmit(self):
        return self.lib.hcRetransmit()

    def response(self, kind, version):
        """The codec field values of the response record of a kind and version."""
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

    # ---- application update --------------------------------------------------------

    def notify(self, name, version):
        return self.lib.hcNotifyNebuSCBinfo(name, version)

    def update(self):
        return self.lib.hcUpdateApplication()

    def new_info(self):
        name = C.create_string_buffer(64)
        version = C.c_uint16(0)
        result = self.lib.hcGetNewSCBinfo(name, C.byref(version))
        return result, name.value, version.value


def request_kind(code):
    """The Kind of a request code; raises ValueError for a code of no kind."""
    kind = kind_of(code)
    if kind == Kind.NONE:
        raise ValueError("request code %d has no kind (1-11 DB, 20-21 file access, "
                         "30-31 file transfer, 40 user)" % code)
    return kind


def loadable(path):
    """Whether this interpreter can load the library at path (its word size matches)."""
    try:
        with open(path, "rb") as f:
            head = f.read(5)
    except OSError:
        return False
    return head[:4] == b"\x7fELF" and head[4] == (2 if sys.maxsize > 2**32 else 1)
