// Cameras through the real V4L2 back end, played by the scripted table:
// capability lists, the start and stop sequences, frames, faults, and the
// camera list over a watched temporary device directory.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Kel/DeviceManager/KelVideoCapturer.h"
#include "Kel/DeviceManager/KelVideoCapturerManager.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/DeviceManager/Tests/KelDeviceTestSupport.h"
#include "Kel/Testing/KelTestV4l2Script.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Video/Common/KelYuv420.h"

namespace keltest {
namespace {

using Cap = std::tuple<std::string, KelUint32, KelUint32, KelInt64>;

// Four characters, as in YUYV or *420, and a terminating zero. The std::string is built before
// text goes out of scope.
std::string FormatText(KelMediaFormat f) {
    char text[5];
    return KelMediaFormatToCStr(&f, text);
}

std::vector<Cap> Capabilities(KelVideoCapturer *c) {
    std::vector<Cap> out;
    for (KelSizeT i = 0; i < KelVideoCapturerGetNumOfCapabilities(c); ++i) {
        const KelVideoCapturerCapability *cap = KelVideoCapturerGetCapabilityAt(c, i);
        out.emplace_back(FormatText(cap->mediaFormat), cap->width, cap->height, cap->frameInterval);
    }
    return out;
}

// Faults, padding and device capabilities keep the script's defaults; a test that needs others
// sets them on the returned node before Add. The bus string is what the capturer later reports as
// its id.
ScriptNode Node(const char *file, const char *card, const char *bus, std::vector<ScriptFormat> formats) {
    ScriptNode n;
    n.file = file;
    n.card = card;
    n.bus = bus;
    n.formats = std::move(formats);
    return n;
}

// The false marks the format as native, not emulated by the library. A YUYV pixel takes 2 bytes,
// so the default row of 64 pixels is 128 bytes.
ScriptFormat Yuyv(std::vector<v4l2_frmivalenum> intervals, KelUint32 width = 64, KelUint32 height = 48) {
    return {V4L2_PIX_FMT_YUYV, false, {{width, height, std::move(intervals)}}};
}

// What a frame callback saw.
struct Seen {
    std::string format;
    KelInt32 width, height;
    KelTime elapsed;
    bool mirrored;
    bool patternOk;  // the bytes (or the luma of a converted frame) match the script's pattern
    int frame;
};

// Checks and stores frames on the capturer's thread while the test thread waits in WaitFor or
// copies the list with All. The byte check runs before the lock is taken and reads stride
// unguarded, so stride must be set before the start.
class Recorder {
  public:
    static void Callback(KelVideoCapturer *, KelVideoFrame *frame, void *userData) {
        static_cast<Recorder *>(userData)->Add(frame);
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return ready_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    }
    std::vector<Seen> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // 0 turns the check of unconverted frames off, for a real camera whose picture is not the
    // script's pattern.
    KelUint32 stride = 0;  // row bytes of the script's buffers

  private:
    void Add(KelVideoFrame *frame) {
        Seen s{FormatText(KelVideoFrameGetFormat(frame)), KelVideoFrameGetWidth(frame), KelVideoFrameGetHeight(frame),
               KelVideoFrameGetElapsedTime(frame), KelVideoFrameGetMirrored(frame) != 0, true, -1};
        // Frames are numbered by their time stamps, from 1 second on in steps of 33.333 ms:
        // 1.066666 s gives 66666000 / 33333000 = 2. That number selects the pattern the bytes must
        // match.
        const int n = static_cast<int>((s.elapsed - KelTimeSecs(1)) / 33333000);
        s.frame = n;
        if (KelVideoFrameGetFormat(frame) == kelMediaFormat_Yuv420Image) {
            // Here the frame holds an image object, not plain bytes. In YUYV the luma of pixel x
            // is byte 2 * x of the row, so pixel 3 is compared with source byte 6; rows are
            // stepped by the image's own pitch, which may be wider than the picture.
            auto *image = static_cast<KelYuv420Image *>(KelVideoFrameGetFrame(frame));
            const KelUint8 *y = KelYuv420ImageGetStartPixelY(image);
            for (KelInt32 row = 0; row < s.height; ++row)
                for (KelInt32 x = 0; x < s.width; ++x)
                    s.patternOk = s.patternOk && y[row * KelYuv420ImageGetPitchY(image) + x] ==
                                                     V4l2Script::Pattern(n, static_cast<uint32_t>(row),
                                                                         static_cast<uint32_t>(2 * x));
        } else {
            const auto *bytes = static_cast<const KelUint8 *>(KelVideoFrameGetFrame(frame));
            const KelUint32 size = KelVideoFrameGetSize(frame);
            for (KelUint32 i = 0; stride != 0 && i < size; ++i)
                s.patternOk = s.patternOk && bytes[i] == V4l2Script::Pattern(n, i / stride, i % stride);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(s);
        ready_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Seen> seen_;
};

class CameraTest : public DeviceModuleTest {
  protected:
    CameraTest() : DeviceModuleTest(true, false) {}
    // Destroys the camera if a test left it constructed, then takes the script's table, directory
    // and access choice away, so that a later test, above all the one with a real camera, does not
    // run against a script.
    void TearDown() override {
        if (constructed_) {
            KelVideoCapturerDestruct(&camera_);
        }
        KelPlatformV4l2Install_(nullptr);
        KelVideoV4l2SetDeviceDirectory_(nullptr);
        KelVideoV4l2ResetChoice_();
        DeviceModuleTest::TearDown();
    }
    // Call it after the nodes are added and before Make, since constructing the camera already
    // reads its capabilities through this table. The reset makes library or raw access be chosen
    // again for the new script.
    void Use(V4l2Script *script) {
        KelPlatformV4l2Install_(script->Ops());
        KelVideoV4l2SetDeviceDirectory_(script->Directory().c_str());
        KelVideoV4l2ResetChoice_();
    }
    // camera_ is one piece of storage used again and again: a loop must destroy it and clear
    // constructed_ before the next Make, and TearDown goes by the flag to avoid a second destruct.
    KelVideoCapturer *Make(const char *card, const char *bus) {
        Text name(card), id(bus), maker("Unknown");
        constructed_ = KelVideoCapturerConstruct(&camera_, name.get(), id.get(), maker.get(), Heap()) != nullptr;
        return constructed_ ? &camera_ : nullptr;
    }
    KelBool Start(KelMediaFormat format, KelUint32 w, KelUint32 h, KelInt64 interval, Recorder *r) {
        return KelVideoCapturerStart(&camera_, w, h, &format, interval, Recorder::Callback, r);
    }
    KelVideoCapturer camera_;
    bool constructed_ = false;
};

// These are seconds per frame, as V4L2 gives them, so k30 is the short end of a range and k1 the
// long end.
const v4l2_fract k30 = {1, 30}, k60 = {1, 60}, k5 = {1, 5}, k1 = {1, 1};

TEST_F(CameraTest, CapabilitiesFollowTheIntervalKindsAndTheBranch) {
    const std::string yuyv = "YUYV", i420 = "I420";
    // Expected lists run from the slowest rate up, whatever order the script used, and intervals
    // are cut, not rounded: 1/15 s is 66666666 ns. A range yields the fixed rates that lie in it:
    // 1-30 fps gives 1, 5, 10, 15, 20, 25 and 30, while 5-60 loses 1 and gains 60. In the MJPG
    // case 32 x 24 is left out because just the emulated format has it. The raw fallback is five
    // sizes at 30 fps.
    struct Case {
        const char *what;
        bool library;
        std::vector<ScriptFormat> formats;
        std::vector<Cap> expected;
    } cases[] = {
        {"discrete intervals as they are", true, {Yuyv({Discrete(1, 30), Discrete(1, 15)})},
         {{yuyv, 64, 48, 66666666}, {yuyv, 64, 48, 33333333}}},
        {"1-30 fps stepwise gives the seven", true, {Yuyv({Range(V4L2_FRMIVAL_TYPE_STEPWISE, k30, k1)})},
         {{yuyv, 64, 48, 1000000000},
          {yuyv, 64, 48, 200000000},
          {yuyv, 64, 48, 100000000},
          {yuyv, 64, 48, 66666666},
          {yuyv, 64, 48, 50000000},
          {yuyv, 64, 48, 40000000},
          {yuyv, 64, 48, 33333333}}},
        {"5-60 fps continuous", true, {Yuyv({Range(V4L2_FRMIVAL_TYPE_CONTINUOUS, k60, k5)})},
         {{yuyv, 64, 48, 200000000},
          {yuyv, 64, 48, 100000000},
          {yuyv, 64, 48, 66666666},
          {yuyv, 64, 48, 50000000},
          {yuyv, 64, 48, 40000000},
          {yuyv, 64, 48, 33333333},
          {yuyv, 64, 48, 16666666}}},
        {"native MJPG offered as the library's I420; emulated modes add nothing", true,
         {{V4L2_PIX_FMT_MJPEG, false, {{64, 48, {Discrete(1, 30)}}}},
          {V4L2_PIX_FMT_YUV420, true, {{64, 48, {Discrete(1, 30)}}, {32, 24, {Discrete(1, 30)}}}}},
         {{i420, 64, 48, 33333333}}},
        {"raw: rates from 30.5 fps are dropped", false, {Yuyv({Discrete(1, 30), Discrete(1, 60)})},
         {{yuyv, 64, 48, 33333333}}},
        {"raw: only emulated or unreadable formats fall back to the fixed sizes", false,
         {{V4L2_PIX_FMT_MJPEG, false, {{64, 48, {Discrete(1, 30)}}}},
          {V4L2_PIX_FMT_YUV420, true, {{64, 48, {Discrete(1, 30)}}}}},
         {{yuyv, 320, 240, 33333333},
          {yuyv, 352, 288, 33333333},
          {yuyv, 640, 480, 33333333},
          {yuyv, 960, 720, 33333333},
          {yuyv, 1280, 720, 33333333}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        V4l2Script script(c.library);
        script.Add(Node("video0", "Cam", "usb-1", c.formats));
        Use(&script);
        ASSERT_NE(Make("Cam", "usb-1"), nullptr);
        EXPECT_EQ(Capabilities(&camera_), c.expected);
        EXPECT_EQ(KelVideoV4l2UsesRawAccess(), !c.library);
        // Reading the capabilities opens the node, and it must be closed again: a camera that is
        // constructed but not started holds no descriptor.
        EXPECT_EQ(script.OpenDescriptors(), 0);
        KelVideoCapturerDestruct(&camera_);
        constructed_ = false;
    }
}

TEST_F(CameraTest, StartSetsTheFormatThenTheRateAndStopReleasesEverything) {
    // The interval is set as a simple fraction of a second: 100000000 ns becomes 1/10 and 33333333
    // ns becomes 1/30. I420 can be set although the node has just YUYV, because the library
    // converts.
    struct Case {
        const char *what;
        bool library;
        KelMediaFormat format;
        KelInt64 interval;
        KelUint32 pixelSet;
        v4l2_fract rate;
    } cases[] = {
        {"a range end", true, kelMediaFormat_YUYV, 33333333, V4L2_PIX_FMT_YUYV, {1, 30}},
        {"inside the range", true, kelMediaFormat_YUYV, 100000000, V4L2_PIX_FMT_YUYV, {1, 10}},
        {"converted by the library", true, kelMediaFormat_I420, 200000000, V4L2_PIX_FMT_YUV420, {1, 5}},
        {"raw, exact", false, kelMediaFormat_YUYV, 1000000000, V4L2_PIX_FMT_YUYV, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        V4l2Script script(c.library);
        script.Add(Node("video0", "Cam", "usb-1", {Yuyv({Range(V4L2_FRMIVAL_TYPE_STEPWISE, k30, k1)})}));
        Use(&script);
        ASSERT_NE(Make("Cam", "usb-1"), nullptr);
        script.ClearCalls();
        Recorder r;
        ASSERT_TRUE(Start(c.format, 64, 48, c.interval, &r));
        EXPECT_EQ(script.Node("video0").format.pixelformat, c.pixelSet);
        EXPECT_EQ(script.Node("video0").rate.numerator, c.rate.numerator);
        EXPECT_EQ(script.Node("video0").rate.denominator, c.rate.denominator);
        // The node is found again by its id first.
        const std::vector<std::string> started = {"open", "QUERYCAP", "close", "open",     "S_FMT",    "S_PARM", "REQBUFS", "QUERYBUF",
                                                  "mmap",     "QUERYBUF", "mmap",   "QUERYBUF", "mmap",
                                                  "QUERYBUF", "mmap",     "QBUF",   "QBUF",    "QBUF",
                                                  "QBUF",     "STREAMON"};
        // The first open, QUERYCAP and close look for the node; the second open is the stream's.
        // The format goes before the rate, and the four buffers are queried, mapped and then
        // queued before STREAMON, so the driver has somewhere to put the first frame.
        EXPECT_EQ(script.Calls(), started);
        EXPECT_EQ(script.MappedBuffers(), 4);
        script.ClearCalls();
        KelVideoCapturerStop(&camera_);
        const std::vector<std::string> stopped = {"STREAMOFF", "munmap", "munmap", "munmap",
                                                  "munmap",    "REQBUFS 0", "close"};
        // Unmapping comes before REQBUFS 0, since a driver may refuse to free buffers that are
        // still mapped, and the close comes last because the other calls need the descriptor.
        EXPECT_EQ(script.Calls(), stopped);
        EXPECT_EQ(script.OpenDescriptors(), 0);
        EXPECT_EQ(script.MappedBuffers(), 0);
        EXPECT_EQ(KelVideoCapturerGetState(&camera_), KEL_VIDEO_CAPTURER_STATE_STOPPED);
        KelVideoCapturerDestruct(&camera_);
        constructed_ = false;
    }
}

// After a refused start the camera must be stopped with no descriptor and no mapping left. Three
// busy answers to the format call are retried and end in a running stream; with a hundred the
// start gives up and logs a message.
TEST_F(CameraTest, FailedStartsLeaveNothingOpen) {
    struct Case {
        const char *what;
        void (*fault)(ScriptNode &);
        bool library;
        KelMediaFormat format;
        bool ok;
        const char *log;
    } cases[] = {
        {"held by another program", [](ScriptNode &n) { n.buffersBusy = true; }, true, kelMediaFormat_YUYV, false,
         "may have been opened exclusively"},
        {"configuration busy three times", [](ScriptNode &n) { n.setFormatBusy = 3; }, true, kelMediaFormat_YUYV,
         true, nullptr},
        {"configuration busy for good", [](ScriptNode &n) { n.setFormatBusy = 100; }, true, kelMediaFormat_YUYV, false,
         "Unable to lock the OS-level video capturer device's configuration"},
        {"stream does not start", [](ScriptNode &n) { n.failStreamOn = true; }, true, kelMediaFormat_YUYV, false,
         "Unable to start streaming"},
        {"raw access converts nothing", [](ScriptNode &) {}, false, kelMediaFormat_I420, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log("info@KelVideoCapturer");
        V4l2Script script(c.library);
        script.Add(Node("video0", "Cam", "usb-1", {Yuyv({Discrete(1, 30)})}));
        Use(&script);
        ASSERT_NE(Make("Cam", "usb-1"), nullptr);
        // The fault is set after Make, so the capabilities are read from a healthy node and just
        // the start meets it.
        script.Edit("video0", c.fault);
        Recorder r;
        EXPECT_EQ(Start(c.format, 64, 48, 33333333, &r), c.ok);
        if (!c.ok) {
            EXPECT_EQ(script.OpenDescriptors(), 0);
            EXPECT_EQ(script.MappedBuffers(), 0);
            EXPECT_EQ(KelVideoCapturerGetState(&camera_), KEL_VIDEO_CAPTURER_STATE_STOPPED);
            const std::vector<std::string> calls = script.Calls();
            // Applies to a start that got as far as mapping, as when STREAMON fails. It must undo
            // the same steps as a normal stop: STREAMOFF although the stream never ran, then the
            // unmapping, REQBUFS 0 and close.
            if (std::find(calls.begin(), calls.end(), "mmap") != calls.end()) {
                const std::vector<std::string> tail(calls.end() - 3, calls.end());
                EXPECT_EQ(tail, (std::vector<std::string>{"munmap", "REQBUFS 0", "close"}));
                EXPECT_NE(std::find(calls.begin(), calls.end(), "STREAMOFF"), calls.end());
            }
        }
        if (c.log != nullptr) {
            bool found = false;
            for (const auto &line : log.Lines()) found = found || line.message.find(c.log) != std::string::npos;
            EXPECT_TRUE(found) << c.log;
        }
        KelVideoCapturerDestruct(&camera_);
        constructed_ = false;
    }
}

TEST_F(CameraTest, FramesArriveWholeOrConvertedAndShortOnesAreDropped) {
    // A padded row is 64 * 2 + 32 = 160 bytes, of which 128 are picture, so it is not packed YUYV
    // and arrives as a *420 image; the packed one keeps its format.
    struct Case {
        const char *what;
        KelUint32 padding;
        const char *format;
    } cases[] = {{"packed rows pass through", 0, "YUYV"}, {"padded rows are converted", 32, "*420"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log("warning@KelVideoCapturer");
        V4l2Script script(true);
        ScriptNode node = Node("video0", "Cam", "usb-1", {Yuyv({Discrete(1, 30)})});
        node.padding = c.padding;
        node.shortBy = 1;
        script.Add(node);
        Use(&script);
        ASSERT_NE(Make("Cam", "usb-1"), nullptr);
        // Dropping is on by default and would hand over the newest waiting frame alone, while this
        // test counts frames.
        KelVideoCapturerDropLateFrames(&camera_, false);
        Recorder r;
        r.stride = 64 * 2 + c.padding;
        ASSERT_TRUE(Start(kelMediaFormat_YUYV, 64, 48, 33333333, &r));
        script.Produce(2);  // both short
        // Waits for the warning before it clears the fault, which proves that at least one short
        // frame was taken and dropped. The limit is about 10 seconds.
        for (int spin = 0; spin < 10000 && script.Node("video0").shortBy != 0; ++spin) {
            if (log.Lines().size() >= 1) script.Edit("video0", [](ScriptNode &n) { n.shortBy = 0; });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        script.Produce(3);
        ASSERT_TRUE(r.WaitFor(3));
        KelVideoCapturerStop(&camera_);
        const auto seen = r.All();
        ASSERT_GE(seen.size(), 3u);
        EXPECT_LE(seen.size(), 4u);  // the second short frame may be taken before the fix
        for (const Seen &s : seen) {
            EXPECT_EQ(s.format, c.format);
            EXPECT_EQ(s.width, 64);
            EXPECT_EQ(s.height, 48);
            EXPECT_TRUE(s.mirrored);
            EXPECT_TRUE(s.patternOk) << "frame " << s.frame;
            EXPECT_GE(s.frame, 1);
        }
        // There is one warning even when both short frames were dropped, so a stream of short
        // frames does not fill the log.
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(script.OpenDescriptors(), 0);
        KelVideoCapturerDestruct(&camera_);
        constructed_ = false;
    }
}

// Late frames are dropped unless KelVideoCapturerDropLateFrames turns that off. Frames 0, 1 and 2
// are waiting at the start, and the one delivered must be number 2.
TEST_F(CameraTest, DroppingLateFramesDeliversTheNewest) {
    V4l2Script script(true);
    script.Add(Node("video0", "Cam", "usb-1", {Yuyv({Discrete(1, 30)})}));
    Use(&script);
    ASSERT_NE(Make("Cam", "usb-1"), nullptr);
    Recorder r;
    r.stride = 128;
    script.Produce(3);  // already waiting when the stream starts
    ASSERT_TRUE(Start(kelMediaFormat_YUYV, 64, 48, 33333333, &r));
    ASSERT_TRUE(r.WaitFor(1));
    KelVideoCapturerStop(&camera_);
    const auto seen = r.All();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frame, 2);
    EXPECT_TRUE(seen[0].patternOk);
}

// The camera list: ids, names, order, events to every handle, a camera
// plugged in and pulled out while it runs.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    static void Callback(KelVideoCapturerManager *, KelVideoCapturerManagerEvent event, KelVideoCapturer *c, void *u) {
        auto *e = static_cast<Events *>(u);
        std::lock_guard<std::mutex> lock(e->mutex);
        e->log.push_back(std::string(event == KEL_VIDEO_CAPTURER_MANAGER_ADDED ? "+" : "-") +
                         KelStringGetCStr(KelVideoCapturerGetName(c)));
        e->changed.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return log.size() >= n; });
    }
    // Emptying the log makes WaitFor count from here, so each step of a test sees just its own
    // events.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        auto out = log;
        log.clear();
        return out;
    }
};

// Two handles watch the same cameras, and each must hear the events on its own. The steps build on
// each other: a plug-in or rename changes the order that later indexes rely on.
TEST_F(CameraTest, TheListFollowsTheDeviceDirectory) {
    V4l2Script script(true);
    script.Add(Node("video0", "Front", "usb-1", {Yuyv({Discrete(1, 30)})}));
    // This node has the same name and bus as Front but carries metadata and has no picture
    // formats, so it must not appear as a second camera.
    ScriptNode meta = Node("video1", "Front", "usb-1", {});
    meta.deviceCaps = V4L2_CAP_META_CAPTURE;
    script.Add(meta);
    // video10 is added before video2 and also sorts before it as text, yet Desk must come last:
    // the nodes are ordered by number.
    script.Add(Node("video10", "Desk", "usb-3", {Yuyv({Discrete(1, 30)})}));
    script.Add(Node("video2", "Side", "usb-2", {Yuyv({Discrete(1, 30)})}));
    Use(&script);

    Events one, two;
    KelVideoCapturerManager h1, h2;
    KelVideoCapturerManagerConstruct(&h1);
    KelVideoCapturerManagerConstruct(&h2);
    ASSERT_TRUE(KelVideoCapturerManagerStart(&h1, Events::Callback, &one));
    ASSERT_TRUE(KelVideoCapturerManagerStart(&h2, Events::Callback, &two));
    // No wait here: the cameras already present are reported before the start returns.
    EXPECT_EQ(one.Take(), (std::vector<std::string>{"+Front", "+Side", "+Desk"}));
    EXPECT_EQ(two.Take(), (std::vector<std::string>{"+Front", "+Side", "+Desk"}));
    ASSERT_EQ(KelVideoCapturerManagerGetNumOfCapturers(&h1), 3u);
    KelVideoCapturer *front = KelVideoCapturerManagerGetDefaultDevice(&h1);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(Str(KelVideoCapturerGetId(front)), "usb-1");
    EXPECT_EQ(Str(KelVideoCapturerGetManufacturer(front)), "Unknown");
    EXPECT_EQ(KelVideoCapturerManagerGetCapturerAt(&h1, 3), nullptr);

    // Plugged in: both handles hear it, in the order they started.
    script.Add(Node("video3", "Back", "usb-4", {Yuyv({Discrete(1, 30)})}));
    // The new node is noticed while the test thread goes on, so the test has to wait for the event
    // before it takes the log.
    ASSERT_TRUE(one.WaitFor(1));
    ASSERT_TRUE(two.WaitFor(1));
    EXPECT_EQ(one.Take(), (std::vector<std::string>{"+Back"}));
    EXPECT_EQ(two.Take(), (std::vector<std::string>{"+Back"}));

    // Same id, another name: removed and added again.
    script.Edit("video2", [](ScriptNode &n) { n.card = "Side 2"; });
    // The rescan reports before it returns, so its events can be taken without a wait. The same id
    // does not keep a camera whose name changed.
    ASSERT_TRUE(KelVideoCapturerManagerRescan());
    EXPECT_EQ(one.Take(), (std::vector<std::string>{"-Side", "+Side 2"}));
    two.Take();

    // Pulled out while capturing.
    KelVideoCapturer *back = KelVideoCapturerManagerGetCapturerAt(&h1, 2);  // Front, Desk, Back, Side 2
    // Side 2 went to the end when it was added again, which leaves Back at index 2.
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(Str(KelVideoCapturerGetName(back)), "Back");
    Recorder r;
    r.stride = 128;
    KelMediaFormat yuyv = kelMediaFormat_YUYV;
    ASSERT_TRUE(KelVideoCapturerStart(back, 64, 48, &yuyv, 33333333, Recorder::Callback, &r));
    // No call stops this stream; the removal has to do it, which the descriptor count at the end
    // of the test checks.
    script.Remove("video3");
    ASSERT_TRUE(one.WaitFor(1));
    EXPECT_EQ(one.Take(), (std::vector<std::string>{"-Back"}));
    ASSERT_TRUE(two.WaitFor(1));
    EXPECT_EQ(two.Take(), (std::vector<std::string>{"-Back"}));

    // One handle stops: it alone hears every camera go, last first.
    KelVideoCapturerManagerStop(&h2);
    ASSERT_TRUE(two.WaitFor(1));
    EXPECT_EQ(two.Take(), (std::vector<std::string>{"-Side 2", "-Desk", "-Front"}));
    EXPECT_EQ(one.Take(), std::vector<std::string>{});
    EXPECT_EQ(KelVideoCapturerManagerGetNumOfCapturers(&h2), 0u);
    KelVideoCapturerManagerStop(&h1);
    EXPECT_EQ(script.OpenDescriptors(), 0);
}

// Two of the five frames arrive before the device is lost. The capture thread must then end by
// itself and set off a rescan, which the test sees through the manager's log.
TEST_F(CameraTest, ALostDeviceStopsItsThreadAndTheListRescans) {
    LogCapture log("info@KelVideoCapturerManager");
    V4l2Script script(true);
    ScriptNode node = Node("video0", "Cam", "usb-1", {Yuyv({Discrete(1, 30)})});
    node.framesBeforeLost = 2;
    script.Add(node);
    Use(&script);
    Events events;
    KelVideoCapturerManager h;
    KelVideoCapturerManagerConstruct(&h);
    ASSERT_TRUE(KelVideoCapturerManagerStart(&h, Events::Callback, &events));
    KelVideoCapturer *cam = KelVideoCapturerManagerGetCapturerAt(&h, 0);
    ASSERT_NE(cam, nullptr);
    // Both frames must be delivered; with dropping on, the first could be skipped and the wait for
    // 2 would time out.
    KelVideoCapturerDropLateFrames(cam, false);
    Recorder r;
    r.stride = 128;
    KelMediaFormat yuyv = kelMediaFormat_YUYV;
    ASSERT_TRUE(KelVideoCapturerStart(cam, 64, 48, &yuyv, 33333333, Recorder::Callback, &r));
    script.Produce(5);
    ASSERT_TRUE(r.WaitFor(2));
    bool rescanned = false;
    for (int spin = 0; spin < 10000 && !rescanned; ++spin) {
        for (const auto &line : log.Lines())
            rescanned = rescanned || line.message.find("have been removed") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(rescanned);
    EXPECT_EQ(r.All().size(), 2u);
    // The test never stops the camera itself, so the counts below check what the loss and the
    // manager's stop release together.
    KelVideoCapturerManagerStop(&h);
    EXPECT_EQ(script.OpenDescriptors(), 0);
    EXPECT_EQ(script.MappedBuffers(), 0);
}

TEST_F(CameraTest, TheFrontEndKeepsItsFirstConfigurationAndDefaults) {
    LogCapture log("info@KelVideoCapturer");
    V4l2Script script(true);
    script.Add(Node("video0", "Cam", "usb-1",
                    {{V4L2_PIX_FMT_YUYV, false, {{64, 48, {Discrete(1, 30)}}, {32, 24, {Discrete(1, 15)}}}}}));
    Use(&script);
    ASSERT_NE(Make("Cam", "usb-1"), nullptr);
    // Before the first start the configuration is the smallest capability, here 32 x 24 at 1/15 s,
    // or 66666666 ns.
    const KelVideoCapturerCapability first = KelVideoCapturerGetConfiguration(&camera_);
    EXPECT_EQ(FormatText(first.mediaFormat), "YUYV");
    EXPECT_EQ(first.width, 32u);
    EXPECT_EQ(first.frameInterval, 66666666);
    Recorder r;
    // No format: the smallest capability's; interval 0: 30 frames a second.
    ASSERT_TRUE(KelVideoCapturerStart(&camera_, 64, 48, nullptr, 0, Recorder::Callback, &r));
    // The 0 became the default of 33333333 ns, not the 66666666 of the smallest mode.
    EXPECT_EQ(KelVideoCapturerGetFrameInterval(&camera_), 33333333);
    EXPECT_EQ(KelVideoCapturerGetTargetSamplingRate(&camera_), 30);
    script.ClearCalls();
    // The camera offers this mode, so it is not a matter of size: a start on a running camera
    // returns true, makes no device call and keeps the 64 x 48 stream.
    ASSERT_TRUE(Start(kelMediaFormat_YUYV, 32, 24, 66666666, &r));
    EXPECT_TRUE(script.Calls().empty());
    EXPECT_EQ(KelVideoCapturerGetConfiguration(&camera_).width, 64u);
    bool logged = false;
    for (const auto &line : log.Lines())
        logged = logged || line.message == "Video capturer Cam (usb-1) started with configuration: {format=YUYV, "
                                           "fps=30, interval=33333333, width=64, height=48}";
    EXPECT_TRUE(logged);
    KelVideoCapturerStop(&camera_);
    KelVideoCapturerStop(&camera_);
    EXPECT_EQ(KelVideoCapturerGetState(&camera_), KEL_VIDEO_CAPTURER_STATE_STOPPED);
}

// A real camera, when the machine has one (v4l2-ctl --list-devices lists
// it): the first camera of the list starts in its smallest mode and
// delivers a frame.
TEST_F(CameraTest, ARealCameraDeliversAFrame) {
    std::vector<KelVideoV4l2Node> nodes;
    // No script is installed here, so the nodes come from the machine. A failed listing and an
    // empty one both skip the test.
    if (!KelVideoV4l2ListNodes(KelPlatformV4l2Get(KelVideoV4l2UsesRawAccess()), &nodes) || nodes.empty()) {
        GTEST_SKIP() << "no camera on this machine (v4l2-ctl --list-devices lists none)";
    }
    ASSERT_NE(Make(nodes[0].card.c_str(), nodes[0].id.c_str()), nullptr);
    const KelVideoCapturerCapability *smallest = KelVideoCapturerGetCapabilityAt(&camera_, 0);
    ASSERT_NE(smallest, nullptr);
    Recorder r;
    r.stride = 0;
    ASSERT_TRUE(Start(smallest->mediaFormat, smallest->width, smallest->height, smallest->frameInterval, &r));
    EXPECT_TRUE(r.WaitFor(1));
    KelVideoCapturerStop(&camera_);
}

// Size decides first: b is 320 x 240 and leads. Then the longer interval wins, so c with 66666666
// ns comes before a with 33333333.
TEST(VideoCapturerCapability, OrdersBySizeThenSlowerRateFirst) {
    KelVideoCapturerCapability a, b, c, zero;
    KelVideoCapturerCapabilityConstruct(&a, kelMediaFormat_YUYV, 640, 480, 33333333);
    KelVideoCapturerCapabilityConstruct(&b, kelMediaFormat_YUYV, 320, 240, 33333333);
    KelVideoCapturerCapabilityConstruct(&c, kelMediaFormat_YUYV, 640, 480, 66666666);
    KelVideoCapturerCapabilityConstruct(&zero, kelMediaFormat_YUYV, 640, 480, 0);
    std::vector<KelVideoCapturerCapability> v = {a, b, c};
    std::sort(v.begin(), v.end(), [](const auto &x, const auto &y) { return KelVideoCapturerCapabilityLess(&x, &y); });
    EXPECT_TRUE(KelVideoCapturerCapabilityEqual(&v[0], &b));
    EXPECT_TRUE(KelVideoCapturerCapabilityEqual(&v[1], &c));
    EXPECT_TRUE(KelVideoCapturerCapabilityEqual(&v[2], &a));
    // An interval of 0 cannot be divided into a rate; the answer is 30, the same default a start
    // with interval 0 uses.
    EXPECT_EQ(KelVideoCapturerCapabilityGetMaxSamplingRate(&zero), 30);
}

}  // namespace
}  // namespace keltest
