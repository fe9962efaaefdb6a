/*
 * Carries residuals and coefficients from a base layer to the slice's current macroblock, by 2x
 * up-sampling when the base has half the size and by copying or rescaling when the sizes match.
 * The up-sampling entry points locate the base macroblock, test it for a residual and then hand
 * one quadrant to KelResampleResidues1To2__, which fills upResY, upResU and upResV. The decoder's
 * variant first builds that quadrant in resReconImg, so reconstruction has to come before
 * up-sampling. Entry points that return false leave the upRes buffers as they were, so the result
 * must be checked before those are used.
 */
#include "Kel/Video/H264/Codec/Common/KelInterLayerResidual.h"

#include <cstring>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"

namespace {

// Keeps the low 16 bits, so a sum outside the range wraps instead of saturating: 40000 becomes
// -25536.
KelInt16 Wrap(KelInt32 v) { return static_cast<KelInt16>(v); }

bool NoResidual(const KelMb &b) { return !KelInterLayerResidualPresent_(&b); }

KelInt32 ClampQp(KelInt32 qp) { return qp < 0 ? 0 : qp > 51 ? 51 : qp; }

// Rescaling of a base level quantised with qp2 to qp1: tblS[m % 6] << (m / 6)
// over 2^12 with m = qp2 - qp1 + 54, in 64 bits (the factor reaches 2^17).
constexpr KelInt64 kTblS[6] = {8, 9, 10, 11, 13, 14};
// With equal QPs m is 54, the factor is 8 << 9 = 4096 and the shift by 12 gives src back. A second
// QP that is 6 higher doubles src (m = 60, 8 << 10); one that is 6 lower halves it and rounds
// down, so -3 becomes -2. The power of two is multiplied in because src may be negative.
KelInt16 AddScaled(KelInt16 value, KelInt16 src, KelInt32 m) {
    const KelInt64 scaled = (kTblS[m % 6] * src * (KelInt64{1} << (m / 6))) >> 12;
    return Wrap(static_cast<KelInt32>(value + scaled));
}
// Clamping both QPs keeps m within 3..105, so m % 6 is a valid index into kTblS and the shift m /
// 6 is at most 17.
KelInt32 ScaleIndex(KelUint8 qp1, KelUint8 qp2) { return ClampQp(qp2) - ClampQp(qp1) + 54; }

// Reconstructs the residual of one 4x4 block from its coefficients: only the
// inverse transform for refined coefficients, else dequantisation first (the
// chroma DC coefficient is dequantised apart and stays as it is).
void ReconBlock(const KelInt16 *coef, KelInt32 coefStride, KelInt16 *dst, KelInt32 dstStride, bool refined,
                KelInt32 qp, bool chroma, KelInvTrans4x4Fn invTrans) {
    // A packed copy is needed because the source coefficients are const while dequantisation
    // writes over its input.
    KelInt16 tmp[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) tmp[4 * r + c] = coef[r * coefStride + c];
    if (!refined) {
        if (chroma) {
            // The dequantiser is given the whole block, so the DC value is set aside and put back;
            // otherwise a DC that was already dequantised could be scaled twice.
            const KelInt16 dc = tmp[0];
            KelDequant4x4_C_(tmp, 4, tmp, 4, ClampQp(qp));
            tmp[0] = dc;
        } else {
            KelDequant4x4_C_(tmp, 4, tmp, 4, ClampQp(qp));
        }
    }
    invTrans(tmp, 4, dst, dstStride);
}

}  // namespace

void KelResampleResidues1To2Luma_(const KelImage *resPicBl, KelUint32 blMbX, KelUint32 blMbY, KelUint32 quadX,
                                  KelUint32 quadY, KelBool transform8x8, KelInt16 *dst) {
    const KelInt64 py = resPicBl->pitchY;
    // Pitches count 16-bit samples, not bytes. Base macroblock column 3 with quadX 1 starts at
    // sample 16 * 3 + 8 = 56.
    const KelInt16 *y = resPicBl->resLuma[0] + (16 * KelInt64{blMbY} + 8 * quadY) * py + 16 * KelInt64{blMbX} + 8 * quadX;
    // Taken as one 8x8 block, the quadrant is interpolated across its inner 4x4 edges. Taken as
    // four blocks, each uses its own samples alone, so steps between neighbouring transform blocks
    // are not smoothed.
    if (transform8x8) {
        KelResampleBlockResidues8x8To16x16_AUTO_(y, static_cast<KelInt32>(py), dst, 16);
        return;
    }
    // The quadrant's four 4x4 blocks, the two of each row at once.
    for (int half = 0; half < 2; ++half)
        KelResampleBlockResidues4x4To8x8Pair_AUTO_(y + 4 * half * py, y + 4 * half * py + 4, static_cast<KelInt32>(py),
                                                   dst + 8 * 16 * half, dst + 8 * 16 * half + 8, 16);
}

// Both planes share one offset and one pitch, so a single pair call serves Cb and Cr. A chroma
// quadrant is just one 4x4 block, hence no transform size parameter.
void KelResampleResidues1To2Chroma_(const KelImage *resPicBl, KelUint32 blMbX, KelUint32 blMbY, KelUint32 quadX,
                                    KelUint32 quadY, KelInt16 *dstCb, KelInt16 *dstCr) {
    const KelInt64 pc = resPicBl->pitchC;
    const KelInt64 at = (8 * KelInt64{blMbY} + 4 * quadY) * pc + 8 * KelInt64{blMbX} + 4 * quadX;
    KelResampleBlockResidues4x4To8x8Pair_AUTO_(resPicBl->resChroma[0] + at, resPicBl->resChroma[1] + at,
                                               static_cast<KelInt32>(pc), dstCb, dstCr, 8);
}

// Does not test the base macroblock; both callers in this file do so beforehand.
void KelResampleResidues1To2__(const KelImage *resPicBl, KelUint32 blMbX, KelUint32 blMbY, KelUint32 quadX,
                               KelUint32 quadY, KelSlice *slice) {
    // Every quadrant is four luma 4x4 blocks, whatever the base transform size.
    KelResampleResidues1To2Luma_(resPicBl, blMbX, blMbY, quadX, quadY, false, slice->upResY);
    KelResampleResidues1To2Chroma_(resPicBl, blMbX, blMbY, quadX, quadY, slice->upResU, slice->upResV);
}

KelBool KelResampleResidues1To2_(void *, const KelImage *resPicBl, const KelMb *blMbs, KelUint32 blWidthMbs,
                                 KelSlice *slice) {
    KEL_ASSERT(resPicBl->isResPic);
    // Halving gives the base macroblock and the low bits give the quadrant: slice macroblock (5,
    // 2) uses base macroblock (2, 1), quadrant (1, 0).
    const KelUint32 bx = slice->mbX / 2, by = slice->mbY / 2;
    if (NoResidual(blMbs[static_cast<KelSizeT>(by) * blWidthMbs + bx])) return false;
    KelResampleResidues1To2__(resPicBl, bx, by, slice->mbX & 1, slice->mbY & 1, slice);
    return true;
}

// The layers share one macroblock grid, so the slice's position indexes the base directly, without
// halving. Rows are copied one at a time because the picture's pitch need not equal the packed 16
// and 8 of the upRes buffers.
KelBool KelGetBlReconCoefs_(const KelImage *resPicBl, const KelMb *blMbs, KelUint32 blWidthMbs, KelSlice *slice) {
    KEL_ASSERT(resPicBl->isResPic);
    const KelInt64 x = slice->mbX, y = slice->mbY;
    if (NoResidual(blMbs[y * blWidthMbs + x])) return false;
    for (int r = 0; r < 16; ++r)
        std::memcpy(slice->upResY + 16 * r, resPicBl->resLuma[0] + (16 * y + r) * resPicBl->pitchY + 16 * x,
                    16 * sizeof(KelInt16));
    for (int r = 0; r < 8; ++r) {
        std::memcpy(slice->upResU + 8 * r, resPicBl->resChroma[0] + (8 * y + r) * resPicBl->pitchC + 8 * x,
                    8 * sizeof(KelInt16));
        std::memcpy(slice->upResV + 8 * r, resPicBl->resChroma[1] + (8 * y + r) * resPicBl->pitchC + 8 * x,
                    8 * sizeof(KelInt16));
    }
    return true;
}

// Works in four steps: reconstruct and up-sample the matching 4x4 blocks of the second reference
// layer if it takes part, reconstruct the quadrant of the first layer into resReconImg, add the
// two, and up-sample the sum into the slice. Only the quadrant under the slice's macroblock is
// rebuilt, so the other three quadrants of resReconImg are not touched by this call.
KelBool KelResampleResidues1To2WithIdct_(void *, KelRrData *const *rrDataList, KelSlice *slice,
                                         KelBool refinedCoefs, KelBool useLowerLayer, KelBool lowerLayerOff) {
    const KelRrData &l1 = *rrDataList[0];
    KEL_ASSERT(l1.resReconImg->isResPic);
    const KelUint32 qx = slice->mbX & 1, qy = slice->mbY & 1;
    const KelInt64 bx = slice->mbX / 2, by = slice->mbY / 2;
    const KelMb &b = l1.mbs[by * l1.widthMbs + bx];
    if (b.mode == KEL_CODEC_MB_PSKIP || b.mode < 100 || NoResidual(b)) return false;
    // A slice without a transform function of its own falls back to the portable one.
    const KelInvTrans4x4Fn inv = slice->invTrans4x4Fn ? slice->invTrans4x4Fn : KelInvTrans4x4_C_;

    // The residual of the layer below, up-sampled to this layer: luma 8x8 of
    // the quadrant, chroma 8x8 of the whole macroblock.
    KelInt16 lowY[64], lowC[2][64];
    // lowY and lowC start uninitialised; this flag records that they were filled and guards their
    // only reads below.
    bool lower = false;
    if (useLowerLayer && !lowerLayerOff && rrDataList[1] && b.residualPredFlag) {
        const KelRrData &l2 = *rrDataList[1];
        const KelInt64 b2x = slice->mbX / 4, b2y = slice->mbY / 4;
        const KelMb &b2 = l2.mbs[b2y * l2.widthMbs + b2x];
        if (b2.mode != KEL_CODEC_MB_PSKIP && b2.mode >= 100 && (b2.cbp || b2.residualPredFlag)) {
            // Coefficients count as refined only if this layer's macroblock itself used residual
            // prediction; the first layer is judged separately by its own flag.
            const bool refined = refinedCoefs && b2.residualPredFlag;
            // Two layers down a macroblock covers 4x4 of the slice's, so bit 1 of mbX picks the
            // 8x8 half and bit 0 the 4x4 block in it. For mbX = 7 this is 16 + 8 + 4 = 28, which
            // doubles to the first layer's luma column ox = 56.
            const KelInt64 lx = 16 * b2x + 8 * ((slice->mbX >> 1) & 1) + 4 * qx;
            const KelInt64 ly = 16 * b2y + 8 * ((slice->mbY >> 1) & 1) + 4 * qy;
            KelInt16 blk[16];
            const KelImage *cp = l2.coefPic;
            ReconBlock(cp->resLuma[0] + ly * cp->pitchY + lx, static_cast<KelInt32>(cp->pitchY), blk, 4, refined,
                       b2.qp, false, inv);
            // blk has to be up-sampled at once, since the chroma loop below reuses it.
            KelResampleBlockResidues4x4To8x8_AUTO_(blk, 4, lowY, 8);
            const KelInt64 cx = 8 * b2x + 4 * ((slice->mbX >> 1) & 1), cy = 8 * b2y + 4 * ((slice->mbY >> 1) & 1);
            for (int p = 0; p < 2; ++p) {
                ReconBlock(cp->resChroma[p] + cy * cp->pitchC + cx, static_cast<KelInt32>(cp->pitchC), blk, 4, refined,
                           b2.qpC, true, inv);
                KelResampleBlockResidues4x4To8x8_AUTO_(blk, 4, lowC[p], 8);
            }
            lower = true;
        }
    }

    KelImage *rec = l1.resReconImg;
    const KelImage *cp = l1.coefPic;
    const KelInt64 ox = 16 * bx + 8 * qx, oy = 16 * by + 8 * qy;  // luma quadrant
    const KelInt64 cx = 8 * bx + 4 * qx, cy = 8 * by + 4 * qy;    // chroma quadrant
    const bool refined = refinedCoefs && b.residualPredFlag;
    // Without coefficients nothing is reconstructed here, and the merge below then assigns the
    // lower residual instead of adding it.
    if (b.cbp != 0) {
        for (int k = 0; k < 4; ++k) {
            const KelInt64 x = ox + 4 * (k & 1), y = oy + 4 * (k >> 1);
            ReconBlock(cp->resLuma[0] + y * cp->pitchY + x, static_cast<KelInt32>(cp->pitchY),
                       rec->resLuma[0] + y * rec->pitchY + x, static_cast<KelInt32>(rec->pitchY), refined, b.qp, false,
                       inv);
        }
        for (int p = 0; p < 2; ++p)
            ReconBlock(cp->resChroma[p] + cy * cp->pitchC + cx, static_cast<KelInt32>(cp->pitchC),
                       rec->resChroma[p] + cy * rec->pitchC + cx, static_cast<KelInt32>(rec->pitchC), refined, b.qpC,
                       true, inv);
    }
    if (lower) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                KelInt16 &v = rec->resLuma[0][(oy + r) * rec->pitchY + ox + c];
                // With cbp set, v holds the residual written just above and the lower one is
                // added; otherwise v may be a leftover from earlier use, so it is overwritten.
                v = b.cbp ? Wrap(v + lowY[8 * r + c]) : lowY[8 * r + c];
            }
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    KelInt16 &v = rec->resChroma[p][(cy + r) * rec->pitchC + cx + c];
                    // lowC covers the first layer's whole 8x8 chroma block while only a 4x4
                    // quadrant is merged, so qx and qy select the part: qx = 1 reads columns 4..7.
                    const KelInt16 low = lowC[p][8 * (4 * qy + r) + 4 * qx + c];
                    v = b.cbp ? Wrap(v + low) : low;
                }
    }
    // Has to come last, as it reads the quadrant of rec that the steps above completed.
    KelResampleResidues1To2__(rec, static_cast<KelUint32>(bx), static_cast<KelUint32>(by), qx, qy, slice);
    return true;
}

void KelSubtractScaledCoefsDqBl_(const KelImage *coefPicBl, const KelMb *, KelSlice *slice) {
    // Weights over 64 by position within a 4x4 block. They repeat every four samples, so r % 4 and
    // c % 4 apply the same pattern throughout an 8x8 luma block.
    static constexpr KelInt32 kW[4][4] = {{16, 20, 16, 20}, {20, 25, 20, 25}, {16, 20, 16, 20}, {20, 25, 20, 25}};
    const KelInt64 mx = slice->mbX, my = slice->mbY;
    const KelInt16 *y = coefPicBl->resLuma[0] + 16 * my * coefPicBl->pitchY + 16 * mx;
    for (int q = 0; q < 4; ++q)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const KelInt32 v = y[(8 * (q >> 1) + r) * coefPicBl->pitchY + 8 * (q & 1) + c];
                KelInt16 &level = slice->lumaLevels[q][8 * r + c];
                // Adding 32 rounds to nearest, with halves going up: at weight 16 a base value of
                // 10 removes 3 and one of -10 removes -2.
                level = Wrap(level - ((v * kW[r % 4][c % 4] + 32) >> 6));
            }
    for (int p = 0; p < 2; ++p) {
        const KelInt16 *ch = coefPicBl->resChroma[p] + 8 * my * coefPicBl->pitchC + 8 * mx;
        KelInt16(*levels)[16] = p == 0 ? slice->chromaLevelsU : slice->chromaLevelsV;
        KelInt16 *dc = p == 0 ? slice->dcU : slice->dcV;
        for (int b = 0; b < 4; ++b) {
            const KelInt16 *blk = ch + 4 * (b >> 1) * coefPicBl->pitchC + 4 * (b & 1);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    levels[b][4 * r + c] = Wrap(levels[b][4 * r + c] - ((blk[r * coefPicBl->pitchC + c] * kW[r][c] + 32) >> 6));
            // The DC level is reduced by half the base value, rounded up (5 removes 3). It is
            // taken from the picture, so the loop above does not affect it.
            dc[b] = Wrap(dc[b] - ((blk[0] + 1) >> 1));
        }
    }
}

// Accumulates in place, so a second call with the same arguments would add the base again. Strides
// count coefficients, and Cb and Cr share one scale.
void KelAddScaledCoefsBl_(KelInt16 *dstY, KelInt16 *dstCb, KelInt16 *dstCr, KelInt32 dstStrideY, KelInt32 dstStrideC,
                          const KelInt16 *srcY, const KelInt16 *srcCb, const KelInt16 *srcCr, KelInt32 srcStrideY,
                          KelInt32 srcStrideC, KelUint8 qpY1, KelUint8 qpC1, KelUint8 qpY2, KelUint8 qpC2) {
    const KelInt32 mY = ScaleIndex(qpY1, qpY2), mC = ScaleIndex(qpC1, qpC2);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            KelInt16 &v = dstY[r * dstStrideY + c];
            v = AddScaled(v, srcY[r * srcStrideY + c], mY);
        }
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            KelInt16 &u = dstCb[r * dstStrideC + c];
            u = AddScaled(u, srcCb[r * srcStrideC + c], mC);
            KelInt16 &v = dstCr[r * dstStrideC + c];
            v = AddScaled(v, srcCr[r * srcStrideC + c], mC);
        }
}

void KelAddScaledCoefsDcBl_(KelSlice *slice, const KelInt16 *srcY, const KelInt16 *srcCb, const KelInt16 *srcCr,
                            KelInt32 srcStrideY, KelInt32 srcStrideC, KelUint8 qpY1, KelUint8 qpC1, KelUint8 qpY2,
                            KelUint8 qpC2) {
    const KelInt32 mY = ScaleIndex(qpY1, qpY2), mC = ScaleIndex(qpC1, qpC2);
    // dcY is in raster order of the 4x4 blocks.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) slice->dcY[4 * r + c] = AddScaled(slice->dcY[4 * r + c], srcY[4 * r * srcStrideY + 4 * c], mY);
    for (int b = 0; b < 4; ++b) {
        // Base coefficients lie at sample positions, so the DC of chroma block b is at the block's
        // top left corner: b = 3 gives 4 * srcStrideC + 4.
        const KelInt32 at = 4 * (b >> 1) * srcStrideC + 4 * (b & 1);
        slice->dcU[b] = AddScaled(slice->dcU[b], srcCb[at], mC);
        slice->dcV[b] = AddScaled(slice->dcV[b], srcCr[at], mC);
    }
}
