// Tones in the microphone's packets, and the microphone's hardware volume:
// read and set against the private PulseAudio server, and moved by the
// capture chain's automatic gain while packets flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestThreads.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

const ::testing::Environment *const volumeEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

using VolumeMic = kelapptest::TestMic;

// One packet handed to the chain the way the microphone hands it, so the
// test sees the samples the chain leaves.
std::vector<KelInt16> RunPacket(KelAppCapturer *capturer, KelAudioCapturer *mic, const std::vector<KelInt16> &in,
                                KelUint rate) {
    KelPcmFrame pcm;
    KelPcmFrameConstruct(&pcm, 16, rate, 1, A());
    EXPECT_TRUE(KelPcmFrameSetSamples(&pcm, static_cast<KelUint>(in.size()), in.data()));
    KelAudioFrame frame;
    EXPECT_NE(KelAudioFrameConstruct(&frame, &pcm, 0, 0, A()), nullptr);
    KelPcmFrameDestruct(&pcm);
    ProcessAudioSample(mic, &frame, capturer);
    auto *out = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(&frame));
    std::vector<KelInt16> samples(KelPcmFrameGetSamples(out), KelPcmFrameGetSamples(out) + in.size());
    KelAudioFrameDestruct(&frame);
    return samples;
}

std::vector<KelInt16> Reference(char key, KelUint durationMs, KelUint frames) {
    KelToneGenerator g;
    KelToneGeneratorConstruct(&g, A());
    if (durationMs == 0) {
        KelToneGeneratorStartTone(&g, key);
    } else {
        KelToneGeneratorPlayTone(&g, key, durationMs, 32000);
    }
    std::vector<KelInt16> out(frames);
    KelToneGeneratorGetTone(&g, out.data(), frames, 32000, 1);
    KelToneGeneratorDestruct(&g);
    return out;
}

class KelAppCapturerToneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KelAudioPulseSetNullBackEnd_(true);
        ASSERT_NE(KelAppCapturerConstruct(&capturer_, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr,
                                          nullptr, A()),
                  nullptr);
    }
    void TearDown() override {
        KelAppCapturerDestruct(&capturer_);
        KelAudioPulseSetNullBackEnd_(false);
    }
    KelAppCapturer capturer_;
};

// A tone replaces what the microphone heard, after the level was taken from
// it: the level stays that of the silence below the tone.
TEST_F(KelAppCapturerToneTest, TonesReplaceTheSamplesButNotTheLevel) {
    keltest::LogCapture log("error@KelAppFramework");  // the device test's "no audio frame is send"
    VolumeMic mic("mic0");
    ASSERT_TRUE(mic.built);
    ASSERT_TRUE(KelAppCapturerSetMic(&capturer_, &mic.c, false));
    ASSERT_TRUE(KelAppCapturerStartAudioForTest(&capturer_));
    ASSERT_EQ(KelAudioCapturerGetSamplingRate(&mic.c), 32000u);
    const std::vector<KelInt16> silence(1280, 0);
    EXPECT_EQ(RunPacket(&capturer_, &mic.c, silence, 32000), silence);  // no tone: the chain keeps silence
    const KelInt quiet = KelAppCapturerGetEnergy(&capturer_);

    // A 20 ms tone fills half a 40 ms packet, silence the rest.
    KelAppCapturerPlayTone(&capturer_, '5', 20);
    EXPECT_EQ(RunPacket(&capturer_, &mic.c, silence, 32000), Reference('5', 20, 1280));
    EXPECT_LE(KelAppCapturerGetEnergy(&capturer_), quiet);
    EXPECT_EQ(RunPacket(&capturer_, &mic.c, silence, 32000), silence);

    // A started tone plays in every packet, joined without a jump, until stopped.
    KelAppCapturerStartTone(&capturer_, '#');
    std::vector<KelInt16> heard = RunPacket(&capturer_, &mic.c, silence, 32000);
    const std::vector<KelInt16> second = RunPacket(&capturer_, &mic.c, silence, 32000);
    heard.insert(heard.end(), second.begin(), second.end());
    EXPECT_EQ(heard, Reference('#', 0, 2560));
    KelAppCapturerStopTone(&capturer_);
    EXPECT_EQ(RunPacket(&capturer_, &mic.c, silence, 32000), silence);
    EXPECT_LE(KelAppCapturerGetEnergy(&capturer_), quiet);

    // Muted packets carry the tone too (the far end hears keys while muted).
    KelAppCapturerMuteMicrophone(&capturer_);
    KelAppCapturerPlayTone(&capturer_, '1', 40);
    EXPECT_EQ(RunPacket(&capturer_, &mic.c, silence, 32000), Reference('1', 40, 1280));
    KelAppCapturerStopAudio(&capturer_, false);
}

// Sample t (at 32 kHz) of two seconds of faint noise for the detector's
// noise floor, then a voiced sound 20 dB above it: harmonics of 150 Hz at
// about -40 dB.
KelInt16 NoiseThenVoice(int t, std::mt19937 *rng, std::normal_distribution<double> *noise) {
    const double seconds = t / 32000.0;
    double voiced = 0;
    for (int h = 1; h <= 10; ++h) {
        voiced += std::sin(2 * M_PI * 150 * h * seconds) / h;
    }
    return static_cast<KelInt16>(std::lround((*noise)(*rng) + (t >= 50 * 1280 ? 300 / 0.95 * voiced : 0)));
}

// The own gain control and the noise suppressor switched from outside the
// chain: the switch holds for a microphone selected later, and both are
// carried out by the chain before its next packet (it may replace the parts
// itself). A reset suppressor forgets the noise it heard.
TEST_F(KelAppCapturerToneTest, TheOwnGainAndNoiseSwitchesReachTheChain) {
    keltest::LogCapture log("error@KelAppFramework");
    VolumeMic mic("mic0");
    ASSERT_TRUE(mic.built);
    EXPECT_FALSE(KelAppCapturerIsOwnAgcOn(&capturer_));
    KelAppCapturerSetOwnAgc(&capturer_, true);
    ASSERT_TRUE(KelAppCapturerSetMic(&capturer_, &mic.c, false));
    ASSERT_TRUE(KelAppCapturerStartAudioForTest(&capturer_));
    ASSERT_EQ(KelAudioCapturerGetSamplingRate(&mic.c), 32000u);
    EXPECT_TRUE(KelAppCapturerIsOwnAgcOn(&capturer_));
    EXPECT_TRUE(KelAudioOldAgcIsAgcEnabled(capturer_.oldAgc));

    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 300);
    std::vector<KelInt16> noisy(1280);
    const std::vector<KelInt16> silence(1280, 0);
    const auto heardNoise = [&] {
        KelAudioNS *ns = capturer_.noiseSuppressor;
        return std::any_of(ns->overlap, ns->overlap + ns->blockLength, [](float v) { return v != 0.0f; });
    };
    struct Row {
        const char *what;
        bool reset;
        bool noiseKept;
    } rows[] = {{"gain off alone", false, true}, {"gain off and a reset", true, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        KelAppCapturerSetOwnAgc(&capturer_, true);
        for (int n = 0; n < 3; ++n) {
            for (KelInt16 &v : noisy) v = static_cast<KelInt16>(noise(rng));
            RunPacket(&capturer_, &mic.c, noisy, 32000);  // gain control on: the suppressor runs
        }
        ASSERT_TRUE(KelAudioOldAgcIsAgcEnabled(capturer_.oldAgc));
        ASSERT_TRUE(heardNoise());
        KelAppCapturerSetOwnAgc(&capturer_, false);
        if (row.reset) KelAppCapturerResetNoiseSuppressor(&capturer_);
        EXPECT_FALSE(KelAppCapturerIsOwnAgcOn(&capturer_));
        EXPECT_TRUE(KelAudioOldAgcIsAgcEnabled(capturer_.oldAgc));  // until the next packet
        RunPacket(&capturer_, &mic.c, silence, 32000);  // gain control off: the suppressor rests
        EXPECT_FALSE(KelAudioOldAgcIsAgcEnabled(capturer_.oldAgc));
        EXPECT_EQ(heardNoise(), row.noiseKept);
        EXPECT_FALSE(capturer_.noiseSuppressorReset.load());
    }
    KelAppCapturerStopAudio(&capturer_, false);
}

class KelAppCapturerVolumeTest : public keltest::WithPulseServer<::testing::Test> {
  protected:
    void SetUp() override {
        WithPulseServer::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The back end reads volumes from what a scan found.
        KelVector_KelAudioDeviceInfo devices;
        KelVectorConstructDefault(&devices, A());
        ASSERT_TRUE(KelAudioPulseListDevices_(KEL_AUDIO_PULSE_SOURCES, A(), &devices));
        KelVectorDestruct(&devices);
        ASSERT_TRUE(Pactl({"set-source-volume", "mic0", "100%"}));
    }
    // Sets mic0 to 20 % as the back end sets it (rounded up; it reads
    // volumes truncated) and waits until the back end reads 20.
    static bool StartAtTwentyPercent(KelAudioCapturer *mic) {
        if (!Pactl({"set-source-volume", "mic0", "13108"})) {
            return false;
        }
        return keltest::WaitFor([&] {
            KelVector_KelAudioDeviceInfo devices;
            KelVectorConstructDefault(&devices, A());
            KelAudioPulseListDevices_(KEL_AUDIO_PULSE_SOURCES, A(), &devices);
            KelVectorDestruct(&devices);
            KelUint volume = 0;
            return KelAppGetMicrophoneMasterVolume(mic, &volume) && volume == 20;
        });
    }
    static bool ServerVolumeIs(const char *percent) {
        std::string out;
        return keltest::WaitFor([&] {
            return Pactl({"get-source-volume", "mic0"}, &out) && out.find(percent) != std::string::npos;
        });
    }
};

TEST_F(KelAppCapturerVolumeTest, ReadsAndSetsTheHardwareVolume) {
    VolumeMic mic("mic0"), absent("nosuch");
    ASSERT_TRUE(mic.built && absent.built);
    struct Row {
        const char *what;
        KelAudioCapturer *mic;
        KelUint volume;
        bool changed;
        std::vector<keltest::LogText> logged;
    } rows[] = {
        {"null", nullptr, 50, false,
         {{"WARNING", "KelAppFramework", "Invalid audio capturer - cann't set master volume"}}},
        {"not on the server", &absent.c, 50, false,
         {{"INFO", "KelAppFramework", "Master volume is not changable for audio device(nosuch)"},
          {"INFO", "KelAppFramework", "Reading Master volume is failed for audio device(nosuch)"}}},
        {"already there", &mic.c, 100, false, {}},
        {"changed", &mic.c, 40, true,
         {{"DEBUG", "KelAppFramework", "Master volume changed for audio device(mic0) from 100 to 40"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        keltest::LogCapture log("debug@KelAppFramework");
        EXPECT_EQ(KelAppSetMicrophoneMasterVolume(row.mic, row.volume), row.changed);
        EXPECT_EQ(log.Texts(), row.logged);
    }
    EXPECT_TRUE(ServerVolumeIs(" 40%"));
    KelUint volume = 7;
    EXPECT_TRUE(KelAppGetMicrophoneMasterVolume(&mic.c, &volume));
    EXPECT_EQ(volume, 40u);
    {
        keltest::LogCapture log("debug@KelAppFramework");
        volume = 7;
        EXPECT_FALSE(KelAppGetMicrophoneMasterVolume(&absent.c, &volume));
        EXPECT_EQ(volume, 0u);
        volume = 7;
        EXPECT_FALSE(KelAppGetMicrophoneMasterVolume(nullptr, &volume));
        EXPECT_EQ(volume, 0u);
        EXPECT_EQ(log.Texts(), (std::vector<keltest::LogText>{
                                   {"INFO", "KelAppFramework", "Attempt to read master volume failed for audio device(nosuch)"},
                                   {"WARNING", "KelAppFramework", "Invalid audio capturer - cann't set master volume"}}));
    }
}

// Packets of a quiet voice-band signal: every fifth one the automatic gain
// raises a low hardware volume by 7 (from the volume the device reports) and
// the server follows.
TEST_F(KelAppCapturerVolumeTest, TheAutomaticGainRaisesALowVolume) {
    VolumeMic mic("mic0");
    ASSERT_TRUE(mic.built);
    ASSERT_TRUE(StartAtTwentyPercent(&mic.c));
    KelUint volume = 0;
    KelAudioPulseSetNullBackEnd_(true);
    KelAppCapturer capturer;
    ASSERT_NE(KelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr, nullptr,
                                      A()),
              nullptr);
    {
        keltest::LogCapture log("debug@KelAudioAutoGain");
        ASSERT_TRUE(KelAppCapturerSetMic(&capturer, &mic.c, false));
        KelAudioOldAgcEnable(capturer.oldAgc);
        ASSERT_TRUE(KelAppCapturerStartAudioForTest(&capturer));
        // Two seconds of faint noise for the detector's noise floor, then a
        // voiced sound 20 dB above it: harmonics of 150 Hz at about -40 dB.
        std::vector<KelInt16> packet(1280);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 30);
        for (int n = 0; n < 150 && log.Lines().empty(); ++n) {
            for (size_t i = 0; i < packet.size(); ++i) {
                packet[i] = NoiseThenVoice(n * 1280 + static_cast<int>(i), &rng, &noise);
            }
            RunPacket(&capturer, &mic.c, packet, 32000);
        }
        EXPECT_EQ(log.Texts(), (std::vector<keltest::LogText>{
                                   {"DEBUG", "KelAudioAutoGain", "system audio gain changed from 20 to 27"}}));
        KelAppCapturerStopAudio(&capturer, false);
    }
    KelAppCapturerDestruct(&capturer);
    KelAudioPulseSetNullBackEnd_(false);
    EXPECT_TRUE(ServerVolumeIs(" 27%"));
    EXPECT_TRUE(KelAppGetMicrophoneMasterVolume(&mic.c, &volume));
    EXPECT_EQ(volume, 27u);
}

// The same signal through the real back end: the packets come on libpulse's
// loop thread, whose lock is held there and which a microphone start waits
// for while holding the device's lock. The step moves the server's volume
// from that thread; a stop and a new start while packets flow finish (and
// TSan sees no lock-order inversion).
struct LoopFeed {
    std::mt19937 rng{7};
    std::normal_distribution<double> noise{0, 30};
    int t = 0;
    KelAppCapturer *capturer = nullptr;
    std::atomic<int> packets{0};
};
LoopFeed *loopFeed = nullptr;

// The microphone's own pre-processing hook: replaces what mic0 heard with the
// next samples of the signal, silence once the gain moved the volume.
void FeedSignal(KelAudioCapturer *, KelAudioFrame *frame, void *) {
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
    KelInt16 *samples = KelPcmFrameGetSamples(pcm);
    const KelUint count = KelPcmFrameGetNumberOfSamples(pcm);
    KelAudioAutoGain *gain = loopFeed->capturer->autoGain;
    const bool moved = gain != nullptr && KelAudioAutoGainGetMasterVolume(gain) > 20;
    for (KelUint i = 0; i < count; ++i) {
        samples[i] = moved ? 0 : NoiseThenVoice(loopFeed->t++, &loopFeed->rng, &loopFeed->noise);
    }
    loopFeed->packets.fetch_add(1);
}

TEST_F(KelAppCapturerVolumeTest, TheAutomaticGainMovesTheVolumeFromTheAudioThread) {
    VolumeMic mic("mic0");
    ASSERT_TRUE(mic.built);
    ASSERT_TRUE(StartAtTwentyPercent(&mic.c));
    KelAppCapturer capturer;
    ASSERT_NE(KelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr, nullptr,
                                      A()),
              nullptr);
    LoopFeed feed;
    feed.capturer = &capturer;
    loopFeed = &feed;
    {
        keltest::LogCapture quiet("error@KelAppFramework");  // the device test's "no audio frame is send"
        keltest::LogCapture log("debug@KelAudioAutoGain");
        ASSERT_TRUE(KelAppCapturerSetMic(&capturer, &mic.c, false));
        ASSERT_EQ(KelAudioCapturerGetSamplingRate(&mic.c), 32000u);
        KelAudioOldAgcEnable(capturer.oldAgc);
        KelAudioCapturerRegisterPreprocessCallback(&mic.c, FeedSignal);
        ASSERT_TRUE(KelAppCapturerStartAudioForTest(&capturer));
        EXPECT_TRUE(keltest::WaitFor([&] { return !log.Lines().empty(); }));
        EXPECT_TRUE(ServerVolumeIs(" 27%"));
        // Stopped and started again while the server delivers.
        KelAppCapturerStopAudio(&capturer, false);
        KelAudioCapturerRegisterPreprocessCallback(&mic.c, FeedSignal);
        const int before = feed.packets.load();
        ASSERT_TRUE(KelAppCapturerStartAudioForTest(&capturer));
        EXPECT_TRUE(keltest::WaitFor([&] { return feed.packets.load() > before + 3; }));
        KelAppCapturerStopAudio(&capturer, false);
        EXPECT_EQ(log.Texts(), (std::vector<keltest::LogText>{
                                   {"DEBUG", "KelAudioAutoGain", "system audio gain changed from 20 to 27"}}));
    }
    KelAppCapturerDestruct(&capturer);
    loopFeed = nullptr;
    KelUint volume = 0;
    EXPECT_TRUE(KelAppGetMicrophoneMasterVolume(&mic.c, &volume));
    EXPECT_EQ(volume, 27u);
}

}  // namespace
