// The encoder's per-macroblock pre-analysis record, one per macroblock of a
// layer in raster order, owned by the layer record. The image-processing
// threads refresh it for every picture before the slice threads code it;
// motion estimation and rate control read it.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELMBANALYSIS_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELMBANALYSIS_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

// edgeFlags bits: a bit is set when the inherited vectors on the two sides of
// that half edge differ by 10 or more in |dx| + |dy| (quarter samples).
enum : KelUint32 {
    KEL_MB_EDGE_LEFT_UPPER = 1,
    KEL_MB_EDGE_LEFT_LOWER = 2,
    KEL_MB_EDGE_RIGHT_UPPER = 4,
    KEL_MB_EDGE_RIGHT_LOWER = 8,
    KEL_MB_EDGE_TOP_LEFT = 16,
    KEL_MB_EDGE_TOP_RIGHT = 32,
    KEL_MB_EDGE_BOTTOM_LEFT = 64,
    KEL_MB_EDGE_BOTTOM_RIGHT = 128,
};

// bgFlags: bits 0 to 2 all set mean background; bit 3 is the temporal
// filter's own mark, kept by every clean-up step.
inline constexpr KelUint8 kelMbBgMask = 0x07;
inline constexpr KelUint8 kelMbBgFilterMark = 0x08;

struct KelMbAnalysis {
    // 16x16 luma SAD at the zero vector (or, in an enhancement layer coded
    // with the hierarchical rate-control modes, the total SAD of the
    // inherited motion); rate control reads it as the macroblock's SAD.
    KelUint32 zeroSad;
    // The smaller of zeroSad and the SAD at predMv.
    KelUint32 predSad;
    // Enhancement layer: SAD of each inherited partition at the slot of its
    // first 4x4 block (4x4-block order grouped by 8x8 block).
    KelUint32 inheritedSad[16];
    // The macroblock record's first vector when it gave predSad, else null.
    const KelMv *predMv;
    // Motion discontinuities of the edges (KEL_MB_EDGE_*); the temporal
    // filter clears it by name.
    KelUint32 edgeFlags;
    KelUint8 bgFlags;
    // Consecutive temporal-layer-0 pictures in which the macroblock was
    // background: the background refresh strength rate control reads.
    KelInt32 bgRefreshLevel;
    // Pictures since the macroblock last changed, kept by the pre-processing
    // thread's background detection.
    KelInt16 bgAge;
};

inline KelBool KelMbAnalysisIsBackground(const KelMbAnalysis *a) {
    return (a->bgFlags & kelMbBgMask) == kelMbBgMask;
}

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELMBANALYSIS_H
