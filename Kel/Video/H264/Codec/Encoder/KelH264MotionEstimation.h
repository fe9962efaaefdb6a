// Motion estimation of the encoder: the context preparation and cost model,
// the integer and sub-sample searches, the base-layer inter decision with
// its macroblock update and motion compensation, the per-macroblock
// pre-analysis and the enhancement-layer decision.
//
// Costs: J = SAD + lambda x (bits(mvx - mvpx) + bits(mvy - mvpy)) with
// vectors in quarter samples and bits() the length of the signed Exp-Golomb
// code; a candidate replaces the best only when strictly cheaper, so among
// equal costs the one tried first wins.
//
// Every position a search tries is clamped to the macroblock's vector limits
// (kept in the context by KelMESetMbLimits_), so with sub-sample refinement's
// three quarter samples every read stays inside the reference's 32-sample
// border whatever the search range.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATION_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATION_H

#include <cstdint>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncLambda.h"
#include "Kel/Video/H264/Codec/Encoder/KelMEContext.h"

struct KelH264EncSLyrData;
struct KelH264EncSlice;
struct KelImage;
struct KelMbAnalysis;

// A macroblock whose P_Skip (or zero-vector) SAD is below this is left
// skipped without search, by QP.
inline constexpr KelUint32 KelTblSkipThresh[52] = {
    1,   1,   1,   1,   1,   2,   3,   3,   5,   7,   9,   12,  16,  16,   19,   23,   28,   35,
    43,  52,  63,  76,  86,  97,  107, 110, 116, 125, 134, 147, 167, 189,  215,  265,  310,  362,
    424, 496, 563, 639, 725, 756, 901, 1079, 1299, 1573, 1914, 2341, 2876, 5356, 6866, 8800};
// A base-layer 16x16 integer match (SAD and vector bits) below this many
// times the skip threshold is kept without searching smaller partitions
// (6 rather than 4: 3% fewer instructions on a noisy clip for at most
// 0.04 dB at equal rate).
inline constexpr KelUint32 kelMeSplitSearchThreshFactor = 4;
// Width and height in samples by block type.
inline constexpr KelUint8 KelTblBlkDim[kelMeBlockTypes][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8},
                                                              {8, 4},   {4, 8},  {4, 4}};
enum : KelUint32 {
    KEL_ME_BLK_16x16 = 0,
    KEL_ME_BLK_16x8 = 1,
    KEL_ME_BLK_8x16 = 2,
    KEL_ME_BLK_8x8 = 3,
    KEL_ME_BLK_8x4 = 4,
    KEL_ME_BLK_4x8 = 5,
    KEL_ME_BLK_4x4 = 6,
};

// Length in bits of se(v); exact for every 16-bit value (a table covers
// -1535..1535, which ordinary vector differences never leave).
KelUint32 KelMEBits(KelInt32 v);

// ---- Context, costs and search start ----
void KelInitME(KelH264EncSLyrData *layer, KelH264EncSlice *slice);
void KelMESetFuncPointers(KelMEContext *me, KelUint32 method);
// The block distortions of a processor with these features (KEL_CPU_FEATURE_*):
// AVX2 ones for the 16-wide blocks and the four-position 8-wide ones where
// it has AVX2, SSE2 otherwise; the four-position forms for 16x16, 16x8,
// 8x16, 8x8 and 4x4 blocks; and the diamond search's form.
void KelMESetSadKernels_(KelMEContext *me, uint32_t features);
// The diamond search (KelMEDiamondFn) at the x86-64 baseline, and on
// processors with AVX2 eight points to a register: the same vectors, costs
// and SAD counts.
KelUint32 KelMEDiamond_SSE2_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                             KelMv start, KelUint32 startCost, KelUint32 budget);
KelUint32 KelMEDiamond_AVX2_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                             KelMv start, KelUint32 startCost, KelUint32 budget);
// KelMEDiamond_AVX2_ of block types 0..3 (16x16, 16x8, 8x16, 8x8) alone,
// for callers that know the type (the block type argument is not read).
extern const KelMEDiamondFn kelMEDiamondOfType_AVX2_[4];
// For block types 1..3 (16x8, 8x16, 8x8; entry 0 null): KelMEPredictorFind_
// then that diamond from the start it finds, the start's SADs taken by the
// search's own kernels; *mv in integer samples.
typedef KelUint32 (*KelMEStartAndDiamondFn)(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 lambda,
                                             KelUint32 budget);
extern const KelMEStartAndDiamondFn kelMEStartAndDiamondOfType_AVX2_[4];
void KelMEResetSearchModes_(KelMEContext *me);
// The macroblock's vector limits (column mbX, row mbY of the layer).
void KelMESetMbLimits_(KelMEContext *me, const KelH264EncSLyrData *layer, KelUint32 mbX, KelUint32 mbY);
void KelMESetOrgFramePointers_(KelMEContext *me, const KelH264EncSLyrData *layer, const KelMb *mb, KelInt32 dx,
                               KelInt32 dy);
void KelMESetRefFramePointers_(KelMEContext *me, KelImage *const *refs, const KelMb *mb, KelUint32 refIdx,
                               KelInt32 dx, KelInt32 dy);
void KelMEPredictorResetCandidateList_(KelMEContext *me);
void KelMEPredictorAddCandidate_(KelMEContext *me, KelMv mvp, KelMv mv);
KelUint32 KelMEPredictorFind_(KelMEContext *me, KelMv mvp, KelMv *start, KelUint32 blockType, KelUint32 lambda);
// KelMEPredictorFind_ for the 16x16 block of macroblock mb on reference ref
// (the context pointing there), the same start and cost; positions the skip
// cost measured are not measured again, nor the zero vector where zeroSad
// holds its SAD (null: measured here).
KelUint32 KelMEPredictorFind16x16_(KelMEContext *me, const KelMb *mb, const KelImage *ref, KelMv mvp, KelMv *start,
                                   KelUint32 lambda, const KelUint32 *zeroSad = nullptr);
KelUint32 KelMEHmeRcPredictorFind16x16_(KelMEContext *me, const KelMbAnalysis *analysis, KelMv mvp, KelMv *start,
                                        KelUint32 lambda);
// Temporal class of the picture at temporal-cycle position p under temporal
// layering mode tMode; KelInitTLayerIdx writes it to temporalId and tLayerIdx.
KelUint32 KelMETemporalClass(KelUint32 p, KelUint32 tMode);
void KelInitTLayerIdx(KelH264EncSLyrData *layer, KelUint32 p);
KelUint32 KelMotionBits_(const KelMb *mb);
KelUint32 KelMESadBaseMV(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelUint32 blockType);
// Clamps a quarter-sample vector to the macroblock's limits.
KelMv KelMEClampMv_(const KelMEContext *me, KelMv mv);

// ---- Integer searches ----
KelUint32 KelMEIntSearch_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda, KelMv start,
                          KelUint32 startCost, KelInt32 xMin, KelInt32 xMax, KelInt32 yMin, KelInt32 yMax);
KelUint32 KelMeEtsIntSearch_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                             KelMv start, KelUint32 startCost, KelInt32 xMin, KelInt32 xMax, KelInt32 yMin,
                             KelInt32 yMax);
KelUint32 KelMEFullIntSearch_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                              KelMv start, KelUint32 startCost, KelInt32 xMin, KelInt32 xMax, KelInt32 yMin,
                              KelInt32 yMax);
KelUint32 KelMEFullIntSearchSparse_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                                    KelMv start, KelUint32 startCost, KelInt32 xMin, KelInt32 xMax, KelInt32 yMin,
                                    KelInt32 yMax);
KelUint32 KelMEIntSearchYRestricted_(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                                     KelMv start, KelUint32 startCost, KelInt32 xMin, KelInt32 xMax, KelInt32 yMin,
                                     KelInt32 yMax);
// One integer candidate (x, y): replaces *best and *bestMv when strictly
// cheaper; returns whether it did.
KelBool KelMEIntSearchOneBlk_(KelMEContext *me, KelMv mvp, KelUint32 blockType, KelUint32 lambda, KelInt32 x,
                              KelInt32 y, KelUint32 *best, KelMv *bestMv);
// The same for a reference held at the input picture's pitch (refPlane[0]
// points into it).
KelBool KelMEIntSearchOneBlkInOrgFrame_(KelMEContext *me, KelMv mvp, KelUint32 blockType, KelUint32 lambda,
                                        KelInt32 x, KelInt32 y, KelUint32 *best, KelMv *bestMv);
// 8x8 search of the macroblock on the down-scaled input and reference
// (pitches of their own); *mv in quarter samples of that level.
KelUint32 KelMeEtsSearchL2_(KelMEContext *me, const KelImage *dsInput, const KelImage *dsRef, KelUint32 mbX,
                            KelUint32 mbY, KelUint32 lambda, KelMv *mv);

// The window of a partition (w x h at (ox, oy) in the macroblock) around s:
// the method-0 window of the layer's integer limits, else the plain range.
void KelMESearchWindow_(const KelMEContext *me, const KelH264EncSLyrData *layer, KelMv s, KelUint32 w, KelUint32 h,
                        KelUint32 ox, KelUint32 oy, KelInt32 win[4]);

// Partition drivers: each points the blocks at its partition of mb, finds its
// start (16x16: given by the caller), runs the installed search and stores
// the result in the context (quarter samples). refs: list 0. The 16x16 one
// keeps its start without searching where KelMEElBaseMvSuffices_ says so
// (and notes it in the context's elBaseKept).
KelUint32 KelMEIntSearch16x16_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                               const KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelMv start,
                               KelUint32 startCost);
KelUint32 KelMEIntSearch16x8_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                              const KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 part);
KelUint32 KelMEIntSearch8x16_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                              const KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 part);
KelUint32 KelMEIntSearch8x8_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                             const KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 blk);
KelUint32 KelMEIntSearch4x4_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                             const KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 blk, KelUint32 sub);
KelUint32 KelMESub8x8BlkIntSearch_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                                   const KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 blk,
                                   KelUint32 sub, KelUint32 blockType);
KelUint32 KelMEIntSearchSub8x8Blk_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                                   KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 blk);
void KelMEIntMerge8x8Blks_(KelMEContext *me, KelMb *mb, KelUint32 sum8x8, const KelUint32 cost8x8[4],
                           KelUint32 *cost16x16, KelUint32 *best, KelUint32 lambda);

// ---- Sub-sample refinement ----
KelUint32 KelMECalculateHPelCost_(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelMv mvp, KelUint32 blockType,
                                  KelUint32 lambda);
KelBool KelMEHPelSearchOneBlk_(KelMEContext *me, KelUint32 *best, KelUint32 blockType, KelUint32 lambda, KelMv mvp,
                               KelInt32 mvx, KelInt32 mvy, KelMv *bestMv);
KelUint32 KelMECalculateCost_(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelMv mvp, KelUint32 blockType,
                              KelUint32 lambda);
KelBool KelMEQPelSearch_(KelMEContext *me, KelUint32 *best, KelUint32 blockType, KelMv mvp, KelInt32 mvx,
                         KelInt32 mvy, KelMv *bestMv, KelUint32 lambda);
KelUint32 KelMEDiaSubPelSearch_(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost, KelMv mvp,
                                KelUint32 blockType, KelUint32 lambda);
KelUint32 KelMEFullSubPelSearch_(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost, KelMv mvp,
                                 KelUint32 blockType, KelUint32 lambda);
KelUint32 KelMESubPelSearchYRestricted_(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost, KelMv mvp,
                                        KelUint32 blockType, KelUint32 lambda);
KelUint32 KelMESubSearchEl(KelMEContext *me, KelMv *mv, KelUint32 startCost, KelUint32 blockType, KelUint32 lambda);
KelUint32 KelMESubSearchElYRestricted(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost,
                                      KelUint32 blockType, KelUint32 lambda);
void KelMESubPelSearchAllPartition_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                                    KelMb *mb, KelImage *const *refs, KelUint32 lambda, KelUint32 *best,
                                    KelUint32 skipCost);
// The prediction of a block at a quarter-sample vector from the full- and
// half-sample planes (plane index (x half flag) | (y half flag << 1)), each
// pointing at the block's own position.
void KelMEQPelPredict_(const KelUint8 *const planes[4], KelInt32 pitch, KelInt32 mvx, KelInt32 mvy, KelUint8 *dst,
                       KelInt32 dstPitch, KelUint32 width, KelUint32 height);
// The same from planes at the picture's origin and the block's offset in
// them (only the planes the vector reads are offset: the others may be null).
void KelMEQPelPredictAt_(const KelUint8 *const planes[4], intptr_t offset, KelInt32 pitch, KelInt32 mvx, KelInt32 mvy,
                         KelUint8 *dst, KelInt32 dstPitch, KelUint32 width, KelUint32 height);

// ---- Base-layer decision, skip cost, update and prediction ----
KelInt32 KelMEInterModeDecisionWithOneSubPelMe_(KelMEContext *me, KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                                                KelMb *mb, KelMbAnalysis *analysis, KelUint32 lambda,
                                                KelUint8 nbrFlags, KelUint32 *best);
KelUint32 KelMESkipModeCost_(KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice,
                             const KelMb *mb, KelImage *const *refs, KelBool withChroma, KelUint32 *chromaSad);
KelBool KelMEIsBgd16x16Blk_(KelMEContext *me, const KelH264EncSLyrData *layer, KelImage *const *refs, KelMb *mb,
                            const KelMbAnalysis *analysis, KelUint32 *cost, KelUint32 lambda);
void KelMEUpdateMBStruct_(const KelMEContext *me, const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                          KelBool isEnhancementLayer);
void KelMEMotionCompensate_(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                            KelImage *const *refs, KelUint8 *dstY, KelInt32 dstPitchY, KelUint8 *dstCb,
                            KelUint8 *dstCr, KelInt32 dstPitchC, KelBool isEnhancementLayer);
// Its luma and its chroma alone, the same samples (a decision on the luma,
// the chroma made only when it is taken).
void KelMEMotionCompensateLuma_(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                KelImage *const *refs, KelUint8 *dstY, KelInt32 dstPitchY, KelBool isEnhancementLayer);
void KelMEMotionCompensateChroma_(const KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                  KelImage *const *refs, KelUint8 *dstCb, KelUint8 *dstCr, KelInt32 dstPitchC,
                                  KelBool isEnhancementLayer);
void KelMcLumaBlk_(const KelUint8 *const planes[4], KelInt32 refPitch, KelMv mv, KelUint8 *dst, KelInt32 dstPitch,
                   KelUint32 blockType);

// ---- Enhancement layer and pre-analysis ----
// layers[0] the lowest; first[i]..last[i] the macroblock range of layer i.
// With zeroSadsMeasured the lowest layer's zeroSad are those of
// KelSetBgdZeroSads_ over the range, not measured again.
void KelSetBgdBl_(KelH264EncSLyrData *const *layers, KelUint32 n, const KelUint32 *first, const KelUint32 *last,
                  KelBool zeroSadsMeasured = false);
// The zero vector's SAD against the first reference of macroblocks
// first..last of the lowest layer (0 without a reference), into zeroSad: the
// part of KelSetBgdBl_ that reads samples, shared out by ranges beforehand.
// With predicted, predSad starts from it as well (predMv null): the coding
// of a layer without a pre-search takes the zero vector's SAD as predicted.
void KelSetBgdZeroSads_(KelH264EncSLyrData *lowest, KelUint32 first, KelUint32 last, KelBool predicted = false);
void KelMEFindPredSadBlPic_(KelH264EncSLyrData *layer, KelMEContext *me, KelUint32 first, KelUint32 last);
void KelMECalculateSadOfHmeMvEnhLyr_(KelH264EncSLyrData *layer, KelMEContext *me, KelUint32 mbIdx);
void KelMECalculateSadOfHmeMvPicEl_(KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelUint32 lowerWidthMbs);
KelInt32 KelMEEhnLyrInterModeDecision_(KelMEContext *me, KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                       KelMbAnalysis *analysis, KelUint32 lambda, KelUint8 nbrFlags,
                                       KelUint32 *cost);
// Whether the 16x16 search of an enhancement layer's macroblock may stop at
// the vector base mode would use (the context's elBaseMv, rounded to whole
// samples): true when that position is cheap enough, with *start and
// *startCost then the cheaper of it and the given start. The sub-sample
// stage then costs elBaseMv itself against that and refines the cheaper by
// quarter samples only.
KelBool KelMEElBaseMvSuffices_(KelMEContext *me, const KelH264EncSLyrData *layer, const KelMb *mb, KelUint32 lambda,
                               KelMv *start, KelUint32 *startCost);
KelInt32 KelMEInterPredictionEl_(KelMEContext *me, KelH264EncSLyrData *layer, KelH264EncSlice *slice, KelMb *mb,
                                 KelMbAnalysis *analysis, KelUint32 lambda, KelUint32 *cost);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATION_H
