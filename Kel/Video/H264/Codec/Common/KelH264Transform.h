// Forward residual coding: the 4x4 and 8x8 integer core transforms, the DC
// Hadamard transforms of Intra 16x16 luma and of 4:2:0 chroma, the quantisers
// with their dead-zone offsets, combined macroblock kernels, coded-block
// helpers and the tables they read.
//
// Blocks are signed 16-bit arrays addressed by a first element and a row
// stride in elements. Every stored result keeps its low 16 bits. qp is 0..51.
// A quantiser's result word is the number of non-zero levels, plus 0x80 when
// the level at position 0 is non-zero.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264TRANSFORM_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264TRANSFORM_H

#include <array>

#include "Kel/Utils/KelTypes.h"

struct KelQuantTable {
    KelInt32 qBits[52];
    KelInt32 qpMod6[52];
    KelInt32 offsetInter[52];
    KelInt32 offsetIntra[52];
};

namespace kel_h264_detail {
inline constexpr KelInt32 kQuantA[6] = {13107, 11916, 10082, 9362, 8192, 7282};
inline constexpr KelInt32 kQuantB[6] = {5243, 4660, 4194, 3647, 3355, 2893};
inline constexpr KelInt32 kQuantC[6] = {8066, 7490, 6554, 5825, 5243, 4559};
inline constexpr KelInt32 kQuant8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};
}  // namespace kel_h264_detail

// Position class of an 8x8 coefficient (row i, column j), shared by the
// forward and inverse 8x8 scales.
constexpr int KelPosClass8x8_(int i, int j) {
    if (i % 4 == 0 && j % 4 == 0) return 0;
    if ((i & 1) && (j & 1)) return 1;
    if (i % 4 == 2 && j % 4 == 2) return 2;
    if ((i % 4 == 0 && (j & 1)) || (j % 4 == 0 && (i & 1))) return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (j % 4 == 0 && i % 4 == 2)) return 4;
    return 5;
}

constexpr std::array<std::array<KelInt32, 16>, 6> KelMakeTblV_() {
    using namespace kel_h264_detail;
    std::array<std::array<KelInt32, 16>, 6> t{};
    for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                t[m][4 * i + j] = (i % 2 == 0 && j % 2 == 0) ? kQuantA[m] : ((i & 1) && (j & 1)) ? kQuantB[m] : kQuantC[m];
    return t;
}
constexpr std::array<std::array<KelInt16, 64>, 6> KelMakeTblV8x8_() {
    std::array<std::array<KelInt16, 64>, 6> t{};
    for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                t[m][8 * i + j] = static_cast<KelInt16>(kel_h264_detail::kQuant8[m][KelPosClass8x8_(i, j)]);
    return t;
}
constexpr KelQuantTable KelMakeQuantTable_(int base, bool dc) {
    KelQuantTable t{};
    for (int qp = 0; qp < 52; ++qp) {
        const int k = qp / 6;
        t.qBits[qp] = base + k;
        t.qpMod6[qp] = qp % 6;
        // Inter levels round down from 11/12 of a step: a residual of a
        // good prediction is mostly noise, whose unit levels cost more bits
        // than they win back (measured as quality at equal rate; 1/6 gave
        // 0.03-0.1 dB less on noisy and moving clips).
        t.offsetInter[qp] = dc ? 2 * ((1 << (15 + k)) / 12) : (1 << (base + k)) / 12;
        t.offsetIntra[qp] = dc ? 2 * ((1 << (15 + k)) / 3) : (1 << (base + k)) / 3;
    }
    return t;
}

// 4x4 quantisation multipliers by qp mod 6, raster order.
inline constexpr auto kelTblV = KelMakeTblV_();
// 8x8 quantisation multipliers by qp mod 6, raster order.
inline constexpr auto kelTblV8x8 = KelMakeTblV8x8_();
inline constexpr KelQuantTable kelTblQuant4x4 = KelMakeQuantTable_(15, false);
inline constexpr KelQuantTable kelTblQuant8x8 = KelMakeQuantTable_(16, false);
inline constexpr KelQuantTable kelTblQuantDc = KelMakeQuantTable_(16, true);
inline constexpr KelInt16 tblSign[2] = {1, -1};

void KelTrans4x4_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
// SSE form: 16-bit lanes; equal to the portable variant for every input.
void KelTrans4x4_SSE_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
void KelTrans8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
// SSE2 form in 16-bit lanes: equal while no intermediate leaves 16 bits (residuals of 8-bit samples).
void KelTrans8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
void KelTrans4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride);
void KelTrans2x2Dc_(const KelInt16 *src, KelInt16 *dst);

void KelQuant4x4_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                    KelBool isIntra, KelInt32 *result);
// SSE2 form: saturates each level to 16 bits where the portable variant wraps
// (never reached for 16-bit inputs other than -32768, which is not supported).
void KelQuant4x4_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                       KelBool isIntra, KelInt32 *result);
void KelQuant8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                    KelBool isIntra, KelInt32 *result);
void KelQuant4x4Dc_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                      KelInt32 *result);
void KelQuant2x2Dc_C_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp, KelBool isIntra, KelInt32 *result);
// SSE2 forms of the 8x8 and DC quantisers: the portable results for every input.
void KelQuant8x8_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                       KelBool isIntra, KelInt32 *result);
void KelQuant4x4Dc_SSE2_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                         KelInt32 *result);
void KelQuant2x2Dc_SSE2_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp, KelBool isIntra, KelInt32 *result);

// Transform then quantise; each returns the result word it also stores.
KelInt32 KelTransQuant4x4_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                           KelBool isIntra, KelInt32 *result);
KelInt32 KelTransQuant4x4(KelInt16 *coefs, KelInt32 stride, KelInt32 qp, KelBool isIntra, KelInt32 *result);
KelInt32 KelTransQuant8x8_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                           KelBool isIntra, KelInt32 *result);
KelInt32 KelTransQuant4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                             KelInt32 *result);
KelInt32 KelTransQuant4x4Dc(KelInt16 *coefs, KelInt32 stride, KelInt32 qp, KelInt32 *result);
KelInt32 KelTransQuant2x2Dc_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp, KelBool isIntra, KelInt32 *result);
KelInt32 KelTransQuant2x2Dc(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelInt32 *result);

// One macroblock's luma residual: four 8x8 blocks of 64 (row stride 8), each
// holding four 4x4 blocks; bit k of cbpLuma is set when 8x8 block k has a
// non-zero level.
void KelTransQuantLuma_C_(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelUint8 *cbpLuma);
// One macroblock's chroma residual: Cb as four 4x4 blocks of 16, then Cr.
// A component's flag becomes 2 when one of its blocks has an AC level; it is
// not cleared first.
void KelTransQuantChroma_C_(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelUint8 *cbFlag, KelUint8 *crFlag);
// SSE2 forms of the two above: the same levels and flags whenever no
// transformed coefficient is -32768 (never for residuals of 8-bit samples).
void KelTransQuantLuma_SSE2_(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelUint8 *cbpLuma);
void KelTransQuantChroma_SSE2_(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelUint8 *cbFlag, KelUint8 *crFlag);
// Drops lone unit levels of the two chroma DC groups of four.
void KelZeroCoefChroma_C_(KelInt16 *levels, KelUint8 *flag);
// flags[4 * blockRow + blockColumn] = 1 when the 4x4 block has a non-zero value.
void KelCheckZeroBlksInAnMbInt16_C_(const KelInt16 *coefs, KelInt32 stride, KelUint8 *flags);
// SSE2 forms of the two checks above (the same results for every input).
void KelZeroCoefChroma_SSE2_(KelInt16 *levels, KelUint8 *flag);
void KelCheckZeroBlksInAnMbInt16_SSE2_(const KelInt16 *coefs, KelInt32 stride, KelUint8 *flags);

void KelCoeffRasterToScanOrderConversion_4x4(KelUint8 *dst, const KelUint8 *src, KelBool convert);
void KelCoeffRasterToScanOrderConversion_8x8(KelUint8 *dst, const KelUint8 *src, KelBool convert);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELH264TRANSFORM_H
