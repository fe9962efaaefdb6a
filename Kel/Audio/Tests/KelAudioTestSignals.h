// Test signals for the audio processing tests: speech synthesised by the
// espeak-ng program (run as a process, its WAV output converted to the
// wanted rate), pink noise at a level in dBFS, block powers and segmental
// SNR. Header-only; speech is cached per text, voice and rate.
#ifndef KEL_AUDIO_TESTS_KELAUDIOTESTSIGNALS_H
#define KEL_AUDIO_TESTS_KELAUDIOTESTSIGNALS_H

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace keltest {

inline bool EspeakAvailable() {
    static const bool available = std::system("espeak-ng --version >/dev/null 2>&1") == 0;
    return available;
}

// Speech for text in voice (an espeak-ng voice name), at rate, 16-bit mono,
// scaled so that its loudest 10 ms blocks average rmsDbfs. Empty when
// espeak-ng is missing or fails. The text must not contain quotes.
inline std::vector<int16_t> Speech(const std::string &text, const std::string &voice, int rate, double rmsDbfs) {
    static std::map<std::tuple<std::string, std::string, int, double>, std::vector<int16_t>> cache;
    const auto key = std::make_tuple(text, voice, rate, rmsDbfs);
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    if (!EspeakAvailable()) {
        return {};
    }
    const std::string cmd = "espeak-ng -v " + voice + " -s 165 --stdout \"" + text + "\" 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return {};
    }
    std::vector<uint8_t> wav;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), p)) > 0) {
        wav.insert(wav.end(), chunk, chunk + got);
    }
    pclose(p);
    if (wav.size() < 44 || std::memcmp(wav.data(), "RIFF", 4) != 0) {
        return {};
    }
    uint32_t inRate = 0;
    std::memcpy(&inRate, wav.data() + 24, 4);
    size_t pos = 12;
    size_t dataStart = 0;
    while (pos + 8 <= wav.size()) {
        uint32_t size;
        std::memcpy(&size, wav.data() + pos + 4, 4);
        if (std::memcmp(wav.data() + pos, "data", 4) == 0) {
            dataStart = pos + 8;
            break;
        }
        pos += 8 + size;
    }
    if (dataStart == 0 || inRate == 0) {
        return {};
    }
    std::vector<int16_t> in((wav.size() - dataStart) / 2);
    std::memcpy(in.data(), wav.data() + dataStart, in.size() * 2);
    std::vector<int16_t> out(in.size() * static_cast<size_t>(rate) / inRate + 64);
    int err = 0;
    SpeexResamplerState *rs = speex_resampler_init(1, inRate, static_cast<spx_uint32_t>(rate), 6, &err);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(in.size()), outLen = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(rs, 0, in.data(), &inLen, out.data(), &outLen);
    speex_resampler_destroy(rs);
    out.resize(outLen);
    // Level: the mean power of the loudest half of the 10 ms blocks.
    const size_t blk = static_cast<size_t>(rate) / 100;
    std::vector<double> powers;
    for (size_t b = 0; b + blk <= out.size(); b += blk) {
        double s = 0;
        for (size_t i = b; i < b + blk; ++i) {
            s += double(out[i]) * out[i];
        }
        powers.push_back(s / blk);
    }
    std::sort(powers.rbegin(), powers.rend());
    double mean = 0;
    const size_t half = std::max<size_t>(1, powers.size() / 2);
    for (size_t i = 0; i < half && i < powers.size(); ++i) {
        mean += powers[i];
    }
    mean /= double(half);
    const double target = 32768.0 * std::pow(10.0, rmsDbfs / 20.0);
    const double g = mean > 0 ? target / std::sqrt(mean) : 1.0;
    for (auto &s : out) {
        s = static_cast<int16_t>(std::clamp(std::lround(s * g), -32768L, 32767L));
    }
    cache[key] = out;
    return out;
}

// Pink noise (Paul Kellet's filter over seeded Gaussian white noise) at an
// rms of rms sample units.
inline std::vector<double> PinkNoiseAtRms(size_t n, double rms, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> v(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = white(gen);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
    }
    double p = 0;
    for (double x : v) {
        p += x * x;
    }
    const double g = rms / std::sqrt(p / double(n));
    for (double &x : v) {
        x *= g;
    }
    return v;
}

// The same at rmsDbfs.
inline std::vector<double> PinkNoise(size_t n, double rmsDbfs, unsigned seed) {
    return PinkNoiseAtRms(n, 32768.0 * std::pow(10.0, rmsDbfs / 20.0), seed);
}

template <typename T>
double BlockPower(const std::vector<T> &x, size_t start, size_t n) {
    double s = 0;
    for (size_t i = start; i < start + n && i < x.size(); ++i) {
        s += double(x[i]) * double(x[i]);
    }
    return s / double(n);
}

inline double Db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-20)); }

// Mean over the given blocks of the SNR of processed against clean, each
// block's value limited to -10 .. 35 dB.
template <typename A, typename B>
double SegmentalSnr(const std::vector<A> &clean, const std::vector<B> &processed, const std::vector<size_t> &blockStarts,
                    size_t blockLength) {
    if (blockStarts.empty()) {
        return 0.0;
    }
    double sum = 0;
    for (size_t b : blockStarts) {
        double s = 0, e = 0;
        for (size_t i = b; i < b + blockLength && i < clean.size() && i < processed.size(); ++i) {
            const double c = double(clean[i]);
            const double d = double(processed[i]) - c;
            s += c * c;
            e += d * d;
        }
        sum += std::clamp(Db(s / std::max(e, 1e-9)), -10.0, 35.0);
    }
    return sum / double(blockStarts.size());
}

}  // namespace keltest

#endif
