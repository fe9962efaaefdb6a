/*
 * Doubles a residual block in both directions, weighting the nearer source sample 3 to 1 along
 * each axis, and sums the absolute error of a prediction with such a residual added. Taps picks
 * the two source positions per axis, and the fixed-size kernels only choose the output size.
 * Strides count samples, not bytes.
 */
#include "Kel/Video/H264/Codec/Common/KelResidualUpsample.h"

#include <cstdlib>

namespace {

KelInt16 Wrap(KelInt32 v) { return static_cast<KelInt16>(v); }

// Output position o of 2n along one direction: the nearer source sample and
// the other one (equal at the two ends).
void Taps(int o, int n, int *nearIdx, int *otherIdx) {
    // The ends come first because the parity rules would reach index -1 or n there. With n = 4,
    // output 1 takes samples 0 and 1, output 2 takes 1 and 0.
    if (o == 0) {
        *nearIdx = *otherIdx = 0;
    } else if (o == 2 * n - 1) {
        *nearIdx = *otherIdx = n - 1;
    } else if (o % 2 == 1) {
        *nearIdx = (o - 1) / 2;
        *otherIdx = *nearIdx + 1;
    } else {
        *nearIdx = o / 2;
        *otherIdx = *nearIdx - 1;
    }
}

}  // namespace

void KelResampleBlockResidues1To2_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride,
                                     KelInt32 outSize) {
    // Sums keep 16 bits (they wrap as in the vector form).
    const int n = outSize / 2;
    for (int oy = 0; oy < outSize; ++oy) {
        int ny, yo;
        Taps(oy, n, &ny, &yo);
        // Equal indices mark a block end, where this axis drops out of the filter.
        const bool edgeY = ny == yo;
        for (int ox = 0; ox < outSize; ++ox) {
            int nx, xo;
            Taps(ox, n, &nx, &xo);
            const bool edgeX = nx == xo;
            const KelInt32 a = src[ny * srcStride + nx];
            KelInt16 r;
            if (edgeX && edgeY) {
                r = static_cast<KelInt16>(a);
            } else if (edgeY) {
                r = static_cast<KelInt16>(Wrap(3 * a + src[ny * srcStride + xo] + 2) >> 2);
            } else if (edgeX) {
                r = static_cast<KelInt16>(Wrap(3 * a + src[yo * srcStride + nx] + 2) >> 2);
            } else {
                const KelInt32 b = src[ny * srcStride + xo], c = src[yo * srcStride + nx], d = src[yo * srcStride + xo];
                // The weights add up to 16 and 8 rounds. The sum wraps before the shift: four
                // samples of 4000 give 64008, which becomes -1528 and then -96.
                r = static_cast<KelInt16>(Wrap(9 * a + 3 * b + 3 * c + d + 8) >> 4);
            }
            dst[oy * dstStride + ox] = r;
        }
    }
}

void KelResampleBlockResidues4x4To8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    KelResampleBlockResidues1To2_C_(src, srcStride, dst, dstStride, 8);
}

void KelResampleBlockResidues8x8To16x16_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst,
                                           KelInt32 dstStride) {
    KelResampleBlockResidues1To2_C_(src, srcStride, dst, dstStride, 16);
}

void KelResampleBlockResidues4x4To8x8Pair_C_(const KelInt16 *srcA, const KelInt16 *srcB, KelInt32 srcStride,
                                             KelInt16 *dstA, KelInt16 *dstB, KelInt32 dstStride) {
    KelResampleBlockResidues1To2_C_(srcA, srcStride, dstA, dstStride, 8);
    KelResampleBlockResidues1To2_C_(srcB, srcStride, dstB, dstStride, 8);
}

KelUint32 KelSadPredPlusResidual16x16_C_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                         const KelInt16 *res) {
    // At most 256 differences of 32768 are added, so 32 bits cannot overflow.
    KelUint32 sad = 0;
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
            const auto withRes = Wrap(pred[16 * r + x] + res[16 * r + x]);
            // Widening before abs lets -32768 count as 32768.
            sad += static_cast<KelUint32>(std::abs(static_cast<KelInt32>(Wrap(src[r * srcPitch + x] - withRes))));
        }
    return sad;
}
