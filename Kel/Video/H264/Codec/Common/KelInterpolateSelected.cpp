// The interpolation's motion-vector entry points: luma whole-sample
// positions copied here, the others (and every chroma position) through the
// kernel the codec module's initialisation chose for this processor. Apart
// from the kernels themselves, since the selection table names them.
#include <atomic>
#include <cstring>
#include <type_traits>

#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"

void KelInterpolateLuma(const KelUint8 *ref, KelInt32 refPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt16 mvx,
                        KelInt16 mvy, KelInt32 width, KelInt32 height) {
    const KelUint8 *src = ref + refPitch * (mvy >> 2) + (mvx >> 2);
    const KelInt32 dx = mvx & 3, dy = mvy & 3;
    if (dx == 0 && dy == 0) {
        // Whole-sample positions: fixed-size row copies for the block widths.
        auto rows = [&](auto w) {
            for (KelInt32 y = 0; y < height; ++y) std::memcpy(dst + y * dstPitch, src + y * refPitch, w);
        };
        if (width == 16) {
            rows(std::integral_constant<size_t, 16>{});
        } else if (width == 8) {
            rows(std::integral_constant<size_t, 8>{});
        } else if (width == 4) {
            rows(std::integral_constant<size_t, 4>{});
        } else {
            rows(static_cast<size_t>(width));
        }
        return;
    }
    // The form the module's initialisation chose for this processor (each
    // gives the portable form's results).
    interpolateLumaFn.load(std::memory_order_relaxed)(src, refPitch, dst, dstPitch, dx, dy, width, height);
}

void KelInterpolateChroma(const KelUint8 *ref, KelInt32 refPitch, KelUint8 *dst, KelInt32 dstPitch, KelInt16 mvx,
                          KelInt16 mvy, KelInt32 width, KelInt32 height) {
    const KelUint8 *src = ref + refPitch * (mvy >> 3) + (mvx >> 3);
    interpolateChromaFn.load(std::memory_order_relaxed)(src, refPitch, dst, dstPitch, mvx & 7, mvy & 7, width, height);
}
