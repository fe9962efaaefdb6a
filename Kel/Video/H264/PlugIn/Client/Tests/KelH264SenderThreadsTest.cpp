// The H.264 encoder plug-in behind the call engine's senders, coding on its
// own thread with slices on several threads: a camera streams all along
// while a screen share is started and stopped again and again and the
// camera's size and rate change between shares. The first packet of every
// new sender asks all senders for their nominal rate from a slice thread,
// while each encoding thread holds its encoder's lock and waits for its
// slices; nothing may wait on that lock there. A share that stops sending
// fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/Tests/KelH264EncoderPlugInTestSupport.h"

namespace {

using keltest::SessionRig;

constexpr const char *kMime = "H264-SVC";
constexpr KelUint32 kWidth = 320, kHeight = 192;
constexpr KelUint32 kShareId = 0x1A00;
constexpr int kShares = 50;

// The plug-in as the call engine makes it (its own encoding thread), with
// up to four slice threads per picture.
KelEncoder *CreateThreaded(const KelSource *source, const KelMedia *media, KelClientSender *sender, void *userData,
                           KelAllocator *allocator) {
    KelEncoder *e = KelH264SvcEncoderPlugInCreate(source, media, sender, userData, allocator);
    if (e == nullptr) {
        return nullptr;
    }
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(e);
    KelH264EncCfg cfg;
    KelH264EncCfgConstructDefault(&cfg);
    KelH264SvcEncoderPlugInGetEncCfg(p, &cfg);
    KelH264EncCfgSetResolution(&cfg, kWidth, kHeight);
    KelH264EncCfgSetMaxThreads(&cfg, 4);
    KelH264EncSLyrCfg layer;
    KelH264EncSLyrCfgConstructDefault(&layer);
    KelH264EncSLyrCfgSetSMode(&layer, 1);
    const KelH264EncSLyrCfg *list[2] = {&layer, nullptr};
    EXPECT_TRUE(KelH264SvcEncoderPlugInSetParams(p, &cfg, list));
    KelH264EncSLyrCfgDestruct(&layer);
    KelH264EncCfgDestruct(&cfg);
    return e;
}
const KelEncoderPlugIn *ThreadedEncoderPlugIn() {
    static const KelEncoderPlugIn table = [] {
        KelEncoderPlugIn t = *KelH264SvcEncoderPlugInGetPlugIn();
        t.create = CreateThreaded;
        return t;
    }();
    return &table;
}

KelUint32 PacketsSent(KelClientMediaSession *session, KelUint32 id) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(session, id);
    if (sender == nullptr) {
        return 0;
    }
    KelClientSendStats stats;
    KelClientSenderGetStats(sender, &stats);
    KelClientSenderRemoveReference(sender);
    return KelClientSendStatsGetPacketsSent(&stats);
}

// Feeds one source a clip's pictures in a loop on its own thread, as a
// capture thread does, until stopped.
struct Feeder {
    KelClientMediaSession *session;
    KelUint32 id;
    const std::vector<kelh264plugin::Frame> *clip;
    KelAllocator *heap;
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread thread;

    void Start() {
        thread = std::thread([this] {
            for (int n = 0; !stop; ++n) {
                KelYuv420Image image;
                if (KelYuv420ImageConstruct(&image, kWidth, kHeight, KelPlanarAllocatorGetDefault(), heap) == nullptr) {
                    return;
                }
                KelYuv420ImageCopyFromI420(&image, (*clip)[static_cast<size_t>(n) % clip->size()].data(), kWidth,
                                           kHeight);
                KelVideoFrame frame;
                const KelTime at = static_cast<KelTime>(n) * 33 * keltest::kMs;
                KelVideoFrameConstruct(&frame, &image, 1, 1, at, 1000 + at, heap);
                KelClientMediaSessionSendFrameEx(session, id, KelVideoFrameGetBase(&frame));
                KelVideoFrameDestruct(&frame);
                KelYuv420ImageDestruct(&image);
                ++fed;
                std::this_thread::yield();
            }
        });
    }
    void Stop() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// A hang is a failure, not a stuck run: the bound is far above what a share's
// first packets take on a loaded machine.
template <typename Done>
void WaitOrFail(Done done, const char *what, int share) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "%s did not happen in share %d: the sending threads are stuck\n", what, share);
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class H264SenderThreads : public kelh264plugin::Started {};

TEST_F(H264SenderThreads, SharesStartAndStopWhileSlicesAreSent) {
    const std::vector<kelh264plugin::Frame> clip = kelh264plugin::Clip(kWidth, kHeight, 8);
    if (clip.empty()) {
        GTEST_SKIP() << "ffmpeg (lavfi) missing";
    }
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    SessionRig rig(false, false);
    ASSERT_TRUE(rig.ok);
    rig.videoName = kMime;
    rig.videoResolution = {kWidth, kHeight};
    rig.registerVideo = [](keltest::RigSide *side) {
        KelClientMediaSessionRegisterEncoderPlugIn(&side->session, kMime, ThreadedEncoderPlugIn(), nullptr);
        KelClientMediaSessionRegisterDecoderPlugIn(&side->session, kMime, KelH264SvcDecoderPlugInGetPlugIn(), nullptr);
    };
    ASSERT_TRUE(rig.Start());
    KelClientMediaSession *a = &rig.sideA.session;

    Feeder camera{a, rig.sideA.videoId, &clip, rig.a};
    camera.Start();
    WaitOrFail([&] { return PacketsSent(a, rig.sideA.videoId) > 0; }, "the camera's first packet", -1);

    std::mt19937 random(seed);
    KelMedia media;
    KelMediaConstruct(&media, keltest::kVideoPt, kMime, rig.a);
    KelMediaSetClockRate(&media, keltest::kTestVideoClockRate);
    KelMediaSetNumberOfChannels(&media, 1);
    for (int share = 0; share < kShares; ++share) {
        KelSource source;
        KelSourceConstruct(&source, KEL_SOURCETYPE_VIDEO, kShareId, rig.a);
        KelSourceSetNameCStr(&source, "screen");
        KelInt status = -1;
        ASSERT_NE(KelClientMediaSessionRegisterLocalSource(a, &source, nullptr, &status), nullptr) << "share " << share;
        KelSourceDestruct(&source);
        ASSERT_TRUE(KelClientMediaSessionSelectEncoder(a, kShareId, &media)) << "share " << share;
        const KelEncoderResolution full{kWidth, kHeight};
        KelClientMediaSessionEnableEncoder(a, kShareId, &full, 15);
        Feeder screen{a, kShareId, &clip, rig.a};
        screen.Start();

        // The camera changes while the share's first pictures are coded.
        const KelUint32 rates[] = {150000, 400000, 900000};
        KelClientSender *cameraSender = KelClientMediaSessionGetSendStream(a, rig.sideA.videoId);
        ASSERT_NE(cameraSender, nullptr);
        const KelEncoderResolution sizes[] = {{kWidth, kHeight}, {kWidth / 2, kHeight / 2}};
        KelClientSenderSetTargetResolution(cameraSender, &sizes[random() % 2]);
        KelClientSenderSetTargetFrameRate(cameraSender, 15 + random() % 16);
        KelClientSenderSetTargetBitRate(cameraSender, rates[random() % 3]);
        KelClientSenderRemoveReference(cameraSender);

        const KelUint32 cameraBefore = PacketsSent(a, rig.sideA.videoId);
        WaitOrFail([&] { return PacketsSent(a, kShareId) >= 3; }, "the share's first packets", share);
        WaitOrFail([&] { return PacketsSent(a, rig.sideA.videoId) > cameraBefore; }, "the camera's next packet",
                   share);
        (void)KelClientMediaSessionGetNominalBitRate(a, KEL_SOURCETYPE_VIDEO);

        // Stop sharing as the capturer does: its thread ends, then the source goes.
        screen.Stop();
        KelClientMediaSessionDisableEncoder(a, kShareId);
        KelClientMediaSessionClearEncoder(a, kShareId);
        KelClientMediaSessionUnregisterLocalSource(a, kShareId);
    }
    KelMediaDestruct(&media);
    camera.Stop();
    EXPECT_GT(camera.fed.load(), kShares);
}

}  // namespace
