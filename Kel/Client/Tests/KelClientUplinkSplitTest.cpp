// The uplink split between audio and video. Audio goes out unshaped at its
// codec's pace, so the split keeps for it the rate its encoder reports (G.711:
// the samples' bytes and each packet's headers) and at least a slow average
// of what it measurably sends; video is given what remains, not all of it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Kel/Client/KelBandwidthReallocation.h"
#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"
#include "Kel/Testing/KelTestSessionRig.h"

namespace {

using keltest::kMs;
using keltest::SessionRig;
using keltest::TestPicture;

constexpr KelUint32 kG711Rate = 64000 + 50 * 488;  // 20 ms packets

// G.711 as a codec whose bit-rate slots say nothing (0, and a range of 0 to
// 0): its encoders are made by G.711 and then dispatch through this table.
KelEncoderPlugIn SilentRangeG711();
const KelEncoderPlugIn silentRange = SilentRangeG711();

KelEncoder *CreateSilentRange(const KelSource *source, const KelMedia *media, KelClientSender *sender, void *userData,
                              KelAllocator *allocator) {
    KelEncoder *e = KelG711EncoderPlugInCreate(source, media, sender, userData, allocator);
    if (e != nullptr) {
        e->plugIn = &silentRange;
    }
    return e;
}

KelEncoderPlugIn SilentRangeG711() {
    KelEncoderPlugIn t = *KelG711EncoderPlugInGetPlugIn();
    t.create = CreateSilentRange;
    t.getNominalBitRate = kelAudioEncoderPlugInDefaults.getNominalBitRate;
    t.getPreferredBitRate = kelAudioEncoderPlugInDefaults.getPreferredBitRate;
    t.getBitRateRange = kelAudioEncoderPlugInDefaults.getBitRateRange;
    return t;
}

TEST(ClientUplinkSplit, AudioKeepsItsShareAndVideoTakesTheRest) {
    enum class Audio { kG711, kNeverFed, kRangeSaysNothing };
    const struct {
        const char *name;
        Audio audio;
        KelUint32 uplink;
    } rows[] = {
        {"G.711 with room for both", Audio::kG711, 600000},
        {"G.711 with less room", Audio::kG711, 200000},
        {"G.711 never fed keeps nothing", Audio::kNeverFed, 600000},
        {"a range that says nothing: the measured rate", Audio::kRangeSaysNothing, 600000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SessionRig rig(false, false);
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.Build(&rig.sideA, "a@split", 0x1000) && rig.Build(&rig.sideB, "b@split", 0x2000));
        KelClientMediaSession *a = &rig.sideA.session;
        if (row.audio == Audio::kRangeSaysNothing) {
            KelClientMediaSessionRegisterEncoderPlugIn(a, "PCMU", &silentRange, nullptr);
        }
        ASSERT_TRUE(rig.Connect() && rig.AddSources(&rig.sideA, &rig.sideB) && rig.AddSources(&rig.sideB, &rig.sideA) &&
                    rig.StartSending(&rig.sideA) && rig.StartSending(&rig.sideB));
        // The uplink is the limit the test sets, not what the far end's
        // feedback makes of the loopback.
        KelAbaDisableOnSend(KelClientMediaSessionGetAba(a));
        KelClientMediaSessionSetMaxSendBandwidth(a, row.uplink);
        const std::vector<KelInt16> samples(160, 500);
        for (KelUint32 k = 0; k < 150; ++k) {  // three seconds
            if (row.audio != Audio::kNeverFed) {
                ASSERT_EQ(rig.SendAudio(&rig.sideA, samples), KEL_CLIENT_SEND_OK);
            }
            if (k % 5 == 0) {  // 10 pictures a second, within what video is given
                ASSERT_EQ(rig.SendVideo(&rig.sideA, TestPicture{k, false, 1000}), KEL_CLIENT_SEND_OK);
            }
            rig.Run(20 * kMs);
        }
        KelBandwidthReallocationCalculate(a);
        KelBandwidthManager *m = KelClientMediaSessionGetBandwidthManager(a);
        const KelUint32 audio = KelBandwidthManagerGetAvailBandwidth(m, KEL_SOURCETYPE_AUDIO);
        const KelUint32 video = KelBandwidthManagerGetAvailBandwidth(m, KEL_SOURCETYPE_VIDEO);
        const KelUint32 sent = KelClientMediaSessionGetSendBitRate(a, KEL_SOURCETYPE_AUDIO);
        EXPECT_EQ(audio + video, row.uplink) << audio << " + " << video;
        switch (row.audio) {
            case Audio::kG711:
                EXPECT_EQ(audio, kG711Rate);
                EXPECT_LE(sent, kG711Rate);  // the 488 bits cover the real headers
                break;
            case Audio::kNeverFed:
                EXPECT_EQ(audio, 0u);
                break;
            case Audio::kRangeSaysNothing:
                EXPECT_GE(sent, 75000u);
                EXPECT_LE(audio, sent);
                EXPECT_GE(audio, sent / 2) << "sent " << sent;
                break;
        }
        EXPECT_EQ(rig.PicturesAtB().size(), 30u);
    }
}

// G.711 whose encoders keep their target in a plain word, as RED's does.
KelUint32 keptTarget = 0;
KelEncoderPlugIn KeepingG711();
const KelEncoderPlugIn keeping = KeepingG711();

KelEncoder *CreateKeeping(const KelSource *source, const KelMedia *media, KelClientSender *sender, void *userData,
                          KelAllocator *allocator) {
    KelEncoder *e = KelG711EncoderPlugInCreate(source, media, sender, userData, allocator);
    if (e != nullptr) {
        e->plugIn = &keeping;
    }
    return e;
}

KelEncoderPlugIn KeepingG711() {
    KelEncoderPlugIn t = *KelG711EncoderPlugInGetPlugIn();
    t.create = CreateKeeping;
    t.setTargetBitRate = [](KelEncoder *, KelUint32 rate) { keptTarget = rate; };
    return t;
}

// The reallocation timer's loop and the media loop (after feedback) may run
// the split at the same time. Each run hands every type's target to its
// encoders; the runs take turns (before, two runs wrote an encoder's target
// together, as ThreadSanitizer saw on RED's), and the target is the one a
// lone run gives.
TEST(BandwidthReallocation, TwoLoopsRunningTheSplitTakeTurns) {
    SessionRig rig(false, false);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.Build(&rig.sideA, "a@turns", 0x1000) && rig.Build(&rig.sideB, "b@turns", 0x2000));
    KelClientMediaSession *a = &rig.sideA.session;
    KelClientMediaSessionRegisterEncoderPlugIn(a, "PCMU", &keeping, nullptr);
    ASSERT_TRUE(rig.Connect() && rig.AddSources(&rig.sideA, &rig.sideB) && rig.AddSources(&rig.sideB, &rig.sideA) &&
                rig.StartSending(&rig.sideA) && rig.StartSending(&rig.sideB));
    KelAbaDisableOnSend(KelClientMediaSessionGetAba(a));
    KelClientMediaSessionSetMaxSendBandwidth(a, 600000);
    const std::vector<KelInt16> samples(160, 500);
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(rig.SendAudio(&rig.sideA, samples), KEL_CLIENT_SEND_OK);
        rig.Run(20 * kMs);
    }
    keptTarget = 0;
    KelBandwidthReallocationCalculate(a);
    const KelUint32 alone = keptTarget;
    ASSERT_NE(alone, 0u);
    auto runs = [a] {
        for (int i = 0; i < 200; ++i) {
            KelBandwidthReallocationCalculate(a);
        }
    };
    std::thread timerLoop(runs), mediaLoop(runs);
    timerLoop.join();
    mediaLoop.join();
    EXPECT_EQ(keptTarget, alone);
}

// The floor follows a slow average of the measured rate and is never above
// the measurement: a burst lifts it little, a stop frees it at once.
TEST(BandwidthReallocation, AudioFloorFollowsASlowAverageOfTheMeasuredRate) {
    constexpr KelTime kStep = 100 * kMs;
    struct Phase {
        KelUint32 measured;
        int steps;
    };
    const struct {
        const char *name;
        std::vector<Phase> phases;
        KelUint32 low, high;  // the floor after the last step
    } rows[] = {
        {"the first step starts from nothing", {{80000, 1}}, 0, 0},
        {"steady for ten seconds", {{80000, 101}}, 79000, 80000},
        {"steady for two seconds: on its way", {{80000, 21}}, 45000, 60000},
        {"a one-second burst to three times the rate", {{80000, 101}, {240000, 10}}, 80000, 150000},
        {"the microphone stops", {{80000, 101}, {0, 1}}, 0, 0},
        {"the rate drops to half", {{80000, 101}, {40000, 1}}, 40000, 40000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        KelUint32 average = 0;
        KelTime last = 0, now = 1000 * kMs;
        KelUint32 floor = 0;
        for (const Phase &phase : row.phases) {
            for (int k = 0; k < phase.steps; ++k) {
                floor = KelBandwidthReallocationAudioFloor(&average, &last, phase.measured, now);
                now += kStep;
            }
        }
        EXPECT_GE(floor, row.low);
        EXPECT_LE(floor, row.high);
    }
    // The same instant twice, or a clock read out of order, moves nothing.
    KelUint32 average = 50000;
    KelTime last = 5000 * kMs;
    EXPECT_EQ(KelBandwidthReallocationAudioFloor(&average, &last, 90000, 5000 * kMs), 50000u);
    EXPECT_EQ(KelBandwidthReallocationAudioFloor(&average, &last, 90000, 4000 * kMs), 50000u);
}

}  // namespace
