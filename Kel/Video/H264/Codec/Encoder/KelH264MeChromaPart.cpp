/*
 * Interpolates a partition's two chroma blocks in one call, through a kernel picked once from the
 * processor's features. The automatic entry loads a shared pointer; while that is null, the
 * out-of-line path makes the choice, tries to install it and does that call itself, so later calls
 * go straight to the kernel.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264MeChromaPart.h"

#include <atomic>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Null means that no call has installed a choice yet.
std::atomic<KelMEChromaPartPairFn> installed{nullptr};

}  // namespace

void KelMEChromaPartPair_C_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                            KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32 width, KelUint32 height) {
    const auto w = static_cast<KelInt32>(width), h = static_cast<KelInt32>(height);
    KelInterpolateChroma_C_(cb, pitch, dstCb, dstPitch, xFrac, yFrac, w, h);
    KelInterpolateChroma_C_(cr, pitch, dstCr, dstPitch, xFrac, yFrac, w, h);
}

KelMEChromaPartPairFn KelMEChromaPartPairFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelMEChromaPartPair_AVX2_ : KelMEChromaPartPair_C_;
}

namespace {

// The first call: this processor's choice, installed. Out of line, so that
// the installed path stays a load and a jump.
[[gnu::noinline]] void OwnChoice(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb,
                                 KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32 width,
                                 KelUint32 height) {
    const KelMEChromaPartPairFn own = KelMEChromaPartPairFromFeatures(KelPlatformCpuFeatures());
    KelMEChromaPartPairFn none = nullptr;
    // Several threads may make the first call together. The exchange stores only over null, and
    // each thread has worked out its own choice, so a failed exchange needs no handling: the call
    // runs own either way.
    installed.compare_exchange_strong(none, own, std::memory_order_acq_rel);
    own(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac, width, height);
}

}  // namespace

void KelMEChromaPartPair_AUTO_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb,
                               KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32 width,
                               KelUint32 height) {
    const KelMEChromaPartPairFn fn = installed.load(std::memory_order_acquire);
    (fn ? fn : OwnChoice)(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac, width, height);
}
