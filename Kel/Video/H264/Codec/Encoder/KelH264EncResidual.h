// The first stages of the encoder's residual path, on the slice's residual
// workspace (KelEncResidualWs): the residue of a macroblock against its
// prediction, the forward transforms and the quantiser with the coded block
// pattern. Each stage comes as a portable variant (_C_) and an SSE2 variant
// (_SSE2_, and _AVX2_) with the same results for every input; which one runs is a pure
// function of the processor-feature word, installed once before any encoder
// exists, and the entry points without suffix call through it.
//
// Arithmetic: residuals are limited to -255..255 (source minus prediction
// minus, with residual prediction, the base layer's residual), so the
// transforms never leave 16 bits on the encoder's own data; the transforms
// themselves run in 16-bit lanes on whatever the workspace holds (sums wrap,
// right shifts are arithmetic), and a level is sign(c) x min(32767,
// (|c| x MF + offset) >> qbits) with a 32-bit product and sum.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRESIDUAL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRESIDUAL_H

#include <atomic>
#include <cstdint>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

// The limit of a residual sample.
inline constexpr KelInt32 kelEncResidualLimit = 255;

// The DC terms of luma 8x8 group g's four blocks (q0 to q3) into the 16
// DC terms of an intra 16x16 macroblock: the block at (x, y) has its DC
// term at 4 * (y / 4) + x / 4.
inline void KelEncPutGroupDc_(KelInt16 *dc, int g, const KelInt16 groupDc[4]) {
    const int dcAt = 8 * (g / 2) + 2 * (g % 2);
    dc[dcAt] = groupDc[0];
    dc[dcAt + 1] = groupDc[1];
    dc[dcAt + 4] = groupDc[2];
    dc[dcAt + 5] = groupDc[3];
}

// Source minus predY/predCb/predCr (minus blResidualY/Cb/Cr when
// residualPrediction), limited to +-255, into coefY (8x8 groups), coefCb and
// coefCr (4x4 blocks), and the sums of each chroma block into dcCb and dcCr.
typedef void (*KelGetResidueFn)(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                KelInt32 pitchY, KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction);
// The 4x4 (transform8x8 0) or 8x8 luma transforms, the chroma 4x4 transforms
// and the 2x2 Hadamard transform of the chroma block sums, in place.
typedef void (*KelTransFn)(KelH264EncSlice *slice, KelUint8 transform8x8);
// Levels in place, with cbpY (bit g: group g has a level) and cbpC (0 none, 1
// DC only, 2 AC) in slice->slice. At a luma QP of 17 or less, a component
// whose DC levels add up to a magnitude of 1 while there is no chroma AC loses
// them.
typedef void (*KelQuantFn)(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                           KelUint8 transform8x8);

void KelGetResidue_C_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                      KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction);
void KelGetResidue_SSE2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                         KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction);
void KelTrans_C_(KelH264EncSlice *slice, KelUint8 transform8x8);
void KelTrans_SSE2_(KelH264EncSlice *slice, KelUint8 transform8x8);
void KelQuant_C_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8);
void KelQuant_SSE2_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8);
// AVX2 variants of the three.
void KelGetResidue_AVX2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                         KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction);
void KelTrans_AVX2_(KelH264EncSlice *slice, KelUint8 transform8x8);
void KelQuant_AVX2_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8);

// The three stages in one call with the same results: the residue (with
// residualPrediction), the transforms and the quantiser. The AVX2 variant
// keeps the samples in registers from the residue to the levels.
typedef void (*KelResidueTransQuantFn)(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                       KelInt32 pitchY, KelInt32 pitchC, KelH264EncSlice *slice,
                                       KelBool residualPrediction, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                                       KelUint8 transform8x8);
void KelResidueTransQuant_C_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                             KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction, KelUint32 qpY,
                             KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8);
void KelResidueTransQuant_SSE2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                                KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction, KelUint32 qpY,
                                KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8);
void KelResidueTransQuant_AVX2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                                KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction, KelUint32 qpY,
                                KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8);

// An inter prediction where it lies: luma rows pitchY apart, chroma 8x8
// blocks of pitch 8.
struct KelEncResiduePred {
    const KelUint8 *y, *cb, *cr;
    intptr_t pitchY;
};
// The one call without base-layer residual, for an inter macroblock, on a
// prediction read in place instead of the workspace's: the levels and coded
// block pattern it leaves equal those of copying the prediction into the
// workspace and calling the above; the workspace's predictions are left
// as they were or hold this one.
typedef void (*KelResidueTransQuantAtFn)(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                         KelInt32 pitchY, KelInt32 pitchC, const KelEncResiduePred *pred,
                                         KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelUint8 transform8x8);
void KelResidueTransQuantAt_C_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                               KelInt32 pitchC, const KelEncResiduePred *pred, KelH264EncSlice *slice, KelUint32 qpY,
                               KelUint32 qpC, KelUint8 transform8x8);
void KelResidueTransQuantAt_SSE2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                  KelInt32 pitchY, KelInt32 pitchC, const KelEncResiduePred *pred,
                                  KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelUint8 transform8x8);
void KelResidueTransQuantAt_AVX2_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                  KelInt32 pitchY, KelInt32 pitchC, const KelEncResiduePred *pred,
                                  KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelUint8 transform8x8);

struct KelEncResidualKernels {
    KelGetResidueFn getResidue;
    KelTransFn trans;
    KelQuantFn quant;
    KelResidueTransQuantFn residueTransQuant;  // the three above in one
    KelResidueTransQuantAtFn residueTransQuantAt;
};

// The variants a processor with these KEL_CPU_FEATURE_* bits runs.
KelEncResidualKernels KelEncResidualKernelsFromFeatures(uint32_t features);
// Installs a choice for the entry points below (at start-up, before any
// slice is coded); until then they run the choice for this processor.
void KelEncResidualKernelsInstall(const KelEncResidualKernels *kernels);

// The installed choice (null until a choice is installed or an entry point
// first runs), and the function that installs this processor's choice
// when there is none yet, returning the choice then installed.
extern std::atomic<const KelEncResidualKernels *> kelEncResidualInstalled_;
const KelEncResidualKernels *KelEncResidualInstallOwn_();
// The kernels the entry points run. The entry points with many arguments
// are inline: the caller passes its arguments to the kernel itself (a
// function between them rewrites every argument passed on the stack).
inline const KelEncResidualKernels *KelEncResidualKernelsInstalled_() {
    if (const KelEncResidualKernels *k = kelEncResidualInstalled_.load(std::memory_order_acquire)) [[likely]]
        return k;
    return KelEncResidualInstallOwn_();
}

void KelGetResidue_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelInt32 pitchY,
                    KelInt32 pitchC, KelH264EncSlice *slice, KelBool residualPrediction);
void KelTrans_(KelH264EncSlice *slice, KelUint8 transform8x8);
void KelQuant_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra, KelUint8 transform8x8);
inline void KelResidueTransQuant_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                  KelInt32 pitchY, KelInt32 pitchC, KelH264EncSlice *slice,
                                  KelBool residualPrediction, KelUint32 qpY, KelUint32 qpC, KelBool isIntra,
                                  KelUint8 transform8x8) {
    KelEncResidualKernelsInstalled_()->residueTransQuant(srcY, srcCb, srcCr, pitchY, pitchC, slice,
                                                         residualPrediction, qpY, qpC, isIntra, transform8x8);
}
inline void KelResidueTransQuantAt_(const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                    KelInt32 pitchY, KelInt32 pitchC, const KelEncResiduePred *pred,
                                    KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelUint8 transform8x8) {
    KelEncResidualKernelsInstalled_()->residueTransQuantAt(srcY, srcCb, srcCr, pitchY, pitchC, pred, slice, qpY,
                                                           qpC, transform8x8);
}

// ---- Shared by the variants ----

// One quantised level (see above).
inline KelInt16 KelEncQuantLevel_(KelInt32 c, KelInt32 mf, KelInt32 offset, KelInt32 qbits) {
    if (c == 0) return 0;
    const KelUint32 mag = static_cast<KelUint32>(c < 0 ? -c : c);
    KelUint32 level = (mag * static_cast<KelUint32>(mf) + static_cast<KelUint32>(offset)) >> qbits;
    if (level > 32767) level = 32767;
    return static_cast<KelInt16>(c < 0 ? -static_cast<KelInt32>(level) : static_cast<KelInt32>(level));
}
// Steps of the quantiser after the luma and chroma blocks: the 2x2 DC
// levels of both components, cbpC 1 when only DC levels are left, and the
// low-QP drop of lone unit DC levels.
void KelEncQuantChromaDc_(KelH264EncSlice *slice, KelUint32 qpY, KelUint32 qpC, KelBool isIntra);
// Its steps after the levels, given whether each component has a DC level.
void KelEncQuantChromaDcFinish_(KelH264EncSlice *slice, KelUint32 qpY, bool anyCb, bool anyCr);
// The 2x2 Hadamard transform of the block sums (32-bit sums kept in 16 bits).
void KelEncTransChromaDc_(KelInt16 dc[4]);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCRESIDUAL_H
