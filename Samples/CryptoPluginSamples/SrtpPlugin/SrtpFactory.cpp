/*
 * Puts libsrtp behind the RTP session's crypto interface, which is reached through two function
 * tables, one for the factory and one for its sessions. A session holds two libsrtp contexts, one
 * for sending and one for receiving, both created without streams. Setting local or remote crypto
 * data turns the descriptions into a policy, joins master key and salt, and adds one wildcard
 * stream to the matching context; until then packets in that direction fail. Encryption gathers a
 * packet into the output buffer and protects it there, while decryption can also work in place.
 * libsrtp's kernel has to be running before a session is created.
 */
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelSrtp.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

namespace {

// The fixed RTP header without CSRCs or extension. Together with the tag it gives the shortest
// packet that Decrypt passes on.
constexpr KelSizeT kRtpHeaderLength = 12;
// The common RTCP header of 4 bytes and the sender's SSRC, which SRTCP leaves unencrypted.
constexpr KelSizeT kRtcpHeaderLength = 8;
// In packets; used when the master key gives no positive window size.
constexpr unsigned long kDefaultReplayWindow = 1024;

// Declared ahead because CreateSession needs its address, while its initializer needs the
// functions defined further down.
extern const KelRtpCryptoSessionTable srtpSessionTable;

// Ignores case, and a null text matches nothing.
KelBool Is(const char *text, const char *expected) { return text && strcasecmp(text, expected) == 0; }

// The factory owns nothing that needs releasing; its sessions are given back one by one through
// DestroySession.
void FactoryDestruct(KelRtpCryptoFactory *) {}

// Zeroes the key before its memory goes back, then clears pointer and length, so a second call
// does nothing. The length must be the allocated size, as it is also handed to the allocator.
void FreeKey(SrtpSession *s, KelUint8 **key, KelSizeT *length) {
    if (*key) {
        memset(*key, 0, *length);
        KelAllocatorDeallocate(s->allocator, *key, *length);
        *key = nullptr;
        *length = 0;
    }
}

KelRtpCryptoSession *CreateSession(KelRtpCryptoFactory *base) {
    SrtpFactory *f = KelRtpCryptoFactoryCastToSrtpFactory(base);
    auto *s = static_cast<SrtpSession *>(KelAllocatorAllocate(f->allocator, sizeof(SrtpSession)));
    if (!s) {
        return nullptr;
    }
    // The zeroed key pointers matter: SetCryptoData takes a null one to mean that this direction
    // has not been set yet.
    memset(s, 0, sizeof *s);
    s->base.table = &srtpSessionTable;
    s->factory = f;
    s->allocator = f->allocator;
    // A null policy gives a context without streams; SetCryptoData adds the stream once a key is
    // known.
    srtp_err_status_t status = srtp_create(&s->sender, nullptr);
    if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error creating srtp tx session: %s (err #%d)",
                      SrtpPlugInErrorText(status), status);
        KelAllocatorDeallocate(f->allocator, s, sizeof(SrtpSession));
        return nullptr;
    }
    status = srtp_create(&s->receiver, nullptr);
    if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error creating srtp rx session: %s (err #%d)",
                      SrtpPlugInErrorText(status), status);
        // Undoes the steps so far, so a caller gets either a session with both contexts or null.
        srtp_dealloc(s->sender);
        KelAllocatorDeallocate(f->allocator, s, sizeof(SrtpSession));
        return nullptr;
    }
    return &s->base;
}

void DestroySession(KelRtpCryptoFactory *, KelRtpCryptoSession *base) {
    SrtpSession *s = KelRtpCryptoSessionCastToSrtpSession(base);
    // Both contexts exist here, since CreateSession never returns a session with only one.
    srtp_dealloc(s->receiver);
    srtp_dealloc(s->sender);
    FreeKey(s, &s->localKey, &s->localKeyLength);
    FreeKey(s, &s->remoteKey, &s->remoteKeyLength);
    // Read out before the session is zeroed, because it is still needed to free the session
    // itself.
    KelAllocator *a = s->allocator;
    memset(s, 0, sizeof *s);
    KelAllocatorDeallocate(a, s, sizeof(SrtpSession));
}

// Filled by position, so the entries must stay in the order the table type declares them.
const KelRtpCryptoFactoryTable factoryTable = {FactoryDestruct, CreateSession, DestroySession};

// Compares the fields that define the protection one by one; a memcmp could also see padding
// bytes.
KelBool SamePolicy(const srtp_crypto_policy_t *a, const srtp_crypto_policy_t *b) {
    return a->cipher_type == b->cipher_type && a->cipher_key_len == b->cipher_key_len &&
           a->auth_type == b->auth_type && a->auth_key_len == b->auth_key_len &&
           a->auth_tag_len == b->auth_tag_len && a->sec_serv == b->sec_serv;
}

// Master key 0 as key then salt, checked against the policies' key length.
// Null (after an ERROR log) when there is no key, the lengths do not match or
// memory runs out.
KelUint8 *KeyAndSalt(SrtpSession *s, const KelSrtp *srtp, const srtp_policy_t *policy, KelSizeT *length,
                     const char *which) {
    // Covers a null srtp as well as an empty key list. Further master keys in the list are not
    // used.
    const KelMasterKey *key = srtp && KelSrtpGetMasterKeyListSize(srtp) > 0 ? KelSrtpGetMasterKeyAtIndex(srtp, 0) : nullptr;
    if (!key) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "No master key in srtp %s crypto data", which);
        return nullptr;
    }
    const KelSizeT keyLength = key->key.length;
    const KelSizeT saltLength = key->salt.length;
    // libsrtp counts the salt in cipher_key_len, so AES-128 needs 16 + 14 = 30 bytes and AES-256
    // needs 32 + 14 = 46. One key serves both RTP and RTCP, hence the larger of the two.
    const int needed = policy->rtp.cipher_key_len > policy->rtcp.cipher_key_len ? policy->rtp.cipher_key_len
                                                                                 : policy->rtcp.cipher_key_len;
    if (keyLength + saltLength != static_cast<KelSizeT>(needed)) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory,
                      "Master key and salt of srtp %s crypto data are %lu bytes; the policy needs %d", which,
                      static_cast<unsigned long>(keyLength + saltLength), needed);
        return nullptr;
    }
    // The caller owns the buffer from here on and must free it with the length returned beside it.
    auto *buffer = static_cast<KelUint8 *>(KelAllocatorAllocate(s->allocator, keyLength + saltLength));
    if (!buffer) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error allocating key and salt for srtp %s crypto data", which);
        return nullptr;
    }
    memcpy(buffer, key->key.text, keyLength);
    memcpy(buffer + keyLength, key->salt.text, saltLength);
    *length = keyLength + saltLength;
    return buffer;
}

KelBool BuildPolicies(srtp_policy_t *policy, const KelEncryptDescription *rtpEncryption,
                      const KelAuthDescription *rtpAuth, const KelEncryptDescription *rtcpEncryption,
                      const KelAuthDescription *rtcpAuth) {
    // Clears the fields that the two calls below do not set, such as the key pointer and the
    // window size. If the RTP part is refused, the RTCP part is not tried.
    memset(policy, 0, sizeof *policy);
    return SrtpSetCryptoPolicyFromCryptoData(&policy->rtp, rtpEncryption, rtpAuth) &&
           SrtpSetCryptoPolicyFromCryptoData(&policy->rtcp, rtcpEncryption, rtcpAuth);
}

// One direction: local (outbound, sender context) or remote.
KelBool SetCryptoData(SrtpSession *s, KelBool local, const KelSrtp *srtp, const KelEncryptDescription *rtpEncryption,
                      const KelAuthDescription *rtpAuth, const KelEncryptDescription *rtcpEncryption,
                      const KelAuthDescription *rtcpAuth) {
    const char *which = local ? "local" : "remote";
    srtp_policy_t *stored = local ? &s->localPolicy : &s->remotePolicy;
    KelUint8 **storedKey = local ? &s->localKey : &s->remoteKey;
    KelSizeT *storedLength = local ? &s->localKeyLength : &s->remoteKeyLength;
    // Built in a local copy and stored only after libsrtp has accepted it, so a failed first call
    // leaves the session unset and can be repeated with other data.
    srtp_policy_t policy;
    if (!BuildPolicies(&policy, rtpEncryption, rtpAuth, rtcpEncryption, rtcpAuth)) {
        return false;
    }
    KelSizeT length = 0;
    KelUint8 *key = KeyAndSalt(s, srtp, &policy, &length, which);
    if (!key) {
        return false;
    }
    // The stored key doubles as the mark that this direction is set. libsrtp is not called again
    // in that case, so running streams keep their counters and replay state.
    if (*storedKey) {
        // Set before: only the same policy and key are accepted.
        const KelBool same = SamePolicy(&policy.rtp, &stored->rtp) && SamePolicy(&policy.rtcp, &stored->rtcp) &&
                             length == *storedLength && memcmp(key, *storedKey, length) == 0;
        // The session already holds its own copy, so the new one is dropped whether or not it
        // matched.
        memset(key, 0, length);
        KelAllocatorDeallocate(s->allocator, key, length);
        if (!same) {
            KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "SRTP %s crypto data changed mid-session; not supported", which);
        }
        return same;
    }
    // Cannot be missing here: KeyAndSalt has already read key 0 from the same list.
    const KelMasterKey *master = KelSrtpGetMasterKeyAtIndex(srtp, 0);
    // A wildcard stream: libsrtp derives a stream of its own from it for each SSRC it meets, so
    // sources need not be known in advance.
    policy.ssrc.type = local ? ssrc_any_outbound : ssrc_any_inbound;
    policy.ssrc.value = 0;
    // The policy only points at the key. Once stored, that pointer and the session's key refer to
    // the same bytes, which are freed once, through the session's key.
    policy.key = key;
    policy.deprecated_ekt = nullptr;
    policy.window_size = master->replayWindowSize > 0 ? static_cast<unsigned long>(master->replayWindowSize)
                                                      : kDefaultReplayWindow;
    // A retransmission of a sequence number already sent is protected again.
    policy.allow_repeat_tx = local ? 1 : 0;
    policy.next = nullptr;
    // libsrtp derives its session keys from the master key during this call.
    const srtp_err_status_t status = srtp_add_stream(local ? s->sender : s->receiver, &policy);
    if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error setting srtp %s crypto data: %s (err #%d)", which,
                      SrtpPlugInErrorText(status), status);
        // The session has not taken the key over yet, so it has to be released here.
        memset(key, 0, length);
        KelAllocatorDeallocate(s->allocator, key, length);
        return false;
    }
    *stored = policy;
    *storedKey = key;
    *storedLength = length;
    return true;
}

KelBool SetLocalCryptoData(KelRtpCryptoSession *base, const KelSrtp *srtp, const KelEncryptDescription *rtpEncryption,
                           const KelAuthDescription *rtpAuth, const KelEncryptDescription *rtcpEncryption,
                           const KelAuthDescription *rtcpAuth) {
    return SetCryptoData(KelRtpCryptoSessionCastToSrtpSession(base), true, srtp, rtpEncryption, rtpAuth,
                         rtcpEncryption, rtcpAuth);
}

KelBool SetRemoteCryptoData(KelRtpCryptoSession *base, const KelSrtp *srtp, const KelEncryptDescription *rtpEncryption,
                            const KelAuthDescription *rtpAuth, const KelEncryptDescription *rtcpEncryption,
                            const KelAuthDescription *rtcpAuth) {
    return SetCryptoData(KelRtpCryptoSessionCastToSrtpSession(base), false, srtp, rtpEncryption, rtpAuth,
                         rtcpEncryption, rtcpAuth);
}

// Nothing to prepare: the wildcard stream covers a new local SSRC with its first packet.
KelBool AddLocalSource(KelRtpCryptoSession *, KelUint32) { return true; }

void RemoveSource(srtp_t ctx, KelUint32 ssrc, const char *which) {
    // libsrtp expects the SSRC in network byte order, as it stands in the packet.
    const srtp_err_status_t status = srtp_remove_stream(ctx, htonl(ssrc));
    // Expected when no packet with this SSRC has passed through the context, as no stream was made
    // for it then; hence only an INFO log.
    if (status == srtp_err_status_no_ctx) {
        KEL_LOG_INFO(kelSrtpPlugInLogCategory, "Error removing %s source %lu: %s (err #%d)", which,
                     static_cast<unsigned long>(ssrc), SrtpPlugInErrorText(status), status);
    } else if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error removing %s source %lu: %s (err #%d)", which,
                      static_cast<unsigned long>(ssrc), SrtpPlugInErrorText(status), status);
    }
}

void RemoveLocalSource(KelRtpCryptoSession *base, KelUint32 ssrc) {
    RemoveSource(KelRtpCryptoSessionCastToSrtpSession(base)->sender, ssrc, "local");
}

void RemoveRemoteSource(KelRtpCryptoSession *base, KelUint32 ssrc) {
    RemoveSource(KelRtpCryptoSessionCastToSrtpSession(base)->receiver, ssrc, "remote");
}

// Joins the pieces into one block, because libsrtp works on contiguous memory and in place. A
// 12-byte header and a 1188-byte payload land at offsets 0 and 12, and with an 80-bit tag the 1200
// bytes become 1210.
KelBool EncryptRtp(KelRtpCryptoSession *base, const KelBufferDescriptor *buffers, KelSizeT count, KelDataBuffer *out,
                   KelAllocator *allocator) {
    SrtpSession *s = KelRtpCryptoSessionCastToSrtpSession(base);
    KelSizeT total = 0;
    for (KelSizeT i = 0; i < count; ++i) {
        total += buffers[i].iov_len;
    }
    // The extra room is for the authentication tag, which libsrtp writes behind the packet without
    // being told the buffer's size.
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, total + SRTP_MAX_TRAILER_LEN, allocator)) {
        return false;
    }
    KelUint8 *p = KelDataBufferGetData(out);
    // The offset has to be advanced before the index, since it uses the length of the piece just
    // copied.
    for (KelSizeT i = 0, at = 0; i < count; at += buffers[i].iov_len, ++i) {
        // An empty piece may have a null base, which memcpy does not allow even for zero bytes.
        if (buffers[i].iov_len != 0) {
            memcpy(p + at, buffers[i].iov_base, buffers[i].iov_len);
        }
    }
    int length = static_cast<int>(total);
    const srtp_err_status_t status = srtp_protect(s->sender, p, &length);
    if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error encrypting srtp packet: %s (err #%d)",
                      SrtpPlugInErrorText(status), status);
        return false;
    }
    KelDataBufferSetLength(out, static_cast<KelSizeT>(length));
    // Counts the size before protection, without the tag.
    SrtpStatsCount(SRTP_STATS_PROTECT_RTP, total);
    return true;
}

KelBool EncryptRtcp(KelRtpCryptoSession *base, const KelUint8 *bytes, KelSizeT length, KelDataBuffer *out,
                    KelAllocator *allocator) {
    SrtpSession *s = KelRtpCryptoSessionCastToSrtpSession(base);
    // SRTCP appends a 4-byte word with the encryption flag and packet index besides the tag, hence
    // 4 more than for RTP. An 80-byte packet with an 80-bit tag grows to 94.
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, length + SRTP_MAX_TRAILER_LEN + 4, allocator)) {
        return false;
    }
    KelUint8 *p = KelDataBufferGetData(out);
    // The source must not overlap the output block, as memcpy does not allow it.
    memcpy(p, bytes, length);
    int n = static_cast<int>(length);
    const srtp_err_status_t status = srtp_protect_rtcp(s->sender, p, &n);
    if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error encrypting srtcp packet: %s (err #%d)",
                      SrtpPlugInErrorText(status), status);
        return false;
    }
    KelDataBufferSetLength(out, static_cast<KelSizeT>(n));
    SrtpStatsCount(SRTP_STATS_PROTECT_RTCP, length);
    return true;
}

KelBool Decrypt(SrtpSession *s, KelBool rtcp, const KelDataBuffer *in, KelDataBuffer *out, KelAllocator *allocator) {
    const KelSizeT length = KelDataBufferGetLength(in);
    // With an 80-bit tag this is 10 + 12 = 22 bytes for RTP and 10 + 8 = 18 for RTCP. Before
    // remote crypto data is set the tag length is still 0, and libsrtp then rejects the packet for
    // lack of a stream.
    const KelSizeT minimum = static_cast<KelSizeT>(rtcp ? s->remotePolicy.rtcp.auth_tag_len + kRtcpHeaderLength
                                                        : s->remotePolicy.rtp.auth_tag_len + kRtpHeaderLength);
    if (length < minimum) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory,
                      rtcp ? "Error decrypting srtcp packet: too short (%lu bytes, min is %u)"
                           : "Error decrypting srtp packet: too short (%lu bytes, min is %u)",
                      static_cast<unsigned long>(length), static_cast<unsigned>(minimum));
        return false;
    }
    // libsrtp decrypts in place, so the block must belong to this buffer alone, or other holders
    // of the same data would see it change.
    if (out == in) {
        // In place: only a block shared with another buffer is copied first.
        if (!KelDataBufferMakeExclusive(out)) {
            return false;
        }
    } else {
        if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, length, allocator)) {
            return false;
        }
        memcpy(KelDataBufferGetData(out), KelDataBufferGetDataConst(in), length);
    }
    // Fetched only now, because the calls above may have moved the buffer to another block.
    KelUint8 *p = KelDataBufferGetData(out);
    int n = static_cast<int>(length);
    const srtp_err_status_t status = rtcp ? srtp_unprotect_rtcp(s->receiver, p, &n) : srtp_unprotect(s->receiver, p, &n);
    if (status != srtp_err_status_ok) {
        // A repeated RTP packet is ordinary, for example when the network duplicates it or a
        // retransmission arrives late, so it is logged at DEBUG only. The packet is still refused.
        // A packet too old for the window has a different status and is logged as an ERROR.
        if (!rtcp && status == srtp_err_status_replay_fail) {
            KEL_LOG_DEBUG(kelSrtpPlugInLogCategory, "Normal error decrypting srtp packet: %s (err #%d)",
                          SrtpPlugInErrorText(status), status);
        } else {
            KEL_LOG_ERROR(kelSrtpPlugInLogCategory,
                          rtcp ? "Error decrypting srtcp packet: %s (err #%d)" : "Error decrypting srtp packet: %s (err #%d)",
                          SrtpPlugInErrorText(status), status);
        }
        return false;
    }
    // Reached only on success; n is now the length without the tag and, for RTCP, without the
    // index word.
    KelDataBufferSetLength(out, static_cast<KelSizeT>(n));
    // Counts the protected size as received, not the shorter plain one.
    SrtpStatsCount(rtcp ? SRTP_STATS_UNPROTECT_RTCP : SRTP_STATS_UNPROTECT_RTP, length);
    return true;
}

KelBool DecryptRtp(KelRtpCryptoSession *base, const KelDataBuffer *in, KelDataBuffer *out, KelAllocator *allocator) {
    return Decrypt(KelRtpCryptoSessionCastToSrtpSession(base), false, in, out, allocator);
}

KelBool DecryptRtcp(KelRtpCryptoSession *base, const KelDataBuffer *in, KelDataBuffer *out, KelAllocator *allocator) {
    return Decrypt(KelRtpCryptoSessionCastToSrtpSession(base), true, in, out, allocator);
}

// Also filled by position. Several entries share a signature, so the compiler would not notice if
// two of them were swapped.
const KelRtpCryptoSessionTable srtpSessionTable = {SetLocalCryptoData, SetRemoteCryptoData, AddLocalSource,
                                                   RemoveLocalSource,  RemoveRemoteSource,  EncryptRtp,
                                                   EncryptRtcp,        DecryptRtp,          DecryptRtcp};

}  // namespace

// Allocates nothing and only keeps the allocator's pointer. Sessions take their memory from it, so
// it must outlive them.
SrtpFactory *SrtpFactoryConstruct(SrtpFactory *factory, KelAllocator *allocator) {
    factory->base.table = &factoryTable;
    factory->allocator = allocator;
    return factory;
}

// Goes through the table, as a caller holding only the base type would.
void SrtpFactoryDestruct(SrtpFactory *factory) { factory->base.table->Destruct(&factory->base); }

// Maps a pair of descriptions, either of which may be null, to one of six libsrtp policies.
// Lengths are in bits, so a tag of 80 means 10 bytes. For any other pair it logs a warning and
// returns false with the policy untouched.
KelBool SrtpSetCryptoPolicyFromCryptoData(srtp_crypto_policy_t *policy, const KelEncryptDescription *encryption,
                                          const KelAuthDescription *auth) {
    const KelBool aesCm = encryption && Is(KelEncryptDescriptionGetMethodCStr(encryption), "AES") &&
                          Is(KelEncryptDescriptionGetModeCStr(encryption), "CM");
    const KelInt bits = encryption ? KelEncryptDescriptionGetKeyLength(encryption) : 0;
    // Only the full 160-bit HMAC key, 20 bytes, is accepted.
    const KelBool hmacSha1 = auth && Is(KelAuthDescriptionGetMethodCStr(auth), "SHA-1") &&
                             Is(KelAuthDescriptionGetModeCStr(auth), "HMAC") && KelAuthDescriptionGetKeyLength(auth) == 160;
    const KelInt tag = auth ? KelAuthDescriptionGetTagLength(auth) : 0;
    // libsrtp's RTP default is exactly this pair, AES-128 counter mode with an 80-bit HMAC-SHA1
    // tag.
    if (aesCm && hmacSha1 && bits == 128 && tag == 80) {
        srtp_crypto_policy_set_rtp_default(policy);
    } else if (aesCm && hmacSha1 && bits == 128 && tag == 32) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(policy);
    } else if (aesCm && hmacSha1 && bits == 256 && tag == 80) {
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(policy);
    } else if (aesCm && hmacSha1 && bits == 256 && tag == 32) {
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(policy);
    } else if (aesCm && !auth && bits == 128) {
        srtp_crypto_policy_set_aes_cm_128_null_auth(policy);
    } else if (!encryption && hmacSha1 && tag == 80) {
        srtp_crypto_policy_set_null_cipher_hmac_sha1_80(policy);
    } else {
        // Split by which descriptions exist, so that the getters are not called on a null one.
        if (encryption && auth) {
            KEL_LOG_WARNING(kelSrtpPlugInLogCategory, "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=%s/%s/%u/%u",
                            KelEncryptDescriptionGetMethodCStr(encryption), KelEncryptDescriptionGetModeCStr(encryption),
                            static_cast<unsigned>(bits), KelAuthDescriptionGetMethodCStr(auth),
                            KelAuthDescriptionGetModeCStr(auth), static_cast<unsigned>(KelAuthDescriptionGetKeyLength(auth)),
                            static_cast<unsigned>(tag));
        } else if (encryption) {
            KEL_LOG_WARNING(kelSrtpPlugInLogCategory, "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=NULL",
                            KelEncryptDescriptionGetMethodCStr(encryption), KelEncryptDescriptionGetModeCStr(encryption),
                            static_cast<unsigned>(bits));
        } else if (auth) {
            KEL_LOG_WARNING(kelSrtpPlugInLogCategory, "No crypto policy found for crypto data: crypt=NULL, auth=%s/%s/%u/%u",
                            KelAuthDescriptionGetMethodCStr(auth), KelAuthDescriptionGetModeCStr(auth),
                            static_cast<unsigned>(KelAuthDescriptionGetKeyLength(auth)), static_cast<unsigned>(tag));
        } else {
            KEL_LOG_WARNING(kelSrtpPlugInLogCategory, "No crypto policy found for crypto data: crypt=NULL, auth=NULL");
        }
        return false;
    }
    return true;
}
