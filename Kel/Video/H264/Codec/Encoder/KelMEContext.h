// The motion-estimation working context of one slice being coded: result
// vectors and predictors of every partition, the reference and source
// blocks, the search settings, the start candidates and the installed
// kernels. Each slice context owns one, so it needs no lock. The searches
// that use it are in KelH264MotionEstimation.h.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELMECONTEXT_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELMECONTEXT_H

#include <cstdint>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

inline constexpr int kelMeMaxCandidates = 10;
inline constexpr int kelMeBlockTypes = 7;  // 16x16, 16x8, 8x16, 8x8, 8x4, 4x8, 4x4

struct KelMEContext;
struct KelImage;
typedef KelUint (*KelMESadFn)(const KelUint8 *org, KelInt orgStride, const KelUint8 *ref, KelInt refStride);
// The SADs of one source block against four reference positions at once.
typedef void (*KelMESadX4Fn)(const KelUint8 *org, KelInt orgStride, const KelUint8 *const ref[4], KelInt refStride,
                             KelUint sad[4]);
// The SADs of one source block against the rounded averages of one
// reference block c with each of four others sharing its pitch (the
// quarter-sample points around a full- or half-sample centre c).
typedef void (*KelMESadAvgX4Fn)(const KelUint8 *org, KelInt32 orgStride, const KelUint8 *c, const KelUint8 *const n[4],
                                KelInt32 refStride, KelUint sad[4]);
// Integer search: start and *mv in integer samples, mvp in quarter samples;
// returns the best cost. The diamond searches ignore the window.
typedef KelUint32 (*KelMEIntSearchFn)(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                                      KelMv start, KelUint32 startCost, KelInt32 xMin, KelInt32 xMax, KelInt32 yMin,
                                      KelInt32 yMax);
// The diamond search from start (integer samples, clamped to the limits)
// whose cost is startCost, at most budget large steps, then one small step
// when the context's maxDiamondSteps is not 0; returns the best cost.
typedef KelUint32 (*KelMEDiamondFn)(KelMEContext *me, KelMv mvp, KelMv *mv, KelUint32 blockType, KelUint32 lambda,
                                    KelMv start, KelUint32 startCost, KelUint32 budget);
// Sub-sample refinement of start (quarter samples) whose cost is startCost.
typedef KelUint32 (*KelMESubPelSearchFn)(KelMEContext *me, KelMv start, KelMv *mv, KelUint32 startCost, KelMv mvp,
                                         KelUint32 blockType, KelUint32 lambda);
// Enhancement-layer refinement around *mv, which is also the predictor.
typedef KelUint32 (*KelMEElSubSearchFn)(KelMEContext *me, KelMv *mv, KelUint32 startCost, KelUint32 blockType,
                                        KelUint32 lambda);

// The reference picture refPlane points into and the block's offset in it,
// the block's position (found when first needed), and rectangles of a
// picture's half-sample planes known to be made (KelH264MEHalfPel.h): all
// three, and the horizontal and vertical ones.
struct KelMEHalfPelView {
    const KelImage *pic;
    intptr_t offset;
    KelInt32 bx, by;
    const KelImage *madePic;  // the picture of the rectangles
    KelUint32 madeEpoch;      // its halfPelEpoch then
    KelInt32 x0, y0, x1, y1;
    KelInt32 hvX0, hvY0, hvX1, hvY1;
};

struct KelMEContext {
    KelMv mv16x16;
    KelMv mv16x8[4];
    KelMv mv8x16[4];
    KelMv mvSkip;
    KelMv mv8x8[4][4];  // per 8x8 block, stored 4 times
    KelMv mv8x4[4][2];
    KelMv mv4x8[4][2];
    KelMv mv4x4[4][4];
    KelMv mvp16x16;
    KelMv mvp16x8[2];
    KelMv mvp8x16[2];
    KelMv mvp8x8[4];
    KelMv mvpSub[4][4];
    KelUint8 refIdx16x16;
    KelUint8 refIdx16x8[2];
    KelUint8 refIdx8x16[2];
    KelUint8 refIdx8x8[4];
    KelUint8 refIdx8x4[4][2];
    KelUint8 refIdx4x8[4][2];
    KelUint8 refIdx4x4[4][4];
    // The reference luma at the current block: full-sample plane, then the
    // horizontal, vertical and centre half-sample planes, indexed by
    // (x half flag) | (y half flag << 1).
    const KelUint8 *refPlane[4];
    KelInt32 refStride;
    KelMEHalfPelView refHalf;
    KelMEHalfPelView mcHalf;  // the same for motion compensation
    const KelUint8 *orgBlock;
    KelInt32 orgStride;
    KelUint32 maxDiamondSteps;  // (searchRangeX + searchRangeY + 1) >> 1
    KelInt32 subPelOn;
    KelInt32 quarterPelOn;
    KelInt32 searchRangeX;
    KelInt32 searchRangeY;
    KelUint8 qpelBlock[16 * 16];  // pitch 16
    KelMv clampedSkipMv;
    KelMv candidates[kelMeMaxCandidates];  // integer samples
    KelInt32 candidateCount;
    KelInt32 maxMvY;
    // 2 for 16x8, 2 for 8x16, 4 for 8x8, 8 for 8x4, 8 for 4x8, 16 for 4x4,
    // then one for 16x16: every switch is 1.
    KelUint8 partitionSearchOn[41];
    KelMESadFn sad[kelMeBlockTypes];
    // Four positions per call where a block type has such a kernel (null:
    // one sad call per position). Same sums as sad.
    KelMESadX4Fn sadX4[kelMeBlockTypes];
    // The same for four quarter-sample predictions, each the average of one
    // shared plane block with another (null: none for the block type).
    KelMESadAvgX4Fn sadAvgX4[kelMeBlockTypes];
    KelSADAvgFn sadAvg[kelMeBlockTypes];  // one quarter-sample position
    KelMEIntSearchFn intSearch;
    KelMEDiamondFn diamond;  // the processor's form (null: the SSE2 one)
    KelMESubPelSearchFn subPelSearch;
    KelMEElSubSearchFn elSubSearch;
    KelUint32 cost16x16;
    KelUint32 cost16x8;
    KelUint32 cost8x16;
    KelUint32 cost8x8;
    KelUint32 cost8x4;
    KelUint32 cost4x8;
    KelUint32 cost4x4;
    // Integer-search costs per partition, for the sub-sample stage: the two
    // 16x8 and 8x16 partitions, the 8x8 blocks, and per 8x8 block its
    // sub-partitions (8x4 or 4x8 in slots 0 and 1, 4x4 in slots 0 to 3).
    KelUint32 costPart16x8[2];
    KelUint32 costPart8x16[2];
    KelUint32 costBlk8x8[4];
    KelUint32 costSub8x4[4][2];
    KelUint32 costSub4x8[4][2];
    KelUint32 costSub4x4[4][4];
    // The current macroblock's vector limits: quarter samples, and the same
    // rounded inwards to integer samples (the clamp of every search position).
    KelMv qpelMin;
    KelMv qpelMax;
    KelMv intMin;
    KelMv intMax;
    // The macroblock's column and row, for the window limits.
    KelUint32 mbX;
    KelUint32 mbY;
    // SAD calls since the context was prepared (tests and tuning).
    KelUint32 sadCalls;
    // The P_Skip prediction the base layer's skip cost made for skipPredMb
    // (null: none) at skipPredMv from skipPredRef: its luma where that is
    // not a plane itself (skipPredLumaOn), and its chroma where the decision
    // needed it (skipPredChromaOn). The motion compensation of that
    // macroblock takes it when it predicts a 16x16 block at the same vector,
    // and drops it in any case.
    const KelMb *skipPredMb;
    const KelImage *skipPredRef;
    KelMv skipPredMv;
    // Its luma SAD: the enhancement layers' later costs at the same vector
    // take it instead of measuring the block again.
    KelUint32 skipPredSad;
    KelInt32 skipPredLumaOn;
    KelInt32 skipPredChromaOn;
    alignas(16) KelUint8 skipPredY[16 * 16];
    alignas(16) KelUint8 skipPredCb[8 * 8];
    alignas(16) KelUint8 skipPredCr[8 * 8];
    // Where an enhancement layer decides a macroblock that base mode could
    // code with one vector (elBaseOn), that vector in quarter samples: its
    // own 16x16 search may stop there.
    KelMv elBaseMv;
    KelInt32 elBaseOn;
    // Where, besides, the layer below leaves no residual there to predict
    // from: a P_Skip at that vector loses nothing base mode would have
    // given, and the skip test may decide the macroblock.
    KelInt32 elSkipTestOn;
    // Whether the last 16x16 search kept that vector's whole-sample rounding
    // without searching (the sub-sample stage then starts from the vector).
    KelInt32 elBaseKept;
};

// Whether the skip cost measured the 16x16 luma of mb at vector mv (quarter
// samples) on ref: its SAD in *sad then.
inline bool KelMESkipSadAt_(const KelMEContext *me, const KelMb *mb, const KelImage *ref, KelMv mv, KelUint32 *sad) {
    if (me->skipPredMb != mb || me->skipPredRef != ref || !KelMvIsEqual_(&me->skipPredMv, &mv)) return false;
    *sad = me->skipPredSad;
    return true;
}


#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELMECONTEXT_H
