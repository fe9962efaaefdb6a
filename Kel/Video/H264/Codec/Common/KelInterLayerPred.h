// Inter-layer prediction of the scalable extension: the reference-layer
// sample location parameters, the inference of enhancement-layer macroblock
// modes, reference indices and motion vectors from the base layer, and the
// up-sampling of the base layer's intra samples into an intra prediction.
// Two spatial modes: 0 (same size) and 1 (the enhancement layer is twice as
// wide and high; one base macroblock covers 2x2 enhancement macroblocks).
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERPRED_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERPRED_H

#include <cstring>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

enum : KelUint32 { KEL_H264_SMODE_OneToOne = 0, KEL_H264_SMODE_OneToTwo = 1 };

// Variables of the reference-layer sample location derivation.
struct KelResamplingInfo {
    KelUint32 shiftX, shiftY;
    KelUint32 scaleX, scaleY;
    KelUint32 addX, addY;
    KelUint32 addXC, addYC;
    KelUint32 deltaX, deltaY;
    KelUint32 deltaXC, deltaYC;
};

// A scaled size of 0 gives scale and add terms of 0 (nothing to divide by).
void KelResamplingInfoInit(KelResamplingInfo *info, KelUint32 levelIdc, KelUint32 scaledW, KelUint32 scaledH,
                           KelUint32 refW, KelUint32 refH, KelInt32 refPhaseXC, KelInt32 refPhaseYC,
                           KelInt32 phaseXC, KelInt32 phaseYC);
// Reference-layer position, in 1/16 sample, of an enhancement-layer sample.
KelInt32 KelResamplingInfoGetBlPtX_(const KelResamplingInfo *info, KelInt32 x, KelInt32 offset);
KelInt32 KelResamplingInfoGetBlPtY_(const KelResamplingInfo *info, KelInt32 y, KelInt32 offset);
KelInt32 KelResamplingInfoGetBlPtXC_(const KelResamplingInfo *info, KelInt32 x, KelInt32 offset);
KelInt32 KelResamplingInfoGetBlPtYC_(const KelResamplingInfo *info, KelInt32 y, KelInt32 offset);

// Base-mode inference for enhancement macroblocks first .. end - 1 (see the
// range rules in the source). The records must cover both layers (the
// enhancement layer at most twice the base layer in each direction). Returns
// KEL_H264_STATUS_UnsupportedSMode for sMode above 1 (nothing changed) and
// KEL_H264_STATUS_UnsupportedMbMode when a base 8x8 partition carries a
// sub_mb_type above 3 (that record and the rest of the range are left).
KelH264Status KelPredictFromBl_(KelUint32 sMode, KelMb *elMbs, void *spare1, const KelMb *blMbs, void *spare2,
                                KelUint32 first, KelUint32 end, KelInt32 offsetX, KelInt32 offsetY,
                                KelUint32 elWidthMbs, KelUint32 elHeightMbs, KelUint32 blWidthMbs, void *spare3);
// The inference for one enhancement record e over its base record b: the
// co-located one for sMode 0, for sMode 1 the one whose quadrant
// (mbX & 1) + 2 (mbY & 1) it covers. The same record and statuses as the
// range form gives for that macroblock alone.
KelH264Status KelPredictMbFromBl_(KelUint32 sMode, KelMb *e, const KelMb *b, KelUint32 quadrant);
// The same inference driven by base macroblocks first .. end - 1.
KelH264Status KelPredictToEl_(KelUint32 sMode, const KelMb *blMbs, void *spare1, KelMb *elMbs, void *spare2,
                              KelUint32 blWidthMbs, KelUint32 first, KelUint32 end);

// Intra prediction of the enhancement macroblock at (mbX, mbY) of slice from
// the base picture, into predY, predU and predV. 1To2 refuses with
// KEL_H264_STATUS_UnsupportedMbMode a covering base macroblock that is not
// intra or lies outside the base picture; 1To1 copies the co-located
// macroblock (the extra arguments keep one function type).
using KelResampleIntraFn = KelH264Status (*)(void *info, const KelImage *blPic, const KelMb *blMbs,
                                             KelUint32 blWidthMbs, KelUint32 blHeightMbs, KelSlice *slice,
                                             KelBool constrained);
KelH264Status KelResampleIntraPixels1To2_(void *info, const KelImage *blPic, const KelMb *blMbs, KelUint32 blWidthMbs,
                                          KelUint32 blHeightMbs, KelSlice *slice, KelBool constrained);
KelH264Status KelResampleIntraPixels1To1_(void *info, const KelImage *blPic, const KelMb *blMbs, KelUint32 blWidthMbs,
                                          KelUint32 blHeightMbs, KelSlice *slice, KelBool constrained);

// Kernels. Four base 4x4 vectors, each doubled (16-bit wrap-around) into four
// consecutive destination vectors.
void KelInterMvFromBl1To2_C_(KelMv *dst, const KelMv *src);
void KelInterMvFromBl1To2_SSE2_(KelMv *dst, const KelMv *src);
// Interpolation of the prepared reference arrays (luma 12 rows of 16 bytes,
// each chroma plane 6 rows of 8 bytes; the samples start at column 0) into
// out: 16x16 luma (pitch 16), then 8x8 Cb and 8x8 Cr (pitch 8), contiguous.
void KelResampleIntraPixels1To2Interpolate_C_(KelUint8 *out, const KelUint8 *lumaRef, const KelUint8 *cbRef,
                                              const KelUint8 *crRef);
void KelResampleIntraPixels1To2Interpolate_SSE2_(KelUint8 *out, const KelUint8 *lumaRef, const KelUint8 *cbRef,
                                                 const KelUint8 *crRef);
void KelResampleIntraPixels1To2Interpolate_AVX2_(KelUint8 *out, const KelUint8 *lumaRef, const KelUint8 *cbRef,
                                                 const KelUint8 *crRef);
// The form the codec module's initialisation chose for this processor (the
// portable one before it).
void KelResampleIntraPixels1To2InterpolateSelected_(KelUint8 *out, const KelUint8 *lumaRef, const KelUint8 *cbRef,
                                                    const KelUint8 *crRef);
void KelInterMvFromBl1To2Selected_(KelMv *dst, const KelMv *src);


// The base-mode inference of one enhancement macroblock record from its base
// record, in line: the encoder's base-mode test infers every enhancement
// macroblock of every picture, and out of line much of that work was the
// call and the spatial mode's dispatch (which the test knows). The range
// forms and KelPredictMbFromBl_ run the same functions.
namespace kelinterlayer {

inline KelMv InferDouble(KelMv v) {
    return {static_cast<KelInt16>(static_cast<KelUint16>(v.x) * 2u), static_cast<KelInt16>(static_cast<KelUint16>(v.y) * 2u)};
}

inline bool InferIsInter(const KelMb &m) { return m.mode >= 100; }

// Spatial mode 1: the enhancement record e over quadrant q of base record b.
// toEl: the base-driven form, which maps every sub type above 2 to 8x8.
inline KelH264Status InferHalf(KelMb &e, const KelMb &b, KelUint32 q, bool toEl) {
    const bool split = b.mbType == 3 || b.mbType == 4;
    if (InferIsInter(b) && split && !toEl && b.subMbType[q] > KEL_SMB_P_L0_4x4) return KEL_H264_STATUS_UnsupportedMbMode;
    e.mode = KEL_CODEC_MB_INTRA_BL;
    e.mbType = 0;
    e.residualPredFlag = b.cbp != 0 || b.residualPredFlag;
    if (InferIsInter(b)) {
        e.mode = KEL_CODEC_MB_P_BL;
        // The quadrant's reference index into all four in one store, and its
        // four vectors doubled by the processor's form.
        const KelUint32 ref = static_cast<KelUint8>(b.refIdx[q]) * 0x01010101u;
        std::memcpy(e.refIdx, &ref, sizeof ref);
        KelInterMvFromBl1To2Selected_(e.mv, &b.mv[4 * q]);
        if (split) {
            const KelUint8 sub = b.subMbType[q];
            if (sub <= 2) {
                e.mbType = sub;
            } else {
                e.mbType = 3;
                std::memset(e.subMbType, 0, sizeof e.subMbType);
            }
        }
    } else {
        e.mv[0] = InferDouble(b.mv[4 * q]);
    }
    return KEL_H264_STATUS_Success;
}

// Spatial mode 0: the enhancement record e over the co-located base record b.
inline void InferSame(KelMb &e, const KelMb &b) {
    e.mode = KEL_CODEC_MB_INTRA_BL;
    e.mbType = b.mbType;
    e.residualPredFlag = b.cbp != 0 || b.residualPredFlag;
    std::memcpy(e.refIdx, b.refIdx, sizeof e.refIdx);
    std::memcpy(e.mv, b.mv, sizeof e.mv);
    if (InferIsInter(b)) {
        e.mode = KEL_CODEC_MB_P_BL;
        if (b.mode == KEL_CODEC_MB_PSKIP) {
            e.mbType = 0;
        } else {
            std::memcpy(e.subMbType, b.subMbType, sizeof e.subMbType);
        }
    }
}

}  // namespace kelinterlayer

// KelPredictMbFromBl_ in line.
inline KelH264Status KelInterLayerInferMb_(KelUint32 sMode, KelMb *e, const KelMb *b, KelUint32 quadrant) {
    if (sMode > KEL_H264_SMODE_OneToTwo) return KEL_H264_STATUS_UnsupportedSMode;
    if (sMode == KEL_H264_SMODE_OneToOne) {
        kelinterlayer::InferSame(*e, *b);
        return KEL_H264_STATUS_Success;
    }
    return kelinterlayer::InferHalf(*e, *b, quadrant, false);
}

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERPRED_H
