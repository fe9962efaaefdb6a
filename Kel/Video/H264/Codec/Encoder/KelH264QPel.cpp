#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

#include <atomic>

#include "Platform/KelPlatformCpuFeatures.h"

namespace {

std::atomic<KelGetQPelFn> installed{nullptr};

}  // namespace

void KelGetQPel_C_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                   KelUint32 width, KelUint32 height) {
    for (KelUint32 y = 0; y < height; ++y) {
        const KelUint8 *ra = a + static_cast<intptr_t>(y) * srcPitch;
        const KelUint8 *rb = b + static_cast<intptr_t>(y) * srcPitch;
        KelUint8 *d = dst + static_cast<intptr_t>(y) * dstPitch;
        for (KelUint32 x = 0; x < width; ++x) d[x] = static_cast<KelUint8>((ra[x] + rb[x] + 1) >> 1);
    }
}

KelGetQPelFn KelGetQPelFromFeatures(uint32_t features) {
    return (features & KEL_CPU_FEATURE_SSE2) ? KelGetQPel_SSE2_ : KelGetQPel_C_;
}

void KelGetQPelInstall(KelGetQPelFn fn) { installed.store(fn, std::memory_order_release); }

void KelGetQPel_AUTO_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                      KelUint32 width, KelUint32 height) {
    KelGetQPelFn fn = installed.load(std::memory_order_acquire);
    if (!fn) {
        static const KelGetQPelFn own = KelGetQPelFromFeatures(KelPlatformCpuFeatures());
        fn = own;
    }
    fn(a, b, srcPitch, dst, dstPitch, width, height);
}
