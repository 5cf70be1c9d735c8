"""Checked argument types for the command line: a bad value is a usage error (status 2)."""

import argparse
import ipaddress

PROG = "hostlink"


class UsageError(Exception):
    """A bad argument found after parsing; reported with status 2."""


def port(text, allow_zero=False):
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a port number" % text) from None
    low = 0 if allow_zero else 1
    if not low <= value <= 65535:
        raise argparse.ArgumentTypeError("port %d is outside %d-65535" % (value, low))
    return value


def listen_port(text):
    """A port to listen on; 0 takes any free one."""
    return port(text, allow_zero=True)


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number of seconds" % text) from None
    if not value > 0 or value != value or value == float("inf"):
        raise argparse.ArgumentTypeError("%s seconds: must be above 0" % text)
    return value


def whole_seconds(text):
    """Seconds as the library takes them: a whole number from 1 to 300."""
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number of seconds" % text) from None
    if not 1 <= value <= 300:
        raise argparse.ArgumentTypeError("%d seconds: must be 1 to 300" % value)
    return value


def address(text):
    try:
        return str(ipaddress.IPv4Address(text))
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not an IPv4 address" % text) from None


def count(text):
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number" % text) from None
    if value < 1:
        raise argparse.ArgumentTypeError("%d: must be 1 or more" % value)
    return value



def fraction(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number" % text) from None
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError("%s: must be 0 to 1" % text)
    return value
