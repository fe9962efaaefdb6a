// Shared helpers of the FEC tests: RTP packets as owned header + payload
// records, their wire bytes, seeded random packets, and a receiver that
// records what it rebuilds.
#ifndef KEL_MEDIAPAYLOAD_TESTS_KELULPFECTESTSUPPORT_H
#define KEL_MEDIAPAYLOAD_TESTS_KELULPFECTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kel/MediaPayload/KelUlpFecPacket.h"
#include "Kel/MediaPayload/KelUlpFecReceiver.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Testing/KelTestBytes.h"

namespace kelfectest {

using keltest::Bytes;
using keltest::BufferBytes;
using keltest::Hex;
using keltest::MakeBuffer;

// The wire bytes of a header and payload.
inline Bytes Wire(const KelRtpHeader &h, const KelDataBuffer &payload) {
    // The vector takes the encoded header length before the header is written, because
    // KelRtpHeaderToBuf gets only a raw pointer. Padding needs no step of its own, as its bytes
    // are already part of the payload.
    Bytes out(KelRtpHeaderGetEncodedLength(&h));
    KelRtpHeaderToBuf(&h, out.data());
    Bytes p = BufferBytes(payload);
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An RTP packet that owns its header and payload.
struct Packet {
    KelRtpHeader header;
    KelDataBuffer payload;
    explicit Packet(KelAllocator *a) {
        // SetPayload and ParsePacket later take their allocator from header.allocator, so the
        // header must be constructed before either is used.
        KelRtpHeaderConstruct(&header, a);
        KelDataBufferConstruct(&payload, 0, a);
    }
    Packet(const Packet &other) {
        // Copy construction, not assignment, because the members of the new object are still raw
        // memory here.
        KelRtpHeaderConstructCopy(&header, &other.header);
        KelDataBufferConstructCopy(&payload, &other.payload);
    }
    Packet &operator=(const Packet &) = delete;
    ~Packet() {
        KelDataBufferDestruct(&payload);
        KelRtpHeaderDestruct(&header);
    }
    KelUint16 Seq() const { return header.sequenceNumber; }
    Bytes Bytes_() const { return Wire(header, payload); }
    void SetPayload(const Bytes &bytes) {
        KelDataBuffer b = MakeBuffer(bytes, header.allocator);
        KelDataBufferAssign(&payload, &b);
        KelDataBufferDestruct(&b);
    }
};

// Parses wire bytes (the payload keeps any padding: FEC protects it too).
inline bool ParsePacket(const Bytes &wire, Packet *p) {
    KelDataBuffer b = MakeBuffer(wire, p->header.allocator);
    const bool ok = KelRtpHeaderFromBuf(&p->header, &b, &p->payload);
    if (ok) {
        // This replaces the payload the parser produced with everything after the header. With a
        // 12-byte header and 20 more bytes, 4 of them padding, at is 12 and all 20 bytes are kept.
        const KelSizeT at = KelRtpHeaderGetEncodedLength(&p->header);
        KelDataBufferAssignSubbuffer(&p->payload, &b, at, wire.size() - at);
    }
    KelDataBufferDestruct(&b);
    return ok;
}

// A media packet with seeded random fields: sometimes CSRCs, an extension,
// the marker or padding; payload length from minLength to maxLength.
inline void RandomPacket(std::mt19937 &rng, KelUint16 seq, KelUint32 ssrc, size_t minLength, size_t maxLength,
                         Packet *p) {
    // The packet depends on the order of the draws from rng, so adding or moving one changes all
    // that follows for the same seed. p should be freshly constructed: contributing sources are
    // added to the header, and padding is set but never cleared.
    KelRtpHeader *h = &p->header;
    KelRtpHeaderSetSequenceNumber(h, seq);
    KelRtpHeaderSetSourceId(h, ssrc);
    KelRtpHeaderSetTimestamp(h, static_cast<KelUint32>(rng()));
    KelRtpHeaderSetPayloadType(h, static_cast<KelUint8>(96 + rng() % 10));
    KelRtpHeaderSetMarker(h, rng() % 4 == 0);
    // One packet in five draws a count from 0 to 3, so some of those still carry no CSRC.
    const KelUint32 csrcs = rng() % 5 == 0 ? rng() % 4 : 0;
    for (KelUint32 i = 0; i < csrcs; ++i) {
        KelRtpHeaderAddContributingSource(h, static_cast<KelUint32>(rng()));
    }
    if (rng() % 4 == 0) {
        // RTP counts extension data in 32-bit words, hence a multiple of 4: 0, 4, 8 or 12 bytes.
        // An extension without data is thus covered too.
        Bytes ext(4 * (rng() % 4));
        for (KelUint8 &b : ext) {
            b = static_cast<KelUint8>(rng());
        }
        KelDataBuffer e = MakeBuffer(ext, h->allocator);
        KelRtpHeaderSetExtension(h, rng() % 2 ? 0xBEDE : static_cast<KelUint16>(rng()), &e);
        KelDataBufferDestruct(&e);
    }
    // The + 1 makes maxLength reachable: for 1 to 120 the remainder is 0 to 119. minLength must
    // not exceed maxLength, or the unsigned subtraction wraps.
    Bytes body(minLength + rng() % (maxLength - minLength + 1));
    for (KelUint8 &b : body) {
        b = static_cast<KelUint8>(rng());
    }
    // An empty body has no last byte to hold the padding count. The count runs from 1 to the body
    // size, so a 10-byte body may be padding throughout.
    if (rng() % 8 == 0 && !body.empty()) {
        KelRtpHeaderSetPadding(h, true);
        body.back() = static_cast<KelUint8>(1 + rng() % body.size());
    }
    p->SetPayload(body);
}

// A receiver whose callback keeps the wire bytes of every rebuilt packet.
struct RecordingReceiver {
    KelUlpFecReceiver receiver;
    std::vector<Bytes> rebuilt;
    bool constructed = false;
    RecordingReceiver(KelUint32 ssrc, KelSizeT window, KelAllocator *a) {
        // The receiver keeps this object's address for its callback, so the object must stay where
        // it is; that is why copying is deleted below.
        constructed = KelUlpFecReceiverConstruct(&receiver, ssrc, window, Callback, this, a) != nullptr;
        EXPECT_TRUE(constructed);
    }
    ~RecordingReceiver() {
        // A receiver whose construction failed must not be destructed.
        if (constructed) {
            KelUlpFecReceiverDestruct(&receiver);
        }
    }
    RecordingReceiver(const RecordingReceiver &) = delete;
    RecordingReceiver &operator=(const RecordingReceiver &) = delete;
    bool Media(const Packet &p) { return KelUlpFecReceiverMediaPacketReceived(&receiver, &p.header, &p.payload); }
    bool Fec(const Bytes &payload) {
        // The buffer lives only for this call and comes from the receiver's own allocator, so a
        // test that counts live blocks sees it released.
        KelDataBuffer b = MakeBuffer(payload, receiver.allocator);
        const bool ok = KelUlpFecReceiverFecPacketReceived(&receiver, &b);
        KelDataBufferDestruct(&b);
        return ok;
    }
    std::vector<KelUint16> RebuiltSeqs() const {
        std::vector<KelUint16> out;
        for (const Bytes &b : rebuilt) {
            // Bytes 2 and 3 of an RTP header hold the sequence number, high byte first: 0xFF and
            // 0xFA give 65530. The result keeps the order of rebuilding, which the chain tests
            // compare.
            out.push_back(static_cast<KelUint16>(b[2] << 8 | b[3]));
        }
        return out;
    }
    static void Callback(KelUlpFecReceiver *, void *userData, const KelRtpHeader *h, const KelDataBuffer *payload) {
        // The bytes are copied out during the callback, so the record does not depend on h or
        // payload afterwards.
        static_cast<RecordingReceiver *>(userData)->rebuilt.push_back(Wire(*h, *payload));
    }
};

// The FEC payload of packet, encoded.
inline Bytes Encode(const KelUlpFecPacket *packet, KelAllocator *a) {
    KelDataBuffer out;
    KelDataBufferConstruct(&out, 0, a);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a failure the code goes on and still releases out.
    EXPECT_TRUE(KelUlpFecPacketEncodePayload(packet, &out, a));
    Bytes bytes = BufferBytes(out);
    KelDataBufferDestruct(&out);
    return bytes;
}

}  // namespace kelfectest

#endif
