#include "Kel/Video/H264/Codec/Encoder/KelH264EncCabac.h"

#include <cstring>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncScan.h"

namespace {

// The next 16 produced bits of c->low (its top ones, with the carry above
// them) become the held chunk; the one held before is written unless it and
// the all-ones chunks after it may still take a carry.
[[gnu::noinline]] void TakeChunk(KelEncCabac *c, KelBitstream *bs) {
    const KelUint32 shift = c->queued - 6;
    const KelUint32 v = static_cast<KelUint32>(c->low >> shift);
    c->low &= (KelUint64{1} << shift) - 1;
    c->queued -= 16;
    const KelUint32 carry = v >> 16, bits = v & 0xFFFF;
    if (c->chunkBits == 0) {  // the slice's first chunk: no carry reaches it
        c->chunk = bits;
        c->chunkBits = 15;
        c->dropped = 1;
        return;
    }
    if (carry == 0 && bits == 0xFFFF) {
        ++c->ones;
        return;
    }
    KelPutBits(bs, c->chunk + carry, c->chunkBits);
    for (; c->ones != 0; --c->ones) KelPutBits(bs, carry ? 0 : 0xFFFF, 16);
    c->chunk = bits;
    c->chunkBits = 16;
}

// Doublings of range up to 256 or more, low with it.
[[gnu::always_inline]] inline void Renorm(KelEncCabac *c, KelBitstream *bs) {
    if (c->range >= 256) return;
    const KelUint32 s = static_cast<KelUint32>(__builtin_clz(c->range)) - 23;
    c->range <<= s;
    c->low <<= s;
    c->queued += s;
    if (c->queued >= 16) TakeChunk(c, bs);
}

[[gnu::always_inline]] inline void Bin(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 bin) {
    const KelUint32 state = ctx->state;
    const KelUint32 lps = KelCtxRangeLps_(c->range, state);
    c->range -= lps;
    if (bin != (state & 1)) {
        c->low += c->range;
        c->range = lps;
        ctx->state = kelCtxNextState[1][state];
    } else {
        ctx->state = kelCtxNextState[0][state];
    }
    Renorm(c, bs);
}

[[gnu::always_inline]] inline void Bypass(KelEncCabac *c, KelBitstream *bs, KelUint32 bin) {
    c->low = (c->low << 1) + (bin ? c->range : 0);
    if (++c->queued >= 16) TakeChunk(c, bs);
}

// The engine's registers in locals for a run of bins: the context states are
// bytes, and a store through one may alias the engine, which would keep its
// fields in memory from bin to bin. Store() before the engine is used
// elsewhere.
struct Regs {
    KelEncCabac *c;
    KelBitstream *bs;
    KelUint32 range;
    KelUint64 low;
    KelUint32 queued;
    Regs(KelEncCabac *e, KelBitstream *b) : c(e), bs(b), range(e->range), low(e->low), queued(e->queued) {}
    void Store() const {
        c->range = range;
        c->low = low;
        c->queued = queued;
    }
    void Take() {
        Store();
        TakeChunk(c, bs);
        low = c->low;
        queued = c->queued;
    }
    [[gnu::always_inline]] void Bin(KelCtxVar *ctx, KelUint32 bin) {
        const KelUint32 state = ctx->state;
        const KelUint32 lps = KelCtxRangeLps_(range, state);
        range -= lps;
        if (bin != (state & 1)) {
            low += range;
            range = lps;
            ctx->state = kelCtxNextState[1][state];
        } else {
            ctx->state = kelCtxNextState[0][state];
        }
        if (range >= 256) return;
        const KelUint32 s = static_cast<KelUint32>(__builtin_clz(range)) - 23;
        range <<= s;
        low <<= s;
        queued += s;
        if (queued >= 16) Take();
    }
    [[gnu::always_inline]] void Bypass(KelUint32 bin) {
        low = (low << 1) + (bin ? range : 0);
        if (++queued >= 16) Take();
    }
};

// The engine for the element writers of few bins.
struct Direct {
    KelEncCabac *c;
    KelBitstream *bs;
    void Bypass(KelUint32 bin) { ::Bypass(c, bs, bin); }
};

// k-th order Exp-Golomb code of v in bypass bins (the suffix of UEGk).
template <typename E>
void ExpGolomb(E &e, KelUint32 v, KelUint32 k) {
    while (v >= (1u << k)) {
        e.Bypass(1);
        v -= 1u << k;
        ++k;
    }
    e.Bypass(0);
    while (k-- > 0) e.Bypass((v >> k) & 1);
}

// Unary code of v: bin 0 with `first`, bin 1 with `second`, later bins with `rest`.
void Unary(KelEncCabac *c, KelBitstream *bs, KelCtxVar *first, KelCtxVar *second, KelCtxVar *rest, KelUint32 v) {
    Bin(c, bs, first, v != 0);
    if (v == 0) return;
    KelCtxVar *next = second;
    for (KelUint32 k = 1; k < v; ++k) {
        Bin(c, bs, next, 1);
        next = rest;
    }
    Bin(c, bs, next, 0);
}

// The Intra 16x16 part of mb_type after its first bin: the terminating bin,
// the luma bit, the chroma part and the prediction mode (Table 9-36).
void Intra16x16Suffix(KelEncCabac *c, KelBitstream *bs, KelUint32 type, KelCtxVar *cbpLuma, KelCtxVar *chroma1,
                      KelCtxVar *chroma2, KelCtxVar *pred1, KelCtxVar *pred2) {
    KelPutBacLast_(c, bs, 0);
    const KelUint32 t = type - 1;
    const KelUint32 luma = t / 12, chroma = (t % 12) / 4, pred = t % 4;
    Bin(c, bs, cbpLuma, luma);
    Bin(c, bs, chroma1, chroma != 0);
    if (chroma != 0) Bin(c, bs, chroma2, chroma == 2);
    Bin(c, bs, pred1, pred >> 1);
    Bin(c, bs, pred2, pred & 1);
}

}  // namespace

KelEncCabac *KelEncCabacInit_(KelEncCabac *c) {
    c->range = 510;
    c->low = 0;
    c->queued = 0;
    c->chunk = 0;
    c->chunkBits = 0;
    c->ones = 0;
    c->dropped = 0;
    return c;
}

void KelPutBac_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 bin) { Bin(c, bs, ctx, bin); }

void KelPutBacLast_(KelEncCabac *c, KelBitstream *bs, KelUint32 bin) {
    c->range -= 2;
    if (bin) {
        c->low += c->range;
        c->range = 2;
    }
    Renorm(c, bs);
}

void KelPutBypass_(KelEncCabac *c, KelBitstream *bs, KelUint32 bin) { Bypass(c, bs, bin); }

void KelEncCabacEnd_(KelEncCabac *c, KelBitstream *bs) {
    // The produced bits down to bit 8 of codILow, then the stop bit of the
    // slice data in place of its bit 7; the carry settles what is held.
    const KelUint32 n = c->queued + 2;
    const KelUint32 v = static_cast<KelUint32>(c->low >> 8);
    const KelUint32 carry = v >> n, bits = v & ((1u << n) - 1);
    if (c->chunkBits == 0) {
        KelPutBits(bs, bits, n - 1);  // less the dropped first bit
    } else {
        KelPutBits(bs, c->chunk + carry, c->chunkBits);
        for (; c->ones != 0; --c->ones) KelPutBits(bs, carry ? 0 : 0xFFFF, 16);
        KelPutBits(bs, bits, n);
    }
    KelPutBits(bs, 1, 1);
    c->low = 0;
    c->queued = 0;
    c->chunkBits = 0;
    c->dropped = 1;
    KelPutAlignBits(bs, 8, false);
}

KelUint32 KelCalcBitsFromInterval(KelUint32 range) {
    KEL_ASSERT(range >= 1);
    KelUint32 n = 0;
    while (range < 512) {
        range <<= 1;
        ++n;
    }
    return n;
}

KelUint32 KelEncCabacBitCount_(const KelEncCabac *c, const KelBitstream *bs, KelSizeT start) {
    // Bits already written, those held (with the dropped first bit), and the
    // 9 bits of low that the end of the slice still writes.
    return static_cast<KelUint32>(bs->bitPosition - start) + c->chunkBits + 16 * c->ones + c->queued + c->dropped + 9;
}

void KelPutAeMbTypeI_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelUint32 mbType) {
    KEL_ASSERT(inc < 3 && "ctxIncMbTypeBin0 < 3");
    KEL_ASSERT(mbType < 25 && "mbType < 25");
    Bin(c, bs, ctx + inc, mbType != 0);
    if (mbType == 0) return;
    Intra16x16Suffix(c, bs, mbType, ctx + 3, ctx + 4, ctx + 5, ctx + 6, ctx + 7);
}

void KelPutAeMbTypeP_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 mbType) {
    // Bins 1 and 2 of the inter types (type 4 is written as P_8x8).
    static constexpr KelUint8 tblBins[5] = {0, 3, 2, 1, 1};
    if (mbType < 5) {
        Bin(c, bs, ctx, 0);
        const KelUint32 b1 = tblBins[mbType] >> 1, b2 = tblBins[mbType] & 1;
        Bin(c, bs, ctx + 1, b1);
        Bin(c, bs, ctx + (b1 ? 3 : 2), b2);
        return;
    }
    KEL_ASSERT(mbType < 30 && "mbType < 25");
    Bin(c, bs, ctx, 1);
    KelCtxVar *s = ctx + 3;
    Bin(c, bs, s, mbType != 5);
    if (mbType == 5) return;
    Intra16x16Suffix(c, bs, mbType - 5, s + 1, s + 2, s + 2, s + 3, s + 3);
}

void KelPutAeSubMbType_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 subMbType) {
    KEL_ASSERT(subMbType < 4);
    Bin(c, bs, ctx, subMbType == 0);
    if (subMbType == 0) return;
    Bin(c, bs, ctx + 1, subMbType != 1);
    if (subMbType != 1) Bin(c, bs, ctx + 2, subMbType == 2);
}

void KelPutAeCbpLuma_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, const KelUint8 left[2], const KelUint8 up[2],
                      KelUint32 cbp) {
    const KelUint32 b0 = cbp & 1, b1 = (cbp >> 1) & 1, b2 = (cbp >> 2) & 1, b3 = (cbp >> 3) & 1;
    Bin(c, bs, ctx + left[0] + 2 * up[0], b0);
    Bin(c, bs, ctx + (1 - b0) + 2 * up[1], b1);
    Bin(c, bs, ctx + left[1] + 2 * (1 - b0), b2);
    Bin(c, bs, ctx + (1 - b2) + 2 * (1 - b1), b3);
}

void KelPutAeCbpChroma_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc1, KelUint32 inc2,
                        KelUint32 cbpChroma) {
    KEL_ASSERT(cbpChroma < 3);
    Bin(c, bs, ctx + inc1, cbpChroma != 0);
    if (cbpChroma) Bin(c, bs, ctx + inc2, cbpChroma == 2);
}

void KelPutAeMbQpDelta_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelInt32 value) {
    KEL_ASSERT(inc < 2 && "ctxIncQpDeltaBin0 < 2");
    const KelUint32 mapped = value > 0 ? 2 * static_cast<KelUint32>(value) - 1 : static_cast<KelUint32>(-2 * value);
    Unary(c, bs, ctx + inc, ctx + 2, ctx + 3, mapped);
}

void KelPutAeRemIntra4x4PredMode_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 mode) {
    Bin(c, bs, ctx, mode & 1);
    Bin(c, bs, ctx, (mode >> 1) & 1);
    Bin(c, bs, ctx, (mode >> 2) & 1);
}

void KelPutAeChromaPredMode_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelUint32 mode) {
    KEL_ASSERT(inc < 3 && "ctxIncChromaPredModeBin0 < 3");
    KEL_ASSERT(mode <= 3 && "chromaPredMode == 3");
    Bin(c, bs, ctx + inc, mode != 0);
    if (mode == 0) return;
    Bin(c, bs, ctx + 3, mode != 1);
    if (mode != 1) Bin(c, bs, ctx + 3, mode == 3);
}

void KelPutAeRefIdx_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelUint32 value) {
    KEL_ASSERT(inc < 4 && "ctxIncRefIdxBin0 < 4");
    Unary(c, bs, ctx + inc, ctx + 4, ctx + 5, value);
}

void KelPutAeMvd_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc, KelInt32 value) {
    KEL_ASSERT(inc < 3 && "ctxIncMvdBin0 < 3");
    const KelUint32 abs = value < 0 ? static_cast<KelUint32>(-value) : static_cast<KelUint32>(value);
    Bin(c, bs, ctx + inc, abs != 0);
    if (abs == 0) return;
    // Truncated unary prefix of up to 9 ones (uCoff 9), then UEG3 in bypass.
    const KelUint32 prefix = abs < 9 ? abs : 9;
    for (KelUint32 v = 1; v < prefix; ++v) Bin(c, bs, ctx + (v < 4 ? 2 + v : 6), 1);
    if (prefix < 9) {
        Bin(c, bs, ctx + (prefix < 4 ? 2 + prefix : 6), 0);
    } else {
        Direct d{c, bs};
        ExpGolomb(d, abs - 9, 3);
    }
    Bypass(c, bs, value < 0);
}

void KelPutAeMvdRef_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelInt32 value) {
    Bin(c, bs, ctx, value != 0);
    if (value != 0) Bin(c, bs, ctx, value < 0);
}

namespace {

// A residual block of one kind (an 8x8 block, a chroma DC block, or a 4x4
// block), so that the choices by kind leave the loops over bins.
template <bool is8x8, bool chromaDc>
KelUint32 ResidualBlockCabac(KelEncCabac *c, KelBitstream *bs, KelCtxVar *cbf, KelUint32 cbfInc, KelCtxVar *sig,
                             KelCtxVar *last, KelCtxVar *level, const KelInt16 *coef, KelUint32 pitch,
                             KelUint32 first, KelUint32 lastIdx, KelUint8 *count) {
    const KelUint32 n = lastIdx - first + 1;
    // A mask of the non-zero levels, bit i for scan position first + i, with
    // no branch per level; the levels themselves are read where a bit is set.
    KelUint64 sigMask = 0;
    if constexpr (is8x8) {
        for (KelUint32 i = 0; i < n; ++i) {
            const KelUint8 *p = KelTblScanOrder8x8[first + i];
            sigMask |= static_cast<KelUint64>(coef[p[0] + pitch * p[1]] != 0) << i;
        }
    } else if constexpr (chromaDc) {
        for (KelUint32 i = 0; i < n; ++i) {
            const KelUint8 *p = KelTblScanOrder2x2[first + i];
            sigMask |= static_cast<KelUint64>(coef[p[0] + pitch * p[1]] != 0) << i;
        }
    } else {
        // Most blocks are empty: four words of levels tell, before the mask.
        KelUint64 w[4];
        for (KelUint32 y = 0; y < 4; ++y) std::memcpy(&w[y], coef + pitch * y, sizeof w[y]);
        if (first == 1) w[0] &= kelEncNotFirstLane;
        if (first > 1 || (w[0] | w[1] | w[2] | w[3]) != 0)
            sigMask = (KelEncNonZeroZigzag4x4_(coef, pitch) >> first) & ((2u << (lastIdx - first)) - 1);
    }
    const auto value = [&](KelUint32 i) -> KelInt32 {
        const KelUint8 *p = is8x8 ? KelTblScanOrder8x8[first + i]
                            : chromaDc ? KelTblScanOrder2x2[first + i]
                                       : KelTblScanOrder4x4[first + i];
        return coef[p[0] + pitch * p[1]];
    };
    const KelUint32 numSig = static_cast<KelUint32>(__builtin_popcountll(sigMask));
    *count = static_cast<KelUint8>(numSig);
    Regs r(c, bs);
    if (cbf) {
        r.Bin(cbf + cbfInc, numSig != 0);
        if (numSig == 0) {
            r.Store();
            return 0;
        }
    }
    KEL_ASSERT(numSig != 0);
    const KelUint32 lastSig = 63u - static_cast<KelUint32>(__builtin_clzll(sigMask));
    // Significance map up to the last level; at the block's last position
    // both flags are implied.
    for (KelUint32 i = 0; i < lastSig; ++i) {
        const KelUint32 sInc = is8x8 ? tblScfCtxIdxInc8x8[i] : i;
        const KelUint32 significant = static_cast<KelUint32>(sigMask >> i) & 1;
        r.Bin(sig + sInc, significant);
        if (significant) r.Bin(last + (is8x8 ? tblLastScfCtxIdxInc8x8[i] : i), 0);
    }
    if (lastSig + 1 < n) {
        r.Bin(sig + (is8x8 ? tblScfCtxIdxInc8x8[lastSig] : lastSig), 1);
        r.Bin(last + (is8x8 ? tblLastScfCtxIdxInc8x8[lastSig] : lastSig), 1);
    }
    // Levels in reverse scan order. The chroma DC category caps the
    // greater-than-one increment one lower, as the standard's context
    // selection does.
    const KelUint32 maxGt1Inc = chromaDc ? 3 : 4;
    KelUint32 eq1 = 0, gt1 = 0;
    for (KelUint64 m = sigMask; m != 0;) {
        const KelUint32 k = 63u - static_cast<KelUint32>(__builtin_clzll(m));
        m &= ~(1ull << k);
        const KelInt32 v = value(k);
        const KelUint32 absMinus1 = static_cast<KelUint32>(v < 0 ? -v : v) - 1;
        const KelUint32 inc0 = gt1 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4);
        r.Bin(level + inc0, absMinus1 != 0);
        if (absMinus1 != 0) {
            KelCtxVar *rest = level + 5 + (gt1 < maxGt1Inc ? gt1 : maxGt1Inc);
            const KelUint32 prefix = absMinus1 < 14 ? absMinus1 : 14;
            for (KelUint32 b = 1; b < prefix; ++b) r.Bin(rest, 1);
            if (prefix < 14) {
                r.Bin(rest, 0);
            } else {
                ExpGolomb(r, absMinus1 - 14, 0);
            }
            ++gt1;
        } else {
            ++eq1;
        }
        r.Bypass(v < 0);
    }
    r.Store();
    return 1;
}

}  // namespace

KelUint32 KelPutResidualBlockCabac_(KelEncCabac *c, KelBitstream *bs, KelCtxVar *cbf, KelUint32 cbfInc,
                                    KelCtxVar *sig, KelCtxVar *last, KelCtxVar *level, const KelInt16 *coef,
                                    KelUint32 pitch, KelUint32 first, KelUint32 lastIdx, KelUint8 *count) {
    if (lastIdx == 63)
        return ResidualBlockCabac<true, false>(c, bs, cbf, cbfInc, sig, last, level, coef, pitch, first, lastIdx,
                                               count);
    if (lastIdx <= 3)
        return ResidualBlockCabac<false, true>(c, bs, cbf, cbfInc, sig, last, level, coef, pitch, first, lastIdx,
                                               count);
    return ResidualBlockCabac<false, false>(c, bs, cbf, cbfInc, sig, last, level, coef, pitch, first, lastIdx, count);
}
