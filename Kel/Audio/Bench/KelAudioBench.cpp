// Resampler beside speexdsp and libsoxr, the real FFT beside FFTW and KissFFT,
// voice detection and gain control beside webrtc-audio-processing (and
// speexdsp's AGC), on the same input in one run. The limiting mixer has no
// outside counterpart and is measured alone.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>
#include <soxr.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Audio/Bench/KelAudioBenchAllocator.h"
#include "Kel/Audio/KelAudioMixer.h"
#include "Kel/Audio/KelAudioOldAgc.h"
#include "Kel/Audio/KelAudioVad.h"
#include "Kel/Audio/KelAudioRFFT.h"
#include "Kel/Audio/KelAudioResampler.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

std::vector<KelInt16> Tone(KelUint rate, KelUint frames, KelInt ch) {
    std::vector<KelInt16> v(static_cast<size_t>(frames) * ch);
    for (size_t i = 0; i < v.size(); ++i) {
        // The integer division i / ch gives all channels of a frame the same sample: with two
        // channels, i = 2 and i = 3 both give frame 1. Ten milliseconds hold exactly ten periods
        // of 1 kHz, so feeding the block again and again makes a continuous tone.
        v[i] = static_cast<KelInt16>(12000 * std::sin(2 * M_PI * 1000.0 * (i / ch) / rate));
    }
    return v;
}

// Ten milliseconds of a 1 kHz tone per iteration, items = input frames.
void ResampleOurs(benchmark::State &state, KelUint in, KelUint out, KelInt ch) {
    const KelUint frames = in / 100;
    auto tone = Tone(in, frames, ch);
    // The nominal output plus 64 spare frames per channel, since a streaming resampler may return
    // slightly more in one call than the ratio says. For 44100 to 48000 that is 441 * 48000 /
    // 44100 + 64 = 544 frames. The product is taken before the division to keep the ratio exact.
    std::vector<KelInt16> dst((frames * out / in + 64) * ch);
    KelAudioResampler r;
    KelAudioResamplerConstruct(&r, KelAudioBenchAllocator());
    for (auto _ : state) {
        KelUint bytes = 0;
        // The resampler is constructed once outside the loop, so what is timed is a running stream
        // and not its setup.
        KelAudioResamplerResample(&r, tone.data(), in, dst.data(), out, &bytes, frames, 2, ch);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    KelAudioResamplerDestruct(&r);
}

void ResampleSpeex(benchmark::State &state, KelUint in, KelUint out, KelInt ch, int quality) {
    const KelUint frames = in / 100;
    auto tone = Tone(in, frames, ch);
    std::vector<KelInt16> dst((frames * out / in + 64) * ch);
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(ch, in, out, quality, &err);
    for (auto _ : state) {
        // Both lengths are per channel and are overwritten with the frames consumed and written,
        // so they must be set afresh in each iteration; otherwise a short result would shrink the
        // next call.
        spx_uint32_t inLen = frames, outLen = static_cast<spx_uint32_t>(dst.size() / ch);
        speex_resampler_process_interleaved_int(st, tone.data(), &inLen, dst.data(), &outLen);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    speex_resampler_destroy(st);
}

// libsoxr streaming 16-bit interleaved at its medium quality.
void ResampleSoxr(benchmark::State &state, KelUint in, KelUint out, KelInt ch) {
    const KelUint frames = in / 100;
    auto tone = Tone(in, frames, ch);
    std::vector<KelInt16> dst((frames * out / in + 64) * ch);
    // Input and output are both interleaved 16-bit samples, the same layout the other two
    // resamplers get, so no conversion outside the library is needed. The null runtime spec below
    // leaves the library's defaults in force.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(in, out, static_cast<unsigned>(ch), &error, &io, &quality, nullptr);
    for (auto _ : state) {
        size_t used = 0, produced = 0;
        // Lengths are in frames per channel, hence the division of dst.size() by ch.
        soxr_process(soxr, tone.data(), frames, &used, dst.data(), dst.size() / ch, &produced);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    soxr_delete(soxr);
}

// Registers five benchmarks for each rate pair and channel count, 4 * 2 * 5 = 40 in all, with
// names such as BM_Resample/anchor_speexq5/44100/48000/2.
void RegisterResamplers() {
    const KelUint pairs[][2] = {{48000, 16000}, {16000, 48000}, {44100, 48000}, {8000, 32000}};
    for (const auto &p : pairs) {
        for (KelInt ch : {1, 2}) {
            std::string args = "/";
            args += std::to_string(p[0]);
            args += "/";
            args += std::to_string(p[1]);
            args += "/";
            args += std::to_string(ch);
            // The benchmarks run long after this function has returned, so the lambdas capture
            // plain copies of the rates, channel count and quality by value.
            const KelUint in = p[0], out = p[1];
            benchmark::RegisterBenchmark(("BM_Resample/ours" + args).c_str(),
                                         [=](benchmark::State &s) { ResampleOurs(s, in, out, ch); });
            for (int q : {3, 5, 10}) {
                benchmark::RegisterBenchmark(("BM_Resample/anchor_speexq" + std::to_string(q) + args).c_str(),
                                             [=](benchmark::State &s) { ResampleSpeex(s, in, out, ch, q); });
            }
            benchmark::RegisterBenchmark(("BM_Resample/anchor_soxr" + args).c_str(),
                                         [=](benchmark::State &s) { ResampleSoxr(s, in, out, ch); });
        }
    }
}

std::vector<float> FftInput(int n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        x[static_cast<size_t>(i)] = std::sin(static_cast<float>(i) * 0.1f);
    }
    return x;
}

void FftOurs(benchmark::State &state, int n) {
    KelAudioRFFT fft;
    KelAudioRFFTConstruct(&fft, static_cast<KelUint>(n), KelAudioBenchAllocator());
    // The spectrum goes into n floats here, while FFTW and KissFFT below write n / 2 + 1 complex
    // values: for n = 256, 256 floats against 129 pairs.
    std::vector<float> x = FftInput(n), y(static_cast<size_t>(n));
    for (auto _ : state) {
        KelAudioRFFTForwardTransform(&fft, x.data(), static_cast<KelUint>(n), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    KelAudioRFFTDestruct(&fft);
}

// FFTW's real transform, planned (FFTW_MEASURE) outside the loop.
void FftFftw(benchmark::State &state, int n) {
    float *x = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex *y = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, x, y, FFTW_MEASURE);
    // Planning with FFTW_MEASURE overwrites both arrays, so the input may be copied in only after
    // the plan exists. The out-of-place real transform then leaves x intact, and each iteration
    // sees the same data.
    const std::vector<float> input = FftInput(n);
    std::copy(input.begin(), input.end(), x);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(y);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(x);
    fftwf_free(y);
}

void FftKiss(benchmark::State &state, int n) {
    // The 0 selects the forward transform, and the null pointers make KissFFT allocate the
    // configuration itself, which kiss_fftr_free releases. Its real transform needs an even n.
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<float> x = FftInput(n);
    std::vector<kiss_fft_cpx> y(static_cast<size_t>(n / 2 + 1));
    for (auto _ : state) {
        kiss_fftr(cfg, x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    kiss_fftr_free(cfg);
}

void RegisterFfts() {
    for (int n : {256, 512, 1024, 4096}) {
        std::string arg = "/";
        arg += std::to_string(n);
        benchmark::RegisterBenchmark(("BM_Fft/ours" + arg).c_str(), [=](benchmark::State &s) { FftOurs(s, n); });
        benchmark::RegisterBenchmark(("BM_Fft/anchor_fftw" + arg).c_str(), [=](benchmark::State &s) { FftFftw(s, n); });
        benchmark::RegisterBenchmark(("BM_Fft/anchor_kissfft" + arg).c_str(),
                                     [=](benchmark::State &s) { FftKiss(s, n); });
    }
}

// Initializing this constant runs both registrations before main, which is early enough for the
// benchmark runner to find them; the comma expression only supplies a value to store.
const bool registered = (RegisterResamplers(), RegisterFfts(), true);

void MixerPer10ms(benchmark::State &state) {
    KelAudioEnhMixer m;
    KelAudioEnhMixerConstruct(&m, 48000, 2);
    // Two equal stereo tones of 480 frames, 960 samples each. They peak at 12000, so their plain
    // sum reaches 24000 and still fits 16 bits.
    auto a = Tone(48000, 480, 2), b = Tone(48000, 480, 2);
    const KelInt16 *in[2] = {a.data(), b.data()};
    std::vector<KelInt16> out(960);
    for (auto _ : state) {
        KelAudioEnhMixerProc(&m, in, out.data(), 960, 2, 48000, 2);
        benchmark::DoNotOptimize(out.data());
    }
    KelAudioEnhMixerDestruct(&m);
}
BENCHMARK(MixerPer10ms)->Name("BM_Mixer10ms/ours");

void VadPer10ms(benchmark::State &state) {
    KelAudioVad vad;
    KelAudioVadConstruct(&vad, 32000, 1, 320, KelAudioBenchAllocator());
    auto tone = Tone(32000, 320, 1);
    for (auto _ : state) {
        // The detector gets a writable pointer, so each iteration starts from a fresh copy. The
        // copy is inside the timing, as is FillFrame on the webrtc side.
        auto block = tone;
        KelInt energy = 0;
        KelBool speech = false, voiced = false;
        KelAudioVadComputeVadAndEnergy(&vad, block.data(), 320, &energy, &speech, &voiced);
        benchmark::DoNotOptimize(energy);
    }
    KelAudioVadDestruct(&vad);
}
BENCHMARK(VadPer10ms)->Name("BM_Vad10ms/ours");

// A webrtc frame of 10 ms of the tone at 32 kHz, mono.
void FillFrame(webrtc::AudioFrame *frame, const std::vector<KelInt16> &tone) {
    // The rate is fixed, so tone has to hold 320 samples to be a 10 ms frame. Callers refill the
    // frame in every iteration because ProcessStream writes its result back into it.
    frame->sample_rate_hz_ = 32000;
    frame->num_channels_ = 1;
    frame->samples_per_channel_ = tone.size();
    std::copy(tone.begin(), tone.end(), frame->data_);
}

void VadWebrtc(benchmark::State &state) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->voice_detection()->Enable(true);
    auto tone = Tone(32000, 320, 1);
    webrtc::AudioFrame frame;
    for (auto _ : state) {
        FillFrame(&frame, tone);
        apm->ProcessStream(&frame);
        // The decision belongs to the latest ProcessStream call, so it is read after it; consuming
        // it also keeps the result from being optimized away.
        benchmark::DoNotOptimize(apm->voice_detection()->stream_has_voice());
    }
}
BENCHMARK(VadWebrtc)->Name("BM_Vad10ms/anchor_webrtc");

void AgcPer10ms(benchmark::State &state) {
    KelAudioOldAgc agc;
    KelAudioOldAgcConstruct(&agc, 32000, 1, 320, 77);
    KelAudioOldAgcEnable(&agc);
    auto tone = Tone(32000, 320, 1);
    for (auto _ : state) {
        // The gain is applied in place, so reusing one block would feed the control its own output
        // and the level would drift from one iteration to the next.
        auto block = tone;
        KelAudioOldAgcAdjustVolume(&agc, block.data());
        benchmark::DoNotOptimize(block.data());
    }
    KelAudioOldAgcDestruct(&agc);
}
BENCHMARK(AgcPer10ms)->Name("BM_Agc10ms/ours");

void AgcWebrtc(benchmark::State &state) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    // The adaptive digital mode scales the samples themselves and needs no microphone level from
    // the caller, which the analog mode would require before each frame.
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->Enable(true);
    auto tone = Tone(32000, 320, 1);
    webrtc::AudioFrame frame;
    for (auto _ : state) {
        FillFrame(&frame, tone);
        apm->ProcessStream(&frame);
        benchmark::DoNotOptimize(frame.data_);
    }
}
BENCHMARK(AgcWebrtc)->Name("BM_Agc10ms/anchor_webrtc");

void AgcSpeex(benchmark::State &state) {
    SpeexPreprocessState *st = speex_preprocess_state_init(320, 32000);
    int on = 1, off = 0;
    // The speexdsp preprocessor denoises by default, so this is switched off to keep noise
    // suppression out of the gain control's time.
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    auto tone = Tone(32000, 320, 1);
    for (auto _ : state) {
        auto block = tone;
        speex_preprocess_run(st, block.data());
        benchmark::DoNotOptimize(block.data());
    }
    speex_preprocess_state_destroy(st);
}
BENCHMARK(AgcSpeex)->Name("BM_Agc10ms/anchor_speexdsp");

}  // namespace
