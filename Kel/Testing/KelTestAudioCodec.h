// Helpers for tests of the audio codec plug-ins: PCM frames from sample
// vectors, RTP packets for decoders, the decoded samples a fake receiver
// collects, and the fixed-seed test signals.
#ifndef KEL_TESTING_KELTESTAUDIOCODEC_H
#define KEL_TESTING_KELTESTAUDIOCODEC_H

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Testing/KelTestCodecOwner.h"

// Provides what codec tests need around an encoder or decoder: running an outside program on files
// in a scratch directory, making a repeatable signal, and wrapping plain vectors as the frames and
// packets that codecs take. Samples go through EncodeAll, which builds one PcmInput per frame;
// packet bytes go through RtpInput to a decoder, and CollectFrames records what a FakeReceiver is
// handed. Concatenate then joins the recorded frames so that SnrDb can compare them with the
// input. Channels are interleaved in the sample vectors throughout. RunProgram passes the test's
// own environment on through the variable declared here.
extern char **environ;

namespace keltest {

// Runs a program to its end (killed by its pid after timeoutSeconds) and
// returns its exit status, -1 when it could not start or was killed.
inline int RunProgram(const std::string &program, const std::vector<std::string> &args, int timeoutSeconds = 30) {
    // The pointers lead into program and args, which outlive the call; the casts are there only
    // because posix_spawn takes char *const[].
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    // The argument array must end with a null pointer, or the spawn would read past it.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The path is used as given, with no PATH search and no shell, so spaces or wildcards in an
    // argument reach the program unchanged.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // One poll every 10 ms makes 100 per second of timeout: the default 30 allows 3000 polls.
    // Sleep overhead can stretch the limit somewhat.
    for (int i = 0; i < timeoutSeconds * 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // A program ended by a signal has no exit status and gives -1 as well.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, so that no zombie stays behind. Until then its pid
    // cannot be reused, even if it exited just before the kill.
    waitpid(pid, &status, 0);
    return -1;
}

// A private directory under /tmp for a test's files, removed with them.
class TempDir {
  public:
    TempDir() {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/kel-codec-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        // The path is empty when mkdtemp failed, and then there is nothing to remove.
        if (!path_.empty()) {
            RunProgram("/bin/rm", {"-rf", path_});
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string File(const char *name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void WriteFile(const std::string &path, const void *bytes, size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(n));
}
inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}


// Speech-like test audio: two drifting tones with a slow envelope and noise.
inline std::vector<int16_t> TestSpeech(size_t samples, unsigned rate, unsigned channels, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> out(samples * channels);
    for (size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Swings between 0.1 and 1.0 three times a second.
        const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3.0 * t);
        for (unsigned c = 0; c < channels; ++c) {
            // The lower tone differs by channel (220 Hz, then 260 Hz), and noise is drawn anew for
            // each channel, so swapped or merged channels show up in a comparison.
            const double v = envelope * (6000 * std::sin(2 * M_PI * (220.0 + 40 * c) * t) +
                                         3000 * std::sin(2 * M_PI * (1250.0 + 300 * std::sin(t)) * t)) +
                             noise(random);
            // Clamped before the conversion, so a noise peak saturates instead of wrapping to the
            // opposite sign.
            out[i * channels + c] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
        }
    }
    return out;
}

// An audio frame ("*PCM") over a copy of the samples.
class PcmInput {
  public:
    // count covers all channels together: 160 stereo sample pairs are a count of 320.
    PcmInput(const int16_t *samples, size_t count, unsigned rate, unsigned channels, KelTime timeStamp,
             KelAllocator *allocator) {
        EXPECT_NE(KelPcmFrameConstruct(&pcm_, 16, rate, channels, allocator), nullptr);
        EXPECT_TRUE(KelPcmFrameSetSamples(&pcm_, static_cast<KelUint>(count), samples));
        EXPECT_NE(KelAudioFrameConstruct(&audio_, &pcm_, 0, timeStamp, allocator), nullptr);
    }
    ~PcmInput() {
        // Reverse order of construction: the audio frame was built on pcm_, so it goes first.
        KelAudioFrameDestruct(&audio_);
        KelPcmFrameDestruct(&pcm_);
    }
    PcmInput(const PcmInput &) = delete;
    PcmInput &operator=(const PcmInput &) = delete;
    KelMediaFrame *Frame() { return KelAudioFrameGetBase(&audio_); }
    KelPcmFrame *Pcm() { return &pcm_; }

  private:
    KelPcmFrame pcm_;
    KelAudioFrame audio_;
};

// Encodes the samples frame by frame (samplesPerFrame per channel).
inline void EncodeAll(KelEncoder *encoder, const std::vector<int16_t> &samples, unsigned rate, unsigned channels,
                      size_t samplesPerFrame, KelAllocator *allocator, std::vector<bool> *accepted = nullptr) {
    const size_t step = samplesPerFrame * channels;
    // Only whole frames are encoded. With 1000 mono samples and 160 per frame, six frames go out
    // and the last 40 samples are left over.
    for (size_t at = 0; at + step <= samples.size(); at += step) {
        // The time stamp is the index into the interleaved vector: stereo frames of 160 get 0,
        // 320, 640. The frame lives for this one iteration only.
        PcmInput in(samples.data() + at, step, rate, channels, static_cast<KelTime>(at), allocator);
        const bool ok = KelEncoderEncode(encoder, in.Frame());
        if (accepted != nullptr) {
            accepted->push_back(ok);
        }
    }
}

// A received RTP packet: header and a payload holding the bytes under "#PKT".
class RtpInput {
  public:
    RtpInput(KelUint8 payloadType, KelUint16 sequence, KelUint32 timestamp, const std::vector<uint8_t> &bytes,
             KelAllocator *allocator) {
        EXPECT_NE(KelRtpHeaderConstruct(&header_, allocator), nullptr);
        KelRtpHeaderSetPayloadType(&header_, payloadType);
        KelRtpHeaderSetSequenceNumber(&header_, sequence);
        KelRtpHeaderSetTimestamp(&header_, timestamp);
        EXPECT_NE(KelMediaPayloadConstructDefault(&payload_, allocator), nullptr);
        KelMediaDescription d;
        EXPECT_NE(KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeyPacket, bytes.data(), bytes.size(),
                                                         allocator),
                  nullptr);
        EXPECT_TRUE(KelMediaPayloadInsertMediaDescriptionByFormat(&payload_, kelMediaFormatKeyPacket, &d));
        KelMediaDescriptionDestruct(&d);
    }
    ~RtpInput() {
        KelMediaPayloadDestruct(&payload_);
        KelRtpHeaderDestruct(&header_);
    }
    RtpInput(const RtpInput &) = delete;
    RtpInput &operator=(const RtpInput &) = delete;
    const KelRtpHeader *Header() const { return &header_; }
    KelMediaPayload *Payload() { return &payload_; }

  private:
    KelRtpHeader header_;
    KelMediaPayload payload_;
};

// One frame a decoder delivered, copied while it was lent.
struct DecodedFrame {
    std::vector<int16_t> samples;
    unsigned rate;
    unsigned channels;
    KelTime elapsed;
    KelTime timeStamp;
    std::string codec;
};

// Makes the receiver copy every delivered audio frame into frames.
inline void CollectFrames(FakeReceiver *receiver, std::vector<DecodedFrame> *frames) {
    // Replaces any handler set before. The lambda keeps the bare pointer, so frames must outlive
    // the receiver's deliveries.
    receiver->onFrame = [frames](KelMediaFrame *f) {
        KelAudioFrame *audio = KelAudioFrameCastFromMediaFrame(f);
        // Unchecked cast: the decoder under test must deliver PCM audio frames.
        auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(audio));
        const int16_t *s = KelPcmFrameGetSamples(pcm);
        frames->push_back({std::vector<int16_t>(s, s + KelPcmFrameGetNumberOfSamples(pcm)),
                           KelPcmFrameGetSampleFrequency(pcm), KelPcmFrameGetNumberOfChannels(pcm),
                           KelAudioFrameGetElapsedTime(audio), KelAudioFrameGetTimeStamp(audio),
                           KelStringGetCStr(KelAudioFrameGetCodecMimeType(audio))});
    };
}

// Joins in delivery order and ignores rate, channels and time stamps, so gaps between frames are
// not filled.
inline std::vector<int16_t> Concatenate(const std::vector<DecodedFrame> &frames) {
    std::vector<int16_t> out;
    for (const DecodedFrame &f : frames) {
        out.insert(out.end(), f.samples.begin(), f.samples.end());
    }
    return out;
}

// Signal-to-noise ratio of test against reference in dB (equal lengths).
inline double SnrDb(const std::vector<int16_t> &reference, const std::vector<int16_t> &test) {
    double signal = 0, noise = 0;
    // Samples beyond the shorter vector are not compared, so a length mismatch has to be tested
    // separately.
    const size_t n = std::min(reference.size(), test.size());
    for (size_t i = 0; i < n; ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        // Taken as double because a full-scale difference of 65535 would overflow a 32-bit int
        // when squared.
        const double d = static_cast<double>(reference[i]) - test[i];
        noise += d * d;
    }
    // A perfect match, or no samples at all, gives 200 instead of a division by zero. Otherwise,
    // reference 1000 against 990 gives 1000000 / 100, which is 40 dB.
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

}  // namespace keltest

#endif
