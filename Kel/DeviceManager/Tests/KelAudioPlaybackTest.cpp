// The speaker front end on the test clock: the test plays frames into
// streams and pulls the mix as the back end would.
#include <gtest/gtest.h>

#include <vector>

#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/DeviceManager/Tests/KelDeviceTestSupport.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

using keltest::PcmAudioFrame;
using keltest::Text;

// 16000 samples a second over 0.020 s gives the 320 samples of kFrame, and Feed and the clock
// steps below count in the same 20 ms, so all of them have to change together.
constexpr KelUint kRate = 16000;
constexpr KelUint kFrame = 320;  // 20 ms mono

// Gives each test one physical speaker, already started at kRate, mono, 16 bit, with null user
// data. A test that needs other start parameters has to stop the device first.
class AudioPlaybackTest : public keltest::DeviceModuleTest {
  protected:
    void SetUp() override {
        DeviceModuleTest::SetUp();
        Text name("Speaker"), id("spk0"), maker("");
        ASSERT_NE(KelAudioPlaybackDeviceConstruct(&device_, name.get(), id.get(), maker.get(), nullptr, false, Heap()),
                  nullptr);
        ASSERT_TRUE(KelAudioPlaybackDeviceStart(&device_, kRate, 1, 16, nullptr));
    }
    // The device is stopped before its streams go and destructed last, all inside the base's
    // lifetime. Some tests have already stopped the device or removed its streams, so both calls
    // also run here a second time.
    void TearDown() override {
        KelAudioPlaybackDeviceStop(&device_);
        KelAudioPlaybackDeviceRemoveAllStreams(&device_);
        KelAudioPlaybackDeviceDestruct(&device_);
        DeviceModuleTest::TearDown();
    }
    // Returns a stream that is ready to take frames, or null when the device gives none. The
    // device keeps it: a test may leave it behind, and TearDown removes it.
    KelAudioPlaybackStream *NewStream() {
        KelAudioPlaybackStream *s = KelAudioPlaybackDeviceAddStream(&device_, nullptr);
        if (s != nullptr) {
            KelAudioPlaybackStreamStart(s);
        }
        return s;
    }
    // Plays count frames of value into s, one every 20 ms of test time.
    void Feed(KelAudioPlaybackStream *s, int count, KelInt16 value, KelTime *elapsed) {
        // Only the frame times move here; the test clock stands still, so every frame of one call
        // arrives at the same clock time. Ten frames from 0 are stamped 0 to 180 ms and leave
        // elapsed at 200 ms, where the next call goes on. A failed ASSERT leaves Feed alone, not
        // the calling test.
        for (int i = 0; i < count; ++i) {
            PcmAudioFrame f(std::vector<KelInt16>(kFrame, value), kRate, 1, *elapsed);
            ASSERT_TRUE(f.built);
            ASSERT_TRUE(KelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
            *elapsed += KelTimeMsecs(20);
        }
    }
    KelAudioPlaybackDevice device_;
};

TEST_F(AudioPlaybackTest, GainToDecibelsFollowsTheTablesAndHoldsPastFourHundredPercent) {
    struct Case {
        KelUint64 v;
        KelInt db;
    };
    // The argument is device percent times stream percent, so 100 x 100 = 10000 is unity gain and
    // 0 dB. Below 100 the result stays at the floor of -60, and from 40000 (400 percent) it stays
    // at 12. The last case does not fit in 32 bits.
    const Case cases[] = {
        {0, -60},       {99, -60},      {100, -40},      {500, -26},       {999, -21},
        {1000, -20},    {5000, -6},     {10000, 0},      {10100, 1},       {20000, 6},
        {40000, 12},    {50000, 12},    {250000, 12},    {5000000000ULL, 12},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KelAudioPlaybackStreamGainToDb(c.v), c.db) << "v " << c.v;
    }
}

TEST_F(AudioPlaybackTest, VolumesScaleFramesOnTheWayInAndShiftTheirEnergy) {
    struct Case {
        KelUint device, stream;
        KelInt16 out;
        KelInt energy;
    };
    // Each frame holds 1000 at energy -30. 100 x 50 = 5000 halves the samples to 500 and adds -6
    // dB, giving -36. 500 x 1000 = 500000 is a gain of 50: 50000 saturates to 32767, while the
    // energy rises by 12 at most, to -18.
    const Case cases[] = {
        {100, 100, 1000, -30},    // untouched
        {100, 50, 500, -36},
        {100, 101, 1010, -29},
        {0, 100, 0, -90},
        {500, 1000, 32767, -18},  // 5,000 percent: saturated, the table's last entry
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " x " << c.stream);
        KelAudioPlaybackStream *s = NewStream();
        ASSERT_NE(s, nullptr);
        // Both volumes have to be set before the frame is played, since they are applied as it
        // enters the stream and not when the mix is pulled.
        KelAudioPlaybackDeviceSetVolume(&device_, c.device);
        KelAudioPlaybackStreamSetVolume(s, c.stream);
        PcmAudioFrame f(std::vector<KelInt16>(kFrame, 1000), kRate, 1, 0, -30);
        ASSERT_TRUE(KelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
        // The result is read from the test's own frame: playing scales the samples and the energy
        // in place.
        EXPECT_EQ(f.Samples()[0], c.out);
        EXPECT_EQ(KelAudioFrameGetEnergy(&f.frame), c.energy);
        ASSERT_TRUE(KelAudioPlaybackDeviceRemoveStream(&device_, s));
    }
    // The device volume is capped at 500 percent, so 800 reads back as 500.
    KelAudioPlaybackDeviceSetVolume(&device_, 800);
    EXPECT_EQ(KelAudioPlaybackDeviceGetVolume(&device_), 500u);
}

TEST_F(AudioPlaybackTest, StoppedOrMutedStreamsSwallowFramesAndOthersAreRefused) {
    // Added without NewStream, which would start it; the first frame has to meet a stream that was
    // never started.
    KelAudioPlaybackStream *s = KelAudioPlaybackDeviceAddStream(&device_, nullptr);
    ASSERT_NE(s, nullptr);
    PcmAudioFrame f(std::vector<KelInt16>(kFrame, 1000), kRate, 1, 0);
    EXPECT_TRUE(KelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));  // never started
    EXPECT_FALSE(KelAudioPlaybackStreamGetActiveStatus(s));
    KelAudioPlaybackStreamStart(s);
    KelAudioPlaybackStreamMute(s);
    // A true result means only that the call was accepted. Whether the frame was kept or dropped
    // shows in the active status, which stays false until the stream is both started and unmuted.
    EXPECT_TRUE(KelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
    EXPECT_FALSE(KelAudioPlaybackStreamGetActiveStatus(s));
    KelAudioPlaybackStreamUnmute(s);
    EXPECT_TRUE(KelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
    EXPECT_TRUE(KelAudioPlaybackStreamGetActiveStatus(s));
    EXPECT_EQ(KelAudioPlaybackDeviceGetStreamAt(&device_, 1), nullptr);
    EXPECT_EQ(KelAudioPlaybackDeviceGetStreamAt(&device_, 0), s);
}

TEST_F(AudioPlaybackTest, PullMixesActiveStreamsAndDropsThoseThatRunDry) {
    KelAudioPlaybackStream *a = NewStream();
    KelAudioPlaybackStream *b = NewStream();
    KelTime ta = 0, tb = 0;
    Feed(a, 10, 1000, &ta);
    Feed(b, 10, 2000, &tb);
    std::vector<KelInt16> out(kFrame, -1);
    bool mixed = false;
    // The sum need not be in the first pull, so this tries for up to 600 ms and ends at the first
    // pull whose last sample is 1000 + 2000 = 3000. The clock has to move on before each pull.
    for (int i = 0; i < 30 && !mixed; ++i) {
        KelTimeAdvanceTestClock_(KelTimeMsecs(20));
        ASSERT_TRUE(KelAudioPlaybackDeviceGetSamples(&device_, out.data(), kFrame));
        mixed = out.back() == 3000;
    }
    EXPECT_TRUE(mixed) << "the two streams' sum never came out";
    // Pull everything out: both run dry and leave the active list.
    for (int i = 0; i < 40; ++i) {
        KelTimeAdvanceTestClock_(KelTimeMsecs(20));
        ASSERT_TRUE(KelAudioPlaybackDeviceGetSamples(&device_, out.data(), kFrame));
    }
    EXPECT_FALSE(KelAudioPlaybackStreamGetActiveStatus(a));
    EXPECT_FALSE(KelAudioPlaybackStreamGetActiveStatus(b));
    EXPECT_EQ(out.back(), 0);
    // The next frame brings a stream back.
    Feed(a, 1, 1000, &ta);
    EXPECT_TRUE(KelAudioPlaybackStreamGetActiveStatus(a));
}

TEST_F(AudioPlaybackTest, OversizedPullsLeaveTheOutputAlone) {
    // The buffer has room even for the refused size, so an untouched 5 shows that the pull was
    // turned down before writing. The largest allowed pull then succeeds and overwrites the 5 with
    // silence, as there are no streams.
    std::vector<KelInt16> out(kelAudioPlaybackMaxPull + 2, 5);
    EXPECT_FALSE(KelAudioPlaybackDeviceGetSamples(&device_, out.data(), kelAudioPlaybackMaxPull + 2));
    EXPECT_EQ(out[0], 5);
    EXPECT_TRUE(KelAudioPlaybackDeviceGetSamples(&device_, out.data(), kelAudioPlaybackMaxPull));
    EXPECT_EQ(out[0], 0);
}

struct MixSeen {
    int calls = 0;
    KelUint samples = 0;
};

void OnMix(KelAudioPlaybackDevice *, KelPcmFrame *frame, void *userData) {
    auto *seen = static_cast<MixSeen *>(userData);
    ++seen->calls;
    seen->samples = KelPcmFrameGetNumberOfSamples(frame);
    KelPcmFrameGetSamples(frame)[0] = 77;  // the callback may change the output
}

TEST_F(AudioPlaybackTest, SilentPullsStillReachTheMixedSamplesCallback) {
    MixSeen seen;
    // SetUp started the device with null user data, which OnMix would dereference. The restart
    // hands over &seen before the callback is registered.
    KelAudioPlaybackDeviceStop(&device_);
    ASSERT_TRUE(KelAudioPlaybackDeviceStart(&device_, kRate, 1, 16, &seen));
    KelAudioPlaybackDeviceRegisterMixedSamplesCallback(&device_, OnMix);
    std::vector<KelInt16> out(kFrame, -1);
    ASSERT_TRUE(KelAudioPlaybackDeviceGetSamples(&device_, out.data(), kFrame));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.samples, kFrame);
    // The 77 reaches the caller's buffer, so the callback runs before the output is final; the
    // sample after it keeps the silence of a pull without streams.
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[1], 0);
}

TEST_F(AudioPlaybackTest, SixtyStreamsMixFortyNineAndTheToneWithoutOverrunning) {
    keltest::LogCapture log("warning@KelAudioPlaybackDevice");
    std::vector<KelAudioPlaybackStream *> streams;
    std::vector<KelTime> times(60, 0);
    for (int i = 0; i < 60; ++i) {
        streams.push_back(NewStream());
        ASSERT_NE(streams.back(), nullptr);
        Feed(streams.back(), 8, 10, &times[i]);
    }
    KelAudioPlaybackDeviceStartTone(&device_, '1');
    std::vector<KelInt16> out(kFrame);
    for (int i = 0; i < 10; ++i) {
        KelTimeAdvanceTestClock_(KelTimeMsecs(20));
        ASSERT_TRUE(KelAudioPlaybackDeviceGetSamples(&device_, out.data(), kFrame));
    }
    // Ten pulls meet more streams than the limit, yet the warning may appear only once.
    EXPECT_EQ(log.Count("Audio playback device Speaker (spk0) mixes at most 49 streams; the others wait."), 1u);
}

TEST_F(AudioPlaybackTest, MutingTheDeviceEmptiesTheActiveStreams) {
    KelAudioPlaybackStream *s = NewStream();
    KelTime t = 0;
    Feed(s, 5, 1000, &t);
    // Nothing has been pulled, so the five frames are still waiting. Muting has to discard them at
    // once, and a later frame is accepted without adding any delay.
    EXPECT_GT(KelAudioPlaybackStreamGetDelay(s), 0);
    KelAudioPlaybackDeviceMute(&device_);
    EXPECT_EQ(KelAudioPlaybackStreamGetDelay(s), 0);
    PcmAudioFrame f(std::vector<KelInt16>(kFrame, 1000), kRate, 1, t);
    EXPECT_TRUE(KelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
    EXPECT_EQ(KelAudioPlaybackStreamGetDelay(s), 0);
}

TEST_F(AudioPlaybackTest, ZeroParametersAreRefusedInOrder) {
    keltest::LogCapture log("error@KelAudioPlaybackDevice");
    KelAudioPlaybackDeviceStop(&device_);
    EXPECT_FALSE(KelAudioPlaybackDeviceStart(&device_, 0, 0, 16, nullptr));
    // Sampling rate and channel count are both zero, and each gets its own error; the check does
    // not end at the first. The rate is reported first.
    EXPECT_EQ(log.Messages("ERROR").size(), 2u);
    EXPECT_EQ(log.Messages("ERROR")[0],
              "Failed to start audio playback device Speaker (spk0): Input parameter for \"sampling rate\" has invalid value 0.");
}

TEST_F(AudioPlaybackTest, AStoppedVirtualDeviceOnlyTakesTheOthersIdentity) {
    Text name("Speaker"), id("spk0"), maker(""), name2("Other"), id2("spk1");
    KelAudioPlaybackDevice v, r;
    ASSERT_NE(KelAudioPlaybackDeviceConstruct(&v, name.get(), id.get(), maker.get(), nullptr, true, Heap()), nullptr);
    ASSERT_NE(KelAudioPlaybackDeviceConstruct(&r, name2.get(), id2.get(), maker.get(), nullptr, false, Heap()), nullptr);
    // Neither device is started, so the switch succeeds without audio running. The virtual one
    // takes over the physical id but keeps its fixed display name, whatever name it was
    // constructed with.
    EXPECT_TRUE(KelAudioPlaybackDeviceSwitchVirtualDevice(&v, &r));
    EXPECT_EQ(keltest::Str(KelAudioPlaybackDeviceGetPhysicalId(&v)), "spk1");
    EXPECT_EQ(keltest::Str(KelAudioPlaybackDeviceGetName(&v)), "Same as system");
    KelAudioPlaybackMode mode;
    EXPECT_TRUE(KelAudioPlaybackDeviceGetMode(&v, &mode));
    EXPECT_EQ(mode, KEL_AUDIO_PLAYBACK_MODE_MIXED);
    EXPECT_FALSE(KelAudioPlaybackDeviceSetMode(&v, KEL_AUDIO_PLAYBACK_MODE_DUCKED));
    KelAudioPlaybackDeviceDestruct(&r);
    KelAudioPlaybackDeviceDestruct(&v);
}

TEST_F(AudioPlaybackTest, RemovingAllStreamsEmptiesTheActiveList) {
    KelAudioPlaybackStream *a = NewStream();
    KelTime t = 0;
    Feed(a, 3, 1000, &t);
    // Makes sure that the stream really is on the active list, or the removal below would prove
    // nothing. After the removal the pointer a must not be used.
    ASSERT_TRUE(KelAudioPlaybackStreamGetActiveStatus(a));
    KelAudioPlaybackDeviceRemoveAllStreams(&device_);
    // Neither the debug read nor the next pull meets the freed stream (ASan).
    KelVector_KelAudioBufferDebugInfo infos;
    KelVectorConstructDefault(&infos, Heap());
    EXPECT_TRUE(KelAudioPlaybackDeviceGetActiveStreamDebug(&device_, &infos));
    EXPECT_EQ(KelVectorSize(&infos), 0u);
    KelVectorDestruct(&infos);
    std::vector<KelInt16> out(kFrame, -1);
    KelTimeAdvanceTestClock_(KelTimeMsecs(20));
    EXPECT_TRUE(KelAudioPlaybackDeviceGetSamples(&device_, out.data(), kFrame));
    EXPECT_EQ(out.back(), 0);
}

}  // namespace
