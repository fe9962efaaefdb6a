/*
 * Turns residual blocks into quantised H.264 levels in plain C++, without vector instructions.
 * Each combined routine transforms from src into dst and then quantises dst in place, so the
 * quantiser must run second and src is left alone when the two differ. All the quantisers funnel
 * into QuantBlock, whose result word the macroblock loops take apart to set their luma and chroma
 * flags. The closing helpers work on finished levels or on per-block flags. Nothing is kept
 * between calls; the only shared data are the constant tables from the header.
 */
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"

#include <array>
#include <cstdlib>

#include "Kel/Utils/KelMisc.h"

namespace {

// Wraps rather than saturates: 40000 becomes -25536. Going through unsigned types makes the cut to
// 16 bits explicit.
inline KelInt16 Store(KelInt32 v) { return static_cast<KelInt16>(static_cast<KelUint16>(static_cast<KelUint32>(v))); }

// One quantised level: sign(x) * ((|x| * mf + offset) >> qBits).
inline KelInt16 QuantOne(KelInt32 x, KelInt32 mf, KelInt32 offset, KelInt32 qBits) {
    // Doubles as the index into tblSign, so it has to be exactly 0 or 1.
    const int neg = x < 0;
    const KelUint32 ax = static_cast<KelUint32>(neg ? -x : x);
    // Shifting the magnitude, not the signed value, rounds both signs towards zero alike. Unsigned
    // 32 bits are enough: 32768 times the largest multiplier, 20972, is about 687 million. With x
    // = -100, mf = 13107, offset = 10922 and qBits = 15 the sum is 1321622, the magnitude 40 and
    // the level -40.
    const KelInt32 mag = static_cast<KelInt32>((ax * static_cast<KelUint32>(mf) + static_cast<KelUint32>(offset)) >> qBits);
    return Store(mag * tblSign[neg]);
}

// Each source element is read before the same position is written, so src and dst may be the same
// block if their strides match. The count is at most 64, for N = 8, and so never runs into the
// 0x80 bit. Two non-zero levels, one of them at position 0, give 0x82.
template <int N, typename Mf>
void QuantBlock(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, const Mf &mf,
                KelInt32 offset, KelInt32 qBits, KelInt32 *result) {
    KelInt32 count = 0;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            const KelInt16 l = QuantOne(src[i * srcStride + j], mf[i * N + j], offset, qBits);
            dst[i * dstStride + j] = l;
            count += l != 0;
        }
    *result = count + (dst[0] != 0 ? 0x80 : 0);
}

}  // namespace

void KelTrans4x4_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    // The first pass goes to a local block, so dst is not touched until all of src has been read;
    // in-place calls depend on this.
    KelInt16 t[16];
    for (int j = 0; j < 4; ++j) {  // down each column
        const KelInt32 x0 = src[j], x1 = src[srcStride + j], x2 = src[2 * srcStride + j], x3 = src[3 * srcStride + j];
        t[j] = Store(x0 + x1 + x2 + x3);
        t[4 + j] = Store(2 * x0 + x1 - x2 - 2 * x3);
        t[8 + j] = Store(x0 - x1 - x2 + x3);
        t[12 + j] = Store(x0 - 2 * x1 + 2 * x2 - x3);
    }
    for (int i = 0; i < 4; ++i) {  // along each row
        const KelInt32 x0 = t[4 * i], x1 = t[4 * i + 1], x2 = t[4 * i + 2], x3 = t[4 * i + 3];
        KelInt16 *d = dst + i * dstStride;
        // A block of all ones has column sums of 4 and ends as 16 here, with every other
        // coefficient 0.
        d[0] = Store(x0 + x1 + x2 + x3);
        d[1] = Store(2 * x0 + x1 - x2 - 2 * x3);
        d[2] = Store(x0 - x1 - x2 + x3);
        d[3] = Store(x0 - 2 * x1 + 2 * x2 - x3);
    }
}

namespace {

// One forward 8x8 pass over x[0..7] (every >> arithmetic).
void Fwd8(const KelInt32 *x, KelInt32 *y) {
    const KelInt32 p0 = x[0] + x[7], p1 = x[1] + x[6], p2 = x[2] + x[5], p3 = x[3] + x[4];
    const KelInt32 p4 = x[3] - x[4], p5 = x[2] - x[5], p6 = x[1] - x[6], p7 = x[0] - x[7];
    const KelInt32 a0 = p0 + p3, a1 = p1 + p2, a2 = p0 - p3, a3 = p1 - p2;
    // Even outputs come from the sums of mirrored inputs, odd ones from the differences. p7 + (p7
    // >> 1) is one and a half times p7, rounded down. The input 4, 0, 0, 0, 0, 0, 0, 0 gives 4, 6,
    // 4, 5, 4, 3, 2, 1.
    const KelInt32 b0 = p5 + p6 + p7 + (p7 >> 1);
    const KelInt32 b1 = p6 + p4 + (p4 >> 1) - p5;
    const KelInt32 b2 = p7 - p4 - p5 - (p5 >> 1);
    const KelInt32 b3 = p7 + p4 - p6 - (p6 >> 1);
    y[0] = a0 + a1;
    y[1] = b0 + (b1 >> 2);
    y[2] = a2 + (a3 >> 1);
    y[3] = b2 + (b3 >> 2);
    y[4] = a0 - a1;
    y[5] = b3 - (b2 >> 2);
    y[6] = (a2 >> 1) - a3;
    y[7] = (b0 >> 2) - b1;
}

}  // namespace

void KelTrans8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    KelInt16 t[64];
    KelInt32 x[8], y[8];
    // The shifts inside Fwd8 round, so swapping the row and column passes can change the low bits
    // of the result.
    for (int i = 0; i < 8; ++i) {  // rows first
        for (int k = 0; k < 8; ++k) x[k] = src[i * srcStride + k];
        Fwd8(x, y);
        for (int k = 0; k < 8; ++k) t[8 * i + k] = Store(y[k]);
    }
    for (int j = 0; j < 8; ++j) {  // then columns
        for (int k = 0; k < 8; ++k) x[k] = t[8 * k + j];
        Fwd8(x, y);
        for (int k = 0; k < 8; ++k) dst[k * dstStride + j] = Store(y[k]);
    }
}

void KelTrans4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride) {
    KelInt16 t[16];
    for (int j = 0; j < 4; ++j) {
        const KelInt32 x0 = src[j], x1 = src[srcStride + j], x2 = src[2 * srcStride + j], x3 = src[3 * srcStride + j];
        t[j] = Store(x0 + x1 + x2 + x3);
        t[4 + j] = Store(x0 + x1 - x2 - x3);
        t[8 + j] = Store(x0 - x1 - x2 + x3);
        t[12 + j] = Store(x0 - x1 + x2 - x3);
    }
    for (int i = 0; i < 4; ++i) {
        const KelInt32 x0 = t[4 * i], x1 = t[4 * i + 1], x2 = t[4 * i + 2], x3 = t[4 * i + 3];
        KelInt16 *d = dst + i * dstStride;
        // Halving happens once, in this second pass, on the full 32-bit sum before it is cut to 16
        // bits. Sixteen inputs of 3 give column sums of 12 and 48 >> 1 = 24 here; an odd negative
        // sum rounds down, -3 to -2.
        d[0] = Store((x0 + x1 + x2 + x3) >> 1);
        d[1] = Store((x0 + x1 - x2 - x3) >> 1);
        d[2] = Store((x0 - x1 - x2 + x3) >> 1);
        d[3] = Store((x0 - x1 + x2 - x3) >> 1);
    }
}

void KelTrans2x2Dc_(const KelInt16 *src, KelInt16 *dst) {
    // All four inputs are copied first, which lets dst be src. The inputs 5, 3, 1, 1 give 10, 2,
    // 6, 2.
    const KelInt32 c0 = src[0], c1 = src[1], c2 = src[2], c3 = src[3];
    dst[0] = Store(c0 + c1 + c2 + c3);
    dst[1] = Store(c0 - c1 + c2 - c3);
    dst[2] = Store(c0 + c1 - c2 - c3);
    dst[3] = Store(c0 - c1 - c2 + c3);
}

void KelQuant4x4_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                    KelBool isIntra, KelInt32 *result) {
    // qp must lie in 0..51, as it indexes the tables directly. The multiplier repeats every 6
    // steps of qp while qBits grows by one, which halves the levels. At qp 28 a coefficient of 50
    // at position 0 gives (409600 + 174762) >> 19 = 1 for intra, but (409600 + 43690) >> 19 = 0
    // for inter.
    const KelInt32 qBits = kelTblQuant4x4.qBits[qp];
    const KelInt32 offset = isIntra ? kelTblQuant4x4.offsetIntra[qp] : kelTblQuant4x4.offsetInter[qp];
    QuantBlock<4>(src, srcStride, dst, dstStride, kelTblV[qp % 6], offset, qBits, result);
}

void KelQuant8x8_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                    KelBool isIntra, KelInt32 *result) {
    // This table starts at 16 bits, one more than the 4x4 table, to match the 8x8 multipliers.
    const KelInt32 qBits = kelTblQuant8x8.qBits[qp];
    const KelInt32 offset = isIntra ? kelTblQuant8x8.offsetIntra[qp] : kelTblQuant8x8.offsetInter[qp];
    QuantBlock<8>(src, srcStride, dst, dstStride, kelTblV8x8[qp % 6], offset, qBits, result);
}

void KelQuant4x4Dc_C_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                      KelInt32 *result) {
    // Every input is a DC value, taken from position 0 of some block, so the position 0 multiplier
    // applies to all sixteen. The shift is one bit longer than for 4x4 blocks and the offset
    // doubled to match. There is no inter case: the intra offset is used throughout.
    const KelInt32 mf[16] = {kelTblV[qp % 6][0], kelTblV[qp % 6][0], kelTblV[qp % 6][0], kelTblV[qp % 6][0],
                             kelTblV[qp % 6][0], kelTblV[qp % 6][0], kelTblV[qp % 6][0], kelTblV[qp % 6][0],
                             kelTblV[qp % 6][0], kelTblV[qp % 6][0], kelTblV[qp % 6][0], kelTblV[qp % 6][0],
                             kelTblV[qp % 6][0], kelTblV[qp % 6][0], kelTblV[qp % 6][0], kelTblV[qp % 6][0]};
    QuantBlock<4>(src, srcStride, dst, dstStride, mf, kelTblQuantDc.offsetIntra[qp], kelTblQuantDc.qBits[qp], result);
}

void KelQuant2x2Dc_C_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp, KelBool isIntra, KelInt32 *result) {
    const KelInt32 mf = kelTblV[qp % 6][0];
    const KelInt32 mfs[4] = {mf, mf, mf, mf};
    const KelInt32 offset = isIntra ? kelTblQuantDc.offsetIntra[qp] : kelTblQuantDc.offsetInter[qp];
    QuantBlock<2>(src, 2, dst, 2, mfs, offset, kelTblQuantDc.qBits[qp], result);
}

KelInt32 KelTransQuant4x4_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                           KelBool isIntra, KelInt32 *result) {
    // When dst is separate, it serves as the working buffer, so no extra block is needed between
    // the steps.
    KelTrans4x4_C_(src, srcStride, dst, dstStride);
    KelQuant4x4_C_(dst, dstStride, dst, dstStride, qp, isIntra, result);
    return *result;
}

KelInt32 KelTransQuant4x4(KelInt16 *coefs, KelInt32 stride, KelInt32 qp, KelBool isIntra, KelInt32 *result) {
    return KelTransQuant4x4_(coefs, stride, coefs, stride, qp, isIntra, result);
}

KelInt32 KelTransQuant8x8_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                           KelBool isIntra, KelInt32 *result) {
    KelTrans8x8_C_(src, srcStride, dst, dstStride);
    KelQuant8x8_C_(dst, dstStride, dst, dstStride, qp, isIntra, result);
    return *result;
}

KelInt32 KelTransQuant4x4Dc_(const KelInt16 *src, KelInt32 srcStride, KelInt16 *dst, KelInt32 dstStride, KelInt32 qp,
                             KelInt32 *result) {
    KelTrans4x4Dc_(src, srcStride, dst, dstStride);
    KelQuant4x4Dc_C_(dst, dstStride, dst, dstStride, qp, result);
    return *result;
}

KelInt32 KelTransQuant4x4Dc(KelInt16 *coefs, KelInt32 stride, KelInt32 qp, KelInt32 *result) {
    return KelTransQuant4x4Dc_(coefs, stride, coefs, stride, qp, result);
}

KelInt32 KelTransQuant2x2Dc_(const KelInt16 *src, KelInt16 *dst, KelInt32 qp, KelBool isIntra, KelInt32 *result) {
    KelTrans2x2Dc_(src, dst);
    KelQuant2x2Dc_C_(dst, dst, qp, isIntra, result);
    return *result;
}

KelInt32 KelTransQuant2x2Dc(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelInt32 *result) {
    return KelTransQuant2x2Dc_(coefs, coefs, qp, isIntra, result);
}

void KelTransQuantLuma_C_(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelUint8 *cbpLuma) {
    // First elements of the four 4x4 blocks in an 8x8 block with 8 elements per row: 32 is the
    // start of row 4. Block b = 3 of k = 2 begins at element 128 + 36 = 164.
    static constexpr int kOffsets[4] = {0, 4, 32, 36};
    *cbpLuma = 0;
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b) {
            KelInt32 result = 0;
            KelTransQuant4x4(coefs + 64 * k + kOffsets[b], 8, qp, isIntra, &result);
            // The mask removes only the 0x80 marker. The count itself includes position 0, so a
            // block with nothing but a DC level still sets its bit.
            if ((result & 0x7F) != 0) *cbpLuma = static_cast<KelUint8>(*cbpLuma | (1u << k));
        }
}

void KelTransQuantChroma_C_(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelUint8 *cbFlag, KelUint8 *crFlag) {
    for (int b = 0; b < 4; ++b) {
        KelUint8 *flags[2] = {cbFlag, crFlag};
        for (int c = 0; c < 2; ++c) {
            KelInt32 result = 0;
            KelTransQuant4x4(coefs + 64 * c + 16 * b, 4, qp, isIntra, &result);
            const KelInt32 count = result & 0x7F;
            const KelInt32 dcBit = (result & 0x80) ? 1 : 0;
            // The count includes the DC level, so it equals dcBit exactly when no AC level is
            // left. 0x81 is a lone DC and changes nothing; 0x83 has two AC levels and sets the
            // flag.
            if (count != dcBit) *flags[c] = 2;
        }
    }
}

void KelZeroCoefChroma_C_(KelInt16 *levels, KelUint8 *flag) {
    KelInt32 s1 = 0, s2 = 0;
    for (int i = 0; i < 4; ++i) {
        s1 += std::abs(static_cast<KelInt32>(levels[i]));
        s2 += std::abs(static_cast<KelInt32>(levels[4 + i]));
    }
    // A sum of at most 1 means the group is empty or holds a single level of 1 or -1.
    const bool firstCleared = s1 <= 1;
    if (firstCleared)
        for (int i = 0; i < 4; ++i) levels[i] = 0;
    if (s2 <= 1) {
        for (int i = 4; i < 8; ++i) levels[i] = 0;
        // The flag is cleared only if both groups end up zero; otherwise it keeps its value.
        // Levels 0, -1, 0, 0, 2, 0, 0, 0 lose the -1 but leave the flag as it was.
        if (firstCleared) *flag = 0;
    }
}

void KelCheckZeroBlksInAnMbInt16_C_(const KelInt16 *coefs, KelInt32 stride, KelUint8 *flags) {
    for (int br = 0; br < 4; ++br)
        for (int bc = 0; bc < 4; ++bc) {
            KelUint8 nz = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) nz |= coefs[(4 * br + i) * stride + 4 * bc + j] != 0;
            // Flags are in raster order: br = 1, bc = 2 covers the block starting at row 4, column
            // 8 and lands in flags[6].
            flags[4 * br + bc] = nz;
        }
}

void KelCoeffRasterToScanOrderConversion_4x4(KelUint8 *dst, const KelUint8 *src, KelBool convert) {
    // Entry n is the raster index of the block that is nth in scan order. The map swaps pairs,
    // such as 2 with 4, and is therefore its own inverse.
    static constexpr KelUint8 kMap[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    if (!convert) {
        KEL_ASSERT(src == dst);
        return;
    }
    // dst must not overlap src here: dst[2] is written before src[2] is read for dst[4].
    for (int n = 0; n < 16; ++n) dst[n] = src[kMap[n]];
}

void KelCoeffRasterToScanOrderConversion_8x8(KelUint8 *dst, const KelUint8 *src, KelBool convert) {
    static constexpr KelUint8 kQuads[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    // All four unions are taken before dst is written, so both paths below work in place. A flag
    // set only at raster index 7 belongs to quad 1 and spreads to raster 2, 3, 6 and 7, or to scan
    // positions 4 to 7 when converting.
    KelUint8 ors[4];
    for (int q = 0; q < 4; ++q)
        ors[q] = static_cast<KelUint8>(src[kQuads[q][0]] | src[kQuads[q][1]] | src[kQuads[q][2]] | src[kQuads[q][3]]);
    if (!convert) {
        KEL_ASSERT(src == dst);
        for (int q = 0; q < 4; ++q)
            for (int k = 0; k < 4; ++k) dst[kQuads[q][k]] = ors[q];
        return;
    }
    for (int q = 0; q < 4; ++q)
        for (int k = 0; k < 4; ++k) dst[4 * q + k] = ors[q];
}
