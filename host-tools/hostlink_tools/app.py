"""A host built on the host developer's own handlers: `hostlink serve --app MODULE:OBJECT`.

    from hostlink_tools.app import Handlers, Refused, Reply

    app = Handlers()

    @app.on(1)                       # a request code, or a kind: "db", "file-access",
    def look_up(request):            # "file-transfer", "user"
        item = request.fields["text1"]
        ...
        return {"value1": 0, "list": [{"text": b"12", "wordValue": 3, "byteValue": 1}]}

A handler gets a HostRequest and returns the response fields (a dict, or None for
none), or a Reply with the fields and a file to send; raising Refused refuses the
request. Everything else is done here: the protocol, queries and retransmission
from the exchange journal (a request is handled once per terminal and sequence),
the files through the terminal's file service, and the peer rule of the host.
A handler that raises or returns what cannot be sent is logged, and the terminal
gets a refusal (a Result with error -404).
"""

import dataclasses
import importlib
import logging
import os
import random
import sys
import traceback
from typing import Optional

from .codecs import encode_response, response_file_info
from .decode import text
from .default_host import (REFUSED, SEND_CODES, DefaultExchange, read_request,
                           response_values)
from .errors import ProtocolError
from .file_client import FileTransferError, TransferStopped
from .fileinfo import FileInfo
from .host_files import terminal_path
from .journal import (ABANDONED, BUSY, DONE, NEW, JournalError, MemoryJournal, Outcome,
                      SqliteJournal, request_mark)
from .messages import Query, Retransmit
from .payload import Payload
from .wire import Kind, kind_of

KIND_NAMES = {"db": Kind.DB, "file-access": Kind.FILE_ACCESS,
              "file-transfer": Kind.FILE_TRANSFER, "user": Kind.USER}
# Codes whose Response the terminal reads a file-info section from.
RESPONSE_FILE_CODES = (3, 11, 31, 40)
# How long a Request waits for the same request's handler in another session.
DUPLICATE_WAIT = 2.0
# Query answers: known (the Retransmit gets the response), still running, unknown.
ANSWER_KNOWN, ANSWER_WAIT, ANSWER_UNKNOWN = 0, 1, -1

logger = logging.getLogger("hostlink_tools.app")


class Refused(Exception):
    """Raised by a handler: the request is refused (the terminal sees HC_E_HOST_REFUSED)."""


@dataclasses.dataclass(frozen=True)
class HostRequest:
    """A request as a handler sees it."""
    code: int
    kind: Kind
    version: int                  # record version, 1 or 2
    sequence: int
    fields: dict                  # by the names `hostlink fields` prints
    terminal: str                 # the terminal's address
    file: Optional[bytes] = None          # the file it sent (codes 30 and 40)
    file_path: Optional[str] = None       # the terminal path its file-info section names
    file_info: Optional[FileInfo] = None


@dataclasses.dataclass
class Reply:
    """A handler's answer: response fields, and optionally a file for the terminal (codes 3,
    11, 31 and 40) at file_path (by default where the request or fields name it)."""
    fields: Optional[dict] = None
    file: Optional[bytes] = None
    file_path: Optional[str] = None


class Handlers:
    """Handlers by request code or kind; a code's handler comes before its kind's."""

    def __init__(self, handlers=None):
        self._by_code, self._by_kind = {}, {}
        for what, handler in (handlers or {}).items():
            self.add(what, handler)

    def on(self, *what):
        """Decorator: the function handles the codes and kinds given."""
        def register(handler):
            for item in what:
                self.add(item, handler)
            return handler
        return register

    def add(self, what, handler):
        if not callable(handler):
            raise TypeError("the handler for %r is not callable" % (what,))
        if isinstance(what, int) and not isinstance(what, bool):
            if kind_of(what) == Kind.NONE:
                raise ValueError("%d is not a request code" % what)
            self._by_code[what] = handler
        elif isinstance(what, str) and what.lower() in KIND_NAMES:
            self._by_kind[KIND_NAMES[what.lower()]] = handler
        else:
            raise ValueError("%r is neither a request code nor a kind (%s)"
                             % (what, ", ".join(KIND_NAMES)))

    def find(self, code):
        return self._by_code.get(code) or self._by_kind.get(kind_of(code))


def _echo(request):
    return response_values(request.kind, request.version, request.fields)


# The echo host of `serve` as handlers: status 0 and the request's trailer echoed.
echo = Handlers({kind: _echo for kind in KIND_NAMES})


def default_journal_path(files):
    """The journal file of a host whose files folder is files."""
    return os.path.join(files, ".hostlink-journal.sqlite")


def open_journal(where, files, **options):
    """The journal `--journal` names: "memory", a postgresql:// address, or an SQLite file
    (by default in the files folder). Raises JournalError."""
    if where == "memory":
        return MemoryJournal(**options)
    if where is not None and where.startswith(("postgresql://", "postgres://")):
        from .journal_postgres import PostgresJournal
        return PostgresJournal(where, **options)
    return SqliteJournal(where or default_journal_path(files), **options)


class AppError(Exception):
    """`--app` names nothing that can be served."""


def load_app(named):
    """The Handlers that MODULE:OBJECT names (the module found from the working folder
    too); a mapping of codes and kinds to functions is taken as Handlers."""
    module_name, colon, attribute = named.partition(":")
    if not colon or not module_name or not attribute:
        raise AppError("%s: give MODULE:OBJECT, for instance stock_host:app" % named)
    if os.getcwd() not in sys.path:
        sys.path.insert(0, os.getcwd())
    try:
        module = importlib.import_module(module_name)
    except ModuleNotFoundError as exc:
        if exc.name and module_name.startswith(exc.name):
            raise AppError("%s: there is no module %s" % (named, exc.name)) from None
        raise AppError("%s: importing it failed: %s" % (named, _one_line(exc))) from None
    except Exception as exc:
        raise AppError("%s: importing it failed: %s" % (named, _one_line(exc))) from None
    try:
        target = getattr(module, attribute)
    except AttributeError:
        raise AppError("%s: module %s has no %s" % (named, module_name, attribute)) from None
    if isinstance(target, Handlers):
        return target
    if isinstance(target, dict):
        try:
            return Handlers(target)
        except (TypeError, ValueError) as exc:
            raise AppError("%s: %s" % (named, exc)) from None
    raise AppError("%s is a %s, not Handlers or a dict of handlers"
                   % (named, type(target).__name__))


def _one_line(exc):
    """An exception as one log line: its type, text and the place it was raised."""
    frames = traceback.extract_tb(exc.__traceback__)
    where = " (%s:%d)" % (os.path.basename(frames[-1].filename), frames[-1].lineno) \
        if frames else ""
    text = str(exc).replace("\n", " ")
    return "%s%s%s" % (type(exc).__name__, ": " + text if text else "", where)


class AppExchange(DefaultExchange):
    """Session script of a host whose answers come from handlers, kept in a journal."""

    def __init__(self, handlers, journal=None, idle=None, lose=0.0):
        super().__init__(None, idle)
        self.handlers = handlers
        self.journal = journal if journal is not None else MemoryJournal()
        self.lose = lose        # the fraction of Responses recorded but not sent, for tests
        self._random = random.Random()

    def handle(self, session, message):
        if isinstance(message, (Query, Retransmit)):
            self.on_question(session, message)
        else:
            super().handle(session, message)

    # ---- requests -------------------------------------------------------------------

    def on_request(self, session, request):
        where = dict(code=request.code, sequence=request.sequence)
        try:
            seen = self._read(session, request)
        except ProtocolError as exc:
            self._refuse(session, request, "request not read: %s" % exc)
            return
        try:
            claim = self.journal.claim(session.peer[0], request.sequence, request_mark(request))
        except JournalError as exc:
            session.host.log(session, "!!", "seq %d not handled: %s" % (request.sequence, exc),
                             logging.ERROR)
            self._refuse(session, request, "the journal cannot record it")
            return
        if claim.state == NEW:
            self._handle_new(session, request, seen, claim.ident)
            return
        if seen.file_info is not None and request.code in SEND_CODES \
                and seen.file_info.names_file():
            if self._fetch(session, seen.file_info) is None:
                return    # the terminal ends the exchange with its file result
        outcome = claim.outcome
        if claim.state == BUSY:
            outcome = self._wait(claim.ident)
            if outcome is None:
                session.host.log(session, "--", "seq %d is still being handled elsewhere"
                                 % request.sequence)
                return    # the terminal's Query hears that it runs
        if claim.state == ABANDONED:
            self._refuse(session, request, "seq %d was claimed by a host that never finished "
                         "it: not run again" % request.sequence)
            return
        session.host.log(session, "--", "seq %d answered before: the recorded answer"
                         % request.sequence)
        self._deliver(session, outcome, where)

    def _read(self, session, request):
        kind, version, values, info = read_request(request)
        return HostRequest(request.code, kind, version, request.sequence, values,
                           session.peer[0], file_info=info,
                           file_path=text(terminal_path(info))
                           if info is not None and info.names_file() else None)

    def _handle_new(self, session, request, seen, ident):
        if request.code in SEND_CODES and seen.file_info is not None \
                and seen.file_info.names_file():
            data = self._fetch(session, seen.file_info)
            if data is None:
                self._release(ident)
                return    # the terminal ends the exchange with its file result
            seen = dataclasses.replace(seen, file=data)
        outcome = self._run_handler(session, seen)
        try:
            self.journal.complete(ident, outcome)
        except JournalError as exc:
            # The handler has run: its answer goes out, and the claim keeps it from
            # running again.
            session.host.log(session, "!!", "seq %d answered but not recorded: %s"
                             % (request.sequence, exc), logging.ERROR)
        self._deliver(session, outcome, dict(code=request.code, sequence=request.sequence))

    def _run_handler(self, session, seen):
        """The Outcome of the request's handler; a refusal when it fails."""
        handler = self.handlers.find(seen.code)
        refusal = Outcome(seen.code, error=REFUSED)
        if handler is None:
            session.host.log(session, "!!", "no handler for code %d: refused" % seen.code)
            return refusal
        name = getattr(handler, "__name__", "handler")
        try:
            answer = handler(seen)
        except Refused as exc:
            session.host.log(session, "!!", "%s refused seq %d%s" % (
                name, seen.sequence, ": %s" % exc if str(exc) else ""))
            return refusal
        except Exception as exc:
            session.host.log(session, "!!", "handler %s failed on code %d seq %d: %s; refused"
                             % (name, seen.code, seen.sequence, _one_line(exc)), logging.ERROR)
            return refusal
        try:
            return self._outcome(session, seen, answer)
        except (TypeError, ValueError) as exc:
            session.host.log(session, "!!", "handler %s answered code %d seq %d with what "
                             "cannot be sent: %s; refused" % (name, seen.code, seen.sequence,
                                                              str(exc).replace("\n", " ")),
                             logging.ERROR)
            return refusal

    def _outcome(self, session, seen, answer):
        if answer is None:
            answer = Reply()
        elif isinstance(answer, dict):
            answer = Reply(answer)
        elif not isinstance(answer, Reply):
            raise TypeError("a handler returns a dict, a Reply or None, not %s"
                            % type(answer).__name__)
        fields = answer.fields or {}
        if not isinstance(fields, dict):
            raise TypeError("response fields must be a dict, not %s" % type(fields).__name__)
        port = session.file_port()
        if answer.file is None:
            payload = encode_response(seen.kind, seen.version, fields, file_port=port)
            return Outcome(seen.code, payload.pack())
        if seen.code not in RESPONSE_FILE_CODES:
            raise ValueError("a response to code %d carries no file (codes %s do)"
                             % (seen.code, ", ".join(map(str, RESPONSE_FILE_CODES))))
        if not isinstance(answer.file, (bytes, bytearray)):
            raise TypeError("the reply's file must be bytes, not %s" % type(answer.file).__name__)
        info = self._file_info(seen, fields, answer.file_path, port)
        payload = encode_response(seen.kind, seen.version, fields, file_port=port,
                                  file_info=info)
        return Outcome(seen.code, payload.pack(), file=bytes(answer.file),
                       file_path=terminal_path(info))

    @staticmethod
    def _file_info(seen, fields, path, port):
        if path is not None:
            raw = path.encode("cp932") if isinstance(path, str) else bytes(path)
            directory, _, name = raw.rpartition(b"\\")
            return FileInfo(port, directory + b"\\" if directory else b".\\", name)
        by_rule = response_file_info(seen.kind, fields, port)
        if by_rule is not None:
            return by_rule
        if seen.file_info is not None and seen.file_info.names_file():
            info = seen.file_info
            return FileInfo(port, info.directory, info.file_name, info.extra)
        return FileInfo(port, b".\\", b"host.dat")

    def _fetch(self, session, info):
        """The file the request sends, fetched from the terminal; None when it failed."""
        try:
            status, data = session.fetch_file(terminal_path(info))
        except TransferStopped:
            return None
        except (OSError, ProtocolError, FileTransferError) as exc:
            session.host.log(session, "!!", 'fetching "%s" failed: %s'
                             % (text(terminal_path(info)), exc))
            return None
        return data if status == 0 else None

    def _wait(self, ident):
        try:
            return self.journal.wait(ident, DUPLICATE_WAIT)
        except JournalError as exc:
            logger.error("waiting for a recorded answer: %s", exc)
            return None

    def _release(self, ident):
        try:
            self.journal.release(ident)
        except JournalError as exc:
            logger.error("releasing a claim: %s", exc)

    def _refuse(self, session, request, why):
        session.host.log(session, "!!", "seq %d refused: %s" % (request.sequence, why))
        session.result(REFUSED, code=request.code, sequence=request.sequence)

    def _deliver(self, session, outcome, where):
        if outcome.payload is None:
            session.result(outcome.error, **where)
            return
        if self.lose and self._random.random() < self.lose:
            session.host.log(session, "--", "Response code=%d seq=%d not sent: lost on purpose"
                             % (where["code"], where["sequence"]))
            return
        session.respond(payload=Payload.parse(outcome.payload), file=outcome.file,
                        file_status=outcome.file_status, file_path=outcome.file_path, **where)

    # ---- queries ----------------------------------------------------------------------

    def on_question(self, session, message):
        where = dict(code=message.code, sequence=message.sequence)
        try:
            state, outcome = self.journal.lookup(session.peer[0], message.sequence)
        except JournalError as exc:
            session.host.log(session, "!!", "seq %d not looked up: %s" % (message.sequence, exc),
                             logging.ERROR)
            state, outcome = None, None
        if state == DONE:
            if isinstance(message, Query):
                session.answer(ANSWER_KNOWN, **where)
            else:
                self._deliver(session, outcome, where)
        elif state == BUSY:
            session.answer(ANSWER_WAIT, **where)
        elif state == ABANDONED:
            session.host.log(session, "!!", "seq %d was claimed by a host that never finished "
                             "it: refused" % message.sequence)
            session.result(REFUSED, **where)
        else:
            session.answer(ANSWER_UNKNOWN, **where)
