// The first call of a kernel chosen by processor features: this processor's
// choice, installed unless a choice came meanwhile, then called. Out of
// line, so that the installed path stays a load and a jump, with nothing to
// keep aside for a first call.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCOWNCHOICE_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCOWNCHOICE_H

#include <atomic>
#include <cstdint>

#include "Platform/KelPlatformCpuFeatures.h"

template <typename Fn, typename... Args>
[[gnu::noinline]] auto KelEncOwnChoice_(std::atomic<Fn> &installed, Fn (*fromFeatures)(uint32_t), Args... args) {
    const Fn own = fromFeatures(KelPlatformCpuFeatures());
    Fn none = nullptr;
    installed.compare_exchange_strong(none, own, std::memory_order_acq_rel);
    return own(args...);
}

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCOWNCHOICE_H
