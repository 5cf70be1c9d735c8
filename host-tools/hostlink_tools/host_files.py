"""Where the host keeps the files it exchanges with terminals.

A terminal names files with its own paths (directory and file name from a
file-info section, `\\` or `/` as separators). The host keeps them below one
folder and takes a terminal path there only when it stays inside: no `..`
part, no absolute path, no drive letter or other `:`, no control character,
and no symbolic link that leads out.
"""

import os
import tempfile

from .fileinfo import FileInfo


class UnsafePath(ValueError):
    """A terminal path that would leave the host's file folder."""


def terminal_path(info):
    """The terminal path of a file-info section: directory and file name joined."""
    if not isinstance(info, FileInfo):
        raise TypeError("terminal_path needs a FileInfo")
    directory, name = info.directory, info.file_name
    if directory and name and directory[-1:] not in (b"\\", b"/"):
        directory += b"\\"
    return directory + name


def _text(path):
    if isinstance(path, str):
        return path
    return bytes(path).decode("cp932", errors="strict")


def _shown(text):
    """Text for a message, control characters as \\xNN so that a log line stays whole."""
    return "".join(c if 32 <= ord(c) != 127 else "\\x%02x" % ord(c) for c in text)


def host_path(root, path):
    """The host file for a terminal path, below root; raises UnsafePath otherwise."""
    try:
        text = _text(path)
    except UnicodeDecodeError:
        raise UnsafePath("terminal path %s is not valid text" % bytes(path).hex()) from None
    if text[:1] in ("\\", "/"):
        raise UnsafePath("absolute terminal path \"%s\"" % text)
    parts = []
    for part in text.replace("\\", "/").split("/"):
        if part in ("", "."):
            continue
        if part == ".." or ":" in part or any(ord(c) < 32 or ord(c) == 127 for c in part):
            raise UnsafePath("terminal path \"%s\" has the part \"%s\"" % (_shown(text),
                                                                          _shown(part)))
        parts.append(part)
    if not parts:
        raise UnsafePath("terminal path \"%s\" names no file" % text)
    base = os.path.realpath(root)
    target = os.path.realpath(os.path.join(base, *parts))
    if os.path.commonpath([base, target]) != base or target == base:
        raise UnsafePath("terminal path \"%s\" leads outside %s" % (text, root))
    return target


def read_host_file(root, path):
    """The bytes of a host file, or None when it is missing or unsafe."""
    try:
        with open(host_path(root, path), "rb") as f:
            return f.read()
    except (UnsafePath, FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None


def write_host_file(root, path, data):
    """Stores data as the host file for path (folders made as needed); returns its path."""
    target = host_path(root, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".recv-")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise
    return target
