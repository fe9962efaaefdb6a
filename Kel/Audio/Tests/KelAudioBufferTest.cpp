/*
 * Feeds an audio buffer blocks or frames at one pace and reads fixed amounts at another, checking
 * what is served, refused or dropped. With skew allowed, as it is at the start, reads are refused
 * until the target fill is queued; with it switched off, the buffer works as a FIFO that serves a
 * request once it is fully queued. Add and read counts are samples over all channels, while the
 * current size is in bytes. The network test also replaces the monotonic clock, so its timing is
 * scripted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "Kel/Audio/KelAudioBuffer.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

// Pairs a buffer with its own allocator and destructs it only if construction succeeded. ok must
// stay declared after t and b, because its initialiser constructs b with t's allocator.
struct Buffer {
    KelTestAllocator t;
    KelAudioBuffer b;
    bool ok;
    Buffer(KelUint rate, KelUint ch) : ok(KelAudioBufferConstruct(&b, rate, 16, ch, t.Get()) != nullptr) {}
    ~Buffer() {
        if (ok) {
            KelAudioBufferDestruct(&b);
        }
    }
};

// Starts the test clock at 1000 s and switches it off on scope exit, which also covers a failed
// ASSERT that returns early.
struct TestClock {
    TestClock() { KelTimeSetTestClock_(true, KelTimeSecs(1000)); }
    ~TestClock() { KelTimeSetTestClock_(false, 0); }
};

TEST(KelAudioBuffer, DefaultsAndCharging) {
    Buffer buf(16000, 1);
    ASSERT_TRUE(buf.ok);
    EXPECT_EQ(65u, KelAudioBufferGetTargetSizeInMilliseconds(&buf.b));
    std::vector<KelInt16> ten(160, 100), dst(160, 7);
    // Six blocks of 10 ms make 60 ms, still below the 65 ms target, so each read is refused. The 7
    // in dst shows that a refused read leaves the output alone.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(KelAudioBufferAddSamples(&buf.b, ten.data(), 160, 16000, 1, 0, 0, false));
        EXPECT_FALSE(KelAudioBufferGetSamples(&buf.b, dst.data(), 160));
        EXPECT_EQ(7, dst[0]);
    }
    // The seventh block brings the fill to 70 ms, past the target. From then on reads are served
    // down to the last block, since the target only matters while charging.
    ASSERT_TRUE(KelAudioBufferAddSamples(&buf.b, ten.data(), 160, 16000, 1, 0, 0, false));
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(KelAudioBufferGetSamples(&buf.b, dst.data(), 160));
        EXPECT_EQ(100, dst[5]);
    }
    // Emptied: charging again even with 20 ms queued.
    KelAudioBufferAddSamples(&buf.b, ten.data(), 160, 16000, 1, 0, 0, false);
    KelAudioBufferAddSamples(&buf.b, ten.data(), 160, 16000, 1, 0, 0, false);
    EXPECT_FALSE(KelAudioBufferGetSamples(&buf.b, dst.data(), 160));
    EXPECT_GT(KelAudioBufferGetDebugInfo(&buf.b)->under, 0);
    // Bad parameters.
    EXPECT_FALSE(KelAudioBufferAddSamples(&buf.b, ten.data(), 160, 900, 1, 0, 0, false));
    EXPECT_FALSE(KelAudioBufferGetSamples(&buf.b, dst.data(), 0));
}

// Capture use: a FIFO that keeps every sample across wraps, refusing reads
// until a full request is queued; a partial read is never served.
TEST(KelAudioBuffer, CaptureFifoKeepsEverySample) {
    // The seed goes into the trace so that a failing run can be repeated.
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    Buffer buf(8000, 1);
    ASSERT_TRUE(buf.ok);
    KelAudioBufferAllowSkew(&buf.b, false);
    // Both counters are 16 bits wide and wrap many times over the 3000 rounds. They wrap alike, so
    // the comparison still finds a lost, repeated or swapped sample.
    KelInt16 next = 0, expect = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<KelInt16> in(1 + rng() % 300);
        for (auto &v : in) {
            v = next++;
        }
        ASSERT_TRUE(KelAudioBufferAddSamples(&buf.b, in.data(), static_cast<KelUint>(in.size()), 8000, 1, 0, 0,
                                             false));
        std::vector<KelInt16> out(160);
        // 320 bytes are one request of 160 mono samples.
        while (KelAudioBufferGetCurrentSize(&buf.b) >= 320) {
            ASSERT_TRUE(KelAudioBufferGetSamples(&buf.b, out.data(), 160));
            for (KelInt16 v : out) {
                ASSERT_EQ(expect++, v) << "seed " << seed;
            }
        }
        // Fewer than 160 samples are left here. The refused read must not consume them, or the
        // next round's sequence would have a gap.
        EXPECT_FALSE(KelAudioBufferGetSamples(&buf.b, out.data(), 160));
    }
}

TEST(KelAudioBuffer, ChannelConversionAndCallerSamplesUntouched) {
    Buffer stereo(16000, 2);
    ASSERT_TRUE(stereo.ok);
    KelAudioBufferAllowSkew(&stereo.b, false);
    std::vector<KelInt16> mono(160);
    for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = static_cast<KelInt16>(1000 + i);
    }
    // A copy to compare with afterwards: the fade and the channel conversion must not be done in
    // the caller's block.
    const auto keep = mono;
    ASSERT_TRUE(KelAudioBufferAddSamples(&stereo.b, mono.data(), 160, 16000, 1, 0, 0, true));  // faded in
    EXPECT_EQ(keep, mono);
    std::vector<KelInt16> out(320);
    ASSERT_TRUE(KelAudioBufferGetSamples(&stereo.b, out.data(), 320));
    EXPECT_EQ(0, out[0]);  // the fade starts from silence
    EXPECT_EQ(out[100], out[101]);
    // out[100] is the left sample of frame 50, whose input was 1000 + 50. Full value here means
    // the fade is over by that frame.
    EXPECT_EQ(1050, out[100]);

    Buffer monoBuf(16000, 1);
    KelAudioBufferAllowSkew(&monoBuf.b, false);
    std::vector<KelInt16> st(320);
    for (size_t i = 0; i < st.size(); ++i) {
        // Left is 5 and right is -5, so the result tells the conversions apart: averaging would
        // give 0, taking the left channel gives 5.
        st[i] = static_cast<KelInt16>(i % 2 ? -5 : 5);
    }
    ASSERT_TRUE(KelAudioBufferAddSamples(&monoBuf.b, st.data(), 320, 16000, 2, 0, 0, false));
    std::vector<KelInt16> m(160);
    ASSERT_TRUE(KelAudioBufferGetSamples(&monoBuf.b, m.data(), 160));
    for (KelInt16 v : m) {
        EXPECT_EQ(5, v);
    }
}

TEST(KelAudioBuffer, FortyFourKilohertzFramesAndOversizedBlocks) {
    Buffer buf(48000, 2);
    ASSERT_TRUE(buf.ok);
    KelAudioBufferAllowSkew(&buf.b, false);
    std::vector<KelInt16> in(441);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<KelInt16>(8000 * std::sin(i * 0.06));
    }
    for (int i = 0; i < 50; ++i) {
        // Each add brings 441 mono samples, 10 ms at 44.1 kHz, which must become about 480 stereo
        // frames at 48 kHz. The ratio is not a whole number, and the add has to succeed for each
        // skew value.
        for (KelInt skew : {-20, -10, 0, 10, 20}) {
            ASSERT_TRUE(KelAudioBufferAddSamples(&buf.b, in.data(), 441, 44100, 1, 0, skew, true));
        }
        std::vector<KelInt16> out(960);
        // Reads 10 ms of stereo at a time until one is refused, so the fill does not build up over
        // the rounds.
        while (KelAudioBufferGetSamples(&buf.b, out.data(), 960)) {
        }
    }
    const KelUint before = KelAudioBufferGetCurrentSize(&buf.b);
    // Two seconds of stereo in one block. The add reports success, yet the unchanged size shows
    // that the block was dropped whole.
    std::vector<KelInt16> huge(48000 * 2 * 2);
    EXPECT_TRUE(KelAudioBufferAddSamples(&buf.b, huge.data(), static_cast<KelUint>(huge.size()), 48000, 2, 0, 0,
                                         false));
    EXPECT_EQ(before, KelAudioBufferGetCurrentSize(&buf.b));
}

TEST(KelAudioBuffer, PartialReadsOutOfOrderAndNonPcmFrames) {
    Buffer buf(16000, 1);
    ASSERT_TRUE(buf.ok);
    // 1200 samples are 75 ms, enough to pass the 65 ms target at once, so the first read needs no
    // further charging.
    std::vector<KelInt16> block(1200, 9);
    ASSERT_TRUE(KelAudioBufferAddSamples(&buf.b, block.data(), 1200, 16000, 1, 5000, 0, false));
    std::vector<KelInt16> out(1000, 1);
    ASSERT_TRUE(KelAudioBufferGetSamples(&buf.b, out.data(), 1000));
    ASSERT_TRUE(KelAudioBufferGetSamples(&buf.b, out.data(), 1000));  // partial: 200 samples, rest silent
    EXPECT_EQ(9, out[199]);
    EXPECT_EQ(0, out[200]);
    EXPECT_FALSE(KelAudioBufferGetSamples(&buf.b, out.data(), 1000));  // charging again
    // An older sample number is dropped but still reported as handled.
    EXPECT_TRUE(KelAudioBufferAddSamples(&buf.b, block.data(), 1200, 16000, 1, 100, 0, false));
    EXPECT_EQ(0u, KelAudioBufferGetCurrentSize(&buf.b));
    // The dropped block's number is recorded all the same, although it is lower than the 5000 of
    // the block before it.
    EXPECT_EQ(100u, buf.b.lastSampleNumber);

    // An encoded format: AddFrame must refuse the frame, and the test still has to destruct it.
    const KelMediaFormat spx = KelMediaFormatFourCC_("SPX ");
    KelAudioFrame encoded;
    const char bytes[] = "abc";
    ASSERT_NE(nullptr, KelAudioFrameConstructFromContiguousBuffer(&encoded, bytes, 3, &spx, 0, 0, buf.t.Get()));
    EXPECT_FALSE(KelAudioBufferAddFrame(&buf.b, &encoded));
    KelAudioFrameDestruct(&encoded);
}

TEST(KelAudioBuffer, MinMaxTrackerWindowsAndOutliers) {
    KelAudioBufferMinMaxTracker t;
    KelAudioBufferMinMaxTrackerConstruct(&t, 1000, nullptr);
    // Times 0 to 99 lie within the first window of 1000.
    for (int i = 0; i < 100; ++i) {
        KelAudioBufferMinMaxTrackerAddSample(&t, i, 10);
    }
    EXPECT_EQ(10, KelAudioBufferMinMaxTrackerGetMax(&t));
    KelAudioBufferMinMaxTrackerAddSample(&t, 1500, 10);  // a new window
    EXPECT_EQ(10, t.previousMax);
    // The sample that opens a window does not count towards its maximum: this is 0 although the
    // sample was 10.
    EXPECT_EQ(0, t.currentMax);
    EXPECT_EQ(0, t.outlierCount);
    KelAudioBufferMinMaxTrackerAddSample(&t, 1501, 1000);  // an outlier: replaced by the current maximum
    EXPECT_EQ(1, t.outlierCount);
    // The 1000 was replaced by the current maximum of 0, so the result still comes from the
    // previous window's 10.
    EXPECT_EQ(10, KelAudioBufferMinMaxTrackerGetMax(&t));
    KelAudioBufferMinMaxTrackerAddSample(&t, 5000, 10);  // more than two windows later: only the start moves
    EXPECT_EQ(5000, t.windowStart);
}

// 20 ms frames of a tone through a scripted network on the test clock:
// jitter up to 40 ms, +/-200 ppm clock skew, 2 % loss and some reordering;
// the device reads 10 ms at a time. The fill stays bounded and underruns stay rare.
TEST(KelAudioBuffer, ScriptedNetworkKeepsTheFillInBounds) {
    for (double ppm : {200.0, -200.0}) {
        TestClock clock;
        Buffer buf(16000, 1);
        ASSERT_TRUE(buf.ok);
        // The fixed seed and the same order of draws give both clock skews the same losses, jitter
        // and reordering.
        std::mt19937 rng(11);
        // The map sorts by arrival time, so a delayed frame falls behind its successor without
        // further code.
        std::map<KelTime, std::vector<KelInt16>> arrivals;  // arrival time -> frame index (in a payload slot)
        std::map<KelTime, KelTime> elapsedAt;
        const KelTime start = KelTimeGetCurrentMonotonicTime();
        const int frames = 1500;  // 30 s
        for (int f = 0; f < frames; ++f) {
            if (rng() % 50 == 0) {
                continue;  // lost
            }
            // Only the sending time carries the skew. At 200 ppm frames leave every 20.004 ms,
            // which adds up to 6 ms over the 30 s.
            const KelTime sent = start + static_cast<KelTime>(f * 20 * 1000000.0 * (1 + ppm * 1e-6));
            KelTime arrival = sent + static_cast<KelTime>(rng() % 40) * 1000000;
            if (rng() % 100 == 0) {
                arrival += 30000000;  // overtaken by the next frame
            }
            // Arrival times are the map's keys; an equal one would overwrite another frame, so it
            // is moved on by 1 ns.
            while (arrivals.count(arrival) != 0) {
                ++arrival;
            }
            std::vector<KelInt16> pcm(320);
            for (int i = 0; i < 320; ++i) {
                pcm[i] = static_cast<KelInt16>(6000 * std::sin(2 * M_PI * 300 * (f * 320 + i) / 16000.0));
            }
            arrivals[arrival] = pcm;
            // The frame's own time advances by exactly 20 ms per frame, lost ones included, so the
            // drift shows only against the arrival times.
            elapsedAt[arrival] = static_cast<KelTime>(f) * 20000000;
        }
        KelTime nextRead = start + 10000000;
        auto it = arrivals.begin();
        int reads = 0, refused = 0;
        KelUint maxFill = 0;
        std::vector<KelInt16> out(160);
        // Runs one second past the last frame sent. The buffer runs dry there, and those refused
        // reads count towards the limit below.
        while (nextRead < start + KelTimeSecs(31)) {
            const KelTime now = KelTimeGetCurrentMonotonicTime();
            // Frames due up to and including the next read are delivered first, with the clock
            // moved to each arrival. Time therefore never steps back, and a frame arriving at the
            // moment of a read is available to it.
            if (it != arrivals.end() && it->first <= nextRead) {
                KelTimeAdvanceTestClock_(it->first - now);
                KelPcmFrame pcm;
                KelPcmFrameConstruct(&pcm, 16, 16000, 1, buf.t.Get());
                ASSERT_TRUE(KelPcmFrameSetSamples(&pcm, 320, it->second.data()));
                KelAudioFrame frame;
                ASSERT_NE(nullptr, KelAudioFrameConstruct(&frame, &pcm, elapsedAt[it->first], 0, buf.t.Get()));
                ASSERT_TRUE(KelAudioBufferAddFrame(&buf.b, &frame));
                // The frame and its samples remain the caller's after the add and are released on
                // each pass.
                KelAudioFrameDestruct(&frame);
                KelPcmFrameDestruct(&pcm);
                ++it;
                continue;
            }
            KelTimeAdvanceTestClock_(nextRead - now);
            nextRead += 10000000;
            ++reads;
            if (!KelAudioBufferGetSamples(&buf.b, out.data(), 160)) {
                ++refused;
            }
            // The first 500 reads, 5 s, are left out so that the fill can settle.
            if (reads > 500) {
                const KelUint fill = KelAudioBufferGetCurrentSize(&buf.b);
                maxFill = fill > maxFill ? fill : maxFill;
            }
        }
        KelAudioBufferDebugInfo info;
        KelAudioBufferDebugInfoConstruct(&info, buf.t.Get());
        ASSERT_TRUE(KelAudioBufferCopyDebugInfo(&buf.b, &info));
        std::printf("%+.0f ppm: %d reads, %d refused, max fill %u ms, thresholds %lld/%lld/%lld ms\n", ppm, reads,
                    refused, maxFill / 32, static_cast<long long>(info.lowest / 1000000),
                    static_cast<long long>(info.high / 1000000), static_cast<long long>(info.max / 1000000));
        // 16 kHz mono is 32 bytes per ms. The fill may exceed the maximum threshold by 40 ms: a
        // threshold of 100 ms would allow 140 * 32 = 4480 bytes.
        EXPECT_LE(maxFill, static_cast<KelUint>(info.max / 1000000 + 40) * 32);
        EXPECT_LT(refused, reads / 5);
        EXPECT_GE(info.lowest, 20000000);
        KelAudioBufferDebugInfoDestruct(&info);
    }
}

}  // namespace

namespace {

TEST(KelAudioBuffer, ConstructionFailuresReleaseEverything) {
    // Each round fails a different allocation in a fresh allocator. Construction may succeed if it
    // needs fewer than nth allocations; either way no block may stay live.
    for (size_t nth = 1; nth <= 8; ++nth) {
        KelTestAllocator t;
        t.FailNth(nth);
        KelAudioBuffer b;
        if (KelAudioBufferConstruct(&b, 48000, 16, 2, t.Get()) != nullptr) {
            KelAudioBufferDestruct(&b);
        }
        EXPECT_EQ(0u, t.BlocksLive()) << nth;
    }
    KelTestAllocator t;
    KelAudioBuffer b;
    // A sample width of 8 bits is refused; the other tests use 16.
    EXPECT_EQ(nullptr, KelAudioBufferConstruct(&b, 16000, 8, 1, t.Get()));
}

}  // namespace
