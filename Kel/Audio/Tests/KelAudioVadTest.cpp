/*
 * Exercises a voice activity detector that is fed blocks of 16-bit samples, writes its delayed
 * output over them and returns how many 10 ms frames it judged. The verdict per frame is left in
 * the detector's own speech array, which the quality tests read after a call and before the next
 * one overwrites it. Fixed tests pin helper arithmetic, short, silent and oversized input, odd
 * sample rates and allocation failure. The quality tests build a signal whose active parts are
 * known, mix in seeded noise at several levels and count verdicts against that truth. Speech for
 * the last of them comes from an external synthesizer by way of a temporary WAV file and the
 * resampler.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Kel/Audio/KelAudioResampler.h"
#include "Kel/Audio/KelAudioVad.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// Couples a detector with the allocator it draws from, so both live and end together. A test has
// to check ok before using vad, because the constructor cannot report failure in any other way.
struct Vad {
    KelTestAllocator t;
    KelAudioVad vad;
    bool ok;
    // The size argument is 10 ms of samples over all channels: 160 for 16 kHz mono, 882 for 44.1
    // kHz stereo. The division truncates, so 11025 Hz mono gives 110.
    Vad(KelUint rate, KelInt ch) : ok(KelAudioVadConstruct(&vad, rate, ch, rate * ch / 100, t.Get()) != nullptr) {}
    ~Vad() {
        if (ok) {
            KelAudioVadDestruct(&vad);
        }
    }
};

TEST(KelAudioVad, TablesAndHelpers) {
    EXPECT_EQ(0, KelAudioVadLog10(1));
    // Results are logarithms scaled by 2^32. The expected number divided by 2^32 is 9.332, the
    // logarithm of 2^31 and not the 12.04 of 2^40, so this line pins how large arguments are
    // limited.
    EXPECT_EQ(40080333579LL, KelAudioVadLog10(KelUint64{1} << 40));
    // On the 2^32 scale a tolerance of 70000 is about 0.000016 in the logarithm.
    EXPECT_NEAR(4294967296.0 * 3, static_cast<double>(KelAudioVadLog10(1000)), 70000.0);
    // Durbin on the autocorrelation of an AR(1) process x[n] = 0.5 x[n-1] + e.
    const KelInt64 R[3] = {1 << 20, 1 << 19, 1 << 18};
    // Coefficients come out scaled by 65536, with a leading 1.0. The correlation halves at each
    // lag, so the first step gives -0.5 (-32768) and explains the signal completely, leaving
    // nothing for the second coefficient.
    KelInt64 a[3];
    KelAudioDurbin(R, nullptr, a, 2);
    EXPECT_EQ(65536, a[0]);
    EXPECT_NEAR(-32768, a[1], 2);
    EXPECT_NEAR(0, a[2], 2);
}

TEST(KelAudioVad, ShortCallsAndSilence) {
    Vad v(16000, 1);
    ASSERT_TRUE(v.ok);
    std::vector<KelInt16> block(100, 1000);
    KelInt energy = 12345;
    KelBool speech = true, voiced = true;
    // 100 samples are less than one 160-sample frame, so no frame is judged: energy keeps the
    // caller's value, while the speech flag is still cleared. Callers must therefore look at the
    // count before they use energy.
    EXPECT_EQ(0, KelAudioVadComputeVadAndEnergy(&v.vad, block.data(), 100, &energy, &speech, &voiced));
    EXPECT_EQ(12345, energy);
    EXPECT_FALSE(speech);
    for (KelInt16 s : block) {
        EXPECT_EQ(0, s);  // 10 ms of silence comes back first
    }
    Vad quiet(16000, 1);
    ASSERT_TRUE(quiet.ok);
    for (int i = 0; i < 20; ++i) {
        std::vector<KelInt16> hiss(480);
        for (size_t k = 0; k < hiss.size(); ++k) {
            // A repeating pattern between -29 and 29, with an RMS of about 17.
            hiss[k] = static_cast<KelInt16>((k * 7) % 59 - 29);
        }
        const KelInt n = KelAudioVadComputeVadAndEnergy(&quiet.vad, hiss.data(), 480, &energy, &speech, &voiced);
        EXPECT_GE(n, 2);
        EXPECT_FALSE(speech);
        // The hiss lies near -66 dB relative to full scale, yet -96 is expected, so energy is not
        // simply the level of the block.
        EXPECT_EQ(-96, energy);
    }
    // Exact values of internal state after twenty blocks. A change to the band arithmetic can show
    // up here even when every verdict above stays the same.
    EXPECT_EQ(82000000, quiet.vad.noise[0]);
    EXPECT_EQ(50000000, quiet.vad.smoothedBand[0]);
    // More than 80 ms in one call is refused and left untouched.
    std::vector<KelInt16> big(16000, 777);
    // At 16 kHz mono the 80 ms limit is 1280 samples, and this call passes a whole second. A
    // refusal looks like a short call, with 0 returned, but here the buffer is not overwritten.
    EXPECT_EQ(0, KelAudioVadComputeVadAndEnergy(&v.vad, big.data(), 16000, &energy, &speech, &voiced));
    EXPECT_EQ(777, big[0]);
}

TEST(KelAudioVad, FortyFourKilohertzFamilyDoesNotAbort) {
    for (KelUint rate : {44100u, 22050u, 11025u}) {
        for (KelInt ch : {1, 2}) {
            Vad v(rate, ch);
            ASSERT_TRUE(v.ok);
            // 20 ms of samples, rounded down: 882 for 44.1 kHz mono, 220 for 11025 Hz mono. The
            // latter is exactly two of the truncated 110-sample frames, which is why two verdicts
            // are expected per call.
            std::vector<KelInt16> block(rate * ch / 50);
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<KelInt16>(3000 * std::sin(i * 0.05));
            }
            KelInt energy = 0;
            KelBool speech, voiced;
            for (int k = 0; k < 10; ++k) {
                // The call replaces its input with output, so every round starts from a fresh
                // copy. Reusing block would feed the detector its own delayed signal.
                auto copy = block;
                EXPECT_EQ(2, KelAudioVadComputeVadAndEnergy(&v.vad, copy.data(), static_cast<KelUint>(copy.size()),
                                                             &energy, &speech, &voiced));
            }
            EXPECT_GT(energy, -96);
        }
    }
}

// Voiced bursts (150 Hz with harmonics) every other 500 ms over white noise
// at several SNRs: hits in the bursts, false alarms in the noise, printed.
TEST(KelAudioVadQuality, SpeechLikeBurstsInNoise) {
    const KelUint rate = 16000;
    for (double snrDb : {20.0, 10.0, 5.0}) {
        Vad v(rate, 1);
        ASSERT_TRUE(v.ok);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 1);
        const double speechRms = 3000;
        // An amplitude ratio, hence the division by 20: 20 dB gives a noise RMS of 300, 10 dB
        // about 949 and 5 dB about 1687.
        const double noiseRms = speechRms / std::pow(10, snrDb / 20);
        const size_t total = rate * 12;
        std::vector<KelInt16> x(total);
        std::vector<bool> truth(total);
        for (size_t i = 0; i < total; ++i) {
            // Half-second slots are numbered from 0 and the odd ones carry a burst. The first is
            // slot 5, from 2.5 s to 3 s, so the detector hears noise alone before that.
            const bool on = i > rate * 2 && (i / (rate / 2)) % 2 == 1;
            double s = 0;
            if (on) {
                for (int h = 1; h <= 10; ++h) {
                    s += std::sin(2 * M_PI * 150 * h * i / rate) / h;
                }
                s *= speechRms / 0.95;
            }
            truth[i] = on;
            // Noise is drawn for every sample, burst or not, so the fixed seed gives the same
            // sequence at each level. The limit comes before the cast because a normal
            // distribution has no bound.
            x[i] = static_cast<KelInt16>(std::lround(std::max(-32000.0, std::min(32000.0, s + noiseRms * noise(rng)))));
        }
        int hits = 0, speechFrames = 0, falseAlarms = 0, noiseFrames = 0;
        for (size_t off = 0; off + 320 <= total; off += 320) {
            KelInt energy;
            KelBool speech, voiced;
            const KelInt n = KelAudioVadComputeVadAndEnergy(&v.vad, x.data() + off, 320, &energy, &speech, &voiced);
            for (KelInt f = 0; f < n; ++f) {
                // Verdict f belongs to the f-th 160-sample frame of this block. The look at sample
                // at + 159 stays inside truth as long as a 320-sample call judges no more than two
                // frames.
                const size_t at = off + f * 160;
                if (at < rate * 3) {
                    continue;  // settling
                }
                // Both ends must agree, so a frame across a burst edge would not be scored. A slot
                // is 8000 samples, or 50 whole frames, so with these lengths no frame straddles an
                // edge.
                if (truth[at] && truth[at + 159]) {
                    ++speechFrames;
                    hits += v.vad.speech[f];
                } else if (!truth[at] && !truth[at + 159]) {
                    ++noiseFrames;
                    falseAlarms += v.vad.speech[f];
                }
            }
        }
        const double hitRate = 100.0 * hits / speechFrames, faRate = 100.0 * falseAlarms / noiseFrames;
        std::printf("SNR %.0f dB: hit rate %.1f%%, false alarms %.1f%%\n", snrDb, hitRate, faRate);
        if (snrDb >= 10) {  // at 5 dB the bursts drown: printed only
            EXPECT_GT(hitRate, 80.0);
            EXPECT_LT(faRate, 40.0);
        }
    }
}

}  // namespace

namespace {

// Speech from espeak-ng (mono 16-bit WAV at its own rate) as 16 kHz samples;
// empty when espeak-ng is not installed.
std::vector<KelInt16> SynthesizedSpeech(const char *text) {
    char path[] = "/tmp/kel_vad_speech_XXXXXX";
    // mkstemp fills in the X characters, so path has to be a writable array. The descriptor is
    // closed at once because the synthesizer opens the file by name.
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    close(fd);
    const std::string command = std::string("espeak-ng -v en -s 160 -w ") + path + " '" + text + "' 2>/dev/null";
    std::vector<KelInt16> wav;
    KelUint rate = 0;
    if (std::system(command.c_str()) == 0) {
        FILE *f = std::fopen(path, "rb");
        if (f != nullptr) {
            std::vector<unsigned char> bytes;
            unsigned char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
                bytes.insert(bytes.end(), buffer, buffer + got);
            }
            std::fclose(f);
            auto u32 = [&](size_t at) {
                // Little-endian read without a bounds check: the loop below tests that the bytes
                // exist before each call.
                return static_cast<KelUint>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
            };
            // RIFF chunks: "fmt " gives the rate, "data" the samples.
            for (size_t at = 12; at + 8 <= bytes.size();) {
                const KelUint size = u32(at + 4);
                if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && at + 16 <= bytes.size()) {
                    rate = u32(at + 12);
                } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
                    // The size in the header may exceed what the file holds, so the copy is
                    // limited to the bytes present and to whole samples.
                    const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 2;
                    wav.resize(count);
                    std::memcpy(wav.data(), &bytes[at + 8], count * 2);
                    // Nothing after the samples is read, so a format chunk must come first.
                    // Otherwise rate stays 0 and the result is empty.
                    break;
                }
                // Chunks are padded to an even length: a size of 5 advances by 14, which is 8 of
                // header, 5 of data and 1 of padding.
                at += 8 + size + (size & 1);
            }
        }
    }
    unlink(path);
    if (wav.empty() || rate == 0) {
        return {};
    }
    KelTestAllocator t;
    KelAudioResampler r;
    KelAudioResamplerConstruct(&r, t.Get());
    // Room for the converted length plus 256 spare samples: 22050 samples at 22050 Hz get 16256
    // places. The resampler reports bytes, so the final length is half that number.
    std::vector<KelInt16> out(wav.size() * 16000 / rate + 256);
    KelUint bytes = 0;
    KelAudioResamplerResample(&r, wav.data(), rate, out.data(), 16000, &bytes, static_cast<KelUint>(wav.size()), 2, 1);
    KelAudioResamplerDestruct(&r);
    out.resize(bytes / 2);
    return out;
}

}  // namespace

// Synthesized sentences separated by pauses, with white noise at 20, 10 and
// 5 dB below the speech: hit and false-alarm rates against the activity of
// the clean signal, printed; gated where the detector is meant to work.
TEST(KelAudioVadQuality, SynthesizedSpeechInNoise) {
    const KelUint rate = 16000;
    const char *sentences[] = {"The quick brown fox jumps over the lazy dog.",
                               "Please call me back when the meeting has ended.",
                               "Seven silver spoons were found under the table."};
    std::vector<KelInt16> clean(rate * 2, 0);  // the detector settles on two seconds of noise
    for (const char *sentence : sentences) {
        const std::vector<KelInt16> speech = SynthesizedSpeech(sentence);
        if (speech.empty()) {
            GTEST_SKIP() << "espeak-ng not found: install espeak-ng";
        }
        clean.insert(clean.end(), speech.begin(), speech.end());
        clean.insert(clean.end(), rate, 0);  // one second of pause
    }
    const size_t frames = clean.size() / 160;
    // Truth per 10 ms frame from the clean signal: speech within 30 dB of the
    // loudest frame, pause when 60 dB below it or silent; the rest is not scored.
    std::vector<double> energy(frames);
    double loudest = 0, speechPower = 0;
    size_t speechCount = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < 160; ++i) {
            energy[f] += static_cast<double>(clean[f * 160 + i]) * clean[f * 160 + i] / 160;
        }
        loudest = std::max(loudest, energy[f]);
    }
    // -1 marks frames that are not scored, such as quiet word endings.
    std::vector<int> truth(frames, -1);
    for (size_t f = 0; f < frames; ++f) {
        if (energy[f] > loudest * 1e-3) {
            truth[f] = 1;
            speechPower += energy[f];
            ++speechCount;
        } else if (energy[f] < loudest * 1e-6) {
            truth[f] = 0;
        }
    }
    // The mean covers speech frames only. Counting the pauses would lower the level, and with it
    // the noise, making the real ratio better than the one printed.
    const double speechRms = std::sqrt(speechPower / speechCount);
    for (double snrDb : {20.0, 10.0, 5.0}) {
        Vad v(rate, 1);
        ASSERT_TRUE(v.ok);
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0, speechRms / std::pow(10, snrDb / 20));
        std::vector<KelInt16> x(clean.size());
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = static_cast<KelInt16>(std::lround(std::clamp(clean[i] + noise(rng), -32768.0, 32767.0)));
        }
        int hits = 0, speechFrames = 0, falseAlarms = 0, pauseFrames = 0;
        for (size_t off = 0; off + 320 <= x.size(); off += 320) {
            KelInt level;
            KelBool speech, voiced;
            const KelInt n = KelAudioVadComputeVadAndEnergy(&v.vad, x.data() + off, 320, &level, &speech, &voiced);
            for (KelInt f = 0; f < n; ++f) {
                // Example: off 640 and f 1 give frame 5, samples 800 to 959. Frames below 200 are
                // the two seconds put in front of the first sentence.
                const size_t frame = off / 160 + static_cast<size_t>(f);
                if (frame < 200 || truth[frame] < 0) {
                    continue;  // settling, or neither speech nor pause
                }
                if (truth[frame] == 1) {
                    ++speechFrames;
                    hits += v.vad.speech[f];
                } else {
                    ++pauseFrames;
                    falseAlarms += v.vad.speech[f];
                }
            }
        }
        const double hitRate = 100.0 * hits / speechFrames, faRate = 100.0 * falseAlarms / pauseFrames;
        std::printf("speech at %.0f dB SNR: hit rate %.1f%% of %d frames, false alarms %.1f%% of %d frames\n", snrDb,
                    hitRate, speechFrames, faRate, pauseFrames);
        // Gates a little below the first measurement (91/84/73 % hits, 8-10 % false alarms).
        EXPECT_GT(hitRate, snrDb >= 20 ? 85.0 : snrDb >= 10 ? 75.0 : 60.0);
        EXPECT_LT(faRate, 20.0);
    }
}

namespace {

TEST(KelAudioVad, ConstructionFailuresReleaseEverything) {
    // Fails the first to sixth allocation in turn. A construction that still succeeds is
    // destructed, so either way no block may stay live.
    for (size_t nth = 1; nth <= 6; ++nth) {
        KelTestAllocator t;
        t.FailNth(nth);
        KelAudioVad vad;
        if (KelAudioVadConstruct(&vad, 48000, 2, 960, t.Get()) != nullptr) {
            KelAudioVadDestruct(&vad);
        }
        EXPECT_EQ(0u, t.BlocksLive()) << nth;
    }
    KelTestAllocator t;
    KelAudioVad vad;
    // The size fits nine channels (16000 * 9 / 100 = 1440), so the channel count is what gets
    // refused. Nothing is destructed after a null result, and the same storage is then constructed
    // again.
    EXPECT_EQ(nullptr, KelAudioVadConstruct(&vad, 16000, 9, 1440, t.Get()));
    ASSERT_NE(nullptr, KelAudioVadConstructDefault(&vad, t.Get()));
    EXPECT_EQ(320, vad.frameSize);
    KelAudioVadDestruct(&vad);
}

}  // namespace
