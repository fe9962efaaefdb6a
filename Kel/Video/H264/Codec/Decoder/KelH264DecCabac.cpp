#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"

#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

#include <array>
#include <bit>

namespace {

// codIOffset's lowest bit in KelDecCabac::low; the 16 bits below it hold the
// bits read ahead and the marker.
constexpr KelUint32 kOffsetShift = 17;
constexpr KelUint32 kAheadMask = 0xFFFF;

// Left shifts that bring a range of 2..511 to 256 or more.
constexpr std::array<KelUint8, 512> kRenormShift = [] {
    std::array<KelUint8, 512> t{};
    for (KelUint32 r = 1; r < 512; ++r) {
        KelUint8 n = 0;
        while ((r << n) < 256) ++n;
        t[r] = n;
    }
    return t;
}();

// The engine's state and the slice data it reads, without ties to the
// slice: a function that takes it by pointer copies it into a local of its
// own for a long run of bins (a residual block), so that the state stays in
// registers there.
struct Coder {
    KelUint32 low, range;
    KelSizeT next;
    const KelUint8 *data;
    KelSizeT size, end;

    // Bits taken from the slice data (9 at initialisation, one per
    // renormalising shift and per bypass bin): the position a reader taking
    // them one at a time would have.
    KelSizeT BitsRead() const { return 8 * next - 16 + static_cast<KelSizeT>(std::countr_zero(low)); }
    bool PastEnd() const { return BitsRead() > 8 * end; }

    // Two bytes of the slice data from `next`; bytes past the buffer read as 0.
    KelUint32 Load16() const {
        if (next + 2 <= size) return static_cast<KelUint32>(data[next]) << 8 | data[next + 1];
        return static_cast<KelUint32>(next < size ? data[next] : 0) << 8 | (next + 1 < size ? data[next + 1] : 0);
    }

    // Called once the marker has moved to bit 16 or above (no bit left
    // ahead, or some offset bits not loaded yet): the next 16 bits go where
    // the marker was and below it, with a new marker under them.
    void Refill() {
        const int marker = std::countr_zero(low);
        low += (Load16() << (marker - 15)) + (1u << (marker - 16)) - (1u << marker);
        next += 2;
    }

    void Shift(KelUint32 n) {
        range <<= n;
        low <<= n;
        if (!(low & kAheadMask)) Refill();
    }
};

// The engine during one element or one macroblock's residual: a local
// copy, so that its state stays in registers while contexts are written;
// the destructor stores it back and moves the reader to the bits taken, so
// that callers' end-of-data tests and I_PCM see what the engine has taken.
struct Engine : Coder {
    KelDecCabac *cabac;
    KelBitstream *bs;

    Engine(KelDecCabac *c, KelBitstream *b) : Coder{c->low, c->range, c->next, b->data, b->size, b->end}, cabac(c), bs(b) {}
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    ~Engine() {
        cabac->low = low;
        cabac->range = range;
        cabac->next = next;
        KelBitstreamSetPosition_(bs, BitsRead());
    }
};

// Callers branch on the bin (significance, last, the unary codes), so the
// engine's own choice between the outcomes may be a branch: it goes the
// same way as the caller's and costs no second misprediction.
inline KelUint32 Bin(Coder *c, KelCtxVar *ctx) {
    const KelUint32 state = ctx->state;
    const KelUint32 lps = KelCtxRangeLps_(c->range, state);
    const KelUint32 mpsRange = c->range - lps;
    const KelUint32 scaled = mpsRange << kOffsetShift;
    const KelUint32 isLps = c->low >= scaled ? 1 : 0;
    c->low -= scaled & (0u - isLps);
    const KelUint32 range = isLps ? lps : mpsRange;
    ctx->state = kelCtxNextState[isLps][state];
    const KelUint32 n = kRenormShift[range];
    c->range = range << n;
    c->low <<= n;
    if (!(c->low & kAheadMask)) c->Refill();
    return (state & 1) ^ isLps;
}

// A bypass bin is a coin toss and often used as a number (signs, suffix
// bits): its value comes from the sign of the difference (both values are
// below 2^26, so that sign is exact) rather than from a comparison, which
// compilers turn into a branch that mispredicts half the time.
inline KelUint32 AtOrAbove(KelUint32 low, KelUint32 scaled) {
    return static_cast<KelUint32>(static_cast<KelInt32>(scaled - low - 1) >> 31);
}

inline KelUint32 Bypass(Coder *c) {
    c->low <<= 1;
    if (!(c->low & kAheadMask)) c->Refill();
    const KelUint32 scaled = c->range << kOffsetShift;
    const KelUint32 oneMask = AtOrAbove(c->low, scaled);
    c->low -= scaled & oneMask;
    return oneMask & 1;
}

inline KelUint32 Terminate(Coder *c) {
    c->range -= 2;
    if (c->low >= c->range << kOffsetShift) return 1;
    if (c->range < 256) c->Shift(1);
    return 0;
}

// Exp-Golomb suffix of order k in bypass bins; stops its prefix at the end
// of the data or at 2^24 (beyond any value a syntax element can take).
inline KelUint32 ExpGolomb(Coder *c, KelUint32 k) {
    KelUint32 value = 0;
    while (k < 24 && !c->PastEnd() && Bypass(c)) {
        value += 1u << k;
        ++k;
    }
    while (k-- > 0) value += Bypass(c) << k;
    return value;
}

// A unary code: its first bin, second bin and all later bins each with their
// context; kUnaryTooLong past `bound` one-bins or past the end of the data.
constexpr KelUint32 kUnaryTooLong = 0xFFFFFFFF;
inline KelUint32 Unary(Coder *c, KelCtxVar *first, KelCtxVar *second, KelCtxVar *rest, KelUint32 bound) {
    if (!Bin(c, first)) return 0;
    KelUint32 v = 1;
    KelCtxVar *next = second;
    while (Bin(c, next)) {
        next = rest;
        if (++v > bound || c->PastEnd()) return kUnaryTooLong;
    }
    return v;
}

// The I-slice mb_type after a first bin of 1 (ctx: bins 2 to 5 or 6).
inline KelUint32 Intra16x16Suffix(Coder *c, KelCtxVar *cbpLuma, KelCtxVar *chroma1, KelCtxVar *chroma2,
                                  KelCtxVar *pred1, KelCtxVar *pred2) {
    if (Terminate(c)) return 25;
    KelUint32 type = 1 + 12 * Bin(c, cbpLuma);
    if (Bin(c, chroma1)) type += 4 + 4 * Bin(c, chroma2);
    type += 2 * Bin(c, pred1);
    type += Bin(c, pred2);
    return type;
}

}  // namespace

KelDecCabac *KelDecCabacInit_(KelDecCabac *cabac, KelBitstream *bs) {
    // Offset: the first 9 of 24 bits; 15 bits ahead and the marker below.
    const KelSizeT at = bs->byteIndex;
    const KelUint32 bits = static_cast<KelUint32>(KelBitstreamByte_(bs, at)) << 16 |
                           static_cast<KelUint32>(KelBitstreamByte_(bs, at + 1)) << 8 | KelBitstreamByte_(bs, at + 2);
    cabac->range = 510;
    cabac->low = bits << 2 | 2;
    cabac->next = at + 3;
    { const Engine moveReader(cabac, bs); }
    return cabac;
}

KelUint32 KelGetBac_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx) {
    Engine engine(cabac, bs), *c = &engine;
    return Bin(c, ctx);
}
KelUint32 KelGetBypass_(KelDecCabac *cabac, KelBitstream *bs) {
    Engine engine(cabac, bs), *c = &engine;
    return Bypass(c);
}
KelUint32 KelGetBacLast_(KelDecCabac *cabac, KelBitstream *bs) {
    Engine engine(cabac, bs), *c = &engine;
    return Terminate(c);
}

KelUint32 KelGetAeMbTypeI_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    Engine engine(cabac, bs), *c = &engine;
    if (!Bin(c, ctx + inc)) return 0;
    return Intra16x16Suffix(c, ctx + 3, ctx + 4, ctx + 5, ctx + 6, ctx + 7);
}

KelUint32 KelGetAeMbTypeP_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx) {
    Engine engine(cabac, bs), *c = &engine;
    static constexpr KelUint8 tblBin[4] = {0, 3, 2, 1};
    if (!Bin(c, ctx)) {
        const KelUint32 b1 = Bin(c, ctx + 1);
        const KelUint32 b2 = Bin(c, ctx + (b1 ? 3 : 2));
        return tblBin[2 * b1 + b2];
    }
    // The intra suffix (contexts from ctx + 3).
    KelCtxVar *s = ctx + 3;
    if (!Bin(c, s)) return 5;
    return 5 + Intra16x16Suffix(c, s + 1, s + 2, s + 2, s + 3, s + 3);
}

KelUint32 KelGetAeSubMbType_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx) {
    Engine engine(cabac, bs), *c = &engine;
    if (Bin(c, ctx)) return 0;
    if (!Bin(c, ctx + 1)) return 1;
    return Bin(c, ctx + 2) ? 2 : 3;
}

KelUint32 KelGetAeCbpLuma_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, const KelUint8 left[2],
                           const KelUint8 up[2]) {
    Engine engine(cabac, bs), *c = &engine;
    const KelUint32 b0 = Bin(c, ctx + left[0] + 2 * up[0]);
    const KelUint32 b1 = Bin(c, ctx + (1 - b0) + 2 * up[1]);
    const KelUint32 b2 = Bin(c, ctx + left[1] + 2 * (1 - b0));
    const KelUint32 b3 = Bin(c, ctx + (1 - b2) + 2 * (1 - b1));
    return b0 | b1 << 1 | b2 << 2 | b3 << 3;
}

KelUint32 KelGetAeCbpChroma_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc1, KelUint32 inc2) {
    Engine engine(cabac, bs), *c = &engine;
    if (!Bin(c, ctx + inc1)) return 0;
    return 1 + Bin(c, ctx + inc2);
}

KelInt32 KelGetAeMbQpDelta_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    Engine engine(cabac, bs), *c = &engine;
    // No delta in -26..25 needs more than 52 one-bins.
    const KelUint32 k = Unary(c, ctx + inc, ctx + 2, ctx + 3, 52);
    if (k == kUnaryTooLong) return kelCabacBadQpDelta;
    return k & 1 ? static_cast<KelInt32>((k + 1) / 2) : -static_cast<KelInt32>(k / 2);
}

KelUint32 KelGetAeRemIntra4x4PredMode_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx) {
    Engine engine(cabac, bs), *c = &engine;
    KelUint32 v = Bin(c, ctx);
    v |= Bin(c, ctx) << 1;
    v |= Bin(c, ctx) << 2;
    return v;
}

KelUint32 KelGetAeChromaPredMode_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    Engine engine(cabac, bs), *c = &engine;
    if (!Bin(c, ctx + inc)) return 0;
    if (!Bin(c, ctx + 3)) return 1;
    return 2 + Bin(c, ctx + 3);
}

KelUint32 KelGetAeTrans8x8ModeFlag_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    Engine engine(cabac, bs), *c = &engine;
    return Bin(c, ctx + inc);
}

KelUint32 KelGetAeRefIdx_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    Engine engine(cabac, bs), *c = &engine;
    const KelUint32 v = Unary(c, ctx + inc, ctx + 4, ctx + 5, 32);
    return v == kUnaryTooLong ? kelCabacBadRefIdx : v;
}

KelInt16 KelGetAeMvd_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *ctx, KelUint32 inc) {
    Engine engine(cabac, bs), *c = &engine;
    if (!Bin(c, ctx + inc)) return 0;
    KelUint32 v = 1;
    while (v < 9 && Bin(c, ctx + (v < 4 ? 2 + v : 6))) ++v;
    if (v >= 9) v += ExpGolomb(c, 3);
    // |mvd| stays within 16 bits in any stream a level allows.
    if (v > 0x7FFF) v = 0x7FFF;
    return static_cast<KelInt16>(Bypass(c) ? -static_cast<KelInt32>(v) : static_cast<KelInt32>(v));
}

namespace {

// The significance map and levels of one coded block; the block's kind is a
// template argument so that each kind's loop carries no tests of it.
enum class BlockKind { ChromaDc, Block4x4, Block8x8 };
template <BlockKind kKind>
KelUint8 ResidualLevels(Coder *c, KelCtxVar *sig, KelCtxVar *last, KelCtxVar *level, KelInt16 *coef,
                        KelUint32 pitch, KelUint32 first, KelUint32 n) {
    constexpr bool is8x8 = kKind == BlockKind::Block8x8;
    KelUint8 pos[64];
    KelUint32 numSig = 0;
    bool ended = false;
    for (KelUint32 i = 0; i + 1 < n; ++i) {
        if (!Bin(c, sig + (is8x8 ? tblScfCtxIdxInc8x8[i] : i))) continue;
        pos[numSig++] = static_cast<KelUint8>(i);
        if (Bin(c, last + (is8x8 ? tblLastScfCtxIdxInc8x8[i] : i))) {
            ended = true;
            break;
        }
    }
    if (!ended) pos[numSig++] = static_cast<KelUint8>(n - 1);

    constexpr KelUint32 maxGt1Inc = kKind == BlockKind::ChromaDc ? 3 : 4;
    KelUint32 eq1 = 0, gt1 = 0;
    for (KelUint32 k = numSig; k-- > 0;) {
        const KelUint32 inc0 = gt1 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4);
        KelUint32 abs = 1;
        if (Bin(c, level + inc0)) {
            KelCtxVar *rest = level + 5 + (gt1 < maxGt1Inc ? gt1 : maxGt1Inc);
            KelUint32 prefix = 1;
            while (prefix < 14 && Bin(c, rest)) ++prefix;
            abs = 1 + prefix;
            if (prefix == 14) abs += ExpGolomb(c, 0);
            ++gt1;
        } else {
            ++eq1;
        }
        if (abs > 0x7FFF) abs = 0x7FFF;
        // The sign without a branch: negation is (abs ^ -1) + 1.
        const KelUint32 negative = Bypass(c);
        const KelInt32 value = static_cast<KelInt32>((abs ^ (0u - negative)) + negative);
        const KelUint32 idx = first + pos[k];
        const KelUint8 *p = is8x8                             ? KelTblScanOrder8x8[idx]
                            : kKind == BlockKind::ChromaDc ? KelTblScanOrder2x2[idx]
                                                             : KelTblScanOrder4x4[idx];
        coef[p[0] + pitch * p[1]] = static_cast<KelInt16>(value);
    }
    return static_cast<KelUint8>(numSig);
}

}  // namespace

namespace {

KelUint32 Block(Coder *outer, KelCtxVar *cbf, KelUint32 cbfInc, KelCtxVar *sig, KelCtxVar *last, KelCtxVar *level,
                KelInt16 *coef, KelUint32 pitch, KelUint32 first, KelUint32 lastIdx, KelUint8 *count) {
    Coder local = *outer, *c = &local;
    *count = 0;
    KelUint32 coded = 0;
    if (!cbf || Bin(c, cbf + cbfInc)) {
        coded = 1;
        const KelUint32 n = lastIdx - first + 1;
        if (lastIdx == 63) {
            *count = ResidualLevels<BlockKind::Block8x8>(c, sig, last, level, coef, pitch, first, n);
        } else if (lastIdx == 3) {
            *count = ResidualLevels<BlockKind::ChromaDc>(c, sig, last, level, coef, pitch, first, n);
        } else {
            *count = ResidualLevels<BlockKind::Block4x4>(c, sig, last, level, coef, pitch, first, n);
        }
    }
    outer->low = local.low;
    outer->range = local.range;
    outer->next = local.next;
    return coded;
}

// Context slots of each residual block category: Intra 16x16 DC, Intra
// 16x16 AC, luma 4x4, chroma DC, chroma AC, luma 8x8.
struct Category {
    int cbf, sig, last, level;
};
constexpr Category kCat[6] = {
    {KEL_CTX_CBF + 0, 81, 157, 233},  {KEL_CTX_CBF + 4, 96, 172, 243},  {KEL_CTX_CBF + 8, 110, 186, 253},
    {KEL_CTX_CBF + 12, 140, 216, 273}, {KEL_CTX_CBF + 16, 143, 219, 282}, {-1, 125, 201, 263},
};

KelUint32 CategoryBlock(Coder *c, KelSlice *s, int cat, KelUint32 cbfInc, KelInt16 *coef, KelUint32 pitch,
                        KelUint32 first, KelUint32 last, KelUint8 *count) {
    KelCtxVar *x = s->ctxVars.ctx;
    const Category &k = kCat[cat];
    return Block(c, k.cbf >= 0 ? x + k.cbf : nullptr, cbfInc, x + k.sig, x + k.last, x + k.level, coef, pitch, first,
                 last, count);
}

}  // namespace

KelUint32 KelGetResidualBlockCabac_(KelDecCabac *cabac, KelBitstream *bs, KelCtxVar *cbf, KelUint32 cbfInc,
                                    KelCtxVar *sig, KelCtxVar *last, KelCtxVar *level, KelInt16 *coef,
                                    KelUint32 pitch, KelUint32 first, KelUint32 lastIdx, KelUint8 *count) {
    Engine engine(cabac, bs), *c = &engine;
    return Block(c, cbf, cbfInc, sig, last, level, coef, pitch, first, lastIdx, count);
}

void KelGetResidualCabac_(KelSlice *s, KelMb *mb) {
    Engine engine(&s->cabac, &s->bs), *c = &engine;
    KelInt16 *luma = &s->lumaLevels[0][0];
    const bool i16 = mb->mode == KEL_CODEC_MB_INTRA16x16;
    KelUint8 n = 0;
    if (i16) mb->cbfDc[0] = static_cast<KelUint8>(CategoryBlock(c, s, 0, s->ctxIncCbfDc[0], s->dcY, 4, 0, 15, &n));
    for (KelUint32 b8 = 0; b8 < 4; ++b8) {
        if (!(s->cbpY >> b8 & 1)) continue;
        const KelUint32 x8 = 2 * (b8 & 1), y8 = 2 * (b8 >> 1);
        if (mb->transform8x8) {
            CategoryBlock(c, s, 5, 0, luma + 4 * x8 + 64 * y8, 16, 0, 63, &n);
            for (KelUint32 q = 0; q < 4; ++q) {
                const KelUint32 blk = 4 * b8 + q;
                mb->cbf[blk] = 1;
                mb->totalCoeff[blk] = n;
                mb->nonZero[blk] = n ? 1 : 0;
                s->cbfGridY[5 * (y8 + (q >> 1) + 1) + x8 + (q & 1) + 1] = 1;
            }
            continue;
        }
        for (KelUint32 q = 0; q < 4; ++q) {
            const KelUint32 blk = 4 * b8 + q;
            const KelUint32 x = x8 + (q & 1), y = y8 + (q >> 1);
            const KelUint32 g = 5 * (y + 1) + x + 1;
            const KelUint32 coded = CategoryBlock(c, s, i16 ? 1 : 2, KelCtxIncCbf_(s->cbfGridY, g, 5),
                                                  luma + 4 * x + 64 * y, 16, i16 ? 1 : 0, 15, &n);
            s->cbfGridY[g] = static_cast<KelUint8>(coded);
            mb->cbf[blk] = static_cast<KelUint8>(coded);
            mb->totalCoeff[blk] = mb->nonZero[blk] = n;
        }
    }
    if (s->cbpC == 0) return;
    mb->cbfDc[1] = static_cast<KelUint8>(CategoryBlock(c, s, 3, s->ctxIncCbfDc[1], s->dcU, 2, 0, 3, &n));
    mb->cbfDc[2] = static_cast<KelUint8>(CategoryBlock(c, s, 3, s->ctxIncCbfDc[2], s->dcV, 2, 0, 3, &n));
    if (s->cbpC < 2) return;
    for (int p = 0; p < 2; ++p) {
        KelUint8 *grid = p == 0 ? s->cbfGridCb : s->cbfGridCr;
        KelInt16 *plane = p == 0 ? &s->chromaLevelsU[0][0] : &s->chromaLevelsV[0][0];
        for (KelUint32 b = 0; b < 4; ++b) {
            const KelUint32 g = 3 * ((b >> 1) + 1) + (b & 1) + 1;
            const KelUint32 coded = CategoryBlock(c, s, 4, KelCtxIncCbf_(grid, g, 3),
                                                  plane + 4 * (b & 1) + 32 * (b >> 1), 8, 1, 15, &n);
            grid[g] = static_cast<KelUint8>(coded);
            mb->cbf[16 + 4 * p + b] = static_cast<KelUint8>(coded);
            mb->totalCoeff[16 + 4 * p + b] = n;
        }
    }
}
