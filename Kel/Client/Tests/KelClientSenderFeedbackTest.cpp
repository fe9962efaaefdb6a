// The sender's answers to feedback over a live pair of sessions: a NACK is
// answered by RTX once per round trip, a NACK for a packet first sent more
// than 5 s ago by an intra picture, and a repeated FIR within two round
// trips is ignored.
#include <gtest/gtest.h>

#include "Kel/Testing/KelTestSessionRig.h"

namespace {

using keltest::kMs;
using keltest::SessionRig;
using keltest::TestPicture;

class SenderFeedback : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.Start());
        for (KelUint32 k = 0; k < 3; ++k) {
            ASSERT_EQ(rig.SendVideo(&rig.sideA, TestPicture{k, false, 500}), KEL_CLIENT_SEND_OK);
            rig.Run(33 * kMs);
        }
        sender = KelClientMediaSessionGetSendStream(&rig.sideA.session, rig.sideA.videoId);
        ASSERT_NE(sender, nullptr);
        lastSeq = KelRtpPacketCacheGetLastSeqNo(&sender->packetCache);
    }
    void TearDown() override {
        if (sender != nullptr) {
            KelClientSenderRemoveReference(sender);
        }
    }
    KelClientSendStats Stats() {
        KelClientSendStats s;
        KelClientSenderGetStats(sender, &s);
        return s;
    }
    KelUint32 SecondaryPacketsAtB() {
        KelClientReceiveStats s;
        KelClientMediaSessionGetClientReceiveStats(&rig.sideB.session, rig.sideA.videoId, &s);
        return KelClientReceiveStatsGetPacketsReceived(&s);
    }
    SessionRig rig{false, true};
    KelClientSender *sender = nullptr;
    KelUint16 lastSeq = 0;
};

TEST_F(SenderFeedback, NackIsAnsweredOncePerRoundTripThenByIntraWhenTooOld) {
    const KelUint32 before = SecondaryPacketsAtB();
    const size_t pictures = rig.sideB.Of(rig.sideA.videoId).size();
    KelClientSenderProcessNack(sender, lastSeq);
    rig.Run(20 * kMs);
    EXPECT_EQ(SecondaryPacketsAtB(), before + 1);  // the RTX packet
    // Unwrapped to the original packet, it completes its (one-packet) picture again.
    EXPECT_EQ(rig.sideB.Of(rig.sideA.videoId).size(), pictures + 1);
    KelClientSenderProcessNack(sender, lastSeq);   // within the round trip (at least 50 ms)
    rig.Run(20 * kMs);
    EXPECT_EQ(SecondaryPacketsAtB(), before + 1);
    rig.Run(1100 * kMs);                            // beyond any clamped round trip (at most 1 s)
    KelClientSenderProcessNack(sender, lastSeq);
    rig.Run(20 * kMs);
    EXPECT_EQ(SecondaryPacketsAtB(), before + 2);
    const KelClientSendStats stats = Stats();
    EXPECT_EQ(KelClientSendStatsGetDistinctPacketsRetransmitted(&stats), 1u);
    EXPECT_EQ(KelClientSendStatsGetDistinctNacksRcvd(&stats), 1u);
    EXPECT_EQ(KelClientSendStatsGetNacksRcvd(&stats), 3u);
    EXPECT_EQ(rig.sideA.video.intraRequests, 0);
    rig.Run(5000 * kMs);  // now first sent more than 5 s ago
    KelClientSenderProcessNack(sender, lastSeq);
    EXPECT_EQ(rig.sideA.video.intraRequests, 1);
    EXPECT_EQ(SecondaryPacketsAtB(), before + 2);
}

TEST_F(SenderFeedback, RepeatedFirWithinTwoRoundTripsIsIgnored) {
    KelClientSenderProcessFir(sender, 7);
    EXPECT_EQ(rig.sideA.video.intraRequests, 1);
    KelClientSenderProcessFir(sender, 7);
    EXPECT_EQ(rig.sideA.video.intraRequests, 1);
    KelClientSenderProcessFir(sender, 8);  // a new request
    EXPECT_EQ(rig.sideA.video.intraRequests, 2);
    rig.Run(2100 * kMs);
    KelClientSenderProcessFir(sender, 8);
    EXPECT_EQ(rig.sideA.video.intraRequests, 3);
    const KelClientSendStats stats = Stats();
    EXPECT_EQ(KelClientSendStatsGetFirsRcvd(&stats), 3u);
}

}  // namespace
