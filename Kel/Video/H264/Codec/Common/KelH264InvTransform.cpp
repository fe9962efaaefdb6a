/*
 * Turns quantised H.264 residual levels back into residual samples. One group of functions
 * multiplies levels by a scale looked up by qp, another runs the inverse transforms as row and
 * column passes, and the combined kernels chain the two with dst as their working buffer. The
 * passes compute in 32 bits and narrow each stored value through Store. Ordinary blocks are scaled
 * first and transformed second, while 4x4 DC blocks are transformed first. In the combined 4x4
 * kernels the caller supplies the transform as a function pointer, so the variant is the caller's
 * choice.
 */
#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"

#include <utility>

namespace {

// Wraps instead of saturating: 40000 becomes -25536, not 32767.
inline KelInt16 Store(KelInt32 v) { return static_cast<KelInt16>(static_cast<KelUint16>(static_cast<KelUint32>(v))); }

// One inverse 4x4 pass.
inline void Inv4(KelInt32 d0, KelInt32 d1, KelInt32 d2, KelInt32 d3, KelInt32 *o) {
    // The shifts halve and round towards minus infinity (-1 >> 1 is -1), so a division by 2 would
    // change results. With only d1 = 64 the outputs are 64, 32, -32, -64.
    const KelInt32 e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
    o[0] = e0 + e3;
    o[1] = e1 + e2;
    o[2] = e1 - e2;
    o[3] = e0 - e3;
}

// One inverse 8x8 pass.
void Inv8(const KelInt32 *d, KelInt32 *o) {
    // Even inputs feed e0, e2, e4 and e6, odd inputs the other four; the halves meet only in the
    // final sums.
    const KelInt32 e0 = d[0] + d[4];
    const KelInt32 e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    const KelInt32 e2 = d[0] - d[4];
    const KelInt32 e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const KelInt32 e4 = (d[2] >> 1) - d[6];
    const KelInt32 e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    const KelInt32 e6 = d[2] + (d[6] >> 1);
    const KelInt32 e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    // With only d[1] = 64, e3, e5 and e7 are 64, -64 and 96, and the outputs are 96, 80, 48, 24
    // and then the same values negated in reverse order.
    const KelInt32 f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
    const KelInt32 f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    o[0] = f0 + f7;
    o[1] = f2 + f5;
    o[2] = f4 + f3;
    o[3] = f6 + f1;
    o[4] = f6 - f1;
    o[5] = f4 - f3;
    o[6] = f2 - f5;
    o[7] = f0 - f7;
}

}  // namespace

// The table stores two rows, hence i % 2. At qp 28 the scale at position 0 is 16 << 4 = 256, so
// level 3 becomes 768.
void KelDequant4x4_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            dst[i * dstStride + j] = Store(src[i * srcStride + j] * kelTblInvV4x4AllQp[qp][4 * (i % 2) + j]);
}

void KelDequant8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp) {
    // The 8x8 scales carry a factor of 4, removed here with rounding: at qp 0, level 1 at position
    // 0 gives (20 + 2) >> 2 = 5.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            dst[i * dstStride + j] = Store((src[i * srcStride + j] * kelTblInvV8x8AllQp[qp][8 * (i % 4) + j] + 2) >> 2);
}

void KelDequant4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp) {
    // All sixteen inputs are DC values, so the scale of position 0 serves every one.
    const KelInt32 s = kelTblInvV4x4AllQp[qp][0];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = Store((src[i * srcStride + j] * s + 2) >> 2);
}

void KelDequant2x2Dc_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp) {
    // No shift here; the halving is done by KelInvTrans2x2Dc_.
    const KelInt32 s = kelTblInvV4x4AllQp[qp][0];
    for (int i = 0; i < 4; ++i) dst[i] = Store(src[i] * s);
}

void KelInvTrans4x4_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    KelInt16 t[16];
    KelInt32 o[4];
    // The whole source is read into t before dst is written, so src and dst may be the same block,
    // as in the combined kernels.
    for (int i = 0; i < 4; ++i) {
        const KelInt16 *s = src + i * srcStride;
        Inv4(s[0], s[1], s[2], s[3], o);
        for (int k = 0; k < 4; ++k) t[4 * i + k] = Store(o[k]);
    }
    // The rounded shift by 6 comes only after the second pass: a lone DC of 64 spreads as 64
    // everywhere and ends as 1 in each sample.
    for (int j = 0; j < 4; ++j) {
        Inv4(t[j], t[4 + j], t[8 + j], t[12 + j], o);
        for (int k = 0; k < 4; ++k) dst[k * dstStride + j] = Store((o[k] + 32) >> 6);
    }
}

void KelInvTrans4x4_C_Err_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    KelInt16 t[16];
    KelInt32 o[4];
    // Swapping the pass order can change results, because the halvings then round different
    // intermediate values.
    for (int j = 0; j < 4; ++j) {
        Inv4(src[j], src[srcStride + j], src[2 * srcStride + j], src[3 * srcStride + j], o);
        for (int k = 0; k < 4; ++k) t[4 * k + j] = Store(o[k]);
    }
    for (int i = 0; i < 4; ++i) {
        Inv4(t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3], o);
        for (int k = 0; k < 4; ++k) dst[i * dstStride + k] = Store((o[k] + 32) >> 6);
    }
}

void KelInvTrans8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    KelInt16 t[64];
    KelInt32 d[8], o[8];
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 8; ++k) d[k] = src[i * srcStride + k];
        Inv8(d, o);
        for (int k = 0; k < 8; ++k) t[8 * i + k] = Store(o[k]);
    }
    for (int j = 0; j < 8; ++j) {
        // Inv8 needs contiguous input, so each column is gathered first.
        for (int k = 0; k < 8; ++k) d[k] = t[8 * k + j];
        Inv8(d, o);
        for (int k = 0; k < 8; ++k) dst[k * dstStride + j] = Store((o[k] + 32) >> 6);
    }
}

void KelInvTrans4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    KelInt16 t[16];
    // Only sums and differences, with no scaling: a lone 5 becomes 5 in all sixteen places.
    for (int i = 0; i < 4; ++i) {
        const KelInt16 *s = src + i * srcStride;
        const KelInt32 x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3];
        t[4 * i] = Store(x0 + x1 + x2 + x3);
        t[4 * i + 1] = Store(x0 + x1 - x2 - x3);
        t[4 * i + 2] = Store(x0 - x1 - x2 + x3);
        t[4 * i + 3] = Store(x0 - x1 + x2 - x3);
    }
    for (int j = 0; j < 4; ++j) {
        const KelInt32 x0 = t[j], x1 = t[4 + j], x2 = t[8 + j], x3 = t[12 + j];
        dst[j] = Store(x0 + x1 + x2 + x3);
        dst[dstStride + j] = Store(x0 + x1 - x2 - x3);
        dst[2 * dstStride + j] = Store(x0 - x1 - x2 + x3);
        dst[3 * dstStride + j] = Store(x0 - x1 + x2 - x3);
    }
}

void KelInvTrans2x2Dc_(const KelInt16 *src, KelInt16 *dst) {
    // Reading all four inputs first allows src and dst to be the same array.
    const KelInt32 e0 = src[0], e1 = src[1], e2 = src[2], e3 = src[3];
    dst[0] = Store((e0 + e1 + e2 + e3) >> 1);
    dst[1] = Store((e0 - e1 + e2 - e3) >> 1);
    dst[2] = Store((e0 + e1 - e2 - e3) >> 1);
    dst[3] = Store((e0 - e1 - e2 + e3) >> 1);
}

void KelDequantInvTrans4x4_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                            KelInvTrans4x4Fn invTrans) {
    // invTrans must accept equal source and destination.
    KelDequant4x4_SSE2_(src, srcStride, dst, dstStride, qp);
    invTrans(dst, dstStride, dst, dstStride);
}

void KelDequantInvTrans4x4NoDcDequant_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride,
                                       KelInt32 qp, KelInt16 dcValue, KelInvTrans4x4Fn invTrans) {
    KelDequant4x4_SSE2_(src, srcStride, dst, dstStride, qp);
    // Must follow the dequantiser, which writes dst[0] too, and precede the transform. dcValue is
    // used unscaled, so it has to arrive already dequantised.
    dst[0] = dcValue;
    invTrans(dst, dstStride, dst, dstStride);
}

void KelDequantInvTrans8x8_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp) {
    KelDequant8x8_SSE2_(src, srcStride, dst, dstStride, qp);
    KelInvTrans8x8_SSE2_(dst, dstStride, dst, dstStride);
}

void KelDequantInvTrans4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp) {
    // A lone level 5 at qp 28 spreads as 5, then scales to (5 * 256 + 2) >> 2 = 320.
    KelInvTrans4x4Dc_(src, srcStride, dst, dstStride);
    KelDequant4x4Dc_(dst, dstStride, dst, dstStride, qp);
}

// Keeps the scaled levels in 32 bits: a level of a conforming stream scaled at
// a high qp (57 x 576 at qp 35) does not fit 16 bits, while the halved sums do.
void KelDequantInvTrans2x2Dc_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp) {
    const KelInt32 s = kelTblInvV4x4AllQp[qp][0];
    // Four levels of -32768 at qp 51 (scale 3584) sum to about -470 million, which still fits.
    const KelInt32 e0 = src[0] * s, e1 = src[1] * s, e2 = src[2] * s, e3 = src[3] * s;
    dst[0] = Store((e0 + e1 + e2 + e3) >> 1);
    dst[1] = Store((e0 - e1 + e2 - e3) >> 1);
    dst[2] = Store((e0 + e1 - e2 - e3) >> 1);
    dst[3] = Store((e0 - e1 - e2 + e3) >> 1);
}

// Exchanges the pointers only; no coefficients move.
void KelSwapPtrsInt16(KelInt16 **first, KelInt16 **second) { std::swap(*first, *second); }
