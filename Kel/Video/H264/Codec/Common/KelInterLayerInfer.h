// The base-mode inference of one enhancement macroblock record from its base
// record, in line: the encoder's base-mode test infers every enhancement
// macroblock of every picture, and out of line much of that work was the
// call and the spatial mode's dispatch (which the test knows). The range
// forms and KelPredictMbFromBl_ run the same functions.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERINFER_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERINFER_H

#include <cstring>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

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

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELINTERLAYERINFER_H
