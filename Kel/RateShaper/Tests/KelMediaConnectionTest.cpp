// Media connections back to back over UDP, framed TCP and ICE, plain and with
// SRTP: the extension elements each side sends with the ids its peer declared
// and parses with its own, the session sequence across packets, the
// bandwidth adjustment's feedback loop through RTCP, FEC sums patched from
// the provisional to the sent header (a lost packet rebuilt), NACK answered
// by RTX from the packet cache; and the connection's own rules (payload-type
// assignment, transmit ids, RTCP bandwidth floor, BYE, statistics).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "Kel/MediaPayload/KelRtxPacket.h"
#include "Kel/MediaPayload/KelUlpFecPacket.h"
#include "Kel/PacketCache/KelPacketCache.h"
#include "Kel/PacketCache/KelRtpPacketCache.h"
#include "Kel/RateShaper/Tests/KelMediaConnectionTestRig.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSeed.h"

namespace {

using keltest::kMediaMs;
using keltest::MediaPacket;
using keltest::MediaRig;
using keltest::MediaSide;
using keltest::MediaTransport;

// The payload types lie in RTP's dynamic range, 96 to 127. FEC packets go out on kVideoSsrc with
// kFecPt and share the media's sequence numbers, while RTX has a source and numbering of its own.
constexpr KelUint32 kVideoSsrc = 0x1000A;
constexpr KelUint32 kRtxSsrc = 0x1000B;
constexpr KelUint8 kVideoPt = 96;
constexpr KelUint8 kFecPt = 97;
constexpr KelUint8 kRtxPt = 98;

// One parameter row for the transport tests. The name becomes the suffix of the generated test
// name, so it must be unique and may hold only characters gtest accepts there.
struct Setup {
    const char *name;
    MediaTransport transport;
    bool srtp;
};

// Takes the low eight bits of one draw per byte. The generator is passed by pointer so that
// successive calls continue its stream: payloads differ from each other, yet the same seed gives
// the same run again.
std::vector<KelUint8> Bytes(std::mt19937 *rng, size_t n) {
    std::vector<KelUint8> v(n);
    for (auto &b : v) {
        b = static_cast<KelUint8>((*rng)());
    }
    return v;
}

// Owns a KelDataBuffer filled from a vector, for the length of a scope. Pass it by pointer or
// reference: an implicit copy would have both objects destruct the same buffer.
struct Buffer {
    KelDataBuffer b;
    Buffer(const std::vector<KelUint8> &bytes, KelAllocator *a) {
        KelDataBufferConstruct(&b, bytes.size(), a);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) {
            memcpy(KelDataBufferGetData(&b), bytes.data(), bytes.size());
        }
        // The size given at construction does not count as content here; the length is set once
        // the bytes are in place.
        KelDataBufferSetLength(&b, bytes.size());
    }
    ~Buffer() { KelDataBufferDestruct(&b); }
};

// Owns an RTP header with the four fields the tests vary. As with Buffer, one object must stand
// for one header, since the destructor releases it.
struct Header {
    KelRtpHeader h;
    Header(KelAllocator *a, KelUint32 ssrc, KelUint16 seq, KelUint8 pt) {
        KelRtpHeaderConstruct(&h, a);
        h.sourceId = ssrc;
        h.sequenceNumber = seq;
        // The timestamp follows the sequence number, 3000 ticks a packet, a thirtieth of a second
        // at 90 kHz. Sequence 65535 gives 196605000, which fits 32 bits, and sequence 0 after the
        // wrap starts again at 0.
        h.timestamp = seq * 3000u;
        h.payloadType = pt;
    }
    ~Header() { KelRtpHeaderDestruct(&h); }
};

// An element list holding one energy element under id.
struct EnergyList {
    KelRtpExtensionHeader list;
    // The element is written into the list by the append, so it can be destructed at once; the
    // list alone lives on and is what a send is given.
    EnergyList(KelAllocator *a, KelInt8 energy, KelUint id) {
        KelRtpExtensionHeaderConstruct(&list, 0, a);
        KelEnergyExtensionHeader e;
        KelEnergyExtensionHeaderConstruct(&e, energy, true);
        KelEnergyExtensionHeaderAppendToRtpExtensionHeader(&e, &list, id);
        KelEnergyExtensionHeaderDestruct(&e);
    }
    ~EnergyList() { KelRtpExtensionHeaderDestruct(&list); }
};

// Holds no state: each test builds its own rig from GetParam(), so nothing carries over between
// transports.
class MediaConnectionTransportTest : public ::testing::TestWithParam<Setup> {};

// A sends 200 packets to B, the even ones with an energy element supplied by the caller, and the
// test compares what B parsed with what was noted at each send. Three packets from B to A then
// check the other direction, and Stop ends the test.
TEST_P(MediaConnectionTransportTest, ExtensionsSessionSequenceAndBandwidthFeedback) {
    MediaRig rig(GetParam().transport, GetParam().srtp);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));  // A parses ids 1, 2, 3
    // The id ranges do not overlap, so a side that wrote elements under its own ids instead of its
    // peer's would show at once: A must send with 5, 6 and 7, B with 1, 2 and 3.
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideB, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 5, 1));  // B parses ids 5, 6, 7
    // A crypto session exists exactly when the parameter asks for SRTP, so the plain rows cannot
    // pass while encrypting and the SRTP rows cannot pass without it.
    EXPECT_EQ(GetParam().srtp, KelMediaConnectionGetRtpCryptoSession(&rig.sideA.mc) != nullptr);
    // Before the connect there is no destination, and the getter answers with a fixed text, not
    // null, so callers can print it directly.
    EXPECT_STREQ("unknown", KelMediaConnectionGetActiveRtpDestinationAsStr(&rig.sideA.mc));
    ASSERT_TRUE(rig.Connect());
    KelMediaConnection *a = &rig.sideA.mc;
    EXPECT_TRUE(KelMediaConnectionAreDestinationsSet(a));
    if (GetParam().transport != MediaTransport::Tcp) {
        // Over TCP the peer took A's connections and set no destinations of its own.
        EXPECT_TRUE(KelMediaConnectionAreDestinationsSet(&rig.sideB.mc));
    }
    EXPECT_EQ(5, KelMediaConnectionGetTxRtpExtension(a, KEL_MEDIA_CONNECTION_TX_TFRC)) << "the peer's ids";
    EXPECT_EQ(6, KelMediaConnectionGetTxRtpExtension(a, KEL_MEDIA_CONNECTION_TX_SESSION_SEQUENCE));
    EXPECT_EQ(7, KelMediaConnectionGetTxRtpExtension(a, KEL_MEDIA_CONNECTION_TX_ENERGY));
    EXPECT_EQ(1, KelMediaConnectionGetTxRtpExtension(&rig.sideB.mc, KEL_MEDIA_CONNECTION_TX_TFRC));
    EXPECT_NE(nullptr, strstr(KelMediaConnectionGetActiveRtpDestinationAsStr(a), "127.0.0.1"));
    KelMediaConnectionEnable(a);
    EXPECT_TRUE(KelMediaConnectionIsEnabled(a));

    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    constexpr int kPackets = 200;  // 2 s at 100 packets a second
    std::vector<std::vector<KelUint8>> payloads;
    std::vector<KelUint32> sendTimes;
    for (int i = 0; i < kPackets; ++i) {
        // Sequence numbers start at 65500 so that the run crosses the 16-bit wrap: packet 35 has
        // 65535 and packet 36 has 0. The cast does the wrap, and the check on the receiving side
        // repeats it.
        Header h(rig.a, kVideoSsrc, static_cast<KelUint16>(65500 + i), kVideoPt);
        payloads.push_back(Bytes(&rng, 1000));
        Buffer payload(payloads.back(), rig.a);
        // The energy runs from 0 down to -98 on the even packets that use it. The id is read from
        // the connection's transmit table, as the caller writes this element itself and must use
        // the number the peer parses.
        EnergyList energy(rig.a, static_cast<KelInt8>(-(i % 100)), KelMediaConnectionGetTxRtpExtension(a, 2));
        // Noted just before the send and compared for equality with the TFRC element at the
        // receiver, so the clock, after the division by 1000, has to read the same here and inside
        // the send.
        sendTimes.push_back(static_cast<KelUint32>(KelTimeGetCurrentMonotonicTime() / 1000));
        const KelUint32 sent = KelMediaConnectionSendRtp(a, &h.h, i % 2 ? nullptr : &energy.list, &payload.b,
                                                         KEL_TIME_INFINITE, -1, &rig.sideA.aba, nullptr);
        // The returned size counts 1000 payload bytes, 12 of fixed RTP header, 4 of extension
        // header, the elements, and 28 for IPv4 and UDP: 1060 for an even packet, 1056 for an odd
        // one. The same figure is expected for each transport, with or without SRTP, so TCP
        // framing and the SRTP tag are not part of it.
        EXPECT_EQ(1000u + 12 + 4 + (i % 2 ? 12 : 16) + 28, sent) << i;
        // The rig runs between sends, which paces the packets and lets RTCP travel back while the
        // stream is still going; the feedback checks below depend on that.
        rig.Run(10 * kMediaMs);
    }
    // Gives the last packets and the last RTCP reports time to arrive before anything is counted.
    rig.Run(500 * kMediaMs);
    const std::vector<MediaPacket> &got = rig.sideB.got;
    ASSERT_EQ(static_cast<size_t>(kPackets), got.size());
    EXPECT_EQ(0, rig.sideB.receiveFailures);
    for (int i = 0; i < kPackets; ++i) {
        SCOPED_TRACE(i);
        const MediaPacket &p = got[i];
        EXPECT_EQ(static_cast<KelUint16>(65500 + i), p.seq);
        // 0xBEDE is the profile value that marks the one-byte element form, in which an element
        // starts with four bits of id and four bits of length minus one.
        EXPECT_EQ(0xBEDE, p.extensionProfile);
        // TFRC takes 1 + 7 bytes and the session sequence 1 + 3, together 12. Energy adds 1 + 1
        // and two bytes of padding to the next word, which makes 16.
        EXPECT_EQ(i % 2 ? 12u : 16u, p.extension.size()) << "3 words with TFRC and sequence, 4 with energy too";
        ASSERT_TRUE(p.hasTfrc && p.hasSsq);
        EXPECT_EQ(sendTimes[i], p.sendTime);
        // The counter is advanced before it is used, so the first packet carries 1 and packet i
        // carries i + 1. It counts on past the point where the RTP sequence wraps.
        EXPECT_EQ(static_cast<KelUint32>(i + 1), p.ssq) << "one session sequence per packet";
        EXPECT_EQ(i % 2 == 0, p.hasEnergy);
        if (p.hasEnergy) {
            // The element carries the level without its sign: packet 42 is sent with -42 and read
            // back as 42.
            EXPECT_EQ(i % 100, p.energyMagnitude);
        }
        ASSERT_GE(p.wire.size(), 1000u);
        // The payload is compared from the end of the packet, so the header's length does not
        // matter. In the SRTP rows this also shows that the recorded bytes are decrypted and have
        // no tag behind the payload.
        EXPECT_TRUE(std::equal(payloads[i].begin(), payloads[i].end(), p.wire.end() - 1000));
        // Element bytes are checked at fixed offsets just for the odd packets, whose list holds
        // nothing but the two elements the connection adds. The first byte 0x56 is id 5 with
        // length field 6, meaning 7 bytes; the next element therefore starts at offset 8 with
        // 0x62, id 6 and 3 bytes.
        if (i % 2) {
            // TFRC under id 5 (length 7), then the session sequence under 6 (length 3).
            EXPECT_EQ(0x56, p.extension[0]);
            EXPECT_EQ(0x62, p.extension[8]);
        }
    }
    // B's adjustment fed A's back through RTCP.
    EXPECT_GT(rig.sideB.abaFeedbackSent, 0);
    EXPECT_GT(rig.sideA.abaFeedbackReceived, 0);
    // A send rate other than the unset value means the feedback was not merely received but gave
    // A's adjustment an estimate. The connection must also report the same round trip time as that
    // adjustment.
    EXPECT_NE(KEL_ABA_RATE_UNSET, KelAbaGetSendBandwidth(&rig.sideA.aba));
    EXPECT_EQ(KelAbaGetRtt(&rig.sideA.aba), KelMediaConnectionGetRtt(a));

    KelMediaConnectionStats sa, sb;
    KelMediaConnectionGetStats(a, &sa);
    KelMediaConnectionGetStats(&rig.sideB.mc, &sb);
    EXPECT_EQ(static_cast<KelUint32>(kPackets), KelMediaConnectionStatsGetRtpPacketsSent(&sa));
    EXPECT_EQ(static_cast<KelUint32>(kPackets), KelMediaConnectionStatsGetRtpPacketsReceived(&sb));
    // Clearing takes the packet count to zero, but the round trip time then reads 100000 and not
    // zero, so callers must not take zero as the sign of cleared statistics.
    KelMediaConnectionClearStats(a);
    KelMediaConnectionGetStats(a, &sa);
    EXPECT_EQ(0u, KelMediaConnectionStatsGetRtpPacketsSent(&sa));
    EXPECT_EQ(100000u, KelMediaConnectionStatsGetRoundTripTime(&sa));

    // And the other way, B with A's ids.
    for (int i = 0; i < 3; ++i) {
        Header h(rig.a, 0x2000B, static_cast<KelUint16>(i), kVideoPt);
        Buffer payload(Bytes(&rng, 100), rig.a);
        EXPECT_NE(0u, KelMediaConnectionSendRtp(&rig.sideB.mc, &h.h, nullptr, &payload.b, KEL_TIME_INFINITE, -1,
                                                &rig.sideB.aba, nullptr));
    }
    rig.Run(50 * kMediaMs);
    ASSERT_EQ(3u, rig.sideA.got.size());
    EXPECT_TRUE(rig.sideA.got[2].hasTfrc && rig.sideA.got[2].hasSsq);
    // 0x16 is id 1 with length field 6: B wrote the TFRC element under the id A declared, not
    // under its own 5.
    EXPECT_EQ(0x16, rig.sideA.got[2].extension[0]);

    // Stop both disables the connection and, over UDP and TCP, takes the destination text back to
    // what it was before the connect. The ICE rows are left out of the second check.
    KelMediaConnectionStop(a);
    EXPECT_FALSE(KelMediaConnectionIsEnabled(a));
    if (GetParam().transport != MediaTransport::Ice) {
        EXPECT_STREQ("unknown", KelMediaConnectionGetActiveRtpDestinationAsStr(a)) << "no connection left";
    }
}

// Follows one lost packet through both ways of repair. Four media packets are protected by one FEC
// packet and B drops the third; B first rebuilds it from the FEC packet and the other three, then
// asks for it with a NACK and compares the RTX answer with the same payload.
TEST_P(MediaConnectionTransportTest, FecSumsFollowTheSentHeadersAndNackIsAnsweredByRtx) {
    MediaRig rig(GetParam().transport, GetParam().srtp);
    ASSERT_TRUE(rig.ok);
    // Has to come before the cache is constructed, and is undone at the end of the test after the
    // cache is destructed.
    ASSERT_TRUE(KelPacketCacheInitialize());
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideB, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
    ASSERT_TRUE(rig.Connect());
    KelMediaConnection *a = &rig.sideA.mc;
    KelMediaConnection *b = &rig.sideB.mc;
    KelRtpPacketCache cache;
    ASSERT_NE(nullptr, KelRtpPacketCacheConstruct(&cache, 64, rig.a));

    // NACKs are answered from the cache on the retransmission source.
    KelUint16 rtxSeq = 500;
    // Runs when A receives a NACK, during the long Run further down. It holds the cache, the
    // connection and the counter by reference, so these must outlive the last Run of the test.
    rig.sideA.onNack = [&](MediaSide *, const std::vector<std::pair<KelUint32, KelUint16>> &lost) {
        for (const auto &[ssrc, seq] : lost) {
            KelRtpPacketCacheEntry *entry = KelRtpPacketCacheGetEntry(&cache, seq);
            // A NACK for another source, or for a packet the cache does not hold, gets no answer;
            // the loop goes on with the next number in the same report.
            if (ssrc != kVideoSsrc || !entry) {
                continue;
            }
            // The cached payload is looked up under the same format key that the send loop stores
            // it under; a different key would find nothing.
            KelMediaDescription *original =
                KelMediaPayloadFindMediaDescriptionByFormat(&entry->payload, kelMediaFormatKeyPacket);
            // An ASSERT inside a lambda returns from the lambda only, so a failure here is
            // recorded while the test itself runs on.
            ASSERT_NE(nullptr, original);
            KelRtxPacket rtx;
            // An RTX payload is the original sequence number in two bytes followed by the original
            // payload, which is how the receiver learns which packet it fills in.
            KelRtxPacketConstruct(&rtx, seq, KelMediaDescriptionGetData(original));
            KelDataBuffer body;
            KelDataBufferConstruct(&body, 0, rig.a);
            ASSERT_TRUE(KelRtxPacketEncodePayload(&rtx, &body, rig.a));
            Header h(rig.a, kRtxSsrc, rtxSeq++, kRtxPt);
            // RTX keeps the original's timestamp. Left as Header computes it, the first answer
            // would carry 500 * 3000 = 1500000 instead of the lost packet's 0.
            h.h.timestamp = entry->header.timestamp;
            EXPECT_NE(0u, KelMediaConnectionSendRtp(a, &h.h, nullptr, &body, KEL_TIME_INFINITE, -1, &rig.sideA.aba,
                                                    nullptr));
            KelDataBufferDestruct(&body);
            KelRtxPacketDestruct(&rtx);
        }
    };

    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    constexpr int kMedia = 4;
    constexpr KelUint16 kFirst = 65534;  // the protected span wraps
    // The protected numbers are 65534, 65535, 0 and 1, so the lost one is 0: recovery and NACK are
    // both tried on the far side of the wrap. It is the packet with index 2 in the vectors below.
    constexpr KelUint16 kLost = static_cast<KelUint16>(kFirst + 2);
    rig.sideB.drop.insert(kLost);
    KelUlpFecPacketPtr fec;
    ASSERT_NE(nullptr, KelUlpFecPacketPtrConstructNew(&fec, rig.a));
    KelVector_KelUlpFecPacketPtr fecList;
    KelVectorConstructDefault(&fecList, rig.a);
    // The list and the local pointer lead to the same FEC packet: the sends patch it through the
    // list, and the encode further down reads it through the pointer.
    KelVectorPushBack(&fecList, &fec);
    std::vector<std::vector<KelUint8>> payloads;
    // The headers must last from the FEC pass to the send pass. Holding them by pointer keeps the
    // vector from copying a Header when it grows, which would destruct the same KelRtpHeader
    // twice.
    std::vector<std::unique_ptr<Header>> headers;
    // The sender computes FEC over headers with the final extension size...
    for (int i = 0; i < kMedia; ++i) {
        headers.push_back(std::make_unique<Header>(rig.a, kVideoSsrc, static_cast<KelUint16>(kFirst + i), kVideoPt));
        KelRtpHeaderSetMarker(&headers.back()->h, i == kMedia - 1);
        // The lengths 300, 337, 374 and 411 all differ, so the rebuilt packet has the right size
        // only if the FEC length sum is right: 374 for the lost one.
        payloads.push_back(Bytes(&rng, 300 + 37 * i));
        // The send time and session sequence are unknown until the send, so placeholders of the
        // same size stand in: 8 bytes of TFRC and 4 of session sequence make 12. The size has to
        // be final here, because FEC also sums the length and the position of the payload bytes
        // depends on it.
        ASSERT_TRUE(KelMediaConnectionAddDummyExtensionHeaders(a, &headers.back()->h, nullptr));
        EXPECT_EQ(12u, KelDataBufferGetLength(&headers.back()->h.extensionData));
        Buffer payload(payloads.back(), rig.a);
        ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(KelSharedPtrGet(&fec), &headers.back()->h, &payload.b));
    }
    // ...and the send patches the sums to the real elements.
    for (int i = 0; i < kMedia; ++i) {
        Buffer payload(payloads[i], rig.a);
        // The header that went into the sums is the one that is sent, and the list names the FEC
        // packets to correct. With a null list the sums would keep the placeholders and the
        // rebuilt packet would carry those.
        ASSERT_NE(0u, KelMediaConnectionSendRtp(a, &headers[i]->h, nullptr, &payload.b, KEL_TIME_INFINITE, -1,
                                                &rig.sideA.aba, &fecList));
        KelMediaPayload cached;
        KelMediaPayloadConstructDefault(&cached, rig.a);
        KelMediaDescription d;
        KelMediaDescriptionConstructFromDataBuffer(&d, kelMediaFormatKeyPacket, &payload.b);
        KelMediaPayloadInsertMediaDescriptionByFormat(&cached, kelMediaFormatKeyPacket, &d);
        KelMediaDescriptionDestruct(&d);
        // Cached after the send, so the stored header is the one that went out. The NACK handler
        // finds the entry by this sequence number, and the cached payload can be destructed right
        // after the call.
        EXPECT_TRUE(KelRtpPacketCacheAddEntry(&cache, &headers[i]->h, &cached, true, i == 0));
        KelMediaPayloadDestruct(&cached);
        rig.Run(5 * kMediaMs);
    }
    {
        KelDataBuffer body;
        KelDataBufferConstruct(&body, 0, rig.a);
        // Encoding has to wait until the fourth media packet is sent: until then the sums still
        // contain placeholders of the packets not yet sent.
        ASSERT_TRUE(KelUlpFecPacketEncodePayload(KelSharedPtrGet(&fec), &body, rig.a));
        // The FEC packet takes the number after the media, 65534 + 4, which wraps to 2. It gets a
        // null FEC list, as no FEC packet protects it.
        Header h(rig.a, kVideoSsrc, static_cast<KelUint16>(kFirst + kMedia), kFecPt);
        ASSERT_NE(0u, KelMediaConnectionSendRtp(a, &h.h, nullptr, &body, KEL_TIME_INFINITE, -1, &rig.sideA.aba,
                                                nullptr));
        KelDataBufferDestruct(&body);
    }
    rig.Run(50 * kMediaMs);
    // A reference, not a copy: after the later Run it also shows the RTX packet.
    const std::vector<MediaPacket> &got = rig.sideB.got;
    ASSERT_EQ(static_cast<size_t>(kMedia), got.size()) << "three media packets and the FEC packet";

    // The receiver rebuilds the lost packet from the FEC packet and the others.
    KelRtpHeader recovered;
    KelRtpHeaderConstruct(&recovered, rig.a);
    KelDataBuffer recoveredPayload;
    KelDataBufferConstruct(&recoveredPayload, 0, rig.a);
    std::vector<KelUint8> lostWire;
    {
        std::vector<Buffer *> keep;
        KelUlpFecPacket received;
        bool haveFec = false;
        // Strips the RTP header to reach the FEC payload: 12 fixed bytes, 4 of extension header
        // and the elements, 28 bytes for a packet with TFRC and session sequence. This holds
        // because the packet has no contributing sources.
        Buffer fecBody(std::vector<KelUint8>(got.back().wire.begin() + 12 + 4 + got.back().extension.size(),
                                             got.back().wire.end()),
                       rig.a);
        ASSERT_EQ(kFecPt, got.back().payloadType);
        haveFec = KelUlpFecPacketConstructFromPayload(&received, &fecBody.b, rig.a) != nullptr;
        ASSERT_TRUE(haveFec);
        // Goes through the three media packets and stops before the last entry, the FEC packet
        // itself. Each one subtracted leaves the sums with one packet less, until just the lost
        // packet's bytes remain.
        for (size_t i = 0; i + 1 < got.size(); ++i) {
            Buffer wire(got[i].wire, rig.a);
            KelRtpHeader h;
            KelRtpHeaderConstruct(&h, rig.a);
            KelDataBuffer payload;
            KelDataBufferConstruct(&payload, 0, rig.a);
            // Splits the received bytes into header and payload again, so the subtraction works on
            // what arrived, with the elements as sent, and not on the sender's copies.
            ASSERT_TRUE(KelRtpHeaderFromBuf(&h, &wire.b, &payload));
            EXPECT_TRUE(KelUlpFecPacketSubtractMediaPacket(&received, &h, &payload)) << i;
            KelDataBufferDestruct(&payload);
            KelRtpHeaderDestruct(&h);
        }
        // The source id is passed in because ULPFEC does not protect that field; the sequence
        // number, by contrast, must come out of the recovery.
        ASSERT_TRUE(KelUlpFecPacketGetRecoveredMediaPacket(&received, kVideoSsrc, &recovered, &recoveredPayload));
        // Header and payload are encoded back into one run of bytes, and the payload is then
        // compared from its end, as for packets off the network.
        lostWire.resize(KelRtpHeaderGetEncodedLength(&recovered));
        KelRtpHeaderToBuf(&recovered, lostWire.data());
        lostWire.insert(lostWire.end(), KelDataBufferGetData(&recoveredPayload),
                        KelDataBufferGetData(&recoveredPayload) + KelDataBufferGetLength(&recoveredPayload));
        KelUlpFecPacketDestruct(&received);
    }
    EXPECT_EQ(kLost, recovered.sequenceNumber);
    ASSERT_TRUE(KelRtpHeaderHasExtension(&recovered));
    EXPECT_EQ(payloads[2], std::vector<KelUint8>(lostWire.end() - payloads[2].size(), lostWire.end()));
    {
        // The rebuilt packet carries the real elements, which parse.
        KelMediaPayload mp;
        KelMediaPayloadConstructDefault(&mp, rig.a);
        // Running the rebuilt packet through B's receive path parses its extension with B's ids.
        // Placeholders left in the sums would surface here as a wrong session sequence.
        KelMediaConnectionReceiveRtp(b, &recovered, &recoveredPayload, nullptr, nullptr, &mp);
        KelMediaDescription *ssq = KelMediaPayloadFindMediaDescriptionByFormat(&mp, kelMediaFormatKeySessionSeq);
        ASSERT_NE(nullptr, ssq);
        KelUint32 sequence;
        // The description hands out plain bytes, so the value is copied out and no alignment is
        // assumed.
        memcpy(&sequence, KelMediaDescriptionGetDataPtrConst(ssq), sizeof sequence);
        // The media packets were sent with 1, 2, 3 and 4. The second one received has 2, so the
        // lost one must have 3.
        EXPECT_EQ(got[1].ssq + 1, sequence) << "the session sequence the lost packet was sent with";
        KelMediaPayloadDestruct(&mp);
    }
    KelDataBufferDestruct(&recoveredPayload);
    KelRtpHeaderDestruct(&recovered);

    // NACK for the lost packet; the RTX answer unwraps to the original payload.
    EXPECT_FALSE(KelMediaConnectionSendNack(b, kVideoSsrc, kLost)) << "no NACK tracking for the source yet";
    EXPECT_TRUE(KelMediaConnectionSendNacksForSource(b, kVideoSsrc, 64));
    EXPECT_TRUE(KelMediaConnectionSendNack(b, kVideoSsrc, kLost));
    EXPECT_TRUE(KelMediaConnectionIsSendingNack(b, kVideoSsrc, kLost));
    // Long enough for the NACK to go out with RTCP, for the handler to answer from the cache, and
    // for the RTX packet to come back.
    rig.Run(3000 * kMediaMs);
    ASSERT_FALSE(rig.sideA.nacks.empty());
    EXPECT_EQ(kVideoSsrc, rig.sideA.nacks[0].first);
    EXPECT_EQ(kLost, rig.sideA.nacks[0].second);
    // More than one RTX may have arrived, since a NACK that is still active can be sent again; the
    // first follows directly after the four packets already seen.
    ASSERT_GE(got.size(), static_cast<size_t>(kMedia + 1));
    const MediaPacket &rtx = got[kMedia];
    EXPECT_EQ(kRtxSsrc, rtx.ssrc);
    EXPECT_EQ(kRtxPt, rtx.payloadType);
    {
        const size_t headerLength = 12 + 4 + rtx.extension.size();
        Buffer body(std::vector<KelUint8>(rtx.wire.begin() + headerLength, rtx.wire.end()), rig.a);
        KelRtxPacket packet;
        ASSERT_NE(nullptr, KelRtxPacketConstructFromPayload(&packet, &body.b));
        // Unwrapping gives back both parts, the lost number and the payload. B's bytes are
        // compared with the vector the sender started from, so the check covers cache, RTX
        // encoding and transport together.
        EXPECT_EQ(kLost, KelRtxPacketGetOriginalSequenceNumber(&packet));
        const KelDataBuffer *original = KelRtxPacketGetOriginalPayload(&packet);
        const KelUint8 *bytes = KelDataBufferGetDataConst(original);
        EXPECT_EQ(payloads[2], std::vector<KelUint8>(bytes, bytes + KelDataBufferGetLength(original)));
        KelRtxPacketDestruct(&packet);
    }
    // Clearing names the source and the sequence number, and from then on the connection no longer
    // reports a NACK for that packet.
    KelMediaConnectionClearNack(b, kVideoSsrc, kLost);
    EXPECT_FALSE(KelMediaConnectionIsSendingNack(b, kVideoSsrc, kLost));

    // The list goes first, then the local pointer to the same FEC packet, then the cache, and last
    // the cache module, which must outlive the cache made under it.
    KelVectorDestruct(&fecList);
    KelSharedPtrDestruct(&fec);
    KelRtpPacketCacheDestruct(&cache);
    KelPacketCacheUninitialize();
}

// The receive path reads each datagram into a block it keeps for the next
// one; a payload the application still holds keeps its bytes while later
// packets arrive (small and large, so that a kept block is both reused and
// outgrown).
TEST_P(MediaConnectionTransportTest, HeldPayloadsKeepTheirBytesWhileLaterPacketsArrive) {
    MediaRig rig(GetParam().transport, GetParam().srtp);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideB, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 5, 1));
    ASSERT_TRUE(rig.Connect());
    KelMediaConnection *a = &rig.sideA.mc;
    KelMediaConnectionEnable(a);
    std::vector<KelDataBuffer> held;
    // Keeps the payload of each third packet, as an application would, while the receive path goes
    // on. The slot is created first and the buffer then constructed inside it; the end of the test
    // destructs each one by hand.
    rig.sideB.onRtp = [&](MediaSide *, const KelRtpHeader *h, const KelDataBuffer *payload) {
        if (h->sequenceNumber % 3 == 0) {
            held.emplace_back();
            KelDataBufferConstructCopy(&held.back(), payload);
        }
    };
    // A fixed seed is enough here, as the sizes below, not the byte values, decide which case a
    // packet covers.
    std::mt19937 rng(7);
    constexpr int kPackets = 12;
    std::vector<std::vector<KelUint8>> payloads;
    for (int i = 0; i < kPackets; ++i) {
        Header h(rig.a, kVideoSsrc, static_cast<KelUint16>(i), kVideoPt);
        // Packets 3, 7 and 11 have 1100 bytes, the others 200 to 300. The held packets 0, 3, 6 and
        // 9 thus have 200, 1100, 260 and 290 bytes, and both larger and smaller ones arrive after
        // a held one.
        payloads.push_back(Bytes(&rng, i % 4 == 3 ? 1100 : 200 + 10 * i));
        Buffer payload(payloads.back(), rig.a);
        EXPECT_NE(0u, KelMediaConnectionSendRtp(a, &h.h, nullptr, &payload.b, KEL_TIME_INFINITE, -1, &rig.sideA.aba,
                                                nullptr));
        rig.Run(10 * kMediaMs);
    }
    rig.Run(50 * kMediaMs);
    ASSERT_EQ(static_cast<size_t>(kPackets), rig.sideB.got.size());
    for (int i = 0; i < kPackets; ++i) {
        const std::vector<KelUint8> &wire = rig.sideB.got[i].wire;
        // Guards the next line: a packet shorter than its payload would put the start of the
        // comparison before the beginning of the vector.
        ASSERT_GE(wire.size(), payloads[i].size());
        EXPECT_TRUE(std::equal(payloads[i].begin(), payloads[i].end(), wire.end() - payloads[i].size())) << i;
    }
    // Numbers 0, 3, 6 and 9 are the multiples of three below 12, so four payloads are held. Entry
    // k came from packet 3k, for example entry 1 from packet 3 with its 1100 bytes.
    ASSERT_EQ(static_cast<size_t>(kPackets / 3), held.size());
    for (size_t k = 0; k < held.size(); ++k) {
        const std::vector<KelUint8> &want = payloads[3 * k];
        ASSERT_EQ(want.size(), KelDataBufferGetLength(&held[k])) << k;
        EXPECT_EQ(0, memcmp(want.data(), KelDataBufferGetDataConst(&held[k]), want.size())) << k;
        KelDataBufferDestruct(&held[k]);
    }
}

// Runs each transport plain and with SRTP, six rows for each test above. The last argument turns
// the row's name into the test's suffix, so a filter can pick one transport.
INSTANTIATE_TEST_SUITE_P(Transports, MediaConnectionTransportTest,
                         ::testing::Values(Setup{"Udp", MediaTransport::Udp, false},
                                           Setup{"UdpSrtp", MediaTransport::Udp, true},
                                           Setup{"Tcp", MediaTransport::Tcp, false},
                                           Setup{"TcpSrtp", MediaTransport::Tcp, true},
                                           Setup{"Ice", MediaTransport::Ice, false},
                                           Setup{"IceSrtp", MediaTransport::Ice, true}),
                         [](const ::testing::TestParamInfo<Setup> &i) { return std::string(i.param.name); });

// ---- the connection's own rules, over UDP ----

struct MediaSpec {
    const char *codec;
    // 255 marks a format that has no number yet and is to be given one; other values are the
    // numbers the local side starts with.
    KelUint pt;
    KelUint clockRate;
    int apt = -1;                // associated payload type, -1: none
    std::vector<KelUint> binds = {};  // bound payload types
};

// Constructs the vector itself, so out must not be constructed yet, and the caller destructs it.
// Each entry is destructed after it is pushed; the vector keeps its own.
void MakeMedia(const std::vector<MediaSpec> &specs, KelVector_KelMedia *out, KelAllocator *a) {
    KelVectorConstructDefault(out, a);
    for (const MediaSpec &spec : specs) {
        KelMedia m;
        KelMediaConstruct(&m, spec.pt, spec.codec, a);
        KelMediaSetClockRate(&m, spec.clockRate);
        // The sign is tested before the cast, since -1 turned into an unsigned number would be set
        // as a huge payload type.
        if (spec.apt >= 0) {
            KelMediaSetAssociatedPayloadType(&m, static_cast<KelUint>(spec.apt));
        }
        for (KelUint b : spec.binds) {
            KelMediaAddBinding(&m, b);
        }
        KelVectorPushBack(out, &m);
        KelMediaDestruct(&m);
    }
}

// Each row gives a local list, an optional peer list, and the numbers expected afterwards in local
// order. In the fourth row the peer fixes H264 at 96, ulpfec at 97 and red at 99; rtx is unknown
// to it and takes 98, the lowest free number. Its associated type follows H264 from 120 to 96, and
// red's bindings go from 120 and 122 to 96 and 97.
TEST(MediaConnectionRules, PayloadTypesComeFromThePeerAStaticTableOrTheFreeDynamicRange) {
    const struct {
        const char *what;
        std::vector<MediaSpec> local;
        std::vector<MediaSpec> peer;  // empty: no peer description
        std::vector<KelUint> pts;
        // -1 means that no associated type may be set, which is checked apart from the value.
        std::vector<int> apts;
        std::vector<std::vector<KelUint>> binds;
    } cases[] = {
        {"no peer, no static types: 96, 97, 98 in list order",
         {{"H264", 255, 90000}, {"ulpfec", 255, 90000}, {"rtx", 255, 90000}},
         {},
         {96, 97, 98},
         {-1, -1, -1},
         {{}, {}, {}}},
        {"no peer: a static type first", {{"PCMU", 255, 8000}, {"speex", 255, 16000}}, {}, {0, 96}, {-1, -1}, {{}, {}}},
        {"numbered media keep their types without a peer", {{"H264", 120, 90000}}, {}, {120}, {-1}, {{}}},
        {"the peer's numbers, the rest from the free dynamic range, RTX and bindings follow",
         {{"H264", 120, 90000}, {"rtx", 121, 90000, 120}, {"ulpfec", 122, 90000}, {"red", 123, 90000, -1, {120, 122}}},
         {{"H264", 96, 90000}, {"ulpfec", 97, 90000}, {"red", 99, 90000}},
         {96, 98, 97, 99}, {-1, 96, -1, -1}, {{}, {}, {}, {96, 97}}},
        {"a binding the list does not know is dropped; an unknown apt stays",
         {{"H264", 120, 90000}, {"rtx", 121, 90000, 77}, {"red", 123, 90000, -1, {120, 55}}},
         {{"H264", 100, 90000}},
         {100, 96, 97}, {-1, 77, -1}, {{}, {}, {100}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MediaRig rig(MediaTransport::Udp, false);
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 0, 1, false));
        KelVector_KelMedia local;
        MakeMedia(c.local, &local, rig.a);
        ASSERT_TRUE(KelMediaConnectionSetLocalReceiveMedia(&rig.sideA.mc, &local));
        KelVectorDestruct(&local);
        // Side B is built just to get a complete description; its media list is then replaced by
        // the row's peer list before A connects to it. Rows without a peer skip this and show what
        // setting the local media does alone.
        if (!c.peer.empty()) {
            KelConnection lb;
            rig.Describe(&lb, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 0);
            ASSERT_TRUE(rig.Build(&rig.sideB, &lb, 1, false));
            KelConnectionDestruct(&lb);
            KelConnection db;
            KelMediaConnectionGetLocalConnection(&rig.sideB.mc, &db);
            KelVector_KelMedia peer;
            MakeMedia(c.peer, &peer, rig.a);
            KelConnectionSetMedia(&db, &peer);
            KelVectorDestruct(&peer);
            ASSERT_TRUE(KelMediaConnectionConnect(&rig.sideA.mc, &db, true));
            KelConnectionDestruct(&db);
        }
        // Read after the connect, because connecting to a peer renumbers the local list that was
        // set before.
        const KelVector_KelMedia *result = KelConnectionGetMediaConst(&rig.sideA.mc.localConnection);
        ASSERT_NE(nullptr, result);
        ASSERT_EQ(c.pts.size(), KelVectorSize(result));
        for (size_t i = 0; i < c.pts.size(); ++i) {
            SCOPED_TRACE(i);
            const KelMedia *m = KelVectorAtConst(result, i);
            EXPECT_EQ(c.pts[i], KelMediaGetPayloadType(m));
            EXPECT_EQ(c.apts[i] >= 0, KelMediaHasAssociatedPayloadType(m));
            if (c.apts[i] >= 0) {
                EXPECT_EQ(static_cast<KelUint>(c.apts[i]), KelMediaGetAssociatedPayloadType(m));
            }
            std::vector<KelUint> binds;
            // A medium without bindings may return null, which leaves the vector empty and so
            // equal to the empty list in the row.
            if (const KelVector_KelUint *v = KelMediaGetBindings(m)) {
                binds.assign(KelVectorAtConst(v, 0), KelVectorAtConst(v, 0) + KelVectorSize(v));
            }
            EXPECT_EQ(c.binds[i], binds);
        }
    }
}

// The dynamic range 96 to 127 has 32 numbers, and 33 formats without one compete for them. The
// last format is dropped with one logged error, while the call as a whole still succeeds.
TEST(MediaConnectionRules, WhenTheDynamicRangeIsFullAFormatLeavesTheList) {
    MediaRig rig(MediaTransport::Udp, false);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 0, 1, false));
    std::vector<MediaSpec> specs;
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i) {
        names.push_back("codec" + std::to_string(i));
    }
    // A second loop on purpose: the specs keep pointers into the strings, and a vector still
    // growing would move its strings and leave those pointers dangling.
    for (int i = 0; i < 33; ++i) {
        specs.push_back({names[i].c_str(), 255, 90000});
    }
    KelVector_KelMedia local;
    MakeMedia(specs, &local, rig.a);
    // Set up before the call under test, since the error is logged during that call.
    keltest::LogCapture log("error@KelMediaConnection", KelMediaPayloadInitialize, KelMediaPayloadUninitialize);
    ASSERT_TRUE(KelMediaConnectionSetLocalReceiveMedia(&rig.sideA.mc, &local));
    KelVectorDestruct(&local);
    const KelVector_KelMedia *result = KelConnectionGetMediaConst(&rig.sideA.mc.localConnection);
    ASSERT_EQ(32u, KelVectorSize(result));
    // Numbers are handed out in list order, so entry 31 has 96 + 31 = 127, the last one there is.
    EXPECT_EQ(127u, KelMediaGetPayloadType(KelVectorAtConst(result, 31)));
    EXPECT_EQ(1u, log.Find("mc=").size());
    EXPECT_NE(std::string::npos, log.Find("mc=")[0].message.find("No payload type left for codec32"));
}

TEST(MediaConnectionRules, TransmitIdsAndTheirLimits) {
    MediaRig rig(MediaTransport::Udp, false);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, 0, 1, false));
    KelMediaConnection *mc = &rig.sideA.mc;
    // 15 is the value of an unset id. The loop goes one past the three real positions: position 3
    // reads as unset, and the table below shows that it cannot be set.
    for (KelUint32 position = 0; position < 4; ++position) {
        EXPECT_EQ(15, KelMediaConnectionGetTxRtpExtension(mc, position));
        EXPECT_FALSE(KelMediaConnectionIsTxRtpExtensionSet(mc, position));
    }
    // The one-byte form leaves ids 1 to 14 for use; 0 is padding and 15 is reserved. The two
    // refused ids come last and aim at positions already set, so the checks after the loop also
    // show that a refused call leaves the old id in place.
    const struct {
        KelUint32 position;
        KelUint8 id;
        bool ok;
    } cases[] = {{0, 1, true}, {1, 14, true}, {2, 7, true}, {3, 4, false}, {0, 0, false}, {1, 15, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << "/" << int(c.id));
        EXPECT_EQ(c.ok, KelMediaConnectionSetTxRtpExtension(mc, c.position, c.id));
    }
    EXPECT_EQ(1, KelMediaConnectionGetTxRtpExtension(mc, 0));
    EXPECT_EQ(14, KelMediaConnectionGetTxRtpExtension(mc, 1));
    EXPECT_EQ(7, KelMediaConnectionGetTxRtpExtension(mc, 2));
    EXPECT_TRUE(KelMediaConnectionIsTxRtpExtensionSet(mc, 2));
    EXPECT_STREQ("audio", KelMediaConnectionGetSourceTypeCStr(mc));

    // The RTCP bandwidth has a floor; a 64-bit value passes whole.
    const struct {
        KelUint64 given, set;
    } bandwidths[] = {{5000, 10000}, {10000, 10000}, {10001, 10001}, {1ull << 32, 1ull << 32}};
    for (const auto &b : bandwidths) {
        EXPECT_TRUE(KelMediaConnectionSetRtcpBandwidth(mc, b.given));
        EXPECT_EQ(b.set, KelRtpSessionGetRtcpBandwidth(KelMediaConnectionGetRtpSession(mc))) << b.given;
    }
    EXPECT_EQ(65536u, KelMediaConnectionGetRtpReceiveBufferSize(mc));
    EXPECT_EQ(KEL_PROFILE_AVPF, KelMediaConnectionGetProfile_(mc));
}

// Tries both edges of the permitted range and a value far outside it. Unlike a peer's unusable id,
// which merely leaves the element unsent, a bad id in the connection's own description makes the
// build fail.
TEST(MediaConnectionRules, LocalElementIdsOutsideOneToFourteenFailConstruction) {
    for (KelInt id : {0, 15, 200}) {
        SCOPED_TRACE(id);
        MediaRig rig(MediaTransport::Udp, false);
        ASSERT_TRUE(rig.ok);
        KelConnection la;
        rig.Describe(&la, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 0);
        KelVector_KelExtensionHeader headers;
        KelVectorConstructDefault(&headers, rig.a);
        KelExtensionHeader h;
        KelExtensionHeaderConstruct(&h, "URN:IETF:params:rtp-hdrext:unknown", 0, rig.a);  // not ours: skipped
        KelVectorPushBack(&headers, &h);
        KelExtensionHeaderDestruct(&h);
        // The same variable is used again, which is allowed because it was destructed just before;
        // the vector holds its own entry.
        KelExtensionHeaderConstruct(&h, KelTfrcExtensionHeaderGetUri(), id, rig.a);
        KelVectorPushBack(&headers, &h);
        KelExtensionHeaderDestruct(&h);
        KelConnectionSetExtensionHeaders(&la, &headers);
        KelVectorDestruct(&headers);
        // The description stays with the test when the build fails, so it is destructed below in
        // either case.
        EXPECT_FALSE(rig.Build(&rig.sideA, &la, 1, false));
        KelConnectionDestruct(&la);
    }
}

// Two separate reasons to send no elements: the AVP row has a usable id but the wrong profile, the
// other row has the right profile but an id outside 1 to 14. In both the connect succeeds and
// packets still flow.
TEST(MediaConnectionRules, PeerIdsTheOneByteFormCannotCarryOrAPlainProfileSendNoElements) {
    const struct {
        const char *what;
        KelProfile profile;
        KelInt tfrcId;
    } cases[] = {
        {"AVP peer", KEL_PROFILE_AVP, 1},
        {"peer declares TFRC at 15", KEL_PROFILE_AVPF, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MediaRig rig(MediaTransport::Udp, false);
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
        ASSERT_TRUE(rig.BuildDescribed(&rig.sideB, KEL_SOURCETYPE_VIDEO, c.profile, 0, 1));
        KelConnection db;
        KelMediaConnectionGetLocalConnection(&rig.sideB.mc, &db);
        // Replaces the extension list in the test's own description of B with a single TFRC entry,
        // so that TFRC is the one element in question.
        KelVector_KelExtensionHeader headers;
        KelVectorConstructDefault(&headers, rig.a);
        KelExtensionHeader h;
        KelExtensionHeaderConstruct(&h, KelTfrcExtensionHeaderGetUri(), c.tfrcId, rig.a);
        KelVectorPushBack(&headers, &h);
        KelExtensionHeaderDestruct(&h);
        KelConnectionSetExtensionHeaders(&db, &headers);
        KelVectorDestruct(&headers);
        ASSERT_TRUE(KelMediaConnectionConnect(&rig.sideA.mc, &db, false));
        // Remembered to show that a repeated connect keeps the same object, so a pointer to the
        // remote description remains valid across it.
        KelConnection *first = rig.sideA.mc.remoteConnection;
        ASSERT_TRUE(KelMediaConnectionConnect(&rig.sideA.mc, &db, false));
        EXPECT_EQ(first, rig.sideA.mc.remoteConnection) << "a second connect assigns the stored description";
        KelConnectionDestruct(&db);
        EXPECT_EQ(15, KelMediaConnectionGetTxRtpExtension(&rig.sideA.mc, 0));
        Header hd(rig.a, kVideoSsrc, 1, kVideoPt);
        Buffer payload(std::vector<KelUint8>(50, 1), rig.a);
        // 50 bytes of payload, 12 of header and 28 for IPv4 and UDP give 90. The 4-byte extension
        // header is absent too, so the extension is left out altogether and not sent empty.
        EXPECT_EQ(50u + 12 + 28, KelMediaConnectionSendRtp(&rig.sideA.mc, &hd.h, nullptr, &payload.b,
                                                           KEL_TIME_INFINITE, -1, &rig.sideA.aba, nullptr));
        rig.Run(20 * kMediaMs);
        ASSERT_EQ(1u, rig.sideB.got.size());
        EXPECT_TRUE(rig.sideB.got[0].extension.empty()) << "no extension at all";
    }
}

TEST(MediaConnectionRules, SessionSequenceIsSharedAndWrapsAndAnRttBeyondTwentyFourBitsFailsTheSend) {
    MediaRig rig(MediaTransport::Udp, false);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
    // B sends under A's instance.
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideB, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, 1, 1, false));
    ASSERT_TRUE(rig.Connect());
    KelAba *aba = &rig.sideA.aba;
    // Set two below the 24-bit limit, so the four sends get 0xFFFFFE, 0xFFFFFF, 0 and 1. As the
    // connections take turns, B receives the first and third of these and A the second and fourth.
    aba->sessionSequence = 0xFFFFFD;
    std::vector<KelUint32> expected;
    for (int i = 0; i < 4; ++i) {
        Header hd(rig.a, kVideoSsrc, static_cast<KelUint16>(i), kVideoPt);
        Buffer payload(std::vector<KelUint8>(20, 2), rig.a);
        // Alternate between the two connections: one counter for both.
        KelMediaConnection *from = i % 2 ? &rig.sideB.mc : &rig.sideA.mc;
        ASSERT_NE(0u, KelMediaConnectionSendRtp(from, &hd.h, nullptr, &payload.b, KEL_TIME_INFINITE, -1, aba, nullptr));
    }
    rig.Run(20 * kMediaMs);
    ASSERT_EQ(2u, rig.sideA.got.size());
    ASSERT_EQ(2u, rig.sideB.got.size());
    EXPECT_EQ(0xFFFFFEu, rig.sideB.got[0].ssq);
    EXPECT_EQ(0xFFFFFFu, rig.sideA.got[0].ssq);
    EXPECT_EQ(0u, rig.sideB.got[1].ssq);
    EXPECT_EQ(1u, rig.sideA.got[1].ssq);

    // The largest round trip time 24 bits can hold is 0xFFFFFF; this is one more. The TFRC element
    // cannot be built, so the send returns 0 and does not go out without it.
    aba->rtt = 0x1000000;
    keltest::LogCapture log("error@KelMediaConnection", KelMediaPayloadInitialize, KelMediaPayloadUninitialize);
    KelMediaConnectionStats before, after;
    KelMediaConnectionGetStats(&rig.sideA.mc, &before);
    Header hd(rig.a, kVideoSsrc, 9, kVideoPt);
    Buffer payload(std::vector<KelUint8>(20, 2), rig.a);
    EXPECT_EQ(0u, KelMediaConnectionSendRtp(&rig.sideA.mc, &hd.h, nullptr, &payload.b, KEL_TIME_INFINITE, -1, aba,
                                            nullptr));
    KelMediaConnectionGetStats(&rig.sideA.mc, &after);
    EXPECT_EQ(before.rtpPacketsSent + 1, after.rtpPacketsSent) << "counted before the send is tried";
    EXPECT_EQ(1u, log.Count("Unable to construct TFRC extension header"));

    // BYE for the local receiver while it is the only local member: nothing sent.
    EXPECT_TRUE(KelMediaConnectionSendByeForMember(&rig.sideA.mc, 1, "bye"));
}

// Creates a queued packet with each optional part present while allocations are made to fail, and
// checks that a failed create returns null and gives back what it had taken.
TEST(MediaConnectionRules, QueuedPacketsHoldTheirPartsAndUndoAFailedCreate) {
    MediaRig rig(MediaTransport::Udp, false);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1, false));
    // The inputs come from the rig's allocator and just the create call is given this one, so its
    // live block count tells whether that call cleaned up after itself.
    KelTestAllocator ta;
    Header hd(rig.a, kVideoSsrc, 7, kVideoPt);
    KelRtpHeaderAddContributingSource(&hd.h, 0x55);
    EnergyList energy(rig.a, -30, 3);
    Buffer payload(std::vector<KelUint8>(64, 3), rig.a);
    Buffer extra(std::vector<KelUint8>(8, 4), rig.a);
    KelMedia media;
    KelMediaConstruct(&media, 96, "H264", rig.a);
    KelUlpFecPacketPtr fec;
    KelUlpFecPacketPtrConstructNew(&fec, rig.a);
    KelVector_KelUlpFecPacketPtr fecs;
    KelVectorConstructDefault(&fecs, rig.a);
    KelVectorPushBack(&fecs, &fec);
    const size_t failures = keltest::FailEachAllocation(&ta, [&](size_t) {
        KelMediaConnectionRtpData *d = KelMediaConnectionRtpDataCreate(
            &rig.sideA.mc, KEL_SOURCETYPE_VIDEO, &hd.h, &energy.list, &payload.b, &extra.b, &media, kVideoSsrc,
            KEL_TIME_INFINITE, -1, true, false, &fecs, 9, &ta.base);
        // False reports that the create failed on this round. Nothing is destroyed here, because
        // after a null result there is no object left to release.
        if (!d) {
            return false;
        }
        // One contributing source was added to the original header, so finding it here shows that
        // the variable part of the header came along and not just its fixed fields.
        EXPECT_EQ(1u, KelRtpHeaderGetNumContributingSources(&d->header));
        EXPECT_EQ(64u, KelDataBufferGetLength(&d->payload));
        EXPECT_TRUE(d->hasExtra && d->hasMedia && d->hasFecPackets && d->hasList);
        EXPECT_EQ(1u, KelVectorSize(&d->fecPackets));
        KelMediaConnectionRtpDataDestroy(d);
        return true;
    });
    // At least one failure must have been met, otherwise the undo path was never run and the zero
    // block count below would prove nothing.
    EXPECT_GE(failures, 1u);
    EXPECT_EQ(0u, ta.BlocksLive());
    KelVectorDestruct(&fecs);
    KelSharedPtrDestruct(&fec);
    KelMediaDestruct(&media);
}

}  // namespace

namespace {

// The peer's description may come again during a call (an answer, an
// update) and set the transmit ids on the signalling thread while an
// encoder's thread sends (ThreadSanitizer saw the two meet on plain bytes):
// every packet still carries its elements under the peer's ids.
TEST(MediaConnectionThreads, TransmitIdsSetAgainWhileAnEncoderSends) {
    MediaRig rig(MediaTransport::Udp, true, true);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideB, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
    ASSERT_TRUE(rig.Connect());
    KelMediaConnection *a = &rig.sideA.mc;
    ASSERT_TRUE(KelMediaConnectionIsTxRtpExtensionSet(a, KEL_MEDIA_CONNECTION_TX_TFRC));
    ASSERT_TRUE(KelMediaConnectionIsTxRtpExtensionSet(a, KEL_MEDIA_CONNECTION_TX_SESSION_SEQUENCE));
    // Read before any thread starts, so that the signalling thread writes back known values.
    const KelUint8 tfrc = KelMediaConnectionGetTxRtpExtension(a, KEL_MEDIA_CONNECTION_TX_TFRC);
    const KelUint8 sequence = KelMediaConnectionGetTxRtpExtension(a, KEL_MEDIA_CONNECTION_TX_SESSION_SEQUENCE);
    constexpr int kPackets = 200;
    // Two flags, as the threads end at different times: sent stops the id writer when the last
    // packet is out, while stop keeps the rig running until the packets have been received.
    std::atomic<bool> stop{false}, sent{false};
    std::thread loop([&] {
        while (!stop) {
            rig.Run(5 * kMediaMs);
        }
    });
    std::thread signalling([&] {
        while (!sent) {
            // EXPECT and not ASSERT while threads run: an early return from the test would destroy
            // a thread not yet joined, which ends the process.
            EXPECT_TRUE(KelMediaConnectionSetTxRtpExtension(a, KEL_MEDIA_CONNECTION_TX_TFRC, tfrc));
            EXPECT_TRUE(KelMediaConnectionSetTxRtpExtension(a, KEL_MEDIA_CONNECTION_TX_SESSION_SEQUENCE, sequence));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::thread encoder([&] {
        for (int i = 0; i < kPackets; ++i) {
            Header h(rig.a, kVideoSsrc, static_cast<KelUint16>(i), kVideoPt);
            Buffer payload(std::vector<KelUint8>(200, 7), rig.a);
            EXPECT_NE(0u, KelMediaConnectionSendRtp(a, &h.h, nullptr, &payload.b, KEL_TIME_INFINITE, -1,
                                                    &rig.sideA.aba, nullptr));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        sent = true;
    });
    // The encoder is joined first because it sets the flag the signalling thread waits for.
    encoder.join();
    signalling.join();
    // Loopback may drop datagrams on a busy machine: what arrived is judged.
    auto lastMove = std::chrono::steady_clock::now();
    size_t seen = rig.sideB.received;
    // Ends when all packets have arrived or when a whole second passes without a new one. Each
    // arrival restarts that second, so a slow machine is not cut off while packets still come in.
    while (rig.sideB.received < static_cast<size_t>(kPackets)) {
        const auto now = std::chrono::steady_clock::now();
        if (rig.sideB.received != seen) {
            seen = rig.sideB.received;
            lastMove = now;
        } else if (now - lastMove > std::chrono::seconds(1)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The packet list is filled while the rig runs, so its thread is stopped and joined before the
    // list is read; until then just the counter is looked at.
    stop = true;
    loop.join();
    ASSERT_FALSE(rig.sideB.got.empty());
    for (const MediaPacket &p : rig.sideB.got) {
        EXPECT_TRUE(p.hasTfrc && p.hasSsq) << p.seq;
    }
}

// Encoder threads send on one connection under one adjustment instance while
// the engine's thread runs the receive path of both ends and their RTCP.
TEST(MediaConnectionThreads, SendersOnSeveralThreadsShareOneSessionSequence) {
    MediaRig rig(MediaTransport::Udp, true, true);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideA, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
    ASSERT_TRUE(rig.BuildDescribed(&rig.sideB, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1, 1));
    ASSERT_TRUE(rig.Connect());
    KelMediaConnection *a = &rig.sideA.mc;
    constexpr int kThreads = 3, kEach = 150;
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            rig.Run(5 * kMediaMs);
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes and ends while
        // the threads still use it.
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // A source id per thread lets the receiver tell the threads apart afterwards, and
                // each numbers its own packets from 0.
                Header h(rig.a, kVideoSsrc + static_cast<KelUint32>(t), static_cast<KelUint16>(i), kVideoPt);
                Buffer payload(std::vector<KelUint8>(200, static_cast<KelUint8>(t)), rig.a);
                // The connection is enabled and disabled by all threads between sends, so a send
                // must succeed whichever state it meets.
                EXPECT_NE(0u, KelMediaConnectionSendRtp(a, &h.h, nullptr, &payload.b, KEL_TIME_INFINITE, -1,
                                                        &rig.sideA.aba, nullptr));
                (i % 2 ? KelMediaConnectionEnable : KelMediaConnectionDisable)(a);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (std::thread &s : senders) {
        s.join();
    }
    // Loopback may drop datagrams on a busy machine: wait until everything
    // arrived, or until nothing more has come for a second.
    const size_t sent = kThreads * kEach;
    auto lastMove = std::chrono::steady_clock::now();
    size_t seen = rig.sideB.received;
    // Besides the packet count this waits for a receive bit rate other than zero. The second of
    // silence ends the wait even if that rate stays at zero.
    while (KelMediaConnectionGetRecvBitRate(&rig.sideB.mc) == 0 || rig.sideB.received < sent) {
        const auto now = std::chrono::steady_clock::now();
        if (rig.sideB.received != seen) {
            seen = rig.sideB.received;
            lastMove = now;
        } else if (now - lastMove > std::chrono::seconds(1)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    loop.join();
    // Whatever arrived shows one sequence shared by the threads: no number
    // twice, none beyond what was sent, and each thread's packets numbered in
    // the order that thread sent them.
    ASSERT_FALSE(rig.sideB.got.empty());
    std::set<KelUint32> sequences;
    // The inner map sorts by RTP sequence, which is the order of sending within a thread, because
    // 150 packets from 0 never reach the wrap.
    std::map<KelUint32, std::map<KelUint16, KelUint32>> byThread;  // SSRC -> RTP sequence -> session sequence
    for (const MediaPacket &p : rig.sideB.got) {
        EXPECT_TRUE(p.hasSsq);
        sequences.insert(p.ssq);
        byThread[p.ssrc][p.seq] = p.ssq;
    }
    // A set drops duplicates, so equal sizes mean that no two packets got the same number.
    EXPECT_EQ(rig.sideB.got.size(), sequences.size()) << "no session sequence number twice";
    EXPECT_GE(*sequences.begin(), 1u);
    // The counter starts at 0 and is advanced before use, so 450 sends take the numbers 1 to 450,
    // and lost packets leave gaps but cannot raise the maximum.
    EXPECT_LE(*sequences.rbegin(), static_cast<KelUint32>(sent));
    for (const auto &[ssrc, numbers] : byThread) {
        SCOPED_TRACE(ssrc);
        KelUint32 previous = 0;
        for (const auto &[seq, ssq] : numbers) {
            // The test is greater than, not one more than: numbers between two packets of one
            // thread belong to the other threads or to lost packets.
            EXPECT_GT(ssq, previous) << "RTP sequence " << seq;
            previous = ssq;
        }
    }
    KelMediaConnectionStats stats;
    KelMediaConnectionGetStats(a, &stats);
    // Counts sends and not arrivals, so it must be exactly 450 even when loopback drops some; a
    // lost update between the threads would make it smaller.
    EXPECT_EQ(static_cast<KelUint32>(sent), stats.rtpPacketsSent);
}

}  // namespace
