/*
 * Turns the difference between a macroblock and its prediction into quantised levels, held in the
 * slice's workspace. Three stages run in a fixed order, each working in place on what the one
 * before left: the residual with its chroma block sums, the forward transform, and the quantiser,
 * which also sets the slice's cbpY and cbpC. The combined forms chain the stages, optionally after
 * copying an outside prediction into the workspace. Callers reach a kernel set through one atomic
 * pointer, filled either by an explicit install or from the processor's features.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"

#include <atomic>
#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Keeps the low 16 bits, as a 16-bit vector lane does: 40000 becomes -25536.
inline KelInt16 Wrap(KelInt32 v) { return static_cast<KelInt16>(static_cast<KelUint16>(v)); }

// Source minus prediction stays within -255 to 255, but also subtracting a base residual can go
// further, hence the clamp on both sides.
inline KelInt16 Limit(KelInt32 v) {
    return static_cast<KelInt16>(v < -kelEncResidualLimit ? -kelEncResidualLimit
                                 : v > kelEncResidualLimit ? kelEncResidualLimit
                                                           : v);
}

// Four values at stride s: the 4-point core transform in 16-bit arithmetic.
void Core4(KelInt16 *p, int s) {
    // The inputs are copied first because the outputs overwrite them. For 1, 2, 3, 4 the sums are
    // a = 5, b = 5, c = -3, d = -1, and the outputs 10, -7, 0, -1.
    const KelInt16 x0 = p[0], x1 = p[s], x2 = p[2 * s], x3 = p[3 * s];
    const KelInt16 a = Wrap(x0 + x3), b = Wrap(x1 + x2), c = Wrap(x0 - x3), d = Wrap(x1 - x2);
    p[0] = Wrap(a + b);
    p[s] = Wrap(2 * c + d);
    p[2 * s] = Wrap(a - b);
    p[3 * s] = Wrap(c - 2 * d);
}

// A 4x4 block with row pitch `pitch`: rows, then columns (the order does not
// change a transform without shifts, even when sums wrap).
void Trans4x4(KelInt16 *b, int pitch) {
    for (int r = 0; r < 4; ++r) Core4(b + r * pitch, 1);
    for (int c = 0; c < 4; ++c) Core4(b + c, pitch);
}

// Eight values at stride s: the 8-point forward transform in 16-bit
// arithmetic with arithmetic shifts.
void Core8(KelInt16 *p, int s) {
    // The copy allows in-place output at any stride. Mirrored sums feed the even outputs and
    // mirrored differences the odd ones; eight ones give 8 followed by seven zeros.
    KelInt16 x[8];
    for (int k = 0; k < 8; ++k) x[k] = p[k * s];
    const KelInt16 a0 = Wrap(x[0] + x[7]), a1 = Wrap(x[1] + x[6]), a2 = Wrap(x[2] + x[5]), a3 = Wrap(x[3] + x[4]);
    const KelInt16 d0 = Wrap(x[0] - x[7]), d1 = Wrap(x[1] - x[6]), d2 = Wrap(x[2] - x[5]), d3 = Wrap(x[3] - x[4]);
    const KelInt16 b0 = Wrap(a0 + a3), b1 = Wrap(a1 + a2), b2 = Wrap(a0 - a3), b3 = Wrap(a1 - a2);
    // The right shifts round down, not towards zero: for d0 = -3, d0 >> 1 is -2 and the term is
    // -5. A division by 2 would give -4 and different coefficients.
    const KelInt16 b4 = Wrap(Wrap(d1 + d2) + Wrap(d0 + (d0 >> 1)));
    const KelInt16 b5 = Wrap(Wrap(d0 - d3) - Wrap(d2 + (d2 >> 1)));
    const KelInt16 b6 = Wrap(Wrap(d0 + d3) - Wrap(d1 + (d1 >> 1)));
    const KelInt16 b7 = Wrap(Wrap(d1 - d2) + Wrap(d3 + (d3 >> 1)));
    p[0] = Wrap(b0 + b1);
    p[4 * s] = Wrap(b0 - b1);
    p[2 * s] = Wrap(b2 + (b3 >> 1));
    p[6 * s] = Wrap((b2 >> 1) - b3);
    p[1 * s] = Wrap(b4 + (b7 >> 2));
    p[3 * s] = Wrap(b5 + (b6 >> 2));
    p[5 * s] = Wrap(b6 - (b5 >> 2));
    p[7 * s] = Wrap((b4 >> 2) - b7);
}

// One block of n x n levels (row pitch `pitch`) with multipliers mf (raster
// n x n); true when a level is non-zero.
template <typename Mf>
bool QuantBlock(KelInt16 *b, int pitch, int n, const Mf *mf, KelInt32 offset, KelInt32 qbits, bool skipDc) {
    bool any = false;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            KelInt16 &v = b[r * pitch + c];
            v = KelEncQuantLevel_(v, mf[r * n + c], offset, qbits);
            // With skipDc, position 0 is still quantised and overwritten; it just does not count
            // towards the result. The loop must not stop at the first non-zero level, since the
            // remaining coefficients still have to be replaced.
            if (v != 0 && !(skipDc && r == 0 && c == 0)) any = true;
        }
    }
    return any;
}

// Holds the explicitly installed table, so the caller's own table need not outlive the install
// call.
KelEncResidualKernels installedCopy;

const KelEncResidualKernels *OwnKernels() {
    // Built once, on the first call; the language makes that initialisation thread-safe. The
    // address stays the same afterwards, so it can be published and compared.
    static const KelEncResidualKernels own = KelEncResidualKernelsFromFeatures(KelPlatformCpuFeatures());
    return &own;
}

}  // namespace

void KelGetResidue_C_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                      KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction) {
    KelEncResidualWs *w = &slice->ws;
    // Luma moves from rows of 16 to four groups of 64 values, each an 8x8 area with row pitch 8.
    // For g = 3, r = 1, c = 2 the sample at row 9, column 10 (at = 154) goes to coefY[202].
    for (int g = 0; g < 4; ++g) {
        const int x0 = 8 * (g % 2), y0 = 8 * (g / 2);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const int at = (y0 + r) * 16 + x0 + c;
                KelInt32 v = srcY[(y0 + r) * pitchY + x0 + c] - w->predY[at];
                // The base residual is read only when the flag is set, so it need not be filled
                // otherwise.
                if (residualPrediction) v -= w->blResidualY[at];
                w->coefY[64 * g + 8 * r + c] = Limit(v);
            }
        }
    }
    const KelUint8 *src[2] = {srcCb, srcCr};
    const KelUint8 *pred[2] = {w->predCb, w->predCr};
    const KelInt16 *bl[2] = {w->blResidualCb, w->blResidualCr};
    KelInt16 *coef[2] = {w->coefCb, w->coefCr};
    KelInt16 *dc[2] = {w->dcCb, w->dcCr};
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 4; ++i) {
            // Chroma is stored block after block, 16 values each, unlike luma: for i = 2, r = 1, c
            // = 3 the prediction index is 43 and the coefficient index 32 + 4 + 3 = 39.
            const int x0 = 4 * (i % 2), y0 = 4 * (i / 2);
            KelInt32 sum = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    const int at = (y0 + r) * 8 + x0 + c;
                    KelInt32 v = src[k][(y0 + r) * pitchC + x0 + c] - pred[k][at];
                    if (residualPrediction) v -= bl[k][at];
                    coef[k][16 * i + 4 * r + c] = Limit(v);
                    // Summing the limited values keeps the sum in step with the stored block. It
                    // equals, in 16 bits, the value the 4x4 transform will later leave at position
                    // 0, so the DC path can start without waiting for that transform.
                    sum += Limit(v);
                }
            }
            dc[k][i] = static_cast<KelInt16>(sum);
        }
    }
}

void KelEncTransChromaDc_(KelInt16 dc[4]) {
    // All four values are read before any is written. Example: 10, 2, 3, 1 becomes 16, 10, 8, 6.
    const KelInt32 a = dc[0], b = dc[1], c = dc[2], d = dc[3];
    dc[0] = Wrap(a + b + c + d);
    dc[1] = Wrap(a - b + c - d);
    dc[2] = Wrap(a + b - c - d);
    dc[3] = Wrap(a - b - c + d);
}

void KelTrans_C_(KelH264EncSlice *slice, KelUint8 transform8x8) {
    KelEncResidualWs *w = &slice->ws;
    for (int g = 0; g < 4; ++g) {
        KelInt16 *grp = w->coefY + 64 * g;
        if (transform8x8) {
            // Rows before columns: the shifts make the order matter.
            for (int r = 0; r < 8; ++r) Core8(grp + 8 * r, 1);
            for (int c = 0; c < 8; ++c) Core8(grp + c, 8);
        } else {
            // The four blocks stay interleaved in their 8x8 area, hence the pitch of 8: q = 3
            // starts at 32 + 4 = 36, which is row 4, column 4.
            for (int q = 0; q < 4; ++q) Trans4x4(grp + 32 * (q / 2) + 4 * (q % 2), 8);
        }
    }
    for (int i = 0; i < 4; ++i) {
        Trans4x4(w->coefCb + 16 * i, 4);
        Trans4x4(w->coefCr + 16 * i, 4);
    }
    // The input is the block sums left by the residual stage, not position 0 of the coefficients.
    // That stage must have run for this macroblock, and a second call here would transform the
    // sums again.
    KelEncTransChromaDc_(w->dcCb);
    KelEncTransChromaDc_(w->dcCr);
}

void KelEncQuantChromaDc_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra) {
    KelEncResidualWs *w = &slice->ws;
    // The scale is the matrix entry for position 0, while offset and shift come from the separate
    // DC table. All three follow qpC; qpY matters only for the final decision on dropping levels.
    const KelInt32 offset = isIntra ? kelTblQuantDc.offsetIntra[qpC] : kelTblQuantDc.offsetInter[qpC];
    const KelInt32 mf = kelTblV[qpC % 6][0];
    const KelInt32 qbits = kelTblQuantDc.qBits[qpC];
    KelInt16 *dc[2] = {w->dcCb, w->dcCr};
    bool cleared[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
        // The eight levels without a branch per level: a zero value gives
        // level 0 here too (the offset is below 1 << qbits).
        KelInt32 any = 0;
        for (int i = 0; i < 4; ++i) {
            const KelInt32 c = dc[k][i];
            // Works on the magnitude and restores the sign afterwards, so c and -c give opposite
            // levels. With, say, mf 10, offset 200 and qbits 10, both 100 and -100 have (1000 +
            // 200) >> 10 = 1 and become 1 and -1.
            const KelUint32 mag = static_cast<KelUint32>(c < 0 ? -c : c);
            KelUint32 level = (mag * static_cast<KelUint32>(mf) + static_cast<KelUint32>(offset)) >> qbits;
            // The cap keeps the level within 16 bits, so the narrowing below cannot change its
            // value or sign.
            level = level > 32767 ? 32767 : level;
            const KelInt32 v = c < 0 ? -static_cast<KelInt32>(level) : static_cast<KelInt32>(level);
            dc[k][i] = static_cast<KelInt16>(v);
            // The OR of the signed levels is zero only when all four are zero.
            any |= v;
        }
        cleared[k] = any == 0;
    }
    KelEncQuantChromaDcFinish_(slice, qpY, !cleared[0], !cleared[1]);
}

void KelEncQuantChromaDcFinish_(KelH264EncSlice *slice, KelUint32 qpY, bool anyCb, bool anyCr) {
    KelEncResidualWs *w = &slice->ws;
    KelInt16 *dc[2] = {w->dcCb, w->dcCr};
    bool cleared[2] = {!anyCb, !anyCr};
    // Raises 0 to 1 when there are only DC levels and leaves a 2 from the AC levels alone. cbpC
    // must therefore already hold this macroblock's AC result on entry.
    if (slice->slice.cbpC == 0 && (anyCb || anyCr)) slice->slice.cbpC = 1;
    // At low QP a lone unit DC level costs more bits than it gives.
    if (qpY <= 17 && slice->slice.cbpC == 1) {
        for (int k = 0; k < 2; ++k) {
            KelInt32 sum = 0;
            for (int i = 0; i < 4; ++i) sum += dc[k][i] < 0 ? -dc[k][i] : dc[k][i];
            if (sum <= 1) {
                for (int i = 0; i < 4; ++i) dc[k][i] = 0;
                cleared[k] = true;
            }
        }
        // One component that keeps its levels is enough to hold cbpC at 1; the other is then coded
        // as zeros.
        if (cleared[0] && cleared[1]) slice->slice.cbpC = 0;
    }
}

void KelQuant_C_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8) {
    KelEncResidualWs *w = &slice->ws;
    KelSlice *s = &slice->slice;
    // Both masks are rebuilt from zero, so nothing carries over from the previous macroblock.
    s->cbpY = 0;
    for (int g = 0; g < 4; ++g) {
        KelInt16 *grp = w->coefY + 64 * g;
        if (transform8x8) {
            const KelQuantTable &t = kelTblQuant8x8;
            const KelInt32 offset = isIntra ? t.offsetIntra[qpY] : t.offsetInter[qpY];
            if (QuantBlock(grp, 8, 8, kelTblV8x8[qpY % 6].data(), offset, t.qBits[qpY], false))
                s->cbpY = static_cast<KelUint8>(s->cbpY | 1u << g);
        } else {
            const KelQuantTable &t = kelTblQuant4x4;
            const KelInt32 offset = isIntra ? t.offsetIntra[qpY] : t.offsetInter[qpY];
            for (int q = 0; q < 4; ++q) {
                // The four blocks of a group share one bit. All four are quantised even once the
                // bit is set, because the call also replaces the coefficients by levels.
                if (QuantBlock(grp + 32 * (q / 2) + 4 * (q % 2), 8, 4, kelTblV[qpY % 6].data(), offset, t.qBits[qpY],
                               false))
                    s->cbpY = static_cast<KelUint8>(s->cbpY | 1u << g);
            }
        }
    }
    s->cbpC = 0;
    const KelQuantTable &t = kelTblQuant4x4;
    const KelInt32 offset = isIntra ? t.offsetIntra[qpC] : t.offsetInter[qpC];
    for (int i = 0; i < 4; ++i) {
        // Position 0 is left out of the test because the chroma DC levels are kept in dcCb and
        // dcCr; a block with only a DC value must not raise cbpC to 2.
        if (QuantBlock(w->coefCb + 16 * i, 4, 4, kelTblV[qpC % 6].data(), offset, t.qBits[qpC], true)) s->cbpC = 2;
        if (QuantBlock(w->coefCr + 16 * i, 4, 4, kelTblV[qpC % 6].data(), offset, t.qBits[qpC], true)) s->cbpC = 2;
    }
    // Has to come last: it reads the cbpC set just above to choose between 0, 1 and 2.
    KelEncQuantChromaDc_(slice, qpY, qpC, isIntra);
}

namespace {

template <KelGetResidueFn Residue, KelTransFn Trans, KelQuantFn Quant>
void ResidueTransQuant(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                       KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction, KelUint32 qpY,
                       KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8) {
    // The kernels are template arguments, so the calls are direct and bypass the installed table.
    // Their order is fixed, as each stage overwrites its input with what the next one expects.
    Residue(srcY, srcCb, srcCr, pitchY, pitchC, slice, residualPrediction);
    Trans(slice, transform8x8);
    Quant(slice, qpY, qpC, isIntra, transform8x8);
}

}  // namespace

void KelResidueTransQuant_C_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                             KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction, KelUint32 qpY,
                             KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8) {
    ResidueTransQuant<KelGetResidue_C_, KelTrans_C_, KelQuant_C_>(srcY, srcCb, srcCr, pitchY, pitchC, slice,
                                                                   residualPrediction, qpY, qpC, isIntra,
                                                                   transform8x8);
}

void KelResidueTransQuant_SSE2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                                KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction, KelUint32 qpY,
                                KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8) {
    ResidueTransQuant<KelGetResidue_SSE2_, KelTrans_SSE2_, KelQuant_SSE2_>(srcY, srcCb, srcCr, pitchY, pitchC, slice,
                                                                            residualPrediction, qpY, qpC, isIntra,
                                                                            transform8x8);
}

namespace {

// Copies the prediction into the workspace and runs the one call there.
template <KelResidueTransQuantFn Fn>
void ResidueTransQuantAt(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                         KelInt32 pitchC, const KelEncResiduePred *pred, KelH264EncSlice *slice, KelUint32 qpY,
                         KelUint32 qpC, KelUint8 transform8x8) {
    KelEncResidualWs *w = &slice->ws;
    // Luma may have any row pitch and is packed to 16 a row. Chroma is copied in one piece, so
    // pred->cb and pred->cr must already be packed at the workspace's pitch of 8.
    for (int r = 0; r < 16; ++r) std::memcpy(w->predY + 16 * r, pred->y + r * pred->pitchY, 16);
    std::memcpy(w->predCb, pred->cb, sizeof w->predCb);
    std::memcpy(w->predCr, pred->cr, sizeof w->predCr);
    // The two fixed false arguments are residualPrediction and isIntra: no base residual is
    // subtracted and the inter rounding offsets are used.
    Fn(srcY, srcCb, srcCr, pitchY, pitchC, slice, false, qpY, qpC, false, transform8x8);
}

}  // namespace

void KelResidueTransQuantAt_C_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                               KelInt32 pitchC, const KelEncResiduePred *pred, KelH264EncSlice *slice, KelUint32 qpY,
                               KelUint32 qpC, KelUint8 transform8x8) {
    ResidueTransQuantAt<KelResidueTransQuant_C_>(srcY, srcCb, srcCr, pitchY, pitchC, pred, slice, qpY, qpC,
                                                 transform8x8);
}

void KelResidueTransQuantAt_SSE2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                  KelInt32 pitchY, KelInt32 pitchC, const KelEncResiduePred *pred,
                                  KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelUint8 transform8x8) {
    ResidueTransQuantAt<KelResidueTransQuant_SSE2_>(srcY, srcCb, srcCr, pitchY, pitchC, pred, slice, qpY, qpC,
                                                    transform8x8);
}

// Null until a table is chosen. Writers release, so a reader that loads with acquire also sees the
// contents of the table behind the pointer.
std::atomic<const KelEncResidualKernels *> kelEncResidualInstalled_{nullptr};

const KelEncResidualKernels *KelEncResidualInstallOwn_() {
    const KelEncResidualKernels *own = OwnKernels();
    const KelEncResidualKernels *none = nullptr;
    // Stores the own table only if the pointer is still null. On failure the exchange writes the
    // current pointer into none, which is then returned; if another thread got here first with the
    // own table, that is the same address.
    if (kelEncResidualInstalled_.compare_exchange_strong(none, own, std::memory_order_acq_rel,
                                                         std::memory_order_acquire))
        return own;
    return none;  // an explicit choice came first
}

KelEncResidualKernels KelEncResidualKernelsFromFeatures(uint32_t features) {
    // The widest set is tested first and needs both flags; a mask with AVX2 but not SSE2 falls
    // through to the portable kernels.
    if ((features & KEL_CPU_FEATURE_SSE2) && (features & KEL_CPU_FEATURE_AVX2))
        return {KelGetResidue_AVX2_, KelTrans_AVX2_, KelQuant_AVX2_, KelResidueTransQuant_AVX2_,
                KelResidueTransQuantAt_AVX2_};
    if (features & KEL_CPU_FEATURE_SSE2)
        return {KelGetResidue_SSE2_, KelTrans_SSE2_, KelQuant_SSE2_, KelResidueTransQuant_SSE2_,
                KelResidueTransQuantAt_SSE2_};
    return {KelGetResidue_C_, KelTrans_C_, KelQuant_C_, KelResidueTransQuant_C_, KelResidueTransQuantAt_C_};
}

void KelEncResidualKernelsInstall(const KelEncResidualKernels *kernels) {
    // The table is filled before its address is released, so a thread that sees the pointer also
    // sees the entries. kernels is dereferenced and must not be null; the store is unconditional
    // and replaces an automatically chosen table.
    installedCopy = *kernels;
    kelEncResidualInstalled_.store(&installedCopy, std::memory_order_release);
}

void KelGetResidue_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                    KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction) {
    // The dispatchers look the table up on each call instead of keeping a pointer to it.
    KelEncResidualKernelsInstalled_()->getResidue(srcY, srcCb, srcCr, pitchY, pitchC, slice, residualPrediction);
}
void KelTrans_(KelH264EncSlice *slice, KelUint8 transform8x8) {
    KelEncResidualKernelsInstalled_()->trans(slice, transform8x8);
}
void KelQuant_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8) {
    KelEncResidualKernelsInstalled_()->quant(slice, qpY, qpC, isIntra, transform8x8);
}
