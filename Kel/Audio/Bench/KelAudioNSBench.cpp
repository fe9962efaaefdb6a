// The noise suppressor with our voice detector per 10 ms block beside
// speexdsp's preprocessor denoiser and webrtc-audio-processing's noise
// suppression, which judge speech themselves, on the same blocks of voiced
// sound in stationary noise, in steady state.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "Kel/Audio/Bench/KelAudioBenchAllocator.h"
#include "Kel/Audio/KelAudioNS.h"
#include "Kel/Audio/KelAudioVad.h"

namespace {

// Two seconds of a 150 Hz harmonic voice switched on and off four times a
// second over white noise 15 dB below it, and the voice's on/off per block.
struct Signal {
    // Mono samples, two seconds long: 32000 at 16 kHz, which makes 200 blocks of 160.
    std::vector<KelInt16> samples;
    std::vector<char> speech;  // one decision per block
};

// Builds the signal for a rate at the first request and returns the cached one afterwards, so the
// three benchmarks read identical samples. Slot 1 is for 32000 and slot 0 for any other rate, so a
// third rate would need its own slot.
const Signal &SignalFor(KelUint rate) {
    static std::unique_ptr<Signal> cache[2];
    std::unique_ptr<Signal> &s = cache[rate == 32000 ? 1 : 0];
    if (s) {
        return *s;
    }
    s = std::make_unique<Signal>();
    const KelUint l = rate / 100, n = 2 * rate;
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 500.0);
    for (KelUint i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The voice is on for 250 ms and off for 250 ms: t = 0.3 gives 1, which is odd and so off.
        // A switch falls on every 25th block boundary, which lets the decision taken at a block's
        // first sample hold for the whole block.
        const bool on = static_cast<int>(t * 4) % 2 == 0;
        double voice = 0;
        for (int h = 1; h <= 20; ++h) {
            voice += 3000.0 / h * std::sin(2 * M_PI * 150.0 * h * t);
        }
        const double x = (on ? voice : 0.0) + g(rng);
        // The noise has no upper bound, so the sum is clamped before the cast, which would be
        // undefined for a value outside the integer range.
        s->samples.push_back(static_cast<KelInt16>(std::fmax(-32768.0, std::fmin(32767.0, x))));
        if (i % l == 0) {
            s->speech.push_back(on);
        }
    }
    return *s;
}

void Ours(benchmark::State &state) {
    const KelUint rate = static_cast<KelUint>(state.range(0)), l = rate / 100;
    const Signal &s = SignalFor(rate);
    const size_t blocks = s.speech.size();
    KelAudioNS ns;
    // The suppressor is built for frames of one block, so each call below takes a single speech
    // flag. A failure returns before the detector exists, leaving nothing else to destroy.
    if (KelAudioNSConstruct(&ns, l, rate, KelAudioBenchAllocator()) == nullptr) {
        state.SkipWithError("construction failed");
        return;
    }
    // The suppressor needs a voice decision per block: ours comes from our
    // detector inside the timed loop, as the anchors make their own.
    KelAudioVad vad;
    KelAudioVadConstruct(&vad, rate, 1, static_cast<KelInt>(l), KelAudioBenchAllocator());
    std::vector<KelInt16> copy(l), out(l);
    size_t b = 0;
    auto step = [&] {
        std::copy_n(s.samples.data() + b * l, l, copy.data());
        KelInt energy = 0;
        KelBool sp = false, vo = false;
        // The first decision is read only if the detector reports at least one finished block;
        // otherwise the block counts as silence. The detector works on a copy, and the suppressor
        // reads the untouched samples.
        const KelBool speech =
            KelAudioVadComputeVadAndEnergy(&vad, copy.data(), l, &energy, &sp, &vo) > 0 && vad.speech[0];
        KelAudioNSRunNoiseSuppressor(&ns, s.samples.data() + b * l, &speech, out.data());
        benchmark::DoNotOptimize(out.data());
        // Wrapping round looks like any other onset of the voice: the signal ends in a pause, and
        // 150 Hz completes 300 whole periods in two seconds.
        b = (b + 1) % blocks;
    };
    // One pass over all blocks lets the noise estimate settle before timing starts and brings b
    // back to 0.
    for (size_t warm = 0; warm < blocks; ++warm) {
        step();
    }
    for (auto _ : state) {
        step();
    }
    KelAudioVadDestruct(&vad);
    KelAudioNSDestruct(&ns);
}

void Speex(benchmark::State &state) {
    const KelUint rate = static_cast<KelUint>(state.range(0)), l = rate / 100;
    const Signal &s = SignalFor(rate);
    const size_t blocks = s.speech.size();
    SpeexPreprocessState *st = speex_preprocess_state_init(static_cast<int>(l), static_cast<int>(rate));
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    std::vector<KelInt16> out(l);
    size_t b = 0;
    auto step = [&] {
        // The preprocessor overwrites its input, so the block is copied from the shared signal
        // first. This copy is part of the measured step.
        std::copy_n(s.samples.data() + b * l, l, out.data());
        speex_preprocess_run(st, out.data());
        benchmark::DoNotOptimize(out.data());
        b = (b + 1) % blocks;
    };
    for (size_t warm = 0; warm < blocks; ++warm) {
        step();
    }
    for (auto _ : state) {
        step();
    }
    speex_preprocess_state_destroy(st);
}

void Webrtc(benchmark::State &state) {
    const KelUint rate = static_cast<KelUint>(state.range(0)), l = rate / 100;
    const Signal &s = SignalFor(rate);
    const size_t blocks = s.speech.size();
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    webrtc::AudioFrame frame;
    size_t b = 0;
    auto step = [&] {
        // ProcessStream works in place on the frame, so the samples have to be written again
        // before each call; the format fields are set along with them.
        frame.sample_rate_hz_ = static_cast<int>(rate);
        frame.num_channels_ = 1;
        frame.samples_per_channel_ = l;
        std::copy_n(s.samples.data() + b * l, l, frame.data_);
        apm->ProcessStream(&frame);
        benchmark::DoNotOptimize(frame.data_);
        b = (b + 1) % blocks;
    };
    for (size_t warm = 0; warm < blocks; ++warm) {
        step();
    }
    for (auto _ : state) {
        step();
    }
}

const bool registered = [] {
    // Building each entry with std::pair turns the names into plain character pointers. The three
    // pairs thus have one type despite names of different length, which the braced list needs.
    for (auto [name, fn] : {std::pair{"BM_NoiseSuppressor10ms/ours", &Ours},
                            std::pair{"BM_NoiseSuppressor10ms/anchor_speexdsp", &Speex},
                            std::pair{"BM_NoiseSuppressor10ms/anchor_webrtc", &Webrtc}}) {
        benchmark::RegisterBenchmark(name, fn)->Arg(16000)->Arg(32000)->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
