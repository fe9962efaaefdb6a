// The capturer's per-frame and per-packet work. Names follow scripts/benchratio:
//
//   BM_CameraFrame/ours             the camera frame handler: a 1280x720 YUY2
//                                   frame to a 640x360 encoder frame, with its
//                                   locks, plan and encode-period bookkeeping
//   BM_CameraFrame/anchor_convert   the landed conversion and 2:1 resize of
//                                   the same frame and the frame built on it
//   BM_AudioChain/ours              one 20 ms packet at 32 kHz through the
//                                   microphone chain (no encoder thread: muted)
//   BM_AudioChain/anchor_parts      the chain's parts called directly on the
//                                   same packet (voice activity, noise
//                                   suppression, gain control, attenuator, level)
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/Common/KelYuv420Capture.h"

namespace {

// Times the capturer's camera and microphone handlers against direct calls to the library parts
// that do the same work, one pair of benchmarks per path. The pixels and samples come from
// generators with fixed seeds, so a handler and its anchor work on the same input. Capturers and
// audio parts are built before the timed loops, with some of their fields set by hand, and are
// taken down after them. A static object at the end registers the four functions before main runs.
KelAllocator *Heap() { return KelMallocAllocatorGet(); }

struct Framework {
    Framework() { KelAppFrameworkInitialize(); }
};
// The function-local static initialises the framework on the first call and does nothing on later
// ones, so each benchmark can call Init. Framework has no destructor that would undo it.
void Init() { static Framework framework; }

constexpr KelInt32 kW = 1280, kH = 720;

// YUY2 takes two bytes a pixel, so the buffer is 1280 * 720 * 2 = 1,843,200 bytes. It is filled
// once and has static storage, so it outlives the frames that both camera benchmarks construct
// over it.
std::vector<KelUint8> &Yuy2() {
    static std::vector<KelUint8> bytes = [] {
        std::vector<KelUint8> b(static_cast<size_t>(kW) * kH * 2);
        std::mt19937 rng(7);
        for (auto &x : b) x = static_cast<KelUint8>(rng());
        return b;
    }();
    return bytes;
}

void BM_CameraFrame_ours(benchmark::State &state) {
    Init();
    KelAppCapturer capturer;
    KelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr, nullptr, Heap());
    KelVideoCapturerInfo info;
    KelVideoCapturerInfoConstruct(&info, &capturer, "bench", nullptr, Heap());
    // The encode plan is written straight into the fields: half the camera's width and height, and
    // a period of 1 because both rates are 30 (30 / 30).
    info.captureRate = 30;
    capturer.control.encodeWidth = 640;
    capturer.control.encodeHeight = 360;
    capturer.control.encodeRate = 30;
    capturer.control.encodePeriod = 1;
    info.aspectChecked = true;
    KelVideoFrame frame;
    KelVideoFrameConstructFromStaticBuffer(&frame, Yuy2().data(), static_cast<KelUint32>(Yuy2().size()),
                                           kelMediaFormat_YUY2, kW, kH, 1, 1, 0, 0, Heap());
    for (auto _ : state) {
        ProcessVideoSampleWithScaleAndRotate(nullptr, &frame, &info);
    }
    KelVideoFrameDestruct(&frame);
    KelVideoCapturerInfoDestruct(&info);
    KelAppCapturerDestruct(&capturer);
}

void BM_CameraFrame_anchor_convert(benchmark::State &state) {
    Init();
    KelVideoFrame frame;
    KelVideoFrameConstructFromStaticBuffer(&frame, Yuy2().data(), static_cast<KelUint32>(Yuy2().size()),
                                           kelMediaFormat_YUY2, kW, kH, 1, 1, 0, 0, Heap());
    for (auto _ : state) {
        // Image and output frame are built and released inside the loop, so their cost is part of
        // the anchor's time. Each is destructed only if its constructor succeeded, out before the
        // image it was built on.
        KelYuv420Image image;
        if (KelYuv420ImageConstructFromVideoFrameWithScaleAndRotate(&image, &frame, 640, 360, 0, Heap()) != nullptr) {
            KelVideoFrame out;
            if (KelVideoFrameConstruct(&out, &image, 1, 1, 0, 0, Heap()) != nullptr) {
                KelVideoFrameDestruct(&out);
            }
            KelYuv420ImageDestruct(&image);
        }
    }
    KelVideoFrameDestruct(&frame);
}

// 20 ms at 32 kHz is 640 samples. The tone peaks at 6000 and the noise has a deviation of 300, so
// leaving the 16-bit range would take noise of about 89 deviations. The packet holds 440 * 0.02 =
// 8.8 periods, so the tone jumps in phase where one iteration's copy follows another.
std::vector<KelInt16> Packet() {
    std::vector<KelInt16> s(640);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 300);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<KelInt16>(6000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 32000.0) +
                                     noise(rng));
    }
    return s;
}

void BM_AudioChain_ours(benchmark::State &state) {
    Init();
    KelAppCapturer capturer;
    KelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr, nullptr, Heap());
    KelAudioCapturerInfo info;
    KelAudioCapturerInfoConstruct(&info, &capturer, "bench", nullptr, 32000, 16, 20, Heap());
    // The parts come first because the next line uses capturer.oldAgc. The attenuator is added by
    // hand, from the same heap the capturer was constructed with, and stays in the capturer's
    // field.
    KelAppCapturerBuildAudioParts_(&capturer, &info);
    KelAudioOldAgcEnable(capturer.oldAgc);  // the application's usual setting: gain control and noise suppression on
    capturer.noiseAttenuator = static_cast<KelAudioNoiseAttenuator *>(
        KelAllocatorAllocate(Heap(), sizeof(KelAudioNoiseAttenuator)));
    KelAudioNoiseAttenuatorConstruct(capturer.noiseAttenuator);
    capturer.audioState = KEL_APPCAPTURER_RUNNING;
    capturer.audioShareState = KEL_APPCAPTURER_RUNNING;
    capturer.muted = true;  // no encoder thread: the packet ends after the level
    KelAudioCapturer *gate = KelAppCapturerExternalAudioGate_(&capturer);
    capturer.audioGate = gate;
    const std::vector<KelInt16> samples = Packet();
    KelPcmFrame pcm;
    KelPcmFrameConstruct(&pcm, 16, 32000, 1, Heap());
    for (auto _ : state) {
        KelPcmFrameSetSamples(&pcm, static_cast<KelUint>(samples.size()), samples.data());
        KelAudioFrame frame;
        KelAudioFrameConstruct(&frame, &pcm, 0, 0, Heap());
        ProcessAudioSample(gate, &frame, &capturer);
        KelAudioFrameDestruct(&frame);
    }
    KelPcmFrameDestruct(&pcm);
    capturer.audioGate = nullptr;
    capturer.audioState = KEL_APPCAPTURER_STOPPED;
    capturer.audioShareState = KEL_APPCAPTURER_STOPPED;
    KelAppCapturerDestroyAudioParts_(&capturer);
    KelAudioCapturerInfoDestruct(&info);
    KelAppCapturerDestruct(&capturer);
}

void BM_AudioChain_anchor_parts(benchmark::State &state) {
    Init();
    KelAudioVad vad;
    KelAudioVadConstruct(&vad, 32000, 1, 320, Heap());
    KelAudioNS ns;
    KelAudioNSConstruct(&ns, 640, 32000, Heap());
    KelAudioNSSetNSOn(&ns);
    KelAudioOldAgc agc;
    KelAudioOldAgcConstruct(&agc, 32000, 1, 640, 77);
    KelAudioOldAgcEnable(&agc);
    KelAudioNoiseAttenuator attenuator;
    KelAudioNoiseAttenuatorConstruct(&attenuator);
    const std::vector<KelInt16> input = Packet();
    std::vector<KelInt16> samples(input.size());
    for (auto _ : state) {
        // Noise suppression and gain control write back into samples, so each iteration starts
        // from a fresh copy; otherwise it would work on sound already processed. The sizes match,
        // so the assignment reuses the memory.
        samples = input;
        KelInt energy = 0;
        KelBool speech = false, voiced = false;
        const KelInt n = KelAudioVadComputeVadAndEnergy(&vad, samples.data(), 640, &energy, &speech, &voiced);
        // The same decisions are laid out in the three forms the parts take. Entries past n stay
        // zero, and i < 6 keeps the copy inside the two shorter arrays.
        KelInt32 decisions[6] = {};
        KelBool flags[8] = {};
        KelInt vadFlags[6] = {};
        for (KelInt i = 0; i < n && i < 6; ++i) {
            decisions[i] = vad.speech[i] ? 1 : 0;
            flags[i] = vad.speech[i];
            vadFlags[i] = vad.voiced[i] ? 1 : 0;
        }
        KelAudioNSRunNoiseSuppressor(&ns, samples.data(), flags, samples.data());
        KelAudioOldAgcUpdateVadInfo(&agc, vadFlags);
        KelAudioOldAgcAdjustVolume(&agc, samples.data());
        // Guards the division below: with n = 2 each decision covers 640 / 2 = 320 samples, while
        // n = 0 leaves the attenuator out.
        if (n > 0) {
            KelAudioNoiseAttenuatorAddNewData(&attenuator, decisions, n, samples.data(), n, 640 / n);
            KelAudioNoiseAttenuatorApply(&attenuator, samples.data(), 640);
        }
        benchmark::DoNotOptimize(KelVolumeAdjustGetVolume(samples.data(), 640, 1, true));
    }
    KelAudioNoiseAttenuatorDestruct(&attenuator);
    KelAudioOldAgcDestruct(&agc);
    KelAudioNSDestruct(&ns);
    KelAudioVadDestruct(&vad);
}

struct Registration {
    Registration() {
        benchmark::RegisterBenchmark("BM_CameraFrame/ours", BM_CameraFrame_ours);
        benchmark::RegisterBenchmark("BM_CameraFrame/anchor_convert", BM_CameraFrame_anchor_convert);
        benchmark::RegisterBenchmark("BM_AudioChain/ours", BM_AudioChain_ours);
        benchmark::RegisterBenchmark("BM_AudioChain/anchor_parts", BM_AudioChain_anchor_parts);
    }
} registration;

}  // namespace
