// The call engine's threads: capture threads submit frames while the
// socket/timer loop runs reception, shaping and feedback; a decoder thread
// asks for media times while the loop applies sender reports. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Kel/Testing/KelTestSessionRig.h"

namespace {

using keltest::Delivered;
using keltest::kMs;
using keltest::SessionRig;
using keltest::TestPicture;

TEST(ClientMediaSessionThreads, CaptureThreadsAndTheLoopRunAtOnce) {
    SessionRig rig(false, true);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.Start());
    // The threads, not the rate control, are under test: the uplink takes
    // the pictures' burst (216 kbit) beside audio's share without the video
    // shaper's delay pausing the camera or dropping a picture.
    ASSERT_TRUE(KelClientMediaSessionSetStartingSendBandwidth(&rig.sideA.session, 2000000));
    constexpr int kBlocks = 30, kPictures = 15;
    std::atomic<int> refused{0};
    std::atomic<int> running{2};
    std::thread audio([&] {
        for (int k = 0; k < kBlocks; ++k) {
            std::vector<KelInt16> block(160, static_cast<KelInt16>(100 * k));
            refused += rig.SendAudio(&rig.sideA, block) != KEL_CLIENT_SEND_OK;
        }
        --running;
    });
    std::thread video([&] {
        for (KelUint32 k = 0; k < kPictures; ++k) {
            refused += rig.SendVideo(&rig.sideA, TestPicture{k, false, 1800}) != KEL_CLIENT_SEND_OK;
        }
        --running;
    });
    while (running > 0) {
        rig.Run(5 * kMs);
    }
    audio.join();
    video.join();
    rig.Run(500 * kMs);
    EXPECT_EQ(refused, 0);
    const std::vector<Delivered> pictures = rig.sideB.Of(rig.sideA.videoId);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kPictures));
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].sequence, i);
    }
    const std::vector<Delivered> blocks = rig.sideB.Of(rig.sideA.audioId);
    ASSERT_EQ(blocks.size(), static_cast<size_t>(kBlocks));
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].elapsed, static_cast<KelTime>(i) * 20 * kMs);
    }
}

// The sender-report mapping and the elapsed-time state are shared between
// the loop (sender reports) and a decoder thread (frame times).
TEST(ClientMediaSessionThreads, SenderReportsAndDecoderTimesOnTwoThreads) {
    SessionRig rig(false, false);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.Build(&rig.sideA, "a@threads", 0x1000));
    KelSource src;
    KelSourceConstruct(&src, KEL_SOURCETYPE_VIDEO, 0x77, rig.a);
    KelClientReceiver *r = KelClientMediaSessionRegisterRemoteSource(&rig.sideA.session, &src, nullptr);
    KelSourceDestruct(&src);
    ASSERT_NE(r, nullptr);
    std::thread loop([&] {
        for (KelUint32 i = 1; i <= 2000; ++i) {
            KelRtcpSr sr{};
            sr.ntpTimestamp = (static_cast<KelUint64>(3900000000u + i) << 32);
            sr.rtpTimestamp = 90000 * i;
            KelClientReceiverProcessSenderReport(r, &sr);
        }
    });
    KelTime last = -1;
    for (KelUint32 i = 0; i < 2000; ++i) {
        const KelTime elapsed = KelClientReceiverGetElapsedTime(r, 3000 * i, 90000);
        EXPECT_GT(elapsed, last);
        last = elapsed;
        KelClientReceiverGetNtpTimestamp(r, 3000 * i);
        KelClientReceiverPacketsLost(r, 1);
    }
    loop.join();
    KelClientReceiveStats stats;
    KelClientReceiverGetStats(r, &stats);
    EXPECT_EQ(KelClientReceiveStatsGetPacketsLost(&stats), 2000u);
}

}  // namespace
