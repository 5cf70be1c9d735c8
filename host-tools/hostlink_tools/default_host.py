"""The default host: answers every exchange a terminal starts with something plausible.

- TimeSetting (the opening exchange): a TimeSetting with the host's clock.
- Request: decoded in the version its body has; a file the request sends
  (codes 30 and 40) is fetched from the terminal and kept below the file
  folder; then a Response of the same kind, version, code and sequence. A
  DB request of code 3 or 11 with a download tag gets the host file named by
  the tag, a file-transfer request of code 31 the host file at its path; a
  missing host file is reported to the terminal as not found (-309).
- the terminal's Result 1000 or 1005: a Result with the request's sequence,
  which ends the exchange.
- Query: Answer 0 for a request already answered (the terminal then asks
  with Retransmit and gets the response again), Answer -1 otherwise (the
  terminal sends the request again).
- A Query or Retransmit names only the code and the sequence, and answers
  are kept by (source address, sequence). Terminals behind one address can
  draw the same sequence, so when two Requests of one key name different
  terminals (another own address or file port) or differ in their body, the
  key may belong to either: it answers as unknown from then on, and neither
  terminal is ever given the other's response.
- A request that cannot be read: a Result with error -404.
"""

import collections
import re
import threading

from .codecs import decode_request, request_version
from .decode import text
from .errors import CodecError, HostTimeout, PeerClosed, ProtocolError
from .file_client import FileTransferError
from .fileinfo import FileInfo
from .host_files import UnsafePath, read_host_file, terminal_path, write_host_file
from .messages import Query, Request, Result, Retransmit, TimeSetting
from .wire import Kind, kind_of

REFUSED = -404
NOT_FOUND = -309
TRANSFER_REFUSED = -1
TERMINAL_RESULTS = (1000, 1005)
DOWNLOAD_CODES = (3, 11)
FETCH_CODE = 31
SEND_CODES = (30, 40)
# Responses kept for terminals that ask again; the oldest are forgotten first.
ANSWERED_KEPT = 1000
# Kept for a key that two terminals' requests share: it answers as unknown.
AMBIGUOUS = object()
_DOWNLOAD_NAME = re.compile(rb"DL_(\d{1,3}(?:\.\d{1,3}){3})\.txt\Z")


def read_request(request):
    """(kind, record version, field values, file-info section or None) of a Request's
    body; ProtocolError when the body does not read as a record of its code."""
    kind = kind_of(request.code)
    if kind == Kind.NONE or request.payload is None:
        raise ProtocolError("request code %d carries no readable body" % request.code)
    version = request_version(kind, request.payload)
    if version is None:
        raise ProtocolError("request body fits neither record version")
    values, info = decode_request(kind, version, request.payload)
    return kind, version, values, info


def request_mark(request):
    """What tells one terminal's request from another's: (own address or None, file port or
    None, body section). The own address is named by a download's file name, the file port
    by any file-info section."""
    try:
        info = request.payload.read_file_info()
    except CodecError:
        info = None
    own = None
    if info is not None:
        named = _DOWNLOAD_NAME.match(info.file_name)
        own = named.group(1) if named else None
    return own, (info.port if info is not None else None), request.payload.body


def same_terminal(one, other):
    """False when two requests' marks show that they cannot be one terminal's request: the
    terminal sends a request again unchanged, or without its file-info section once its
    file has gone."""
    for a, b in zip(one[:2], other[:2]):
        if a is not None and b is not None and a != b:
            return False
    return one[2] == other[2]


def response_values(kind, version, request):
    """A plausible response body for a request: status 0, the request's trailer echoed."""
    trailer = request.get("trailer")
    values = {}
    if trailer is not None:
        values["trailer"] = trailer
    if kind == Kind.DB:
        entry_text = request.get("text1", b"")[:127] or b"OK"
        values["list"] = [{"text": entry_text, "wordValue": 1, "byteValue": 1}]
    elif kind == Kind.FILE_ACCESS:
        values["value2"] = request.get("value1", 0)
        values["data"] = request.get("data", b"")
    elif kind == Kind.USER:
        values["value1"] = request.get("value1", 0)
    return values


class DefaultExchange:
    """Callable session script; one object keeps what it answered across connections."""

    def __init__(self, files=None, idle=None):
        self.files = files
        self.idle = idle              # seconds of silence before giving a connection up
        self._answered = collections.OrderedDict()   # (peer address, sequence) -> _Delivery
        self._lock = threading.Lock()

    def __call__(self, session):
        idle = session.host.timeout if self.idle is None else self.idle
        while True:
            try:
                message = session.recv(idle)
            except (PeerClosed, HostTimeout):
                return
            self.handle(session, message)

    def handle(self, session, message):
        if isinstance(message, TimeSetting):
            session.time_setting()
        elif isinstance(message, Request):
            self.on_request(session, message)
        elif isinstance(message, Result):
            if message.result in TERMINAL_RESULTS:
                session.result(0, sequence=message.sequence, code=message.code)
        elif isinstance(message, Query):
            deliver = self._answer_for(session, message)
            session.answer(-1 if deliver is None else 0, code=message.code,
                           sequence=message.sequence)
        elif isinstance(message, Retransmit):
            self.on_retransmit(session, message)

    # ---- requests ---------------------------------------------------------------

    def on_request(self, session, request):
        try:
            kind, version, values, info = read_request(request)
        except ProtocolError as exc:
            session.host.log(session, "!!", "%s: refused" % exc)
            session.result(REFUSED)
            return
        if request.code in SEND_CODES and info is not None and info.names_file():
            if not self.fetch(session, info):
                return   # the terminal ends the exchange with its file result
        body = response_values(kind, version, values)
        file_info, data, status = self.response_file(session, request.code, values, info)
        deliver = _Delivery(body, version, file_info, data, status, request_mark(request))
        self._keep(session, request.sequence, deliver)
        deliver(session)

    def _keep(self, session, sequence, deliver):
        key = (session.peer[0], sequence)
        with self._lock:
            earlier = self._answered.get(key)
            shared = earlier is AMBIGUOUS or (earlier is not None and
                                              not same_terminal(earlier.mark, deliver.mark))
            if earlier is not None and not shared:
                # The same request again: what either sending named still counts.
                deliver.mark = tuple(a if a is not None else b
                                     for a, b in zip(deliver.mark, earlier.mark))
            self._answered[key] = AMBIGUOUS if shared else deliver
            self._answered.move_to_end(key)
            while len(self._answered) > ANSWERED_KEPT:
                self._answered.popitem(last=False)
        if shared and earlier is not AMBIGUOUS:
            session.host.log(session, "!!", "sequence %d came from two terminals of this "
                             "address: queries about it answer unknown" % sequence)

    def _answer_for(self, session, message):
        """The kept response a Query or Retransmit asks about, or None."""
        with self._lock:
            deliver = self._answered.get((session.peer[0], message.sequence))
        return None if deliver is AMBIGUOUS else deliver

    def fetch(self, session, info):
        path = terminal_path(info)
        if self.files is None:
            session.abort_file(TRANSFER_REFUSED)
            return False
        try:
            status, data = session.fetch_file(path)
        except (OSError, ProtocolError, FileTransferError) as exc:
            session.host.log(session, "!!", 'fetching "%s" failed: %s' % (text(path), exc))
            return False
        if status != 0:
            return False
        try:
            stored = write_host_file(self.files, path, data)
        except (UnsafePath, OSError) as exc:
            session.host.log(session, "!!", "not stored: %s" % exc)
            return True
        session.host.log(session, "--", "stored %d bytes as %s" % (len(data), stored))
        return True

    def response_file(self, session, code, values, info):
        """(file-info section, file bytes, status instead of a file) of the response."""
        if info is None or not info.names_file():
            return None, None, None
        if code in DOWNLOAD_CODES:
            source = info.extra
        elif code == FETCH_CODE:
            source = terminal_path(info)
        else:
            return None, None, None
        offered = FileInfo(info.port, info.directory, info.file_name, info.extra)
        data = read_host_file(self.files, source) if self.files is not None else None
        if data is None:
            session.host.log(session, "!!", 'no host file "%s": not found sent' % text(source))
            return offered, None, NOT_FOUND
        return offered, data, None

    def on_retransmit(self, session, message):
        deliver = self._answer_for(session, message)
        if deliver is None:
            session.answer(-1, code=message.code, sequence=message.sequence)
            return
        deliver(session, code=message.code, sequence=message.sequence)


class _Delivery:
    """Sends one response (and its file) again whenever the terminal asks."""

    def __init__(self, body, version, file_info, data, status, mark):
        self.body, self.version = body, version
        self.file_info, self.data, self.status = file_info, data, status
        self.mark = mark   # request_mark of the request it answers

    def __call__(self, session, **where):
        session.respond(self.body, version=self.version, file_info=self.file_info,
                        file=self.data, file_status=self.status, **where)

