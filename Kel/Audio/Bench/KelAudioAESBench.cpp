// The capture chain after the microphone, in steady state with the far end
// talking: voice detection of both ends, the echo suppressor and the noise
// suppressor (ours), beside speexdsp's echo canceller (200 ms tail) with its
// preprocessor denoising and detecting voice, and webrtc-audio-processing's
// AEC, noise suppression and voice detection: each side does its own
// detection inside the timed loop, on the same 40 ms of blocks per
// iteration. The counter "per_10ms" is the time per 10 ms block.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Audio/Bench/KelAudioBenchAllocator.h"
#include "Kel/Audio/KelAudioAES.h"
#include "Kel/Audio/KelAudioNS.h"
#include "Kel/Audio/KelAudioVad.h"

namespace {

// Four seconds of a voiced far end (harmonics of a gliding pitch under a
// syllable-rate envelope) and its echo 100 ms later at -10 dB plus noise at
// the microphone.
struct Signals {
    int rate;
    std::vector<KelInt16> far, mic;
    // The fixed seed repeats the same noise in each run, so results stay comparable between runs
    // and between the three chains.
    explicit Signals(int r) : rate(r) {
        const size_t n = static_cast<size_t>(rate) * 4;
        far.resize(n);
        mic.resize(n);
        std::mt19937 gen(5);
        std::normal_distribution<double> nd(0.0, 30.0);
        double phase = 0;
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / rate;
            const double f0 = 120 + 30 * std::sin(2 * M_PI * 0.7 * t);
            // The phase is summed sample by sample because f0 glides between 90 and 150 Hz;
            // computing it as 2 * pi * f0 * t would bend the pitch away from f0.
            phase += 2 * M_PI * f0 / rate;
            double v = 0;
            // The highest harmonic is 20 * 150 = 3000 Hz, under half of either rate used here, so
            // the count of 20 is what ends the loop.
            for (int h = 1; h <= 20 && h * f0 < rate / 2.0; ++h) {
                v += std::sin(h * phase) / h;
            }
            // Cutting the negative half of the sine leaves a quarter second of sound, then a
            // quarter second of silence. The harmonic sum stays below 2, so the peak is under
            // 10000 and the cast below cannot overflow.
            const double env = std::max(0.0, std::sin(2 * M_PI * 2.0 * t));
            far[i] = static_cast<KelInt16>(5000 * env * v);
        }
        const size_t d = static_cast<size_t>(rate) / 10;
        for (size_t i = 0; i < n; ++i) {
            // At 16 kHz d is 1600 samples, and 0.316 is 10^(-10/20). The first d samples have no
            // far end behind them and hold noise alone.
            const double e = i >= d ? 0.316 * far[i - d] : 0.0;
            mic[i] = static_cast<KelInt16>(std::lround(e + nd(gen)));
        }
    }
    size_t Frames(size_t F) const { return far.size() / F; }
};

// Voice decisions of one end, 10 ms blocks, four at a time.
struct Detector {
    KelAudioVad vad;
    std::vector<KelInt16> copy;
    // Run fills these arrays, so they hold nothing usable before its first call. The echo
    // suppressor takes the decisions as integers, the noise suppressor takes speechFlags.
    KelInt32 speech[4], voiced[4], activity[4];
    KelBool speechFlags[4];
    Detector(KelUint rate, KelUint L) : copy(4 * L) {
        KelAudioVadConstruct(&vad, rate, 1, static_cast<KelInt>(L), KelAudioBenchAllocator());
    }
    ~Detector() { KelAudioVadDestruct(&vad); }
    // Reads 4 * L samples at frame. The detector gets a writable copy because the signals are
    // const and go on to the suppressors unchanged.
    void Run(const KelInt16 *frame) {
        std::copy(frame, frame + copy.size(), copy.begin());
        KelInt energy = 0;
        KelBool sp = false, vo = false;
        const KelInt got =
            KelAudioVadComputeVadAndEnergy(&vad, copy.data(), static_cast<KelUint>(copy.size()), &energy, &sp, &vo);
        for (int k = 0; k < 4; ++k) {
            // Blocks past the number the detector reports count as silence: with got = 3, entry 3
            // becomes 0 rather than keeping the previous call's decision.
            speech[k] = got > k && vad.speech[k] ? 1 : 0;
            voiced[k] = got > k && vad.voiced[k] ? 1 : 0;
            activity[k] = got > k && vad.activity[k] ? 1 : 0;
            speechFlags[k] = speech[k] != 0;
        }
    }
};

const Signals &SignalsAt(int rate) {
    // Both signals are built at the first call, which each chain makes before its timed loop. Any
    // rate but 16000 gets the 32 kHz signals, so a new Arg needs an entry here too.
    static const Signals s16(16000), s32(32000);
    return rate == 16000 ? s16 : s32;
}

void SetCounters(benchmark::State &state) {
    // An iteration covers four blocks, and the inverted rate is seconds per block: 1000 iterations
    // in 0.02 s are 4000 blocks, or 5 microseconds each.
    state.counters["per_10ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 4, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}

void ChainOurs(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    const Signals &s = SignalsAt(rate);
    const KelUint L = static_cast<KelUint>(rate / 100), F = 4 * L;
    Detector farVad(static_cast<KelUint>(rate), L), micVad(static_cast<KelUint>(rate), L);
    KelAudioAES aes;
    KelAudioAESConstruct(&aes, F, static_cast<KelUint>(rate), L, KelAudioBenchAllocator());
    KelAudioAesSetAesOn(&aes);
    KelAudioNS ns;
    KelAudioNSConstruct(&ns, F, static_cast<KelUint>(rate), KelAudioBenchAllocator());
    KelAudioNSSetNSOn(&ns);
    std::vector<KelInt16> echoFree(F), out(F);
    const size_t frames = s.Frames(F);
    auto step = [&](size_t f) {
        // The detectors run first because the suppressors read the arrays they fill, and the far
        // end is handed over before the microphone frame. The noise suppressor reuses the
        // decisions made on the raw microphone signal, not on echoFree.
        farVad.Run(s.far.data() + f * F);
        micVad.Run(s.mic.data() + f * F);
        KelAudioAESUpdateReferenceInformation(&aes, s.far.data() + f * F, F, farVad.speech, farVad.voiced,
                                              farVad.activity, 4, static_cast<KelUint>(rate), 1);
        KelAudioAESRunEchoSuppressor(&aes, s.mic.data() + f * F, micVad.speech, micVad.voiced, micVad.activity,
                                     echoFree.data());
        KelAudioNSRunNoiseSuppressor(&ns, echoFree.data(), micVad.speechFlags, out.data());
    };
    for (size_t f = 0; f < frames; ++f) {  // two seconds of warm-up and more
        step(f);
    }
    size_t f = 0;
    for (auto _ : state) {
        step(f);
        benchmark::DoNotOptimize(out.data());
        // Starting over after the last frame cuts no sound off: the far end is silent in the final
        // quarter second and its echo in the final 150 ms.
        f = (f + 1) % frames;
    }
    SetCounters(state);
    KelAudioNSDestruct(&ns);
    KelAudioAESDestruct(&aes);
}

void ChainSpeex(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    const Signals &s = SignalsAt(rate);
    const int L = rate / 100;
    SpeexEchoState *echo = speex_echo_state_init(L, rate / 5);
    int r = rate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    SpeexPreprocessState *pp = speex_preprocess_state_init(L, rate);
    // The preprocessor keeps this pointer to estimate the residual echo, so the canceller has to
    // live as long as it does and is destroyed last.
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    int on = 1;
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_VAD, &on);
    std::vector<KelInt16> out(static_cast<size_t>(L));
    const size_t blocks = s.far.size() / static_cast<size_t>(L);
    auto step = [&](size_t b) {
        // The microphone precedes the far end in the argument list. The preprocessor then works in
        // place on the canceller's output, so it has to come second.
        speex_echo_cancellation(echo, s.mic.data() + b * L, s.far.data() + b * L, out.data());
        speex_preprocess_run(pp, out.data());
    };
    for (size_t b = 0; b < blocks; ++b) {
        step(b);
    }
    size_t b = 0;
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            step(b);
            b = (b + 1) % blocks;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state);
    speex_preprocess_state_destroy(pp);
    speex_echo_state_destroy(echo);
}

void ChainWebrtc(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    const Signals &s = SignalsAt(rate);
    const int L = rate / 100;
    webrtc::Config config;
    // Config takes ownership of these objects. In delay-agnostic mode the canceller estimates the
    // delay itself, which is why a stream delay of 0 is enough below.
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    apm->voice_detection()->Enable(true);
    webrtc::AudioFrame farFrame, nearFrame;
    for (webrtc::AudioFrame *fr : {&farFrame, &nearFrame}) {
        fr->sample_rate_hz_ = rate;
        fr->num_channels_ = 1;
        fr->samples_per_channel_ = static_cast<size_t>(L);
    }
    const size_t blocks = s.far.size() / static_cast<size_t>(L);
    auto step = [&](size_t b) {
        std::copy(s.far.begin() + static_cast<long>(b * L), s.far.begin() + static_cast<long>(b * L + L), farFrame.data_);
        std::copy(s.mic.begin() + static_cast<long>(b * L), s.mic.begin() + static_cast<long>(b * L + L), nearFrame.data_);
        // The far end goes in before the microphone block. The stream delay has to be set again
        // for each ProcessStream while echo cancellation is on, and ProcessStream overwrites
        // nearFrame, so step refills it every time.
        apm->ProcessReverseStream(&farFrame);
        apm->set_stream_delay_ms(0);
        apm->ProcessStream(&nearFrame);
    };
    for (size_t b = 0; b < blocks; ++b) {
        step(b);
    }
    size_t b = 0;
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            step(b);
            b = (b + 1) % blocks;
        }
        benchmark::DoNotOptimize(nearFrame.data_);
    }
    SetCounters(state);
}

}  // namespace

BENCHMARK(ChainOurs)->Name("BM_EchoNoiseChain/ours")->Arg(16000)->Arg(32000);
BENCHMARK(ChainSpeex)->Name("BM_EchoNoiseChain/anchor_speexdsp")->Arg(16000)->Arg(32000);
BENCHMARK(ChainWebrtc)->Name("BM_EchoNoiseChain/anchor_webrtc")->Arg(16000)->Arg(32000);
