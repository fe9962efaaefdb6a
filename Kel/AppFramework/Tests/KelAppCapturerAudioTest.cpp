// The capturer's microphone path with a real microphone object on the
// PulseAudio back end's test seam (packets pushed by the test through the
// microphone's own re-framing): selection with the processing parts, the
// chain keeping the level, muting, the encoder thread while audio is shared
// with a participant, and a microphone changed while its packets flow on
// another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAudioEncodeThread.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestThreads.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

const ::testing::Environment *const audioEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

// One 40 ms packet at 32 kHz of a 1 kHz tone of the given amplitude.
std::vector<KelInt16> Tone(double amplitude) {
    std::vector<KelInt16> s(1280);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<KelInt16>(amplitude * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 32000.0));
    }
    return s;
}

struct Mic : kelapptest::TestMic {
    using TestMic::TestMic;
    KelBool Push(const std::vector<KelInt16> &s) {
        return KelAudioCapturerAddSamples(&c, s.data(), static_cast<KelUint>(s.size()), 0);
    }
};

class KelAppCapturerAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KelAudioPulseSetNullBackEnd_(true);
        ASSERT_NE(KelAppCapturerConstruct(&capturer_, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr,
                                          nullptr, A()),
                  nullptr);
        built_ = true;
    }
    void TearDown() override {
        kelapptest::DestructCapturerAndParticipant(&capturer_, built_, &participant_);
        KelAudioPulseSetNullBackEnd_(false);
    }
    bool Participant() {
        return kelapptest::ConstructLoopbackParticipant(&participant_) == 0;
    }

    KelAppCapturer capturer_;
    bool built_ = false;
    KelAppParticipant participant_ = nullptr;
};

TEST_F(KelAppCapturerAudioTest, ADeviceTestKeepsTheLevelWithoutSending) {
    keltest::LogCapture log("error@KelAppFramework");
    Mic mic("mic0");
    ASSERT_TRUE(mic.built);
    EXPECT_FALSE(KelAppCapturerStartAudioForTest(&capturer_));  // no microphone
    ASSERT_TRUE(KelAppCapturerSetMic(&capturer_, &mic.c, false));
    EXPECT_EQ(KelAppCapturerGetMic_(&capturer_), &mic.c);
    ASSERT_NE(capturer_.vad, nullptr);
    ASSERT_NE(capturer_.noiseAttenuator, nullptr);
    EXPECT_EQ(KelAppCapturerGetEnergy(&capturer_), -100);
    ASSERT_TRUE(KelAppCapturerStartAudioForTest(&capturer_));
    EXPECT_TRUE(KelAudioCapturerIsStarted(&mic.c));
    // A loud tone lifts the average at once (127/128 weight).
    ASSERT_TRUE(mic.Push(Tone(16000)));
    const KelInt loud = KelAppCapturerGetEnergy(&capturer_);
    EXPECT_GT(loud, -20);
    EXPECT_LE(loud, 0);
    EXPECT_EQ(log.Lines().size(), 1u);  // "Invalid paramters - no audio frame is send"
    // Silence lowers it by at most 1 dB a packet.
    ASSERT_TRUE(mic.Push(std::vector<KelInt16>(1280, 0)));
    EXPECT_EQ(KelAppCapturerGetEnergy(&capturer_), loud - 1);
    EXPECT_EQ(log.Lines().size(), 2u);  // one error per unmuted packet
    // Muted: the level still follows, nothing is handed on (no new error).
    KelAppCapturerMuteMicrophone(&capturer_);
    ASSERT_TRUE(mic.Push(std::vector<KelInt16>(1280, 0)));
    EXPECT_EQ(KelAppCapturerGetEnergy(&capturer_), loud - 2);
    EXPECT_EQ(log.Lines().size(), 2u);
    // A stop clears the mute and stops the microphone.
    KelAppCapturerStopAudio(&capturer_, false);
    EXPECT_FALSE(capturer_.muted.load());
    EXPECT_FALSE(KelAudioCapturerIsStarted(&mic.c));
    EXPECT_EQ(capturer_.audioState.load(), KEL_APPCAPTURER_STOPPED);
}

TEST_F(KelAppCapturerAudioTest, SharedAudioRunsAnEncoderThreadForTheParticipant) {
    Mic mic("mic0");
    ASSERT_TRUE(mic.built);
    ASSERT_TRUE(Participant());
    ASSERT_TRUE(KelAppCapturerSetMic(&capturer_, &mic.c, false));
    // Detached: audio starts nothing (no local source) yet answers true.
    EXPECT_TRUE(KelAppCapturerStartAudio(&capturer_));
    EXPECT_EQ(capturer_.audioState.load(), KEL_APPCAPTURER_STOPPED);
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    ASSERT_TRUE(capturer_.micInfo->hasLocalSource);
    ASSERT_TRUE(KelAppCapturerStartAudio(&capturer_));
    ASSERT_NE(capturer_.audioEncoderThread, nullptr);
    // A second start keeps the running thread; null arguments start none.
    KelAudioEncodeThread *running = capturer_.audioEncoderThread;
    EXPECT_TRUE(KelAudioEncodeThreadStart(&capturer_, &capturer_.micInfo->localSource));
    EXPECT_EQ(capturer_.audioEncoderThread, running);
    EXPECT_FALSE(KelAudioEncodeThreadStart(nullptr, &capturer_.micInfo->localSource));
    EXPECT_FALSE(KelAudioEncodeThreadStart(&capturer_, nullptr));
    KelVector_KelLocalSource sources;
    KelVectorConstructDefault(&sources, A());
    KelLocalParticipantGetLocalSources(KelAppParticipantGetLocalParticipant(&participant_), &sources);
    EXPECT_EQ(KelVectorSize(&sources), 1u);
    KelVectorDestruct(&sources);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(mic.Push(Tone(8000)));
    }
    EXPECT_GT(KelAppCapturerGetEnergy(&capturer_), -30);
    // Unshared: packets stop at the chain's door; shared again they flow.
    EXPECT_TRUE(KelAppCapturerUnshareAudio_(&capturer_));
    EXPECT_FALSE(KelAppCapturerUnshareAudio_(&capturer_));
    EXPECT_TRUE(KelAppCapturerShareAudio_(&capturer_));
    KelAppCapturerStopAudio(&capturer_, false);
    EXPECT_EQ(capturer_.audioEncoderThread, nullptr);
    KelAudioEncodeThreadStop(&capturer_);  // none left: nothing to do
    KelVectorConstructDefault(&sources, A());
    KelLocalParticipantGetLocalSources(KelAppParticipantGetLocalParticipant(&participant_), &sources);
    EXPECT_EQ(KelVectorSize(&sources), 0u);
    KelVectorDestruct(&sources);
}

// The call engine's audio encoder of another rate restarts the microphone in
// the encoder's format; one of the same format changes nothing.
TEST_F(KelAppCapturerAudioTest, AnAudioEncoderOfAnotherRateRestartsTheMicrophone) {
    Mic mic("mic0");
    ASSERT_TRUE(mic.built);
    ASSERT_TRUE(Participant());
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    ASSERT_TRUE(KelAppCapturerSetMic(&capturer_, &mic.c, false));
    ASSERT_TRUE(KelAppCapturerStartAudio(&capturer_));
    EXPECT_EQ(KelAudioCapturerGetSamplingRate(&mic.c), 32000u);
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&participant_);
    struct Case {
        KelUint rate;
        KelUint expected;
    } cases[] = {{32000, 32000}, {16000, 16000}, {32000, 32000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        KelMedia media;
        KelMediaConstruct(&media, 0, "L16", A());
        KelMediaSetClockRate(&media, c.rate);
        KelEncoder encoder;
        ASSERT_NE(KelEncoderConstructBase(&encoder, nullptr, &media, nullptr), nullptr);
        KelMediaDestruct(&media);
        KelAppCapturerOnEncoderCreated_(lp, &capturer_.micInfo->localSource, &encoder, nullptr);
        KelEncoderDestruct(&encoder);
        EXPECT_EQ(KelAudioCapturerGetSamplingRate(&mic.c), c.expected);
        EXPECT_EQ(capturer_.micInfo->samplingRate, c.expected);
        EXPECT_EQ(capturer_.audioState.load(), KEL_APPCAPTURER_RUNNING);
        EXPECT_TRUE(KelAudioCapturerIsStarted(&mic.c));
        // Packets of the new format run the chain (its parts follow the rate).
        ASSERT_TRUE(mic.Push(std::vector<KelInt16>(c.expected * 40 / 1000, 1000)));
    }
    KelAppCapturerStopAudio(&capturer_, false);
}

// The old microphone keeps delivering on its own thread while it is
// deselected with leaveRunning: no packet may reach the parts freed then.
TEST_F(KelAppCapturerAudioTest, AMicrophoneLeftRunningNoLongerReachesTheCapturer) {
    Mic first("mic0"), second("mic1");
    ASSERT_TRUE(first.built && second.built);
    ASSERT_TRUE(Participant());
    ASSERT_TRUE(KelAppCapturerAttachParticipant_(&capturer_, &participant_));
    ASSERT_TRUE(KelAppCapturerSetMic(&capturer_, &first.c, false));
    ASSERT_TRUE(KelAppCapturerStartAudio(&capturer_));
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::thread feeder([&] {
        const std::vector<KelInt16> tone = Tone(8000);
        while (!stop.load()) {
            first.Push(tone);
            pushed.fetch_add(1);
        }
    });
    auto waitPushes = [&](int more) {
        const int target = pushed.load() + more;
        while (pushed.load() < target) {
            std::this_thread::yield();
        }
    };
    waitPushes(5);
    EXPECT_GT(KelAppCapturerGetEnergy(&capturer_), -30);
    ASSERT_TRUE(KelAppCapturerSetMic(&capturer_, &second.c, true));
    EXPECT_TRUE(KelAudioCapturerIsStarted(&first.c));  // left running
    EXPECT_EQ(capturer_.audioState.load(), KEL_APPCAPTURER_RUNNING);  // restarted on the new one
    EXPECT_EQ(KelAppCapturerGetMic_(&capturer_), &second.c);
    // The old microphone's packets no longer move the level.
    const KelInt level = KelAppCapturerGetEnergy(&capturer_);
    waitPushes(5);
    EXPECT_EQ(KelAppCapturerGetEnergy(&capturer_), level);
    ASSERT_TRUE(KelAppCapturerSetMic(&capturer_, nullptr, false));
    EXPECT_FALSE(KelAudioCapturerIsStarted(&second.c));
    waitPushes(2);
    stop = true;
    feeder.join();
}

// A real microphone: the private PulseAudio server's sine source, captured
// through the back end's own thread, keeps the level up.
class KelAppCapturerPulseTest : public keltest::WithPulseServer<::testing::Test> {};

TEST_F(KelAppCapturerPulseTest, TheSineSourceLiftsTheLevel) {
    KelAppCapturer capturer;
    ASSERT_NE(KelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr, nullptr,
                                      A()),
              nullptr);
    {
        Mic sine("sine0");
        ASSERT_TRUE(sine.built);
        ASSERT_TRUE(KelAppCapturerSetMic(&capturer, &sine.c, false));
        ASSERT_TRUE(KelAppCapturerStartAudioForTest(&capturer));
        EXPECT_TRUE(keltest::WaitFor([&] { return KelAppCapturerGetEnergy(&capturer) > -60; }))
            << KelAppCapturerGetEnergy(&capturer);
        KelAppCapturerStopAudio(&capturer, false);
        EXPECT_FALSE(KelAudioCapturerIsStarted(&sine.c));
        ASSERT_TRUE(KelAppCapturerSetMic(&capturer, nullptr, false));
    }
    KelAppCapturerDestruct(&capturer);
}

}  // namespace
