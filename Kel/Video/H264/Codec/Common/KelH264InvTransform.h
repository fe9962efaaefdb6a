// Reconstruction side of residual coding: dequantisation with flat scaling
// matrices, the inverse 4x4 and 8x8 transforms, the inverse DC Hadamard
// transforms and combined kernels. Blocks are signed 16-bit arrays with a row
// stride in elements; stored results keep their low 16 bits.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264INVTRANSFORM_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264INVTRANSFORM_H

#include <array>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"

namespace kel_h264_detail {
// normAdjust4x4 (A, B, C) and normAdjust8x8 by qp mod 6.
inline constexpr KelInt16 kDeq4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                         {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
inline constexpr KelInt16 kDeq8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                         {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                         {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
}  // namespace kel_h264_detail

constexpr std::array<std::array<KelInt16, 8>, 52> KelMakeTblInvV4x4_() {
    std::array<std::array<KelInt16, 8>, 52> t{};
    for (int qp = 0; qp < 52; ++qp)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j) {
                const int m = qp % 6;
                const int v = (i % 2 == 0 && j % 2 == 0) ? kel_h264_detail::kDeq4[m][0]
                              : ((i & 1) && (j & 1))     ? kel_h264_detail::kDeq4[m][1]
                                                         : kel_h264_detail::kDeq4[m][2];
                t[qp][4 * i + j] = static_cast<KelInt16>(v << (qp / 6));
            }
    return t;
}
constexpr std::array<std::array<KelInt16, 32>, 52> KelMakeTblInvV8x8_() {
    std::array<std::array<KelInt16, 32>, 52> t{};
    for (int qp = 0; qp < 52; ++qp)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 8; ++j)
                t[qp][8 * i + j] =
                    static_cast<KelInt16>(kel_h264_detail::kDeq8[qp % 6][KelPosClass8x8_(i, j)] << (qp / 6));
    return t;
}

// 4x4 scale of each qp: rows 0 and 1 (rows 2 and 3 repeat them).
inline constexpr auto kelTblInvV4x4AllQp = KelMakeTblInvV4x4_();
// 8x8 scale of each qp: rows 0 to 3 (rows 4 to 7 repeat them).
inline constexpr auto kelTblInvV8x8AllQp = KelMakeTblInvV8x8_();

using KelInvTrans4x4Fn = void (*)(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);

void KelDequant4x4_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp);
void KelDequant8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp);
void KelDequant4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp);
void KelDequant2x2Dc_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp);

// Standard inverse 4x4 transform (rows first, then columns).
void KelInvTrans4x4_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
// Non-conforming variant: columns first, then rows. Encoder and decoder must
// agree on the variant; it is never chosen automatically.
void KelInvTrans4x4_C_Err_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
// SSE forms: every sum, including h + 32, wraps at 16 bits.
void KelInvTrans4x4_SSE_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
void KelInvTrans4x4_SSE_Err_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
void KelDequant4x4_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp);
// The portable 8x8 dequantiser's results for every input (products in 32 bits, low 16 bits kept).
void KelDequant8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp);
void KelInvTrans8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
// SSE2 form in 16-bit lanes (every sum, including h + 32, wraps at 16 bits).
void KelInvTrans8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
void KelInvTrans4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
void KelInvTrans2x2Dc_(const KelInt16 *src, KelInt16 *dst);

// Dequantisation and inverse transform of one residual block; the dequantiser
// (and the 8x8 inverse transform) are the SSE2 forms (every x86-64 processor
// has SSE2), which give the portable forms' results for every input.
void KelDequantInvTrans4x4_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                            KelInvTrans4x4Fn invTrans);
void KelDequantInvTrans4x4NoDcDequant_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride,
                                       KelInt32 qp, KelInt16 dcValue, KelInvTrans4x4Fn invTrans);
void KelDequantInvTrans8x8_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp);
void KelDequantInvTrans4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp);
void KelDequantInvTrans2x2Dc_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp);

void KelSwapPtrsInt16(KelInt16 **first, KelInt16 **second);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELH264INVTRANSFORM_H
