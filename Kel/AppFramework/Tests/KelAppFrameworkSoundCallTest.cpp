// A call with sound and pictures from real devices, end to end: Ann's
// camera plays a clip made by ffmpeg (a frame file fed through a scripted
// camera device) and her microphone is the private PulseAudio server's
// sine source, captured through the capturer's audio chain and coded by the
// real Speex plug-in inside RED; Ben only receives. Both join a conference
// on an in-process focus whose media go through the test router. Ben's
// renderer decodes Ann's pictures at her encode size and rate, and plays her
// tone on a sink of the PulseAudio server, read back from the sink's monitor
// and told apart from other tones by its frequency. Ann's mute silences it,
// her microphone follows the encoder's rate, and a microphone changed while
// the old one is left running brings its own tone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/AppFramework/Tests/KelAppRendererTestSupport.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelLocalSource.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/DeviceManager/KelFileCapturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestGoertzel.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestSanitizer.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestUriText.h"
#include "Kel/Testing/KelTestV4l2Script.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

const ::testing::Environment *const soundCallEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

// The clip: 4:3 pictures, so that the encoder's 16:9 crop differs from them.
constexpr KelUint32 kClipWidth = 320, kClipHeight = 240, kClipRate = 15, kClipFrames = 30;
constexpr KelUint32 kEncodeWidth = 320, kEncodeHeight = 180;
constexpr double kSineHertz = 440;    // the fixture's sine source
constexpr double kSecondHertz = 880;  // a second sine source loaded by the test
constexpr KelUint kMonitorRate = 32000;

// What the speaker's monitor delivers: the latest samples and the packets
// counted (the PulseAudio server's clock paces them).
struct Monitor {
    static constexpr size_t kWindow = 4096;  // 128 ms at 32 kHz
    std::mutex mutex;
    std::deque<KelInt16> samples;
    std::atomic<long long> packets{0};

    static void OnPacket(KelAudioCapturer *, KelAudioFrame *frame, void *user) {
        auto *self = static_cast<Monitor *>(user);
        auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
        const KelInt16 *s = KelPcmFrameGetSamples(pcm);
        const KelUint channels = std::max<KelUint>(KelPcmFrameGetNumberOfChannels(pcm), 1);
        const KelUint count = KelPcmFrameGetNumberOfSamples(pcm);
        if (s != nullptr) {
            std::lock_guard<std::mutex> lock(self->mutex);
            for (KelUint i = 0; i + channels <= count; i += channels) {
                self->samples.push_back(s[i]);
            }
            while (self->samples.size() > kWindow) {
                self->samples.pop_front();
            }
        }
        ++self->packets;
    }
    double Amplitude(double hertz) {
        std::vector<KelInt16> window;
        {
            std::lock_guard<std::mutex> lock(mutex);
            window.assign(samples.begin(), samples.end());
        }
        return keltest::Goertzel(window, hertz, kMonitorRate);
    }
    // The tone of hertz stands well above its neighbours and the other
    // source's tone.
    bool Hears(double hertz) {
        const double a = Amplitude(hertz);
        double others = 0;
        for (double f : {hertz * 0.75, hertz * 1.25, kSineHertz + kSecondHertz - hertz}) {
            others = std::max(others, Amplitude(f));
        }
        return a > 30 && a > 4 * others;
    }
    bool Silent() { return Amplitude(kSineHertz) < 5 && Amplitude(kSecondHertz) < 5; }
    std::string Describe() {
        char text[96];
        snprintf(text, sizeof text, "monitor: %.1f at 440 Hz, %.1f at 880 Hz, %.1f at 330 Hz", Amplitude(kSineHertz),
                 Amplitude(kSecondHertz), Amplitude(330));
        return text;
    }
    // Waits for n more packets from the monitor: time as the server's clock
    // counts it.
    bool Await(long long n) {
        const long long target = packets.load() + n;
        return keltest::WaitFor([&] { return packets.load() >= target; });
    }
};

// What Ben's call engine hands to his renderer, seen on the way.
struct Received {
    std::mutex mutex;
    KelUint cameraId = 0;  // Ann's camera source
    std::vector<KelInt32> widths, heights;
    std::vector<KelTime> elapsed;  // of each decoded picture, from its RTP time
    long long audioFrames = 0;
    KelUint audioRate = 0;
    std::vector<std::string> decoders;  // codec/clock rate of each decoder made

    static inline Received *self = nullptr;
    static inline KelLpReceivedMediaCallback nextMedia = nullptr;
    static inline KelLpDecoderCallback nextDecoder = nullptr;

    static void OnMedia(KelLocalParticipant *lp, KelRemoteSource *source, KelMediaFrame *frame, void *user) {
        if (Received *r = self) {
            std::lock_guard<std::mutex> lock(r->mutex);
            const KelUint32 type = KelMediaFrameGetSourceType(frame);
            if (type == KEL_SOURCETYPE_VIDEO && KelRemoteSourceGetId(source) == r->cameraId) {
                const auto *video = reinterpret_cast<const KelVideoFrame *>(frame);
                r->widths.push_back(video->width);
                r->heights.push_back(std::abs(video->height));
                r->elapsed.push_back(video->elapsedTime);
            } else if (type == KEL_SOURCETYPE_AUDIO) {
                auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(reinterpret_cast<KelAudioFrame *>(frame)));
                ++r->audioFrames;
                r->audioRate = KelPcmFrameGetSampleFrequency(pcm);
            }
        }
        if (nextMedia != nullptr) {
            nextMedia(lp, source, frame, user);
        }
    }
    static void OnDecoder(KelLocalParticipant *lp, KelRemoteSource *source, KelDecoder *decoder, void *user) {
        if (Received *r = self) {
            const char *name = KelMediaGetCodecMimeTypeCStr(&decoder->media);
            std::lock_guard<std::mutex> lock(r->mutex);
            r->decoders.push_back(std::string(name != nullptr ? name : "?") + "/" +
                                  std::to_string(KelMediaGetClockRate(&decoder->media)));
        }
        if (nextDecoder != nullptr) {
            nextDecoder(lp, source, decoder, user);
        }
    }
    size_t Pictures() {
        std::lock_guard<std::mutex> lock(mutex);
        return elapsed.size();
    }
    long long AudioFrames() {
        std::lock_guard<std::mutex> lock(mutex);
        return audioFrames;
    }
};

// The 4:3 clip as a frame file of YUYV records, one interval apart.
std::string MakeClip(std::string *why) {
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) {
        *why = "ffmpeg missing: apt-get install ffmpeg";
        return "";
    }
    const keltest::RunResult r = keltest::RunToEnd(
        {ffmpeg, "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + std::to_string(kClipWidth) + "x" + std::to_string(kClipHeight) +
             ":rate=" + std::to_string(kClipRate),
         "-frames:v", std::to_string(kClipFrames), "-f", "rawvideo", "-pix_fmt", "yuyv422", "-"},
        "", keltest::PeerOptions::Quiet());
    const size_t size = static_cast<size_t>(kClipWidth) * kClipHeight * 2;
    if (r.status != 0 || r.output.size() < size * kClipFrames) {
        *why = "ffmpeg made no clip";
        return "";
    }
    char path[] = "/tmp/kel_clip_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *why = "no temporary file";
        return "";
    }
    FILE *f = fdopen(fd, "wb");
    for (KelUint32 i = 0; i < kClipFrames; ++i) {
        fprintf(f, "version=1,format=YUYV,width=%u,height=%u,interval=%u,size=%zu\n", kClipWidth, kClipHeight,
                1000000000u / kClipRate, size);
        fwrite(r.output.data() + size * i, 1, size, f);
    }
    fclose(f);
    return path;
}

class SoundCallBase : public ::testing::Test {
  protected:
    struct Member {
        KelAppParticipant participant = nullptr;
        KelAppCapturer capturer{};
        bool capturerBuilt = false;
        KelAppRenderer renderer{};
        bool rendererBuilt = false;
    };
    enum { kAnn = 0, kBen = 1 };

    void SetUp() override {
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        std::string why;
        clip_ = MakeClip(&why);
        if (clip_.empty()) {
            GTEST_SKIP() << why;
        }
        x_.Use();
        ASSERT_TRUE(KelClientInitialize());
        clientStarted_ = true;
        ASSERT_TRUE(KelSpeexPlugInInitialize());
        speexStarted_ = true;
        ASSERT_TRUE(KelRedPlugInInitialize());
        redStarted_ = true;
        ASSERT_TRUE(kelapptest::StartWindows(x_.Display(), &uiStarted_, &c_));

        ASSERT_TRUE(kelapptest::ConstructLoopbackFocus(&focus_, &focusBuilt_));
        conference_.AttachTo(KelScipSignalingStackGetSignalingStack(&focus_));
        conference_.AddConference("conf1");
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelAppParticipantGetUdpTransport());
        conference_.KeepSelectionWhenVideoOff(true);
        // A microphone changed during the call shares a new source.
        conference_.FollowSourceUpdates(true);
        ASSERT_TRUE(KelScipSignalingStackStart(&focus_));
    }

    void TearDown() override {
        if (fileBuilt_) {
            KelFileCapturerStop(&file_);
        }
        for (Member &m : members_) {
            if (m.participant != nullptr) {
                KelAppParticipantLeave(&m.participant);
            }
        }
        for (Member &m : members_) {
            if (m.participant != nullptr) {
                EXPECT_TRUE(keltest::WaitFor([&] {
                    return KelLocalParticipantGetState(KelAppParticipantGetLocalParticipant(&m.participant)) ==
                           KEL_LOCALPARTICIPANTCALLSTATE_IDLE;
                }));
            }
        }
        Member &ann = members_[kAnn];
        if (ann.capturerBuilt) {
            KelAppCapturerSetMic(&ann.capturer, nullptr, false);
            KelAppCapturerSetCamera(&ann.capturer, nullptr, nullptr, false);
        }
        if (members_[kBen].participant != nullptr) {
            KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&members_[kBen].participant);
            if (Received::self != nullptr) {
                KelLocalParticipantRegisterReceivedMediaCallback(lp, Received::nextMedia);
                KelLocalParticipantRegisterDecoderCreatedCallback(lp, Received::nextDecoder);
            }
        }
        Received::self = nullptr;
        if (members_[kBen].rendererBuilt) {
            KelAppRendererSetSpeakers(&members_[kBen].renderer, nullptr, false, 0);
        }
        if (listening_) {
            KelAudioCapturerStop(&monitorMic_->c);
        }
        for (Member &m : members_) {
            if (m.capturerBuilt) {
                KelAppCapturerDetachParticipant_(&m.capturer);
                KelAppCapturerDestruct(&m.capturer);
            }
            if (m.rendererBuilt) {
                KelAppRendererDetachParticipant_(&m.renderer);
                KelAppRendererDestruct(&m.renderer);
            }
            if (m.participant != nullptr) {
                KelAppParticipantDestruct(&m.participant);
            }
        }
        sine_.reset();
        second_.reset();
        monitorMic_.reset();
        if (speakerBuilt_) {
            KelAudioPlaybackDeviceDestruct(&speaker_);
        }
        if (fileBuilt_) {
            KelFileCapturerDestruct(&file_);
        }
        if (cameraBuilt_) {
            KelVideoCapturerDestruct(&camera_);
        }
        KelPlatformV4l2Install_(nullptr);
        KelVideoV4l2SetDeviceDirectory_(nullptr);
        KelVideoV4l2ResetChoice_();
        conference_.Stop();
        router_.reset();
        if (focusBuilt_) {
            KelScipSignalingStackStop(&focus_);
            KelScipSignalingStackDestruct(&focus_);
        }
        if (c_) {
            xcb_disconnect(c_);
        }
        if (redStarted_) {
            KelRedPlugInUninitialize();
        }
        if (speexStarted_) {
            KelSpeexPlugInUninitialize();
        }
        if (uiStarted_) {
            KelUiUninitialize();
        }
        if (clientStarted_) {
            KelClientUninitialize();
        }
        if (!clip_.empty()) {
            unlink(clip_.c_str());
        }
    }

    // A participant with the Speex and RED plug-ins, as the application
    // registers them.
    void BuildParticipant(int i, const char *name) {
        Member &m = members_[i];
        ASSERT_EQ(kelapptest::ConstructLoopbackParticipant(&m.participant, name), 0);
        ASSERT_NE(KelAppParticipantRegisterEncoderPlugIn(&m.participant, "SPEEX", KelSpeexEncoderPlugInGetPlugIn(),
                                                         nullptr),
                  nullptr);
        ASSERT_NE(KelAppParticipantRegisterDecoderPlugIn(&m.participant, "SPEEX", KelSpeexDecoderPlugInGetPlugIn(),
                                                         nullptr),
                  nullptr);
        ASSERT_NE(
            KelAppParticipantRegisterEncoderPlugIn(&m.participant, "RED", KelRedEncoderPlugInGetPlugIn(), nullptr),
            nullptr);
        ASSERT_NE(
            KelAppParticipantRegisterDecoderPlugIn(&m.participant, "RED", KelRedDecoderPlugInGetPlugIn(), nullptr),
            nullptr);
    }

    // The camera: a scripted device offering the clip's one format (it
    // produces nothing itself) whose frames come from the frame file.
    void BuildCamera() {
        keltest::ScriptNode node;
        node.file = "video0";
        node.card = "Clip";
        node.bus = "usb-clip";
        node.formats = {{V4L2_PIX_FMT_YUYV, false, {{kClipWidth, kClipHeight, {keltest::Discrete(1, kClipRate)}}}}};
        script_.Add(node);
        KelPlatformV4l2Install_(script_.Ops());
        KelVideoV4l2SetDeviceDirectory_(script_.Directory().c_str());
        KelVideoV4l2ResetChoice_();
        KelString name, id, maker;
        KelStringConstructCStr(&name, "Clip", A());
        KelStringConstructCStr(&id, "usb-clip", A());
        KelStringConstructCStr(&maker, "Unknown", A());
        cameraBuilt_ = KelVideoCapturerConstruct(&camera_, &name, &id, &maker, A()) != nullptr;
        KelStringDestruct(&maker);
        KelStringDestruct(&id);
        KelStringDestruct(&name);
        ASSERT_TRUE(cameraBuilt_);
        ASSERT_NE(KelFileCapturerConstruct(&file_, A()), nullptr);
        fileBuilt_ = true;
    }
    static void OnClipFrame(KelFileCapturer *, KelVideoFrame *frame, void *camera) {
        KelVideoCapturerAddFrame(static_cast<KelVideoCapturer *>(camera), frame);
    }

    KelUri FocusUri() {
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP", A());
        KelTransportAddressDestruct(&address);
        return uri;
    }
    void Join(int i) {
        KelUri uri = FocusUri();
        const size_t before = conference_.SessionCount();
        ASSERT_TRUE(KelAppParticipantJoin(&members_[i].participant, &uri));
        KelUriDestruct(&uri);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() == before + 1; }));
        conference_.AnswerSessions();
    }
    std::string UriOf(int i) {
        KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&members_[i].participant);
        return keltest::UriText(KelLocalParticipantGetUri(lp));
    }
    // The microphone's source id: the SSRC the router counts.
    KelUint AudioSsrc() {
        KelMutexLocker lock(&members_[kAnn].capturer.lock);
        const KelAudioCapturerInfo *info = members_[kAnn].capturer.micInfo;
        return info != nullptr ? KelLocalSourceGetId(&info->localSource) : 0;
    }

    keltest::Xvfb x_;
    std::string clip_;
    bool clientStarted_ = false, uiStarted_ = false, speexStarted_ = false, redStarted_ = false;
    xcb_connection_t *c_ = nullptr;
    KelScipSignalingStack focus_{};
    bool focusBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
    KelAppRenderer2dLayoutOptions options_{};
    Member members_[2];
    keltest::V4l2Script script_{true};
    KelVideoCapturer camera_{};
    bool cameraBuilt_ = false;
    KelFileCapturer file_{};
    bool fileBuilt_ = false;
    std::unique_ptr<kelapptest::TestMic> sine_, second_, monitorMic_;
    bool listening_ = false;
    KelAudioPlaybackDevice speaker_{};
    bool speakerBuilt_ = false;
    Monitor monitor_;
    Received received_;
};

class KelAppFrameworkSoundCallTest : public keltest::WithPulseServer<SoundCallBase> {};

void Ignore(KelAudioCapturer *, KelAudioFrame *, void *) {}

TEST_F(KelAppFrameworkSoundCallTest, BenSeesAndHearsAnnsDevices) {
#if KEL_TEST_UNDER_TSAN
    // Under ThreadSanitizer the call shows no race (in about half a
    // minute), but the encoder keeps up with about one picture in thirteen,
    // so the rate Ben sees is not Ann's.
    GTEST_SKIP() << "the encoder does not keep Ann's rate under ThreadSanitizer";
#endif
    // A second tone for the microphone changed during the call.
    ASSERT_TRUE(Pactl({"load-module", "module-sine-source", "source_name=sine1", "frequency=880"}));

    // Ann: the clip's camera and the sine source, her microphone last used
    // at 16 kHz (a device starts at the rate it last ran at).
    ASSERT_NO_FATAL_FAILURE(BuildParticipant(kAnn, "Ann"));
    ASSERT_NO_FATAL_FAILURE(BuildCamera());
    Member &ann = members_[kAnn];
    // Pacing and the bandwidth limit off: their reports would shrink the
    // picture on a loaded machine, and the size Ben decodes is what is
    // checked.
    ASSERT_NE(KelAppCapturerConstruct(&ann.capturer, 16, 9, 82944000, nullptr, true, nullptr, nullptr,
                                      &ann.participant, nullptr, A()),
              nullptr);
    ann.capturerBuilt = true;
    KelAppCapturerEnableBwVideoLimit_(&ann.capturer, false);
    ASSERT_TRUE(KelAppCapturerSetCamera(&ann.capturer, &camera_, nullptr, false));
    ASSERT_TRUE(KelAppCapturerStartVideo(&ann.capturer));
    ASSERT_TRUE(KelFileCapturerStart(&file_, clip_.c_str(), kClipFrames, OnClipFrame, &camera_));
    sine_ = std::make_unique<kelapptest::TestMic>("sine0");
    second_ = std::make_unique<kelapptest::TestMic>("sine1");
    ASSERT_TRUE(sine_->built && second_->built);
    ASSERT_TRUE(KelAudioCapturerStart(&sine_->c, Ignore, 16000, 1, 16, 20, nullptr));
    KelAudioCapturerStop(&sine_->c);
    ASSERT_TRUE(KelAppCapturerSetMic(&ann.capturer, &sine_->c, false));
    ASSERT_TRUE(KelAppCapturerStartAudio(&ann.capturer));
    EXPECT_EQ(KelAudioCapturerGetSamplingRate(&sine_->c), 16000u);

    // Ben: a renderer playing on spk0, whose monitor mic0 hears.
    ASSERT_NO_FATAL_FAILURE(BuildParticipant(kBen, "Ben"));
    Member &ben = members_[kBen];
    KelAppRenderer2dLayoutOptionsConstruct(&options_, 16, 9, 10, 10, false, false, false);
    ASSERT_NE(KelAppRendererConstruct(&ben.renderer, 640, 360, &options_, 20, -1, nullptr, nullptr, &ben.participant,
                                      nullptr, A()),
              nullptr);
    ben.rendererBuilt = true;
    KelString name, id, maker;
    KelStringConstructCStr(&name, "Speaker0", A());
    KelStringConstructCStr(&id, "spk0", A());
    KelStringConstructCStr(&maker, "", A());
    speakerBuilt_ = KelAudioPlaybackDeviceConstruct(&speaker_, &name, &id, &maker, nullptr, false, A()) != nullptr;
    KelStringDestruct(&maker);
    KelStringDestruct(&id);
    KelStringDestruct(&name);
    ASSERT_TRUE(speakerBuilt_);
    ASSERT_TRUE(KelAppRendererSetSpeakers(&ben.renderer, &speaker_, false, 0));
    KelAppRendererStart(&ben.renderer);
    {
        KelMutexLocker lock(&ann.capturer.lock);
        received_.cameraId = KelLocalSourceGetId(&ann.capturer.cameraInfo->localSource);
    }
    Received::self = &received_;
    KelLocalParticipant *benLp = KelAppParticipantGetLocalParticipant(&ben.participant);
    // Registering answers the new callback: the renderer's are read first.
    Received::nextMedia = benLp->receivedMedia;
    Received::nextDecoder = benLp->decoderCreated;
    KelLocalParticipantRegisterReceivedMediaCallback(benLp, Received::OnMedia);
    KelLocalParticipantRegisterDecoderCreatedCallback(benLp, Received::OnDecoder);
    monitorMic_ = std::make_unique<kelapptest::TestMic>("mic0");
    ASSERT_TRUE(monitorMic_->built);
    ASSERT_TRUE(KelAudioCapturerStart(&monitorMic_->c, Monitor::OnPacket, kMonitorRate, 1, 16, 20, &monitor_));
    listening_ = true;

    ASSERT_NO_FATAL_FAILURE(Join(kAnn));
    ASSERT_NO_FATAL_FAILURE(Join(kBen));

    // The call's audio encoder is RED over Speex at 32 kHz (ultra-wideband,
    // the payload list's first): the microphone restarts at its rate.
    EXPECT_TRUE(keltest::WaitFor([&] { return KelAudioCapturerGetSamplingRate(&sine_->c) == 32000u; }))
        << KelAudioCapturerGetSamplingRate(&sine_->c);
    EXPECT_TRUE(KelAudioCapturerIsStarted(&sine_->c));
    EXPECT_EQ(ann.capturer.audioState.load(), KEL_APPCAPTURER_RUNNING);

    // Ben hears the tone, decoded at 32 kHz by RED's Speex.
    EXPECT_TRUE(keltest::WaitFor([&] { return monitor_.Hears(kSineHertz); })) << monitor_.Describe();
    {
        std::lock_guard<std::mutex> lock(received_.mutex);
        EXPECT_EQ(received_.audioRate, 32000u);
        EXPECT_NE(std::find(received_.decoders.begin(), received_.decoders.end(), "RED/32000"),
                  received_.decoders.end());
    }

    // And sees the clip at Ann's encode size and rate: the RTP times of the
    // pictures decoded step by the encode period.
    ASSERT_TRUE(keltest::WaitFor([&] { return received_.Pictures() >= 2 * kClipRate; },
                                 [&] { return static_cast<long long>(received_.Pictures()); }));
    KelAppCapturerVideoEncodeChangeParams encode{};
    ASSERT_TRUE(KelAppCapturerGetVideoEncodeChangeParams(&ann.capturer, &encode));
    EXPECT_EQ(encode.width, kEncodeWidth);
    EXPECT_EQ(encode.height, kEncodeHeight);
    EXPECT_EQ(encode.frameRate, kClipRate);
    {
        std::lock_guard<std::mutex> lock(received_.mutex);
        for (size_t i = 0; i < received_.widths.size(); ++i) {
            EXPECT_EQ(received_.widths[i], static_cast<KelInt32>(encode.width)) << i;
            EXPECT_EQ(received_.heights[i], static_cast<KelInt32>(encode.height)) << i;
        }
        std::vector<KelTime> steps;
        for (size_t i = 1; i < received_.elapsed.size(); ++i) {
            steps.push_back(received_.elapsed[i] - received_.elapsed[i - 1]);
        }
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
        const double rate = 1e9 / static_cast<double>(steps[steps.size() / 2]);
        EXPECT_NEAR(rate, encode.frameRate, encode.frameRate * 0.1);
    }

    // Muted, Ann sends no audio: Ben's monitor falls silent and the router
    // relays nothing more of it; unmuted, the tone comes back.
    const std::string benUri = UriOf(kBen);
    const KelUint ssrc = AudioSsrc();
    EXPECT_GT(router_->Relayed(benUri, ssrc), 0u);
    KelAppCapturerMuteMicrophone(&ann.capturer);
    EXPECT_TRUE(keltest::WaitFor([&] { return monitor_.Silent(); })) << monitor_.Describe();
    // Packets that were on their way when the monitor first fell silent (a
    // speaker starved on a loaded machine) have come by now.
    ASSERT_TRUE(monitor_.Await(25));
    const size_t relayed = router_->Relayed(benUri, ssrc);
    const long long frames = received_.AudioFrames();
    ASSERT_TRUE(monitor_.Await(25));  // half a second of the server's clock
    EXPECT_EQ(router_->Relayed(benUri, ssrc), relayed);
    EXPECT_EQ(received_.AudioFrames(), frames);
    KelAppCapturerUnmuteMicrophone(&ann.capturer);
    // (What Ben's speaker still held may play after a gap: the tone counts
    // once new packets came.)
    EXPECT_TRUE(keltest::WaitFor(
        [&] { return router_->Relayed(benUri, ssrc) > relayed + 25 && monitor_.Hears(kSineHertz); }))
        << monitor_.Describe();

    // Another microphone while packets flow, the old one left running: it
    // keeps capturing, its packets no longer reach the chain, and Ben hears
    // the new microphone's tone instead.
    ASSERT_TRUE(KelAppCapturerSetMic(&ann.capturer, &second_->c, true));
    EXPECT_TRUE(KelAudioCapturerIsStarted(&sine_->c));
    EXPECT_TRUE(KelAudioCapturerIsStarted(&second_->c));
    EXPECT_EQ(KelAppCapturerGetMic_(&ann.capturer), &second_->c);
    EXPECT_EQ(ann.capturer.audioState.load(), KEL_APPCAPTURER_RUNNING);
    EXPECT_TRUE(keltest::WaitFor([&] { return monitor_.Hears(kSecondHertz) && !monitor_.Hears(kSineHertz); }))
        << monitor_.Describe();
    EXPECT_NE(AudioSsrc(), ssrc);  // shared again: a source of its own
    // The new tone can reach Ben under the old source's id until the new
    // source's offer is answered.
    EXPECT_TRUE(keltest::WaitFor([&] { return router_->Relayed(benUri, AudioSsrc()) > 0; }));
    KelAudioCapturerStop(&sine_->c);
}

}  // namespace
