// The echo bench of the audio tests: far-end speech played through a room
// (a decaying-noise impulse response after a delay, at a given coupling,
// optionally soft-clipped at the loudspeaker), a second voice as the near
// end and pink noise at the microphone. Runs our echo suppressor, speexdsp's
// echo canceller with its preprocessor, and webrtc-audio-processing's AEC on
// the same signals and measures each.
#ifndef KEL_AUDIO_TESTS_KELAUDIOECHOBENCH_H
#define KEL_AUDIO_TESTS_KELAUDIOECHOBENCH_H

#include <fftw3.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Audio/KelAudioAES.h"
#include "Kel/Audio/KelAudioVad.h"
#include "Kel/Audio/Tests/KelAudioTestSignals.h"

namespace keltest {

struct EchoCase {
    const char *name;
    int delayMs;
    double couplingDb;
    double rt60;
    bool softClip;
};

struct EchoSignals {
    int rate = 0;
    size_t farEnd = 0;    // far end talks in [0, farEnd)
    size_t nearStart = 0; // near end talks from nearStart to the end
    std::vector<int16_t> far;   // what the loudspeaker is given
    std::vector<double> echo;   // the echo at the microphone
    std::vector<double> nearEnd;
    std::vector<double> noise;
    std::vector<int16_t> mic;
};

// Linear convolution through FFTW.
inline std::vector<double> Convolve(const std::vector<double> &x, const std::vector<double> &h) {
    size_t n = 1;
    while (n < x.size() + h.size()) {
        n <<= 1;
    }
    std::vector<double> a(n, 0.0), b(n, 0.0);
    std::copy(x.begin(), x.end(), a.begin());
    std::copy(h.begin(), h.end(), b.begin());
    std::vector<fftw_complex> A(n / 2 + 1), B(n / 2 + 1);
    fftw_plan pa = fftw_plan_dft_r2c_1d(static_cast<int>(n), a.data(), A.data(), FFTW_ESTIMATE);
    fftw_plan pb = fftw_plan_dft_r2c_1d(static_cast<int>(n), b.data(), B.data(), FFTW_ESTIMATE);
    fftw_execute(pa);
    fftw_execute(pb);
    for (size_t k = 0; k <= n / 2; ++k) {
        const double re = A[k][0] * B[k][0] - A[k][1] * B[k][1];
        const double im = A[k][0] * B[k][1] + A[k][1] * B[k][0];
        A[k][0] = re / double(n);
        A[k][1] = im / double(n);
    }
    fftw_plan pi = fftw_plan_dft_c2r_1d(static_cast<int>(n), A.data(), a.data(), FFTW_ESTIMATE);
    fftw_execute(pi);
    fftw_destroy_plan(pa);
    fftw_destroy_plan(pb);
    fftw_destroy_plan(pi);
    a.resize(x.size());
    return a;
}

// Far end in [0, 9 s), near end in [6 s, 12 s): far-end only, double talk,
// near-end only. Empty signals when espeak-ng is missing.
inline EchoSignals MakeEchoSignals(const EchoCase &c, int rate) {
    EchoSignals s;
    s.rate = rate;
    const std::vector<int16_t> farSpeech = Speech(
        "The quarterly report is ready for review. Please check the figures in the second table before the meeting. "
        "We expect the new office to open in the spring, and the budget has been approved by the board.",
        "en-us", rate, -16.0);
    const std::vector<int16_t> nearSpeech = Speech(
        "Guten Morgen, ich habe eine Frage zu den Zahlen. Wann beginnt die Sitzung am Donnerstag? "
        "Das neue Buero gefaellt mir sehr gut.",
        "de", rate, -20.0);
    if (farSpeech.empty() || nearSpeech.empty()) {
        return s;
    }
    const size_t total = static_cast<size_t>(rate) * 12;
    s.farEnd = static_cast<size_t>(rate) * 9;
    s.nearStart = static_cast<size_t>(rate) * 6;
    s.far.assign(total, 0);
    for (size_t i = 0; i < s.farEnd && i < farSpeech.size(); ++i) {
        s.far[i] = farSpeech[i];
    }
    // The loudspeaker: linear, or soft-clipped above about -10 dBFS.
    std::vector<double> played(total);
    for (size_t i = 0; i < total; ++i) {
        const double x = s.far[i] / 32768.0;
        played[i] = c.softClip ? 32768.0 * 0.3 * std::tanh(x / 0.3) : s.far[i];
    }
    // Room: a direct path, then noise decaying by 60 dB over rt60 carrying as
    // much energy as the direct sound; the whole response's energy is the coupling.
    const size_t delay = static_cast<size_t>(rate) * static_cast<size_t>(c.delayMs) / 1000;
    const size_t tail = static_cast<size_t>(c.rt60 * rate);
    std::vector<double> h(delay + tail, 0.0);
    std::mt19937 gen(1234 + static_cast<unsigned>(c.delayMs));
    std::normal_distribution<double> nd(0.0, 1.0);
    double energy = 0;
    for (size_t i = 1; i < tail; ++i) {
        const double v = nd(gen) * std::pow(10.0, -3.0 * double(i) / double(tail));
        h[delay + i] = v;
        energy += v * v;
    }
    h[delay] = std::sqrt(energy);
    energy *= 2.0;
    const double g = std::sqrt(std::pow(10.0, c.couplingDb / 10.0) / energy);
    for (double &v : h) {
        v *= g;
    }
    s.echo = Convolve(played, h);
    s.nearEnd.assign(total, 0.0);
    for (size_t i = 0; i + s.nearStart < total && i < nearSpeech.size(); ++i) {
        s.nearEnd[s.nearStart + i] = nearSpeech[i];
    }
    s.noise = PinkNoise(total, -50.0, 99);
    s.mic.resize(total);
    for (size_t i = 0; i < total; ++i) {
        s.mic[i] = static_cast<int16_t>(std::clamp(std::lround(s.echo[i] + s.nearEnd[i] + s.noise[i]), -32768L, 32767L));
    }
    return s;
}

struct EchoResult {
    std::vector<int16_t> out;
    int delayMs = -1;        // the suppressor's delay estimate (ours only)
    int delayAtNearStart = -1;
    double couplingFactorDb = -99;  // the raw coupling factor at the end of the far-end-only part
    int couplingDb = -99;    // the suppressor's coupling estimate (ours only)
};

struct EchoMetrics {
    double erle = 0;          // dB, far-end-only blocks after 2 s with echo 10 dB above the noise
    double nearLoss = 0;      // dB, near-end-only blocks with near-end speech
    double doubleTalkSnr = 0; // segmental SNR of the near end in double talk, dB
    size_t latency = 0;       // samples, found by correlation
    // Largest per-band difference, in dB, between the output where echo was
    // removed (far-end speech after 2 s) and the output in far-end pauses:
    // the comfort noise should leave no holes and no pumping.
    double comfortMaxDev = 0;
};

// VAD decisions of a signal, one per 10 ms block (speech, voiced, activity).
struct Decisions {
    std::vector<KelInt32> speech, voiced, activity;
};

inline Decisions VadDecisions(const std::vector<int16_t> &x, int rate, KelAllocator *allocator) {
    Decisions d;
    KelAudioVad vad;
    const KelInt L = rate / 100;
    KelAudioVadConstruct(&vad, static_cast<KelUint>(rate), 1, L, allocator);
    std::vector<int16_t> block(static_cast<size_t>(L));
    for (size_t b = 0; b + static_cast<size_t>(L) <= x.size(); b += static_cast<size_t>(L)) {
        std::copy(x.begin() + static_cast<long>(b), x.begin() + static_cast<long>(b) + L, block.begin());
        KelInt energy = 0;
        KelBool sp = false, vo = false;
        const KelInt n = KelAudioVadComputeVadAndEnergy(&vad, block.data(), static_cast<KelUint>(L), &energy, &sp, &vo);
        for (KelInt i = 0; i < n; ++i) {
            d.speech.push_back(vad.speech[i] ? 1 : 0);
            d.voiced.push_back(vad.voiced[i] ? 1 : 0);
            d.activity.push_back(vad.activity[i] ? 1 : 0);
        }
        if (n == 0) {
            d.speech.push_back(0);
            d.voiced.push_back(0);
            d.activity.push_back(0);
        }
    }
    KelAudioVadDestruct(&vad);
    return d;
}

inline EchoResult RunOurs(const EchoSignals &s, KelAllocator *allocator, const Decisions &farD, const Decisions &micD) {
    EchoResult r;
    const KelUint L = static_cast<KelUint>(s.rate) / 100, F = 4 * L;
    KelAudioAES aes;
    if (KelAudioAESConstruct(&aes, F, static_cast<KelUint>(s.rate), L, allocator) == nullptr) {
        return r;
    }
    KelAudioAesSetAesOn(&aes);
    r.out.assign(s.mic.size(), 0);
    for (size_t f = 0; (f + 1) * F <= s.mic.size(); ++f) {
        const size_t b = f * 4;
        KelAudioAESUpdateReferenceInformation(&aes, s.far.data() + f * F, F, farD.speech.data() + b,
                                              farD.voiced.data() + b, farD.activity.data() + b, 4,
                                              static_cast<KelUint>(s.rate), 1);
        r.delayMs = KelAudioAESRunEchoSuppressor(&aes, s.mic.data() + f * F, micD.speech.data() + b,
                                                 micD.voiced.data() + b, micD.activity.data() + b, r.out.data() + f * F);
        if ((f + 1) * F <= s.nearStart) {
            r.couplingDb = KelAudioAesGetEchoCoupling(&aes);
            r.delayAtNearStart = aes.micInfo->medianDelayMs;
            r.couplingFactorDb = 10.0 * std::log10(std::max(1e-8, double(aes.micInfo->couplingFactor)));
        }
        if (std::getenv("KEL_ECHO_TRACE") != nullptr && f % 10 == 0) {
            std::printf("t=%.2f delay=%d coupling=%.4f updates=%d echo=%d lag=%d\n", double(f * F) / s.rate,
                        aes.micInfo->medianDelayMs, double(aes.micInfo->couplingFactor), aes.micInfo->couplingUpdates,
                        int(aes.echoDetector->isEcho), aes.micInfo->lagHistogram.top);
        }
    }
    KelAudioAESDestruct(&aes);
    return r;
}

inline EchoResult RunSpeex(const EchoSignals &s) {
    EchoResult r;
    const int L = s.rate / 100;
    SpeexEchoState *echo = speex_echo_state_init(L, s.rate / 5);
    int rate = s.rate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    SpeexPreprocessState *pp = speex_preprocess_state_init(L, s.rate);
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    r.out.assign(s.mic.size(), 0);
    for (size_t b = 0; b + static_cast<size_t>(L) <= s.mic.size(); b += static_cast<size_t>(L)) {
        speex_echo_cancellation(echo, s.mic.data() + b, s.far.data() + b, r.out.data() + b);
        speex_preprocess_run(pp, r.out.data() + b);
    }
    speex_preprocess_state_destroy(pp);
    speex_echo_state_destroy(echo);
    return r;
}

inline EchoResult RunWebrtc(const EchoSignals &s) {
    EchoResult r;
    const int L = s.rate / 100;
    webrtc::Config config;
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    r.out.assign(s.mic.size(), 0);
    webrtc::AudioFrame farFrame, nearFrame;
    for (webrtc::AudioFrame *fr : {&farFrame, &nearFrame}) {
        fr->sample_rate_hz_ = s.rate;
        fr->num_channels_ = 1;
        fr->samples_per_channel_ = static_cast<size_t>(L);
    }
    for (size_t b = 0; b + static_cast<size_t>(L) <= s.mic.size(); b += static_cast<size_t>(L)) {
        std::copy(s.far.begin() + static_cast<long>(b), s.far.begin() + static_cast<long>(b) + L, farFrame.data_);
        std::copy(s.mic.begin() + static_cast<long>(b), s.mic.begin() + static_cast<long>(b) + L, nearFrame.data_);
        apm->ProcessReverseStream(&farFrame);
        apm->set_stream_delay_ms(0);
        apm->ProcessStream(&nearFrame);
        std::copy(nearFrame.data_, nearFrame.data_ + L, r.out.begin() + static_cast<long>(b));
    }
    return r;
}

inline EchoMetrics Measure(const EchoSignals &s, const EchoResult &r) {
    EchoMetrics m;
    const size_t L = static_cast<size_t>(s.rate) / 100;
    const double noiseP = BlockPower(s.noise, 0, s.noise.size());
    // Each suppressor's latency: the lag (up to 30 ms) at which its output
    // best matches the near end over half a second of near-end-only talk.
    size_t latency = 0;
    double best = -1;
    const size_t from = s.farEnd + static_cast<size_t>(s.rate), len = static_cast<size_t>(s.rate) / 2;
    for (size_t lag = 0; lag <= 3 * L; ++lag) {
        double xy = 0, yy = 0;
        for (size_t i = from; i < from + len && i + lag < r.out.size(); ++i) {
            xy += s.nearEnd[i] * r.out[i + lag];
            yy += double(r.out[i + lag]) * r.out[i + lag];
        }
        const double c = yy > 0 ? xy / std::sqrt(yy) : 0;
        if (c > best) {
            best = c;
            latency = lag;
        }
    }
    m.latency = latency;
    std::vector<double> shifted(s.mic.size(), 0.0);
    for (size_t i = 0; i + latency < r.out.size(); ++i) {
        shifted[i] = r.out[i + latency];
    }
    double micE = 0, outE = 0;
    std::vector<size_t> pauses, echoBlocks;
    for (size_t b = static_cast<size_t>(s.rate) * 2; b + L <= s.nearStart; b += L) {
        const double e = BlockPower(s.echo, b, L);
        if (e > 10.0 * noiseP) {
            micE += BlockPower(s.mic, b, L);
            outE += BlockPower(shifted, b, L);
            echoBlocks.push_back(b);
        } else if (e < 0.1 * noiseP) {
            pauses.push_back(b);
        }
    }
    m.erle = Db(micE / std::max(outE, 1e-9));
    double nearIn = 0, nearOut = 0;
    for (size_t b = s.farEnd + static_cast<size_t>(s.rate) / 2; b + L <= s.mic.size(); b += L) {
        if (BlockPower(s.nearEnd, b, L) > 100.0 * noiseP) {
            nearIn += BlockPower(s.mic, b, L);
            nearOut += BlockPower(shifted, b, L);
        }
    }
    m.nearLoss = Db(nearIn / std::max(nearOut, 1e-9));
    std::vector<size_t> dt;
    for (size_t b = s.nearStart + static_cast<size_t>(s.rate) / 2; b + L <= s.farEnd; b += L) {
        if (BlockPower(s.nearEnd, b, L) > 100.0 * noiseP) {
            dt.push_back(b);
        }
    }
    m.doubleTalkSnr = SegmentalSnr(s.nearEnd, shifted, dt, L);
    // Comfort noise: output spectrum where echo was removed against the output
    // in the pauses, in octave bands from 250 Hz up to the rate's top octave.
    if (pauses.size() > 10 && echoBlocks.size() > 10) {
        const size_t n = 2 * L;
        std::vector<double> po(n / 2 + 1, 0.0), pn(n / 2 + 1, 0.0);
        std::vector<double> in(n);
        std::vector<fftw_complex> X(n / 2 + 1);
        fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), X.data(), FFTW_ESTIMATE);
        for (int which = 0; which < 2; ++which) {
            const std::vector<size_t> &blocks = which == 0 ? echoBlocks : pauses;
            for (size_t b : blocks) {
                for (size_t i = 0; i < n; ++i) {
                    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
                    in[i] = w * shifted[std::min(b + i, s.mic.size() - 1)];
                }
                fftw_execute(plan);
                for (size_t k = 0; k <= n / 2; ++k) {
                    (which == 0 ? po : pn)[k] += (X[k][0] * X[k][0] + X[k][1] * X[k][1]) / double(blocks.size());
                }
            }
        }
        fftw_destroy_plan(plan);
        const double hzPerBin = double(s.rate) / double(n);
        for (double lo = 250; lo * 2 <= s.rate / 2.0; lo *= 2) {
            double a = 0, c = 0;
            for (size_t k = static_cast<size_t>(lo / hzPerBin); k < static_cast<size_t>(2 * lo / hzPerBin); ++k) {
                a += po[k];
                c += pn[k];
            }
            m.comfortMaxDev = std::max(m.comfortMaxDev, std::fabs(Db(a / c)));
            if (std::getenv("KEL_ECHO_TRACE") != nullptr) std::printf("band %.0f: %.1f dB\n", lo, Db(a / c));
        }
    }
    return m;
}

}  // namespace keltest

#endif
