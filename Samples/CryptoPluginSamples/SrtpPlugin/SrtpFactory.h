// SrtpFactory: the crypto factory whose sessions protect with one libsrtp
// sender context and unprotect with one receiver context. Policies come from
// the media connection's SRTP master key and the encryption and
// authentication descriptions of its RTP and RTCP components; each direction
// is set once, and a later call succeeds only with the same policy and key.
//
// Keys from the peer are checked before they reach libsrtp: a session is
// refused unless a master key exists and its key and salt together are
// exactly the policy's key length (30 bytes for AES-128, 46 for AES-256).
#ifndef SAMPLES_SRTPPLUGIN_SRTPFACTORY_H
#define SAMPLES_SRTPPLUGIN_SRTPFACTORY_H

#include <srtp2/srtp.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Rtp/KelRtpCrypto.h"

struct SrtpFactory {
    KelRtpCryptoFactory base;  // first, so the two views convert
    KelAllocator *allocator;
};

struct SrtpSession {
    KelRtpCryptoSession base;
    SrtpFactory *factory;
    srtp_policy_t localPolicy;
    srtp_policy_t remotePolicy;
    srtp_t sender;
    srtp_t receiver;
    KelUint8 *localKey;  // key then salt; null until the local policy is set
    KelSizeT localKeyLength;
    KelUint8 *remoteKey;
    KelSizeT remoteKeyLength;
    KelAllocator *allocator;
};

SrtpFactory *SrtpFactoryConstruct(SrtpFactory *factory, KelAllocator *allocator);
void SrtpFactoryDestruct(SrtpFactory *factory);
inline KelRtpCryptoFactory *SrtpFactoryGetBase(SrtpFactory *factory) { return &factory->base; }
inline SrtpFactory *KelRtpCryptoFactoryCastToSrtpFactory(KelRtpCryptoFactory *factory) {
    return reinterpret_cast<SrtpFactory *>(factory);
}
inline SrtpSession *KelRtpCryptoSessionCastToSrtpSession(KelRtpCryptoSession *session) {
    return reinterpret_cast<SrtpSession *>(session);
}

// The libsrtp crypto policy for the descriptions (either may be null); false
// with a WARNING for a combination without one.
KelBool SrtpSetCryptoPolicyFromCryptoData(srtp_crypto_policy_t *policy, const KelEncryptDescription *encryption,
                                          const KelAuthDescription *auth);

#endif
