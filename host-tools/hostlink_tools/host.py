"""A TCP host that terminals connect to, one connection per exchange.

Every accepted connection becomes a Session and runs one script: a callable
taking the session, or a list of steps (callables taking the session, made
with `steps`, e.g. `steps.answer(1)`). Scripts are taken from a queue in
the order connections come; when the queue is empty the host's `fallback`
runs (the default host of hostlink_tools.default_host unless another is given).

A session records every message it receives with its raw bytes, every frame
the framer had to drop, and every byte string it sent, so tests can check
exactly what the terminal did.

A host given an `update` (hostlink_tools.update_offer.UpdateOffer) pushes a new
application file to the terminal after every exchange with a request, for
terminals that wait for an update then; a script can do the same at its end
with the steps `push_file` and `push_abort`.

    with ScriptedHost() as host:
        host.add([steps.expect(Request), steps.answer(1), steps.expect(Query),
                  steps.respond(), steps.expect(Result), steps.result()])
        ...  # the terminal connects to host.port
        session = host.wait_sessions(1)[0]
"""

import collections
import contextlib
import datetime
import logging
import socket
import threading
import time
from dataclasses import dataclass
from typing import Optional

from . import file_client
from .codecs import (RESPONSE, check_field_names, decode_request, encode_response,
                     request_version, response_file_info)
from .default_host import DefaultExchange
from .decode import text
from .describe import describe
from .errors import HostTimeout, PeerClosed, ProtocolError, ScriptError
from .fileinfo import FileInfo
from .framer import StreamFramer
from .host_files import terminal_path
from .messages import Answer, Message, Request, Response, Result, TimeSetting
from .payload import Payload
from .wire import Kind, kind_of

DEFAULT_TIMEOUT = 10.0
DEFAULT_FILE_PORT = 5001
LISTEN_BACKLOG = 4096
_DEFAULT = object()

logger = logging.getLogger("hostlink_tools.host")


def hex_dump(data, indent="    "):
    """Lines of offset, 16 bytes in hex and their printable text."""
    lines = []
    for at in range(0, len(data), 16):
        row = data[at:at + 16]
        text = "".join(chr(b) if 32 <= b < 127 else "." for b in row)
        lines.append("%s%04x  %-47s  %s" % (indent, at, row.hex(" "), text))
    return "\n".join(lines)


@dataclass
class Received:
    message: Optional[Message]   # None for bytes the framer dropped
    raw: bytes
    when: float
    note: str = ""


@dataclass
class FileTransfer:
    op: str            # "get", "put" or "abort"
    path: bytes
    status: Optional[int]   # None when it was given up (stopped)
    data: Optional[bytes] = None
    stopped: bool = False


@dataclass
class RequestSeen:
    request: Request
    version: Optional[int]
    values: Optional[dict] = None
    file_info: Optional[FileInfo] = None


class Session:
    """The host's side of one connection."""

    def __init__(self, host, sock, peer):
        self.host = host
        self.peer = peer
        self.received = []        # Received, in order
        self.sent = []            # raw bytes of every send, in order
        self.transcript = []      # (monotonic time, True from the terminal, bytes) as they went
        self.files = []           # FileTransfer, in order
        self.error = None         # what ended the script early, if anything
        self.request = None       # the last Request received
        self.last = None          # the last message received
        self.peer_closed = False
        self.done = threading.Event()
        self._sock = sock
        self._framer = StreamFramer()
        self._queue = collections.deque()
        self._closed = False
        # Set when the same terminal starts a new exchange (or the host stops): transfers
        # of this exchange are given up then, so they cannot land in a later wait.
        self.superseded = threading.Event()
        self._requests = {}         # sequence -> RequestSeen of this connection's requests
        self.terminal_key = None    # (terminal address, file port) once known

    # ---- receiving ------------------------------------------------------------

    def requests_seen(self):
        """RequestSeen (decoded values and file info) of every Request of this session."""
        seen = (self._requests.get(m.sequence) for m in self.messages(Request))
        return [s for s in seen if s is not None]

    def messages(self, cls=None):
        """Received messages, or those of one class."""
        return [r.message for r in self.received
                if r.message is not None and (cls is None or isinstance(r.message, cls))]

    def _read_more(self, deadline):
        left = None if deadline is None else deadline - time.monotonic()
        if left is not None and left <= 0:
            raise HostTimeout("nothing arrived from %s:%d in time" % self.peer)
        try:
            self._sock.settimeout(left)
            data = self._sock.recv(65536)
        except socket.timeout:
            raise HostTimeout("nothing arrived from %s:%d in time" % self.peer) from None
        except OSError:
            data = b""
        if not data:
            self.peer_closed = True
            return
        self._take(data)

    def _take(self, data):
        self.transcript.append((time.monotonic(), True, bytes(data)))
        for frame in self._framer.feed_frames(data):
            if frame.message is None:
                self.received.append(Received(None, frame.raw, time.monotonic(), str(frame.error)))
                self.host.log(self, "<-", str(frame.error))
            else:
                self.received.append(Received(frame.message, frame.raw, time.monotonic()))
                self._queue.append(frame.message)
                self.host.log(self, "<-", describe(frame.message))
            self._dump("<-", frame.raw)

    def _peer_gone(self):
        """Whether the terminal has closed the connection, reading what waits without waiting."""
        if self.peer_closed:
            return True
        if self._closed:
            return False
        previous = self._sock.gettimeout()
        try:
            self._sock.setblocking(False)
            data = self._sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return False
        except OSError:
            data = b""
        finally:
            self._sock.settimeout(previous)
        if not data:
            self.peer_closed = True
            return True
        self._take(data)
        return False

    def recv(self, timeout=_DEFAULT):
        """The next message; raises HostTimeout, or PeerClosed once the terminal has closed."""
        if timeout is _DEFAULT:
            timeout = self.host.timeout
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._queue:
            if self.peer_closed or self._closed:
                raise PeerClosed("%s:%d closed the connection" % self.peer)
            self._read_more(deadline)
        message = self._queue.popleft()
        self.last = message
        if isinstance(message, Request):
            self.request = message
            self._requests[message.sequence] = self.host._note_request(self, message)
        return message

    def expect(self, *classes, timeout=_DEFAULT):
        """The next message, which must be of one of the classes (any when none given)."""
        message = self.recv(timeout)
        if classes and not isinstance(message, classes):
            raise ScriptError("expected %s, got %s" % ("/".join(c.NAME for c in classes),
                                                       describe(message)))
        return message

    def wait_for(self, *classes, timeout=_DEFAULT):
        """The next message of one of the classes; others are recorded and passed over."""
        if timeout is _DEFAULT:
            timeout = self.host.timeout
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            message = self.recv(left)
            if isinstance(message, classes):
                return message

    def silent(self, timeout=_DEFAULT):
        """Sends nothing and records what comes until the terminal closes or the time is up.

        Returns True when the terminal closed.
        """
        if timeout is _DEFAULT:
            timeout = self.host.timeout
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            while True:
                self.recv(None if deadline is None else max(0.0, deadline - time.monotonic()))
        except PeerClosed:
            return True
        except HostTimeout:
            return False

    # ---- sending --------------------------------------------------------------

    def _dump(self, direction, data):
        if logger.isEnabledFor(logging.DEBUG):
            logger.debug("%s:%d %s %d bytes\n%s", self.peer[0], self.peer[1], direction,
                         len(data), hex_dump(data))

    def send_raw(self, data):
        data = bytes(data)
        self._dump("->", data)
        self.sent.append(data)
        self.transcript.append((time.monotonic(), False, data))
        try:
            self._sock.sendall(data)
        except OSError as exc:
            raise PeerClosed("sending to %s:%d failed: %s" % (self.peer + (exc,))) from None

    def send(self, message):
        self.host.log(self, "->", describe(message))
        self.send_raw(message.pack())
        return message

    def send_in_pieces(self, message, size=1, pause=0.0):
        """A message in pieces of `size` bytes, `pause` seconds apart."""
        self.host.log(self, "->", "%s in pieces of %d" % (describe(message), size))
        data = message.pack()
        for start in range(0, len(data), size):
            self.send_raw(data[start:start + size])
            if pause:
                time.sleep(pause)
        return message

    def garbage(self, data):
        """Bytes that form no message."""
        self.host.log(self, "->", "%d raw bytes %s" % (len(data), bytes(data[:16]).hex()))
        self.send_raw(data)

    def close_mid(self, message, keep):
        """The first `keep` bytes of a message (or of raw bytes), then the connection closes."""
        data = message.pack() if isinstance(message, Message) else bytes(message)
        self.host.log(self, "->", "%d of %d bytes of %s, then close" % (
            keep, len(data), describe(message) if isinstance(message, Message) else "raw bytes"))
        self.send_raw(data[:keep])
        self.close()

    def close(self):
        if self._closed:
            return
        self._closed = True
        self.host.log(self, "--", "close")
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()

    def delay(self, seconds):
        time.sleep(seconds)

    # ---- replies --------------------------------------------------------------

    def subject(self):
        """The message replies answer: the last Request, else the last message received."""
        subject = self.request or self.last
        if subject is None:
            raise ScriptError("no message received yet to reply to")
        return subject

    def _seen(self, sequence):
        # This connection's own requests first: terminals on one machine may happen to
        # use the same sequence numbers, and must not get each other's file ports.
        seen = self._requests.get(sequence)
        return seen if seen is not None else self.host.requests.get((self.peer[0], sequence))

    def answer(self, value, *, code=None, sequence=None):
        base = self.subject()
        return self.send(Answer(code=base.code if code is None else code,
                                sequence=base.sequence if sequence is None else sequence,
                                answer=value))

    def result(self, error=0, *, result=0, request_code=None, detail=0, code=None,
               sequence=None, length=None):
        base = self.subject()
        code = base.code if code is None else code
        return self.send(Result(code=code, sequence=base.sequence if sequence is None else sequence,
                                length=length, result=result,
                                request_code=code if request_code is None else request_code,
                                error=error, detail=detail))

    def time_setting(self, when=None, **fields):
        """A TimeSetting with the host's clock (or `when`, a datetime), replying to the last message."""
        when = when or datetime.datetime.now()
        values = dict(year=when.year, month=when.month, day=when.day, hour=when.hour,
                      minute=when.minute, second=when.second)
        values.update(fields)
        base = self.last
        return self.send(TimeSetting(code=base.code if base else 0,
                                     sequence=base.sequence if base else 0, **values))

    def respond(self, values=None, *, code=None, sequence=None, version=None, kind=None,
                file_info=_DEFAULT, file=None, file_status=None, file_path=None,
                payload=None, length=None):
        """A Response to the subject, then (when `file` or `file_status` is given) the file.

        version: the record version of the body; by default that of the request.
        file_info: the section to carry (a FileInfo, or None for none); by default
          the encoder's own rule, and when a file is to follow and the rule gives
          none, the section the request named (or .\\host.dat).
        file: bytes put to the terminal after the response; file_status: a status
          reported instead of a file (e.g. -309). file_path: the terminal path,
          by default that of the section.
        payload: a Payload (or raw payload bytes) sent as it is instead of a body.
        """
        base = self.subject()
        code = base.code if code is None else code
        sequence = base.sequence if sequence is None else sequence
        seen = self._seen(base.sequence)
        if version is None:
            version = (seen.version if seen else None) or 1
        if kind is None:
            kind = kind_of(code)
            if kind == Kind.NONE:
                kind = kind_of(base.code)
        offered = file is not None or file_status is not None
        if file_info is _DEFAULT and offered:
            file_info = (response_file_info(kind, values or {}, self.file_port())
                         or self._requested_file(seen)
                         or FileInfo(self.file_port(), b".\\", b"host.dat"))
        if payload is None:
            extra = {} if file_info is _DEFAULT else {"file_info": file_info}
            payload = encode_response(kind, version, values, file_port=self.file_port(), **extra)
        elif not isinstance(payload, Payload):
            payload = Payload.parse(payload)
        response = self.send(Response(code=code, sequence=sequence, length=length, payload=payload))
        if file is not None or file_status is not None:
            path = file_path
            if path is None:
                path = terminal_path(payload.read_file_info())
            if file is not None:
                self.put_file(file, path)
            else:
                self.abort_file(file_status)
        return response

    @staticmethod
    def _requested_file(seen):
        if seen is None or seen.file_info is None or not seen.file_info.names_file():
            return None
        return seen.file_info

    # ---- files ----------------------------------------------------------------

    def terminal_address(self):
        return self.host.terminal or self.peer[0]

    def file_port(self):
        if self.host.file_port:
            return self.host.file_port
        seen = self._seen(self.subject().sequence) if (self.request or self.last) else None
        if seen is not None and seen.file_info is not None and seen.file_info.port:
            return seen.file_info.port
        return DEFAULT_FILE_PORT

    def fetch_file(self, path=None, timeout=_DEFAULT):
        """GETs a file from the terminal (by default the request's); returns (status, data)."""
        if path is None:
            seen = self._seen(self.subject().sequence)
            info = self._requested_file(seen)
            if info is None:
                raise ScriptError("the request names no file to fetch")
            path = terminal_path(info)
        with self._transfer("get", path, self._exchange_stop):
            status, data = file_client.get_file(self.terminal_address(), self.file_port(), path,
                                                self._file_timeout(timeout),
                                                stop=self._exchange_stop)
        self.files.append(FileTransfer("get", bytes(path), status, data))
        self.host.log(self, "<-", 'file "%s": status %d%s' % (
            text(path), status, ", %d bytes" % len(data) if data is not None else ""),
            _transfer_level(status))
        return status, data

    def put_file(self, data, path, timeout=_DEFAULT, wait=None, stop=None):
        """PUTs data as the terminal's path; wait and stop as file_client.put_file has them.

        By default (stop None) the transfer is given up once the exchange has ended:
        the terminal closed the connection or started a new exchange. Raises
        TransferStopped then."""
        stop = self._exchange_stop if stop is None else stop
        with self._transfer("put", path, stop):
            status = file_client.put_file(self.terminal_address(), self.file_port(), path, data,
                                          self._file_timeout(timeout), wait=wait, stop=stop)
        self.files.append(FileTransfer("put", bytes(path), status, bytes(data)))
        self.host.log(self, "->", 'file "%s", %d bytes: status %d' % (text(path), len(data), status),
                      _transfer_level(status))
        return status

    def abort_file(self, status, timeout=_DEFAULT, wait=None, stop=None):
        """Reports status instead of a file; given up as put_file is."""
        stop = self._exchange_stop if stop is None else stop
        with self._transfer("abort", b"", stop):
            answer = file_client.abort(self.terminal_address(), self.file_port(), status,
                                       self._file_timeout(timeout), wait=wait, stop=stop)
        self.files.append(FileTransfer("abort", b"", status))
        self.host.log(self, "->", "no file, status %d: answered %d" % (status, answer),
                      logging.WARNING)
        return answer

    @property
    def _exchange_stop(self):
        return _ExchangeStop(self)

    @contextlib.contextmanager
    def _transfer(self, op, path, stop):
        try:
            yield
        except file_client.TransferStopped:
            self.files.append(FileTransfer(op, bytes(path), None, stopped=True))
            why = "the terminal started a new exchange" if self.superseded.is_set() else \
                "the exchange has ended"
            self.host.log(self, "--", '%s of "%s" given up: %s' % (op.upper(), text(path), why),
                          logging.WARNING)
            raise

    def _after_exchange(self, window):
        """Waits until the terminal has closed the connection; the seconds left of window."""
        if window is _DEFAULT:
            window = self.host.timeout
        deadline = time.monotonic() + window
        if not self.peer_closed and not self._closed and not self.silent(window):
            raise HostTimeout("%s:%d did not end the exchange" % self.peer)
        return max(0.0, deadline - time.monotonic())

    def push_file(self, data, path, window=_DEFAULT):
        """After the exchange, PUTs data as the terminal's path.

        The terminal listens on its file port only while it waits for a
        transfer (for an update, once it has closed the exchange), so the
        port is tried again while it refuses, for at most `window` seconds
        (the host's time-out by default) counted from this step. A new
        exchange of the same terminal gives the push up.
        """
        return self.put_file(data, path, wait=self._after_exchange(window),
                             stop=self.superseded)

    def push_abort(self, status, window=_DEFAULT):
        """After the exchange, reports status instead of a file at the terminal's next wait."""
        return self.abort_file(status, wait=self._after_exchange(window), stop=self.superseded)

    def _file_timeout(self, timeout):
        return self.host.file_timeout if timeout is _DEFAULT else timeout


def _transfer_level(status):
    """A transfer that did not succeed is a warning."""
    return logging.INFO if status == 0 else logging.WARNING


class _ExchangeStop:
    """Stop condition of a transfer that belongs to an exchange: the terminal has closed its
    connection or started a new exchange (or the host is stopping)."""

    def __init__(self, session):
        self._session = session

    def is_set(self):
        return self._session.superseded.is_set() or self._session._peer_gone()


class _Steps:
    """steps.NAME(*args, **kwargs) is a script step calling session.NAME(*args, **kwargs)."""

    def __getattr__(self, name):
        if not callable(getattr(Session, name, None)) or name.startswith("_"):
            raise AttributeError("sessions have no step %r" % name)

        def make(*args, **kwargs):
            if name == "respond":
                _check_respond(*args, **kwargs)

            def run(session):
                return getattr(session, name)(*args, **kwargs)
            run.__name__ = name
            return run
        return make


steps = _Steps()


def _check_respond(values=None, *, code=None, kind=None, version=None, **_):
    """A respond step's field names, checked when the script is written."""
    if kind is None and code is not None and kind_of(code) != Kind.NONE:
        kind = kind_of(code)
    check_field_names(RESPONSE, values, kind, version)


def run_script(script, session):
    if callable(script):
        script(session)
        return
    for step in script:
        step(session)


class ScriptedHost:
    """Listens on address:port (0 picks a free port, see .port) and runs scripts."""

    def __init__(self, address="127.0.0.1", port=0, *, fallback=None, files=None,
                 terminal=None, file_port=None, timeout=DEFAULT_TIMEOUT, file_timeout=30.0,
                 linger=None, log=None, listen=True, history=None, update=None,
                 share_port=False):
        if fallback is None:
            fallback = DefaultExchange(files)
        self.fallback = fallback
        self.terminal = terminal
        self.file_port = file_port
        self.timeout = timeout
        self.file_timeout = file_timeout
        self.linger = timeout if linger is None else linger
        self.update = update        # an UpdateOffer pushed after exchanges, or None
        # What the host keeps: everything (for tests), or the last `history`
        # sessions, requests and lines (for a host that runs for long).
        self.sessions = [] if history is None else collections.deque(maxlen=history)
        self.requests = collections.OrderedDict()   # (peer address, sequence) -> RequestSeen
        self.lines = [] if history is None else collections.deque(maxlen=history)
        self._history = history
        self._print = log
        self._scripts = collections.deque()
        self._live = set()          # sessions whose script runs
        self._lock = threading.Condition()
        # Bound but not listening, the port refuses connections until listen().
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if share_port:    # several host processes on one port, the kernel spreading connections
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self._listener.bind((address, port))
        self._listener.settimeout(0.2)
        self.address, self.port = self._listener.getsockname()[:2]
        self._listening = threading.Event()
        self._stopping = False
        self._thread = None
        if listen:
            self.listen()

    # ---- set-up ---------------------------------------------------------------

    def add(self, *scripts):
        """Queues scripts, one per coming connection."""
        with self._lock:
            self._scripts.extend(scripts)

    def listen(self):
        """Starts taking connections (a host made with listen=False refuses them until then)."""
        if not self._listening.is_set():
            self._listener.listen(LISTEN_BACKLOG)
            self._listening.set()

    def start(self):
        self._thread = threading.Thread(target=self._accept_loop, name="host-accept", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping = True
        if self.update is not None:
            self.update.stop_all()
        if self._thread is not None:
            self._thread.join()
        self._listener.close()
        with self._lock:
            sessions = list(self.sessions)
        for session in sessions:
            session.superseded.set()
            session.close()
            session.done.wait(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def serve_forever(self):
        self.start()
        try:
            while self._thread.is_alive():
                self._thread.join(0.5)
        finally:
            self.stop()

    # ---- results --------------------------------------------------------------

    def wait_sessions(self, count, timeout=30.0):
        """The first `count` sessions once all of them have ended; raises HostTimeout."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self.sessions) < count or not all(s.done.is_set()
                                                       for s in list(self.sessions)[:count]):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HostTimeout("%d of %d sessions ended" % (
                        sum(s.done.is_set() for s in self.sessions), count))
                self._lock.wait(min(left, 0.1))
            return list(self.sessions)[:count]

    def errors(self):
        return [s.error for s in self.sessions if s.error is not None]

    def pending_scripts(self):
        with self._lock:
            return len(self._scripts)

    # ---- inside ---------------------------------------------------------------

    def log(self, session, direction, text, level=None):
        """One line about a session: its peer, "<-" received, "->" sent, "--" news, "!!" trouble.

        It goes to the `hostlink_tools.host` logger at `level` (by default a warning for "!!",
        else info), into `lines`, and to the host's `log` callable with the time in front."""
        line = "%s:%d %s %s" % (session.peer[0], session.peer[1], direction, text)
        if level is None:
            level = logging.WARNING if direction == "!!" else logging.INFO
        logger.log(level, "%s", line)
        stamped = "%s %s" % (datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3], line)
        with self._lock:
            self.lines.append(stamped)
        if self._print is not None:
            self._print(stamped)

    def _note_request(self, session, request):
        seen = RequestSeen(request, None)
        kind = kind_of(request.code)
        if kind != Kind.NONE and request.payload is not None:
            try:
                seen.version = request_version(kind, request.payload)
                seen.values, seen.file_info = decode_request(kind, seen.version or 1,
                                                             request.payload)
            except ProtocolError:
                pass
        with self._lock:
            self.requests[(session.peer[0], request.sequence)] = seen
            while self._history is not None and len(self.requests) > self._history:
                self.requests.popitem(last=False)
        if seen.file_info is not None and seen.file_info.port and not self.file_port:
            self._claim(session, seen.file_info.port)
        return seen

    def _claim(self, session, file_port):
        """The session belongs to the terminal at (address, file_port): that terminal's
        earlier exchanges are over, and transfers still pending there are given up.

        Terminals are told apart by address and file port, so several terminals on
        one machine (each with its own file port) do not cancel each other's."""
        key = (session.terminal_address(), file_port)
        if session.terminal_key == key:
            return
        session.terminal_key = key
        with self._lock:
            earlier = [s for s in self._live if s is not session and s.terminal_key == key]
        for other in earlier:
            other.superseded.set()

    def _accept_loop(self):
        while not self._stopping:
            if not self._listening.wait(0.2):
                continue
            try:
                sock, peer = self._listener.accept()
            except (socket.timeout, BlockingIOError, InterruptedError):
                continue
            except OSError:
                return
            session = Session(self, sock, peer[:2])
            if self.update is not None:
                self.update.connection_from(session.peer[0])
            with self._lock:
                script = self._scripts.popleft() if self._scripts else self.fallback
                self.sessions.append(session)
                self._live.add(session)
            self.log(session, "--", "connected")
            if self.file_port:
                self._claim(session, self.file_port)
            threading.Thread(target=self._run, args=(session, script), daemon=True,
                             name="host-session").start()

    def _run(self, session, script):
        try:
            run_script(script, session)
            if not session._closed:
                session.silent(self.linger)
            session.close()
            if self.update is not None and not self._stopping:
                self.update.after_exchange(session)
        except file_client.TransferStopped:
            pass                   # logged where it was given up
        except Exception as exc:   # kept for the test to report
            session.error = exc
            self.log(session, "!!", "%s: %s" % (type(exc).__name__, exc))
        finally:
            session.close()
            with self._lock:
                self._live.discard(session)
                session.done.set()
                self._lock.notify_all()

