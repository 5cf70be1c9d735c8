"""A pcap capture of what a ScriptedHost's sessions exchanged, for capture tools and decoders.

Message connections come from each session's transcript (the bytes as they
were read and sent, cut into segments of at most `segment` bytes); the file
transfers of a session become connections to the terminal's file port,
rebuilt from what the transfer carried.
"""

import struct
import zlib

from . import file_client
from .capture import write_pcap


def _transfer_pieces(transfer):
    path = transfer.path
    head = file_client.MAGIC + struct.pack("<BBH", {"put": file_client.OP_PUT,
                                                   "get": file_client.OP_GET,
                                                   "abort": file_client.OP_ABORT}[transfer.op],
                                           0, len(path)) + path
    data = transfer.data or b""
    crc = struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF)
    if transfer.op == "put":
        return [(True, head + struct.pack("<Q", len(data)) + data + crc),
                (False, struct.pack("<i", transfer.status))]
    if transfer.op == "get":
        answer = struct.pack("<i", transfer.status)
        if transfer.status == 0:
            answer += struct.pack("<Q", len(data)) + data + crc
        return [(True, head), (False, answer)]
    return [(True, head + struct.pack("<i", transfer.status)), (False, struct.pack("<i", 0))]


def _segments(direction, data, segment):
    return [(direction, data[at:at + segment]) for at in range(0, len(data), segment)]


def sessions_capture(sessions, host_address, host_port, file_port, segment=1460):
    """pcap bytes of the sessions, one after the other, transfers after their session."""
    connections = []
    host_port_number = 50000
    for session in sessions:
        pieces = []
        for _, from_terminal, data in session.transcript:
            pieces.extend(_segments(from_terminal, data, segment))
        connections.append((tuple(session.peer), (host_address, host_port), pieces))
        for transfer in session.files:
            if transfer.stopped:
                continue
            host_port_number += 1
            pieces = [p for direction, data in _transfer_pieces(transfer)
                      for p in _segments(direction, data, segment)]
            connections.append(((host_address, host_port_number),
                                (session.terminal_address(), file_port), pieces))
    return write_pcap(connections)
