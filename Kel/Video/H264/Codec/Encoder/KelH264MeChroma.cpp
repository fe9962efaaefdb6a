/*
 * Predicts a block of both chroma planes at an eighth-sample position, with the AVX2 or the
 * portable routine as the processor's feature bits decide. The AUTO entries read a function
 * pointer shared by all threads and call through it; while it is null they hand the call to
 * KelEncOwnChoice_ together with the chooser. Whole-macroblock and partition calls run the same
 * scheme on separate pointers, as their signatures differ.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264MeChroma.h"

#include <atomic>

#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncOwnChoice.h"

namespace {

// Null means nothing chosen yet. The constant initialisation holds even for calls made from other
// files' static initialisers.
std::atomic<KelMEChromaPairFn> installedMb{nullptr};
std::atomic<KelMEChromaPartPairFn> installedPart{nullptr};

}  // namespace

void KelMEChromaPair_C_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                        KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac) {
    KelInterpolateChroma_C_(cb, pitch, dstCb, dstPitch, xFrac, yFrac, 8, 8);
    KelInterpolateChroma_C_(cr, pitch, dstCr, dstPitch, xFrac, yFrac, 8, 8);
}

// Depends on its argument alone and leaves the installed pointer as it is, so either form can be
// asked for.
KelMEChromaPairFn KelMEChromaPairFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_AVX2) ? KelMEChromaPair_AVX2_ : KelMEChromaPair_C_;
}

void KelMEChromaPair_AUTO_(const KelUint8 *cb, const KelUint8 *cr, KelInt32 pitch, KelUint8 *dstCb, KelUint8 *dstCr,
                           KelInt32 dstPitch, KelInt32 xFrac, KelInt32 yFrac) {
    if (const KelMEChromaPairFn fn = installedMb.load(std::memory_order_acquire))
        fn(cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac);
    else
        KelEncOwnChoice_(installedMb, KelMEChromaPairFromFeatures, cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac);
}

// KelMEChromaPartPair_AVX2_ falls back here for sizes other than 8x4, 4x8 and 4x4, 2x2 for
// example, so this must accept them without dispatching again.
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
        KelEncOwnChoice_(installedPart, KelMEChromaPartPairFromFeatures, cb, cr, pitch, dstCb, dstCr, dstPitch, xFrac, yFrac,
                  width, height);
}
