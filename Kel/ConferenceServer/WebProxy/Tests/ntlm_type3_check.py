"""Checks an NTLM authenticate (type 3) message against python3-ntlm-auth's
NTLMv1 responses, for a challenge without extended session security.

Input line: the message in Base64, the password, the server challenge (hex),
the user, the domain. Output: "ok", or one line per field that differs. MD4
needs OpenSSL's legacy provider: the caller sets OPENSSL_CONF.
"""
import base64
import struct
import sys

from ntlm_auth.compute_response import ComputeResponse

message_b64, password, server_hex, user, domain = sys.stdin.readline().split()
message = base64.b64decode(message_b64)
server = bytes.fromhex(server_hex)
problems = []
if message[:8] != b"NTLMSSP\0" or struct.unpack("<I", message[8:12])[0] != 3:
    problems.append("not an authenticate message")
else:
    def field(offset):
        length, _, start = struct.unpack("<HHI", message[offset:offset + 8])
        return message[start:start + length]

    flags = struct.unpack("<I", message[60:64])[0]
    text = "utf-16-le" if flags & 1 else "latin-1"
    expected = {
        "lm": ComputeResponse._get_LMv1_response(password, server),
        "nt": ComputeResponse._get_NTLMv1_response(password, server)[0],
        "domain": domain.encode(text),
        "user": user.encode(text),
    }
    got = {"lm": field(12), "nt": field(20), "domain": field(28), "user": field(36)}
    for name in ("lm", "nt", "domain", "user"):
        if got[name] != expected[name]:
            problems.append("%s: got %s, ntlm-auth %s" % (name, got[name].hex(), expected[name].hex()))
print("\n".join(problems) if problems else "ok")
