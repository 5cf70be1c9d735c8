"""A port for a terminal's file service, chosen before the terminal listens on it.

The library is given its file port up front and listens there itself, so the port has to be
chosen, then left free for a moment. One taken from the kernel's ephemeral range can go to
any outgoing connection on the machine in that moment; one chosen outside it only meets
another such choice.
"""

import random
import socket

EPHEMERAL = (32768, 60999)   # Linux's default, when the running kernel's cannot be read
LOWEST = 10000               # below here live registered services and the usual 5000 and 5001


def ephemeral_range():
    """(first, last) port the kernel hands to outgoing connections."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first, last = (int(v) for v in f.read().split())
        return first, last
    except (OSError, ValueError):
        return EPHEMERAL


def unused_port(address="127.0.0.1", attempts=200):
    """A port outside the ephemeral range that nobody on ADDRESS holds right now."""
    first, last = ephemeral_range()
    choices = list(range(LOWEST, first)) + list(range(last + 1, 65536))
    pick = random.SystemRandom()
    for _ in range(attempts):
        port = pick.choice(choices)
        with socket.socket() as s:
            try:
                s.bind((address, port))
            except OSError:
                continue
        return port
    raise OSError("no unused port outside %d-%d on %s" % (first, last, address))
