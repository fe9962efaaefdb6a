// Pixel block kernels: reconstruction adds, copies, residual differences,
// SAD/SSD/SATD distortions, sums and the gain-and-offset mapping.
//
// Shape names AxB in the add, diff, SAD, SSD and SATD kernels are columns x
// rows; in the fixed-size copies they are rows x columns (KelCopy8x4 copies 8
// rows of 4 bytes). 8-bit pitches count bytes, 16-bit pitches count elements.
// The portable (_C_) variant defines every result; the _SSE_ variants work on
// 4 or 8 samples a step and the _SSE2_ ones on 8 or 16, all in XMM registers.
#ifndef KEL_VIDEO_COMMON_KELBLOCKKERNELS_H
#define KEL_VIDEO_COMMON_KELBLOCKKERNELS_H

#include "Kel/Utils/KelTypes.h"

// Prediction + residual clipped to 0..255. The processor variants add in 16
// bits and saturate: the same whenever the sum lies in -32768..32767.
using KelAddFn = void (*)(const KelUint8 *pred, KelInt predPitch, const KelInt16 *res, KelInt resPitch, KelUint8 *dst,
                          KelInt dstPitch);
// a + b wrapped to 16 bits.
using KelAddInt16Fn = void (*)(const KelInt16 *a, KelInt aPitch, const KelInt16 *b, KelInt bPitch, KelInt16 *dst,
                               KelInt dstPitch);
using KelCopyFn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch);
using KelCopyInt16Fn = void (*)(const KelInt16 *src, KelInt srcPitch, KelInt16 *dst, KelInt dstPitch);
// source - prediction.
using KelDiffFn = void (*)(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch,
                           KelInt16 *dst, KelInt dstPitch);
// source - prediction - residual wrapped to 16 bits.
using KelDiffWithResidualFn = void (*)(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch,
                                       const KelInt16 *res, KelInt resPitch, KelInt16 *dst, KelInt dstPitch);
using KelDistortionFn = KelUint (*)(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch);
using KelDistortionX4Fn = void (*)(const KelUint8 *a, KelInt aPitch, const KelUint8 *const ref[4], KelInt refPitch,
                                   KelUint sad[4]);
// A 4x4 block against a grid of positions of another picture (an exhaustive
// search window, positions b + r * bPitch + i for rows r and columns
// i = 0..7): the cheapest row of each column under a cost per row:
// best[i] is the least (SAD at row r, column i) << shift, plus rowCost[r],
// over rows r = 0..rows - 1 (rows >= 1), and at[i] the first row reaching
// it, for columns i = 0..7. Every such cost is below 2^31 - 1. Reads rows
// 0..rows + 2 of b; the processor forms read 16 bytes of each (b[0..15]),
// the portable form the 11 it needs.
using KelDistortion4x4Grid8MinFn = void (*)(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch,
                                            KelUint rows, KelUint shift, const KelUint32 *rowCost, KelUint32 *best,
                                            KelUint32 *at);
// A whole window of up to sixteen columns in one pass over the rows: the
// least cost (SAD at row r, column i) << shift, plus rowCost[r], plus
// colCost[i], over rows r < rows (rows >= 1) and columns i < cols
// (1 <= cols <= 16), returned with its column and row (*col, *row), the
// first in column order (lowest column, then lowest row) among equal ones.
// Every such cost is below 2^25 and rows is at most 64. Reads rows
// 0..rows + 2 of b, at most 24 bytes of each (b[0..23]), and
// colCost[0..cols - 1] only.
using KelDistortion4x4Window16MinFn = KelUint32 (*)(const KelUint8 *a, KelInt aPitch, const KelUint8 *b,
                                                    KelInt bPitch, KelUint rows, KelUint cols, KelUint shift,
                                                    const KelUint32 *rowCost, const KelUint32 *colCost,
                                                    KelUint32 *col, KelUint32 *row);
// Sum of |prediction + residual - source|.
using KelSadWithResidualFn = KelUint (*)(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred,
                                         KelInt predPitch, const KelInt16 *res, KelInt resPitch);
using KelAdjustDynamicRangeFn = void (*)(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                         KelUint8 low, KelUint8 high, KelUint8 offset, KelUint8 gain);
using KelAbsDiffSumWithDynamicRangeFn = KelUint (*)(const KelUint8 *src, KelInt srcPitch, const KelUint8 *ref,
                                                    KelInt refPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 low,
                                                    KelUint8 high, KelUint8 offset, KelUint8 gain);

#define KEL_DECLARE_ADD(Name)                                                                               \
    void Name(const KelUint8 *pred, KelInt predPitch, const KelInt16 *res, KelInt resPitch, KelUint8 *dst, \
              KelInt dstPitch)
#define KEL_DECLARE_ADD_INT16(Name) \
    void Name(const KelInt16 *a, KelInt aPitch, const KelInt16 *b, KelInt bPitch, KelInt16 *dst, KelInt dstPitch)
#define KEL_DECLARE_COPY(Name) void Name(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch)
#define KEL_DECLARE_COPY_INT16(Name) void Name(const KelInt16 *src, KelInt srcPitch, KelInt16 *dst, KelInt dstPitch)
#define KEL_DECLARE_DIFF(Name)                                                                                 \
    void Name(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch, KelInt16 *dst, \
              KelInt dstPitch)
#define KEL_DECLARE_DIFF_RES(Name)                                                                        \
    void Name(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch, const KelInt16 *res, \
              KelInt resPitch, KelInt16 *dst, KelInt dstPitch)
#define KEL_DECLARE_DIST(Name) KelUint Name(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch)
// One block against four blocks of another picture that share a pitch (the
// positions a motion search tries together): sad[k] is the SAD against ref[k].
#define KEL_DECLARE_DIST_X4(Name) \
    void Name(const KelUint8 *a, KelInt aPitch, const KelUint8 *const ref[4], KelInt refPitch, KelUint sad[4])
#define KEL_DECLARE_SAD_RES(Name)                                                                               \
    KelUint Name(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch, const KelInt16 *res, \
                 KelInt resPitch)

KEL_DECLARE_ADD(KelAdd4x4_C_);
KEL_DECLARE_ADD(KelAdd4x4_SSE_);
KEL_DECLARE_ADD(KelAdd8x8_C_);
KEL_DECLARE_ADD(KelAdd8x8_SSE2_);
KEL_DECLARE_ADD(KelAdd16x16_C_);
KEL_DECLARE_ADD(KelAdd16x16_SSE2_);
KEL_DECLARE_ADD_INT16(KelAdd4x4Int16_C_);
KEL_DECLARE_ADD_INT16(KelAdd4x4Int16_SSE_);
KEL_DECLARE_ADD_INT16(KelAdd8x8Int16_C_);
KEL_DECLARE_ADD_INT16(KelAdd8x8Int16_SSE2_);
KEL_DECLARE_ADD_INT16(KelAdd16x16Int16_C_);
KEL_DECLARE_ADD_INT16(KelAdd16x16Int16_SSE2_);
// Two dense 2 x 2 blocks (four consecutive values each): dst = a + b wrapped.
void KelAdd2x2Int16(const KelInt16 *a, const KelInt16 *b, KelInt16 *dst);

KEL_DECLARE_COPY(KelCopy4x4_C_);
KEL_DECLARE_COPY(KelCopy4x4_SSE_);
KEL_DECLARE_COPY(KelCopy8x4_C_);
KEL_DECLARE_COPY(KelCopy8x4_SSE_);
KEL_DECLARE_COPY(KelCopy4x8_C_);
KEL_DECLARE_COPY(KelCopy4x8_SSE_);
KEL_DECLARE_COPY(KelCopy8x8_C_);
KEL_DECLARE_COPY(KelCopy8x8_SSE_);
KEL_DECLARE_COPY(KelCopy16x8_C_);
KEL_DECLARE_COPY(KelCopy16x8_SSE_);
KEL_DECLARE_COPY(KelCopy8x16_C_);
KEL_DECLARE_COPY(KelCopy8x16_SSE2_);
KEL_DECLARE_COPY(KelCopy16x16_C_);
KEL_DECLARE_COPY(KelCopy16x16_SSE2_);
KEL_DECLARE_COPY_INT16(KelCopy4x4Int16_C_);
KEL_DECLARE_COPY_INT16(KelCopy4x4Int16_SSE_);
KEL_DECLARE_COPY_INT16(KelCopy8x8Int16_C_);
KEL_DECLARE_COPY_INT16(KelCopy8x8Int16_SSE2_);
KEL_DECLARE_COPY_INT16(KelCopy16x16Int16_C_);
KEL_DECLARE_COPY_INT16(KelCopy16x16Int16_SSE2_);

void KelBufferCopyByte_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                        KelUint height);
void KelBufferCopyShort_(const KelInt16 *src, KelInt srcPitch, KelInt16 *dst, KelInt dstPitch, KelUint width,
                         KelUint height);
// Fixed moves for the seven partition shapes, a row copy for any other size.
void KelBufferCopyByteWithRoi_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                               KelUint height);

KEL_DECLARE_DIFF(KelDiff4x4_C_);
KEL_DECLARE_DIFF(KelDiff4x4_SSE_);
KEL_DECLARE_DIFF(KelDiff8x8_C_);
KEL_DECLARE_DIFF(KelDiff8x8_SSE2_);
KEL_DECLARE_DIFF(KelDiff16x16);
void KelDiff4x4Int16(const KelInt16 *a, KelInt aPitch, const KelInt16 *b, KelInt bPitch, KelInt16 *dst,
                     KelInt dstPitch);
KEL_DECLARE_DIFF_RES(KelDiff4x4Uint8WithUint8Int16_C_);
KEL_DECLARE_DIFF_RES(KelDiff4x4Uint8WithUint8Int16_SSE_);
KEL_DECLARE_DIFF_RES(KelDiff8x8Uint8WithUint8Int16_);
KEL_DECLARE_DIFF_RES(KelDiff16x16Uint8WithUint8Int16_);

KEL_DECLARE_DIST(KelSAD4x4Blk_C_);
KEL_DECLARE_DIST(KelSAD4x4Blk_SSE_);
KEL_DECLARE_DIST(KelSAD8x4Blk_C_);
KEL_DECLARE_DIST(KelSAD8x4Blk_SSE_);
KEL_DECLARE_DIST(KelSAD4x8Blk_C_);
KEL_DECLARE_DIST(KelSAD4x8Blk_SSE_);
KEL_DECLARE_DIST(KelSAD8x8Blk_C_);
KEL_DECLARE_DIST(KelSAD8x8Blk_SSE_);
KEL_DECLARE_DIST(KelSAD16x8Blk_C_);
KEL_DECLARE_DIST(KelSAD16x8Blk_SSE2_);
KEL_DECLARE_DIST(KelSAD8x16Blk_C_);
KEL_DECLARE_DIST(KelSAD8x16Blk_SSE_);
KEL_DECLARE_DIST(KelSAD16x16Blk_C_);
KEL_DECLARE_DIST(KelSAD16x16Blk_SSE2_);
// Processors with AVX2 only.
KEL_DECLARE_DIST(KelSAD16x8Blk_AVX2_);
KEL_DECLARE_DIST(KelSAD16x16Blk_AVX2_);
// The 16x16 SADs of n blocks side by side (n >= 0): block k of a (from
// a + 16k) against block k of b (from b + 16k) into sad[k]. A picture's row
// of macroblocks at a time: the processor forms ask, as they step along,
// for the same columns of the 16 rows below both (a hint, which reads and
// faults nothing), so the next row of macroblocks is on its way meanwhile.
using KelDistortion16x16RowFn = void (*)(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch,
                                         KelUint n, KelUint32 *sad);
#define KEL_DECLARE_DIST_ROW16(Name) \
    void Name(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch, KelUint n, KelUint32 *sad)
KEL_DECLARE_DIST_ROW16(KelSAD16x16Row_C_);
KEL_DECLARE_DIST_ROW16(KelSAD16x16Row_SSE2_);
// Processors with AVX2 only.
KEL_DECLARE_DIST_ROW16(KelSAD16x16Row_AVX2_);
// The SADs of two 8x8 blocks a0 and a1 (pitch aPitch, the two chroma
// planes of a macroblock) against b0 and b1, each held row after row
// (pitch 8), summed.
#define KEL_DECLARE_DIST_PAIR8(Name) \
    KelUint Name(const KelUint8 *a0, const KelUint8 *a1, KelInt aPitch, const KelUint8 *b0, const KelUint8 *b1)
KEL_DECLARE_DIST_PAIR8(KelSAD8x8PairPacked_C_);
KEL_DECLARE_DIST_PAIR8(KelSAD8x8PairPacked_SSE2_);
KEL_DECLARE_DIST_X4(KelSAD4x4x4Blk_C_);
KEL_DECLARE_DIST_X4(KelSAD4x4x4Blk_SSE2_);
KEL_DECLARE_DIST_X4(KelSAD8x8x4Blk_C_);
KEL_DECLARE_DIST_X4(KelSAD8x8x4Blk_SSE2_);
KEL_DECLARE_DIST_X4(KelSAD16x8x4Blk_C_);
KEL_DECLARE_DIST_X4(KelSAD16x8x4Blk_SSE2_);
KEL_DECLARE_DIST_X4(KelSAD8x16x4Blk_C_);
KEL_DECLARE_DIST_X4(KelSAD8x16x4Blk_SSE2_);
KEL_DECLARE_DIST_X4(KelSAD16x16x4Blk_C_);
KEL_DECLARE_DIST_X4(KelSAD16x16x4Blk_SSE2_);
// Processors with AVX2 only.
KEL_DECLARE_DIST_X4(KelSAD16x8x4Blk_AVX2_);
KEL_DECLARE_DIST_X4(KelSAD16x16x4Blk_AVX2_);
KEL_DECLARE_DIST_X4(KelSAD8x16x4Blk_AVX2_);
KEL_DECLARE_DIST_X4(KelSAD8x8x4Blk_AVX2_);
#define KEL_DECLARE_DIST_GRID8_MIN(Name)                                                                     \
    void Name(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch, KelUint rows, KelUint shift, \
              const KelUint32 *rowCost, KelUint32 *best, KelUint32 *at)
KEL_DECLARE_DIST_GRID8_MIN(KelSAD4x4Grid8MinBlk_C_);
KEL_DECLARE_DIST_GRID8_MIN(KelSAD4x4Grid8MinBlk_SSE2_);
// Processors with AVX2 only.
KEL_DECLARE_DIST_GRID8_MIN(KelSAD4x4Grid8MinBlk_AVX2_);
#define KEL_DECLARE_DIST_WINDOW16_MIN(Name)                                                                       \
    KelUint32 Name(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch, KelUint rows, KelUint cols, \
                   KelUint shift, const KelUint32 *rowCost, const KelUint32 *colCost, KelUint32 *col, KelUint32 *row)
// The SSE2 form is the eight-column form on both halves, then the columns.
KEL_DECLARE_DIST_WINDOW16_MIN(KelSAD4x4Window16MinBlk_C_);
KEL_DECLARE_DIST_WINDOW16_MIN(KelSAD4x4Window16MinBlk_SSE2_);
// Processors with AVX2 only.
KEL_DECLARE_DIST_WINDOW16_MIN(KelSAD4x4Window16MinBlk_AVX2_);
KelUint KelSad_(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch, KelUint width, KelUint height);
KEL_DECLARE_SAD_RES(KelSad16x16Uint8WithUint8Int16_C_);
KEL_DECLARE_SAD_RES(KelSad16x16Uint8WithUint8Int16_SSE2_);
KelUint KelSadUint8WithUint8Int16_(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch,
                                   const KelInt16 *res, KelInt resPitch, KelUint width, KelUint height);
KEL_DECLARE_DIST(KelSSD4x4Blk_C_);
KEL_DECLARE_DIST(KelSSD4x4Blk_SSE_);
KEL_DECLARE_DIST(KelSSD8x8Blk_C_);
KEL_DECLARE_DIST(KelSSD8x8Blk_SSE2_);
KEL_DECLARE_DIST(KelSSD16x16Blk_C_);
KEL_DECLARE_DIST(KelSSD16x16Blk_SSE2_);
KEL_DECLARE_DIST(KelSSD8x4Blk);
KEL_DECLARE_DIST(KelSSD4x8Blk);
KEL_DECLARE_DIST(KelSSD8x16Blk);
KEL_DECLARE_DIST(KelSSD16x8Blk);
KelUint KelSsd_(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch, KelUint width, KelUint height);
// Hadamard-transformed differences of sixteen 4 x 4 sub-blocks, with a second
// transform over their DC terms; halved.
KEL_DECLARE_DIST(KelSATD16x16Blk);

// Sum of sixteen values with 16-bit wrap, sign-extended.
KelInt KelSum4x4Int16(const KelInt16 *block, KelInt pitch);
KelUint KelSumBlk8x8_(const KelUint8 *block, KelInt pitch);
KelUint KelSumBlk16x16_(const KelUint8 *block, KelInt pitch);
// |sum(a) - sum(b)| over width x height; 0 for an empty block.
KelUint KelAbsDiffSum_(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch, KelUint width,
                       KelUint height);

// Each sample s becomes max(min(offset + (s * gain >> 7), high), low); gain is
// in 1/128 units. Gain 0 copies the block unchanged.
void KelAdjustDynamicRange16x16_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 low,
                                   KelUint8 high, KelUint8 offset, KelUint8 gain);
void KelAdjustDynamicRange16x16_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch,
                                      KelUint8 low, KelUint8 high, KelUint8 offset, KelUint8 gain);
// Writes the mapped block (no gain-0 exception) and returns
// |sum(mapped) - sum(reference)|.
KelUint KelAbsDiffSumWithDynamicRange16x16_C_(const KelUint8 *src, KelInt srcPitch, const KelUint8 *ref,
                                              KelInt refPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 low,
                                              KelUint8 high, KelUint8 offset, KelUint8 gain);
KelUint KelAbsDiffSumWithDynamicRange16x16_SSE2_(const KelUint8 *src, KelInt srcPitch, const KelUint8 *ref,
                                                 KelInt refPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 low,
                                                 KelUint8 high, KelUint8 offset, KelUint8 gain);

#endif
