"""Rebuilds an NTLM authenticate (type 3) message byte for byte from the
challenge it answers, with python3-ntlm-auth computing the responses, and
compares it with the message sent.

Input line: the message in Base64, the password, the challenge message in
Base64, the user, the domain. The challenge's extended-session-security flag
chooses the NTLM2 session responses (the client challenge is read from the
sent LM field) or plain NTLMv1. Output: "ok", or what differs. MD4 needs
OpenSSL's legacy provider: the caller sets OPENSSL_CONF.
"""
import base64
import struct
import sys

from ntlm_auth.compute_response import ComputeResponse

message_b64, password, challenge_b64, user, domain = sys.stdin.readline().split()
message = base64.b64decode(message_b64)
challenge = base64.b64decode(challenge_b64)
flags = struct.unpack("<I", challenge[20:24])[0]
server = challenge[24:32]
if flags & 0x80000:
    client = message[64:72]
    lm = client + b"\0" * 16
    nt = ComputeResponse._get_NTLM2_response(password, server, client)[0]
else:
    lm = ComputeResponse._get_LMv1_response(password, server)
    nt = ComputeResponse._get_NTLMv1_response(password, server)[0]
d = domain.encode("utf-16-le")
u = user.encode("utf-16-le")
total = 112 + len(d) + len(u)


def buf(length, offset):
    return struct.pack("<HHI", length, length, offset)


expected = (b"NTLMSSP\0" + struct.pack("<I", 3) + buf(24, 64) + buf(24, 88) + buf(len(d), 112) +
            buf(len(u), 112 + len(d)) + buf(0, total) + buf(0, total) + struct.pack("<I", 0x00008205 | (flags & 0x80000)) +
            lm + nt + d + u)
if message == expected:
    print("ok")
else:
    print("sent     " + message.hex())
    print("expected " + expected.hex())
