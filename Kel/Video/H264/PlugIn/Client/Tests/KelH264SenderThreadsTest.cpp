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
#include <condition_variable>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/Tests/KelH264EncoderPlugInTestSupport.h"

namespace kelh264senderthreads {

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
    Feeder(KelClientMediaSession *s, KelUint32 source, const std::vector<kelh264plugin::Frame> *pictures, KelAllocator *a)
        : session(s), id(source), clip(pictures), heap(a) {}
    KelClientMediaSession *session;
    KelUint32 id;
    const std::vector<kelh264plugin::Frame> *clip;
    KelAllocator *heap;
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::atomic<KelInt> last{0};  // the status of the last picture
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
                const KelTime at = KelTimeGetCurrentMonotonicTime();
                KelVideoFrameConstruct(&frame, &image, 1, 1, at, KelTimeGetCurrentWallTime(), heap);
                last = KelClientMediaSessionSendFrameEx(session, id, KelVideoFrameGetBase(&frame));
                KelVideoFrameDestruct(&frame);
                KelYuv420ImageDestruct(&image);
                ++fed;
                // A camera's pace, about 60 pictures a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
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

// A hang is a failure, not a stuck run: a thread of its own watches the
// test's steps (a stuck sender also stops the test thread, which reads the
// senders' statistics) and ends the program when one has taken a minute, far
// above what a share's first packets take on a loaded machine.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable changed;
    std::string step = "the start";
    int steps = 0;
    bool done = false;
    std::function<std::string()> state;
    std::thread thread;

    Watchdog() {
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!done) {
                const int seen = steps;
                if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return done || steps != seen; })) {
                    std::fprintf(stderr, "%s did not happen: the sending threads are stuck (%s)\n", step.c_str(),
                                 state ? state().c_str() : "");
                    std::fflush(stderr);
                    std::_Exit(1);
                }
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }
    void Next(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex);
        step = what;
        ++steps;
        changed.notify_all();
    }
    template <typename Done>
    void WaitFor(Done done, const std::string &what) {
        Next(what);
        while (!done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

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
    // The encoders pace by the clock, as in a call: the rig's still test
    // clock would hold every picture back once the first ones spent the rate.
    KelTimeSetTestClock_(false, 0);
    KelClientMediaSession *a = &rig.sideA.session;

    Feeder camera{a, rig.sideA.videoId, &clip, rig.a};
    camera.Start();
    Watchdog watchdog;
    watchdog.state = [&camera] {
        return "camera: " + std::to_string(camera.fed.load()) + " pictures, last status " +
               std::to_string(camera.last.load());
    };
    watchdog.WaitFor([&] { return PacketsSent(a, rig.sideA.videoId) > 0; }, "the camera's first packet");

    std::mt19937 draw(seed);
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
        KelClientSenderSetTargetResolution(cameraSender, &sizes[draw() % 2]);
        KelClientSenderSetTargetFrameRate(cameraSender, 15 + draw() % 16);
        KelClientSenderSetTargetBitRate(cameraSender, rates[draw() % 3]);
        KelClientSenderRemoveReference(cameraSender);

        // The camera's capture thread keeps handing pictures over (the session
        // may pause the camera while the share takes the rate: that returns too).
        const int cameraBefore = camera.fed.load();
        const std::string in = " in share " + std::to_string(share);
        watchdog.WaitFor([&] { return PacketsSent(a, kShareId) >= 3; }, "the share's first packets" + in);
        watchdog.WaitFor([&] { return camera.fed.load() > cameraBefore + 2; }, "the camera's next pictures" + in);
        (void)KelClientMediaSessionGetNominalBitRate(a, KEL_SOURCETYPE_VIDEO);

        // Stop sharing as the capturer does: its thread ends, then the source goes.
        watchdog.Next("the share's stop" + in);
        screen.Stop();
        KelClientMediaSessionDisableEncoder(a, kShareId);
        KelClientMediaSessionClearEncoder(a, kShareId);
        KelClientMediaSessionUnregisterLocalSource(a, kShareId);
    }
    KelMediaDestruct(&media);
    watchdog.Next("the camera's stop");
    camera.Stop();
    EXPECT_GT(camera.fed.load(), kShares);
}

}  // namespace kelh264senderthreads
