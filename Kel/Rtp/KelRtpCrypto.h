// The two plug-in tables through which an RTP session protects its packets:
// a KelRtpCryptoFactory handed to the session by its owner, and the
// KelRtpCryptoSession the factory makes for each started session. The
// descriptions are the signalling types of the media connection; any of them
// may be null.
//
// A crypto session is used under its RTP session's mutex only: it needs no
// lock of its own.
#ifndef KEL_RTP_KELRTPCRYPTO_H
#define KEL_RTP_KELRTPCRYPTO_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Utils/KelTypes.h"

struct KelSrtp;
struct KelEncryptDescription;
struct KelAuthDescription;
struct KelRtpCryptoFactory;
struct KelRtpCryptoSession;

struct KelRtpCryptoFactoryTable {
    void (*Destruct)(KelRtpCryptoFactory *factory);
    KelRtpCryptoSession *(*CreateSession)(KelRtpCryptoFactory *factory);
    void (*DestroySession)(KelRtpCryptoFactory *factory, KelRtpCryptoSession *session);
};

struct KelRtpCryptoFactory {
    const KelRtpCryptoFactoryTable *table;
};

struct KelRtpCryptoSessionTable {
    KelBool (*SetLocalCryptoData)(KelRtpCryptoSession *session, const KelSrtp *srtp,
                                  const KelEncryptDescription *rtpEncryption, const KelAuthDescription *rtpAuth,
                                  const KelEncryptDescription *rtcpEncryption, const KelAuthDescription *rtcpAuth);
    KelBool (*SetRemoteCryptoData)(KelRtpCryptoSession *session, const KelSrtp *srtp,
                                   const KelEncryptDescription *rtpEncryption, const KelAuthDescription *rtpAuth,
                                   const KelEncryptDescription *rtcpEncryption, const KelAuthDescription *rtcpAuth);
    KelBool (*AddLocalSource)(KelRtpCryptoSession *session, KelUint32 ssrc);
    void (*RemoveLocalSource)(KelRtpCryptoSession *session, KelUint32 ssrc);
    void (*RemoveRemoteSource)(KelRtpCryptoSession *session, KelUint32 ssrc);
    // The buffers together form one RTP packet (header, payload).
    KelBool (*EncryptRtp)(KelRtpCryptoSession *session, const KelBufferDescriptor *buffers, KelSizeT count,
                          KelDataBuffer *out, KelAllocator *allocator);
    KelBool (*EncryptRtcp)(KelRtpCryptoSession *session, const KelUint8 *bytes, KelSizeT length, KelDataBuffer *out,
                           KelAllocator *allocator);
    // in and out may be one buffer: the packet is then unprotected in place.
    KelBool (*DecryptRtp)(KelRtpCryptoSession *session, const KelDataBuffer *in, KelDataBuffer *out,
                          KelAllocator *allocator);
    KelBool (*DecryptRtcp)(KelRtpCryptoSession *session, const KelDataBuffer *in, KelDataBuffer *out,
                           KelAllocator *allocator);
};

struct KelRtpCryptoSession {
    const KelRtpCryptoSessionTable *table;
};

#endif
