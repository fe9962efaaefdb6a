// Echo suppressor in steady state with the far end talking, beside speexdsp's
// echo canceller (200 ms tail) with its preprocessor and webrtc-audio-
// processing's AEC, on the same 40 ms of blocks per iteration. The counter
// "per_10ms" is the time per 10 ms block.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Audio/Bench/KelAudioBenchAllocator.h"
#include "Kel/Audio/KelAudioAES.h"
#include "Kel/Audio/KelAudioVad.h"

namespace {

// Four seconds of a voiced far end (harmonics of a gliding pitch under a
// syllable-rate envelope), its echo 100 ms later at -10 dB plus noise at
// the microphone, and the voice decisions of both.
struct Signals {
    int rate;
    std::vector<KelInt16> far, mic;
    std::vector<KelInt32> farSpeech, farVoiced, farActivity, micSpeech, micVoiced, micActivity;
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
            phase += 2 * M_PI * f0 / rate;
            double v = 0;
            for (int h = 1; h <= 20 && h * f0 < rate / 2.0; ++h) {
                v += std::sin(h * phase) / h;
            }
            const double env = std::max(0.0, std::sin(2 * M_PI * 2.0 * t));
            far[i] = static_cast<KelInt16>(5000 * env * v);
        }
        const size_t d = static_cast<size_t>(rate) / 10;
        for (size_t i = 0; i < n; ++i) {
            const double e = i >= d ? 0.316 * far[i - d] : 0.0;
            mic[i] = static_cast<KelInt16>(std::lround(e + nd(gen)));
        }
        Decide(far, &farSpeech, &farVoiced, &farActivity);
        Decide(mic, &micSpeech, &micVoiced, &micActivity);
    }
    void Decide(const std::vector<KelInt16> &x, std::vector<KelInt32> *s, std::vector<KelInt32> *v,
                std::vector<KelInt32> *a) {
        const KelInt L = rate / 100;
        KelAudioVad vad;
        KelAudioVadConstruct(&vad, static_cast<KelUint>(rate), 1, L, KelAudioBenchAllocator());
        std::vector<KelInt16> block(static_cast<size_t>(L));
        for (size_t b = 0; b + static_cast<size_t>(L) <= x.size(); b += static_cast<size_t>(L)) {
            std::copy(x.begin() + static_cast<long>(b), x.begin() + static_cast<long>(b) + L, block.begin());
            KelInt e = 0;
            KelBool sp = false, vo = false;
            const KelInt got = KelAudioVadComputeVadAndEnergy(&vad, block.data(), static_cast<KelUint>(L), &e, &sp, &vo);
            s->push_back(got > 0 && vad.speech[0] ? 1 : 0);
            v->push_back(got > 0 && vad.voiced[0] ? 1 : 0);
            a->push_back(got > 0 && vad.activity[0] ? 1 : 0);
        }
        KelAudioVadDestruct(&vad);
    }
    size_t Frames(size_t F) const { return far.size() / F; }
};

const Signals &SignalsAt(int rate) {
    static const Signals s16(16000), s32(32000);
    return rate == 16000 ? s16 : s32;
}

void SetCounters(benchmark::State &state) {
    state.counters["per_10ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 4, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}

void EchoOurs(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    const Signals &s = SignalsAt(rate);
    const KelUint L = static_cast<KelUint>(rate / 100), F = 4 * L;
    KelAudioAES aes;
    KelAudioAESConstruct(&aes, F, static_cast<KelUint>(rate), L, KelAudioBenchAllocator());
    KelAudioAesSetAesOn(&aes);
    std::vector<KelInt16> out(F);
    const size_t frames = s.Frames(F);
    auto step = [&](size_t f) {
        const size_t b = 4 * f;
        KelAudioAESUpdateReferenceInformation(&aes, s.far.data() + f * F, F, s.farSpeech.data() + b,
                                              s.farVoiced.data() + b, s.farActivity.data() + b, 4,
                                              static_cast<KelUint>(rate), 1);
        KelAudioAESRunEchoSuppressor(&aes, s.mic.data() + f * F, s.micSpeech.data() + b, s.micVoiced.data() + b,
                                     s.micActivity.data() + b, out.data());
    };
    for (size_t f = 0; f < frames; ++f) {  // two seconds of warm-up and more
        step(f);
    }
    size_t f = 0;
    for (auto _ : state) {
        step(f);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % frames;
    }
    SetCounters(state);
    KelAudioAESDestruct(&aes);
}

void EchoSpeex(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    const Signals &s = SignalsAt(rate);
    const int L = rate / 100;
    SpeexEchoState *echo = speex_echo_state_init(L, rate / 5);
    int r = rate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    SpeexPreprocessState *pp = speex_preprocess_state_init(L, rate);
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::vector<KelInt16> out(static_cast<size_t>(L));
    const size_t blocks = s.far.size() / static_cast<size_t>(L);
    auto step = [&](size_t b) {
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

void EchoWebrtc(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    const Signals &s = SignalsAt(rate);
    const int L = rate / 100;
    webrtc::Config config;
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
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

BENCHMARK(EchoOurs)->Name("BM_EchoSuppressor/ours")->Arg(16000)->Arg(32000);
BENCHMARK(EchoSpeex)->Name("BM_EchoSuppressor/anchor_speexdsp")->Arg(16000)->Arg(32000);
BENCHMARK(EchoWebrtc)->Name("BM_EchoSuppressor/anchor_webrtc")->Arg(16000)->Arg(32000);
