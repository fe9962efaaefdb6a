// The media session's receive routing and decoder cache, driven by packets
// handed straight to its RTP callback: the least recently active video
// receivers lose their decoders, and a lowered cache size evicts down to it.
// Packets from unknown sources cannot flood the log.
#include <gtest/gtest.h>

#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

using keltest::SessionRig;

// One test-video packet (a whole one-packet picture) from ssrc.
void Deliver(KelClientMediaSession *s, KelUint32 ssrc, KelUint16 seq, KelAllocator *a) {
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, a);
    h.payloadType = keltest::kVideoPt;
    h.sequenceNumber = seq;
    h.timestamp = 3000u * seq;
    h.sourceId = ssrc;
    h.marker = true;
    KelDataBuffer payload;
    KelDataBufferConstruct(&payload, 64, a);
    KelUint8 *p = KelDataBufferGetData(&payload);
    keltest::PutU32(p, seq);
    p[4] = 1;
    p[5] = p[6] = 0;
    p[7] = 0;
    p[8] = 1;
    keltest::PutU32(p + 9, 10);
    p[13] = 0xA5;
    for (KelUint32 k = 0; k < 10; ++k) {
        p[keltest::kTestVideoHeader + k] = keltest::TestVideoPattern(seq, k);
    }
    KelDataBufferSetLength(&payload, keltest::kTestVideoHeader + 10);
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, KEL_SOURCETYPE_VIDEO);
    KelClientMediaSessionOnRtpReceived(KelMediaConnectionGetRtpSession(mc), &h, &payload, false, nullptr);
    KelDataBufferDestruct(&payload);
    KelRtpHeaderDestruct(&h);
}

bool HasDecoder(KelClientMediaSession *s, KelUint32 id) {
    KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, id);
    const bool has = r != nullptr && KelClientReceiverHasDecoder(r);
    if (r != nullptr) {
        KelClientReceiverRemoveReference(r);
    }
    return has;
}

class DecoderCache : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.Build(&rig.sideA, "a@cache", 0x1000));
        s = &rig.sideA.session;
        for (KelUint32 id : ids) {
            KelSource src;
            KelSourceConstruct(&src, KEL_SOURCETYPE_VIDEO, id, rig.a);
            ASSERT_NE(KelClientMediaSessionRegisterRemoteSource(s, &src, nullptr), nullptr);
            KelSourceDestruct(&src);
        }
    }
    SessionRig rig{false, false};
    KelClientMediaSession *s = nullptr;
    const KelUint32 ids[4] = {0xA, 0xB, 0xC, 0xD};
};

TEST_F(DecoderCache, LeastRecentlyActiveReceiverLosesItsDecoder) {
    KelClientMediaSessionSetDecoderCacheSize(s, 2);
    Deliver(s, 0xA, 1, rig.a);
    Deliver(s, 0xB, 1, rig.a);
    EXPECT_TRUE(HasDecoder(s, 0xA));
    EXPECT_TRUE(HasDecoder(s, 0xB));
    Deliver(s, 0xC, 1, rig.a);  // evicts A
    EXPECT_FALSE(HasDecoder(s, 0xA));
    EXPECT_TRUE(HasDecoder(s, 0xB));
    EXPECT_TRUE(HasDecoder(s, 0xC));
    Deliver(s, 0xA, 2, rig.a);  // A again: evicts B, gets a new decoder
    EXPECT_TRUE(HasDecoder(s, 0xA));
    EXPECT_FALSE(HasDecoder(s, 0xB));
    EXPECT_EQ(KelClientMediaSessionGetDecoderCacheCount(s), 2u);
    EXPECT_EQ(rig.sideA.video.decodersCreated, 4);
    EXPECT_EQ(rig.sideA.video.decodersDestroyed, 2);
    EXPECT_EQ(rig.sideA.Of(0xA).size(), 2u);  // both pictures decoded
}

TEST_F(DecoderCache, LoweredSizeEvictsDownToIt) {
    KelClientMediaSessionSetDecoderCacheSize(s, 4);
    for (KelUint32 id : ids) {
        Deliver(s, id, 1, rig.a);
    }
    EXPECT_EQ(KelClientMediaSessionGetDecoderCacheCount(s), 4u);
    KelClientMediaSessionSetDecoderCacheSize(s, 2);
    EXPECT_EQ(KelClientMediaSessionGetDecoderCacheCount(s), 2u);
    EXPECT_FALSE(HasDecoder(s, 0xA));
    EXPECT_FALSE(HasDecoder(s, 0xB));
    // Traffic from the evicted keeps the cache at its new size.
    Deliver(s, 0xA, 2, rig.a);
    Deliver(s, 0xB, 2, rig.a);
    EXPECT_EQ(KelClientMediaSessionGetDecoderCacheCount(s), 2u);
    EXPECT_FALSE(HasDecoder(s, 0xC));
    EXPECT_FALSE(HasDecoder(s, 0xD));
    EXPECT_EQ(rig.sideA.video.decodersCreated - rig.sideA.video.decodersDestroyed, 2);
}

TEST_F(DecoderCache, SizeZeroKeepsEveryDecoderAndUnregisteringLeavesTheCache) {
    for (KelUint32 id : ids) {
        Deliver(s, id, 1, rig.a);
    }
    EXPECT_EQ(KelClientMediaSessionGetDecoderCacheCount(s), 0u);
    for (KelUint32 id : ids) {
        EXPECT_TRUE(HasDecoder(s, id));
    }
    KelClientMediaSessionSetDecoderCacheSize(s, 3);
    Deliver(s, 0xA, 2, rig.a);
    Deliver(s, 0xB, 2, rig.a);
    KelClientMediaSessionUnregisterRemoteSource(s, 0xA);
    EXPECT_EQ(KelClientMediaSessionGetDecoderCacheCount(s), 1u);
    EXPECT_EQ(rig.sideA.remoteRemoved, 1);
    // Unknown sources are counted and dropped.
    Deliver(s, 0xEE, 1, rig.a);
    EXPECT_EQ(KelClientMediaSessionGetDecoderCacheCount(s), 1u);
}

// A flood from one unknown source is one line; a new source in every packet
// is at most ten lines in ten seconds, then one line counting the rest.
TEST_F(DecoderCache, UnknownSourcesAreReportedOnceAndAtMostTenTimesInTenSeconds) {
    keltest::LogCapture log("warning@KelClient");
    const std::string prefix = "Packet received for unknown source ID ";
    for (KelUint16 seq = 1; seq <= 500; ++seq) {
        Deliver(s, 0xEE, seq, rig.a);
        Deliver(s, 0xA, seq, rig.a);  // registered: never reported
    }
    EXPECT_EQ(log.Count(prefix + "238"), 1u);
    EXPECT_EQ(log.Lines().size(), 1u);
    for (KelUint32 ssrc = 0x100; ssrc < 0x100 + 100; ++ssrc) {
        Deliver(s, ssrc, 1, rig.a);
    }
    EXPECT_EQ(log.Find(prefix).size(), 10u);
    EXPECT_EQ(log.Count(prefix + "256"), 1u);  // the first nine new ones
    KelTimeAdvanceTestClock_(10 * 1000 * keltest::kMs);
    Deliver(s, 0x200, 1, rig.a);
    const std::vector<keltest::LogText> texts = log.Texts();
    ASSERT_EQ(texts.size(), 12u);
    EXPECT_EQ(texts[10].message, "91 more packets received for unknown source IDs in 10 s");
    EXPECT_EQ(texts[11].message, prefix + "512");
}

}  // namespace
