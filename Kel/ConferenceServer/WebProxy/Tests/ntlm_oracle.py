"""NTLMv1 responses by python3-ntlm-auth, an implementation independent of ours.

Input lines: password (hex bytes, read as Latin-1), server challenge (hex),
client challenge (hex). Output lines: LMv1 response, NTLMv1 response, the
extended (NTLM2 session) LM response and NT response, all hex; "-" where
ntlm-auth gives none (LMv1 of passwords over 14 bytes). MD4 needs OpenSSL's
legacy provider: the caller sets OPENSSL_CONF.
"""
import sys

from ntlm_auth.compute_response import ComputeResponse

for line in sys.stdin:
    password_hex, server_hex, client_hex = line.split()
    password = bytes.fromhex(password_hex).decode("latin-1")
    server = bytes.fromhex(server_hex)
    client = bytes.fromhex(client_hex)
    if len(password) <= 14:
        lm = ComputeResponse._get_LMv1_response(password, server).hex()
        nt = ComputeResponse._get_NTLMv1_response(password, server)[0].hex()
    else:
        lm = nt = "-"
    nt2, _ = ComputeResponse._get_NTLM2_response(password, server, client)
    lm2 = (client + b"\0" * 16).hex()
    print(lm, nt, lm2, nt2.hex(), flush=True)
