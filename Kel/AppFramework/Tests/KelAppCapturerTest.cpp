// The capturer with a real camera back end played by the scripted V4L2
// table: construction and attachment to an application participant, camera
// selection from the camera's own options within the pixel budget, the
// notices, preview and video sharing one camera device, the video bit rate,
// and frames arriving on the camera's thread while video starts and stops.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Testing/KelTestV4l2Script.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

namespace {

// Drives a capturer from camera selection to encoder steering and compares what it tells the
// application with expected texts. The fixture plays a camera through a V4L2 script, can add a
// loopback participant, and collects notices from the callback as strings that Take hands out
// once. Tests call Camera, Participant and Build as needed, select the camera, and then start
// preview or video. Fields that the camera's thread also touches are read under the capturer's
// lock, and the script settings are put back after each test.
KelAllocator *A() { return KelMallocAllocatorGet(); }

const ::testing::Environment *const capturerEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

// What the capturer told the application.
struct Notices {
    // Guards seen, since a notice may be added on another thread while the test takes the list.
    std::mutex mutex;
    std::vector<std::string> seen;
    // Turns each notice into a short text, such as "capture 1280x720@30 YUYV" or "encode
    // 640x360@30", so that tests can compare whole lists. Any other kind becomes "kind" and its
    // number, which makes an unexpected notice show up in the comparison.
    static void Callback(KelAppCapturer *, KelUint32 kind, const void *params, void *userData) {
        auto *n = static_cast<Notices *>(userData);
        std::string text;
        if (kind == KEL_APPCAPTURER_INFO_CAPTURE_CHANGE) {
            const auto *p = static_cast<const KelAppCapturerVideoCaptureChangeParams *>(params);
            char format[8];
            KelMediaFormatToCStr(&p->format, format);
            text = "capture " + std::to_string(p->width) + "x" + std::to_string(p->height) + "@" +
                   std::to_string(p->frameRate) + " " + format;
        } else if (kind == KEL_APPCAPTURER_INFO_ENCODE_CHANGE) {
            const auto *p = static_cast<const KelAppCapturerVideoEncodeChangeParams *>(params);
            text = "encode " + std::to_string(p->width) + "x" + std::to_string(p->height) + "@" +
                   std::to_string(p->frameRate);
        } else {
            text = "kind " + std::to_string(kind);
        }
        // The text is finished before the lock is taken, so the lock is held just for the append.
        std::lock_guard<std::mutex> lock(n->mutex);
        n->seen.push_back(text);
    }
    // Empties the list as it returns it, so a notice is seen once. Tests also call it and drop the
    // result, to forget the notices of their set-up.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(seen);
        return out;
    }
};

keltest::ScriptFormat Yuyv(std::vector<keltest::ScriptSize> sizes) {
    return {V4L2_PIX_FMT_YUYV, false, std::move(sizes)};
}
// V4L2 gives frame intervals, not rates, so a rate of 30 is passed as the fraction 1/30 of a
// second.
keltest::ScriptSize Size(KelUint32 w, KelUint32 h, KelUint32 fps) { return {w, h, {keltest::Discrete(1, fps)}}; }

// Holds a string for the length of a scope, so that Camera needs no clean-up code of its own.
struct Text {
    KelString s;
    explicit Text(const char *t) { KelStringConstructCStr(&s, t, A()); }
    ~Text() { KelStringDestruct(&s); }
};

class KelAppCapturerTest : public ::testing::Test {
  protected:
    // The capturer goes before the camera and participant it refers to, and the script settings
    // are reset last, when the camera no longer needs them. The flags matter because a test may
    // fail before everything is built.
    void TearDown() override {
        if (capturerBuilt_) {
            KelAppCapturerDestruct(&capturer_);
        }
        if (cameraBuilt_) {
            KelVideoCapturerDestruct(&camera_);
        }
        if (participant_ != nullptr) {
            KelAppParticipantDestruct(&participant_);
        }
        KelPlatformV4l2Install_(nullptr);
        KelVideoV4l2SetDeviceDirectory_(nullptr);
        KelVideoV4l2ResetChoice_();
    }
    // A camera "Cam" played by the script with the given sizes of YUYV.
    KelVideoCapturer *Camera(std::vector<keltest::ScriptSize> sizes) {
        keltest::ScriptNode node;
        node.file = "video0";
        node.card = "Cam";
        node.bus = "usb-1";
        node.formats = {Yuyv(std::move(sizes))};
        script_.Add(node);
        // The script must be in place before the camera is constructed, since the name and bus
        // given below are those of the scripted node.
        KelPlatformV4l2Install_(script_.Ops());
        KelVideoV4l2SetDeviceDirectory_(script_.Directory().c_str());
        KelVideoV4l2ResetChoice_();
        Text name("Cam"), id("usb-1"), maker("Unknown");
        cameraBuilt_ = KelVideoCapturerConstruct(&camera_, &name.s, &id.s, &maker.s, A()) != nullptr;
        if (cameraBuilt_) {
            KelVideoCapturerDropLateFrames(&camera_, false);  // every produced frame arrives
        }
        return cameraBuilt_ ? &camera_ : nullptr;
    }
    bool Participant() {
        return kelapptest::ConstructLoopbackParticipant(&participant_) == 0;
    }
    // Call Participant first when attach is true, since the capturer is given the fixture's
    // participant. notices_ is passed as user data and comes back as the last argument of
    // Notices::Callback.
    bool Build(KelUint64 maxPixelRate, bool attach) {
        capturerBuilt_ = KelAppCapturerConstruct(&capturer_, 16, 9, maxPixelRate, nullptr, false, nullptr,
                                                 Notices::Callback, attach ? &participant_ : nullptr, &notices_,
                                                 A()) != nullptr;
        return capturerBuilt_;
    }
    // The camera's thread raises the count, so it is read under the lock. Without a selected
    // camera there is no camera info and the result is 0.
    KelUint32 FrameCount() {
        KelMutexLocker lock(&capturer_.lock);
        return capturer_.cameraInfo != nullptr ? capturer_.cameraInfo->frameCount : 0;
    }

    keltest::V4l2Script script_{true};
    KelVideoCapturer camera_{};
    bool cameraBuilt_ = false;
    KelAppParticipant participant_ = nullptr;
    KelAppCapturer capturer_;
    bool capturerBuilt_ = false;
    Notices notices_;
};

TEST_F(KelAppCapturerTest, AttachesToOneParticipantAtATime) {
    keltest::LogCapture log("info@KelAppFramework");
    ASSERT_TRUE(Participant());
    ASSERT_TRUE(Build(82944000, true));
    size_t budgetLines = 0;
    for (const auto &line : log.Lines()) {
        // The figures are the pixel rate divided by that of each format: 4294967295 / (640 x 360 x
        // 30) = 621.37 and 4294967295 / (1920 x 1080 x 30) = 69.04. The capture was opened before
        // Build so that it catches this line from construction.
        budgetLines += line.message == "CPU based maximum video encoding is limited to 621.37 360p@30 = 276.16 540p@30 = "
                                    "155.34 720p@30 = 69.04 1080p@30 (4294967295 pix/sec)";
    }
    EXPECT_EQ(budgetLines, 1u);
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&participant_);
    EXPECT_EQ(KelLocalParticipantGetAppCapturer_(lp), &capturer_);
    // The capturer uses the very same audio AES object as the participant, not one of its own.
    EXPECT_EQ(capturer_.aes, KelAppParticipantGetAudioAes(&participant_));
    // Attaching is refused while attached, even to the same participant, and detaching is refused
    // once detached. After a detach the capturer can be attached again.
    EXPECT_FALSE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    EXPECT_TRUE(KelAppCapturerDetachParticipant_(&capturer_));
    EXPECT_EQ(KelLocalParticipantGetAppCapturer_(lp), nullptr);
    EXPECT_FALSE(KelAppCapturerDetachParticipant_(&capturer_));
    EXPECT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
}

TEST_F(KelAppCapturerTest, TheCameraOptionIsChosenWithinTheBudget) {
    struct Case {
        const char *what;
        // The budget is in pixels per second. 1280 x 720 x 30 = 27,648,000 fits into the first.
        // The second, 6,912,000, is exactly 640 x 360 x 30, so 640 x 480 fits once cropped to
        // 16:9. Not even that fits into 1,000,000, and strict then means that no camera is
        // selected.
        KelUint64 maxPixelRate;
        bool strict;
        bool selected;
        std::vector<std::string> notices;
    } cases[] = {
        {"720p fits", 82944000, false, true, {"capture 1280x720@30 YUYV", "encode 1280x720@30"}},
        {"VGA at 30 prefers the cropped 640x480", 6912000, false, true,
         {"capture 640x480@30 YUYV", "encode 640x360@30"}},
        {"strict with too small a budget", 1000000, true, false, {}},
    };
    // One camera serves all the rows, while each row builds a capturer with a budget of its own.
    KelVideoCapturer *camera = Camera({Size(640, 480, 30), Size(1280, 720, 30)});
    ASSERT_NE(camera, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Build(c.maxPixelRate, false));
        EXPECT_EQ(KelAppCapturerSetCamera(&capturer_, camera, nullptr, c.strict), c.selected);
        EXPECT_EQ(notices_.Take(), c.notices);
        EXPECT_EQ(KelAppCapturerGetCamera_(&capturer_), c.selected ? camera : nullptr);
        if (c.selected) {
            // The same camera again changes nothing.
            EXPECT_TRUE(KelAppCapturerSetCamera(&capturer_, camera, nullptr, c.strict));
            EXPECT_TRUE(notices_.Take().empty());
            // The camera's user data is the capturer's camera info, the same pointer that the
            // frame handler takes as its last argument.
            EXPECT_EQ(KelVideoCapturerGetUserData(camera), capturer_.cameraInfo);
        }
        // Deselecting succeeds even in the strict row, where no camera had been selected. It also
        // clears the user data, so the camera no longer refers to this capturer.
        EXPECT_TRUE(KelAppCapturerSetCamera(&capturer_, nullptr, nullptr, false));
        EXPECT_EQ(KelVideoCapturerGetUserData(camera), nullptr);
        KelAppCapturerDestruct(&capturer_);
        // The capturer is already destructed; without this TearDown would destruct it a second
        // time.
        capturerBuilt_ = false;
    }
}

TEST_F(KelAppCapturerTest, PreviewAndVideoShareTheCameraAndVideoNeedsAParticipant) {
    KelVideoCapturer *camera = Camera({Size(640, 480, 30)});
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Participant());
    ASSERT_TRUE(Build(82944000, false));
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, camera, nullptr, false));
    EXPECT_FALSE(KelAppCapturerStartVideo(&capturer_));  // no participant: no local source
    // Attaching after the camera was chosen still gives the camera its local source, which video
    // needs.
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    ASSERT_TRUE(capturer_.cameraInfo->hasLocalSource);

    // Started without a renderer: the preview runs the camera all the same.
    ASSERT_TRUE(KelAppCapturerStartPreview(&capturer_, nullptr));
    EXPECT_TRUE(KelVideoCapturerIsStarted(camera));
    ASSERT_TRUE(KelAppCapturerStartVideo(&capturer_));
    EXPECT_TRUE(KelAppCapturerStartVideo(&capturer_));  // running already
    // Preview and video each keep the camera running. It stops when the last of them ends, as seen
    // after StopVideo below.
    KelAppCapturerStopPreview(&capturer_);
    EXPECT_TRUE(KelVideoCapturerIsStarted(camera));  // video keeps it
    // 640x360 encoded: 2 × 230,400 + 250,000; then the user's maximum.
    EXPECT_EQ(KelLocalSourceGetMaxBitRate(&capturer_.cameraInfo->localSource), 710800u);
    // The user's maximum of 500,000 is below the 710,800 worked out from the size, so it wins, and
    // it takes effect while video is running.
    KelAppCapturerSetMaxVideoSendBitRate_(&capturer_, 500000);
    EXPECT_EQ(KelLocalSourceGetMaxBitRate(&capturer_.cameraInfo->localSource), 500000u);

    script_.Produce(4);
    // The frames are handled on the camera's thread, so the test has to wait for the count instead
    // of reading it straight away.
    ASSERT_TRUE(keltest::WaitFor([&] { return FrameCount() >= 4; }));
    KelAppCapturerStats stats;
    EXPECT_TRUE(KelAppCapturerGetVideoStats_(&capturer_, &stats));
    EXPECT_EQ(stats.iFramesSent, 0u);  // no call, no encoder

    KelAppCapturerStopVideo(&capturer_);
    EXPECT_FALSE(KelVideoCapturerIsStarted(camera));
    // Statistics are on offer just while video runs; after the stop the call reports failure.
    EXPECT_FALSE(KelAppCapturerGetVideoStats_(&capturer_, &stats));
    EXPECT_EQ(capturer_.videoState.load(), KEL_APPCAPTURER_STOPPED);
    // Video restarts the camera on its own, and selecting no camera stops it.
    ASSERT_TRUE(KelAppCapturerStartVideo(&capturer_));
    EXPECT_TRUE(KelVideoCapturerIsStarted(camera));
    // There is no wait after this, so the frames may still be on their way when the camera is
    // deselected on the next line.
    script_.Produce(2);
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, nullptr, nullptr, false));
    EXPECT_FALSE(KelVideoCapturerIsStarted(camera));
    EXPECT_EQ(capturer_.videoState.load(), KEL_APPCAPTURER_STOPPED);
    // Checks that the device itself was closed, not merely marked as stopped.
    EXPECT_EQ(script_.OpenDescriptors(), 0);
}

TEST_F(KelAppCapturerTest, ReselectingWithOtherOptionsAndUserDownsampling) {
    KelVideoCapturer *camera = Camera({Size(640, 480, 30), Size(320, 240, 30)});
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Participant());
    ASSERT_TRUE(Build(82944000, true));
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, camera, nullptr, false));
    ASSERT_TRUE(KelAppCapturerStartVideo(&capturer_));
    // Drops the notices of the first selection, so that the list below holds just those of the
    // second.
    notices_.Take();
    // The same device with a list of its own: only 320x240 offered.
    KelVector_KelVideoCapturerCapability options;
    KelVectorConstructDefault(&options, A());
    KelVideoCapturerCapability small;
    // The interval of 33333333 is what the notice below reports as 30 frames per second.
    KelVideoCapturerCapabilityConstruct(&small, kelMediaFormat_YUYV, 320, 240, 33333333);
    KelVectorPushBack(&options, &small);
    KelVideoCapturerCapabilityDestruct(&small);
    // Letting go of the camera first makes the next call a new selection that looks at the new
    // list. The price is that video stops and has to be started again.
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, nullptr, nullptr, false));
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, camera, &options, false));
    KelVectorDestruct(&options);
    // 320 x 240 cropped to 16:9 keeps the width and gives 320 x 9 / 16 = 180 lines.
    EXPECT_EQ(notices_.Take(), (std::vector<std::string>{"capture 320x240@30 YUYV", "encode 320x180@30"}));
    EXPECT_EQ(capturer_.videoState.load(), KEL_APPCAPTURER_STOPPED);  // deselecting stopped it
    ASSERT_TRUE(KelAppCapturerStartVideo(&capturer_));
    KelAppCapturerVideoEncodeChangeParams params;
    ASSERT_TRUE(KelAppCapturerGetVideoEncodeChangeParams(&capturer_, &params));
    EXPECT_EQ(params.width, 320u);
    EXPECT_EQ(params.height, 180u);
    EXPECT_EQ(params.upsampleFactor, 1u);
    // A factor of 1/2 applies to both sides: 320 x 180 becomes 160 x 90. The frame rate stays at
    // 30.
    KelAppCapturerSetDownsampling_(&capturer_, 1, 2);
    EXPECT_EQ(KelAppCapturerDownsamplingModes_(&capturer_), kelAppCapturerDownsamplingUser);
    EXPECT_EQ(notices_.Take().back(), "encode 160x90@30");
}

// A camera encoder as the call engine makes one: the capturer configures it,
// then pacing reports (applied at the next frame) and CPU recommendations
// steer it, and the notices follow; after its destruction nothing is steered.
// Pixels that are not square reshape the encode size, read from the first
// encoded frame of each start: tall pixels (d > n) lower the height to 16:9
// of the shown width; wide pixels (n > d) stretch the width to the shown one,
// cropped to 16:9 as any other picture. A later frame's shape is not read.
TEST_F(KelAppCapturerTest, PixelAspectReshapesTheEncodeSizeOncePerStart) {
    KelVideoCapturer *camera = Camera({Size(640, 480, 30)});
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Participant());
    ASSERT_TRUE(Build(82944000, true));
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, camera, nullptr, false));
    const struct {
        const char *what;
        // Pixels of 3:4 show the 640 columns as 640 x 3 / 4 = 480 wide, and 480 x 9 / 16 = 270
        // lines; the encoded width stays 640. A null line means that no update may be logged.
        KelInt32 n, d;
        KelUint32 width, height;  // 0 x 0: the planned size stays
        const char *line;
    } rows[] = {
        {"square", 1, 1, 0, 0, nullptr},
        {"tall 3:4", 3, 4, 640, 270, "Updated cropped height to = 270 from 480 PAR = 3:4"},
        // 640 x 4/3 = 853, even 852; 852 x 9/16 = 479, even 478.
        {"wide 4:3", 4, 3, 852, 478, "Updated cropped width to = 852 from 640 PAR = 4:3"},
    };
    // YUY2 takes two bytes per pixel, hence 640 x 480 x 2. The content is an even grey, as only
    // the shape of the pixels matters here.
    std::vector<KelUint8> yuy2(640 * 480 * 2, 128);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs a start of its own, because the shape is read from the first frame after
        // it.
        ASSERT_TRUE(KelAppCapturerStartVideo(&capturer_));
        KelUint32 planned[2];
        {
            KelMutexLocker lock(&capturer_.lock);
            // The size planned before any frame has arrived, which is what square pixels must
            // leave untouched.
            planned[0] = capturer_.control.encodeWidth;
            planned[1] = capturer_.control.encodeHeight;
        }
        keltest::LogCapture log("info@KelAppFramework");
        // The second frame claims 2:1 in every row. Were it read, the size would change again and
        // another update line would be logged.
        const KelInt32 shapes[2][2] = {{row.n, row.d}, {2, 1}};
        for (const auto &shape : shapes) {
            KelVideoFrame frame;
            ASSERT_NE(KelVideoFrameConstructFromStaticBuffer(&frame, yuy2.data(), static_cast<KelUint32>(yuy2.size()),
                                                             kelMediaFormat_YUY2, 640, 480, shape[0], shape[1], 0, 0,
                                                             A()),
                      nullptr);
            // Handed to the frame handler on the test's own thread, so the new size is settled
            // when the call returns.
            ProcessVideoSampleWithScaleAndRotate(camera, &frame, capturer_.cameraInfo);
            KelVideoFrameDestruct(&frame);
        }
        KelUint32 width, height;
        {
            KelMutexLocker lock(&capturer_.lock);
            width = capturer_.control.encodeWidth;
            height = capturer_.control.encodeHeight;
        }
        EXPECT_EQ(width, row.width != 0 ? row.width : planned[0]);
        EXPECT_EQ(height, row.height != 0 ? row.height : planned[1]);
        // Find looks for any update line, whatever its numbers, so this also catches a second
        // update that the exact count below would miss.
        EXPECT_EQ(log.Find("Updated cropped").size(), row.line != nullptr ? 1u : 0u);
        if (row.line != nullptr) {
            EXPECT_EQ(log.Count(row.line), 1u);
        }
        KelAppCapturerStopVideo(&capturer_);
    }
}

TEST_F(KelAppCapturerTest, TheCameraEncoderIsConfiguredAndSteered) {
    keltest::LogCapture log("info@KelAppFramework");
    KelVideoCapturer *camera = Camera({Size(640, 480, 30)});
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Participant());
    // Attached from construction on, so the local source used below exists as soon as the camera
    // is selected.
    ASSERT_TRUE(Build(82944000, true));
    ASSERT_TRUE(KelAppCapturerSetCamera(&capturer_, camera, nullptr, false));
    ASSERT_TRUE(KelAppCapturerStartVideo(&capturer_));
    notices_.Take();
    KelLocalSource *source = &capturer_.cameraInfo->localSource;
    KelMedia media;
    KelMediaConstruct(&media, 96, "H264-SVC", A());
    // 90,000 Hz is the RTP clock rate for H.264 video.
    KelMediaSetClockRate(&media, 90000);
    KelEncoder *encoder = KelH264SvcEncoderPlugInCreate(KelLocalSourceGetProperties(source), &media, nullptr, nullptr, A());
    KelMediaDestruct(&media);
    ASSERT_NE(encoder, nullptr);
    // The same object seen as the H.264 plug-in, used to look at its settings. It is not freed by
    // itself; destroying the encoder ends both.
    KelH264SvcEncoderPlugIn *plugIn = KelEncoderCastToH264SvcEncoderPlugIn(encoder);
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&participant_);

    KelAppCapturerOnEncoderCreated_(lp, source, encoder, nullptr);
    EXPECT_EQ(capturer_.cameraInfo->encoder, encoder);
    EXPECT_EQ(KelH264SvcEncoderPlugInGetMaxThreads(plugIn), 1u);  // 230,400 pixels, one processor allowed
    EXPECT_EQ(plugIn->pace.callback, KelAppCapturerOnPaceInfo_);
    // The plug-in's pacing reports carry the capturer as user data, so this link has to be cut
    // before either side goes away.
    EXPECT_EQ(plugIn->pace.userData, &capturer_);
    EXPECT_EQ(notices_.Take(), std::vector<std::string>{"encode 640x360@30"});
    // Searches everything logged since the test began, so it shows that a line was written at some
    // point, not that the last call wrote it.
    auto logged = [&](const std::string &text) {
        for (const auto &line : log.Lines()) {
            if (line.message == text) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(logged("Setting encoder for 640x360 and encode rate 30"));

    // Each coded frame's report gives the layer counts.
    EXPECT_EQ(plugIn->frameCallback, onEncoderPlugInReportEncodedFrameStatistics);
    KelH264SvcEncodedFrameStats coded{};
    // Three temporal and two spatial layers: different numbers, so that a mix-up of the two counts
    // would show.
    coded.tMode = 3;
    coded.numSLyrs = 2;
    onEncoderPlugInReportEncodedFrameStatistics(plugIn, &coded);
    EXPECT_EQ(KelAppCapturerGetNumVideoSpatialLayersEncoded(&capturer_), 2u);
    EXPECT_EQ(KelAppCapturerGetNumVideoTemporalLayersEncoded(&capturer_), 3u);

    // Pacing asks for 270 lines of 360: three quarters, for uplink bandwidth.
    KelPaceEncoderConfig report{};
    // The flag marks the size fields as valid. 270 of 360 lines and 480 of 640 columns are both
    // three quarters, so the shape is kept.
    report.resolutionChanged = 1;
    report.width = 480;
    report.height = 270;
    report.currentWidth = 640;
    report.currentHeight = 360;
    // The report is merely stored here. ApplyPendingPace_, called by the test in place of the next
    // camera frame, carries it out and sends the notice.
    KelAppCapturerOnPaceInfo_(&capturer_, &report);
    EXPECT_TRUE(notices_.Take().empty());  // waits for the camera's thread
    KelAppCapturerApplyPendingPace_(&capturer_);
    EXPECT_EQ(notices_.Take(), std::vector<std::string>{"encode 480x270@30"});
    EXPECT_EQ(KelAppCapturerDownsamplingModes_(&capturer_), kelAppCapturerDownsamplingBandwidth);
    // The stored report was used up by the first call, so a repeat neither changes the size nor
    // sends a notice.
    KelAppCapturerApplyPendingPace_(&capturer_);  // applied once
    EXPECT_TRUE(notices_.Take().empty());

    // A new bit-rate range: the base layer may use the larger of the
    // configured limit (93 kbit/s) and the minimum; a minimum hands QP and
    // degradation control to the encoder, none takes it back.
    struct RangeRow {
        // Minimum in bits, result in kilobits: 250,000 gives 250, above the limit of 93; 60,000
        // gives 60, so 93 stays; 0 leaves 93 and turns automatic control off.
        KelUint32 minimum;
        KelInt baseLayerKbps;
        bool automatic;
    } ranges[] = {{250000, 250, true}, {60000, 93, true}, {0, 93, false}};
    for (const RangeRow &row : ranges) {
        SCOPED_TRACE(row.minimum);
        KelPaceEncoderConfig range{};
        // Only the range is marked as changed, so the size of 480 x 270 from the earlier report
        // stays in force.
        range.bitRateRangeChanged = 1;
        range.minimumBitRate = row.minimum;
        KelAppCapturerOnPaceInfo_(&capturer_, &range);
        KelAppCapturerApplyPendingPace_(&capturer_);
        KelH264EncSLyrCfg base;
        KelH264EncSLyrCfgConstructDefault(&base);
        KelH264EncSLyrCfg *targets[2] = {&base, nullptr};
        // Read back from the plug-in itself, which shows that the setting reached the encoder and
        // not just the capturer's own records.
        KelH264SvcEncoderPlugInGetSLyrCfg(plugIn, targets);
        EXPECT_EQ(KelH264EncSLyrCfgGetMaxTargetLayerRate(&base), row.baseLayerKbps);
        EXPECT_EQ(KelRateControllerGetAutomaticMinMaxQpControl(
                      KelH264EncQLyrCfgGetRateController(KelH264EncSLyrCfgGetEncQLyrCfg(&base, 0))),
                  row.automatic);
        KelH264EncSLyrCfgDestruct(&base);
        KelH264EncCfg cfg;
        KelH264EncCfgConstructDefault(&cfg);
        KelH264SvcEncoderPlugInGetEncCfg(plugIn, &cfg);
        EXPECT_EQ(cfg.gd.automaticParameterControl, row.automatic);
        KelH264EncCfgDestruct(&cfg);
        // A new range changes neither size nor frame rate, so the application is told nothing.
        EXPECT_TRUE(notices_.Take().empty());
    }

    // CPU: half the frame rate (the encoder's pacing learns 480x270 at 15).
    EXPECT_TRUE(KelAppCapturerSetCpuChangeEncodeRecommendation(&capturer_, KEL_APPCAPTURER_CPU_HALVE_FRAME_RATE));
    // Half of 30 is 15. The size is still the one set by pacing, so the two reductions add up.
    EXPECT_EQ(notices_.Take(), std::vector<std::string>{"encode 480x270@15"});
    EXPECT_TRUE(logged("Updated encoder with 480x270 resolution and encode rate 15"));
    EXPECT_FALSE(KelAppCapturerSetCpuChangeEncodeRecommendation(&capturer_, KEL_APPCAPTURER_CPU_THREE_QUARTERS));
    EXPECT_TRUE(KelAppCapturerSetCpuChangeEncodeRecommendation(&capturer_, KEL_APPCAPTURER_CPU_FULL_FRAME_RATE));

    // Called while the encoder still exists, so that the capturer can cut its links to the plug-in
    // before the object is destroyed.
    KelAppCapturerOnEncoderDestroyed_(lp, source, encoder, nullptr);
    EXPECT_EQ(capturer_.cameraInfo->encoder, nullptr);
    EXPECT_EQ(plugIn->pace.userData, nullptr);
    // A report that comes after finds no capturer.
    coded.numSLyrs = 1;
    onEncoderPlugInReportEncodedFrameStatistics(plugIn, &coded);
    // The late report said 1 layer; the count staying at 2 shows that it did not reach the
    // capturer.
    EXPECT_EQ(KelAppCapturerGetNumVideoSpatialLayersEncoded(&capturer_), 2u);
    KelH264SvcEncoderPlugInDestroy(encoder);
    // With no encoder left, the update has nothing to work on; it must return and leave a log
    // line.
    KelAppCapturerUpdateEncoderParamaters(&capturer_);
    EXPECT_TRUE(logged("Failed to update encoder parameters when no valid video encoder information"));
}

}  // namespace
