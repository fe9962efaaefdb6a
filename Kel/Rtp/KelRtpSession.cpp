/*
 * Runs an RTP stream with its RTCP over a pair of transport sockets or a two-component ICE stream.
 * Incoming bytes arrive through a datagram, connection or ICE callback, are unprotected and
 * parsed, and pass through the embedded RTCP session to the owner's callbacks. Outgoing RTP and
 * the RTCP session's reports meet in Transmit. One mutex, shared with the RTCP session, guards the
 * connections, the crypto session and the protect buffer. Construction ends by starting the
 * session; destinations can be set only while it is started, and stopping detaches the connections
 * before it destroys them.
 */
#include "Kel/Rtp/KelRtpSession.h"

#include <cstring>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Transport/KelIpAddress.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// 12 bytes of fixed header, 15 × 4 for the sources and 4 for the extension's profile and length:
// 12 + 60 + 4 = 76. It sizes a stack array in KelRtpSessionSendRtp, so extension data fits only
// when fewer sources leave room: 2 sources allow 76 - 24 = 52 bytes of it.
constexpr KelSizeT kMaxHeaderLength = 76;  // 15 contributing sources and an empty extension block
// In bits, as the rate tracker is fed: 28 bytes, the 20 of an IPv4 header without options and the
// 8 of UDP.
constexpr KelUint32 kIpUdpOverheadBits = 224;
// Capacity of the latency statistics, which KelRtpSessionSendRtp feeds with one sample for a
// packet whose header has a creation time.
constexpr KelUint32 kLatencyCapacity = 60;
// In bytes, unlike kIpUdpOverheadBits: 40 for the IPv6 header and 8 for UDP.
constexpr KelSizeT kIpv6Overhead = 48;

// Works only while the RTCP session is the first member of KelRtpSession: its callbacks get the
// inner pointer, and the cast takes it for the outer object.
KelRtpSession *OfRtcp(KelRtcpSession *r) { return reinterpret_cast<KelRtpSession *>(r); }
// The receiver carries a back pointer to the session, so this cast needs only that base comes
// first in KelRtpSessionReceiver.
KelRtpSession *OfReceiver(KelTransportReceiver *r) { return reinterpret_cast<KelRtpSessionReceiver *>(r)->session; }

void Lock(KelRtpSession *s) { KelMutexLock(&s->mutex); }
void Unlock(KelRtpSession *s) { KelMutexUnlock(&s->mutex); }

// The buffer object lives on the heap because its pointer serves as a connection's user data and
// outlives the call; FreeBuffer is the counterpart. Null when the allocation or the construction
// fails, with nothing left allocated.
KelDataBuffer *NewBuffer(KelRtpSession *s) {
    auto *b = static_cast<KelDataBuffer *>(KelAllocatorAllocate(s->allocator, sizeof(KelDataBuffer)));
    if (b && !KelDataBufferConstruct(b, 0, s->allocator)) {
        KelAllocatorDeallocate(s->allocator, b, sizeof(KelDataBuffer));
        return nullptr;
    }
    return b;
}

// Accepts null, so callers can pass on slots that were never filled.
void FreeBuffer(KelRtpSession *s, KelDataBuffer *b) {
    if (b) {
        KelDataBufferDestruct(b);
        KelAllocatorDeallocate(s->allocator, b, sizeof(KelDataBuffer));
    }
}

const KelComponent *Component(const KelConnection *c, KelInt type) { return KelConnectionGetComponentByType(c, type); }

// Whether the connection asks for protection on either component.
KelBool WantsProtection(const KelConnection *c) {
    // Component type 0 is RTP and 1 is RTCP, the same numbering SetCryptoData uses.
    for (KelInt type : {0, 1}) {
        const KelComponent *component = Component(c, type);
        if (component && (KelComponentGetEncryptDescription(component) || KelComponentGetAuthDescription(component))) {
            return true;
        }
    }
    return false;
}

// With local set, the descriptions are our own, from the session's connection; otherwise they are
// the peer's, handed in by KelRtpSessionSetDestinations. A component the connection lacks is
// passed on as null descriptions.
KelBool SetCryptoData(KelRtpCryptoSession *cs, const KelConnection *c, KelBool local) {
    const KelComponent *rtp = Component(c, 0);
    const KelComponent *rtcp = Component(c, 1);
    auto set = local ? cs->table->SetLocalCryptoData : cs->table->SetRemoteCryptoData;
    return set(cs, KelConnectionGetSrtp(c), rtp ? KelComponentGetEncryptDescription(rtp) : nullptr,
               rtp ? KelComponentGetAuthDescription(rtp) : nullptr, rtcp ? KelComponentGetEncryptDescription(rtcp) : nullptr,
               rtcp ? KelComponentGetAuthDescription(rtcp) : nullptr);
}

// A crypto session of the factory with the local crypto data, or null.
KelRtpCryptoSession *StartCryptoSession(KelRtpSession *s, KelRtpCryptoFactory *factory) {
    // Destroys the half-prepared session when its local data is refused, so the caller has one
    // failure to handle: null, with nothing to release.
    KelRtpCryptoSession *cs = factory->table->CreateSession(factory);
    if (cs && !SetCryptoData(cs, &s->connection, true)) {
        factory->table->DestroySession(factory, cs);
        return nullptr;
    }
    return cs;
}

// Callers hold the session mutex. The factory that made the crypto session also has to destroy it,
// so cryptoFactory must not be replaced while cryptoSession is set;
// KelRtpSessionSetRtpCryptoFactory keeps that order.
void DestroyCryptoSession(KelRtpSession *s) {
    if (s->cryptoSession) {
        s->cryptoFactory->table->DestroySession(s->cryptoFactory, s->cryptoSession);
        s->cryptoSession = nullptr;
    }
}

// ---- RTCP session callbacks ----

KelBool SendFramed(KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count, void *userData) {
    // The framer calls this with the bytes to put on the wire; the connection travels through it
    // as the user data given by SendOn.
    return KelTransportConnectionSendMsg(static_cast<KelTransportConnection *>(userData), buffers, count);
}

KelBool SendOn(KelRtpSession *s, KelTransportConnection *c, KelRtpStreamFramer *framer, const KelBufferDescriptor *parts,
               KelSizeT count) {
    // On a byte-stream transport the packet boundary has to be marked in the stream itself, so the
    // message goes through the framer. Elsewhere one send is one packet.
    if (s->framed) {
        return KelStreamFramerSendMsg(KelRtpStreamFramerGetStreamFramer(framer), parts, count, true, SendFramed, c);
    }
    return KelTransportConnectionSendMsg(c, parts, count);
}

// Over ICE, component 1 carries RTP and component 2 RTCP on the selected pairs.
constexpr KelUint32 kIceRtpComponent = 1;
constexpr KelUint32 kIceRtcpComponent = 2;

// To be asked before Transmit, which uses the connection without a null test. Over ICE the answer
// is true in any case, and a missing path shows only in the result of the send.
KelBool HasRoute(const KelRtpSession *s, KelBool rtcp) {
    return s->ice ? true : (rtcp ? s->rtcpConnection : s->rtpConnection) != nullptr;
}

KelBool Transmit(KelRtpSession *s, KelBool rtcp, const KelBufferDescriptor *parts, KelSizeT count) {
    if (s->ice) {
        return KelIceMediaStreamSendMsg(s->iceStream, rtcp ? kIceRtcpComponent : kIceRtpComponent, parts, count);
    }
    return rtcp ? SendOn(s, s->rtcpConnection, &s->rtcpFramer, parts, count)
                : SendOn(s, s->rtpConnection, &s->rtpFramer, parts, count);
}

// The RTCP session calls this with a finished datagram. When there is a crypto session, the
// datagram is protected into protectBuffer and part is pointed there, so the length logged on
// success is the protected one. A packet that cannot be encrypted is dropped and does not go out
// in the clear.
void SendRtcp(KelRtcpSession *r, const KelString *datagram) {
    KelRtpSession *s = OfRtcp(r);
    // The RTCP session builds under the mutex it shares with us; held here
    // too, as the protect buffer is only ever touched under it.
    KelMutexLocker lock(&s->mutex);
    KelBufferDescriptor part = {const_cast<char *>(datagram->text), datagram->length};
    if (s->cryptoSession) {
        if (!s->cryptoSession->table->EncryptRtcp(s->cryptoSession, reinterpret_cast<const KelUint8 *>(datagram->text),
                                                  datagram->length, &s->protectBuffer, s->allocator)) {
            KEL_LOG_ERROR(kelRtpLogCategory, "Unable to encrypt RTCP packet in RTP session %p", static_cast<void *>(s));
            return;
        }
        part = {KelDataBufferGetData(&s->protectBuffer), KelDataBufferGetLength(&s->protectBuffer)};
    }
    if (!HasRoute(s, true)) {
        KEL_LOG_ERROR(kelRtpLogCategory, "SendRtcp invoked when RTCP destination is unspecified.");
    } else if (Transmit(s, true, &part, 1)) {
        KEL_LOG_SENT(kelRtcpLogCategory, "RTCP sent {length=%u}", static_cast<unsigned>(part.iov_len));
    } else {
        KEL_LOG_ERROR(kelRtpLogCategory, "RTP session %p: error sending to RTCP socket", static_cast<void *>(s));
        // Runs with the session mutex held, as the locker lasts to the end of the function. The
        // first flag is true for RTCP; KelRtpSessionSendRtp passes false there.
        if (s->networkError) {
            s->networkError(s, kelRtpSessionSendFailedStatus, true, true);
        }
    }
}

void RtcpSubpacketReceived(KelRtcpSession *r, KelRtcpSubpacket *p) {
    KelRtpSession *s = OfRtcp(r);
    if (s->rtcpReceived) {
        s->rtcpReceived(s, p);
    }
}

// Counterpart of the AddLocalSource call in KelRtpSessionSendRtp: a source the RTCP session has
// dropped is dropped from the crypto session as well. Without a crypto session there is nothing to
// do.
void LocalSourceRemoved(KelRtcpSession *r, KelUint32 ssrc) {
    KelRtpSession *s = OfRtcp(r);
    if (s->cryptoSession) {
        s->cryptoSession->table->RemoveLocalSource(s->cryptoSession, ssrc);
    }
}

// Lets the crypto session forget a remote source together with the RTCP session.
void RemoteSourceRemoved(KelRtcpSession *r, KelUint32 ssrc) {
    KelRtpSession *s = OfRtcp(r);
    if (s->cryptoSession) {
        s->cryptoSession->table->RemoveRemoteSource(s->cryptoSession, ssrc);
    }
}

void FeedbackAbandoned(KelRtcpSession *r, KelUint32 ssrc) {
    KelRtpSession *s = OfRtcp(r);
    if (s->feedbackAbandoned) {
        s->feedbackAbandoned(s, ssrc);
    }
}

// ---- receiving ----

// Replies follow a peer seen from a public address while we were told a
// private one (a NAT between us). Only a packet that proved itself (it
// unprotected, or without protection it parsed) moves the destination, and
// only under the mutex that every send holds.
void LatchRemoteAddress(KelRtpSession *s, KelTransportConnection *c, const KelTransportAddress *source) {
    // The connection is absent over ICE, and the source is null for ICE and for data on
    // connections. The address can therefore move only for datagrams on the library's own UDP
    // transport, and the cast below depends on that transport's connection type.
    if (!c || !source || !KelTransportIsKelUdp_(s->transport)) {
        return;
    }
    const KelSocketAddress *from = KelTransportAddressGetAddress(source);
    KelSocketAddress *remote = &reinterpret_cast<KelUdpTransportConnection *>(c)->remote;
    // Both addresses must be IPv4, the sender's public and the stored one private. After one move
    // the stored address is public, so the test fails from then on and later packets cannot move
    // it again until a new connection is made.
    if (from && KelIpAddressIsV4(&from->ip) && !KelIpAddressIsPrivate(&from->ip) && KelIpAddressIsV4(&remote->ip) &&
        KelIpAddressIsPrivate(&remote->ip)) {
        *remote = *from;
    }
}

// Handles one whole RTP packet: rate accounting, unprotecting, parsing, then delivery. The mutex
// is held until the RTCP session has given its verdict and released before rtpReceived, so the
// owner's code does not run under it. The packet is modified in place, so the caller must not need
// its former contents afterwards.
void ProcessRtpPacket(KelRtpSession *s, KelDataBuffer *packet, const KelTransportPacketInfo *info,
                      const KelTransportAddress *source) {
    Lock(s);
    // The clock is read only when a rate tracker needs a time and the transport gave none. info
    // may be null and is passed to the callback as it came.
    KelTime receiveTime = info ? info->receiveTime : KEL_TIME_INFINITE;
    if (receiveTime == KEL_TIME_INFINITE && s->receiveRateTracker) {
        receiveTime = KelTimeGetCurrentMonotonicTime();
    }
    const KelSizeT received = KelDataBufferGetLength(packet);
    // The packet is ours: it is unprotected where it lies, and the payload
    // shares its block.
    if (s->cryptoSession && !s->cryptoSession->table->DecryptRtp(s->cryptoSession, packet, packet, s->allocator)) {
        KEL_LOG_DEBUG(kelRtpLogCategory, "Failure decrypting received RTP");
        if (s->receiveRateTracker) {
            const KelComponent *rtp = Component(&s->connection, 0);
            const KelAuthDescription *auth = rtp ? KelComponentGetAuthDescription(rtp) : nullptr;
            // A packet that cannot be unprotected still used bandwidth, so it is counted, less the
            // authentication tag, as the success path below counts the unprotected length. For 172
            // bytes received with a tag of 80 bits that is 224 + 1376 - 80 = 1520 bits.
            const KelUint32 tagBits = auth ? static_cast<KelUint32>(KelAuthDescriptionGetTagLength(auth)) : 0;
            KelRateTrackerUpdateWithTime(s->receiveRateTracker,
                                         kIpUdpOverheadBits + 8 * static_cast<KelUint32>(received) - tagBits,
                                         receiveTime);
        }
        Unlock(s);
        return;
    }
    KelDataBuffer plain;
    // A second reference to the packet's storage. The payload is parsed out of it as a view, and
    // both references are released on each way out from here; a callback that keeps its own
    // reference to the payload keeps the block alive.
    KelDataBufferConstructCopy(&plain, packet);
    if (s->receiveRateTracker) {
        KelRateTrackerUpdateWithTime(s->receiveRateTracker,
                                     kIpUdpOverheadBits + 8 * static_cast<KelUint32>(KelDataBufferGetLength(&plain)),
                                     receiveTime);
    }
    KelDataBuffer payload;
    KelDataBufferConstruct(&payload, 0, s->allocator);
    if (!KelRtpHeaderFromBuf(&s->receiveHeader, &plain, &payload)) {
        KEL_LOG_DEBUG(kelRtpLogCategory, "Malformed RTP");
        KelDataBufferDestruct(&payload);
        KelDataBufferDestruct(&plain);
        Unlock(s);
        return;
    }
    LatchRemoteAddress(s, s->rtpConnection, source);
    const KelRtpHeader *h = &s->receiveHeader;
    KEL_LOG_RECEIVED(kelRtpLogCategory,
                     "RTP received {padding=%c extension=%c marker=%c payload=%u seq#=%u timestamp=%u ssrc=%u "
                     "length=%u}",
                     h->padding ? 'T' : 'F', h->extension ? 'T' : 'F', h->marker ? 'T' : 'F', h->payloadType,
                     h->sequenceNumber, h->timestamp, h->sourceId, static_cast<unsigned>(received));
    // The verdict is not acted on here. rtpReceived is called whether it is true or false and gets
    // it as an argument, so the owner decides what to do with the packet.
    const KelBool result = KelRtcpSessionRtpReceived(&s->rtcp, &s->receiveHeader, &payload);
    Unlock(s);
    if (s->rtpReceived) {
        s->rtpReceived(s, &s->receiveHeader, &payload, result, info);
    }
    KelDataBufferDestruct(&payload);
    KelDataBufferDestruct(&plain);
}

void ProcessRtcpPacket(KelRtpSession *s, KelDataBuffer *packet, const KelTransportAddress *source) {
    Lock(s);
    const KelSizeT received = KelDataBufferGetLength(packet);
    // Remembered because the mutex is released before the packet is parsed. Whether the address
    // still has to be latched afterwards depends on how this packet was treated, not on a crypto
    // session that may have come or gone since.
    const KelBool protectedPacket = s->cryptoSession != nullptr;
    if (protectedPacket) {
        // Unprotected where it lies, as the RTP packets are.
        if (!s->cryptoSession->table->DecryptRtcp(s->cryptoSession, packet, packet, s->allocator)) {
            KEL_LOG_DEBUG(kelRtpLogCategory, "Failure decrypting received RTCP");
            Unlock(s);
            return;
        }
        LatchRemoteAddress(s, s->rtcpConnection, source);
    }
    KelDataBuffer plain;
    KelDataBufferConstructCopy(&plain, packet);
    Unlock(s);
    KelRtcpSessionRtcpReceived(&s->rtcp, KelDataBufferGetDataConst(&plain), KelDataBufferGetLength(&plain));
    if (!protectedPacket) {
        // Without protection the packet proves itself by parsing.
        Lock(s);
        // A packet that yields no subpackets has proved nothing, and the destination stays where
        // it is.
        if (KelRtcpPacketGetSubpacketCount(&s->rtcp.receivePacket) != 0) {
            LatchRemoteAddress(s, s->rtcpConnection, source);
        }
        Unlock(s);
    }
    KEL_LOG_RECEIVED(kelRtcpLogCategory, "RTCP arrived {length=%u}", static_cast<unsigned>(received));
    KelDataBufferDestruct(&plain);
}

// A received datagram in a block of the session's: the one kept from the
// datagram before when nothing else holds it any more (and it is large
// enough), else a new one. False when no block can be had.
bool TakeReceiveBlock(KelRtpSession *s, int kind, const KelUint8 *data, KelSizeT length, KelDataBuffer *packet,
                      bool *kept) {
    *kept = !s->receiveBlockBusy[kind].exchange(true, std::memory_order_acquire);
    // The exchange claims the slot without the mutex: the thread that finds false owns it until it
    // stores false again, and a second thread receiving at the same time builds a block of its
    // own. The acquire pairs with the release on return, so the slot is seen as its last holder
    // left it.
    if (*kept) {
        *packet = s->receiveBlock[kind];  // moved out: the slot is refilled or emptied on return
        // The old contents are not wanted, so nothing has to be copied over. Asking for length + 1
        // keeps the request above zero for an empty datagram.
        if (!KelDataBufferEnsureExclusiveCapacityNoCopy(packet, length + 1, s->allocator)) {
            s->receiveBlock[kind] = *packet;  // unchanged: back to the slot
            s->receiveBlockBusy[kind].store(false, std::memory_order_release);
            KEL_LOG_ERROR(kelRtpLogCategory, "Unable to allocate receive buffer");
            return false;
        }
    } else if (!KelDataBufferConstruct(packet, length + 1, s->allocator)) {
        KEL_LOG_ERROR(kelRtpLogCategory, "Unable to allocate receive buffer");
        return false;
    }
    if (length) {
        memcpy(KelDataBufferGetData(packet), data, length);
    }
    KelDataBufferSetLength(packet, length);
    return true;
}

// kept must be the value TakeReceiveBlock gave. A claimed slot gets its buffer back by plain
// struct copy, so the caller must not destruct packet afterwards. The flag is cleared after the
// copy, since another thread may claim the slot the moment it reads false.
void ReturnReceiveBlock(KelRtpSession *s, int kind, KelDataBuffer *packet, bool kept) {
    if (!kept) {
        KelDataBufferDestruct(packet);
        return;
    }
    s->receiveBlock[kind] = *packet;  // moved back, whoever else may still hold the block
    s->receiveBlockBusy[kind].store(false, std::memory_order_release);
}

// A received datagram (kind 1: RTCP, 0: RTP) in a receive block of the
// session's, processed; source is null over ICE.
void ProcessDatagram(KelRtpSession *s, int kind, const KelUint8 *data, KelSizeT length,
                     const KelTransportPacketInfo *info, const KelTransportAddress *source) {
    KelDataBuffer packet;
    bool kept = false;
    // On failure nothing is on loan, as a claimed slot has already been put back. The datagram is
    // dropped, and ReturnReceiveBlock must not be called.
    if (!TakeReceiveBlock(s, kind, data, length, &packet, &kept)) {
        return;
    }
    if (kind == 1) {
        ProcessRtcpPacket(s, &packet, source);
    } else {
        ProcessRtpPacket(s, &packet, info, source);
    }
    ReturnReceiveBlock(s, kind, &packet, kept);
}

void OnProcessPacket(KelTransportReceiver *receiver, KelTransportSocket *socket, const KelUint8 *data, KelSizeT length,
                     KelTransport *, const KelTransportAddress *source, const KelTransportPacketInfo *info) {
    KelRtpSession *s = OfReceiver(receiver);
    // The socket tells RTP from RTCP: whatever did not arrive on rtcpSocket is handled as RTP.
    ProcessDatagram(s, socket == s->rtcpSocket ? 1 : 0, data, length, info, source);
}

// Context that travels through the framer as user data and gives Deliver the session and the
// buffer. It lives on the stack of OnProcessData, so it must not be kept beyond that call.
struct Delivery {
    KelRtpSession *s;
    KelDataBuffer *buffer;
    KelBool rtcp;
    const KelTransportPacketInfo *info;
};

// Collects pieces until a packet is whole. Pieces of 40 and 60 bytes bring the buffer to 40 and
// then to 100, and only the second, marked complete, leads to processing. The length then returns
// to 0, so the next packet starts at the front of the same buffer.
void Deliver(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool complete, const KelTransportPacketInfo *,
             void *userData) {
    auto *d = static_cast<Delivery *>(userData);
    KelDataBuffer *b = d->buffer;
    const KelSizeT have = KelDataBufferGetLength(b);
    // Exclusive, because the owner may still hold a view of an earlier payload in this storage,
    // and appending in place would overwrite it.
    if (!KelDataBufferEnsureExclusiveCapacity(b, have + length + 1, d->s->allocator)) {
        KEL_LOG_ERROR(kelRtpLogCategory, "Unable to allocate receive buffer");
        KelDataBufferSetLength(b, 0);
        return;
    }
    if (length) {
        memcpy(KelDataBufferGetData(b) + have, data, length);
    }
    KelDataBufferSetLength(b, have + length);
    if (!complete) {
        return;
    }
    if (d->rtcp) {
        // The null source turns address latching off for data that came over a connection.
        ProcessRtcpPacket(d->s, b, nullptr);
    } else {
        ProcessRtpPacket(d->s, b, d->info, nullptr);
    }
    KelDataBufferSetLength(b, 0);
}

void OnProcessData(KelTransportReceiver *receiver, KelTransportConnection *connection, void *userData,
                   const KelUint8 *data, KelSizeT length, KelBool complete, const KelTransportPacketInfo *info) {
    KelRtpSession *s = OfReceiver(receiver);
    Lock(s);
    // Compared under the mutex, because stopping the session or setting destinations can exchange
    // these pointers from another thread. The answer is kept in a local for use after the unlock.
    const KelBool rtcp = connection == s->rtcpConnection;
    if (!rtcp && connection != s->rtpConnection) {
        KEL_LOG_WARNING(kelRtpLogCategory,
                        "Data received for RTP session %p on transport connection %p that is neither RTP connection %p "
                        "nor RTCP connection %p",
                        static_cast<void *>(s), static_cast<void *>(connection), static_cast<void *>(s->rtpConnection),
                        static_cast<void *>(s->rtcpConnection));
        Unlock(s);
        return;
    }
    Unlock(s);
    // The connection's receive buffer is its user data, owned by the session
    // until the connection is destroyed on this same thread.
    Delivery d = {s, static_cast<KelDataBuffer *>(userData), rtcp, info};
    if (!d.buffer) {
        return;
    }
    if (s->framed) {
        // With framing, the framer decides where a packet ends and calls Deliver with a complete
        // flag of its own, possibly several times for one chunk of data. The transport's flag is
        // passed on only without framing.
        KelRtpStreamFramer *framer = rtcp ? &s->rtcpFramer : &s->rtpFramer;
        if (!KelStreamFramerDataReceived(KelRtpStreamFramerGetStreamFramer(framer), data, length, info, Deliver, &d)) {
            KEL_LOG_ERROR(kelRtpLogCategory, "Error unframing %s data on RTP session %p", rtcp ? "RTCP" : "RTP",
                          static_cast<void *>(s));
        }
    } else {
        Deliver(nullptr, data, length, complete, info, &d);
    }
}

// Accepts one incoming connection for each of RTP and RTCP. The returned buffer is the
// connection's user data, which OnProcessData and OnConnectionClosed get back. Null is returned
// when the slot is taken or no buffer can be had, and the slots are then left as they were.
void *OnNewConnection(KelTransportReceiver *receiver, KelTransportSocket *socket, KelTransportConnection *connection,
                      KelTransport *) {
    KelRtpSession *s = OfReceiver(receiver);
    KelMutexLocker lock(&s->mutex);
    const KelBool rtcp = socket == s->rtcpSocket;
    KelTransportConnection **slot = rtcp ? &s->rtcpConnection : &s->rtpConnection;
    KelDataBuffer **buffer = rtcp ? &s->rtcpReceiveBuffer : &s->rtpReceiveBuffer;
    if (*slot) {
        KEL_LOG_DEBUG(kelRtpLogCategory, rtcp ? "New connection for RTCP ignored, already connected"
                                              : "New connection for RTP ignored, already connected");
        return nullptr;
    }
    KelDataBuffer *b = NewBuffer(s);
    if (!b) {
        return nullptr;
    }
    *buffer = b;
    *slot = connection;
    // Records that the peer came to us. KelRtpSessionSetDestinations then keeps these connections
    // and makes none of its own.
    s->connected = true;
    // RTCP needs its own connection to go out on, so an incoming RTP connection alone does not
    // start it.
    if (rtcp) {
        KelRtcpSessionStartRtcp(&s->rtcp);
    }
    return b;
}

void OnConnectComplete(KelTransportReceiver *receiver, KelTransportConnection *connection, void *, KelBool success) {
    KelRtpSession *s = OfReceiver(receiver);
    Lock(s);
    // Stop clears started first, so a completion that comes late is dropped without reaching the
    // owner.
    if (!s->started) {
        Unlock(s);
        return;
    }
    // An absent connection counts neither as pending nor as connected, in this test and the next.
    auto pending = [](KelTransportConnection *c) {
        return c && KelTransportConnectionGetStatus(c) == KEL_CONNECTIONSTATUS_INPROGRESS;
    };
    auto connected = [](KelTransportConnection *c) {
        return c && KelTransportConnectionGetStatus(c) == KEL_CONNECTIONSTATUS_CONNECTED;
    };
    // The owner is told only when neither connection is in progress any more. If RTP connects
    // while RTCP is still pending, complete is false and nothing is reported. When RTCP then
    // connects too, ok is true; if it fails, ok is false.
    const KelBool complete = !pending(s->rtpConnection) && !pending(s->rtcpConnection);
    const KelBool ok = success && (!complete || (connected(s->rtpConnection) && connected(s->rtcpConnection)));
    if (success && connection == s->rtcpConnection) {
        KelRtcpSessionStartRtcp(&s->rtcp);
    }
    // Released before the callback, which may call back into the session.
    Unlock(s);
    if (complete && s->setDestinationComplete) {
        s->setDestinationComplete(s, ok);
    }
}

void OnConnectionClosed(KelTransportReceiver *receiver, KelTransportConnection *connection, void *userData) {
    KelRtpSession *s = OfReceiver(receiver);
    Lock(s);
    if (!s->connected) {
        Unlock(s);
        return;
    }
    // The slot is cleared under the mutex and the connection destroyed after it is released.
    // socket stays null for a connection the session no longer holds, such as one that Stop has
    // detached, and its destruction is then left to whoever took it.
    KelTransportSocket *socket = nullptr;
    if (connection == s->rtpConnection) {
        s->rtpConnection = nullptr;
        s->rtpReceiveBuffer = nullptr;
        socket = s->rtpSocket;
    } else if (connection == s->rtcpConnection) {
        s->rtcpConnection = nullptr;
        s->rtcpReceiveBuffer = nullptr;
        socket = s->rtcpSocket;
    }
    // Falls only when both connections are gone. From then on KelRtpSessionSetDestinations may
    // make connections again.
    if (!s->rtpConnection && !s->rtcpConnection) {
        s->connected = false;
    }
    Unlock(s);
    if (socket) {
        KelTransportSocketDestroyConnection(socket, connection);
        // Freed after the connection, which has the buffer as its user data and could otherwise
        // still deliver into it.
        FreeBuffer(s, static_cast<KelDataBuffer *>(userData));
    }
}

// The transport reaches the session through this table. The entries are matched by position, so
// their order has to follow the fields of KelTransportReceiverPlugIn.
const KelTransportReceiverPlugIn receiverTable = {OnNewConnection, OnConnectComplete, OnConnectionClosed, OnProcessData,
                                                  OnProcessPacket};

// ---- sockets ----

KelBool OpenReceiveSockets(KelRtpSession *s, KelVector_KelTransportAddress *rtpAddresses) {
    // Opens both sockets from the default address of the RTP list. The constructor takes false to
    // mean that no socket is open and destroys none.
    const KelTransportAddress *rtp = KelTransportAddressVectorGetDefaultAddress(rtpAddresses);
    s->transport = KelTransportAddressGetTransport(rtp);
    // A connection-oriented transport that keeps no packet boundaries needs the framer; datagram
    // transports and those that frame by themselves do not.
    s->framed = !KelTransportIsConnectionless(s->transport) && !KelTransportIsFramed(s->transport);
    KelTransportAddress rtcp;
    if (!KelTransportAddressConstructCopy(&rtcp, rtp)) {
        KEL_LOG_ERROR(kelRtpLogCategory, "Unable to construct local RTCP transport address.");
        return false;
    }
    const KelSocketAddress *ip = KelTransportAddressGetAddress(rtp);
    // RTCP takes the port after RTP, so 5004 gives 5005. Port 0 stays 0 for both, which leaves the
    // choice to the transport.
    if (ip && ip->port != 0) {
        KelSocketAddress next = *ip;
        next.port = static_cast<KelUint16>(ip->port + 1);
        KelTransportAddressSetAddress(&rtcp, &next);
    }
    const KelBool ok = KelTransportCreateSocketPair(s->transport, rtp, &rtcp, &s->rtpSocket, &s->rtcpSocket);
    KelTransportAddressDestruct(&rtcp);
    if (!ok) {
        KEL_LOG_ERROR(kelRtpLogCategory, "Unable to open local RTP and RTCP sockets.");
        return false;
    }
    // Only an IPv6 address overrides the overhead; otherwise the RTCP session keeps the value it
    // was built with.
    if (ip && KelIpAddressIsV6(&ip->ip)) {
        KelRtcpSessionSetPacketOverhead(&s->rtcp, kIpv6Overhead);
    }
    return true;
}

// Detaches both connections and their buffers; the caller destroys them
// without the mutex.
struct Detached {
    // Null means nothing to release, so DestroyDetached does nothing for a default Detached.
    // KelRtpSessionSetDestinations relies on that when it has replaced no connection.
    KelTransportConnection *rtp = nullptr, *rtcp = nullptr;
    KelDataBuffer *rtpBuffer = nullptr, *rtcpBuffer = nullptr;
};

// Connections go before buffers, since a live connection could still deliver into the buffer it
// has as user data.
void DestroyDetached(KelRtpSession *s, const Detached &d) {
    if (d.rtp) {
        KelTransportSocketDestroyConnection(s->rtpSocket, d.rtp);
    }
    if (d.rtcp) {
        KelTransportSocketDestroyConnection(s->rtcpSocket, d.rtcp);
    }
    FreeBuffer(s, d.rtpBuffer);
    FreeBuffer(s, d.rtcpBuffer);
}

// ---- ICE ----

KelRtpSession *OfStream(void *userData) { return static_cast<KelRtpSession *>(userData); }

// The agent reports from its own threads while Stop may run on another: the
// flag is read under the session mutex (the agent holds none of its own locks
// when it calls back, so this takes no lock in reverse order).
KelBool Started(KelRtpSession *s) {
    KelMutexLocker lock(&s->mutex);
    return s->started;
}

void OnIcePacketReceived(KelIceMediaStream *stream, KelUint32 component, const KelUint8 *data, KelSizeT length,
                         const KelTransportPacketInfo *info) {
    KelRtpSession *s = OfStream(KelIceMediaStreamGetUserData(stream));
    // Component 2 is RTCP, and anything else is handled as RTP. The null source keeps
    // LatchRemoteAddress from acting, as over ICE the selected pair decides where replies go.
    ProcessDatagram(s, component == kIceRtcpComponent ? 1 : 0, data, length, info, nullptr);
}

void OnIceComponentClosed(KelIceMediaStream *stream, KelUint32 component) {
    KelRtpSession *s = OfStream(KelIceMediaStreamGetUserData(stream));
    // Only the RTCP component has an effect here: its closing ends the reports. A closed RTP
    // component is just logged, and the session stays started.
    if (component == kIceRtcpComponent) {
        KEL_LOG_INFO(kelRtcpLogCategory, "RTP session %p: ICE component 2 (RTCP connection) closed.  Stopping RTCP.",
                     static_cast<void *>(s));
        KelRtcpSessionStopRtcp(&s->rtcp);
    } else {
        KEL_LOG_INFO(kelRtpLogCategory, "RTP session %p: ICE component %lu closed.", static_cast<void *>(s),
                     static_cast<unsigned long>(component));
    }
}

void OnIceAddressGatheringProgress(KelIceMediaStream *, KelBool, KelBool success, void *userData) {
    KelRtpSession *s = OfStream(userData);
    // A report that arrives after Stop is dropped. Failure is reported through the same callback
    // as success, and the session is not stopped for it.
    if (Started(s) && s->startupProgress) {
        s->startupProgress(s, success);
    }
}

void OnIceConnectivityCheckingComplete(KelIceMediaStream *, KelBool success, void *userData) {
    KelRtpSession *s = OfStream(userData);
    const char *text = success ? "true" : "false";
    if (!Started(s)) {
        KEL_LOG_DEBUG(kelRtpLogCategory,
                      "RTP session %p: connectivity checking complete (success=%s) when !started -- race with "
                      "shutdown?",
                      static_cast<void *>(s), text);
        return;
    }
    if (success) {
        KEL_LOG_DEBUG(kelRtpLogCategory, "RTP session %p: connectivity checking complete, success=true",
                      static_cast<void *>(s));
        // Reports can start now because a path has been proved. On failure RTCP is not started,
        // but the owner is still told below.
        KelRtcpSessionStartRtcp(&s->rtcp);
    } else {
        KEL_LOG_WARNING(kelRtpLogCategory, "RTP session %p: connectivity checking complete, success=false",
                        static_cast<void *>(s));
    }
    Lock(s);
    // Stored before the callback: KelRtpSessionSetDestinations hands it out as ready, and
    // KelRtpSessionStop sends a BYE over ICE only when it is true.
    s->iceResult = success;
    Unlock(s);
    if (s->setDestinationComplete) {
        s->setDestinationComplete(s, success);
    }
}

KelBool SetIceDestinations(KelRtpSession *s, KelVector_KelTransportAddress *rtpDestinations,
                           KelVector_KelTransportAddress *rtcpDestinations, KelBool *ready) {
    // The checks need the peer's credentials, so KelRtpSessionSetRemoteIceState has to succeed
    // first.
    if (!s->remoteIceStateSet) {
        return false;
    }
    // Stands in for a list the caller left out, so the stream is given a vector and not null. It
    // has to live until both calls are done.
    KelVector_KelTransportAddress empty;
    KelVectorConstructDefault(&empty, s->allocator);
    const KelBool addressed =
        KelIceMediaStreamSetRemoteAddresses(s->iceStream, kIceRtpComponent, rtpDestinations ? rtpDestinations : &empty) &&
        KelIceMediaStreamSetRemoteAddresses(s->iceStream, kIceRtcpComponent,
                                            rtcpDestinations ? rtcpDestinations : &empty);
    KelVectorDestruct(&empty);
    if (!addressed) {
        return false;
    }
    // Checking is started once for each start of the session: later calls only update the
    // addresses, until Stop clears the flag. A failed attempt leaves it clear, so the next call
    // tries again.
    if (!s->iceCheckingStarted &&
        !KelIceMediaStreamStartConnectivityChecking(s->iceStream, OnIceConnectivityCheckingComplete, s)) {
        return false;
    }
    s->iceCheckingStarted = true;
    // Tells whether the checks have already succeeded. While they are still running it is false,
    // and the outcome comes through setDestinationComplete.
    if (ready) {
        *ready = s->iceResult;
    }
    return true;
}

}  // namespace

// Only stores the values and owns none of what they point to. A session takes them over one by one
// when it is constructed and keeps no pointer to the template, but the timer manager, crypto
// factory and allocator have to outlive the sessions made from it.
KelRtpSessionTemplate *KelRtpSessionTemplateConstruct(
    KelRtpSessionTemplate *t, KelUint32 rtcpVariant, KelRtpSessionRtpReceivedFunc rtpReceived,
    KelRtpSessionRtcpReceivedFunc rtcpReceived, KelRtpSessionNetworkErrorFunc networkError,
    KelRtpSessionStartupProgressFunc startupProgress, KelRtpSessionSetDestinationCompleteFunc setDestinationComplete,
    KelTimerManager *timerManager, KelTime minimumRtcpInterval, KelUint32 defaultClockRate,
    KelRtpCryptoFactory *cryptoFactory, KelAllocator *allocator) {
    *t = {rtcpVariant,  rtpReceived,         rtcpReceived,     networkError,  startupProgress, setDestinationComplete,
          timerManager, minimumRtcpInterval, defaultClockRate, cryptoFactory, allocator};
    return t;
}

// Clears the record and releases nothing.
void KelRtpSessionTemplateDestruct(KelRtpSessionTemplate *t) { *t = {}; }

// Builds the session step by step and undoes the finished steps when a later one fails. It needs
// at least one RTP address and a connection description, which is copied. With an ICE session the
// media goes over a two-component stream, otherwise over a socket pair opened from the RTP
// address, the RTCP port being derived from it.
KelRtpSession *KelRtpSessionConstructFull(
    KelRtpSession *s, KelUint32 profile, KelUint32 rtcpVariant, KelRtpSessionRtpReceivedFunc rtpReceived,
    KelRtpSessionRtcpReceivedFunc rtcpReceived, KelRtpSessionNetworkErrorFunc networkError,
    KelRtpSessionStartupProgressFunc startupProgress, KelRtpSessionSetDestinationCompleteFunc setDestinationComplete,
    KelTimerManager *timerManager, KelTime minimumInterval, KelUint32 defaultClockRate,
    KelRtpCryptoFactory *cryptoFactory, KelUint64 sessionBandwidth, KelVector_KelTransportAddress *rtpAddresses,
    KelVector_KelTransportAddress *, KelIceMultimediaSession *iceSession, const KelConnection *connection,
    KelRateTracker *receiveRateTracker, void *userData, KelAllocator *allocator) {
    if (!rtpAddresses || KelVectorEmpty(rtpAddresses) || !connection) {
        return nullptr;
    }
    if (!KelMutexConstruct(&s->mutex)) {
        return nullptr;
    }
    // The RTCP session is given our mutex, so the mutex is built before it and destroyed after it.
    // SendRtcp and the other functions passed here lead its output and events back to this
    // session.
    if (!KelRtcpSessionConstruct(&s->rtcp, profile, rtcpVariant, SendRtcp, RtcpSubpacketReceived, LocalSourceRemoved,
                                 RemoteSourceRemoved, timerManager, minimumInterval, defaultClockRate,
                                 sessionBandwidth, s, &s->mutex, allocator)) {
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    KelRtpHeaderConstruct(&s->receiveHeader, allocator);
    KelDataBufferConstruct(&s->protectBuffer, 0, allocator);  // no block yet: cannot fail
    for (int k = 0; k < 2; ++k) {
        KelDataBufferConstruct(&s->receiveBlock[k], 0, allocator);
        // The fields at s are filled in one by one, so the atomic is constructed in place here,
        // before TakeReceiveBlock first exchanges it.
        new (&s->receiveBlockBusy[k]) std::atomic<KelBool>(false);
    }
    s->started = false;
    // Set once and not changed later: the functions below choose between stream and sockets by
    // this flag.
    s->ice = iceSession != nullptr;
    s->iceStream = nullptr;
    s->remoteIceStateSet = s->iceCheckingStarted = s->iceResult = false;
    s->transport = nullptr;
    s->rtpSocket = s->rtcpSocket = nullptr;
    s->rtpConnection = s->rtcpConnection = nullptr;
    s->framed = s->connected = false;
    s->rtpReceiveBuffer = s->rtcpReceiveBuffer = nullptr;
    s->rtpReceived = rtpReceived;
    s->rtcpReceived = rtcpReceived;
    s->networkError = networkError;
    s->feedbackAbandoned = nullptr;
    s->startupProgress = startupProgress;
    s->setDestinationComplete = setDestinationComplete;
    s->cryptoFactory = cryptoFactory;
    s->cryptoSession = nullptr;
    s->receiveRateTracker = receiveRateTracker;
    s->allocator = allocator;
    s->userData = userData;
    // Base and back pointer together let the transport's callbacks find the session through
    // OfReceiver.
    KelTransportReceiverConstructBase(&s->receiver.base, &receiverTable);
    s->receiver.session = s;
    const KelBool copied = KelConnectionConstructCopy(&s->connection, connection) != nullptr;
    // A flag in this chain is true only when its own step and those before it succeeded, so the
    // cleanup below can test a single flag for a step.
    const KelBool rtpFramer = copied && KelRtpStreamFramerConstruct(&s->rtpFramer, true, allocator) != nullptr;
    const KelBool rtcpFramer = rtpFramer && KelRtpStreamFramerConstruct(&s->rtcpFramer, true, allocator) != nullptr;
    KelBool sockets = false;
    if (rtcpFramer && s->ice) {
        // The stream reads the RTP address list for both components.
        s->iceStream = static_cast<KelIceMediaStream *>(KelAllocatorAllocate(allocator, sizeof(KelIceMediaStream)));
        sockets = s->iceStream && KelIceMediaStreamConstruct(s->iceStream, 2, iceSession, rtpAddresses,
                                                             OnIcePacketReceived, OnIceComponentClosed, s,
                                                             allocator) != nullptr;
        // Only the memory is given back, since the stream was never constructed. sockets is false
        // in this case, so the cleanup below does not touch the stream again.
        if (!sockets && s->iceStream) {
            KelAllocatorDeallocate(allocator, s->iceStream, sizeof(KelIceMediaStream));
            s->iceStream = nullptr;
        }
    } else if (rtcpFramer) {
        sockets = OpenReceiveSockets(s, rtpAddresses);
    }
    const KelBool latency = sockets && KelLatencyStatsConstruct(&s->latency, kLatencyCapacity, allocator) != nullptr;
    // Last flag of the chain, so false means that some step failed. sockets stands for the ICE
    // stream or the socket pair, whichever was made. The members from protectBuffer to the mutex
    // were built before the chain began and are released whatever step failed.
    if (!latency) {
        if (sockets && s->ice) {
            KelIceMediaStreamDestruct(s->iceStream);
            KelAllocatorDeallocate(allocator, s->iceStream, sizeof(KelIceMediaStream));
        } else if (sockets) {
            KelTransportDestroySocket(s->transport, s->rtcpSocket);
            KelTransportDestroySocket(s->transport, s->rtpSocket);
        }
        if (rtcpFramer) {
            KelRtpStreamFramerDestruct(&s->rtcpFramer);
        }
        if (rtpFramer) {
            KelRtpStreamFramerDestruct(&s->rtpFramer);
        }
        if (copied) {
            KelConnectionDestruct(&s->connection);
        }
        KelDataBufferDestruct(&s->protectBuffer);
        KelDataBufferDestruct(&s->receiveBlock[0]);
        KelDataBufferDestruct(&s->receiveBlock[1]);
        KelRtpHeaderDestruct(&s->receiveHeader);
        KelRtcpSessionDestruct(&s->rtcp);
        KelMutexDestruct(&s->mutex);
        return nullptr;
    }
    // The null argument keeps the connection description copied above.
    KelRtpSessionStart(s, nullptr);
    KEL_LOG_DEBUG(kelRtpLogCategory, "Constructed KelRtpSession %p", static_cast<void *>(s));
    return s;
}

// Shorthand for KelRtpSessionConstructFull: the callbacks, timer settings, crypto factory and
// allocator come from the template, the rest from the arguments.
KelRtpSession *KelRtpSessionConstruct(KelRtpSession *s, KelUint32 profile, const KelRtpSessionTemplate *t,
                                      KelUint64 sessionBandwidth, KelVector_KelTransportAddress *rtpAddresses,
                                      KelVector_KelTransportAddress *rtcpAddresses,
                                      KelIceMultimediaSession *iceSession, const KelConnection *connection,
                                      KelRateTracker *receiveRateTracker, void *userData) {
    return KelRtpSessionConstructFull(s, profile, t->rtcpVariant, t->rtpReceived, t->rtcpReceived, t->networkError,
                                      t->startupProgress, t->setDestinationComplete, t->timerManager,
                                      t->minimumRtcpInterval, t->defaultClockRate, t->cryptoFactory, sessionBandwidth,
                                      rtpAddresses, rtcpAddresses, iceSession, connection, receiveRateTracker, userData,
                                      t->allocator);
}

// Stop comes first: it sends the BYE, destroys the connections and waits out the socket callbacks
// before the parts they use are taken down. The mutex goes last because the RTCP session shares
// it.
void KelRtpSessionDestruct(KelRtpSession *s) {
    KEL_LOG_DEBUG(kelRtpLogCategory, "Destructed KelRtpSession %p", static_cast<void *>(s));
    KelRtpSessionStop(s, "Session terminated");
    KelLatencyStatsDestruct(&s->latency);
    if (s->ice) {
        KelIceMediaStreamDestruct(s->iceStream);
        KelAllocatorDeallocate(s->allocator, s->iceStream, sizeof(KelIceMediaStream));
    } else {
        KelTransportDestroySocket(s->transport, s->rtcpSocket);
        KelTransportDestroySocket(s->transport, s->rtpSocket);
    }
    KelRtpStreamFramerDestruct(&s->rtcpFramer);
    KelRtpStreamFramerDestruct(&s->rtpFramer);
    KelConnectionDestruct(&s->connection);
    KelDataBufferDestruct(&s->protectBuffer);
    KelDataBufferDestruct(&s->receiveBlock[0]);
    KelDataBufferDestruct(&s->receiveBlock[1]);
    KelRtpHeaderDestruct(&s->receiveHeader);
    KelRtcpSessionDestruct(&s->rtcp);
    KelMutexDestruct(&s->mutex);
}

// Starts a stopped session; on a started one it only replaces the connection description, if one
// is given. A crypto session already running is not rebuilt, so a new description takes effect
// there at the next start or change of factory. When the description cannot be copied, nothing is
// started.
KelBool KelRtpSessionStart(KelRtpSession *s, const KelConnection *connection) {
    Lock(s);
    if (connection && !KelConnectionAssign(&s->connection, connection)) {
        Unlock(s);
        return false;
    }
    if (!s->started) {
        s->started = true;
        // Protection takes both a factory and a connection that asks for it. When it is asked for
        // but cannot be set up, the start fails and the session does not run unprotected.
        if (s->cryptoFactory && WantsProtection(&s->connection)) {
            s->cryptoSession = StartCryptoSession(s, s->cryptoFactory);
            if (!s->cryptoSession) {
                s->started = false;
                Unlock(s);
                return false;
            }
        }
        if (s->ice) {
            // The reset comes before gathering because the stream may have been in use before an
            // earlier Stop. On failure the stream is stopped and the crypto session and the flag
            // are taken back; the false then leaves through the common exit below.
            if (!KelIceMediaStreamReset(s->iceStream) ||
                !KelIceMediaStreamStartAddressGathering(s->iceStream, OnIceAddressGatheringProgress, s)) {
                KelIceMediaStreamStop(s->iceStream);
                DestroyCryptoSession(s);
                s->started = false;
            }
        } else {
            // The mutex is still held, so a callback that takes it waits until the start is
            // complete.
            KelTransportSocketStart(s->rtpSocket, &s->receiver.base);
            KelTransportSocketStart(s->rtcpSocket, &s->receiver.base);
        }
    }
    const KelBool started = s->started;
    Unlock(s);
    return started;
}

// Can be called on a session that is not started: sending the BYE and stopping the sockets or the
// stream are then skipped, while detaching, the framer reset and the RTCP stop run anyway. started
// is cleared before anything else, so callbacks that test it fall silent at once.
void KelRtpSessionStop(KelRtpSession *s, const char *reason) {
    Lock(s);
    const KelBool wasStarted = s->started;
    s->started = false;
    // Over ICE a BYE only goes out on a path the checks proved.
    if (wasStarted && (s->ice ? s->iceResult : s->rtcpConnection != nullptr)) {
        // The mutex is released while the BYE is sent. The crypto session and the connections must
        // still be in place at this point, because SendRtcp protects the packet with the one and
        // needs the other as its route.
        Unlock(s);
        KelRtcpSessionSendByeForAllMembers(&s->rtcp, reason);
        Lock(s);
    }
    DestroyCryptoSession(s);
    s->connected = false;
    // Taken out of the session under the mutex, so that without ICE later sends find no route. The
    // connections themselves are destroyed further down, once the sockets have stopped.
    Detached d = {s->rtpConnection, s->rtcpConnection, s->rtpReceiveBuffer, s->rtcpReceiveBuffer};
    s->rtpConnection = s->rtcpConnection = nullptr;
    s->rtpReceiveBuffer = s->rtcpReceiveBuffer = nullptr;
    Unlock(s);
    if (wasStarted && s->ice) {
        // Stopped without the mutex, because the stream's callbacks take it. The three flags are
        // cleared afterwards, so the next start needs the peer's credentials and new checks.
        KelIceMediaStreamStop(s->iceStream);
        Lock(s);
        s->remoteIceStateSet = s->iceCheckingStarted = s->iceResult = false;
        Unlock(s);
    } else if (wasStarted) {
        // Stopping the sockets first waits out their callbacks.
        KelTransportSocketStop(s->rtcpSocket);
        KelTransportSocketStop(s->rtpSocket);
    }
    DestroyDetached(s, d);
    // The framers are reset only once no connection can deliver into them:
    // the receive path unframes outside the session mutex.
    Lock(s);
    KelStreamFramerReset(KelRtpStreamFramerGetStreamFramer(&s->rtpFramer));
    KelStreamFramerReset(KelRtpStreamFramerGetStreamFramer(&s->rtcpFramer));
    Unlock(s);
    KelRtcpSessionStopRtcp(&s->rtcp);
}

// Points the session at its peer. False comes back for a stopped session, for a crypto session
// without usable peer data, and when the connections cannot be made. True may mean only that
// connecting has begun: the end of it is then reported through setDestinationComplete.
KelBool KelRtpSessionSetDestinations(KelRtpSession *s, KelVector_KelTransportAddress *rtpDestinations,
                                     KelVector_KelTransportAddress *rtcpDestinations, const KelConnection *peer,
                                     KelBool *ready) {
    Lock(s);
    if (!s->started) {
        KEL_LOG_ERROR(kelRtpLogCategory, "SetDestinations called for stopped RTP session %p", static_cast<void *>(s));
        Unlock(s);
        return false;
    }
    // The peer's keys are taken even when the peer already connected to us:
    // without them nothing it sends could be unprotected.
    if (s->cryptoSession && (!peer || !SetCryptoData(s->cryptoSession, peer, false))) {
        Unlock(s);
        return false;
    }
    if (s->ice) {
        const KelBool done = SetIceDestinations(s, rtpDestinations, rtcpDestinations, ready);
        Unlock(s);
        return done;
    }
    // The peer has connected to us already. Its connections serve for sending too, so the
    // addresses given here are not used.
    if (s->connected) {
        Unlock(s);
        return true;
    }
    if (!rtpDestinations || KelVectorEmpty(rtpDestinations)) {
        Unlock(s);
        return false;
    }
    // Collects the connections that are replaced, for destruction after the mutex is released.
    // When the new RTP connection cannot be made, this stays empty and the old connections remain
    // in use.
    Detached replaced;
    KelBool ok = false;
    const KelTransportAddress *rtpTo = KelVectorAt(rtpDestinations, 0);
    KelDataBuffer *rtpBuffer = NewBuffer(s);
    KelConnectionStatus status = KEL_CONNECTIONSTATUS_CLOSED;
    KelTransportConnection *rtp =
        rtpBuffer ? KelTransportSocketCreateConnection(s->rtpSocket, rtpTo, rtpBuffer, &status) : nullptr;
    if (!rtp) {
        FreeBuffer(s, rtpBuffer);
    } else {
        replaced.rtp = s->rtpConnection;
        replaced.rtpBuffer = s->rtpReceiveBuffer;
        s->rtpConnection = rtp;
        s->rtpReceiveBuffer = rtpBuffer;
        KelTransportAddress rtcpTo;
        KelBool haveRtcpTo = false;
        // Without an RTCP list the address is derived from the RTP one: same host, next port, so
        // 5004 leads to 5005. When the RTP address has no socket address to derive from,
        // haveRtcpTo stays false and the call fails for want of an RTCP connection.
        if (rtcpDestinations && !KelVectorEmpty(rtcpDestinations)) {
            haveRtcpTo = KelTransportAddressConstructCopy(&rtcpTo, KelVectorAt(rtcpDestinations, 0)) != nullptr;
        } else if (KelTransportAddressGetAddress(rtpTo) && KelTransportAddressConstructCopy(&rtcpTo, rtpTo)) {
            KelSocketAddress next = *KelTransportAddressGetAddress(rtpTo);
            next.port = static_cast<KelUint16>(next.port + 1);
            KelTransportAddressSetAddress(&rtcpTo, &next);
            haveRtcpTo = true;
        }
        KelDataBuffer *rtcpBuffer = haveRtcpTo ? NewBuffer(s) : nullptr;
        KelTransportConnection *rtcp =
            rtcpBuffer ? KelTransportSocketCreateConnection(s->rtcpSocket, &rtcpTo, rtcpBuffer, &status) : nullptr;
        if (haveRtcpTo) {
            KelTransportAddressDestruct(&rtcpTo);
        }
        // The old RTCP connection is given up even when the new one could not be made, since it
        // belongs to the destination being replaced. Its buffer goes with it.
        replaced.rtcp = s->rtcpConnection;
        replaced.rtcpBuffer = s->rtcpReceiveBuffer;
        s->rtcpConnection = rtcp;
        s->rtcpReceiveBuffer = rtcp ? rtcpBuffer : nullptr;
        if (!rtcp) {
            FreeBuffer(s, rtcpBuffer);
        }
        ok = rtcp != nullptr;
    }
    // A connection may be up as soon as it is created. RTCP then starts here; otherwise it starts
    // in OnConnectComplete.
    const KelBool rtcpConnected =
        s->rtcpConnection && KelTransportConnectionGetStatus(s->rtcpConnection) == KEL_CONNECTIONSTATUS_CONNECTED;
    // ok is tested first and implies that there is an RTP connection, so its status is not asked
    // for when the slot may be empty.
    if (ready) {
        *ready = ok && rtcpConnected &&
                 KelTransportConnectionGetStatus(s->rtpConnection) == KEL_CONNECTIONSTATUS_CONNECTED;
    }
    if (ok && rtcpConnected) {
        KelRtcpSessionStartRtcp(&s->rtcp);
    }
    Unlock(s);
    DestroyDetached(s, replaced);
    return ok;
}

// Sends one packet as two pieces, header and payload, so that without protection the payload need
// not be joined to the header. From the crypto step on it runs under the mutex, which keeps
// protectBuffer untouched by other senders until the bytes are handed over. The result tells
// whether the send succeeded.
KelBool KelRtpSessionSendRtp(KelRtpSession *s, const KelRtpHeader *header, const KelUint8 *payload,
                             KelSizeT payloadLength, KelTime sampleTime) {
    const KelSizeT headerLength = KelRtpHeaderGetEncodedLength(header);
    // KelRtpHeaderToBuf does not check for room, so this test is what keeps its write within
    // headerBytes.
    if (headerLength > kMaxHeaderLength) {
        KEL_LOG_ERROR(kelRtpLogCategory, "RTP header of %lu bytes is too long to send",
                      static_cast<unsigned long>(headerLength));
        return false;
    }
    KelUint8 headerBytes[kMaxHeaderLength];
    KelRtpHeaderToBuf(header, headerBytes);
    KelBufferDescriptor parts[2] = {{headerBytes, headerLength}, {const_cast<KelUint8 *>(payload), payloadLength}};
    KelSizeT count = 2;
    Lock(s);
    if (s->cryptoSession) {
        // A source the RTCP session does not know yet is announced to the crypto session before
        // its packet is encrypted. The lookup has to come before KelRtcpSessionRtpSent, which
        // tells the RTCP session about the source.
        if (!KelRtcpSessionGetLocalMember(&s->rtcp, header->sourceId)) {
            s->cryptoSession->table->AddLocalSource(s->cryptoSession, header->sourceId);
        }
        // Protected into the session's buffer: its block is reused from one
        // packet to the next, as the socket copies what it sends.
        KelDataBuffer *protectedPacket = &s->protectBuffer;
        if (!s->cryptoSession->table->EncryptRtp(s->cryptoSession, parts, 2, protectedPacket, s->allocator)) {
            KEL_LOG_ERROR(kelRtpLogCategory, "Unable to encrypt RTP packet seq %u ssrc %lu in RTP session %p",
                          header->sequenceNumber, static_cast<unsigned long>(header->sourceId), static_cast<void *>(s));
            Unlock(s);
            return false;
        }
        // Header and payload are now one protected block, so a single piece is sent in place of
        // two.
        parts[0] = {KelDataBufferGetData(protectedPacket), KelDataBufferGetLength(protectedPacket)};
        count = 1;
    }
    // Gets the unprotected payload and is called before the route is looked up, so a packet that
    // cannot be sent afterwards has been reported to the RTCP session as well.
    KelRtcpSessionRtpSent(&s->rtcp, header, payload, payloadLength, sampleTime);
    // The sample runs from the creation of the header to just before the send. KEL_TIME_INFINITE
    // marks a header without a creation time, which gives no sample.
    if (header->creationTime != KEL_TIME_INFINITE) {
        KelLatencyStatsPushBack(&s->latency, KelTimeGetCurrentMonotonicTime() - header->creationTime);
    }
    KelBool sent = false;
    if (!HasRoute(s, false)) {
        KEL_LOG_DEBUG(kelRtpLogCategory, "Unable to send RTP: no connection");
    } else {
        sent = Transmit(s, false, parts, count);
        if (!sent) {
            KEL_LOG_DEBUG(kelRtpLogCategory, "Error sending to RTP socket: %s", "Miscellaneous error");
            // Called with the mutex held, as in SendRtcp. A missing route is only logged and makes
            // the function return false without this call.
            if (s->networkError) {
                s->networkError(s, kelRtpSessionSendFailedStatus, false, true);
            }
        } else {
            KEL_LOG_SENT(kelRtpLogCategory,
                         "RTP session %p: RTP sent {padding=%c extension=%c marker=%c payload=%u seq#=%u "
                         "timestamp=%u ssrc=%u length=%u}",
                         static_cast<void *>(s), header->padding ? 'T' : 'F', header->extension ? 'T' : 'F',
                         header->marker ? 'T' : 'F', header->payloadType, header->sequenceNumber, header->timestamp,
                         header->sourceId, static_cast<unsigned>(headerLength + payloadLength));
        }
    }
    Unlock(s);
    return sent;
}

// The bytes go out as given: neither the crypto session nor the RTCP session's records are
// involved. On a byte-stream transport they are still framed. False without a route or when the
// send fails.
KelBool KelRtpSessionSendRawRtcp(KelRtpSession *s, const KelUint8 *bytes, KelSizeT length) {
    KelMutexLocker lock(&s->mutex);
    if (!HasRoute(s, true)) {
        return false;
    }
    KelBufferDescriptor part = {const_cast<KelUint8 *>(bytes), length};
    return Transmit(s, true, &part, 1);
}

// Over ICE the stream answers (its own lock, not the session's); the
// selected-address forms construct *address there.
KelBool KelRtpSessionGetActiveRtpReceiveAddress(KelRtpSession *s, KelTransportAddress *address) {
    if (s->ice) {
        return KelIceMediaStreamGetSelectedLocalAddress(s->iceStream, kIceRtpComponent, address);
    }
    return KelTransportSocketGetLocalAddress(s->rtpSocket, address);
}

KelBool KelRtpSessionGetActiveRtcpReceiveAddress(KelRtpSession *s, KelTransportAddress *address) {
    if (s->ice) {
        return KelIceMediaStreamGetSelectedLocalAddress(s->iceStream, kIceRtcpComponent, address);
    }
    return KelTransportSocketGetLocalAddress(s->rtcpSocket, address);
}

// Without ICE the mutex is needed, because Stop and KelRtpSessionSetDestinations exchange the
// connection and destroy the old one. False when there is no connection.
KelBool KelRtpSessionGetActiveRtpDestination(KelRtpSession *s, KelTransportAddress *address) {
    if (s->ice) {
        return KelIceMediaStreamGetSelectedRemoteAddress(s->iceStream, kIceRtpComponent, address);
    }
    KelMutexLocker lock(&s->mutex);
    return s->rtpConnection && KelTransportConnectionGetRemoteAddress(s->rtpConnection, address);
}

KelBool KelRtpSessionGetActiveRtcpDestination(KelRtpSession *s, KelTransportAddress *address) {
    if (s->ice) {
        return KelIceMediaStreamGetSelectedRemoteAddress(s->iceStream, kIceRtcpComponent, address);
    }
    KelMutexLocker lock(&s->mutex);
    return s->rtcpConnection && KelTransportConnectionGetRemoteAddress(s->rtcpConnection, address);
}

// Has to succeed before KelRtpSessionSetDestinations is called on an ICE session, as that tests
// the flag set here. Stop clears the flag, so the state has to be given again after a restart. A
// failed call does not undo an earlier success.
KelBool KelRtpSessionSetRemoteIceState(KelRtpSession *s, const char *usernameFragment, const char *password,
                                       KelBool lite) {
    if (!s->ice) {
        return false;
    }
    KelMutexLocker lock(&s->mutex);
    const KelBool set = KelIceMediaStreamSetRemoteIceState(s->iceStream, usernameFragment, password, lite);
    if (set) {
        s->remoteIceStateSet = true;
    }
    return set;
}

// False without ICE, and the outputs are then not written.
KelBool KelRtpSessionGetLocalIceState(KelRtpSession *s, const char **usernameFragment, const char **password,
                                      KelBool *lite) {
    return s->ice && KelIceMediaStreamGetLocalIceState(s->iceStream, usernameFragment, password, lite);
}

KelBool KelRtpSessionGetRemoteIceState(KelRtpSession *s, const char **usernameFragment, const char **password,
                                       KelBool *lite) {
    return s->ice && KelIceMediaStreamGetRemoteIceState(s->iceStream, usernameFragment, password, lite);
}

namespace {

// A socket's local address is constructed by its transport: an address
// constructed before would lose its plug-in data (a tunnel's address text).
KelBool SocketAddresses(KelRtpSession *, KelTransportSocket *socket, KelVector_KelTransportAddress *addresses) {
    // Cleared first, so a failure leaves an empty list and not the caller's old entries.
    KelVectorClear(addresses);
    KelTransportAddress local;
    if (socket == nullptr || !KelTransportSocketGetLocalAddress(socket, &local)) {
        return false;
    }
    const KelBool ok = KelVectorPushBack(addresses, &local);
    KelTransportAddressDestruct(&local);
    return ok;
}

KelBool ConnectionAddresses(KelRtpSession *s, KelTransportConnection *c, KelVector_KelTransportAddress *addresses) {
    KelVectorClear(addresses);
    KelTransportAddress remote;
    // In contrast to a socket's address, this one is constructed for the session's transport
    // before the connection is asked to fill it in. It therefore has to be destructed on failure
    // as well.
    if (!KelTransportAddressConstructDefault(&remote, s->transport)) {
        return false;
    }
    KelBool ok;
    {
        // The lock covers just the query. What follows works on the local address and the caller's
        // vector.
        KelMutexLocker lock(&s->mutex);
        ok = c && KelTransportConnectionGetRemoteAddress(c, &remote);
    }
    ok = ok && KelVectorPushBack(addresses, &remote);
    KelTransportAddressDestruct(&remote);
    return ok;
}

}  // namespace

// validOnly matters over ICE only; without ICE the list holds the single local address of the
// socket.
KelBool KelRtpSessionGetRtpReceiveAddresses(KelRtpSession *s, KelVector_KelTransportAddress *addresses,
                                            KelBool validOnly) {
    return s->ice ? KelIceMediaStreamGetLocalAddresses(s->iceStream, kIceRtpComponent, addresses, validOnly)
                  : SocketAddresses(s, s->rtpSocket, addresses);
}

KelBool KelRtpSessionGetRtcpReceiveAddresses(KelRtpSession *s, KelVector_KelTransportAddress *addresses,
                                             KelBool validOnly) {
    return s->ice ? KelIceMediaStreamGetLocalAddresses(s->iceStream, kIceRtcpComponent, addresses, validOnly)
                  : SocketAddresses(s, s->rtcpSocket, addresses);
}

// Over ICE the list comes from the stream and may hold several candidates; otherwise it has at
// most the one address of the current connection.
KelBool KelRtpSessionGetRtpDestinations(KelRtpSession *s, KelVector_KelTransportAddress *addresses) {
    return s->ice ? KelIceMediaStreamGetRemoteAddresses(s->iceStream, kIceRtpComponent, addresses)
                  : ConnectionAddresses(s, s->rtpConnection, addresses);
}

KelBool KelRtpSessionGetRtcpDestinations(KelRtpSession *s, KelVector_KelTransportAddress *addresses) {
    return s->ice ? KelIceMediaStreamGetRemoteAddresses(s->iceStream, kIceRtcpComponent, addresses)
                  : ConnectionAddresses(s, s->rtcpConnection, addresses);
}

// The new crypto session is built before the old one is destroyed, so a failure returns false with
// the old factory and session still in use. The new one has only the local crypto data; the peer's
// follows with the next KelRtpSessionSetDestinations. On a stopped session just the factory is
// stored, and the next start builds from it.
KelBool KelRtpSessionSetRtpCryptoFactory(KelRtpSession *s, KelRtpCryptoFactory *factory) {
    KelMutexLocker lock(&s->mutex);
    KelRtpCryptoSession *fresh = nullptr;
    if (s->started && factory && WantsProtection(&s->connection)) {
        fresh = StartCryptoSession(s, factory);
        if (!fresh) {
            return false;
        }
    }
    DestroyCryptoSession(s);
    s->cryptoFactory = factory;
    s->cryptoSession = fresh;
    return true;
}

KelRtpCryptoFactory *KelRtpSessionGetRtpCryptoFactory(KelRtpSession *s) {
    KelMutexLocker lock(&s->mutex);
    return s->cryptoFactory;
}

// The pointer is good only until the session is stopped or given another factory, since both
// destroy the crypto session. Null while the session runs without protection.
KelRtpCryptoSession *KelRtpSessionGetRtpCryptoSession(KelRtpSession *s) {
    KelMutexLocker lock(&s->mutex);
    return s->cryptoSession;
}

// Computed from the samples KelRtpSessionSendRtp has added; headers without a creation time do not
// count.
KelInt64 KelRtpSessionGetAvgLatency(KelRtpSession *s) {
    KelMutexLocker lock(&s->mutex);
    return KelLatencyStatsGetAvg(&s->latency);
}

KelInt64 KelRtpSessionGetMaxLatency(KelRtpSession *s) {
    KelMutexLocker lock(&s->mutex);
    return KelLatencyStatsGetMax(&s->latency);
}

void KelRtpSessionClearLatencyStats(KelRtpSession *s) {
    KelMutexLocker lock(&s->mutex);
    KelLatencyStatsClear(&s->latency);
}

KelTime KelRtpSessionGetReceiverRoundTripTime(KelRtpSession *s, KelUint32 ssrc) {
    KelMutexLocker lock(&s->mutex);
    // The member is looked up and read under one lock, as the pointer belongs to the RTCP session.
    // A source it does not know gives KEL_TIME_INFINITE.
    const KelRtcpRemoteMember *m = KelRtcpSessionGetRemoteMember(&s->rtcp, ssrc);
    return m ? KelRtcpRemoteMemberGetRoundTripTime(m) : KEL_TIME_INFINITE;
}

KelBool KelRtpSessionSetFeedbackAbandonedCallback(KelRtpSession *s, KelRtpSessionFeedbackAbandonedFunc callback) {
    KelMutexLocker lock(&s->mutex);
    // The RTCP session is given the forwarding function only together with a callback and null
    // otherwise, so clearing the callback also unregisters the forwarding.
    s->feedbackAbandoned = callback;
    KelRtcpSessionSetFeedbackAbandonedCallback(&s->rtcp, callback ? FeedbackAbandoned : nullptr);
    return true;
}

// ---- socket options ----

namespace {

// Where the options of one component apply. Either pointer may be null, and both are to be used
// only under the mutex that was held when they were read.
struct Route {
    KelTransportSocket *socket;
    KelTransportConnection *connection;
};

Route RouteOf(KelRtpSession *s, KelBool rtcp) {
    if (s->ice) {
        const KelUint32 c = rtcp ? kIceRtcpComponent : kIceRtpComponent;
        return {KelIceMediaStreamGetSocket(s->iceStream, c), KelIceMediaStreamGetConnection(s->iceStream, c)};
    }
    return rtcp ? Route{s->rtcpSocket, s->rtcpConnection} : Route{s->rtpSocket, s->rtpConnection};
}

// The socket first; its connection when the socket cannot.
template <typename SocketOp, typename ConnectionOp>
KelBool ApplyOption(KelRtpSession *s, KelBool rtcp, SocketOp onSocket, ConnectionOp onConnection) {
    // Held over the option calls too, so the connection cannot be detached and destroyed while one
    // is running.
    KelMutexLocker lock(&s->mutex);
    const Route r = RouteOf(s, rtcp);
    // Over ICE a component without a socket fails at once, and its connection is not tried.
    if (s->ice && !r.socket) {
        return false;
    }
    return (r.socket && onSocket(r.socket)) || (r.connection && onConnection(r.connection));
}

// Unlike ApplyOption this does not stop at the first success: both results are stored before they
// are combined, so the connection is set even when the socket has accepted. True when either did.
// Over ICE the stream does the work for the component.
KelBool SetPrecedence(KelRtpSession *s, KelBool rtcp, KelInt precedence) {
    KelMutexLocker lock(&s->mutex);
    if (s->ice) {
        return KelIceMediaStreamSetComponentPrecedence(s->iceStream, rtcp ? kIceRtcpComponent : kIceRtpComponent,
                                                       precedence);
    }
    const Route r = RouteOf(s, rtcp);
    const KelBool onSocket = r.socket && KelTransportSocketSetPrecedence(r.socket, precedence);
    const KelBool onConnection = r.connection && KelTransportConnectionSetPrecedence(r.connection, precedence);
    return onSocket || onConnection;
}

}  // namespace

// The two lambdas give ApplyOption the same operation for a socket and for a connection, and the
// flag before them selects RTP or RTCP. The other buffer-size functions follow this pattern.
KelBool KelRtpSessionSetRtpSendBufferSize(KelRtpSession *s, KelInt size) {
    return ApplyOption(s, false, [&](KelTransportSocket *k) { return KelTransportSocketSetSendBufferSize(k, size); },
                       [&](KelTransportConnection *c) { return KelTransportConnectionSetSendBufferSize(c, size); });
}

KelBool KelRtpSessionSetRtcpSendBufferSize(KelRtpSession *s, KelInt size) {
    return ApplyOption(s, true, [&](KelTransportSocket *k) { return KelTransportSocketSetSendBufferSize(k, size); },
                       [&](KelTransportConnection *c) { return KelTransportConnectionSetSendBufferSize(c, size); });
}

KelBool KelRtpSessionSetRtpReceiveBufferSize(KelRtpSession *s, KelInt size) {
    return ApplyOption(s, false, [&](KelTransportSocket *k) { return KelTransportSocketSetRecvBufferSize(k, size); },
                       [&](KelTransportConnection *c) { return KelTransportConnectionSetRecvBufferSize(c, size); });
}

KelBool KelRtpSessionSetRtcpReceiveBufferSize(KelRtpSession *s, KelInt size) {
    return ApplyOption(s, true, [&](KelTransportSocket *k) { return KelTransportSocketSetRecvBufferSize(k, size); },
                       [&](KelTransportConnection *c) { return KelTransportConnectionSetRecvBufferSize(c, size); });
}

// A getter takes the same way as the setters, so the answer comes from the socket when it can give
// one and from the connection otherwise.
KelBool KelRtpSessionGetRtpSendBufferSize(KelRtpSession *s, KelInt *size) {
    return ApplyOption(s, false, [&](KelTransportSocket *k) { return KelTransportSocketGetSendBufferSize(k, size); },
                       [&](KelTransportConnection *c) { return KelTransportConnectionGetSendBufferSize(c, size); });
}

KelBool KelRtpSessionGetRtcpSendBufferSize(KelRtpSession *s, KelInt *size) {
    return ApplyOption(s, true, [&](KelTransportSocket *k) { return KelTransportSocketGetSendBufferSize(k, size); },
                       [&](KelTransportConnection *c) { return KelTransportConnectionGetSendBufferSize(c, size); });
}

KelBool KelRtpSessionGetRtpReceiveBufferSize(KelRtpSession *s, KelInt *size) {
    return ApplyOption(s, false, [&](KelTransportSocket *k) { return KelTransportSocketGetRecvBufferSize(k, size); },
                       [&](KelTransportConnection *c) { return KelTransportConnectionGetRecvBufferSize(c, size); });
}

KelBool KelRtpSessionGetRtcpReceiveBufferSize(KelRtpSession *s, KelInt *size) {
    return ApplyOption(s, true, [&](KelTransportSocket *k) { return KelTransportSocketGetRecvBufferSize(k, size); },
                       [&](KelTransportConnection *c) { return KelTransportConnectionGetRecvBufferSize(c, size); });
}

// Asks the socket first and stops at the first answer, whereas setting the precedence reaches both
// socket and connection.
KelBool KelRtpSessionGetRtpPrecedence(KelRtpSession *s, KelInt *precedence) {
    return ApplyOption(
        s, false, [&](KelTransportSocket *k) { return KelTransportSocketGetPrecedence(k, precedence); },
        [&](KelTransportConnection *c) { return KelTransportConnectionGetPrecedence(c, precedence); });
}

KelBool KelRtpSessionGetRtcpPrecedence(KelRtpSession *s, KelInt *precedence) {
    return ApplyOption(
        s, true, [&](KelTransportSocket *k) { return KelTransportSocketGetPrecedence(k, precedence); },
        [&](KelTransportConnection *c) { return KelTransportConnectionGetPrecedence(c, precedence); });
}

KelBool KelRtpSessionSetRtpPrecedence(KelRtpSession *s, KelInt precedence) {
    // A precedence of -1 counts as success and changes nothing.
    return precedence == -1 || SetPrecedence(s, false, precedence);
}

KelBool KelRtpSessionSetRtcpPrecedence(KelRtpSession *s, KelInt precedence) { return SetPrecedence(s, true, precedence); }

KelBool KelRtpSessionGetLatencyDistribution(KelRtpSession *, KelVector<KelInt64> *) { return true; }
