// Bit-rate allocation: a type's target split among its senders, and the
// uplink split among audio and video with the shapers' rates, on the
// reallocation timer of the test clock.
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "Kel/Client/KelBandwidthReallocation.h"
#include "Kel/Testing/KelTestSessionRig.h"

namespace {

using keltest::kMs;
using keltest::SessionRig;

class Allocation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.Build(&rig.sideA, "a@alloc", 0x1000));
        s = &rig.sideA.session;
        audioStats.bitRateMin = 8000;
        audioStats.bitRateMax = 64000;
        audioStats.preferred = 64000;
        KelClientMediaSessionRegisterEncoderPlugIn(s, "X-TEST-AUDIO", keltest::TestVideoEncoderPlugIn(), &audioStats);
    }
    KelClientSender *AddSender(KelUint32 id, KelSourceType type, const char *codec) {
        KelSource src;
        KelSourceConstruct(&src, type, id, rig.a);
        KelInt status = -1;
        KelClientSender *sender = KelClientMediaSessionRegisterLocalSource(s, &src, nullptr, &status);
        KelSourceDestruct(&src);
        EXPECT_EQ(status, KEL_CLIENT_REGISTER_OK);
        KelMedia m;
        KelMediaConstruct(&m, 100, codec, rig.a);
        EXPECT_TRUE(KelClientMediaSessionSelectEncoder(s, id, &m));
        KelMediaDestruct(&m);
        KelClientMediaSessionEnableEncoder(s, id, nullptr, 0);
        return sender;
    }
    SessionRig rig{false, false};
    KelClientMediaSession *s = nullptr;
    keltest::TestVideoStats audioStats;
};

// Two video senders with maximum rates 1 and 3 Mbit/s, neither sent yet
// (utilisation 100 %), share 2 Mbit/s as 25 % and 75 %.
TEST_F(Allocation, TargetSplitsByMaximumRate) {
    KelClientSender *one = AddSender(0x10, KEL_SOURCETYPE_VIDEO, keltest::kTestVideoName);
    KelClientSender *three = AddSender(0x20, KEL_SOURCETYPE_VIDEO, keltest::kTestVideoName);
    rig.sideA.video.bitRateMax = 4000000;
    ASSERT_TRUE(KelClientMediaSessionSetMaxEncodeBitRateSource(s, 0x10, 1000000));
    ASSERT_TRUE(KelClientMediaSessionSetMaxEncodeBitRateSource(s, 0x20, 3000000));
    KelClientMediaSessionSetTargetEncodeBitRate(s, KEL_SOURCETYPE_VIDEO, 2000000);
    EXPECT_EQ(KelClientSenderGetTargetBitRate(one), 500000u);
    EXPECT_EQ(KelClientSenderGetTargetBitRate(three), 1500000u);
    EXPECT_EQ(KelClientMediaSessionGetTargetEncodeBitRate(s, KEL_SOURCETYPE_VIDEO), 2000000u);
    // A share above a sender's maximum goes to the others through the reserve.
    KelClientMediaSessionSetTargetEncodeBitRate(s, KEL_SOURCETYPE_VIDEO, 6000000);
    EXPECT_EQ(KelClientSenderGetTargetBitRate(one), 1000000u);
    EXPECT_EQ(KelClientSenderGetTargetBitRate(three), 3000000u);
    // Target 0 pauses nobody that has not sent, and gives both 0.
    KelClientMediaSessionSetTargetEncodeBitRate(s, KEL_SOURCETYPE_VIDEO, 0);
    EXPECT_EQ(KelClientSenderGetTargetBitRate(one), 0u);
    EXPECT_FALSE(KelClientSenderIsPaused(one));
}

// A target of 0 pauses a sender that has sent, with the sender lock free:
// an encoder's coding thread holds the encoder's own lock while it sends,
// and sending takes the sender lock.
TEST(AllocationInACall, TargetZeroPausesASenderThatHasSentOutsideTheSenderLock) {
    SessionRig rig{false, false};
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.Start());
    KelClientMediaSession *s = &rig.sideA.session;
    KelClientSender *video = KelClientMediaSessionGetSendStream(s, rig.sideA.videoId);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(rig.SendVideo(&rig.sideA, keltest::TestPicture{0, false, 2500}), KEL_CLIENT_SEND_OK);
    ASSERT_TRUE(KelClientSenderHasStartedEncoding(video));
    int pauses = 0;
    bool lockFree = false;
    rig.sideA.video.onPause = [&] {
        ++pauses;
        std::thread other([&] {
            lockFree = pthread_mutex_trylock(&s->senderLock.mutex) == 0;
            if (lockFree) {
                pthread_mutex_unlock(&s->senderLock.mutex);
            }
        });
        other.join();
    };
    KelClientMediaSessionSetTargetEncodeBitRate(s, KEL_SOURCETYPE_VIDEO, 0);
    rig.sideA.video.onPause = nullptr;
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(lockFree);
    EXPECT_TRUE(KelClientSenderIsPaused(video));
    EXPECT_EQ(KelClientSenderGetTargetBitRate(video), 0u);
    KelClientSenderRemoveReference(video);
}

// Available 1 Mbit/s, audio range 8-64 kbit/s: audio gets 64 kbit/s and video
// the 936 kbit/s left, as its shaper's rate and its encoder target. The
// reallocation timer applies a new available bandwidth within 100 ms.
TEST_F(Allocation, UplinkSplitFollowsTheAvailableBandwidthOnTheTimer) {
    AddSender(0x10, KEL_SOURCETYPE_AUDIO, "X-TEST-AUDIO");
    KelClientSender *video = AddSender(0x20, KEL_SOURCETYPE_VIDEO, keltest::kTestVideoName);
    KelBandwidthManager *m = KelClientMediaSessionGetBandwidthManager(s);
    KelAbaSetSendBandwidth(KelClientMediaSessionGetAba(s), 1000000);
    KelBandwidthReallocationCalculate(s);
    EXPECT_EQ(KelBandwidthManagerGetAvailBandwidth(m, KEL_SOURCETYPE_AUDIO), 64000u);
    EXPECT_EQ(KelBandwidthManagerGetAvailBandwidth(m, KEL_SOURCETYPE_VIDEO), 936000u);
    EXPECT_EQ(KelClientMediaSessionGetTargetEncodeBitRate(s, KEL_SOURCETYPE_VIDEO), 936000u);
    EXPECT_EQ(KelClientSenderGetTargetBitRate(video), 936000u);
    KelUint32 available, target, offered, retransmitted, sent, shaper;
    KelClientMediaSessionGetBandwidthSummary(s, KEL_SOURCETYPE_VIDEO, 0, 0, &available, &target, &offered,
                                             &retransmitted, &sent, &shaper);
    EXPECT_EQ(available, 936000u);
    EXPECT_EQ(target, 936000u);

    KelVector_KelConnection none;
    KelVectorConstructDefault(&none, rig.a);
    KelClientMediaSessionConnect(s, &none, true);  // starts the timer
    KelVectorDestruct(&none);
    KelAbaSetSendBandwidth(KelClientMediaSessionGetAba(s), 500000);
    rig.Run(100 * kMs);
    EXPECT_EQ(KelBandwidthManagerGetAvailBandwidth(m, KEL_SOURCETYPE_VIDEO), 436000u);
    EXPECT_EQ(KelClientSenderGetTargetBitRate(video), 436000u);
}

// The one-walk reading of every type's enabled sources and maximum rate gives
// what the per-type reads give, a disabled sender left out.
TEST_F(Allocation, SendTypeLimitsMatchThePerTypeReads) {
    AddSender(0x10, KEL_SOURCETYPE_AUDIO, "X-TEST-AUDIO");
    AddSender(0x20, KEL_SOURCETYPE_VIDEO, keltest::kTestVideoName);
    AddSender(0x30, KEL_SOURCETYPE_VIDEO, keltest::kTestVideoName);
    AddSender(0x40, KEL_SOURCETYPE_VIDEO, keltest::kTestVideoName);
    ASSERT_TRUE(KelClientMediaSessionSetMaxEncodeBitRateSource(s, 0x20, 700000));
    ASSERT_TRUE(KelClientMediaSessionSetMaxEncodeBitRateSource(s, 0x30, 900000));
    KelClientMediaSessionDisableEncoder(s, 0x40);
    KelUint32 enabled[kelClientMediaSessionSourceTypes], limits[kelClientMediaSessionSourceTypes];
    KelClientMediaSessionGetSendTypeLimits(s, enabled, limits);
    EXPECT_EQ(enabled[KEL_SOURCETYPE_VIDEO], 2u);
    EXPECT_EQ(limits[KEL_SOURCETYPE_VIDEO], 1600000u);
    EXPECT_EQ(limits[KEL_SOURCETYPE_AUDIO], 64000u);
    for (KelUint32 t = 0; t < kelClientMediaSessionSourceTypes; ++t) {
        EXPECT_EQ(enabled[t], KelClientMediaSessionGetNumEnabledSources(s, t)) << "type " << t;
        EXPECT_EQ(limits[t], KelClientMediaSessionGetMaxEncodeBitRate(s, t)) << "type " << t;
    }
}

// A source's maximum reads back as stored; unset, it is the encoder's
// preferred rate; an unknown source has none.
TEST_F(Allocation, SourceMaximumReadsBackOrFallsBackToThePreferredRate) {
    AddSender(0x10, KEL_SOURCETYPE_VIDEO, keltest::kTestVideoName);
    struct Case {
        KelUint32 source;
        KelInt32 stored;  // -1: none stored
        KelInt32 expected;
    } cases[] = {
        {0x10, 750000, 750000},
        {0x10, -1, 1000000},  // the test encoder's preferred rate
        {0x99, 5, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(KelClientMediaSessionSetMaxEncodeBitRateSource(s, c.source, c.stored), c.source == 0x10);
        EXPECT_EQ(KelClientMediaSessionGetMaxEncodeBitRateSource(s, c.source), c.expected);
    }
}

// Pace limits reach the sender's encoder; the sender's name is its source's.
TEST_F(Allocation, SenderForwardsPaceLimitsAndNamesItsSource) {
    KelClientSender *sender = AddSender(0x10, KEL_SOURCETYPE_VIDEO, keltest::kTestVideoName);
    const KelEncoderResolution low{160, 120}, high{1280, 720};
    KelClientSenderSetPaceParams(sender, &low, &high, 5, 24, 0, 0, 0, 0);
    EXPECT_EQ(rig.sideA.video.paceMaxFrameRate, 24u);
    KelClientMediaSessionSetEncoderPaceParams(s, 0x10, &low, &high, 5, 15, 0, 0, 0, 0);
    EXPECT_EQ(rig.sideA.video.paceMaxFrameRate, 15u);
    EXPECT_STREQ(KelStringGetCStr(KelClientSenderGetSourceName(sender)), KelClientSenderGetSourceNameCStr(sender));
}

// Receive bandwidth is only offered while automatic receive bandwidth runs;
// the const lookup finds the connection FindConnection does; transmit
// extension elements are 0 to 2.
TEST_F(Allocation, ReceiveBandwidthAndConnectionQueries) {
    KelClientMediaSessionDisableAutoRecvBandwidth(s);
    EXPECT_EQ(KelClientMediaSessionGetAvailableRecvBandwidth(s), 0xFFFFFFFFu);
    for (KelUint32 type : {KelUint32{KEL_SOURCETYPE_AUDIO}, KelUint32{KEL_SOURCETYPE_VIDEO}, kelClientMediaSessionSourceTypes}) {
        SCOPED_TRACE(type);
        const KelClientMediaSession *cs = s;
        EXPECT_EQ(KelClientMediaSessionGetConnectionByTypeConst(cs, type), KelClientMediaSessionFindConnection(s, type));
        EXPECT_FALSE(KelClientMediaSessionIsTxRtpExtensionSet(s, type, 3));  // only elements 0 to 2
    }
    EXPECT_NE(KelClientMediaSessionGetConnectionByTypeConst(s, KEL_SOURCETYPE_VIDEO), nullptr);
    EXPECT_EQ(KelClientMediaSessionGetConnectionByTypeConst(s, kelClientMediaSessionSourceTypes), nullptr);
}

TEST_F(Allocation, ChannelStateDiagnosticsText) {
    KelString text;
    KelStringConstructDefault(&text, rig.a);
    KelAbaSetSendBandwidth(KelClientMediaSessionGetAba(s), KEL_ABA_RATE_UNSET);
    ASSERT_TRUE(KelClientMediaSessionRunChannelStateDiagnostics(s, &text));
    EXPECT_STREQ(KelStringGetCStr(&text), " Good uplink channel: Increase your Tx Bandwidth to 110000.");
    KelAbaSetSendBandwidth(KelClientMediaSessionGetAba(s), 1234567);
    ASSERT_TRUE(KelClientMediaSessionRunChannelStateDiagnostics(s, &text));
    EXPECT_STREQ(KelStringGetCStr(&text), " Your available bandwidth is 1234.");
    KelStringDestruct(&text);
}

TEST(BandwidthReallocation, DelayPercentageFollowsItsTable) {
    const std::pair<KelUint32, KelUint32> cases[] = {
        {0, 5}, {19, 5}, {20, 10}, {50, 20}, {100, 22}, {300, 30}, {500, 50}, {600, 60}, {900, 75}, {1000, 100},
        {5000, 100},
    };
    for (auto [delay, percent] : cases) {
        EXPECT_EQ(KelBandwidthReallocationDelayPercentage(delay), percent) << delay << " ms";
    }
}

}  // namespace
