#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"

#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

namespace {

inline KelUint32 Bit(KelBitstream *bs) { return KelGetOneBit(bs); }

inline void Renorm(KelDecCabac *c, KelBitstream *bs) {
    while (c->codIRange < 256) {
        c->codIRange = static_cast<KelUint16>(c->codIRange << 1);
        c->codIOffset = static_cast<KelUint16>((c->codIOffset << 1) | Bit(bs));
    }
}

inline KelUint32 Bin(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx) {
    const KelUint32 lps = tblRLps[ctx->pStateIdx][(c->codIRange >> 6) & 3];
    c->codIRange = static_cast<KelUint16>(c->codIRange - lps);
    KelUint32 bin;
    if (c->codIOffset >= c->codIRange) {
        bin = !ctx->valMPS;
        c->codIOffset = static_cast<KelUint16>(c->codIOffset - c->codIRange);
        c->codIRange = static_cast<KelUint16>(lps);
        if (ctx->pStateIdx == 0) ctx->valMPS = static_cast<KelUint16>(1 - ctx->valMPS);
        ctx->pStateIdx = transIdxLPS[ctx->pStateIdx];
    } else {
        bin = ctx->valMPS;
        ctx->pStateIdx = transIdxMPS[ctx->pStateIdx];
    }
    Renorm(c, bs);
    return bin;
}

inline KelUint32 Bypass(KelDecCabac *c, KelBitstream *bs) {
    c->codIOffset = static_cast<KelUint16>((c->codIOffset << 1) | Bit(bs));
    if (c->codIOffset >= c->codIRange) {
        c->codIOffset = static_cast<KelUint16>(c->codIOffset - c->codIRange);
        return 1;
    }
    return 0;
}

inline KelUint32 Terminate(KelDecCabac *c, KelBitstream *bs) {
    c->codIRange = static_cast<KelUint16>(c->codIRange - 2);
    if (c->codIOffset >= c->codIRange) return 1;
    Renorm(c, bs);
    return 0;
}

// Exp-Golomb suffix of order k in bypass bins; stops its prefix at the end
// of the data or at 2^24 (beyond any value a syntax element can take).
KelUint32 ExpGolomb(KelDecCabac *c, KelBitstream *bs, KelUint32 k) {
    KelUint32 value = 0;
    while (k < 24 && !KelH264PastEnd_(bs) && Bypass(c, bs)) {
        value += 1u << k;
        ++k;
    }
    while (k-- > 0) value += Bypass(c, bs) << k;
    return value;
}

// A unary code: its first bin, second bin and all later bins each with their
// context; kUnaryTooLong past `bound` one-bins or past the end of the data.
constexpr KelUint32 kUnaryTooLong = 0xFFFFFFFF;
KelUint32 Unary(KelDecCabac *c, KelBitstream *bs, KelCtxVar *first, KelCtxVar *second, KelCtxVar *rest,
                KelUint32 bound) {
    if (!Bin(c, bs, first)) return 0;
    KelUint32 v = 1;
    KelCtxVar *next = second;
    while (Bin(c, bs, next)) {
        next = rest;
        if (++v > bound || KelH264PastEnd_(bs)) return kUnaryTooLong;
    }
    return v;
}

// The I-slice mb_type after a first bin of 1 (ctx: bins 2 to 5 or 6).
KelUint32 Intra16x16Suffix(KelDecCabac *c, KelBitstream *bs, KelCtxVar *cbpLuma, KelCtxVar *chroma1,
                           KelCtxVar *chroma2, KelCtxVar *pred1, KelCtxVar *pred2) {
    if (Terminate(c, bs)) return 25;
    KelUint32 type = 1 + 12 * Bin(c, bs, cbpLuma);
    if (Bin(c, bs, chroma1)) type += 4 + 4 * Bin(c, bs, chroma2);
    type += 2 * Bin(c, bs, pred1);
    type += Bin(c, bs, pred2);
    return type;
}

}  // namespace

KelDecCabac *KelDecCabacInit_(KelDecCabac *c, KelBitstream *bs) {
    c->codIRange = 510;
    c->codIOffset = static_cast<KelUint16>(KelGetBits(bs, 9));
    c->word = 0;
    return c;
}

KelUint32 KelGetBac_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx) { return Bin(c, bs, ctx); }
KelUint32 KelGetBacLast_(KelDecCabac *c, KelBitstream *bs) { return Terminate(c, bs); }

KelUint32 KelGetAeMbTypeI_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    if (!Bin(c, bs, ctx + inc)) return 0;
    return Intra16x16Suffix(c, bs, ctx + 3, ctx + 4, ctx + 5, ctx + 6, ctx + 7);
}

KelUint32 KelGetAeMbTypeP_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx) {
    static constexpr KelUint8 tblBin[4] = {0, 3, 2, 1};
    if (!Bin(c, bs, ctx)) {
        const KelUint32 b1 = Bin(c, bs, ctx + 1);
        const KelUint32 b2 = Bin(c, bs, ctx + (b1 ? 3 : 2));
        return tblBin[2 * b1 + b2];
    }
    // The intra suffix (contexts from ctx + 3).
    KelCtxVar *s = ctx + 3;
    if (!Bin(c, bs, s)) return 5;
    return 5 + Intra16x16Suffix(c, bs, s + 1, s + 2, s + 2, s + 3, s + 3);
}

KelUint32 KelGetAeSubMbType_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx) {
    if (Bin(c, bs, ctx)) return 0;
    if (!Bin(c, bs, ctx + 1)) return 1;
    return Bin(c, bs, ctx + 2) ? 2 : 3;
}

KelUint32 KelGetAeCbpLuma_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx, const KelUint8 left[2],
                           const KelUint8 up[2]) {
    const KelUint32 b0 = Bin(c, bs, ctx + left[0] + 2 * up[0]);
    const KelUint32 b1 = Bin(c, bs, ctx + (1 - b0) + 2 * up[1]);
    const KelUint32 b2 = Bin(c, bs, ctx + left[1] + 2 * (1 - b0));
    const KelUint32 b3 = Bin(c, bs, ctx + (1 - b2) + 2 * (1 - b1));
    return b0 | b1 << 1 | b2 << 2 | b3 << 3;
}

KelUint32 KelGetAeCbpChroma_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc1, KelUint32 inc2) {
    if (!Bin(c, bs, ctx + inc1)) return 0;
    return 1 + Bin(c, bs, ctx + inc2);
}

KelInt32 KelGetAeMbQpDelta_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    // No delta in -26..25 needs more than 52 one-bins.
    const KelUint32 k = Unary(c, bs, ctx + inc, ctx + 2, ctx + 3, 52);
    if (k == kUnaryTooLong) return kelCabacBadQpDelta;
    return k & 1 ? static_cast<KelInt32>((k + 1) / 2) : -static_cast<KelInt32>(k / 2);
}

KelUint32 KelGetAeRemIntra4x4PredMode_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx) {
    KelUint32 v = Bin(c, bs, ctx);
    v |= Bin(c, bs, ctx) << 1;
    v |= Bin(c, bs, ctx) << 2;
    return v;
}

KelUint32 KelGetAeChromaPredMode_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    if (!Bin(c, bs, ctx + inc)) return 0;
    if (!Bin(c, bs, ctx + 3)) return 1;
    return 2 + Bin(c, bs, ctx + 3);
}

KelUint32 KelGetAeTrans8x8ModeFlag_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    return Bin(c, bs, ctx + inc);
}

KelUint32 KelGetAeRefIdx_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    const KelUint32 v = Unary(c, bs, ctx + inc, ctx + 4, ctx + 5, 32);
    return v == kUnaryTooLong ? kelCabacBadRefIdx : v;
}

KelInt16 KelGetAeMvd_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    if (!Bin(c, bs, ctx + inc)) return 0;
    KelUint32 v = 1;
    while (v < 9 && Bin(c, bs, ctx + (v < 4 ? 2 + v : 6))) ++v;
    if (v >= 9) v += ExpGolomb(c, bs, 3);
    // |mvd| stays within 16 bits in any stream a level allows.
    if (v > 0x7FFF) v = 0x7FFF;
    return static_cast<KelInt16>(Bypass(c, bs) ? -static_cast<KelInt32>(v) : static_cast<KelInt32>(v));
}

KelUint32 KelGetResidualBlockCabac_(KelDecCabac *c, KelBitstream *bs, KelCtxVar *cbf, KelUint32 cbfInc,
                                    KelCtxVar *sig, KelCtxVar *last, KelCtxVar *level, KelInt16 *coef,
                                    KelUint32 pitch, KelUint32 first, KelUint32 lastIdx, KelUint8 *count) {
    *count = 0;
    if (cbf && !Bin(c, bs, cbf + cbfInc)) return 0;
    const bool is8x8 = lastIdx == 63, chromaDc = lastIdx == 3;
    const KelUint32 n = lastIdx - first + 1;
    KelUint8 pos[64];
    KelUint32 numSig = 0;
    KelUint32 i = 0;
    bool ended = false;
    for (; i + 1 < n; ++i) {
        const KelUint32 sInc = is8x8 ? tblScfCtxIdxInc8x8[i] : i;
        if (!Bin(c, bs, sig + sInc)) continue;
        pos[numSig++] = static_cast<KelUint8>(i);
        const KelUint32 lInc = is8x8 ? tblLastScfCtxIdxInc8x8[i] : i;
        if (Bin(c, bs, last + lInc)) {
            ended = true;
            break;
        }
    }
    if (!ended) pos[numSig++] = static_cast<KelUint8>(n - 1);

    const KelUint32 maxGt1Inc = chromaDc ? 3 : 4;
    KelUint32 eq1 = 0, gt1 = 0;
    for (KelUint32 k = numSig; k-- > 0;) {
        const KelUint32 inc0 = gt1 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4);
        KelUint32 abs = 1;
        if (Bin(c, bs, level + inc0)) {
            KelCtxVar *rest = level + 5 + (gt1 < maxGt1Inc ? gt1 : maxGt1Inc);
            KelUint32 prefix = 1;
            while (prefix < 14 && Bin(c, bs, rest)) ++prefix;
            abs = 1 + prefix;
            if (prefix == 14) abs += ExpGolomb(c, bs, 0);
            ++gt1;
        } else {
            ++eq1;
        }
        if (abs > 0x7FFF) abs = 0x7FFF;
        const KelInt32 value = Bypass(c, bs) ? -static_cast<KelInt32>(abs) : static_cast<KelInt32>(abs);
        const KelUint32 idx = first + pos[k];
        const KelUint8 *p = is8x8 ? KelTblScanOrder8x8[idx] : chromaDc ? KelTblScanOrder2x2[idx] : KelTblScanOrder4x4[idx];
        coef[p[0] + pitch * p[1]] = static_cast<KelInt16>(value);
        ++*count;
    }
    return 1;
}
