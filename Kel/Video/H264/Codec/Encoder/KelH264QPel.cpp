#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

#include <atomic>

#include "Kel/Video/H264/Codec/Encoder/KelH264EncOwnChoice.h"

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

namespace {

template <KelUint32 W, KelUint32 H>
KelUint SadAvg(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *a, const KelUint8 *b, KelInt32 refPitch) {
    KelUint s = 0;
    for (KelUint32 y = 0; y < H; ++y) {
        const KelUint8 *o = org + static_cast<intptr_t>(y) * orgPitch;
        const KelUint8 *ra = a + static_cast<intptr_t>(y) * refPitch;
        const KelUint8 *rb = b + static_cast<intptr_t>(y) * refPitch;
        for (KelUint32 x = 0; x < W; ++x) {
            const int p = (ra[x] + rb[x] + 1) >> 1;
            s += static_cast<KelUint>(o[x] > p ? o[x] - p : p - o[x]);
        }
    }
    return s;
}

template <KelUint32 W, KelUint32 H>
void SadAvgX4(const KelUint8 *org, KelInt32 orgPitch, const KelUint8 *c, const KelUint8 *const n[4], KelInt32 refPitch,
              KelUint sad[4]) {
    for (int k = 0; k < 4; ++k) sad[k] = SadAvg<W, H>(org, orgPitch, c, n[k], refPitch);
}

}  // namespace

const KelSADAvgFn kelSADAvgBlk_C_[7] = {SadAvg<16, 16>, SadAvg<16, 8>, SadAvg<8, 16>, SadAvg<8, 8>,
                                        SadAvg<8, 4>,   SadAvg<4, 8>,  SadAvg<4, 4>};

KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x16x4Blk_C_) { SadAvgX4<16, 16>(org, orgPitch, c, n, refPitch, sad); }
KEL_DECLARE_SAD_AVG_X4(KelSADAvg16x8x4Blk_C_) { SadAvgX4<16, 8>(org, orgPitch, c, n, refPitch, sad); }
KEL_DECLARE_SAD_AVG_X4(KelSADAvg8x16x4Blk_C_) { SadAvgX4<8, 16>(org, orgPitch, c, n, refPitch, sad); }
KEL_DECLARE_SAD_AVG_X4(KelSADAvg8x8x4Blk_C_) { SadAvgX4<8, 8>(org, orgPitch, c, n, refPitch, sad); }
KEL_DECLARE_SAD_AVG_X4(KelSADAvg4x4x4Blk_C_) { SadAvgX4<4, 4>(org, orgPitch, c, n, refPitch, sad); }

KelGetQPelFn KelGetQPelFromFeatures(uint32_t features) {
    if (features & KEL_CPU_FEATURE_AVX2) return KelGetQPel_AVX2_;
    return (features & KEL_CPU_FEATURE_SSE2) ? KelGetQPel_SSE2_ : KelGetQPel_C_;
}

void KelGetQPelInstall(KelGetQPelFn fn) { installed.store(fn, std::memory_order_release); }

void KelGetQPel_AUTO_(const KelUint8 *a, const KelUint8 *b, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch,
                      KelUint32 width, KelUint32 height) {
    if (const KelGetQPelFn fn = installed.load(std::memory_order_acquire))
        fn(a, b, srcPitch, dst, dstPitch, width, height);
    else
        KelEncOwnChoice_(installed, KelGetQPelFromFeatures, a, b, srcPitch, dst, dstPitch, width, height);
}
