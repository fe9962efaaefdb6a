// Resampler beside speexdsp and the real FFT beside FFTW on the same input.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Kel/Audio/KelAudioMixer.h"
#include "Kel/Audio/KelAudioOldAgc.h"
#include "Kel/Audio/KelAudioVad.h"
#include "Kel/Audio/KelAudioRFFT.h"
#include "Kel/Audio/KelAudioResampler.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

KelAllocator *Allocator() {
    static KelAllocator a = [] {
        KelAllocator x;
        KelAllocatorConstruct(
            &x, [](KelAllocator *, KelSizeT n) { return std::malloc(n); },
            [](KelAllocator *, void *p, KelSizeT) { std::free(p); }, ~KelSizeT{0} >> 1, nullptr);
        return x;
    }();
    return &a;
}

std::vector<KelInt16> Tone(KelUint rate, KelUint frames, KelInt ch) {
    std::vector<KelInt16> v(static_cast<size_t>(frames) * ch);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<KelInt16>(12000 * std::sin(2 * M_PI * 1000.0 * (i / ch) / rate));
    }
    return v;
}

void ResampleOurs(benchmark::State &state) {
    const KelUint in = static_cast<KelUint>(state.range(0)), out = static_cast<KelUint>(state.range(1));
    const KelInt ch = static_cast<KelInt>(state.range(2));
    const KelUint frames = in / 100;
    auto tone = Tone(in, frames, ch);
    std::vector<KelInt16> dst((frames * out / in + 64) * ch);
    KelAudioResampler r;
    KelAudioResamplerConstruct(&r, Allocator());
    for (auto _ : state) {
        KelUint bytes = 0;
        KelAudioResamplerResample(&r, tone.data(), in, dst.data(), out, &bytes, frames, 2, ch);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    KelAudioResamplerDestruct(&r);
}

void ResampleSpeex(benchmark::State &state) {
    const KelUint in = static_cast<KelUint>(state.range(0)), out = static_cast<KelUint>(state.range(1));
    const KelInt ch = static_cast<KelInt>(state.range(2));
    const int quality = static_cast<int>(state.range(3));
    const KelUint frames = in / 100;
    auto tone = Tone(in, frames, ch);
    std::vector<KelInt16> dst((frames * out / in + 64) * ch);
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(ch, in, out, quality, &err);
    for (auto _ : state) {
        spx_uint32_t inLen = frames, outLen = static_cast<spx_uint32_t>(dst.size() / ch);
        speex_resampler_process_interleaved_int(st, tone.data(), &inLen, dst.data(), &outLen);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    speex_resampler_destroy(st);
}

void RateArgs(benchmark::internal::Benchmark *b, bool speex) {
    const int pairs[][2] = {{48000, 16000}, {16000, 48000}, {44100, 48000}, {8000, 32000}};
    for (const auto &p : pairs) {
        for (int ch : {1, 2}) {
            if (speex) {
                for (int q : {3, 5, 10}) {
                    b->Args({p[0], p[1], ch, q});
                }
            } else {
                b->Args({p[0], p[1], ch});
            }
        }
    }
}

BENCHMARK(ResampleOurs)->Apply([](benchmark::internal::Benchmark *b) { RateArgs(b, false); });
BENCHMARK(ResampleSpeex)->Apply([](benchmark::internal::Benchmark *b) { RateArgs(b, true); });

void FftOurs(benchmark::State &state) {
    const KelUint n = static_cast<KelUint>(state.range(0));
    KelAudioRFFT fft;
    KelAudioRFFTConstruct(&fft, n, Allocator());
    std::vector<float> x(n), y(n);
    for (KelUint i = 0; i < n; ++i) {
        x[i] = std::sin(i * 0.1f);
    }
    for (auto _ : state) {
        KelAudioRFFTForwardTransform(&fft, x.data(), n, y.data());
        benchmark::DoNotOptimize(y.data());
    }
    KelAudioRFFTDestruct(&fft);
}

void FftFftw(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    float *x = fftwf_alloc_real(n);
    fftwf_complex *y = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, x, y, FFTW_MEASURE);
    for (int i = 0; i < n; ++i) {
        x[i] = std::sin(i * 0.1f);
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(y);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(x);
    fftwf_free(y);
}

BENCHMARK(FftOurs)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096);
BENCHMARK(FftFftw)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096);

void MixerPer10ms(benchmark::State &state) {
    KelAudioEnhMixer m;
    KelAudioEnhMixerConstruct(&m, 48000, 2);
    auto a = Tone(48000, 480, 2), b = Tone(48000, 480, 2);
    const KelInt16 *in[2] = {a.data(), b.data()};
    std::vector<KelInt16> out(960);
    for (auto _ : state) {
        KelAudioEnhMixerProc(&m, in, out.data(), 960, 2, 48000, 2);
        benchmark::DoNotOptimize(out.data());
    }
    KelAudioEnhMixerDestruct(&m);
}
BENCHMARK(MixerPer10ms);

void VadPer10ms(benchmark::State &state) {
    KelAudioVad vad;
    KelAudioVadConstruct(&vad, 32000, 1, 320, Allocator());
    auto tone = Tone(32000, 320, 1);
    for (auto _ : state) {
        auto block = tone;
        KelInt energy = 0;
        KelBool speech = false, voiced = false;
        KelAudioVadComputeVadAndEnergy(&vad, block.data(), 320, &energy, &speech, &voiced);
        benchmark::DoNotOptimize(energy);
    }
    KelAudioVadDestruct(&vad);
}
BENCHMARK(VadPer10ms);

void AgcPer10ms(benchmark::State &state) {
    KelAudioOldAgc agc;
    KelAudioOldAgcConstruct(&agc, 32000, 1, 320, 77);
    KelAudioOldAgcEnable(&agc);
    auto tone = Tone(32000, 320, 1);
    for (auto _ : state) {
        auto block = tone;
        KelAudioOldAgcAdjustVolume(&agc, block.data());
        benchmark::DoNotOptimize(block.data());
    }
    KelAudioOldAgcDestruct(&agc);
}
BENCHMARK(AgcPer10ms);

}  // namespace
