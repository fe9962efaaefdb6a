#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncScan.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

inline KelInt16 Wrap(KelInt32 v) { return static_cast<KelInt16>(static_cast<KelUint16>(static_cast<KelUint32>(v))); }
inline KelInt16 Sat16(KelInt32 v) { return static_cast<KelInt16>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The inverse 2x2 transform of four scaled chroma DC values: 32-bit sums,
// halved, kept to 16 bits.
void InvHadamard2x2(const KelInt16 *scaled, KelInt16 *inv) {
    const KelInt32 e0 = scaled[0], e1 = scaled[1], e2 = scaled[2], e3 = scaled[3];
    inv[0] = Wrap((e0 + e1 + e2 + e3) >> 1);
    inv[1] = Wrap((e0 - e1 + e2 - e3) >> 1);
    inv[2] = Wrap((e0 + e1 - e2 - e3) >> 1);
    inv[3] = Wrap((e0 - e1 - e2 + e3) >> 1);
}

// dst += src over an n x m area, 16-bit wrapping.
void AddPlane(KelInt16 *dst, KelInt32 dstPitch, const KelInt16 *src, KelInt32 srcPitch, int w, int h) {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) dst[r * dstPitch + c] = Wrap(dst[r * dstPitch + c] + src[r * srcPitch + c]);
}

// Dequantised luma of the whole macroblock into the coefficient plane, with
// the reference layer's coefficients added when ref is given.
void DequantLuma(const KelEncReconKernels &k, const KelH264EncSlice *slice, const KelEncReconArgs &a, bool withRef) {
    const KelEncResidualWs &w = slice->ws;
    if (a.transform8x8) {
        for (int g = 0; g < 4; ++g) {
            const int off = 8 * (g / 2) * a.coef.pitchY + 8 * (g % 2);
            k.dequant8x8(w.coefY + 64 * g, 8, a.coef.y + off, a.coef.pitchY, static_cast<KelInt32>(a.qpY));
            if (withRef) AddPlane(a.coef.y + off, a.coef.pitchY, a.ref.y + 8 * (g / 2) * a.ref.pitchY + 8 * (g % 2),
                                  a.ref.pitchY, 8, 8);
        }
    } else {
        for (int b = 0; b < 16; ++b) {
            const int x = KelEncBlkX_(b), y = KelEncBlkY_(b);
            k.dequant4x4(w.coefY + KelEncBlkLevelOffset_(b), 8, a.coef.y + y * a.coef.pitchY + x, a.coef.pitchY,
                         static_cast<KelInt32>(a.qpY));
            if (withRef) AddPlane(a.coef.y + y * a.coef.pitchY + x, a.coef.pitchY, a.ref.y + y * a.ref.pitchY + x,
                                  a.ref.pitchY, 4, 4);
        }
    }
}

// Inverse transforms of the luma from the coefficient plane into the
// residual plane, reconstructing each block at once when `recon`.
void InvLuma(const KelEncReconKernels &k, const KelH264EncSlice *slice, const KelEncReconArgs &a, bool recon) {
    if (a.transform8x8) {
        for (int g = 0; g < 4; ++g) {
            const int x = 8 * (g % 2), y = 8 * (g / 2);
            KelInt16 *res = a.res.y + y * a.res.pitchY + x;
            k.invTrans8x8(a.coef.y + y * a.coef.pitchY + x, a.coef.pitchY, res, a.res.pitchY);
            if (recon) k.addClip(slice->ws.predY + 16 * y + x, 16, res, a.res.pitchY, a.rec.y + y * a.rec.pitchY + x,
                                 a.rec.pitchY, 8);
        }
    } else {
        for (int b = 0; b < 16; ++b) {
            const int x = KelEncBlkX_(b), y = KelEncBlkY_(b);
            KelInt16 *res = a.res.y + y * a.res.pitchY + x;
            slice->slice.invTrans4x4Fn(a.coef.y + y * a.coef.pitchY + x, a.coef.pitchY, res, a.res.pitchY);
            if (recon) k.addClip(slice->ws.predY + 16 * y + x, 16, res, a.res.pitchY, a.rec.y + y * a.rec.pitchY + x,
                                 a.rec.pitchY, 4);
        }
    }
}

// Whether rows x 4 levels (pitch in elements) are all zero.
bool ZeroLevels(const KelInt16 *l, KelInt32 pitch, int rows, int quads) {
    KelUint64 any = 0;
    for (int r = 0; r < rows; ++r)
        for (int q = 0; q < quads; ++q) {
            KelUint64 v;
            std::memcpy(&v, l + r * pitch + 4 * q, sizeof v);
            any |= v;
        }
    return any == 0;
}

// Whether `blocks` contiguous blocks of 16 levels have no level past
// position 0: read a word of four levels at a time from the levels
// themselves (a copy with position 0 cleared would store a 16-bit value that
// the word loads after it could not take from the store buffer).
// (Word by word: copied as one block of four words, the levels went through
// the stack in vector registers before their words were loaded.)
bool ZeroAc(const KelInt16 *levels, int blocks) {
    KelUint64 first = 0, rest = 0;
    const auto word = [&](int at) {
        KelUint64 v;
        std::memcpy(&v, levels + at, sizeof v);
        return v;
    };
#pragma GCC unroll 4
    for (int b = 0; b < blocks; ++b) {
        first |= word(16 * b);
        rest |= word(16 * b + 4) | word(16 * b + 8) | word(16 * b + 12);
    }
    return ((first & kelEncNotFirstLane) | rest) == 0;
}

// One inverse 4x4 pass over v[0], v[step], v[2 step], v[3 step], 16-bit
// wraps throughout.
void Pass4(KelInt16 *v, int step) {
    const KelInt32 d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
    const KelInt16 e0 = Wrap(d0 + d2), e1 = Wrap(d0 - d2), e2 = Wrap((d1 >> 1) - d3), e3 = Wrap(d1 + (d3 >> 1));
    v[0] = Wrap(e0 + e3);
    v[step] = Wrap(e1 + e2);
    v[2 * step] = Wrap(e1 - e2);
    v[3 * step] = Wrap(e0 - e3);
}

template <bool kErr>
void InvGroupC(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    for (int b = 0; b < 4; ++b) {
        const int x = 4 * (b % 2), y = 4 * (b / 2);
        KelInt16 t[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) t[4 * r + c] = src[(y + r) * srcPitch + x + c];
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 4; ++i) {
                if ((pass == 0) != kErr) Pass4(t + 4 * i, 1);  // along row i
                else Pass4(t + i, 4);                         // down column i
            }
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) dst[(y + r) * dstPitch + x + c] = Wrap(Wrap(t[4 * r + c] + 32) >> 6);
    }
}

using InvGroupFn = void (*)(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);

// The group form of the slice's inverse 4x4 transform, or null when it has
// none (the portable forms, whose sums do not all wrap at 16 bits).
InvGroupFn GroupFormOf(const KelEncReconKernels &k, const KelH264EncSlice *slice) {
    if (slice->slice.invTrans4x4Fn == KelInvTrans4x4_SSE_) return k.invTrans4x4Group;
    if (slice->slice.invTrans4x4Fn == KelInvTrans4x4_SSE_Err_) return k.invTrans4x4GroupErr;
    return nullptr;
}

// Which combined form (lumaGroupInv, chromaInv) the slice's inverse 4x4
// transform has: 0 or 1, or -1 for none.
int CombinedFormOf(const KelH264EncSlice *slice) {
    if (slice->slice.invTrans4x4Fn == KelInvTrans4x4_SSE_) return 0;
    if (slice->slice.invTrans4x4Fn == KelInvTrans4x4_SSE_Err_) return 1;
    return -1;
}

// The slice's inverse 4x4 transform of the four blocks of an 8x8 area.
void InvGroup(InvGroupFn group, const KelH264EncSlice *slice, const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst,
              KelInt32 dstPitch) {
    if (group) {
        group(src, srcPitch, dst, dstPitch);
        return;
    }
    for (int b = 0; b < 4; ++b) {
        const int off = 4 * (b % 2), row = 4 * (b / 2);
        slice->slice.invTrans4x4Fn(src + row * srcPitch + off, srcPitch, dst + row * dstPitch + off, dstPitch);
    }
}

// Written out row by row: most coded macroblocks clear a plane or two. A
// plane without gaps between its rows (the usual residual planes) is
// written in 16-byte pieces at fixed offsets, with no row steps.
template <int N>
void ClearPlane(KelInt16 *p, KelInt32 pitch) {
    if (pitch == N) {
#pragma GCC unroll 32
        for (int i = 0; i < N * N / 8; ++i) std::memset(p + 8 * i, 0, 8 * sizeof(KelInt16));
        return;
    }
#pragma GCC unroll 16
    for (int r = 0; r < N; ++r) std::memset(p + r * pitch, 0, N * sizeof(KelInt16));
}

// The luma of the plain path, group by group: a group without levels gets
// zero coefficients and residual without the transforms (which give zeros
// too); at usual rates most groups of a P picture have none. Groups whose
// bit is set in zeroGroups are known to have none and are not read; with
// `othersCoded` the others are taken to have levels without a look (a group
// of zero levels done as one with levels gives the same zeros). In a group
// with levels, blocks without any dequantise to zeros and transform to
// zeros, so the group is done whole.
void LumaSkippingZeros(const KelEncReconKernels &k, const KelH264EncSlice *slice, const KelEncReconArgs &a,
                       KelUint32 zeroGroups, bool othersCoded) {
    const KelEncResidualWs &w = slice->ws;
    const InvGroupFn group = GroupFormOf(k, slice);
    const int combined = a.transform8x8 ? -1 : CombinedFormOf(slice);
    const KelInt32 qp = static_cast<KelInt32>(a.qpY);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        const int gx = 8 * (g % 2), gy = 8 * (g / 2);
        KelInt16 *groupCoef = a.coef.y + gy * a.coef.pitchY + gx, *groupRes = a.res.y + gy * a.res.pitchY + gx;
        const KelInt16 *groupLevels = w.coefY + 64 * g;
        if ((zeroGroups >> g & 1) || (!othersCoded && ZeroLevels(groupLevels, 8, 8, 2))) {
            if (!a.coefScratch) ClearPlane<8>(groupCoef, a.coef.pitchY);
            ClearPlane<8>(groupRes, a.res.pitchY);
            continue;
        }
        if (a.transform8x8) {
            k.dequant8x8(groupLevels, 8, groupCoef, a.coef.pitchY, qp);
            k.invTrans8x8(groupCoef, a.coef.pitchY, groupRes, a.res.pitchY);
            continue;
        }
        // The group's levels lie as its samples do (row pitch 8).
        if (combined >= 0) {
            k.lumaGroupInv[combined](groupLevels, qp, a.coefScratch ? nullptr : groupCoef, a.coef.pitchY, groupRes,
                                     a.res.pitchY);
            continue;
        }
        k.dequant4x4Group(groupLevels, 8, 4, 32, groupCoef, a.coef.pitchY, qp);
        InvGroup(group, slice, groupCoef, a.coef.pitchY, groupRes, a.res.pitchY);
    }
}

// An N x N residual plane copied.
template <int N>
void CopyPlane(const KelInt16 *from, KelInt32 fromPitch, KelInt16 *to, KelInt32 toPitch) {
#pragma GCC unroll 16
    for (int r = 0; r < N; ++r) std::memcpy(to + r * toPitch, from + r * fromPitch, N * sizeof(KelInt16));
}

// n x n prediction samples (pitch predPitch) as the reconstruction: what
// adding a zero residual gives.
void CopyPrediction(const KelUint8 *pred, KelInt32 predPitch, KelUint8 *rec, KelInt32 recPitch, int n) {
    for (int r = 0; r < n; ++r) std::memcpy(rec + r * recPitch, pred + r * predPitch, static_cast<size_t>(n));
}

// The luma of a macroblock without luma levels: zero coefficients and
// residual, the prediction as the samples.
void LumaWithoutLevels(const KelEncResidualWs &w, const KelEncReconArgs &a) {
    if (!a.coefScratch) ClearPlane<16>(a.coef.y, a.coef.pitchY);
    if (a.resUnreadWithoutLevels < 2) ClearPlane<16>(a.res.y, a.res.pitchY);
    CopyPrediction(w.predY, 16, a.rec.y, a.rec.pitchY, 16);
}

// The chroma of a macroblock with cbpC 0, which leaves neither DC levels nor
// levels past position 0 (position 0 of a block's levels is replaced by its
// DC term): zero coefficients, residual and inverse DC values, the
// prediction as the samples.
void ChromaWithoutLevels(KelEncResidualWs &w, const KelEncReconArgs &a) {
    if (!a.coefScratch) {
        ClearPlane<8>(a.coef.cb, a.coef.pitchC);
        ClearPlane<8>(a.coef.cr, a.coef.pitchC);
    }
    if (a.resUnreadWithoutLevels < 2) {
        ClearPlane<8>(a.res.cb, a.res.pitchC);
        ClearPlane<8>(a.res.cr, a.res.pitchC);
    }
    std::memset(w.dcInvCb, 0, sizeof w.dcInvCb);
    std::memset(w.dcInvCr, 0, sizeof w.dcInvCr);
    CopyPrediction(w.predCb, 8, a.rec.cb, a.rec.pitchC, 8);
    CopyPrediction(w.predCr, 8, a.rec.cr, a.rec.pitchC, 8);
}

void ReconWhole(const KelEncReconKernels &k, const KelH264EncSlice *slice, const KelEncReconArgs &a) {
    k.addClip(slice->ws.predY, 16, a.res.y, a.res.pitchY, a.rec.y, a.rec.pitchY, 16);
    k.addClip(slice->ws.predCb, 8, a.res.cb, a.res.pitchC, a.rec.cb, a.rec.pitchC, 8);
    k.addClip(slice->ws.predCr, 8, a.res.cr, a.res.pitchC, a.rec.cr, a.rec.pitchC, 8);
}

// Non-zero indicators of the accumulated luma coefficients, in block scan
// order (an 8x8 group's four entries ORed together from codec version 3 on).
void NonZeroIndicators(const KelH264EncSlice *slice, const KelEncReconArgs &a, KelUint8 *nonZero) {
    KelUint8 raster[16];
    for (int br = 0; br < 4; ++br)
        for (int bc = 0; bc < 4; ++bc) {
            KelUint32 sum = 0;
            for (int c = 0; c < 4; ++c) {
                KelUint8 orv = 0;
                for (int r = 0; r < 4; ++r) {
                    const KelInt16 v = a.coef.y[(4 * br + r) * a.coef.pitchY + 4 * bc + c];
                    const KelInt32 s8 = v < -128 ? -128 : v > 127 ? 127 : v;
                    orv = static_cast<KelUint8>(orv | static_cast<KelUint8>(s8));
                }
                sum += orv;
            }
            raster[4 * br + bc] = static_cast<KelUint8>(2 * sum > 255 ? 255 : 2 * sum);
        }
    if (a.transform8x8 && slice->slice.codecVersion >= 3)
        KelCoeffRasterToScanOrderConversion_8x8(nonZero, raster, true);
    else
        KelCoeffRasterToScanOrderConversion_4x4(nonZero, raster, true);
}

struct Chroma {
    const KelInt16 *levels;
    const KelInt16 *dcLevels;
    KelInt16 *dcInv;
    const KelUint8 *pred;
    KelInt16 *coef, *res;
    KelUint8 *rec;
};

// Chroma of both components with the reference layer's coefficients added
// (DC included, before the inverse 2x2 transform). recon: each
// block is reconstructed at once and its coefficient planes' DC positions
// then get the scaled (accumulated) DC values, which scaled[] returns.
void ChromaWithRef(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a, bool recon,
                   KelInt16 scaled[2][4]) {
    KelEncResidualWs &w = slice->ws;
    const KelInt16 *ref[2] = {a.ref.cb, a.ref.cr};
    Chroma comp[2] = {{w.coefCb, w.dcCb, w.dcInvCb, w.predCb, a.coef.cb, a.res.cb, a.rec.cb},
                      {w.coefCr, w.dcCr, w.dcInvCr, w.predCr, a.coef.cr, a.res.cr, a.rec.cr}};
    for (int c = 0; c < 2; ++c) {
        const KelInt32 s = kelTblInvV4x4AllQp[a.qpC][0];
        for (int i = 0; i < 4; ++i) {
            const int off = 4 * (i / 2) * a.ref.pitchC + 4 * (i % 2);
            scaled[c][i] = Wrap(Wrap(comp[c].dcLevels[i] * s) + ref[c][off]);
        }
        InvHadamard2x2(scaled[c], comp[c].dcInv);
    }
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 2; ++c) {
            KelInt16 *coef = comp[c].coef + 4 * (i / 2) * a.coef.pitchC + 4 * (i % 2);
            k.dequant4x4(comp[c].levels + 16 * i, 4, coef, a.coef.pitchC, static_cast<KelInt32>(a.qpC));
            AddPlane(coef, a.coef.pitchC, ref[c] + 4 * (i / 2) * a.ref.pitchC + 4 * (i % 2), a.ref.pitchC, 4, 4);
            coef[0] = comp[c].dcInv[i];
        }
        for (int c = 0; c < 2; ++c) {
            const KelInt16 *coef = comp[c].coef + 4 * (i / 2) * a.coef.pitchC + 4 * (i % 2);
            KelInt16 *res = comp[c].res + 4 * (i / 2) * a.res.pitchC + 4 * (i % 2);
            slice->slice.invTrans4x4Fn(coef, a.coef.pitchC, res, a.res.pitchC);
        }
        if (recon) {
            for (int c = 0; c < 2; ++c) {
                const int off = 4 * (i / 2) * a.res.pitchC + 4 * (i % 2);
                k.addClip(comp[c].pred + 32 * (i / 2) + 4 * (i % 2), 8, comp[c].res + off, a.res.pitchC,
                          comp[c].rec + 4 * (i / 2) * a.rec.pitchC + 4 * (i % 2), a.rec.pitchC, 4);
            }
            for (int c = 0; c < 2; ++c) comp[c].coef[4 * (i / 2) * a.coef.pitchC + 4 * (i % 2)] = scaled[c][i];
        }
    }
}

// Chroma without a reference layer, component by component: the DC values
// into the workspace and scaled[], the coefficient and residual planes (the
// DC positions holding the inverse DC values). A component without DC and AC
// levels is cleared at once; otherwise its four blocks are dequantised (a
// block without levels gives zeros, position 0 of the levels being replaced
// by the DC) and transformed as one group. Returns bit c set when component
// c (0 Cb, 1 Cr) is all zeros; such a component's residual is cleared only
// with clearZero.
KelUint32 ChromaNoRef(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a,
                      KelInt16 scaled[2][4], bool clearZero = true) {
    KelEncResidualWs &w = slice->ws;
    const InvGroupFn group = GroupFormOf(k, slice);
    const int combined = CombinedFormOf(slice);
    const KelInt32 qp = static_cast<KelInt32>(a.qpC);
    const KelInt16 *levels[2] = {w.coefCb, w.coefCr}, *dcLevels[2] = {w.dcCb, w.dcCr};
    KelInt16 *dcInv[2] = {w.dcInvCb, w.dcInvCr}, *coef[2] = {a.coef.cb, a.coef.cr}, *res[2] = {a.res.cb, a.res.cr};
    KelUint32 zero = 0;
#pragma GCC unroll 2
    for (int c = 0; c < 2; ++c) {
        // Without DC levels the scaled and inverse DC values are zeros.
        KelUint64 dc;
        std::memcpy(&dc, dcLevels[c], sizeof dc);
        if (dc == 0) {
            std::memset(scaled[c], 0, sizeof scaled[c]);
            std::memset(dcInv[c], 0, 4 * sizeof(KelInt16));
        } else {
            KelEncChromaDcInv_(dcLevels[c], a.qpC, scaled[c], dcInv[c]);
            std::memcpy(&dc, dcInv[c], sizeof dc);
        }
        if (dc == 0 && ZeroAc(levels[c], 4)) {
            zero |= 1u << c;
            if (!a.coefScratch) ClearPlane<8>(coef[c], a.coef.pitchC);
            if (clearZero) ClearPlane<8>(res[c], a.res.pitchC);
            continue;
        }
        // A block's 16 levels (row pitch 4) follow the one before.
        if (combined >= 0) {
            k.chromaInv[combined](levels[c], dcInv[c], qp, a.coefScratch ? nullptr : coef[c], a.coef.pitchC, res[c],
                                  a.res.pitchC);
            continue;
        }
        k.dequant4x4Group(levels[c], 4, 16, 32, coef[c], a.coef.pitchC, qp);
        for (int i = 0; i < 4; ++i) coef[c][4 * (i / 2) * a.coef.pitchC + 4 * (i % 2)] = dcInv[c][i];
        InvGroup(group, slice, coef[c], a.coef.pitchC, res[c], a.res.pitchC);
    }
    return zero;
}

// The coefficient planes end with transform-domain values only: the scaled
// DC levels, not the values the inverse transforms used.
void WriteBackDc(const KelEncReconArgs &a, const KelInt16 scaled[2][4]) {
    if (a.coefScratch) return;
    for (int i = 0; i < 4; ++i) {
        a.coef.cb[4 * (i / 2) * a.coef.pitchC + 4 * (i % 2)] = scaled[0][i];
        a.coef.cr[4 * (i / 2) * a.coef.pitchC + 4 * (i % 2)] = scaled[1][i];
    }
}

void AddBaseResidual(const KelH264EncSlice *slice, const KelEncReconArgs &a) {
    AddPlane(a.res.y, a.res.pitchY, slice->ws.blResidualY, 16, 16, 16);
    AddPlane(a.res.cb, a.res.pitchC, slice->ws.blResidualCb, 8, 8, 8);
    AddPlane(a.res.cr, a.res.pitchC, slice->ws.blResidualCr, 8, 8, 8);
}

KelEncReconArgs Args(KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr, KelInt32 coefPitchY, KelInt32 coefPitchC,
                     KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr, KelInt32 resPitchY, KelInt32 resPitchC,
                     KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY, KelInt32 recPitchC,
                     KelUint32 qpY, KelUint32 qpC, KelBool transform8x8) {
    // Every member named: a value-initialised record is cleared whole first
    // (a string instruction on every coded macroblock).
    return {.ref = {nullptr, nullptr, nullptr, 0, 0},
            .coef = {coefY, coefCb, coefCr, coefPitchY, coefPitchC},
            .res = {resY, resCb, resCr, resPitchY, resPitchC},
            .rec = {recY, recCb, recCr, recPitchY, recPitchC},
            .qpY = qpY,
            .qpC = qpC,
            .transform8x8 = transform8x8};
}

}  // namespace

void KelEncDequant8x8_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            dst[i * dstPitch + j] = Sat16((src[i * srcPitch + j] * kelTblInvV8x8AllQp[qp][8 * (i % 4) + j] + 2) >> 2);
}

namespace {
// One pass of the inverse 8x8 transform with every stage kept to 16 bits
// but the last butterfly, returned in 32 bits.
void Inv8(const KelInt16 *d, KelInt32 *o) {
    const KelInt16 e0 = Wrap(d[0] + d[4]);
    const KelInt16 e1 = Wrap(-d[3] + d[5] - d[7] - (d[7] >> 1));
    const KelInt16 e2 = Wrap(d[0] - d[4]);
    const KelInt16 e3 = Wrap(d[1] + d[7] - d[3] - (d[3] >> 1));
    const KelInt16 e4 = Wrap((d[2] >> 1) - d[6]);
    const KelInt16 e5 = Wrap(-d[1] + d[7] + d[5] + (d[5] >> 1));
    const KelInt16 e6 = Wrap(d[2] + (d[6] >> 1));
    const KelInt16 e7 = Wrap(d[3] + d[5] + d[1] + (d[1] >> 1));
    const KelInt16 f0 = Wrap(e0 + e6), f1 = Wrap(e1 + (e7 >> 2)), f2 = Wrap(e2 + e4), f3 = Wrap(e3 + (e5 >> 2));
    const KelInt16 f4 = Wrap(e2 - e4), f5 = Wrap((e3 >> 2) - e5), f6 = Wrap(e0 - e6), f7 = Wrap(e7 - (e1 >> 2));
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

void KelEncInvTrans8x8_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    KelInt16 t[64], d[8];
    KelInt32 o[8];
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 8; ++k) d[k] = src[i * srcPitch + k];
        Inv8(d, o);
        for (int k = 0; k < 8; ++k) t[8 * i + k] = Wrap(o[k]);
    }
    for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) d[k] = t[8 * k + j];
        Inv8(d, o);
        for (int k = 0; k < 8; ++k) dst[k * dstPitch + j] = Sat16((o[k] + 32) >> 6);
    }
}

void KelEncAddClip_C_(const KelUint8 *pred, KelInt32 predPitch, const KelInt16 *res, KelInt32 resPitch,
                      KelUint8 *rec, KelInt32 recPitch, KelInt32 n) {
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const KelInt32 v = pred[r * predPitch + c] + res[r * resPitch + c];
            rec[r * recPitch + c] = static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

void KelEncAddResClip_C_(const KelUint8 *pred, KelInt32 predPitch, KelInt16 *res, KelInt32 resPitch,
                         const KelInt16 *add, KelInt32 addPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 n) {
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const KelInt16 sum = Wrap(res[r * resPitch + c] + add[r * addPitch + c]);
            res[r * resPitch + c] = sum;
            const KelInt32 v = pred[r * predPitch + c] + sum;
            rec[r * recPitch + c] = static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

void KelEncInvTrans4x4Group_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    InvGroupC<false>(src, srcPitch, dst, dstPitch);
}

void KelEncInvTrans4x4GroupErr_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch) {
    InvGroupC<true>(src, srcPitch, dst, dstPitch);
}

void KelEncDequant4x4Group_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt32 srcRight, KelInt32 srcDown,
                              KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp) {
    for (int b = 0; b < 4; ++b)
        KelDequant4x4_C_(src + (b / 2) * srcDown + (b % 2) * srcRight, srcPitch, dst + 4 * (b / 2) * dstPitch + 4 * (b % 2),
                         dstPitch, qp);
}

namespace {

using DequantGroupFn = void (*)(const KelInt16 *src, KelInt32 srcPitch, KelInt32 srcRight, KelInt32 srcDown,
                                KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp);

// The combined forms from the two kernels, through the coefficient plane
// or, when there is none, a block of scratch; with dc, the four blocks'
// positions 0 replaced by its values before the inverse transform. kPitch
// and kRight: the levels' pitch and the step to the block on the right (a
// luma group's layout or a chroma component's).
template <DequantGroupFn kDequant, InvGroupFn kInv, KelInt32 kPitch, KelInt32 kRight>
void GroupInvWith(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                  KelInt16 *res, KelInt32 resPitch) {
    KelInt16 scratch[64];
    KelInt16 *c = coef ? coef : scratch;
    const KelInt32 pitch = coef ? coefPitch : 8;
    kDequant(levels, kPitch, kRight, 32, c, pitch, qp);
    if (dc)
        for (int i = 0; i < 4; ++i) c[4 * (i / 2) * pitch + 4 * (i % 2)] = dc[i];
    kInv(c, pitch, res, resPitch);
}
template <DequantGroupFn kDequant, InvGroupFn kInv>
void LumaGroupInvWith(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                      KelInt32 resPitch) {
    GroupInvWith<kDequant, kInv, 8, 4>(levels, nullptr, qp, coef, coefPitch, res, resPitch);
}
template <DequantGroupFn kDequant, InvGroupFn kInv>
void ChromaInvWith(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                   KelInt16 *res, KelInt32 resPitch) {
    GroupInvWith<kDequant, kInv, 4, 16>(levels, dc, qp, coef, coefPitch, res, resPitch);
}
template <DequantGroupFn kDequant, InvGroupFn kInv>
void LumaGroupDcInvWith(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                        KelInt16 *res, KelInt32 resPitch) {
    GroupInvWith<kDequant, kInv, 8, 4>(levels, dc, qp, coef, coefPitch, res, resPitch);
}

}  // namespace

void KelEncLumaGroupDcInv_C_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                             KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    LumaGroupDcInvWith<KelEncDequant4x4Group_C_, KelEncInvTrans4x4Group_C_>(levels, dc, qp, coef, coefPitch, res,
                                                                             resPitch);
}
void KelEncLumaGroupDcInvErr_C_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    LumaGroupDcInvWith<KelEncDequant4x4Group_C_, KelEncInvTrans4x4GroupErr_C_>(levels, dc, qp, coef, coefPitch, res,
                                                                                resPitch);
}
void KelEncLumaGroupDcInv_SSE2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    LumaGroupDcInvWith<KelEncDequant4x4Group_SSE2_, KelEncInvTrans4x4Group_SSE2_>(levels, dc, qp, coef, coefPitch,
                                                                                   res, resPitch);
}
void KelEncLumaGroupDcInvErr_SSE2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                   KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    LumaGroupDcInvWith<KelEncDequant4x4Group_SSE2_, KelEncInvTrans4x4GroupErr_SSE2_>(levels, dc, qp, coef,
                                                                                      coefPitch, res, resPitch);
}

void KelEncLumaGroupInv_C_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                           KelInt32 resPitch) {
    LumaGroupInvWith<KelEncDequant4x4Group_C_, KelEncInvTrans4x4Group_C_>(levels, qp, coef, coefPitch, res, resPitch);
}
void KelEncLumaGroupInvErr_C_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                              KelInt32 resPitch) {
    LumaGroupInvWith<KelEncDequant4x4Group_C_, KelEncInvTrans4x4GroupErr_C_>(levels, qp, coef, coefPitch, res,
                                                                              resPitch);
}
void KelEncLumaGroupInv_SSE2_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                              KelInt32 resPitch) {
    LumaGroupInvWith<KelEncDequant4x4Group_SSE2_, KelEncInvTrans4x4Group_SSE2_>(levels, qp, coef, coefPitch, res,
                                                                                 resPitch);
}
void KelEncLumaGroupInvErr_SSE2_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                                 KelInt16 *res, KelInt32 resPitch) {
    LumaGroupInvWith<KelEncDequant4x4Group_SSE2_, KelEncInvTrans4x4GroupErr_SSE2_>(levels, qp, coef, coefPitch, res,
                                                                                    resPitch);
}
void KelEncChromaInv_C_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                        KelInt16 *res, KelInt32 resPitch) {
    ChromaInvWith<KelEncDequant4x4Group_C_, KelEncInvTrans4x4Group_C_>(levels, dc, qp, coef, coefPitch, res,
                                                                        resPitch);
}
void KelEncChromaInvErr_C_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                           KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    ChromaInvWith<KelEncDequant4x4Group_C_, KelEncInvTrans4x4GroupErr_C_>(levels, dc, qp, coef, coefPitch, res,
                                                                           resPitch);
}
void KelEncChromaInv_SSE2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                           KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    ChromaInvWith<KelEncDequant4x4Group_SSE2_, KelEncInvTrans4x4Group_SSE2_>(levels, dc, qp, coef, coefPitch, res,
                                                                              resPitch);
}
void KelEncChromaInvErr_SSE2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                              KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch) {
    ChromaInvWith<KelEncDequant4x4Group_SSE2_, KelEncInvTrans4x4GroupErr_SSE2_>(levels, dc, qp, coef, coefPitch, res,
                                                                                 resPitch);
}

void KelEncReconNoLevels_C_(const KelEncResidualWs *w, KelInt16 *res, const KelEncRecPlanes *rec) {
    // Written out in 16-byte pieces (a memset of this size becomes a string
    // instruction).
    if (res) {
#pragma GCC unroll 48
        for (int i = 0; i < 48; ++i) std::memset(res + 8 * i, 0, 8 * sizeof(KelInt16));
    }
    CopyPrediction(w->predY, 16, rec->y, rec->pitchY, 16);
    CopyPrediction(w->predCb, 8, rec->cb, rec->pitchC, 8);
    CopyPrediction(w->predCr, 8, rec->cr, rec->pitchC, 8);
}

KelEncReconKernels KelEncReconKernelsFromFeatures(uint32_t features) {
    if ((features & KEL_CPU_FEATURE_SSE2) && (features & KEL_CPU_FEATURE_AVX2))
        return {KelTrans4x4_SSE_,        KelQuant4x4_SSE2_,   KelDequant4x4_SSE2_,         KelEncDequant8x8_SSE2_,
                KelEncInvTrans8x8_SSE2_, KelEncAddClip_AVX2_, KelEncIntra16x16Levels_AVX2_, KelEncIntraChromaLevels_AVX2_,
                KelEncInvTrans4x4Group_AVX2_, KelEncInvTrans4x4GroupErr_AVX2_, KelEncDequant4x4Group_SSE2_,
                KelEncAddResClip_AVX2_, KelEncReconNoLevels_AVX2_,
                {KelEncLumaGroupInv_AVX2_, KelEncLumaGroupInvErr_AVX2_},
                {KelEncChromaInv_AVX2_, KelEncChromaInvErr_AVX2_},
                {KelEncLumaGroupDcInv_AVX2_, KelEncLumaGroupDcInvErr_AVX2_},
                {KelEncIntra4x4Block_SSE2_, KelEncIntra4x4BlockErr_SSE2_}};
    if (features & KEL_CPU_FEATURE_SSE2)
        return {KelTrans4x4_SSE_,        KelQuant4x4_SSE2_,   KelDequant4x4_SSE2_,         KelEncDequant8x8_SSE2_,
                KelEncInvTrans8x8_SSE2_, KelEncAddClip_SSE2_, KelEncIntra16x16Levels_SSE2_, KelEncIntraChromaLevels_SSE2_,
                KelEncInvTrans4x4Group_SSE2_, KelEncInvTrans4x4GroupErr_SSE2_, KelEncDequant4x4Group_SSE2_,
                KelEncAddResClip_SSE2_, KelEncReconNoLevels_C_,
                {KelEncLumaGroupInv_SSE2_, KelEncLumaGroupInvErr_SSE2_},
                {KelEncChromaInv_SSE2_, KelEncChromaInvErr_SSE2_},
                {KelEncLumaGroupDcInv_SSE2_, KelEncLumaGroupDcInvErr_SSE2_},
                {KelEncIntra4x4Block_SSE2_, KelEncIntra4x4BlockErr_SSE2_}};
    return {KelTrans4x4_C_,        KelQuant4x4_C_,   KelDequant4x4_C_,         KelEncDequant8x8_C_,
            KelEncInvTrans8x8_C_, KelEncAddClip_C_, KelEncIntra16x16Levels_C_, KelEncIntraChromaLevels_C_,
            KelEncInvTrans4x4Group_C_, KelEncInvTrans4x4GroupErr_C_, KelEncDequant4x4Group_C_, KelEncAddResClip_C_,
            KelEncReconNoLevels_C_,
            {KelEncLumaGroupInv_C_, KelEncLumaGroupInvErr_C_}, {KelEncChromaInv_C_, KelEncChromaInvErr_C_},
            {KelEncLumaGroupDcInv_C_, KelEncLumaGroupDcInvErr_C_},
            {KelEncIntra4x4Block_C_, KelEncIntra4x4BlockErr_C_}};
}

namespace {

// This processor's kernels, in line where this unit runs them per
// macroblock (a call's worth of work on every macroblock otherwise).
__attribute__((always_inline)) inline const KelEncReconKernels *OwnKernels() {
    static const KelEncReconKernels own = KelEncReconKernelsFromFeatures(KelPlatformCpuFeatures());
    return &own;
}

}  // namespace

const KelEncReconKernels *KelEncReconKernels_() { return OwnKernels(); }

void KelEncChromaDcInv_(const KelInt16 *levels, KelUint32 qpC, KelInt16 *scaled, KelInt16 *inv) {
    const KelInt32 s = kelTblInvV4x4AllQp[qpC][0];
    for (int i = 0; i < 4; ++i) scaled[i] = Wrap(levels[i] * s);
    InvHadamard2x2(scaled, inv);
}

void KelEncReconWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a,
                      KelBool addBaseResidual) {
    LumaSkippingZeros(k, slice, a, 0, false);
    KelInt16 scaled[2][4];
    ChromaNoRef(k, slice, a, scaled);
    if (addBaseResidual) AddBaseResidual(slice, a);
    ReconWhole(k, slice, a);
    WriteBackDc(a, scaled);
}

void KelEncReconCodedWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a) {
    const KelSlice &s = slice->slice;
    KelEncResidualWs &w = slice->ws;
    // Luma: a group without its cbpY bit has no levels; with none at all the
    // reconstruction is the prediction.
    if (s.cbpY == 0) {
        LumaWithoutLevels(w, a);
    } else {
        LumaSkippingZeros(k, slice, a, ~static_cast<KelUint32>(s.cbpY) & 15u, true);
        k.addClip(w.predY, 16, a.res.y, a.res.pitchY, a.rec.y, a.rec.pitchY, 16);
    }
    if (s.cbpC == 0) {
        ChromaWithoutLevels(w, a);
        return;
    }
    KelInt16 scaled[2][4];
    // (An all-zero component is rebuilt as its prediction: its residual is
    // read after only by the caller.)
    const KelUint32 zero = ChromaNoRef(k, slice, a, scaled, a.resUnreadWithoutLevels < 2);
    if (zero & 1) CopyPrediction(w.predCb, 8, a.rec.cb, a.rec.pitchC, 8);
    else k.addClip(w.predCb, 8, a.res.cb, a.res.pitchC, a.rec.cb, a.rec.pitchC, 8);
    if (zero & 2) CopyPrediction(w.predCr, 8, a.rec.cr, a.rec.pitchC, 8);
    else k.addClip(w.predCr, 8, a.res.cr, a.res.pitchC, a.rec.cr, a.rec.pitchC, 8);
    WriteBackDc(a, scaled);
}

void KelEncReconCodedBaseWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a) {
    const KelSlice &s = slice->slice;
    KelEncResidualWs &w = slice->ws;
    // Parts without levels have the base residual as their residual; the
    // coefficient planes are cleared first, as they may share its storage.
    if (s.cbpY == 0) {
        if (!a.coefScratch) ClearPlane<16>(a.coef.y, a.coef.pitchY);
        CopyPlane<16>(w.blResidualY, 16, a.res.y, a.res.pitchY);
        k.addClip(w.predY, 16, a.res.y, a.res.pitchY, a.rec.y, a.rec.pitchY, 16);
    } else {
        LumaSkippingZeros(k, slice, a, ~static_cast<KelUint32>(s.cbpY) & 15u, true);
        k.addResClip(w.predY, 16, a.res.y, a.res.pitchY, w.blResidualY, 16, a.rec.y, a.rec.pitchY, 16);
    }
    KelInt16 scaled[2][4] = {};
    if (s.cbpC == 0) {
        if (!a.coefScratch) {
            ClearPlane<8>(a.coef.cb, a.coef.pitchC);
            ClearPlane<8>(a.coef.cr, a.coef.pitchC);
        }
        std::memset(w.dcInvCb, 0, sizeof w.dcInvCb);
        std::memset(w.dcInvCr, 0, sizeof w.dcInvCr);
        CopyPlane<8>(w.blResidualCb, 8, a.res.cb, a.res.pitchC);
        CopyPlane<8>(w.blResidualCr, 8, a.res.cr, a.res.pitchC);
        k.addClip(w.predCb, 8, a.res.cb, a.res.pitchC, a.rec.cb, a.rec.pitchC, 8);
        k.addClip(w.predCr, 8, a.res.cr, a.res.pitchC, a.rec.cr, a.rec.pitchC, 8);
    } else {
        ChromaNoRef(k, slice, a, scaled);
        k.addResClip(w.predCb, 8, a.res.cb, a.res.pitchC, w.blResidualCb, 8, a.rec.cb, a.rec.pitchC, 8);
        k.addResClip(w.predCr, 8, a.res.cr, a.res.pitchC, w.blResidualCr, 8, a.rec.cr, a.rec.pitchC, 8);
    }
    WriteBackDc(a, scaled);
}

void KelEncReconTdRpWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a,
                          KelUint8 *nonZero) {
    DequantLuma(k, slice, a, true);
    NonZeroIndicators(slice, a, nonZero);
    InvLuma(k, slice, a, true);
    KelInt16 scaled[2][4];
    ChromaWithRef(k, slice, a, true, scaled);
}

void KelEncReconRpWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a,
                        KelUint8 *nonZero) {
    DequantLuma(k, slice, a, true);
    NonZeroIndicators(slice, a, nonZero);
    InvLuma(k, slice, a, false);
    KelInt16 scaled[2][4];
    ChromaWithRef(k, slice, a, false, scaled);
    AddBaseResidual(slice, a);
    ReconWhole(k, slice, a);
}

void KelRecon_(KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr, KelInt32 coefPitchY, KelInt32 coefPitchC,
               KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr, KelInt32 resPitchY, KelInt32 resPitchC,
               KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY, KelInt32 recPitchC,
               KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool transform8x8, KelBool addBaseResidual) {
    KelEncReconWith_(*KelEncReconKernels_(), slice,
                     Args(coefY, coefCb, coefCr, coefPitchY, coefPitchC, resY, resCb, resCr, resPitchY, resPitchC,
                          recY, recCb, recCr, recPitchY, recPitchC, qpY, qpC, transform8x8),
                     addBaseResidual);
}

namespace {

using ReconWithRef = void (*)(const KelEncReconKernels &, KelH264EncSlice *, const KelEncReconArgs &, KelUint8 *);

void RunWithRef(ReconWithRef routine, const KelInt16 *refY, const KelInt16 *refCb, const KelInt16 *refCr,
                KelInt32 refPitchY, KelInt32 refPitchC, KelEncReconArgs a, KelH264EncSlice *slice, KelUint8 *nonZero) {
    // The reference planes are only read.
    a.ref = {const_cast<KelInt16 *>(refY), const_cast<KelInt16 *>(refCb), const_cast<KelInt16 *>(refCr), refPitchY,
             refPitchC};
    routine(*KelEncReconKernels_(), slice, a, nonZero);
}

}  // namespace

void KelReconTdRp_(const KelInt16 *refY, const KelInt16 *refCb, const KelInt16 *refCr, KelInt32 refPitchY,
                   KelInt32 refPitchC, KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr, KelInt32 coefPitchY,
                   KelInt32 coefPitchC, KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr, KelInt32 resPitchY,
                   KelInt32 resPitchC, KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY,
                   KelInt32 recPitchC, KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool transform8x8,
                   KelUint8 *nonZero) {
    RunWithRef(KelEncReconTdRpWith_, refY, refCb, refCr, refPitchY, refPitchC,
               Args(coefY, coefCb, coefCr, coefPitchY, coefPitchC, resY, resCb, resCr, resPitchY, resPitchC, recY,
                    recCb, recCr, recPitchY, recPitchC, qpY, qpC, transform8x8),
               slice, nonZero);
}

void KelReconRp_(const KelInt16 *refY, const KelInt16 *refCb, const KelInt16 *refCr, KelInt32 refPitchY,
                 KelInt32 refPitchC, KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr, KelInt32 coefPitchY,
                 KelInt32 coefPitchC, KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr, KelInt32 resPitchY,
                 KelInt32 resPitchC, KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY,
                 KelInt32 recPitchC, KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool transform8x8,
                 KelUint8 *nonZero) {
    RunWithRef(KelEncReconRpWith_, refY, refCb, refCr, refPitchY, refPitchC,
               Args(coefY, coefCb, coefCr, coefPitchY, coefPitchC, resY, resCb, resCr, resPitchY, resPitchC, recY,
                    recCb, recCr, recPitchY, recPitchC, qpY, qpC, transform8x8),
               slice, nonZero);
}

namespace {

// Source minus prediction of 8-bit samples never reaches the residue's
// limit, so the residue is the plain residual; then the quantised levels'
// elimination.
void TransQuant(KelH264EncSlice *slice, const KelEncSrcPlanes &src, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                KelUint8 transform8x8, KelBool coefZeroing) {
    KelResidueTransQuant_(src.y, src.cb, src.cr, src.pitchY, src.pitchC, slice, false, qpY, qpC, isIntra,
                          transform8x8);
    KelTransQuantEliminateQuantised_(slice, qpY, isIntra, coefZeroing);
}

}  // namespace

void KelTransQuantRecon_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitchY,
                         KelInt32 srcPitchC, KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr,
                         KelInt32 coefPitchY, KelInt32 coefPitchC, KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr,
                         KelInt32 resPitchY, KelInt32 resPitchC, KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr,
                         KelInt32 recPitchY, KelInt32 recPitchC, KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC,
                         KelBool isIntra, KelUint8 *transform8x8, KelBool coefZeroing, KelBool reconstruct) {
    const KelEncSrcPlanes src{srcY, srcCb, srcCr, srcPitchY, srcPitchC};
    if (!reconstruct) {
        TransQuant(slice, src, qpY, qpC, isIntra, *transform8x8, coefZeroing);
        return;
    }
    KelTransQuantReconArgs_(slice, src,
                            Args(coefY, coefCb, coefCr, coefPitchY, coefPitchC, resY, resCb, resCr, resPitchY,
                                 resPitchC, recY, recCb, recCr, recPitchY, recPitchC, qpY, qpC, *transform8x8),
                            isIntra, coefZeroing);
}

void KelTransQuantReconArgs_(KelH264EncSlice *slice, const KelEncSrcPlanes &src, const KelEncReconArgs &a,
                             KelBool isIntra, KelBool coefZeroing) {
    TransQuant(slice, src, a.qpY, a.qpC, isIntra, a.transform8x8, coefZeroing);
    // Block by block or plane by plane gives the same samples and the same
    // final planes: no block reads another block's place. The coded block
    // pattern now describes the levels, so parts without any are rebuilt as
    // their prediction. Most inter macroblocks are left without any level:
    // they need no kernel at all.
    const KelSlice &s = slice->slice;
    const KelEncReconKernels &k = *OwnKernels();
    if ((s.cbpY | s.cbpC) == 0) {
        // Coefficient planes only scratch and the residual in one piece (as
        // the encoder's own buffer lies): one kernel for the whole.
        if (a.coefScratch && a.res.pitchY == 16 && a.res.pitchC == 8 && a.res.cb == a.res.y + 256 &&
            a.res.cr == a.res.cb + 64) {
            k.noLevels(&slice->ws, a.resUnreadWithoutLevels ? nullptr : a.res.y, &a.rec);
            std::memset(slice->ws.dcInvCb, 0, sizeof slice->ws.dcInvCb);
            std::memset(slice->ws.dcInvCr, 0, sizeof slice->ws.dcInvCr);
            return;
        }
        LumaWithoutLevels(slice->ws, a);
        ChromaWithoutLevels(slice->ws, a);
        return;
    }
    KelEncReconCodedWith_(k, slice, a);
}
