/*
 * Tests a generator that queues key tones and renders them on request into interleaved 16-bit
 * buffers. Tones are added with a duration or as a continuous tone, and GetTone consumes them from
 * the front, zero-filling what a finished tone leaves of the buffer and returning false when
 * nothing is queued. The tests check the sine arithmetic, measure the frequencies in the output,
 * follow the queue through stopping, growth and allocation failure, and finally let GStreamer
 * decode a rendered sequence.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kel/Audio/KelToneGenerator.h"
#include "Kel/Testing/KelTestGoertzel.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"

namespace {

// Gives each test an empty queue on its own allocator. The queue is released in the destructor
// body, while t still exists.
struct Generator {
    KelTestAllocator t;
    KelToneGenerator g;
    Generator() { KelToneGeneratorConstruct(&g, t.Get()); }
    ~Generator() { KelToneGeneratorDestruct(&g); }
};

TEST(KelToneGenerator, SineAndIncrements) {
    // A full cycle is 2^32, so phase wraps by plain unsigned overflow: 1000 / 8000 * 2^32 =
    // 536870912.
    EXPECT_EQ(536870912u, KelToneGeneratorFrequencyToPhaseIncrement(1000, 8000));
    // The argument divides a cycle into 65536 steps: 16384 is a quarter and gives the peak, 8192
    // is 45 degrees and gives 32767 * 0.7071 = 23170.
    EXPECT_EQ(32767, KelToneGeneratorSin6pShort(16384));
    EXPECT_EQ(23170, KelToneGeneratorSin6pShort(8192));
    EXPECT_EQ(4, KelToneGeneratorSin6pShort(1));
    EXPECT_EQ(0, KelToneGeneratorSin6pShort(0));
    EXPECT_EQ(0, KelToneGeneratorSin6pShort(-32768));
    EXPECT_EQ(-32767, KelToneGeneratorSin6pShort(-16384));
    for (KelInt x = -32768; x < 32768; x += 7) {
        EXPECT_NEAR(32767 * std::sin(2 * M_PI * x / 65536.0), KelToneGeneratorSin6pShort(static_cast<KelInt16>(x)),
                    2.5);
    }
    EXPECT_EQ(-1, KelToneGeneratorPlayToneIndex('x'));
    // Lower case is accepted. The index is the place in 0-9, A-D, *, #, so D is 13, the same order
    // as the keys string of the next test.
    EXPECT_EQ(13, KelToneGeneratorPlayToneIndex('d'));
}

// Every key carries its two Q.23 frequencies and nothing of the other six.
TEST(KelToneGenerator, EveryKeyHasItsFrequencyPair) {
    const char keys[] = "0123456789ABCD*#";
    const double lows[] = {697, 770, 852, 941}, highs[] = {1209, 1336, 1477, 1633};
    for (int i = 0; i < 16; ++i) {
        Generator gen;
        KelToneGeneratorPlayTone(&gen.g, keys[i], 100, 16000);
        std::vector<KelInt16> out(1600);
        ASSERT_TRUE(KelToneGeneratorGetTone(&gen.g, out.data(), 1600, 16000, 1));
        // 100 ms at 16 kHz is exactly the 1600 frames requested. The call still returns true, but
        // the tone is used up and has left the queue.
        EXPECT_FALSE(KelToneGeneratorIsPlaying(&gen.g));
        for (double f : lows) {
            const double a = keltest::Goertzel(out, f, 16000);
            if (f == lowDigitFrequency[i]) {
                // The expected peaks are about 3211 for the low and 4047 for the high frequency, a
                // difference of 2 dB.
                EXPECT_NEAR(32767 * 0.196 / 2, a, 300) << keys[i] << " " << f;
            } else {
                EXPECT_LT(a, 200) << keys[i] << " " << f;
            }
        }
        for (double f : highs) {
            const double a = keltest::Goertzel(out, f, 16000);
            if (f == highDigitFrequency[i]) {
                EXPECT_NEAR(32767 * 0.247 / 2, a, 300) << keys[i] << " " << f;
            } else {
                EXPECT_LT(a, 200) << keys[i] << " " << f;
            }
        }
    }
}

TEST(KelToneGenerator, QueueOrderPaddingAndStop) {
    Generator gen;
    std::vector<KelInt16> out(640, 0x1234);
    EXPECT_FALSE(KelToneGeneratorGetTone(&gen.g, out.data(), 320, 16000, 2));
    EXPECT_EQ(0x1234, out[0]);
    KelToneGeneratorPlayTone(&gen.g, '5', 100, 44100);
    // 44100 / 1000 truncates to 44 frames per millisecond, so 100 ms become 4400 frames and not
    // 4410.
    EXPECT_EQ(4400u, KelDequeFront(&gen.g.queue)->remaining);
    KelToneGeneratorStopTone(&gen.g);
    EXPECT_FALSE(KelToneGeneratorIsPlaying(&gen.g));

    KelToneGeneratorPlayTone(&gen.g, 'x', 20, 16000);  // 320 frames of silence
    KelToneGeneratorPlayTone(&gen.g, '1', 10, 16000);  // 160 frames
    // The request equals the length of the silent entry, so the key behind it must not leak into
    // this buffer and has to remain queued.
    ASSERT_TRUE(KelToneGeneratorGetTone(&gen.g, out.data(), 320, 16000, 2));
    for (KelInt16 v : out) {
        ASSERT_EQ(0, v);
    }
    EXPECT_TRUE(KelToneGeneratorIsPlaying(&gen.g));
    ASSERT_TRUE(KelToneGeneratorGetTone(&gen.g, out.data(), 320, 16000, 2));
    EXPECT_EQ(0, out[0]);  // a fresh tone starts at phase 0
    EXPECT_NE(0, out[2]);
    // Samples 2 and 3 are the left and right halves of the second frame, and both channels carry
    // the same signal.
    EXPECT_EQ(out[2], out[3]);
    for (size_t i = 320; i < 640; ++i) {
        ASSERT_EQ(0, out[i]) << i;  // padded after the tone's 160 frames
    }
    EXPECT_FALSE(KelToneGeneratorIsPlaying(&gen.g));
    EXPECT_FALSE(KelToneGeneratorGetTone(&gen.g, out.data(), 320, 16000, 2));
}

TEST(KelToneGenerator, ContinuousToneSurvivesQueueGrowth) {
    Generator gen;
    KelToneGeneratorStartTone(&gen.g, '#');
    std::vector<KelInt16> out(160);
    ASSERT_TRUE(KelToneGeneratorGetTone(&gen.g, out.data(), 160, 8000, 1));
    // Enough tones behind it to make the ring grow and move.
    for (int i = 0; i < 100; ++i) {
        KelToneGeneratorPlayTone(&gen.g, '1', 10, 8000);
    }
    for (int i = 0; i < 5; ++i) {
        // The tone being played sits in the ring that has just grown, so its state must move along
        // with the storage. A pointer kept from before the growth would be stale here.
        ASSERT_TRUE(KelToneGeneratorGetTone(&gen.g, out.data(), 160, 8000, 1));
        EXPECT_TRUE(KelToneGeneratorIsPlaying(&gen.g));
    }
    // Key 1 is made of 697 and 1209 Hz, so energy at 1477 Hz shows that # is still sounding and
    // the hundred short tones are still waiting.
    EXPECT_GT(keltest::Goertzel(out, 1477, 8000), 1000);
    EXPECT_FALSE(KelToneGeneratorGetTone(&gen.g, out.data(), 160, 0, 1));
    KelToneGeneratorStopTone(&gen.g);
    // One stop empties the whole queue, not just the tone at its front.
    EXPECT_FALSE(KelToneGeneratorGetTone(&gen.g, out.data(), 160, 8000, 1));
    EXPECT_FALSE(KelToneGeneratorIsPlaying(&gen.g));

    // A queue that cannot grow drops the tone and leaves playing as it was.
    Generator failing;
    // Armed after construction, so the allocation that fails is the one made for the queued tone.
    failing.t.FailNth(1, true);
    KelToneGeneratorPlayTone(&failing.g, '1', 10, 8000);
    EXPECT_FALSE(KelToneGeneratorIsPlaying(&failing.g));
    EXPECT_FALSE(KelToneGeneratorGetTone(&failing.g, out.data(), 160, 8000, 1));
}

}  // namespace

// GStreamer's DTMF detector (an independent implementation) reads all sixteen
// keys from one queue rendered at 8 kHz, in order, each once.
TEST(KelToneGenerator, GStreamerDetectorReadsEveryKey) {
    const std::string gst = KelTestFindProgram("gst-launch-1.0");
    if (gst.empty() || std::system("gst-inspect-1.0 dtmfdetect >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gst-launch-1.0 or dtmfdetect missing: install gstreamer1.0-tools and gstreamer1.0-plugins-bad";
    }
    const char keys[] = "0123456789ABCD*#";
    Generator gen;
    std::vector<KelInt16> samples;
    std::vector<KelInt16> block(80);
    for (int i = 0; i < 16; ++i) {
        KelToneGeneratorPlayTone(&gen.g, keys[i], 80, 8000);
        // 80 ms at 8 kHz are 640 frames, or eight full blocks. The false result that ends the loop
        // adds no samples.
        while (KelToneGeneratorGetTone(&gen.g, block.data(), 80, 8000, 1)) {
            samples.insert(samples.end(), block.begin(), block.end());
        }
        samples.insert(samples.end(), 640, 0);  // 80 ms pause between keys
    }
    char path[] = "/tmp/kel_dtmf_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const ssize_t bytes = static_cast<ssize_t>(samples.size() * sizeof(KelInt16));
    ASSERT_EQ(bytes, write(fd, samples.data(), static_cast<size_t>(bytes)));
    close(fd);
    // The detector posts its findings as bus messages, which -m prints. The file has no header, so
    // the sample format is spelled out and must match the rendering above.
    const std::string command = gst + " -m filesrc location=" + path +
                                " ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le sample-rate=8000"
                                " num-channels=1 ! dtmfdetect ! fakesink 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    // RFC 4733 event numbers: digits, then * (10), # (11), A-D (12-15).
    const std::string eventKeys = "0123456789*#ABCD";
    std::string detected;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char *start = std::strstr(line, "dtmf-event");
        const char *number = start != nullptr ? std::strstr(start, "number=(int)") : nullptr;
        if (number != nullptr && std::strstr(start, "type=(int)1") != nullptr) {
            const int n = std::atoi(number + std::strlen("number=(int)"));
            // A number outside 0 to 15 becomes a question mark, which fails the comparison below
            // instead of indexing past the string.
            detected += n >= 0 && n < 16 ? eventKeys[n] : '?';
        }
    }
    pclose(pipe);
    unlink(path);
    // Comparing the whole string also catches a key that is reported twice, skipped or out of
    // order.
    EXPECT_EQ(std::string(keys), detected);
}
