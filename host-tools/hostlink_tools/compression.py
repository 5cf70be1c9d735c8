"""Body compression: the static rank code that packs every payload body.

Each body byte is mapped through RANK_TABLE to a rank and the rank written with
a prefix code of 3 to 14 bits, most significant bit first. When the code does
not pay, the body is stored instead, each byte still mapped through the table.

Compressed form: method byte (0x7F coded, 0x3F stored), the body length n in
four 7-bit groups (most significant first), then the stored bytes or the bits.
"""

from .errors import CompressionError

METHOD_CODED = 0x7F
METHOD_STORED = 0x3F
FORM_HEADER_SIZE = 5
MIN_BODY = 10
BODY_CAPACITY = 33792

# Result codes of the terminal's CompressBody/ExpandBody, carried by CompressionError.code.
E_TOO_SHORT = -1   # compress: body below 10 bytes
E_NO_ROOM = -2     # compress: n + 5 above capacity; expand: stated n above capacity
E_CORRUPT = -3     # expand: bad method byte, bad or short bit stream, short stored form

# Runs of consecutive ranks mapped to consecutive bytes: (first rank, first byte, count).
_RANK_RUNS = (
    (0, 0x00, 1),
    (1, 0x30, 10),     # digits
    (11, 0x41, 21),    # A-U
    (32, 0x20, 1),     # space
    (33, 0x56, 5),     # V-Z
    (38, 0x61, 10),    # a-j
    (48, 0x01, 10),
    (58, 0x3A, 7),     # : ; < = > ? @
    (65, 0x0B, 21),
    (86, 0x21, 5),     # ! to %
    (91, 0x5B, 6),     # [ \ ] ^ _ `
    (97, 0x26, 10),    # & to /
    (107, 0x6B, 21),   # k to 0x7F
    (128, 0xF0, 16),
    (144, 0xE0, 16),
    (160, 0xD0, 16),
    (176, 0xC0, 16),
    (192, 0xB0, 16),
    (208, 0xA0, 16),
    (224, 0x90, 16),
    (240, 0x80, 16),
)


def _build_rank_table():
    table = [None] * 256
    for first_rank, first_byte, count in _RANK_RUNS:
        for i in range(count):
            rank, byte = first_rank + i, first_byte + i
            # The permutation is its own inverse: each run reads both ways.
            for a, b in ((rank, byte), (byte, rank)):
                if table[a] not in (None, b):
                    raise AssertionError("rank table runs disagree at %d" % a)
                table[a] = b
    if None in table or sorted(table) != list(range(256)):
        raise AssertionError("rank table runs do not form a permutation")
    return bytes(table)


RANK_TABLE = _build_rank_table()


def zero_count(rank):
    """k of the code of a rank: 0 below 4, else significant bits minus 2."""
    return 0 if rank < 4 else rank.bit_length() - 2


def rank_code(rank):
    """The code of a rank as a string of '0'/'1' characters."""
    k = zero_count(rank)
    prefix = "0" * k if k else "1"
    return prefix + format(rank & ((1 << (k + 2)) - 1), "0%db" % (k + 2))


# Code strings per body byte (rank lookup folded in) and the reverse map for expanding.
_BYTE_CODE = [rank_code(RANK_TABLE[b]) for b in range(256)]
_CODE_BYTE = {rank_code(r): RANK_TABLE[r] for r in range(256)}
MAX_ZERO_RUN = 6

# Expanding looks the next 14 bits (the longest code) up: (byte, code length) of the
# code they start with, None where they start with 7 zero bits.
_WINDOW = 14
_WINDOW_MASK = (1 << _WINDOW) - 1


def _build_code_lookup():
    table = [None] * (1 << _WINDOW)
    for code, byte in _CODE_BYTE.items():
        free = _WINDOW - len(code)
        base = int(code, 2) << free
        for rest in range(1 << free):
            table[base | rest] = (byte, len(code))
    return table


_CODE_AT = _build_code_lookup()


def _length_bytes(n):
    return bytes(((n >> shift) & 0x7F) for shift in (21, 14, 7, 0))


def compress_body(body, capacity=BODY_CAPACITY):
    """Compressed form of body; raises CompressionError(-1 or -2) as the terminal reports."""
    body = bytes(body)
    n = len(body)
    if n < MIN_BODY:
        raise CompressionError(E_TOO_SHORT, "body of %d bytes is below %d" % (n, MIN_BODY))
    if n + FORM_HEADER_SIZE > capacity:
        raise CompressionError(E_NO_ROOM, "body of %d bytes does not fit %d" % (n, capacity))
    bits = "".join(_BYTE_CODE[b] for b in body)
    # Coded only when the completed code bytes never number more than n - 4.
    if len(bits) // 8 > n - 4:
        return bytes([METHOD_STORED]) + _length_bytes(n) + body.translate(RANK_TABLE)
    padded = bits + "0" * (-len(bits) % 8)
    stream = int(padded, 2).to_bytes(len(padded) // 8, "big") if padded else b""
    return bytes([METHOD_CODED]) + _length_bytes(n) + stream


def stated_length(form):
    """n from the four length bytes; the top bit of each is ignored."""
    if len(form) < FORM_HEADER_SIZE:
        raise CompressionError(E_CORRUPT, "compressed form shorter than its 5-byte header")
    n = 0
    for b in form[1:FORM_HEADER_SIZE]:
        n = (n << 7) | (b & 0x7F)
    return n


def expand_body(form, capacity=BODY_CAPACITY):
    """Body from its compressed form; raises CompressionError(-2 or -3) as the terminal reports."""
    form = bytes(form)
    n = stated_length(form)
    if n > capacity:
        raise CompressionError(E_NO_ROOM, "stated length %d exceeds %d" % (n, capacity))
    method = form[0]
    if method == METHOD_STORED:
        if len(form) < n + FORM_HEADER_SIZE:
            raise CompressionError(E_CORRUPT, "stored form shorter than %d bytes" % n)
        return form[FORM_HEADER_SIZE:FORM_HEADER_SIZE + n].translate(RANK_TABLE)
    if method != METHOD_CODED:
        raise CompressionError(E_CORRUPT, "unknown method byte 0x%02X" % method)
    stream = form[FORM_HEADER_SIZE:]
    out = bytearray()
    buffer = held = taken = 0     # bits not yet used, how many, stream bytes read
    pos = 0
    for _ in range(n):
        while held < _WINDOW and taken < len(stream):
            buffer = (buffer << 8) | stream[taken]
            taken += 1
            held += 8
        window = (buffer >> (held - _WINDOW) if held >= _WINDOW
                  else buffer << (_WINDOW - held)) & _WINDOW_MASK
        code = _CODE_AT[window]
        if code is None:
            raise CompressionError(E_CORRUPT, "zero run of 7 or more, or stream ended, at bit %d" % pos)
        byte, size = code
        if size > held:
            raise CompressionError(E_CORRUPT, "bit stream ends inside a code at bit %d" % pos)
        out.append(byte)
        held -= size
        buffer &= (1 << held) - 1
        pos += size
    return bytes(out)
