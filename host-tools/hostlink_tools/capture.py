"""Packet captures: TCP streams out of pcap and pcapng files, and pcap files written from streams.

`read_streams(data)` gives every TCP connection of a capture with both
directions reassembled in sequence order (retransmitted and overlapping
bytes taken once). `write_pcap(connections)` builds a pcap file of IPv4 TCP
segments from byte strings, for tests and for turning a host's recorded
traffic into something a capture tool reads.

Link types read: Ethernet, Linux cooked (v1 and v2), raw IP, BSD loopback.
"""

import struct
from dataclasses import dataclass, field

from .errors import ProtocolError

PCAP_MAGICS = {
    b"\xd4\xc3\xb2\xa1": ("<", 1e-6), b"\xa1\xb2\xc3\xd4": (">", 1e-6),
    b"\x4d\x3c\xb2\xa1": ("<", 1e-9), b"\xa1\xb2\x3c\x4d": (">", 1e-9),
}
PCAPNG_MAGIC = b"\x0a\x0d\x0d\x0a"

LINK_NULL = 0
LINK_ETHERNET = 1
LINK_RAW = 101
LINK_LINUX_SLL = 113
LINK_IPV4 = 228
LINK_IPV6 = 229
LINK_LINUX_SLL2 = 276

_TCP_FIN = 0x01
_TCP_SYN = 0x02


class CaptureError(ProtocolError):
    """A capture file that cannot be read; `offset` is where in the file it went wrong."""

    def __init__(self, offset, text):
        super().__init__("offset %d: %s" % (offset, text))
        self.offset = offset
        self.text = text


def is_capture(data):
    return data[:4] in PCAP_MAGICS or data[:4] == PCAPNG_MAGIC


@dataclass
class Packet:
    time: float
    link: int
    data: bytes
    offset: int        # of its record in the file


@dataclass
class Segment:
    time: float
    seq: int
    payload: bytes
    syn: bool
    fin: bool


@dataclass
class Direction:
    """One direction of a TCP connection: its bytes in order, and when each run of them came."""

    source: tuple
    destination: tuple
    data: bytes = b""
    times: list = field(default_factory=list)    # (stream offset, capture time), ascending
    gaps: int = 0                                # bytes missing from the capture

    def time_at(self, offset):
        """Capture time of the segment that carried the byte at offset."""
        when = self.times[0][1] if self.times else 0.0
        for start, t in self.times:
            if start > offset:
                break
            when = t
        return when


@dataclass
class Connection:
    client: tuple       # (address, port) of the side that opened it (first seen sending)
    server: tuple
    start: float
    outbound: Direction   # client to server
    inbound: Direction    # server to client


# ---- reading ---------------------------------------------------------------------

def _pcap_packets(data):
    endian, unit = PCAP_MAGICS[data[:4]]
    if len(data) < 24:
        raise CaptureError(0, "pcap file header needs 24 bytes, the file has %d" % len(data))
    link = struct.unpack_from(endian + "I", data, 20)[0] & 0x0FFFFFFF
    at = 24
    while at < len(data):
        if at + 16 > len(data):
            raise CaptureError(at, "packet record header cut short (%d of 16 bytes)"
                               % (len(data) - at))
        seconds, fraction, captured, _ = struct.unpack_from(endian + "IIII", data, at)
        if at + 16 + captured > len(data):
            raise CaptureError(at, "packet record announces %d bytes, %d remain"
                               % (captured, len(data) - at - 16))
        yield Packet(seconds + fraction * unit, link, data[at + 16:at + 16 + captured], at)
        at += 16 + captured


def _pcapng_packets(data):
    endian = "<"
    interfaces = []     # (link type, seconds per tick)
    at = 0
    while at < len(data):
        if at + 12 > len(data):
            raise CaptureError(at, "block header cut short (%d of 12 bytes)" % (len(data) - at))
        block_type = struct.unpack_from(endian + "I", data, at)[0]
        if block_type == 0x0A0D0D0A:
            magic = data[at + 8:at + 12]
            endian = {b"\x4d\x3c\x2b\x1a": "<", b"\x1a\x2b\x3c\x4d": ">"}.get(magic)
            if endian is None:
                raise CaptureError(at, "section header has no byte-order magic")
            interfaces = []
        length = struct.unpack_from(endian + "I", data, at + 4)[0]
        if length < 12 or length % 4 or at + length > len(data):
            raise CaptureError(at, "block announces %d bytes, %d remain" % (length, len(data) - at))
        body = data[at + 8:at + length - 4]
        if block_type == 1:
            if len(body) < 8:
                raise CaptureError(at, "interface block too short")
            interfaces.append((struct.unpack_from(endian + "H", body, 0)[0],
                               _tick(body[8:], endian)))
        elif block_type in (6, 3):
            yield _pcapng_packet(block_type, body, endian, interfaces, at)
        at += length


def _tick(options, endian):
    """Seconds per timestamp unit from an interface block's if_tsresol option (default 1e-6)."""
    at = 0
    while at + 4 <= len(options):
        code, size = struct.unpack_from(endian + "HH", options, at)
        if code == 0:
            break
        if code == 9 and size >= 1:
            value = options[at + 4]
            return 2.0 ** -(value & 0x7F) if value & 0x80 else 10.0 ** -value
        at += 4 + (size + 3) // 4 * 4
    return 1e-6


def _pcapng_packet(block_type, body, endian, interfaces, at):
    if block_type == 6:
        if len(body) < 20:
            raise CaptureError(at, "packet block too short")
        interface, high, low, captured, _ = struct.unpack_from(endian + "IIIII", body, 0)
        start = 20
    else:
        if len(body) < 4:
            raise CaptureError(at, "simple packet block too short")
        interface, high, low, start = 0, 0, 0, 4
        captured = min(struct.unpack_from(endian + "I", body, 0)[0], len(body) - 4)
    if interface >= len(interfaces):
        raise CaptureError(at, "packet names interface %d, %d described" % (interface,
                                                                             len(interfaces)))
    if start + captured > len(body):
        raise CaptureError(at, "packet announces %d bytes, the block holds %d"
                           % (captured, len(body) - start))
    link, tick = interfaces[interface]
    return Packet(((high << 32) | low) * tick, link, body[start:start + captured], at)


def _network_layer(packet):
    """(IP version, IP bytes) of a packet, None for one that carries no IP."""
    data, link = packet.data, packet.link
    if link == LINK_ETHERNET:
        at, ethertype = 12, None
        while at + 2 <= len(data):
            ethertype = struct.unpack_from(">H", data, at)[0]
            if ethertype in (0x8100, 0x88A8):   # VLAN tags
                at += 4
                continue
            break
        ip = data[at + 2:]
    elif link == LINK_LINUX_SLL:
        ethertype, ip = (struct.unpack_from(">H", data, 14)[0] if len(data) >= 16 else None), \
            data[16:]
    elif link == LINK_LINUX_SLL2:
        ethertype, ip = (struct.unpack_from(">H", data, 0)[0] if len(data) >= 20 else None), \
            data[20:]
    elif link == LINK_NULL:
        family = struct.unpack_from("<I", data, 0)[0] if len(data) >= 4 else None
        if family is not None and family > 0xFFFF:
            family = struct.unpack_from(">I", data, 0)[0]
        ethertype = 0x0800 if family == 2 else 0x86DD if family in (10, 24, 28, 30) else None
        ip = data[4:]
    elif link in (LINK_RAW, LINK_IPV4, LINK_IPV6):
        ethertype, ip = None, data
        if ip:
            ethertype = 0x0800 if ip[0] >> 4 == 4 else 0x86DD if ip[0] >> 4 == 6 else None
    else:
        return None
    if ethertype == 0x0800:
        return 4, ip
    if ethertype == 0x86DD:
        return 6, ip
    return None


def _tcp_segment(packet):
    """((source, destination), Segment) of a TCP packet, None for anything else."""
    layer = _network_layer(packet)
    if layer is None:
        return None
    version, ip = layer
    if version == 4:
        if len(ip) < 20:
            return None
        header = (ip[0] & 0x0F) * 4
        total = struct.unpack_from(">H", ip, 2)[0]
        fragment = struct.unpack_from(">H", ip, 6)[0]
        if ip[9] != 6 or fragment & 0x1FFF or fragment & 0x2000:
            return None   # not TCP, or a fragment
        source, destination = _ip4(ip[12:16]), _ip4(ip[16:20])
        tcp = ip[header:total] if total >= header else ip[header:]
    else:
        if len(ip) < 40 or ip[6] != 6:
            return None
        total = 40 + struct.unpack_from(">H", ip, 4)[0]
        source, destination = _ip6(ip[8:24]), _ip6(ip[24:40])
        tcp = ip[40:total]
    if len(tcp) < 20:
        return None
    sport, dport, seq = struct.unpack_from(">HHI", tcp, 0)
    offset = (tcp[12] >> 4) * 4
    flags = tcp[13]
    return ((source, sport), (destination, dport)), Segment(
        packet.time, seq, bytes(tcp[offset:]), bool(flags & _TCP_SYN), bool(flags & _TCP_FIN))


def _ip4(raw):
    return ".".join(str(b) for b in raw)


def _ip6(raw):
    return ":".join("%x" % v for v in struct.unpack(">8H", raw))


def packets(data):
    """Every packet of a pcap or pcapng file; raises CaptureError where it cannot be read."""
    if data[:4] in PCAP_MAGICS:
        return _pcap_packets(data)
    if data[:4] == PCAPNG_MAGIC:
        return _pcapng_packets(data)
    raise CaptureError(0, "not a pcap or pcapng file")


def _reassemble(source, destination, segments):
    """Direction of a connection from its segments: bytes in sequence order, each byte once."""
    direction = Direction(source, destination)
    if not segments:
        return direction
    syn = next((s for s in segments if s.syn), None)
    base = (syn.seq + 1) if syn is not None else min(s.seq for s in segments
                                                     if s.payload or not s.syn)
    pieces = []
    for s in segments:
        if not s.payload:
            continue
        start = (s.seq - base) % (1 << 32)
        if start >= 1 << 31:       # before the base: a segment from before the capture began
            continue
        pieces.append((start, s.time, s.payload))
    pieces.sort(key=lambda p: (p[0], p[1]))
    data = bytearray()
    for start, when, payload in pieces:
        end = start + len(payload)
        if end <= len(data):
            continue                 # a retransmission of bytes held already
        if start > len(data):
            direction.gaps += start - len(data)
            break                    # bytes missing: what follows cannot be placed
        direction.times.append((len(data), when))
        data += payload[len(data) - start:]
    direction.data = bytes(data)
    return direction


def read_streams(data):
    """Every TCP connection of a capture, in the order they started."""
    flows = {}      # (source, destination) -> [Segment]
    order = []
    for packet in packets(data):
        found = _tcp_segment(packet)
        if found is None:
            continue
        ends, segment = found
        if ends not in flows:
            flows[ends] = []
            order.append(ends)
        flows[ends].append(segment)
    connections = []
    seen = set()
    for ends in order:
        key = frozenset(ends)
        if key in seen:
            continue
        seen.add(key)
        forward = flows[ends]
        backward = flows.get((ends[1], ends[0]), [])
        client, server = ends
        # The side whose first segment is a SYN alone opened the connection.
        if backward and backward[0].syn and not (forward and forward[0].syn
                                                  and forward[0].time <= backward[0].time):
            client, server, forward, backward = server, client, backward, forward
        start = min(s.time for s in forward + backward)
        connections.append(Connection(client, server, start,
                                      _reassemble(client, server, forward),
                                      _reassemble(server, client, backward)))
    return connections


# ---- writing ---------------------------------------------------------------------

def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(">%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _address_bytes(text):
    return bytes(int(g) for g in text.split("."))


def _packet(source, destination, seq, ack, flags, payload):
    src, dst = _address_bytes(source[0]), _address_bytes(destination[0])
    tcp = struct.pack(">HHIIBBHHH", source[1], destination[1], seq & 0xFFFFFFFF,
                      ack & 0xFFFFFFFF, 5 << 4, flags, 65535, 0, 0) + payload
    pseudo = src + dst + struct.pack(">BBH", 0, 6, len(tcp))
    tcp = tcp[:16] + struct.pack(">H", _checksum(pseudo + tcp)) + tcp[18:]
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0x4000, 64, 6, 0, src, dst)
    ip = ip[:10] + struct.pack(">H", _checksum(ip)) + ip[12:]
    ethernet = b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01" + b"\x08\x00"
    return ethernet + ip + tcp


def write_pcap(connections, start=1_700_000_000.0, step=0.001):
    """A pcap file (Ethernet, IPv4) of TCP connections.

    Each connection is (client (address, port), server (address, port), pieces):
    pieces are (True for client to server, bytes) in the order they travel,
    each one TCP segment. The connections follow each other in time.
    """
    records = []
    clock = [start]

    def emit(frame):
        seconds = int(clock[0])
        micro = int(round((clock[0] - seconds) * 1e6))
        records.append(struct.pack("<IIII", seconds, micro, len(frame), len(frame)) + frame)
        clock[0] += step

    for client, server, pieces in connections:
        seq = {True: 1000, False: 5000}
        emit(_packet(client, server, seq[True], 0, _TCP_SYN, b""))
        emit(_packet(server, client, seq[False], seq[True] + 1, _TCP_SYN | 0x10, b""))
        seq[True] += 1
        seq[False] += 1
        emit(_packet(client, server, seq[True], seq[False], 0x10, b""))
        for outbound, data in pieces:
            ends = (client, server) if outbound else (server, client)
            emit(_packet(ends[0], ends[1], seq[outbound], seq[not outbound], 0x18, bytes(data)))
            seq[outbound] += len(data)
        emit(_packet(client, server, seq[True], seq[False], _TCP_FIN | 0x10, b""))
        emit(_packet(server, client, seq[False], seq[True] + 1, _TCP_FIN | 0x10, b""))
    header = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, LINK_ETHERNET)
    return header + b"".join(records)
