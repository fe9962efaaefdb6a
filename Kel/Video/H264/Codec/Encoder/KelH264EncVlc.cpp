#include "Kel/Video/H264/Codec/Encoder/KelH264EncVlc.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncScan.h"

namespace {

// A block's codes into the gathered bits, with their count.
struct Codes {
    KelCavlcBits *bits;
    KelUint total = 0;
    void Put(KelUint32 value, KelUint size) {
        KEL_ASSERT(size <= KEL_CODEC_MAX_BITS);
        if (bits->n + size > 32) KelCavlcBitsFlush(bits);
        bits->pending = (bits->pending << size) | (size == 0 ? 0 : value & KelTblCast[size]);
        bits->n += size;
        total += size;
    }
    void Code(const KelVlcCode &code) {
        KEL_ASSERT(code.length != 0);
        Put(code.bits, code.length);
    }
};

// level_prefix (that many zeros, then a one) and a suffix of n bits.
void PutLevel(Codes &c, KelUint prefix, KelUint32 suffix, KelUint suffixBits) {
    const KelUint32 tail = (1u << suffixBits) | (suffix & ((1u << suffixBits) - 1));
    if (prefix + 1 + suffixBits <= 32) return c.Put(tail, prefix + 1 + suffixBits);
    c.Put(0, prefix);
    c.Put(tail, 1 + suffixBits);
}

// The long escape of a level (level_prefix 16 and more): n is the largest
// integer with 2^n not above v + 4096; prefix n + 3 and n suffix bits.
void PutLevelEscape(Codes &c, KelUint32 v) {
    const KelUint32 w = v + 4096;
    KelUint n = 0;
    while ((2u << n) <= w) ++n;
    PutLevel(c, n + 3, w - (1u << n), n);
}

// One level_prefix / level_suffix pair for levelCode at suffixLength.
void PutLevelCode(Codes &c, KelUint32 levelCode, KelUint suffixLength) {
    if (suffixLength == 0) {
        if (levelCode < 14) return PutLevel(c, levelCode, 0, 0);
        if (levelCode < 30) return PutLevel(c, 14, levelCode - 14, 4);
        if (levelCode < 30 + 4096) return PutLevel(c, 15, levelCode - 30, 12);
        return PutLevelEscape(c, levelCode - 30);
    }
    if (levelCode < (15u << suffixLength)) return PutLevel(c, levelCode >> suffixLength, levelCode, suffixLength);
    const KelUint32 v = levelCode - (15u << suffixLength);
    if (v < 4096) return PutLevel(c, 15, v, 12);
    PutLevelEscape(c, v);
}

}  // namespace

KelUint KelPutResidualBlockCavlc(KelBitstream *bs, const KelInt16 *coef, KelUint pitch, KelUint startIdx,
                                 KelUint endIdx, KelUint nCClass, KelUint8 *totalCoeffOut, KelBool is8x8,
                                 KelUint blk8x8Idx) {
    KelCavlcBits bits{bs, 0, 0};
    const KelUint n =
        KelPutResidualBlockCavlcBits(&bits, coef, pitch, startIdx, endIdx, nCClass, totalCoeffOut, is8x8, blk8x8Idx);
    KelCavlcBitsFlush(&bits);
    return n;
}

KelUint KelPutResidualBlockCavlcBits(KelCavlcBits *bits, const KelInt16 *coef, KelUint pitch, KelUint startIdx,
                                     KelUint endIdx, KelUint nCClass, KelUint8 *totalCoeffOut, KelBool is8x8,
                                     KelUint blk8x8Idx) {
    KEL_ASSERT(endIdx < 16 && "idxLast < 16");
    const bool chromaDc = endIdx == 3 && nCClass >= 4;
    // A mask of the block's non-zero positions in scan order, with no branch
    // per coefficient (most positions are zero, and which ones is hard to
    // predict); then the levels from the highest frequency down, one step per
    // non-zero level, and the zeros below each.
    KelUint32 nonZero;
    const KelInt16 *at[16];  // the coefficient of each scan position
    if (is8x8) {
        nonZero = 0;
        for (KelUint i = startIdx; i <= endIdx; ++i) {
            const KelUint8 *p = KelTblScanOrder8x8[4 * i + blk8x8Idx];
            at[i] = coef + p[0] + pitch * p[1];
            nonZero |= static_cast<KelUint32>(*at[i] != 0) << i;
        }
    } else if (chromaDc) {
        nonZero = 0;
        for (KelUint i = startIdx; i <= endIdx; ++i) {
            at[i] = coef + KelTblScanOrder2x2[i][0] + pitch * KelTblScanOrder2x2[i][1];
            nonZero |= static_cast<KelUint32>(*at[i] != 0) << i;
        }
    } else {
        nonZero = KelEncNonZeroZigzag4x4_(coef, pitch) & ~((1u << startIdx) - 1);
        for (KelUint32 m = nonZero; m != 0; m &= m - 1) {
            const KelUint i = static_cast<KelUint>(__builtin_ctz(m));
            at[i] = coef + KelTblScanOrder4x4[i][0] + pitch * KelTblScanOrder4x4[i][1];
        }
    }
    if (endIdx < 15) nonZero &= (2u << endIdx) - 1;
    const KelUint cls = nCClass < 4 ? nCClass : 4;
    Codes c{bits};
    if (nonZero == 0) {  // most blocks: coeff_token alone
        *totalCoeffOut = 0;
        c.Code(KelTblCoeffToken[cls][0][0]);
        return c.total;
    }
    KelInt32 levels[16];
    KelUint runs[16];
    KelUint total = 0;
    const KelUint top = 31u - static_cast<KelUint>(__builtin_clz(nonZero));
    for (KelUint32 m = nonZero; m != 0; ++total) {
        const KelUint i = 31u - static_cast<KelUint>(__builtin_clz(m));
        m &= ~(1u << i);
        const KelUint below = m != 0 ? 31u - static_cast<KelUint>(__builtin_clz(m)) + 1 : startIdx;
        levels[total] = *at[i];
        runs[total] = i - below;
    }
    KEL_ASSERT(total <= endIdx - startIdx + 1 && "totCoefsTemp <= idxLast-idxFirst+1");
    const KelUint totalZeros = top + 1 - startIdx - total;
    KelUint trailingOnes = 0;
    KelUint32 signs = 0;
    while (trailingOnes < total && trailingOnes < 3 && (levels[trailingOnes] == 1 || levels[trailingOnes] == -1)) {
        signs = (signs << 1) | (levels[trailingOnes] < 0);
        ++trailingOnes;
    }
    KEL_ASSERT(total < 17 && "idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4");
    *totalCoeffOut = static_cast<KelUint8>(total);
    const KelVlcCode &token = KelTblCoeffToken[cls][total][trailingOnes];
    KEL_ASSERT(token.length != 0);
    // coeff_token and the trailing ones' signs in one code.
    c.Put((static_cast<KelUint32>(token.bits) << trailingOnes) | signs, token.length + trailingOnes);

    KelUint suffixLength = total > 10 && trailingOnes < 3 ? 1 : 0;
    for (KelUint k = trailingOnes; k < total; ++k) {
        const KelInt32 level = levels[k];
        KelUint32 levelCode = level > 0 ? static_cast<KelUint32>(2 * level - 2) : static_cast<KelUint32>(-2 * level - 1);
        if (k == trailingOnes && trailingOnes < 3) levelCode -= 2;
        PutLevelCode(c, levelCode, suffixLength);
        if (suffixLength == 0) suffixLength = 1;
        const KelUint32 magnitude = static_cast<KelUint32>(level < 0 ? -level : level);
        if (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }

    if (total < endIdx - startIdx + 1) {
        if (chromaDc) {
            KEL_ASSERT(total < 4 && totalZeros < 4 && "totCoefsTemp < 4 && totZeros < 4");
            c.Code(KelTblTotalZerosChromaDc[total - 1][totalZeros]);
        } else {
            KEL_ASSERT(totalZeros < 16 && "totZeros < 16");
            c.Code(KelTblTotalZeros4x4[total - 1][totalZeros]);
        }
    }
    KelUint zerosLeft = totalZeros;
    for (KelUint k = 0; k + 1 < total && zerosLeft > 0; ++k) {
        const KelUint run = runs[k];
        KEL_ASSERT(run < 15 && "runs[i] < 15");
        c.Code(KelTblRunBefore[(zerosLeft < 7 ? zerosLeft : 7) - 1][run]);
        zerosLeft -= run;
    }
    return c.total;
}
