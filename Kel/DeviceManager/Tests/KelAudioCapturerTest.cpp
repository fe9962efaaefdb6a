// The microphone front end on the test clock: the test is the back end and
// pushes device blocks with KelAudioCapturerAddSamples.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Kel/DeviceManager/KelAudioCapturer.h"
#include "Kel/DeviceManager/Tests/KelDeviceTestSupport.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

using keltest::Str;
using keltest::Text;

struct Received {
    std::vector<std::vector<KelInt16>> packets;
    std::vector<KelTime> elapsed;
    std::vector<KelInt> energy;
    std::vector<KelAudioFrame> kept;  // copies a consumer holds on to
    bool keep = false;
};

void OnPacket(KelAudioCapturer *, KelAudioFrame *frame, void *userData) {
    auto *r = static_cast<Received *>(userData);
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
    const KelInt16 *s = KelPcmFrameGetSamples(pcm);
    r->packets.emplace_back(s, s + KelPcmFrameGetNumberOfSamples(pcm));
    r->elapsed.push_back(KelAudioFrameGetElapsedTime(frame));
    r->energy.push_back(KelAudioFrameGetEnergy(frame));
    if (r->keep) {
        r->kept.emplace_back();
        KelAudioFrameConstructCopy(&r->kept.back(), frame);
    }
}

class AudioCapturerTest : public keltest::DeviceModuleTest {
  protected:
    void SetUp() override {
        DeviceModuleTest::SetUp();
        Text name("Mic"), id("mic0"), maker("Maker");
        ASSERT_NE(KelAudioCapturerConstruct(&capturer_, name.get(), id.get(), maker.get(), nullptr, false, false, Heap()),
                  nullptr);
    }
    void TearDown() override {
        KelAudioCapturerDestruct(&capturer_);
        for (KelAudioFrame &f : received_.kept) {
            KelAudioFrameDestruct(&f);
        }
        DeviceModuleTest::TearDown();
    }
    bool Start(KelUint rate, KelUint channels, KelUint interval) {
        return KelAudioCapturerStart(&capturer_, OnPacket, rate, channels, 16, interval, &received_);
    }
    // Pushes n samples counting up from next_, ms of test time after the last push.
    bool Push(KelUint n, KelInt64 ms = 0) {
        KelTimeAdvanceTestClock_(KelTimeMsecs(ms));
        std::vector<KelInt16> block(n);
        for (KelInt16 &s : block) {
            s = static_cast<KelInt16>(next_++ % 20000);
        }
        return KelAudioCapturerAddSamples(&capturer_, block.data(), n, 0);
    }
    KelAudioCapturer capturer_;
    Received received_;
    KelUint next_ = 0;
};

TEST_F(AudioCapturerTest, RefusesZeroParametersNamingEachInOrder) {
    keltest::LogCapture log("error@KelAudioCapturer");
    EXPECT_FALSE(KelAudioCapturerStart(&capturer_, OnPacket, 0, 1, 16, 0, nullptr));
    EXPECT_EQ(log.Messages("ERROR"),
              (std::vector<std::string>{
                  "Failed to start audio capturer Mic (mic0): Input parameter for \"sampling rate\" has invalid value 0.",
                  "Failed to start audio capturer Mic (mic0): Input parameter for \"packet interval\" has invalid value 0."}));
    EXPECT_FALSE(KelAudioCapturerIsStarted(&capturer_));
    // Only 16-bit packets are built.
    EXPECT_FALSE(KelAudioCapturerStart(&capturer_, OnPacket, 32000, 1, 8, 40, nullptr));
}

TEST_F(AudioCapturerTest, ReframesDeviceBlocksIntoWholePacketsInOrder) {
    struct Case {
        KelUint rate, channels, interval, block, samplesPerPacket;
    };
    const Case cases[] = {
        {32000, 1, 40, 512, 1280},
        {44100, 1, 40, 441, 1760},  // the rate's remainder is lost in the packet size
        {48000, 2, 10, 4000, 960},  // blocks larger than a packet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch");
        received_ = {};
        next_ = 0;
        ASSERT_TRUE(Start(c.rate, c.channels, c.interval));
        EXPECT_EQ(capturer_.samplesPerPacket, c.samplesPerPacket);
        const KelUint blocks = c.samplesPerPacket * 7 / c.block + 1;
        for (KelUint i = 0; i < blocks; ++i) {
            ASSERT_TRUE(Push(c.block, 10));
        }
        ASSERT_GE(received_.packets.size(), 6u);
        KelUint expected = 0;
        for (const auto &packet : received_.packets) {
            ASSERT_EQ(packet.size(), c.samplesPerPacket);
            for (KelInt16 s : packet) {
                ASSERT_EQ(s, static_cast<KelInt16>(expected++ % 20000));
            }
        }
        KelAudioCapturerStop(&capturer_);
    }
}

TEST_F(AudioCapturerTest, FirstPacketComesWithTheThirdBlockAndTheClockRunsOnAcrossStarts) {
    ASSERT_TRUE(Start(32000, 1, 40));
    ASSERT_TRUE(Push(512));
    ASSERT_TRUE(Push(512));
    EXPECT_TRUE(received_.packets.empty());
    ASSERT_TRUE(Push(512));
    ASSERT_EQ(received_.packets.size(), 1u);
    EXPECT_EQ(received_.elapsed[0], KelTimeMsecs(40));
    KelAudioCapturerStop(&capturer_);
    ASSERT_TRUE(Start(32000, 1, 40));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Push(512));
    }
    ASSERT_EQ(received_.elapsed.size(), 2u);
    EXPECT_EQ(received_.elapsed[1], KelTimeMsecs(80));
}

TEST_F(AudioCapturerTest, StartOfAStartedCapturerKeepsItsFormat) {
    ASSERT_TRUE(Start(32000, 1, 40));
    EXPECT_TRUE(KelAudioCapturerStart(&capturer_, nullptr, 16000, 2, 16, 20, nullptr));
    EXPECT_EQ(KelAudioCapturerGetSamplingRate(&capturer_), 32000u);
    EXPECT_EQ(KelAudioCapturerGetPacketInterval(&capturer_), 40u);
}

TEST_F(AudioCapturerTest, MuteGivesSilentPacketsAndVolumeScales) {
    ASSERT_TRUE(Start(16000, 1, 10));
    KelAudioCapturerMute(&capturer_);
    ASSERT_TRUE(Push(160));
    KelAudioCapturerUnmute(&capturer_);
    KelAudioCapturerSetVolume(&capturer_, 150);
    EXPECT_EQ(KelAudioCapturerGetVolume(&capturer_), 100u);
    KelAudioCapturerSetVolume(&capturer_, 50);
    const KelUint first = next_;
    ASSERT_TRUE(Push(160));
    ASSERT_EQ(received_.packets.size(), 2u);
    for (KelInt16 s : received_.packets[0]) {
        ASSERT_EQ(s, 0);
    }
    EXPECT_EQ(received_.energy[0], -96);
    for (KelUint i = 0; i < 160; ++i) {
        ASSERT_EQ(received_.packets[1][i], static_cast<KelInt16>((first + i) * 50 / 100));
    }
    EXPECT_GT(received_.energy[1], -96);
}

TEST_F(AudioCapturerTest, ATonePlaysIntoThePackets) {
    ASSERT_TRUE(Start(16000, 1, 10));
    KelAudioCapturerMute(&capturer_);
    KelAudioCapturerUnmute(&capturer_);
    KelAudioCapturerStartTone(&capturer_, '5');
    std::vector<KelInt16> silence(160, 0);
    ASSERT_TRUE(KelAudioCapturerAddSamples(&capturer_, silence.data(), 160, 0));
    ASSERT_EQ(received_.packets.size(), 1u);
    const auto &p = received_.packets[0];
    EXPECT_GT(*std::max_element(p.begin(), p.end()), 1000);
    EXPECT_GT(received_.energy[0], -40);
}

TEST_F(AudioCapturerTest, KeptPacketsStayIntactWhenTheRingComesRound) {
    keltest::LogCapture log("warning@KelAudioCapturer");
    received_.keep = true;
    ASSERT_TRUE(Start(16000, 1, 10));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Push(160));
    }
    ASSERT_EQ(received_.kept.size(), 10u);
    for (size_t k = 0; k < received_.kept.size(); ++k) {
        auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(&received_.kept[k]));
        const KelInt16 *s = KelPcmFrameGetSamples(pcm);
        for (KelUint i = 0; i < 160; ++i) {
            ASSERT_EQ(s[i], static_cast<KelInt16>(k * 160 + i)) << "packet " << k;
        }
    }
    EXPECT_FALSE(log.Find("Audio capturer Mic (mic0) buffer not exclusive, making a copy.").empty());
}

TEST_F(AudioCapturerTest, LateDeliveriesAreReportedPastThreeBlockLengths) {
    keltest::LogCapture log("debug@KelAudioCapturer");
    ASSERT_TRUE(Start(32000, 1, 40));
    ASSERT_TRUE(Push(1280));       // a 40 ms block
    ASSERT_TRUE(Push(1280, 110));  // not late
    EXPECT_TRUE(log.Find("Audio capturer Mic (mic0) delayed").empty());
    ASSERT_TRUE(Push(1280, 130));
    EXPECT_EQ(log.Count("Audio capturer Mic (mic0) delayed for 90 ms."), 1u);
}

TEST_F(AudioCapturerTest, MeasuresTheDeviceClockOverTenSecondWindows) {
    ASSERT_TRUE(Start(32000, 1, 40));
    ASSERT_TRUE(Push(320));
    // 320,000 samples over 10.2 s: the first window closes with the push
    // after it, which counts within the window.
    for (int i = 0; i < 999; ++i) {
        ASSERT_TRUE(Push(320, 10));
    }
    EXPECT_EQ(KelAudioCapturerGetMeasuredSampleRate(&capturer_), 0u);
    ASSERT_TRUE(Push(320, 210));
    EXPECT_EQ(KelAudioCapturerGetMeasuredSampleRate(&capturer_), 31372u);
}

TEST_F(AudioCapturerTest, VoiceProcessingAnswersAsAServerDeviceDoes) {
    EXPECT_FALSE(KelAudioCapturerSetVoiceProcessing(&capturer_, true));
    KelBool out = true;
    EXPECT_TRUE(KelAudioCapturerGetVoiceProcessing(&capturer_, &out));
    EXPECT_FALSE(out);
    out = true;
    EXPECT_TRUE(KelAudioCapturerHasVoiceProcessing(&capturer_, &out));
    EXPECT_FALSE(out);
    EXPECT_FALSE(KelAudioCapturerSetAutoGain(&capturer_, true));
    EXPECT_TRUE(KelAudioCapturerGetAutoGain(&capturer_, &out));
    EXPECT_FALSE(out);
    ASSERT_TRUE(Start(16000, 1, 10));
    EXPECT_TRUE(KelAudioCapturerGetVoiceProcessing(&capturer_, &out));
    EXPECT_FALSE(out);
}

TEST_F(AudioCapturerTest, VirtualEntryShowsItsOwnNamesAndKeepsThePhysicalOnes) {
    Text name("Mic"), id("mic0"), maker("Maker");
    KelAudioCapturer v;
    ASSERT_NE(KelAudioCapturerConstruct(&v, name.get(), id.get(), maker.get(), nullptr, true, false, Heap()), nullptr);
    EXPECT_EQ(Str(KelAudioCapturerGetName(&v)), "Same as system");
    EXPECT_EQ(Str(KelAudioCapturerGetId(&v)), "0");
    EXPECT_EQ(Str(KelAudioCapturerGetManufacturer(&v)), "Default OS device");
    EXPECT_EQ(Str(KelAudioCapturerGetPhysicalId(&v)), "mic0");
    EXPECT_EQ(Str(KelAudioCapturerGetPhysicalName(&v)), "Mic");
    // Following another device while running rebuilds it on that device and
    // starts it again with the same format and callback.
    ASSERT_TRUE(KelAudioCapturerStart(&v, OnPacket, 16000, 1, 16, 10, &received_));
    Text name2("Other"), id2("mic1");
    KelAudioCapturer r;
    ASSERT_NE(KelAudioCapturerConstruct(&r, name2.get(), id2.get(), maker.get(), nullptr, false, false, Heap()),
              nullptr);
    ASSERT_TRUE(KelAudioCapturerSwitchVirtualDevice(&v, &r));
    EXPECT_EQ(Str(KelAudioCapturerGetPhysicalId(&v)), "mic1");
    EXPECT_EQ(Str(KelAudioCapturerGetName(&v)), "Same as system");
    EXPECT_TRUE(KelAudioCapturerIsStarted(&v));
    EXPECT_EQ(KelAudioCapturerGetSamplingRate(&v), 16000u);
    std::vector<KelInt16> block(160, 7);
    ASSERT_TRUE(KelAudioCapturerAddSamples(&v, block.data(), 160, 0));
    EXPECT_EQ(received_.packets.size(), 1u);
    KelAudioCapturerDestruct(&r);
    KelAudioCapturerDestruct(&v);
}

// A copy is a capturer of its own with the source's identity and settings;
// running capturers are neither copied nor assigned to or from.
TEST_F(AudioCapturerTest, CopiesAndAssignmentsCarryIdentityAndSettings) {
    KelAudioCapturerSetVolume(&capturer_, 50);
    KelAudioCapturerMute(&capturer_);
    KelAudioCapturer copy;
    ASSERT_NE(KelAudioCapturerConstructCopy(&copy, &capturer_), nullptr);
    EXPECT_TRUE(KelAudioCapturerEqual(&copy, &capturer_));
    EXPECT_EQ(Str(KelAudioCapturerGetManufacturer(&copy)), "Maker");
    EXPECT_EQ(Str(KelAudioCapturerGetPhysicalId(&copy)), "mic0");
    EXPECT_EQ(KelAudioCapturerGetVolume(&copy), 50u);
    EXPECT_TRUE(KelAudioCapturerIsMuted(&copy));
    EXPECT_FALSE(KelAudioCapturerIsStarted(&copy));

    Text name("Other"), id("mic1"), maker("Else");
    KelAudioCapturer other;
    ASSERT_NE(KelAudioCapturerConstruct(&other, name.get(), id.get(), maker.get(), nullptr, false, false, Heap()),
              nullptr);
    ASSERT_EQ(KelAudioCapturerAssign(&copy, &other), &copy);
    EXPECT_EQ(Str(KelAudioCapturerGetName(&copy)), "Other");
    EXPECT_EQ(Str(KelAudioCapturerGetId(&copy)), "mic1");
    EXPECT_EQ(KelAudioCapturerGetVolume(&copy), 100u);
    EXPECT_FALSE(KelAudioCapturerIsMuted(&copy));
    EXPECT_EQ(Str(KelAudioCapturerGetName(&capturer_)), "Mic");  // the source is untouched

    // The copy runs on its own and delivers packets.
    received_.packets.clear();
    ASSERT_TRUE(KelAudioCapturerStart(&copy, OnPacket, 16000, 1, 16, 10, &received_));
    std::vector<KelInt16> block(160, 7);
    ASSERT_TRUE(KelAudioCapturerAddSamples(&copy, block.data(), 160, 0));
    EXPECT_EQ(received_.packets.size(), 1u);
    KelAudioCapturer refused;
    EXPECT_EQ(KelAudioCapturerConstructCopy(&refused, &copy), nullptr);
    EXPECT_EQ(KelAudioCapturerAssign(&other, &copy), nullptr);
    EXPECT_EQ(KelAudioCapturerAssign(&copy, &other), nullptr);
    EXPECT_EQ(Str(KelAudioCapturerGetName(&other)), "Other");
    KelAudioCapturerDestruct(&other);
    KelAudioCapturerDestruct(&copy);
}

TEST_F(AudioCapturerTest, AStopOfAStoppedCapturerOnlyClearsItsCallbacks) {
    keltest::LogCapture log("info@KelAudioCapturer");
    KelAudioCapturerStop(&capturer_);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(KelAudioCapturerGetState(&capturer_), 2u);
}

}  // namespace
