/*
 * Checks the noise suppressor's rules one by one, then measures it on speech beside two other
 * libraries. The suppressor works on 10 ms blocks within the caller's frames and keeps overlap,
 * noise estimate and left-over samples between calls, so the tests push long signals through frame
 * by frame and reset it for a fresh start. The quality test is skipped without espeak-ng. It has
 * Speak make sentences, MakeScene scale and label them, and three suppressors run on the same
 * noisy mixture; Measure then lines up each output with the clean speech and compares them.
 */
#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "Kel/Audio/KelAudioNS.h"
#include "Kel/Audio/KelAudioRFFT.h"
#include "Kel/Audio/KelAudioVad.h"
#include "Kel/Audio/Tests/KelAudioTestSignals.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestSanitizer.h"

namespace {

using Samples = std::vector<KelInt16>;

// Each Ns has an allocator of its own, so t.BlocksLive counts this suppressor alone. t is declared
// first because the initializer of ok already uses it, and it has to outlive the destruct in ~Ns.
struct Ns {
    KelTestAllocator t;
    KelAudioNS ns;
    bool ok;
    Ns(KelUint frame, KelUint rate) : ok(KelAudioNSConstruct(&ns, frame, rate, t.Get()) != nullptr) {}
    ~Ns() {
        if (ok) {
            KelAudioNSDestruct(&ns);
        }
    }
};

// lround returns long, hence the long limits. Clamping comes before the narrowing cast: 40000
// becomes 32767, where the cast alone would wrap to -25536.
KelInt16 Saturate(double x) { return static_cast<KelInt16>(std::clamp(std::lround(x), -32768L, 32767L)); }

// Seeded white Gaussian noise of the given standard deviation.
Samples WhiteNoise(size_t n, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, sigma);
    Samples v(n);
    for (auto &s : v) {
        s = Saturate(g(rng));
    }
    return v;
}

// Runs whole frames of the input through the suppressor with one decision
// for every block; the tail shorter than a frame is dropped.
Samples RunFrames(KelAudioNS *ns, const Samples &in, KelUint frame, KelBool decision) {
    // The suppressor reads one decision per block through a pointer. A plain array supplies it
    // even if KelBool is bool, which std::vector would pack into bits.
    std::unique_ptr<KelBool[]> speech(new KelBool[ns->blocksPerFrame]);
    std::fill_n(speech.get(), ns->blocksPerFrame, decision);
    Samples out;
    Samples block(frame);
    for (size_t pos = 0; pos + frame <= in.size(); pos += frame) {
        EXPECT_TRUE(KelAudioNSRunNoiseSuppressor(ns, in.data() + pos, speech.get(), block.data()));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

TEST(KelAudioNS, SizesByRateAndRefusals) {
    struct Row {
        KelUint rate, frame;
        bool ok;
        KelUint bands, fftLength, blocks, delay;
    };
    // A block is rate / 100 samples, rounded down: 11025 Hz gives 110, and a frame of 441 holds 4
    // blocks and one sample more. The delay is the block length less the greatest common divisor
    // of frame and block: 110 - 1 = 109, 220 - 2 = 218, and 320 - 40 = 280 for a frame of 1000.
    // Frames of whole blocks give 0. The refused rows have an unsupported rate or a frame shorter
    // than one block, such as 319 at 32000 Hz.
    const Row rows[] = {
        {8000, 320, true, 32, 256, 4, 0},      {11025, 441, true, 32, 256, 4, 109},
        {16000, 640, true, 48, 512, 4, 0},     {22050, 882, true, 48, 512, 4, 218},
        {24000, 960, true, 48, 512, 4, 0},     {32000, 1280, true, 64, 1024, 4, 0},
        {44100, 1764, true, 64, 1024, 4, 0},   {48000, 1920, true, 64, 1024, 4, 0},
        {32000, 320, true, 64, 1024, 1, 0},    {32000, 1000, true, 64, 1024, 3, 280},
        {12000, 480, false, 0, 0, 0, 0},       {0, 480, false, 0, 0, 0, 0},
        {96000, 3840, false, 0, 0, 0, 0},      {32000, 319, false, 0, 0, 0, 0},
        {32000, 0, false, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, frame " << r.frame);
        Ns n(r.frame, r.rate);
        ASSERT_EQ(r.ok, n.ok);
        // The product leaves accepted rows out: they rightly hold blocks, while a refused
        // construction must hold none.
        EXPECT_EQ(0u, n.t.BlocksLive() * !r.ok);
        if (!r.ok) {
            continue;
        }
        EXPECT_EQ(r.rate / 100, n.ns.blockLength);
        EXPECT_EQ(r.bands, n.ns.bandCount);
        EXPECT_EQ(r.fftLength, n.ns.fftLength);
        EXPECT_EQ(r.blocks, n.ns.blocksPerFrame);
        EXPECT_EQ(r.delay, n.ns.outputDelay);
        EXPECT_FALSE(KelAudioNSIsNSOn(&n.ns));
        EXPECT_EQ(1, KelAudioNSGetNsLevel(&n.ns));
    }
    KelTestAllocator t;
    EXPECT_EQ(nullptr, KelAudioNSConstruct(nullptr, 320, 32000, t.Get()));
    KelAudioNS ns;
    EXPECT_EQ(nullptr, KelAudioNSConstruct(&ns, 320, 32000, nullptr));
}

TEST(KelAudioNS, EveryFailedAllocationUndoesConstruction) {
    KelTestAllocator t;
    // The callback tells whether construction got through, and destructs on success so that this
    // round leaves no block either. Asking for more than ten failures keeps the test from passing
    // without having hit the allocations.
    const size_t failures = keltest::FailEachAllocation(&t, [&](size_t) {
        KelAudioNS ns;
        if (KelAudioNSConstruct(&ns, 1280, 32000, t.Get()) == nullptr) {
            return false;
        }
        KelAudioNSDestruct(&ns);
        return true;
    });
    EXPECT_GT(failures, 10u);
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelAudioNS, FlagsLevelsAndNullRecords) {
    Ns n(640, 16000);
    ASSERT_TRUE(n.ok);
    KelAudioNSSetNSOn(&n.ns);
    EXPECT_TRUE(KelAudioNSIsNSOn(&n.ns));
    KelAudioNSSetNSOff(&n.ns);
    EXPECT_FALSE(KelAudioNSIsNSOn(&n.ns));

    // Levels outside the table are refused and the level stays.
    const struct {
        KelInt level;
        bool accepted;
        KelInt after;
    } steps[] = {{0, true, 0}, {3, false, 0}, {2, true, 2}, {-1, false, 2}, {1 << 30, false, 2}, {1, true, 1}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.level);
        EXPECT_EQ(s.accepted, KelAudioNSSetNsLevel(&n.ns, s.level));
        EXPECT_EQ(s.after, KelAudioNSGetNsLevel(&n.ns));
    }
    // Level 2 is set first because a reset returns to the default of 1; starting from 1 would
    // prove nothing.
    KelAudioNSSetNsLevel(&n.ns, 2);
    KelAudioNSReset(&n.ns);
    EXPECT_EQ(1, KelAudioNSGetNsLevel(&n.ns));

    KelAudioNSSetNSOn(nullptr);
    KelAudioNSSetNSOff(nullptr);
    KelAudioNSReset(nullptr);
    KelAudioNSDestruct(nullptr);
    EXPECT_FALSE(KelAudioNSIsNSOn(nullptr));
    EXPECT_FALSE(KelAudioNSSetNsLevel(nullptr, 1));
    EXPECT_EQ(0, KelAudioNSGetNsLevel(nullptr));
    // The refusals below must come before a write to the output: frame is passed as output too,
    // and its first sample has to be 7 at the end.
    Samples frame(640, 7);
    KelBool speech[4] = {};
    EXPECT_FALSE(KelAudioNSRunNoiseSuppressor(nullptr, frame.data(), speech, frame.data()));
    EXPECT_FALSE(KelAudioNSRunNoiseSuppressor(&n.ns, nullptr, speech, frame.data()));
    EXPECT_FALSE(KelAudioNSRunNoiseSuppressor(&n.ns, frame.data(), nullptr, frame.data()));
    EXPECT_FALSE(KelAudioNSRunNoiseSuppressor(&n.ns, frame.data(), speech, nullptr));
    EXPECT_EQ(7, frame[0]);
}

// Silence adds no comfort noise: a fresh suppressor gives zeros, and after
// noise the output is exactly zero once the last overlap has played out.
TEST(KelAudioNS, SilenceGivesSilence) {
    for (KelUint rate : {8000u, 16000u, 32000u, 48000u}) {
        SCOPED_TRACE(rate);
        const KelUint frame = rate * 40 / 1000;
        Ns n(frame, rate);
        ASSERT_TRUE(n.ok);
        const Samples zeros(frame, 0);
        Samples out = RunFrames(&n.ns, zeros, frame, false);
        EXPECT_EQ(zeros, out);
        RunFrames(&n.ns, WhiteNoise(frame * 25, 300.0, 1), frame, false);
        out = RunFrames(&n.ns, zeros, frame, false);
        const KelUint l = rate / 100;
        // The first 10 ms still carry the tail of the last noisy overlap, so a non-zero sample is
        // required there; a block of zeros would mean the overlap was cut off. The second block is
        // left open, and zeros are required from the third on.
        EXPECT_TRUE(std::any_of(out.begin(), out.begin() + l, [](KelInt16 s) { return s != 0; }));
        EXPECT_TRUE(std::all_of(out.begin() + 2 * l, out.end(), [](KelInt16 s) { return s == 0; }));
        out = RunFrames(&n.ns, zeros, frame, false);
        EXPECT_EQ(zeros, out);
    }
}

// A frame that is not a whole number of blocks is carried: the output stream
// is the one of a frame of whole blocks, delayed by L - gcd(F, L), and no
// output sample is left unwritten.
TEST(KelAudioNS, RemainderOfAFrameIsCarried) {
    // wholeFrame is a multiple of the block length: 440 is 4 * 110, 880 is 4 * 220, and 441 and
    // 320 are one block. Both suppressors thus see the same blocks, and the outputs may differ by
    // the delay alone.
    const struct {
        KelUint rate, frame, wholeFrame;
    } rows[] = {{11025, 441, 440}, {22050, 882, 880}, {44100, 1000, 441}, {32000, 1000, 320}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, frame " << r.frame);
        Samples in = WhiteNoise(r.rate * 3 / 2, 200.0, 7);
        for (size_t i = 0; i < in.size(); ++i) {
            // The 440 Hz tone is off in the first quarter second, on in the next, and so on, so
            // the comparison covers noise alone as well as a signal above it.
            in[i] = Saturate(in[i] + 3000.0 * std::sin(2 * M_PI * 440.0 * i / r.rate) * ((i / (r.rate / 4)) % 2));
        }
        Ns carried(r.frame, r.rate);
        Ns whole(r.wholeFrame, r.rate);
        ASSERT_TRUE(carried.ok && whole.ok);
        ASSERT_EQ(0u, whole.ns.outputDelay);
        for (KelBool decision : {false, true}) {
            // Without the reset the second pass would start with the first one's left-over samples
            // and noise estimate, and the leading zeros checked below would not be there.
            KelAudioNSReset(&carried.ns);
            KelAudioNSReset(&whole.ns);
            const Samples a = RunFrames(&carried.ns, in, r.frame, decision);
            const Samples b = RunFrames(&whole.ns, in, r.wholeFrame, decision);
            const size_t delay = carried.ns.outputDelay;
            ASSERT_GT(delay, 0u);
            EXPECT_TRUE(std::all_of(a.begin(), a.begin() + delay, [](KelInt16 s) { return s == 0; }));
            const size_t n = std::min(a.size() - delay, b.size());
            ASSERT_GT(n, in.size() / 2);
            size_t mismatches = 0;
            for (size_t i = 0; i < n; ++i) {
                mismatches += a[i + delay] != b[i];
            }
            EXPECT_EQ(0u, mismatches);
        }
    }
}

// The suppression target follows the noise level with the level's offset:
// U - 43 above 40 dB, U - V from 25 to 40 dB, U - 23 below.
TEST(KelAudioNS, TargetFollowsNoiseLevelAndLevel) {
    const struct {
        KelInt level;
        double sigma;
    } rows[] = {{0, 80}, {1, 80}, {2, 80}, {1, 15}, {1, 2000}, {2, 2000}};
    // These are the U of the rule, by level. At level 1, V = 30 gives 16 - 30 = -14 dB, V = 45
    // gives 16 - 43 = -27 and V = 10 gives 16 - 23 = -7.
    const float offsets[3] = {22, 16, 10};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "level " << r.level << ", sigma " << r.sigma);
        Ns n(1280, 32000);
        ASSERT_TRUE(n.ok);
        ASSERT_TRUE(KelAudioNSSetNsLevel(&n.ns, r.level));
        RunFrames(&n.ns, WhiteNoise(32000 * 2, r.sigma, 3), 1280, false);
        const float v = static_cast<float>(n.ns.diagnosticNoiseLevel[3]);
        const float u = offsets[r.level];
        const float aim = v >= 40 ? u - 43 : (v >= 25 ? u - v : u - 23);
        EXPECT_NEAR(aim, n.ns.diagnosticTarget[3], 1.5f) << "V " << v;
        // Floor and exponent derive from the target in dB: -20 gives a floor of 0.1 and an
        // exponent of 0.8.
        EXPECT_NEAR(std::pow(10.0f, n.ns.target / 20.0f), n.ns.gainFloor, 1e-5f);
        EXPECT_NEAR(-0.04f * n.ns.target, n.ns.gainExponent, 1e-5f);
    }
}

// In steady noise the stronger levels remove more: the residual falls by
// about the offset's step (6 dB) from level to level.
TEST(KelAudioNS, StrongerLevelRemovesMoreNoise) {
    const Samples noise = WhiteNoise(16000 * 3, 300.0, 4);
    double previous = 0;
    for (KelInt level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        Ns n(640, 16000);
        ASSERT_TRUE(n.ok);
        ASSERT_TRUE(KelAudioNSSetNsLevel(&n.ns, level));
        const Samples out = RunFrames(&n.ns, noise, 640, false);
        double in = 0, left = 0;
        // The last of the three seconds is measured, which leaves out the start, where the noise
        // is still being learned. 48000 samples are 75 whole frames of 640, so out is as long as
        // noise and the indices match.
        for (size_t i = out.size() - 16000; i < out.size(); ++i) {
            in += double(noise[i]) * noise[i];
            left += double(out[i]) * out[i];
        }
        const double attenuation = 10 * std::log10(in / left);
        // Levels must run upwards: each is compared with the one before, and the offsets 22, 16
        // and 10 lie 6 dB apart.
        if (level > 0) {
            EXPECT_NEAR(attenuation - previous, 6.0, 2.0);
        }
        previous = attenuation;
    }
}

// The capture thread runs frames while the application's thread switches,
// resets and sets the level; every frame stays whole and finite.
TEST(KelAudioNS, ResetAndLevelFromAnotherThreadWhileRunning) {
    Ns n(1280, 32000);
    ASSERT_TRUE(n.ok);
    const Samples noise = WhiteNoise(1280 * 50, 400.0, 9);
    std::atomic<bool> done{false};
    // The worker loops until done is set, and a failed ASSERT below leaves the test before the
    // line that sets it; this callback is the other place that does. n and done are declared
    // first, so they outlive threads and the worker that refers to them.
    keltest::Threads threads([&] { done = true; });
    threads.Start([&] {
        KelInt i = 0;
        while (!done) {
            KelAudioNSSetNsLevel(&n.ns, i % 3);
            if (i % 7 == 0) {
                KelAudioNSReset(&n.ns);
            }
            i % 2 ? KelAudioNSSetNSOn(&n.ns) : KelAudioNSSetNSOff(&n.ns);
            (void)KelAudioNSIsNSOn(&n.ns);
            ++i;
            std::this_thread::yield();
        }
    });
    KelBool speech[4] = {true, false, true, false};
    Samples out(1280);
    KelInt peak = 0;
    for (int round = 0; round < 3; ++round) {
        for (size_t pos = 0; pos + 1280 <= noise.size(); pos += 1280) {
            ASSERT_TRUE(KelAudioNSRunNoiseSuppressor(&n.ns, noise.data() + pos, speech, out.data()));
            for (KelInt16 v : out) {
                peak = std::max(peak, std::abs(static_cast<KelInt>(v)));
            }
        }
    }
    done = true;
    threads.Join();
    EXPECT_LT(peak, 4000);  // noise of 400 rms never comes out louder
    EXPECT_EQ(0u, n.ns.outputDelay);
}

// ---------------------------------------------------------------------------
// Speech in stationary noise, beside speexdsp's and webrtc's suppressors.

bool HaveEspeak() {
    // These three directories are searched rather than PATH, so an installation elsewhere counts
    // as absent and the quality test is skipped.
    for (const char *dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        if (access((std::string(dir) + "espeak-ng").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// espeak-ng's WAV on standard output (22050 Hz mono 16-bit), resampled.
Samples Speak(const std::string &text, KelUint rate) {
    // The text stands inside double quotes in a shell command, so it must contain no quote, dollar
    // sign, backquote or backslash. The two sentences in MakeScene meet that.
    const std::string cmd = "espeak-ng -v en-us -s 165 --stdout \"" + text + "\" 2>/dev/null";
    std::vector<unsigned char> bytes;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        unsigned char buf[8192];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0) {
            bytes.insert(bytes.end(), buf, buf + got);
        }
        pclose(p);
    }
    // An empty result is the error value, for a failed start as well as for output that is not a
    // WAV file; MakeScene passes it on.
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return {};
    }
    // Bytes 24 to 27 hold the sample rate, low byte first: 0x22 0x56 0 0 is 22050. The top byte is
    // cast because shifting it as an int could reach the sign bit.
    const KelUint inRate = bytes[24] | (bytes[25] << 8) | (bytes[26] << 16) | (static_cast<KelUint>(bytes[27]) << 24);
    Samples pcm((bytes.size() - 44) / 2);
    std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
    int err = 0;
    SpeexResamplerState *rs = speex_resampler_init(1, inRate, rate, 8, &err);
    // Room for the scaled length plus 64 spare samples: one second of 22050 samples needs 16000 +
    // 64 at 16000 Hz. The resampler sets outLen to the number written, and the resize drops the
    // rest.
    Samples out(pcm.size() * rate / inRate + 64);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(pcm.size()), outLen = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(rs, 0, pcm.data(), &inLen, out.data(), &outLen);
    speex_resampler_destroy(rs);
    out.resize(outLen);
    return out;
}

// Power spectra of 20 ms Hann windows ending with every second speech frame.
class Spectra {
  public:
    // The transform length is the smallest power of two that holds a 20 ms window: 320 samples at
    // 16000 Hz take 512, and 640 at 32000 Hz take 1024.
    explicit Spectra(KelUint rate) : l_(rate / 100) {
        while (n_ < 2 * l_) {
            n_ *= 2;
        }
        KelAudioRFFTConstruct(&fft_, n_, t_.Get());
        in_.resize(n_);
        out_.resize(n_);
    }
    ~Spectra() { KelAudioRFFTDestruct(&fft_); }
    Spectra(const Spectra &) = delete;
    Spectra &operator=(const Spectra &) = delete;
    KelUint Bins() const { return n_ / 2; }
    std::vector<std::vector<float>> Of(const std::vector<double> &x, const std::vector<bool> &speech) {
        std::vector<std::vector<float>> all;
        // f starts at 1 since the window covers frames f - 1 and f. Frames without speech are
        // skipped, so entries are not numbered by frame; two results match entry by entry if made
        // with the same speech flags, which Lsd relies on.
        for (size_t f = 1; f < speech.size(); f += 2) {
            if (!speech[f]) {
                continue;
            }
            // The window fills 2 * l_ of n_ values, 320 of 512 at 16000 Hz; the rest must be zero
            // for each transform.
            std::fill(in_.begin(), in_.end(), 0.0f);
            for (KelUint i = 0; i < 2 * l_; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / (2 * l_));
                in_[i] = static_cast<float>(x[(f - 1) * l_ + i] * w);
            }
            KelAudioRFFTForwardTransform(&fft_, in_.data(), n_, out_.data());
            std::vector<float> p(n_ / 2);
            for (KelUint k = 1; k < n_ / 2; ++k) {
                // The transform packs the two parts of bin k at 2k - 1 and 2k, after the constant
                // term at index 0. The loop starts at 1, so p[0] stays 0.
                p[k] = out_[2 * k - 1] * out_[2 * k - 1] + out_[2 * k] * out_[2 * k];
            }
            all.push_back(std::move(p));
        }
        return all;
    }

  private:
    KelTestAllocator t_;
    KelAudioRFFT fft_;
    KelUint l_;
    KelUint n_ = 1;
    std::vector<float> in_, out_;
};

// An empty clean is the sign that no speech could be made. The two flag vectors have one entry per
// whole 10 ms frame, and a frame may be neither: too quiet for speech, but too loud or too near
// speech for a pause.
struct Scene {
    KelUint rate;
    std::vector<double> clean;  // the speech alone
    std::vector<bool> speechFrame, pauseFrame;  // per 10 ms frame
    std::vector<std::vector<float>> cleanSpectra;  // for the log-spectral distance
};

// 0.8 s of pause, a sentence, 0.6 s of pause, a sentence, 0.4 s of pause;
// speech scaled to an active level of 3000 (about -21 dBFS).
Scene MakeScene(KelUint rate) {
    Scene s{rate, {}, {}, {}, {}};
    const Samples a = Speak("The quick brown fox jumps over the lazy dog.", rate);
    const Samples b = Speak("Please call me back.", rate);
    if (a.empty() || b.empty()) {
        return s;
    }
    auto pause = [&](double seconds) { s.clean.insert(s.clean.end(), static_cast<size_t>(seconds * rate), 0.0); };
    pause(0.8);
    s.clean.insert(s.clean.end(), a.begin(), a.end());
    pause(0.6);
    s.clean.insert(s.clean.end(), b.begin(), b.end());
    pause(0.4);
    const KelUint l = rate / 100;
    const size_t frames = s.clean.size() / l;
    std::vector<double> energy(frames);
    double peak = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (KelUint i = 0; i < l; ++i) {
            energy[f] += s.clean[f * l + i] * s.clean[f * l + i];
        }
        peak = std::max(peak, energy[f]);
    }
    double active = 0;
    size_t activeCount = 0;
    s.speechFrame.resize(frames);
    s.pauseFrame.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        // A speech frame lies within 30 dB of the loudest one. The pause test below asks for more
        // than 60 dB, so the range between belongs to neither set.
        s.speechFrame[f] = energy[f] > peak * 1e-3;
        if (s.speechFrame[f]) {
            active += energy[f];
            ++activeCount;
        }
    }
    // Pauses: 150 ms clear of any speech on both sides, after the first 0.5 s.
    for (size_t f = 50; f < frames; ++f) {
        bool clear = true;
        for (size_t g = f >= 15 ? f - 15 : 0; g < std::min(frames, f + 16); ++g) {
            clear = clear && energy[g] < peak * 1e-6;
        }
        s.pauseFrame[f] = clear;
    }
    // active over the sample count is the mean square of the speech frames, so the gain brings
    // their RMS to 3000. The flags compare against the peak and hold at any scale, but the spectra
    // must be taken after scaling because Lsd compares absolute powers.
    const double gain = 3000.0 / std::sqrt(active / (activeCount * static_cast<double>(l)));
    for (auto &x : s.clean) {
        x *= gain;
    }
    Spectra spectra(rate);
    s.cleanSpectra = spectra.Of(s.clean, s.speechFrame);
    return s;
}

Samples RunOurs(const Samples &noisy, KelUint rate) {
    const KelUint l = rate / 100, frame = 4 * l;
    KelTestAllocator t;
    KelAudioNS ns;
    KelAudioVad vad;
    if (KelAudioNSConstruct(&ns, frame, rate, t.Get()) == nullptr) {
        return {};
    }
    if (KelAudioVadConstruct(&vad, rate, 1, static_cast<KelInt>(l), t.Get()) == nullptr) {
        KelAudioNSDestruct(&ns);
        return {};
    }
    Samples out(noisy.size(), 0);
    Samples copy(l);
    for (size_t pos = 0; pos + frame <= noisy.size(); pos += frame) {
        KelBool speech[4] = {};
        // The suppressor wants the four decisions of a 40 ms frame at once, so the detector goes
        // through the four blocks first. It gets a copy, which leaves the suppressor the input as
        // it came.
        for (KelUint j = 0; j < 4; ++j) {
            std::copy_n(noisy.begin() + pos + j * l, l, copy.begin());
            KelInt energy = 0;
            KelBool voiced = false;
            KelAudioVadComputeVadAndEnergy(&vad, copy.data(), l, &energy, &speech[j], &voiced);
        }
        KelAudioNSRunNoiseSuppressor(&ns, noisy.data() + pos, speech, out.data() + pos);
    }
    KelAudioVadDestruct(&vad);
    KelAudioNSDestruct(&ns);
    return out;
}

Samples RunSpeex(const Samples &noisy, KelUint rate) {
    const KelUint l = rate / 100;
    SpeexPreprocessState *st = speex_preprocess_state_init(static_cast<int>(l), static_cast<int>(rate));
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    Samples out(noisy.size(), 0);
    for (size_t pos = 0; pos + l <= noisy.size(); pos += l) {
        // speex_preprocess_run works in place, so the block is copied into out first and denoised
        // there.
        std::copy_n(noisy.begin() + pos, l, out.begin() + pos);
        speex_preprocess_run(st, out.data() + pos);
    }
    speex_preprocess_state_destroy(st);
    return out;
}

Samples RunWebrtc(const Samples &noisy, KelUint rate) {
    const KelUint l = rate / 100;
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    Samples out(noisy.size(), 0);
    webrtc::AudioFrame frame;
    for (size_t pos = 0; pos + l <= noisy.size(); pos += l) {
        frame.sample_rate_hz_ = static_cast<int>(rate);
        frame.num_channels_ = 1;
        frame.samples_per_channel_ = l;
        std::copy_n(noisy.begin() + pos, l, frame.data_);
        // ProcessStream takes 10 ms at a time and leaves its result in the same frame. On an error
        // the empty return trips the size check in the test.
        if (apm->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError) {
            return {};
        }
        std::copy_n(frame.data_, l, out.begin() + pos);
    }
    return out;
}

// More is better for pauseAttenuation and segSnrGain, less for lsd.
struct Quality {
    double pauseAttenuation;  // dB, noisy over processed in the pauses
    double lsd;               // dB, speech frames, processed against clean
    double segSnrGain;        // dB, processed segmental SNR minus the noisy one
    size_t delay;             // samples
};

// The processing delay: the lag up to 25 ms with the largest correlation
// between the noisy input and the output over half a second from the middle
// (every fourth sample).
size_t FindDelay(const Samples &noisy, const Samples &out, KelUint rate) {
    // The half second is centred on the middle and y is read up to 25 ms further, so the signal
    // must last at least 0.55 s.
    const size_t start = noisy.size() / 2 - rate / 4;
    const KelInt16 *x = noisy.data() + start;
    const KelInt16 *y = out.data() + start;
    size_t best = 0;
    double bestValue = -1e300;
    for (size_t d = 0; d <= rate / 40; ++d) {
        double c = 0;
        for (size_t i = 0; i < rate / 2; i += 4) {
            c += static_cast<double>(x[i]) * y[i + d];
        }
        if (c > bestValue) {
            bestValue = c;
            best = d;
        }
    }
    return best;
}

double SegSnr(const Scene &s, const std::vector<double> &y) {
    const KelUint l = s.rate / 100;
    double sum = 0;
    size_t count = 0;
    for (size_t f = 0; f < s.speechFrame.size(); ++f) {
        if (!s.speechFrame[f]) {
            continue;
        }
        double e = 0, d = 0;
        for (KelUint i = 0; i < l; ++i) {
            const double c = s.clean[f * l + i];
            e += c * c;
            d += (c - y[f * l + i]) * (c - y[f * l + i]);
        }
        // An error with a hundredth of the clean energy counts 20 dB. The clamp keeps a single
        // near-perfect or badly hit frame from ruling the mean, and 1e-9 avoids a division by zero
        // for an exact match.
        sum += std::clamp(10 * std::log10(e / (d + 1e-9)), -10.0, 35.0);
        ++count;
    }
    return sum / static_cast<double>(count);
}

// Mean log-spectral distance between the clean speech's spectra and the
// output's, bins from 100 Hz to 7 kHz (the speech band); powers below one
// sample step are not told apart.
double Lsd(const Scene &s, const std::vector<double> &y) {
    Spectra spectra(s.rate);
    const auto out = spectra.Of(y, s.speechFrame);
    const KelUint bins = spectra.Bins();
    // At 16000 Hz with 256 bins, lo is 100 * 512 / 16000 = 3 and hi is 224. At 32000 Hz there are
    // 512 bins and the limits are the same, so distances at both rates cover 221 bins.
    const KelUint lo = 100 * 2 * bins / s.rate, hi = 7000 * 2 * bins / s.rate;
    double sum = 0;
    for (size_t f = 0; f < out.size(); ++f) {
        double d2 = 0;
        for (KelUint k = lo; k < hi; ++k) {
            const double d = 10 * std::log10((s.cleanSpectra[f][k] + 1.0) / (out[f][k] + 1.0));
            d2 += d * d;
        }
        sum += std::sqrt(d2 / (hi - lo));
    }
    return sum / static_cast<double>(out.size());
}

// The signals as doubles, kept between measurements: fresh pages for every
// measurement cost more than the measurement under the address sanitizer.
struct Workspace {
    std::vector<double> x, y;
};

Quality Measure(const Scene &s, const Samples &noisy, const Samples &out, size_t delay, Workspace &w) {
    Quality q{};
    q.delay = delay;
    std::vector<double> &x = w.x, &y = w.y;
    x.resize(s.clean.size());
    y.resize(s.clean.size());
    for (size_t i = 0; i < y.size(); ++i) {
        x[i] = noisy[i];
        // Shifting by the delay lines the output up with the clean speech; otherwise the segmental
        // SNR would measure the lag. Samples past the end count as zero.
        y[i] = i + q.delay < out.size() ? out[i + q.delay] : 0.0;
    }
    const KelUint l = s.rate / 100;
    double ex = 0, ey = 0;
    for (size_t f = 0; f < s.pauseFrame.size(); ++f) {
        if (s.pauseFrame[f]) {
            for (KelUint i = 0; i < l; ++i) {
                ex += x[f * l + i] * x[f * l + i];
                ey += y[f * l + i] * y[f * l + i];
            }
        }
    }
    q.pauseAttenuation = 10 * std::log10(ex / (ey + 1e-9));
    q.lsd = Lsd(s, y);
    q.segSnrGain = SegSnr(s, y) - SegSnr(s, x);
    return q;
}

// Gates for ours, set from the first measurement (recorded beside the peers'
// figures in the closing notes) with a margin; the peers are printed, not gated.
struct Gate {
    KelUint rate;
    double snr;
    double minAttenuation, maxLsd, minSegSnrGain;
};

TEST(KelAudioNSQuality, SpeechInStationaryNoiseBesidePeers) {
#if KEL_TEST_UNDER_TSAN
    GTEST_SKIP() << "one thread only: the thread sanitizer has nothing to find here and would multiply its time";
#endif
    if (!HaveEspeak()) {
        GTEST_SKIP() << "espeak-ng is not installed";
    }
    // First measurement (ours: pause attenuation, LSD, segmental-SNR gain):
    // 16 kHz 28.2/16.3/5.1, 28.2/15.2/3.2, 28.3/14.0/1.1, 25.3/11.4/-1.6;
    // 32 kHz 27.8/16.3/5.1, 27.8/15.0/3.2, 27.8/13.9/1.2, 25.6/11.5/-1.3
    // at 0, 5, 10 and 20 dB. Gates: 3 dB less attenuation, 1.5 dB more
    // distance, 1 dB less gain.
    const Gate gates[] = {
        {16000, 0, 22, 17.8, 4.1},  {16000, 5, 22, 16.7, 2.1},  {16000, 10, 22, 15.5, 0.1},
        {16000, 20, 22, 12.9, -2.6}, {32000, 0, 22, 17.8, 4.1},  {32000, 5, 22, 16.5, 2.1},
        {32000, 10, 22, 15.4, 0.2}, {32000, 20, 22, 13.0, -2.3},
    };
    std::printf("%-6s %-4s %-8s %12s %8s %12s %6s\n", "rate", "SNR", "who", "pause att dB", "LSD dB", "segSNR +dB",
                "delay");
    Scene s{};
    Workspace work;
    size_t delays[3] = {};
    for (const Gate &g : gates) {
        SCOPED_TRACE(testing::Message() << g.rate << " Hz, SNR " << g.snr << " dB");
        // s.rate starts at 0, so the first gate builds a scene. The gates are grouped by rate,
        // which lets one scene serve four of them. SIZE_MAX marks a delay not yet measured.
        if (s.rate != g.rate) {
            s = MakeScene(g.rate);
            ASSERT_FALSE(s.clean.empty()) << "espeak-ng gave no speech";
            ASSERT_GT(std::count(s.pauseFrame.begin(), s.pauseFrame.end(), true), 40);
            std::fill_n(delays, 3, SIZE_MAX);
        }
        // The speech has an RMS of 3000, so the noise gets 3000 / 10^(snr / 20): 3000 at 0 dB and
        // 300 at 20 dB.
        const std::vector<double> noise =
            keltest::PinkNoiseAtRms(s.clean.size(), 3000.0 / std::pow(10.0, g.snr / 20), 11);
        Samples noisy(s.clean.size());
        for (size_t i = 0; i < noisy.size(); ++i) {
            noisy[i] = Saturate(s.clean[i] + noise[i]);
        }
        const Samples outs[3] = {RunOurs(noisy, g.rate), RunSpeex(noisy, g.rate), RunWebrtc(noisy, g.rate)};
        Quality q[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(noisy.size(), outs[i].size());
            // A delay is found at the first gate of a rate, 0 dB, and kept for the other three, so
            // results at one rate are aligned alike.
            if (delays[i] == SIZE_MAX) {
                delays[i] = FindDelay(noisy, outs[i], g.rate);
            }
            q[i] = Measure(s, noisy, outs[i], delays[i], work);
        }
        // The unprocessed input gives 0 dB of attenuation and gain, and its lsd is the figure to
        // hold the others against.
        const Quality none = Measure(s, noisy, noisy, 0, work);
        const std::pair<const char *, const Quality *> rows[] = {
            {"input", &none}, {"ours", &q[0]}, {"speexdsp", &q[1]}, {"webrtc", &q[2]}};
        for (const auto &[who, r] : rows) {
            std::printf("%-6u %-4.0f %-8s %12.1f %8.2f %12.2f %6zu\n", g.rate, g.snr, who, r->pauseAttenuation, r->lsd,
                        r->segSnrGain, r->delay);
        }
        // Our output comes one block late, 160 samples at 16000 Hz, although outputDelay is 0 for
        // these whole-block frames: that field does not count the block of delay measured here.
        EXPECT_EQ(g.rate / 100, q[0].delay);
        EXPECT_GE(q[0].pauseAttenuation, g.minAttenuation);
        EXPECT_LE(q[0].lsd, g.maxLsd);
        EXPECT_GE(q[0].segSnrGain, g.minSegSnrGain);
    }
}

}  // namespace
