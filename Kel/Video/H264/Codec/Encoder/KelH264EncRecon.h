// Reconstruction of a coded macroblock from the levels of the residual
// workspace, as a decoder rebuilds it: plain (KelRecon_), with the
// coefficients of a reference layer of the same resolution added before the
// inverse transforms (KelReconTdRp_), or both that and the pixel-domain
// residual of the layer below the reference layer (KelReconRp_); and the
// combined forward path with reconstruction (KelTransQuantRecon_).
//
// Arithmetic, binding for both variants: 4x4 dequantisation keeps the low 16
// bits of level x scale; 8x8 dequantisation is (level x scale + 2) >> 2 in 32
// bits saturated to 16 bits; the inverse 8x8 transform works in 16 bits up to
// its last butterfly, which with (x + 32) >> 6 is done in 32 bits and
// saturated; the inverse 4x4 transform is the slice's invTrans4x4Fn; chroma
// DC levels are scaled keeping 16 bits and their inverse 2x2 transform halves
// 32-bit sums; a sample is prediction plus residual saturated to 0..255.
//
// Planes: pointers at the macroblock's top-left value, pitches in elements.
// A coefficient plane and the residual plane of the same component may be
// the same storage.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRECON_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRECON_H

#include <cstdint>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

// The forward half of an Intra 16x16 luma macroblock in one call: source
// minus prediction (pitch 16), the sixteen 4x4 core transforms and the
// intra-rounded 4x4 quantiser (position 0 included) into levels laid out as
// the workspace's coefIntraY (8x8 groups, row pitch 8, block b at
// KelEncBlkLevelOffset_(b)); dc[4 * (y / 4) + x / 4] receives the transform's
// position 0 of the block at (x, y) before quantisation (its residual sum).
// Returns bit b set when block b (block scan order) has a non-zero level past
// position 0.
typedef KelUint32 (*KelEncIntra16x16LevelsFn)(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                              KelInt16 *levels, KelInt16 *dc, KelUint32 qp);
KelUint32 KelEncIntra16x16Levels_C_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                                    KelInt16 *dc, KelUint32 qp);
KelUint32 KelEncIntra16x16Levels_SSE2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                       KelInt16 *levels, KelInt16 *dc, KelUint32 qp);
KelUint32 KelEncIntra16x16Levels_AVX2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                       KelInt16 *levels, KelInt16 *dc, KelUint32 qp);
// The same for the two 8x8 chroma components of an intra macroblock
// (predictions with pitch 8): each component's four blocks' levels one after
// the other (16 each, row pitch 4), dc[i] block i's residual sum; bit
// 4 x component + i set when block i has a level past position 0.
typedef KelUint32 (*KelEncIntraChromaLevelsFn)(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                                               const KelUint8 *predCb, const KelUint8 *predCr, KelInt16 *levelsCb,
                                               KelInt16 *levelsCr, KelInt16 *dcCb, KelInt16 *dcCr, KelUint32 qp);
KelUint32 KelEncIntraChromaLevels_C_(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                                     const KelUint8 *predCb, const KelUint8 *predCr, KelInt16 *levelsCb,
                                     KelInt16 *levelsCr, KelInt16 *dcCb, KelInt16 *dcCr, KelUint32 qp);
KelUint32 KelEncIntraChromaLevels_SSE2_(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                                        const KelUint8 *predCb, const KelUint8 *predCr, KelInt16 *levelsCb,
                                        KelInt16 *levelsCr, KelInt16 *dcCb, KelInt16 *dcCr, KelUint32 qp);
KelUint32 KelEncIntraChromaLevels_AVX2_(const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitch,
                                        const KelUint8 *predCb, const KelUint8 *predCr, KelInt16 *levelsCb,
                                        KelInt16 *levelsCr, KelInt16 *dcCb, KelInt16 *dcCr, KelUint32 qp);

// Planes of one component set: Y, Cb, Cr with a luma and a chroma pitch.
template <typename T>
struct KelEncPlanes {
    T *y, *cb, *cr;
    KelInt32 pitchY, pitchC;
};
using KelEncCoefPlanes = KelEncPlanes<KelInt16>;
using KelEncRecPlanes = KelEncPlanes<KelUint8>;

// The per-block kernels the routines are built from.
struct KelEncReconKernels {
    // The forward 4x4 core transform (the intra paths).
    void (*trans4x4)(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
    // The 4x4 quantiser (intra paths); *result: the number of non-zero
    // levels, plus 0x80 when the one at position 0 is non-zero.
    void (*quant4x4)(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp,
                     KelBool isIntra, KelInt32 *result);
    void (*dequant4x4)(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp);
    void (*dequant8x8)(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp);
    void (*invTrans8x8)(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
    // n x n samples (n 4, 8 or 16): pred + res saturated to 0..255 into rec.
    void (*addClip)(const KelUint8 *pred, KelInt32 predPitch, const KelInt16 *res, KelInt32 resPitch, KelUint8 *rec,
                    KelInt32 recPitch, KelInt32 n);
    KelEncIntra16x16LevelsFn intra16x16Levels;
    KelEncIntraChromaLevelsFn intraChromaLevels;
    // The inverse 4x4 transform of a 2x2 group of blocks (an 8x8 area) in one
    // call, for slices running KelInvTrans4x4_SSE_ (invTrans4x4Group) or
    // KelInvTrans4x4_SSE_Err_ (invTrans4x4GroupErr): their results for each
    // block, every sum wrapping at 16 bits.
    void (*invTrans4x4Group)(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
    void (*invTrans4x4GroupErr)(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
    // The 4x4 dequantiser over a 2x2 group of blocks into an 8x8 area (dst,
    // dstPitch): block row r of the upper left block's levels at
    // src + r * srcPitch, the right blocks' levels srcRight further on, the
    // lower blocks' srcDown further on.
    void (*dequant4x4Group)(const KelInt16 *src, KelInt32 srcPitch, KelInt32 srcRight, KelInt32 srcDown,
                            KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp);
    // n x n samples (n 8 or 16): res += add (16-bit wrapping), then pred +
    // res saturated to 0..255 into rec; a residual predicted from the layer
    // below joins this layer's own in the same pass as the samples.
    void (*addResClip)(const KelUint8 *pred, KelInt32 predPitch, KelInt16 *res, KelInt32 resPitch,
                       const KelInt16 *add, KelInt32 addPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 n);
    // A macroblock without any level whose residual lies in one piece (the
    // luma's 16x16 with pitch 16, then Cb's and Cr's 8x8 with pitch 8): the
    // 384 residual values cleared (unless res is null: no residual read
    // after) and the workspace's predictions (predY, predCb, predCr) copied
    // into rec.
    void (*noLevels)(const KelEncResidualWs *w, KelInt16 *res, const KelEncRecPlanes *rec);
    // The 4x4 dequantiser and the group inverse transform in one call, for
    // slices running KelInvTrans4x4_SSE_ ([0]) or KelInvTrans4x4_SSE_Err_
    // ([1]): levels to the residual of an 8x8 area (res, resPitch), with the
    // dequantised coefficients into coef (coefPitch) unless coef is null;
    // the same as dequant4x4Group followed by the group inverse transform.
    // Of a luma group's levels as the workspace holds them (row pitch 8):
    void (*lumaGroupInv[2])(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                            KelInt32 resPitch);
    // Of a chroma component's four blocks' levels (16 each, row pitch 4),
    // position 0 of block i taken as dc[i] after the dequantiser:
    void (*chromaInv[2])(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                         KelInt16 *res, KelInt32 resPitch);
    // Of a luma group's levels as for lumaGroupInv, position 0 of block i
    // (raster order in the group) taken as dc[i] after the dequantiser (the
    // Intra 16x16 luma):
    void (*lumaGroupDcInv[2])(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                              KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
    // A luma 4x4 block of an Intra 4x4 macroblock whole, for slices running
    // KelInvTrans4x4_SSE_ ([0]) or KelInvTrans4x4_SSE_Err_ ([1]): source
    // minus prediction (rows of 4), the forward transform and the intra-
    // rounded quantiser into levels (row pitch 8), the dequantised levels'
    // inverse transform into res (zeros when every level is zero) and
    // prediction plus residual saturated into rec; true when a level is
    // non-zero. The same as trans4x4, quant4x4, dequant4x4, the slice's
    // transform (skipped for zero levels) and addClip in turn.
    KelBool (*intra4x4[2])(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                           KelInt16 *res, KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp);
};

// The whole-block Intra 4x4 kernels (see intra4x4): portable and SSE2.
KelBool KelEncIntra4x4Block_C_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                               KelInt16 *res, KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp);
KelBool KelEncIntra4x4BlockErr_C_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                                  KelInt16 *res, KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp);
KelBool KelEncIntra4x4Block_SSE2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred, KelInt16 *levels,
                                  KelInt16 *res, KelInt32 resPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 qp);
KelBool KelEncIntra4x4BlockErr_SSE2_(const KelUint8 *src, KelInt32 srcPitch, const KelUint8 *pred,
                                     KelInt16 *levels, KelInt16 *res, KelInt32 resPitch, KelUint8 *rec,
                                     KelInt32 recPitch, KelInt32 qp);

// The combined dequantiser and group inverse transforms (see lumaGroupInv,
// chromaInv and lumaGroupDcInv): portable, SSE2 and AVX2.
void KelEncLumaGroupInv_C_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                           KelInt32 resPitch);
void KelEncLumaGroupInvErr_C_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                              KelInt32 resPitch);
void KelEncLumaGroupInv_SSE2_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                              KelInt32 resPitch);
void KelEncLumaGroupInvErr_SSE2_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                                 KelInt16 *res, KelInt32 resPitch);
void KelEncLumaGroupInv_AVX2_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch, KelInt16 *res,
                              KelInt32 resPitch);
void KelEncLumaGroupInvErr_AVX2_(const KelInt16 *levels, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                                 KelInt16 *res, KelInt32 resPitch);
void KelEncLumaGroupDcInv_C_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                             KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncLumaGroupDcInvErr_C_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncLumaGroupDcInv_SSE2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncLumaGroupDcInvErr_SSE2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                   KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncLumaGroupDcInv_AVX2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncLumaGroupDcInvErr_AVX2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                                   KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncChromaInv_C_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef, KelInt32 coefPitch,
                        KelInt16 *res, KelInt32 resPitch);
void KelEncChromaInvErr_C_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                           KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncChromaInv_SSE2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                           KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncChromaInvErr_SSE2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                              KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncChromaInv_AVX2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                           KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);
void KelEncChromaInvErr_AVX2_(const KelInt16 *levels, const KelInt16 *dc, KelInt32 qp, KelInt16 *coef,
                              KelInt32 coefPitch, KelInt16 *res, KelInt32 resPitch);

// The kernels for a macroblock without levels (see noLevels): portable and
// AVX2 (32-byte stores where the portable form's are 16).
void KelEncReconNoLevels_C_(const KelEncResidualWs *w, KelInt16 *res, const KelEncRecPlanes *rec);
void KelEncReconNoLevels_AVX2_(const KelEncResidualWs *w, KelInt16 *res, const KelEncRecPlanes *rec);

// The add-residual-and-clip kernels (see addResClip): portable, SSE2 and
// AVX2 (its 8x8 blocks the SSE2 form's).
void KelEncAddResClip_C_(const KelUint8 *pred, KelInt32 predPitch, KelInt16 *res, KelInt32 resPitch,
                         const KelInt16 *add, KelInt32 addPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 n);
void KelEncAddResClip_SSE2_(const KelUint8 *pred, KelInt32 predPitch, KelInt16 *res, KelInt32 resPitch,
                            const KelInt16 *add, KelInt32 addPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 n);
void KelEncAddResClip_AVX2_(const KelUint8 *pred, KelInt32 predPitch, KelInt16 *res, KelInt32 resPitch,
                            const KelInt16 *add, KelInt32 addPitch, KelUint8 *rec, KelInt32 recPitch, KelInt32 n);

// The group dequantisers (see dequant4x4Group): portable and SSE2.
void KelEncDequant4x4Group_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt32 srcRight, KelInt32 srcDown,
                              KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp);
void KelEncDequant4x4Group_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt32 srcRight, KelInt32 srcDown,
                                 KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp);

// The group inverse transforms (see invTrans4x4Group): portable, SSE2, AVX2.
void KelEncInvTrans4x4Group_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
void KelEncInvTrans4x4GroupErr_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
void KelEncInvTrans4x4Group_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
void KelEncInvTrans4x4GroupErr_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
void KelEncInvTrans4x4Group_AVX2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
void KelEncInvTrans4x4GroupErr_AVX2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);

void KelEncDequant8x8_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp);
void KelEncDequant8x8_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch, KelInt32 qp);
void KelEncInvTrans8x8_C_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
void KelEncInvTrans8x8_SSE2_(const KelInt16 *src, KelInt32 srcPitch, KelInt16 *dst, KelInt32 dstPitch);
void KelEncAddClip_C_(const KelUint8 *pred, KelInt32 predPitch, const KelInt16 *res, KelInt32 resPitch,
                      KelUint8 *rec, KelInt32 recPitch, KelInt32 n);
void KelEncAddClip_SSE2_(const KelUint8 *pred, KelInt32 predPitch, const KelInt16 *res, KelInt32 resPitch,
                         KelUint8 *rec, KelInt32 recPitch, KelInt32 n);
// AVX2 form of the add-and-clip (the SSE2 form's samples).
void KelEncAddClip_AVX2_(const KelUint8 *pred, KelInt32 predPitch, const KelInt16 *res, KelInt32 resPitch,
                         KelUint8 *rec, KelInt32 recPitch, KelInt32 n);

// The kernels a processor with these KEL_CPU_FEATURE_* bits runs, and the
// ones the entry points below run (this processor's).
KelEncReconKernels KelEncReconKernelsFromFeatures(uint32_t features);
const KelEncReconKernels *KelEncReconKernels_();


void KelRecon_(KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr, KelInt32 coefPitchY, KelInt32 coefPitchC,
               KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr, KelInt32 resPitchY, KelInt32 resPitchC,
               KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY, KelInt32 recPitchC,
               KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool transform8x8, KelBool addBaseResidual);
void KelReconTdRp_(const KelInt16 *refY, const KelInt16 *refCb, const KelInt16 *refCr, KelInt32 refPitchY,
                   KelInt32 refPitchC, KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr, KelInt32 coefPitchY,
                   KelInt32 coefPitchC, KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr, KelInt32 resPitchY,
                   KelInt32 resPitchC, KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY,
                   KelInt32 recPitchC, KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool transform8x8,
                   KelUint8 *nonZero);
void KelReconRp_(const KelInt16 *refY, const KelInt16 *refCb, const KelInt16 *refCr, KelInt32 refPitchY,
                 KelInt32 refPitchC, KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr, KelInt32 coefPitchY,
                 KelInt32 coefPitchC, KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr, KelInt32 resPitchY,
                 KelInt32 resPitchC, KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY,
                 KelInt32 recPitchC, KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool transform8x8,
                 KelUint8 *nonZero);
void KelTransQuantRecon_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 srcPitchY,
                         KelInt32 srcPitchC, KelInt16 *coefY, KelInt16 *coefCb, KelInt16 *coefCr,
                         KelInt32 coefPitchY, KelInt32 coefPitchC, KelInt16 *resY, KelInt16 *resCb, KelInt16 *resCr,
                         KelInt32 resPitchY, KelInt32 resPitchC, KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr,
                         KelInt32 recPitchY, KelInt32 recPitchC, KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC,
                         KelBool isIntra, KelUint8 *transform8x8, KelBool coefZeroing, KelBool reconstruct);

// The same routines on explicitly chosen kernels (the entry points above use
// KelEncReconKernels_()); for tests and benchmarks of the variants.
struct KelEncReconArgs {
    KelEncCoefPlanes ref;  // reference-layer coefficients (TdRp and Rp)
    KelEncCoefPlanes coef;
    KelEncCoefPlanes res;
    KelEncRecPlanes rec;
    KelUint32 qpY, qpC;
    KelBool transform8x8;
    // The caller reads nothing from the coefficient planes, which lie apart
    // from the residual planes: KelEncReconWith_, the coded routines and
    // KelTransQuantReconArgs_ then use them as scratch only (parts without
    // levels leave them as they were, and no DC terms are written back); the
    // residual and reconstruction planes are the same.
    KelBool coefScratch = false;
    // 1: the caller reads no residual of a macroblock left without any level
    // (KelTransQuantReconArgs_); 2: nor of any plane left without levels
    // (KelEncReconCodedWith_ too). Those residual planes may then be left as
    // they were.
    KelUint8 resUnreadWithoutLevels = 0;
};
void KelEncReconWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a,
                      KelBool addBaseResidual);
// KelEncReconWith_ without the base residual where cbpY and cbpC describe
// the workspace's levels as the quantiser and the elimination leave them (a
// group without its cbpY bit has no level; cbpC 0: no chroma DC level and no
// chroma level past position 0): the same planes and samples, with the parts
// that have no levels rebuilt as a copy of their prediction.
void KelEncReconCodedWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a);
// KelTransQuantRecon_ with its planes in records, built once by the caller
// (a.ref not read; a.transform8x8 the transform), always reconstructing.
using KelEncSrcPlanes = KelEncPlanes<const KelUint8>;
void KelTransQuantReconArgs_(KelH264EncSlice *slice, const KelEncSrcPlanes &src, const KelEncReconArgs &a,
                             KelBool isIntra, KelBool coefZeroing);
// KelEncReconWith_ with the base residual, on levels the coded block
// pattern describes as for KelEncReconCodedWith_: the same planes and samples.
void KelEncReconCodedBaseWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a);
void KelEncReconTdRpWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a,
                          KelUint8 *nonZero);
void KelEncReconRpWith_(const KelEncReconKernels &k, KelH264EncSlice *slice, const KelEncReconArgs &a,
                        KelUint8 *nonZero);

// Position (x, y) of luma 4x4 block b (block scan order) in the macroblock,
// and where its levels lie in coefY (row pitch 8).
inline KelInt32 KelEncBlkX_(KelInt32 b) { return 8 * ((b / 4) % 2) + 4 * (b % 2); }
inline KelInt32 KelEncBlkY_(KelInt32 b) { return 8 * (b / 8) + 4 * ((b % 4) / 2); }
inline KelInt32 KelEncBlkLevelOffset_(KelInt32 b) { return 64 * (b / 4) + 32 * ((b % 4) / 2) + 4 * (b % 2); }

// Chroma DC levels to the four values that replace the DC positions of the
// chroma blocks: each scaled keeping 16 bits into scaled[], then the inverse
// 2x2 transform (32-bit sums halved) into inv[].
void KelEncChromaDcInv_(const KelInt16 *levels, KelUint32 qpC, KelInt16 *scaled, KelInt16 *inv);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRECON_H
