// The WAV file capturer: headers from the test and from ffmpeg, packets
// paced on the test clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/DeviceManager/KelAudioFileCapturer.h"
#include "Kel/DeviceManager/Tests/KelDeviceTestSupport.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestThreads.h"

namespace {

struct WavSpec {
    KelUint32 rate = 16000;
    KelUint16 channels = 1;
    KelUint16 bits = 16;
    KelUint32 formatChunk = 16;
    KelUint16 format = 1;
    KelInt64 sizeSkew = 0;  // added to the RIFF size written
};

void Put16(std::string *s, KelUint16 v) {
    s->push_back(static_cast<char>(v & 0xFF));
    s->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string *s, KelUint32 v) {
    Put16(s, static_cast<KelUint16>(v & 0xFFFF));
    Put16(s, static_cast<KelUint16>(v >> 16));
}

// A header and the 16-bit samples 0, 1, 2, ... (bytes for other widths).
std::string Wav(const WavSpec &w, KelUint samples) {
    std::string body;
    for (KelUint i = 0; i < samples; ++i) {
        Put16(&body, static_cast<KelUint16>(i));
    }
    std::string s = "RIFF";
    Put32(&s, static_cast<KelUint32>(36 + body.size() + w.sizeSkew));
    s += "WAVEfmt ";
    Put32(&s, w.formatChunk);
    Put16(&s, w.format);
    Put16(&s, w.channels);
    Put32(&s, w.rate);
    Put32(&s, w.rate * w.channels * w.bits / 8);
    Put16(&s, static_cast<KelUint16>(w.channels * w.bits / 8));
    Put16(&s, w.bits);
    if (w.formatChunk == 18) {
        Put16(&s, 0);
    }
    s += "data";
    Put32(&s, static_cast<KelUint32>(body.size()));
    return s + body;
}

struct Seen {
    std::mutex mutex;
    std::vector<std::vector<KelInt16>> packets;
    std::atomic<int> count{0};
    std::atomic<int> ends{0};
};

void OnFrame(KelAudioFileCapturer *, KelAudioFrame *frame, void *userData) {
    auto *seen = static_cast<Seen *>(userData);
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
    const KelInt16 *s = KelPcmFrameGetSamples(pcm);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->packets.emplace_back(s, s + KelPcmFrameGetNumberOfSamples(pcm));
    seen->count.fetch_add(1);
}

void OnEnd(KelAudioFileCapturer *, void *userData) { static_cast<Seen *>(userData)->ends.fetch_add(1); }

class AudioFileCapturerTest : public keltest::DeviceModuleTest {
  protected:
    void SetUp() override {
        DeviceModuleTest::SetUp();
        char dir[] = "/tmp/kelwavXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        ASSERT_NE(KelAudioFileCapturerConstruct(&capturer_, Heap()), nullptr);
    }
    void TearDown() override {
        KelAudioFileCapturerDestruct(&capturer_);
        for (const std::string &f : files_) {
            unlink(f.c_str());
        }
        rmdir(dir_.c_str());
        DeviceModuleTest::TearDown();
    }
    std::string Write(const std::string &bytes) {
        const std::string path = dir_ + "/f" + std::to_string(files_.size()) + ".wav";
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        files_.push_back(path);
        return path;
    }
    bool Start(const std::string &path, bool loop = false, KelUint delay = 0) {
        return KelAudioFileCapturerStart(&capturer_, path.c_str(), OnFrame, OnEnd, 40, loop, delay, &seen_);
    }
    // One packet interval of test time, then the packet (or end) it brings.
    bool Step(int packets, int ends = 0) {
        KelTimeAdvanceTestClock_(KelTimeMsecs(40));
        return keltest::WaitFor([&] { return seen_.count.load() >= packets && seen_.ends.load() >= ends; });
    }
    KelAudioFileCapturer capturer_;
    Seen seen_;
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(AudioFileCapturerTest, RefusesHeadersItCannotPlay) {
    struct Case {
        const char *why;
        WavSpec spec;
        const char *message;
    };
    const Case cases[] = {
        {"truncated download", {16000, 1, 16, 16, 1, 100}, "File size 1316 does not match header 1416"},
        {"format chunk of 18", {16000, 1, 16, 18, 1, 2}, "Unable to find DATA header"},
        {"not PCM", {16000, 1, 16, 16, 3, 0}, "Wrong Wave Type, Not PCM"},
        {"8-bit", {16000, 1, 8, 16, 1, 0}, nullptr},
        {"24-bit", {16000, 1, 24, 16, 1, 0}, nullptr},
        {"0 Hz", {0, 1, 16, 16, 1, 0}, nullptr},
        {"no channels", {16000, 0, 16, 16, 1, 0}, nullptr},
        {"packet beyond 32 bits", {0x7FFFFFFF, 16, 16, 16, 1, 0}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        keltest::LogCapture log("error@KelLogAudioFileCapturer");
        EXPECT_FALSE(Start(Write(Wav(c.spec, 640))));
        EXPECT_FALSE(KelAudioFileCapturerIsStarted(&capturer_));
        if (c.message != nullptr) {
            EXPECT_FALSE(log.Find(c.message).empty());
        }
    }
    EXPECT_FALSE(Start(dir_ + "/missing.wav"));
    EXPECT_FALSE(Start(Write("RIFF")));
}

TEST_F(AudioFileCapturerTest, PacesPacketsAndEndsOnceWithoutLooping) {
    // Two whole packets of 640 samples and half of a third, which is dropped.
    ASSERT_TRUE(Start(Write(Wav({}, 640 * 2 + 320))));
    ASSERT_TRUE(keltest::WaitFor([&] { return seen_.count.load() == 1; }));
    ASSERT_TRUE(Step(2));
    ASSERT_TRUE(Step(2, 1));
    EXPECT_FALSE(KelAudioFileCapturerIsStarted(&capturer_));
    EXPECT_EQ(seen_.count.load(), 2);
    std::lock_guard<std::mutex> lock(seen_.mutex);
    for (size_t p = 0; p < 2; ++p) {
        ASSERT_EQ(seen_.packets[p].size(), 640u);
        for (size_t i = 0; i < 640; ++i) {
            ASSERT_EQ(seen_.packets[p][i], static_cast<KelInt16>(p * 640 + i));
        }
    }
}

TEST_F(AudioFileCapturerTest, LoopsBackToTheFirstSampleAfterAnEmptyPeriod) {
    ASSERT_TRUE(Start(Write(Wav({}, 640 * 2)), true));
    ASSERT_TRUE(keltest::WaitFor([&] { return seen_.count.load() == 1; }));
    ASSERT_TRUE(Step(2));
    ASSERT_TRUE(Step(2));  // the period that rewinds
    ASSERT_TRUE(Step(3));
    KelAudioFileCapturerStop(&capturer_);
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.packets[2], seen_.packets[0]);
    EXPECT_EQ(seen_.ends.load(), 0);
}

TEST_F(AudioFileCapturerTest, WaitsTheStartDelayBeforeTheFirstPacket) {
    ASSERT_TRUE(Start(Write(Wav({}, 640 * 4)), false, 500));
    ASSERT_TRUE(keltest::WaitFor([&] { return capturer_.startTime.load() != 0; }));
    KelTimeAdvanceTestClock_(KelTimeMsecs(480));
    usleep(20000);
    EXPECT_EQ(seen_.count.load(), 0);
    KelTimeAdvanceTestClock_(KelTimeMsecs(20));
    ASSERT_TRUE(keltest::WaitFor([&] { return seen_.count.load() == 1; }));
    ASSERT_TRUE(Step(2));
}

TEST_F(AudioFileCapturerTest, ScalesByItsVolume) {
    KelAudioFileCapturerSetVolume(&capturer_, 50);
    ASSERT_TRUE(Start(Write(Wav({}, 640 * 2))));
    ASSERT_TRUE(keltest::WaitFor([&] { return seen_.count.load() == 1; }));
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.packets[0][600], 300);
}

TEST_F(AudioFileCapturerTest, PlaysWhatFfmpegWrote) {
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) {
        GTEST_SKIP() << "ffmpeg is missing (apt-get install ffmpeg)";
    }
    const std::string path = dir_ + "/sine.wav";
    files_.push_back(path);
    ASSERT_EQ(keltest::RunToEnd({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=16000:duration=0.2", "-ac", "1", "-c:a", "pcm_s16le",
                                 "-bitexact", "-fflags", "+bitexact", path},
                                "")
                  .status,
              0);
    std::vector<KelInt16> file(16000 / 5);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 44, SEEK_SET);
    ASSERT_EQ(fread(file.data(), 2, file.size(), f), file.size());
    fclose(f);
    ASSERT_TRUE(Start(path));
    ASSERT_TRUE(keltest::WaitFor([&] { return seen_.count.load() == 1; }));
    for (int p = 2; p <= 5; ++p) {
        ASSERT_TRUE(Step(p));
    }
    std::lock_guard<std::mutex> lock(seen_.mutex);
    for (size_t p = 0; p < 5; ++p) {
        ASSERT_TRUE(std::equal(seen_.packets[p].begin(), seen_.packets[p].end(), file.begin() + p * 640)) << p;
    }
}

}  // namespace
