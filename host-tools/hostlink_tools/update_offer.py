"""A new application file that the host pushes to terminals waiting for an update.

After a request with result 0 the terminal asks its update service whether
a newer application is offered; when the service's level says so, the
terminal waits for the file on its file service, in up to twelve waits.
The host cannot see that decision, so after every exchange that carried a
request it tries to PUT the file into the terminal's root, retrying while
the file port refuses, for at most `window` seconds. The push is given up
as soon as the same terminal connects again: a terminal that starts a new
exchange is not waiting for an update, and the file must not be taken for
the new exchange's own file.

The file is only stored by the terminal; what becomes of it is the
terminal's update service's affair.
"""

import threading

from .file_client import PATH_MAX, FileTransferError, TransferStopped
from .messages import Request, Retransmit

DEFAULT_WINDOW = 60.0


def root_path(name):
    """The terminal path `.\\name` for a plain file name; raises ValueError for any other."""
    if isinstance(name, str):
        try:
            name = name.encode("cp932")
        except UnicodeEncodeError:
            raise ValueError("update target %r is not code page 932 text" % name) from None
    name = bytes(name)
    if name in (b"", b".", b".."):
        raise ValueError("update target %r names no file" % name)
    if any(c in b"\\/:" or c < 32 or c == 127 for c in name):
        raise ValueError("update target %r must be a plain file name in the terminal's root"
                         % name)
    path = b".\\" + name
    if len(path) > PATH_MAX:
        raise ValueError("update target is %d bytes, more than %d" % (len(name), PATH_MAX - 2))
    return path


class UpdateOffer:
    """Pushes `data` as `name` in the terminal's root after every exchange with a request."""

    def __init__(self, data, name, window=DEFAULT_WINDOW):
        self.data = bytes(data)
        self.path = root_path(name)
        self.window = window
        self._lock = threading.Lock()
        self._pending = {}     # terminal address -> stop event of its push
        self._stopped = False

    def connection_from(self, address):
        """A terminal connected: whatever was pending for it is given up."""
        with self._lock:
            stop = self._pending.pop(address, None)
        if stop is not None:
            stop.set()

    def stop_all(self):
        with self._lock:
            self._stopped = True
            pending, self._pending = list(self._pending.values()), {}
        for stop in pending:
            stop.set()

    def after_exchange(self, session):
        """Runs in the session's thread once its script has ended; returns the status or None."""
        if not session.peer_closed or not session.messages((Request, Retransmit)):
            return None
        address = session.peer[0]
        stop = threading.Event()
        with self._lock:
            if self._stopped:
                return None
            previous = self._pending.get(address)
            self._pending[address] = stop
        if previous is not None:
            previous.set()
        try:
            return session.put_file(self.data, self.path, wait=self.window, stop=stop)
        except TransferStopped:
            session.host.log(session, "--", "update not pushed: the terminal went on")
        except TimeoutError as exc:
            session.host.log(session, "--", "update not pushed: %s" % exc)
        except (OSError, FileTransferError) as exc:
            session.host.log(session, "!!", "pushing the update failed: %s" % exc)
        finally:
            with self._lock:
                if self._pending.get(address) is stop:
                    del self._pending[address]
        return None
