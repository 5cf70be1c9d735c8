"""Host side of the HostLink wire protocol, written on its own from the protocol rules.

Modules, bottom up:
  wire         header, message type numbers and names, request kinds, addresses
  compression  CompressBody/ExpandBody rank code
  fields       length-prefixed body fields
  fileinfo     file-info section
  payload      Request/Response payload wire form
  messages     message classes and their full wire form
  framer       cutting messages out of a byte stream
  codecs       request/response bodies of every kind and version
  decode       messages, file transfers and captures as readable entries
  host         a TCP host that scripts or the default host answer (ScriptedHost)
  journal      the exchange journal: answers kept for repeats, queries, retransmission
  app          a host answered by the host developer's handlers (serve --app)
  terminal     the real library through ctypes: a terminal application in Python
  cli          the `hostlink` command line

Log lines go to the `hostlink_tools` loggers; nothing is printed until the program
using the package sets logging up (as `hostlink serve` does).
"""

import logging

logging.getLogger("hostlink_tools").addHandler(logging.NullHandler())
