#include "Kel/Video/H264/Codec/Encoder/KelH264MeChroma.h"

#include <atomic>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

std::atomic<KelMEChromaPairFn> installedMb{nullptr};
std::atomic<KelMEChromaPartPairFn> installedPart{nullptr};

// The first call of a pair: this processor's choice, installed. Out of
// line, so that the installed path stays a load and a jump.
template <typename Fn, typename... Args>
[[gnu::noinline]] void OwnChoice(std::atomic<Fn> &installed, Fn (*fromFeatures)(uint32_t), Args... args) {
    const Fn own = fromFeatures(KelPlatformCpuFeatures());
    Fn none = nullptr;
    installed.compare_exchange_strong(none, own, std::memory_order_acq_rel);
    own(args...);
}

}  // namespace

void KelMEChromaPair_C_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                        KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac) {
    KelInterpolateChroma_C_(cb, pitch, dstCb, dstPitch, xFrac, yFrac, 8, 8);
    KelInterpolateChroma_C_(cr, pitch, dstCr, dstPitch, xFrac, yFrac, 8, 8);
}

KelMEChromaPairFn KelMEChromaPairFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelMEChromaPair_AVX2_ : KelMEChromaPair_C_;
}

void KelMEChromaPair_AUTO_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                           KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac) {
    if (const KelMEChromaPairFn fn = installedMb.load(std::memory_order_acquire))
        fn(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac);
    else
        OwnChoice(installedMb, KelMEChromaPairFromFeatures, cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac);
}

void KelMEChromaPartPair_C_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                            KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32 width, KelUint32 height) {
    const auto w = static_cast<KelInt32>(width), h = static_cast<KelInt32>(height);
    KelInterpolateChroma_C_(cb, pitch, dstCb, dstPitch, xFrac, yFrac, w, h);
    KelInterpolateChroma_C_(cr, pitch, dstCr, dstPitch, xFrac, yFrac, w, h);
}

KelMEChromaPartPairFn KelMEChromaPartPairFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelMEChromaPartPair_AVX2_ : KelMEChromaPartPair_C_;
}

void KelMEChromaPartPair_AUTO_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb,
                               KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac, KelUint32 width,
                               KelUint32 height) {
    if (const KelMEChromaPartPairFn fn = installedPart.load(std::memory_order_acquire))
        fn(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac, width, height);
    else
        OwnChoice(installedPart, KelMEChromaPartPairFromFeatures, cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac,
                  width, height);
}
