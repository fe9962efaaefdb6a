// The objects that two threads share: the buffer (producer and render
// thread), the tone generator (API caller and audio thread) and the gain
// controls (capture thread and application thread).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Kel/Audio/KelAudioAutoGain.h"
#include "Kel/Audio/KelAudioBuffer.h"
#include "Kel/Audio/KelAudioOldAgc.h"
#include "Kel/Audio/KelToneGenerator.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

TEST(KelAudioThreads, BufferProducerAndConsumerKeepTheSequence) {
    KelTestAllocator t;
    KelAudioBuffer b;
    ASSERT_NE(nullptr, KelAudioBufferConstruct(&b, 8000, 16, 1, t.Get()));
    KelAudioBufferAllowSkew(&b, false);
    constexpr int total = 80000;
    std::atomic<int> produced{0};
    std::thread producer([&] {
        // The counter wraps past 32767 on the way to 80000. The consumer's expect has the same
        // type and wraps at the same sample, so the comparison holds throughout.
        KelInt16 next = 0;
        // The producer stops after 825 blocks, which is 80025 samples, while the consumer takes
        // 1000 blocks of 80. The consumer therefore doesn't wait for samples that won't come.
        while (produced.load() < total) {
            // Keep well inside the 2 s ring so nothing is dropped.
            if (KelAudioBufferGetCurrentSize(&b) > 8000) {
                std::this_thread::yield();
                continue;
            }
            std::vector<KelInt16> block(97);
            for (auto &v : block) {
                v = next++;
            }
            // Blocks of 97 go in and blocks of 80 come out, so their borders keep shifting against
            // each other.
            KelAudioBufferAddSamples(&b, block.data(), 97, 8000, 1, 0, 0, false);
            produced += 97;
        }
    });
    int consumed = 0;
    bool inOrder = true;
    KelInt16 expect = 0;
    std::vector<KelInt16> out(80);
    while (consumed + 80 <= total) {
        if (!KelAudioBufferGetSamples(&b, out.data(), 80)) {
            std::this_thread::yield();
            continue;
        }
        for (KelInt16 v : out) {
            // A plain bool is enough, as just the consuming thread touches it. After one mismatch
            // it stays false.
            inOrder = inOrder && v == expect;
            ++expect;
        }
        consumed += 80;
    }
    // The producer still uses the buffer until it has joined, so Destruct must come later.
    producer.join();
    EXPECT_TRUE(inOrder);
    KelAudioBufferDestruct(&b);
}

// No samples are compared: the test passes when both threads finish and the queue runs dry.
TEST(KelAudioThreads, ToneQueueAndRenderer) {
    KelTestAllocator t;
    KelToneGenerator g;
    ASSERT_NE(nullptr, KelToneGeneratorConstruct(&g, t.Get()));
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; i < 2000; ++i) {
            KelToneGeneratorPlayTone(&g, static_cast<char>('0' + i % 10), 1, 8000);
            if (i % 500 == 0) {
                KelToneGeneratorStopTone(&g);
            }
        }
        done = true;
    });
    std::vector<KelInt16> out(80);
    // The flag is read before the playing state. Once it is true no further tone can be queued, so
    // a silent generator then really is the end.
    while (!done.load() || KelToneGeneratorIsPlaying(&g)) {
        KelToneGeneratorGetTone(&g, out.data(), 80, 8000, 1);
    }
    caller.join();
    KelToneGeneratorDestruct(&g);
}

TEST(KelAudioThreads, GainControlsSwitchedWhileRunning) {
    KelAudioOldAgc agc;
    ASSERT_NE(nullptr, KelAudioOldAgcConstruct(&agc, 16000, 1, 160, 77));
    KelAudioAutoGain gain;
    ASSERT_NE(nullptr, KelAudioAutoGainConstruct(&gain));
    std::atomic<bool> stop{false};
    std::thread app([&] {
        // Passes alternate between disabling and enabling both controls while the main thread
        // processes blocks.
        for (int i = 0; !stop.load(); ++i) {
            (i % 2) ? KelAudioOldAgcEnable(&agc) : KelAudioOldAgcDisable(&agc);
            KelAudioOldAgcSetAudioMuting(&agc);
            KelAudioAutoGainSetMasterVolume(&gain, i % 100);
            (i % 2) ? KelAudioAutoGainEnable(&gain) : KelAudioAutoGainDisable(&gain);
            std::this_thread::yield();
        }
    });
    std::vector<KelInt16> block(160, 500);
    for (int i = 0; i < 2000; ++i) {
        KelAudioOldAgcAdjustVolume(&agc, block.data());
        const KelInt change = KelAudioAutoGainRun(&gain, block.data(), 160, 1, 1);
        KelAudioAutoGainAdjust(&gain, change);
    }
    // The flag must be set before the join, because the other thread loops until it sees it. Both
    // objects are destructed after that thread has ended.
    stop = true;
    app.join();
    KelAudioAutoGainDestruct(&gain);
    KelAudioOldAgcDestruct(&agc);
}

}  // namespace
