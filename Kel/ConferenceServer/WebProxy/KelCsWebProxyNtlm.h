// NTLM messages for proxy authentication: the negotiate message (type 1),
// the reading of the proxy's challenge (type 2) and the authenticate message
// (type 3) with NTLMv1 responses, or with extended session security (the
// NTLM2 session response) when the challenge asks for it. Integers are
// little-endian; the messages are byte strings in a KelString.
//
// MD4 and single DES come from a library context of this module that loads
// OpenSSL's legacy provider; the process's default context is left as it is.
#ifndef KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXYNTLM_H
#define KEL_CONFERENCESERVER_WEBPROXY_KELCSWEBPROXYNTLM_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelNtlmNegotiateFlags = 0x00088207;
inline constexpr KelUint32 kelNtlmFlagExtendedSessionSecurity = 0x00080000;
// The flags of the authenticate message: Unicode, target, NTLM and always
// sign, with extended session security added when the challenge offered it
// (the responses are then the NTLM2 session ones): 0x00088205 or 0x00008205.
inline constexpr KelUint32 kelNtlmAuthenticateFlags = 0x00088205;
inline constexpr KelUint32 KelCsWebProxyNtlmAuthenticateFlags(KelUint32 challengeFlags) {
    return (kelNtlmAuthenticateFlags & ~kelNtlmFlagExtendedSessionSecurity) |
           (challengeFlags & kelNtlmFlagExtendedSessionSecurity);
}
inline constexpr KelSizeT kelNtlmNegotiateSize = 32;
inline constexpr KelSizeT kelNtlmChallengeMinSize = 48;
inline constexpr KelSizeT kelNtlmAuthenticateHeaderSize = 64;

// True when NTLM can be used: not in FIPS mode and MD4 and DES are at hand
// (the web-proxy module initialised).
KelBool KelCsWebProxyNtlmIsAvail(void);

// Constructs out and fills it with the 32-byte negotiate message; false (out
// not constructed) on failure.
KelBool KelCsWebProxyNtlmConstructNegotiate(KelString *out, KelAllocator *allocator);

// Constructs out and fills it with the authenticate message answering the
// decoded challenge bytes; every argument is required. The client challenge
// of the extended response comes from the secure random source.
KelBool KelCsWebProxyNtlmConstructAuthenticate(KelString *out, const KelString *challenge, const KelString *user,
                                               const KelString *password, const KelString *domain,
                                               KelAllocator *allocator);
// The same with a given 8-byte client challenge (known-answer tests).
KelBool KelCsWebProxyNtlmConstructAuthenticateWithClientChallenge_(KelString *out, const KelString *challenge,
                                                                   const KelString *user,
                                                                   const KelString *password,
                                                                   const KelString *domain,
                                                                   const KelUint8 *clientChallenge,
                                                                   KelAllocator *allocator);

// Widens each byte of the text into a 16-bit little-endian unit (the byte,
// then zero); false for an empty text. out must be constructed.
KelBool KelStrToUnicode(const KelString *text, KelString *out);
// The NT hash: MD4 of the widened password (16 bytes).
KelBool KelCsWebProxyNtlmGetNTOWFv1(KelUint8 *out, const KelString *password);
// DESL: the 8-byte data encrypted under the DES keys made from key bytes 0-6,
// 7-13 (and 14-20 for size 24), results one after another (size bytes). The
// first key must not be a weak DES key.
KelBool KelDESLEncrypt(KelUint8 *out, const KelUint8 *data, const KelUint8 *key, KelSizeT size);
// The 56-to-64-bit DES key expansion with odd parity.
void KelCreateDESKey(const KelUint8 *in, KelUint8 *out);

// Entries of the module's init table: load and free the library context with
// the legacy and default providers and fetch MD4 and DES-ECB from it.
KelBool KelCsWebProxyNtlmCryptoInitialize_(void);
void KelCsWebProxyNtlmCryptoUninitialize_(void);

#endif
