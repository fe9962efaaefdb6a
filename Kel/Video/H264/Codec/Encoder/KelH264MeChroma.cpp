#include "Kel/Video/H264/Codec/Encoder/KelH264MeChroma.h"

#include <atomic>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

std::atomic<KelMEChromaPairFn> installed{nullptr};

}  // namespace

void KelMEChromaPair_C_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                        KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac) {
    KelInterpolateChroma_C_(cb, pitch, dstCb, dstPitch, xFrac, yFrac, 8, 8);
    KelInterpolateChroma_C_(cr, pitch, dstCr, dstPitch, xFrac, yFrac, 8, 8);
}

KelMEChromaPairFn KelMEChromaPairFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelMEChromaPair_AVX2_ : KelMEChromaPair_C_;
}

namespace {

// The first call: this processor's choice, installed. Out of line, so that
// the installed path stays a load and a jump.
[[gnu::noinline]] void OwnChoice(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb,
                                 KelUint8 *dstCr, KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac) {
    const KelMEChromaPairFn own = KelMEChromaPairFromFeatures(KelPlatformCpuFeatures());
    KelMEChromaPairFn none = nullptr;
    installed.compare_exchange_strong(none, own, std::memory_order_acq_rel);
    own(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac);
}

}  // namespace

void KelMEChromaPair_AUTO_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                           KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac) {
    const KelMEChromaPairFn fn = installed.load(std::memory_order_acquire);
    (fn ? fn : OwnChoice)(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac);
}
