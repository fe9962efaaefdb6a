// The renderer's speakers: remote members' audio played on the null back
// end and on the private PulseAudio server.
#include "Kel/AppFramework/Tests/KelAppRendererTestFixture.h"

namespace renderertest {

// Remote members' audio plays on the speaker (the null back end): one
// stream each once a speaker is selected (the local endpoint's own audio
// none), frames played unless the speaker is muted, the last stream gone
// leaves the energy at the floor; the media path synchronises the
// participant's video at most once in 3 seconds.
TEST_F(KelAppRendererTest, RemoteAudioPlaysOnTheSpeaker) {
    ASSERT_TRUE(KelDeviceManagerInitialize());
    KelAudioPulseSetNullBackEnd_(true);
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    KelAudioPlaybackDevice speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, "Speaker", "spk0"));

    EXPECT_EQ(KelAppRendererSetAudioPlaybackVolume(&r_, 250), 200u);
    EXPECT_EQ(KelAppRendererGetAudioPlaybackVolume(&r_), 200u);
    // Before a speaker: players without streams.
    const size_t early = Join("Eli", 90, false, true);
    EXPECT_EQ(log_.Count("No audio playback device available"), 1u);
    ASSERT_TRUE(KelAppRendererSetSpeakers(&r_, &speaker, false, 0));
    EXPECT_EQ(KelAppRendererGetSpeakers_(&r_), &speaker);
    EXPECT_EQ(log_.Count("Started speaker Speaker"), 1u);
    EXPECT_TRUE(KelAppRendererSetSpeakers(&r_, &speaker, false, 0));
    EXPECT_EQ(log_.Count("No change in speaker Speaker"), 1u);
    EXPECT_FALSE(KelAppRendererSetSpeakers(&r_, &speaker, false, 7));

    const size_t ann = Join("Ann", 100, false, true);
    const size_t ben = Join("Ben", 110, false, true);
    const size_t self = Join("Me", 120, false, true, true);
    EXPECT_EQ(r_.playback.streamCount, 2u);
    EXPECT_EQ(KelAudioPlaybackDeviceNumOfStreams(&speaker), 2u);

    KelAppRendererStart(&r_);
    KelTimeAdvanceTestClock_(KelTimeSecs(3));  // a synchronisation is due for Ann
    KelRemoteSource *annAudio = &members_[ann].sources[1];
    ASSERT_EQ(KelRemoteSourceGetType(annAudio), KEL_SOURCETYPE_AUDIO);
    struct Case {
        bool muted;
        bool played;
        KelInt energy;  // the playback energy after the frame
    };
    const Case cases[] = {{false, true, -20}, {true, false, -20}, {false, true, -30}};
    const KelInt energies[] = {-20, -40, -30};
    for (size_t i = 0; i < 3; ++i) {
        const Case &c = cases[i];
        c.muted ? KelAudioPlaybackDeviceMute(&speaker) : KelAudioPlaybackDeviceUnmute(&speaker);
        KelPcmFrame pcm;
        KelPcmFrameConstruct(&pcm, 16, 32000, 1, alloc_);
        std::vector<KelInt16> samples(640, 1000);
        KelPcmFrameSetSamples(&pcm, 640, samples.data());
        KelAudioFrame frame;
        ASSERT_NE(KelAudioFrameConstruct(&frame, &pcm, KelTimeMsecs(20 * i), KelTimeMsecs(20 * i), alloc_), nullptr);
        KelPcmFrameDestruct(&pcm);
        KelAudioFrameSetEnergy(&frame, energies[i]);
        frame.base.sourceType = KEL_SOURCETYPE_AUDIO;
        EXPECT_EQ(KelAppRendererOnReceivedMedia_(&r_, annAudio, &frame.base), c.played) << i;
        EXPECT_EQ(r_.playback.energy, c.energy) << i;
        KelAudioFrameDestruct(&frame);
    }
    // The first frame synchronised Ann's video; the next ones came within 3 seconds.
    auto *annData = static_cast<KelAppParticipantData *>(KelRemoteParticipantGetUserData(&members_[ann].participant));
    ASSERT_NE(annData, nullptr);
    EXPECT_EQ(annData->timeStamp, static_cast<KelInt64>(KelTimeSecs(1003)));
    KelTimeAdvanceTestClock_(KelTimeSecs(3));
    EXPECT_TRUE(KelAppRendererSynchronizeAudioVideo_(&r_, &members_[ann].participant, true));
    EXPECT_EQ(annData->timeStamp, static_cast<KelInt64>(KelTimeSecs(1006)));

    Leave(self);
    Leave(ann);
    EXPECT_EQ(r_.playback.streamCount, 1u);
    EXPECT_EQ(r_.playback.energy, -30);
    Leave(ben);
    EXPECT_EQ(r_.playback.streamCount, 0u);
    EXPECT_EQ(r_.playback.energy, kelAppEnergyFloor);
    EXPECT_EQ(KelAudioPlaybackDeviceNumOfStreams(&speaker), 0u);
    // A participant without a record is not synchronised.
    KelRemoteParticipant gone;
    KelRemoteParticipantConstructCopy(&gone, &members_[early].participant);
    Leave(early);
    EXPECT_FALSE(KelAppRendererSynchronizeAudioVideo_(&r_, &gone, false));
    KelRemoteParticipantDestruct(&gone);

    ASSERT_TRUE(KelAppRendererSetSpeakers(&r_, nullptr, false, 0));
    EXPECT_EQ(log_.Count("Stopped speaker Speaker"), 1u);
    EXPECT_EQ(KelAppRendererGetSpeakers_(&r_), nullptr);
    KelAudioPlaybackDeviceDestruct(&speaker);
    KelAudioPulseSetNullBackEnd_(false);
    KelDeviceManagerUninitialize();
}

// Frames reach the streams on receive threads while the speaker's thread
// pulls the mix through the renderer's mixed-samples processing and the
// application changes the volume: no lock is held across a speaker call, so
// nothing waits in a circle (the threads finish).
TEST_F(KelAppRendererTest, AudioFramesWhileTheSpeakerMixes) {
    ASSERT_TRUE(KelDeviceManagerInitialize());
    KelAudioPulseSetNullBackEnd_(true);
    KelAudioPlaybackDevice speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, "Speaker", "spk0"));
    ASSERT_TRUE(KelAppRendererSetSpeakers(&r_, &speaker, false, 0));
    const size_t ann = Join("Ann", 100, false, true);
    const size_t ben = Join("Ben", 110, false, true);
    KelAppRendererStart(&r_);
    std::atomic<bool> stop{false};
    std::atomic<int> played{0};
    std::vector<std::thread> threads;
    for (size_t m : {ann, ben}) {
        threads.emplace_back([this, m, &stop, &played] {
            std::vector<KelInt16> samples(640, 1000);
            for (KelUint32 i = 0; !stop; ++i) {
                KelPcmFrame pcm;
                KelPcmFrameConstruct(&pcm, 16, 32000, 1, alloc_);
                KelPcmFrameSetSamples(&pcm, 640, samples.data());
                KelAudioFrame frame;
                if (KelAudioFrameConstruct(&frame, &pcm, KelTimeMsecs(20 * i), KelTimeMsecs(20 * i), alloc_) !=
                    nullptr) {
                    frame.base.sourceType = KEL_SOURCETYPE_AUDIO;
                    KelAudioFrameSetEnergy(&frame, -20);
                    played += KelAppRendererOnReceivedMedia_(&r_, &members_[m].sources[1], &frame.base) ? 1 : 0;
                    KelAudioFrameDestruct(&frame);
                }
                KelPcmFrameDestruct(&pcm);
            }
        });
    }
    threads.emplace_back([&speaker, &stop] {
        std::vector<KelInt16> mix(640);
        while (!stop) {
            KelAudioPlaybackDeviceGetSamples(&speaker, mix.data(), 640);
        }
    });
    for (KelUint32 i = 0; i < 200; ++i) {
        KelAppRendererSetAudioPlaybackVolume(&r_, 50 + i % 150);
        i % 20 == 0 ? KelAudioPlaybackDeviceMute(&speaker) : KelAudioPlaybackDeviceUnmute(&speaker);
    }
    KelAudioPlaybackDeviceUnmute(&speaker);
    for (int i = 0; i < 4000 && played.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_GT(played.load(), 0);
    Leave(ann);
    Leave(ben);
    EXPECT_EQ(KelAudioPlaybackDeviceNumOfStreams(&speaker), 0u);
    ASSERT_TRUE(KelAppRendererSetSpeakers(&r_, nullptr, false, 0));
    KelAudioPlaybackDeviceDestruct(&speaker);
    KelAudioPulseSetNullBackEnd_(false);
    KelDeviceManagerUninitialize();
}

// The speaker on the private PulseAudio server: two remote members' tones,
// mixed by the renderer into spk0, come back on mic0 (the server's copy of
// spk0's monitor); once both members have left, mic0 hears silence again.
class KelAppRendererPulseTest : public keltest::WithPulseServer<KelAppRendererTest> {
  protected:
    // What mic0 delivers: packets counted, the level of the last one.
    struct Heard {
        std::atomic<int> packets{0};
        std::atomic<KelInt> level{kelAppEnergyFloor};
        static void OnPacket(KelAudioCapturer *, KelAudioFrame *frame, void *user) {
            auto *heard = static_cast<Heard *>(user);
            auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
            const KelUint channels = std::max<KelUint>(KelPcmFrameGetNumberOfChannels(pcm), 1);
            const KelUint count = KelPcmFrameGetNumberOfSamples(pcm);
            if (KelPcmFrameGetSamples(pcm) != nullptr && count >= channels) {
                heard->level = KelVolumeAdjustGetVolume(KelPcmFrameGetSamples(pcm), count, channels, true);
            }
            ++heard->packets;
        }
    };
    // Frame n (20 ms at 32 kHz) of a tone of the given frequency.
    KelAudioFrame Tone(double hertz, KelUint32 n) {
        std::vector<KelInt16> samples(640);
        for (size_t i = 0; i < samples.size(); ++i) {
            const double t = (n * 640.0 + static_cast<double>(i)) / 32000.0;
            samples[i] = static_cast<KelInt16>(8000.0 * std::sin(2.0 * 3.14159265358979 * hertz * t));
        }
        KelPcmFrame pcm;
        KelPcmFrameConstruct(&pcm, 16, 32000, 1, alloc_);
        KelPcmFrameSetSamples(&pcm, 640, samples.data());
        KelAudioFrame frame;
        EXPECT_NE(KelAudioFrameConstruct(&frame, &pcm, KelTimeMsecs(20 * n), KelTimeMsecs(20 * n), alloc_), nullptr);
        KelPcmFrameDestruct(&pcm);
        frame.base.sourceType = KEL_SOURCETYPE_AUDIO;
        KelAudioFrameSetEnergy(&frame, -20);
        return frame;
    }
};

TEST_F(KelAppRendererPulseTest, TwoMembersTonesComeBackFromTheSpeakersMonitor) {
    ASSERT_TRUE(KelDeviceManagerInitialize());
    KelAudioPlaybackDevice speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, "Speaker0", "spk0"));
    ASSERT_TRUE(KelAppRendererSetSpeakers(&r_, &speaker, false, 0));
    const size_t ann = Join("Ann", 100, false, true);
    const size_t ben = Join("Ben", 110, false, true);
    KelAppRendererStart(&r_);
    kelapptest::TestMic mic("mic0");
    ASSERT_TRUE(mic.built);
    Heard heard;
    ASSERT_TRUE(KelAudioCapturerStart(&mic.c, Heard::OnPacket, 32000, 1, 16, 20, &heard));
    // One frame of each member per packet mic0 delivers: the server's clock
    // paces the tones, until mic0 hears them.
    bool loud = false;
    for (KelUint32 n = 0; n < 1000 && !loud; ++n) {
        for (size_t m : {ann, ben}) {
            KelAudioFrame frame = Tone(m == ann ? 440.0 : 660.0, n);
            KelAppRendererOnReceivedMedia_(&r_, &members_[m].sources[1], &frame.base);
            KelAudioFrameDestruct(&frame);
        }
        const int seen = heard.packets.load();
        ASSERT_TRUE(keltest::WaitFor([&] { return heard.packets.load() > seen; }));
        loud = heard.level.load() > -40;
    }
    EXPECT_TRUE(loud) << "mic0 heard " << heard.level.load() << " dB";
    EXPECT_GT(r_.playback.energy, kelAppEnergyFloor);
    Leave(ann);
    Leave(ben);
    EXPECT_EQ(r_.playback.energy, kelAppEnergyFloor);
    EXPECT_EQ(KelAudioPlaybackDeviceNumOfStreams(&speaker), 0u);
    EXPECT_TRUE(keltest::WaitFor([&] { return heard.level.load() < -80; })) << heard.level.load() << " dB";
    KelAudioCapturerStop(&mic.c);
    ASSERT_TRUE(KelAppRendererSetSpeakers(&r_, nullptr, false, 0));
    KelAudioPlaybackDeviceDestruct(&speaker);
    KelDeviceManagerUninitialize();
}

}  // namespace renderertest
