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
"""
