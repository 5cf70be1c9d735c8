"""One readable line per message, for the host's log."""

from .codecs import request_version
from .decode import text
from .host_files import terminal_path
from .errors import ProtocolError
from .messages import Answer, DataMessage, Request, Result, TimeSetting
from .wire import Kind, kind_of


def _file_text(payload):
    try:
        info = payload.read_file_info()
    except ProtocolError:
        return " file-info=bad"
    if info is None:
        return ""
    if not info.names_file():
        return " file-info=none port=%d" % info.port
    return ' file="%s" extra="%s" port=%d' % (text(terminal_path(info)), text(info.extra),
                                               info.port)


def _data_text(message):
    kind = kind_of(message.code)
    if message.payload is None:
        return " no body"
    text = " %s" % kind.name
    if isinstance(message, Request) and kind != Kind.NONE:
        try:
            version = request_version(kind, message.payload)
        except ProtocolError:
            version = None
        text += " v%s" % version if version else " v?"
    return text + " body=%d" % len(message.payload.body) + _file_text(message.payload)


def describe(message):
    """The message's class, code, sequence and fields as one line."""
    text = "%s code=%d seq=%d" % (message.NAME, message.code, message.sequence)
    if isinstance(message, Answer):
        text += " answer=%d" % message.answer
    elif isinstance(message, Result):
        text += " result=%d requestCode=%d error=%d detail=%d" % (
            message.result, message.request_code, message.error, message.detail)
    elif isinstance(message, TimeSetting):
        text += " %04d-%02d-%02d %02d:%02d:%02d" % (message.year, message.month, message.day,
                                                     message.hour, message.minute, message.second)
    elif isinstance(message, DataMessage):
        text += _data_text(message)
    return text
