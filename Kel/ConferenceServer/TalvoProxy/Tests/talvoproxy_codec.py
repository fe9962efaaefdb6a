#!/usr/bin/env python3
"""An independent codec of the proxy server's messages and their framing, for
cross-checking the C++ library. Reads lines from stdin:

  frame TYPE PARAM BODYHEX   -> prints the framed message as hex
  parse HEX                  -> prints "TYPE PARAM BODYHEX" for every framed
                                message in HEX (pieces joined), or "error"
"""
import struct
import sys


def frame(mtype, param, body):
    message = struct.pack(">II8x", mtype, param) + body
    return b"KE\x00\x00" + struct.pack(">I", len(message)) + message


def parse(data):
    out, pending = [], b""
    while data:
        if len(data) < 8 or data[:3] != b"KE\x00" or data[3] not in (0, 1):
            return None
        (length,) = struct.unpack(">I", data[4:8])
        if len(data) < 8 + length:
            return None
        pending += data[8:8 + length]
        if data[3] == 0:
            if len(pending) < 16:
                return None
            mtype, param = struct.unpack(">II", pending[:8])
            out.append("%d %d %s" % (mtype, param, pending[16:].hex()))
            pending = b""
        data = data[8 + length:]
    return out


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "frame":
        body = bytes.fromhex(words[3]) if len(words) > 3 else b""
        print(frame(int(words[1]), int(words[2]), body).hex(), flush=True)
    else:
        messages = parse(bytes.fromhex(words[1]))
        print("error" if messages is None else " | ".join(messages), flush=True)
