// The temporal filter of the encoder's pre-processing: its setting record and
// the macroblock kernels that compare a 16x16 luma block (and its two 8x8
// chroma blocks) with the co-located block of a reference picture, classify
// it as background and pull noise-level differences towards the reference.
#ifndef KEL_VIDEO_COMMON_KELTFILTER_H
#define KEL_VIDEO_COMMON_KELTFILTER_H

#include "Kel/Utils/KelTypes.h"

struct KelTFilter {
    KelBool on;
    KelUint8 bkgMaxChangedLuma;
    KelUint8 bkgMaxChangedCb;
    KelUint8 bkgMaxChangedCr;
    KelUint16 blkThreshLuma;
    KelUint16 blkThreshChroma;
    KelUint8 threshBkgLuma;
    KelUint8 threshBkgChroma;
    KelUint8 threshNonBkgLuma;
    KelUint8 threshNonBkgChroma;
    KelUint32 bkgMaxSadLuma;
    KelInt32 strongFilterThresh;  // applied by the encoder itself
    KelInt32 flatThresh;
    KelUint8 changeThreshBkg;
    KelUint8 changeThreshNonBkg;
    KelUint16 dcThresh;  // applied by the encoder itself
};

// Result flags of the detection kernels.
enum : KelUint8 {
    KEL_TFILTER_LUMA_BACKGROUND = 1,
    KEL_TFILTER_CB_UNCHANGED = 2,
    KEL_TFILTER_CR_UNCHANGED = 4,
    KEL_TFILTER_LUMA_FLAT = 16,
};

KelTFilter *KelTFilterConstruct(KelTFilter *tf);
KelTFilter *KelTFilterConstructCopy(KelTFilter *tf, const KelTFilter *source);
KelTFilter *KelTFilterAssign(KelTFilter *tf, const KelTFilter *source);
void KelTFilterDestruct(KelTFilter *tf);
KelBool KelTFilterIsOn(const KelTFilter *tf);
KelInt KelTFilterSetOn(KelTFilter *tf, KelBool on);
KelInt KelTFilterSetBlkThresh(KelTFilter *tf, KelUint16 luma, KelUint16 chroma);
void KelTFilterGetThreshBkg(const KelTFilter *tf, KelUint8 *luma, KelUint8 *chroma);
KelInt KelTFilterSetThreshBkg(KelTFilter *tf, KelUint8 luma, KelUint8 chroma);
void KelTFilterGetThreshNonBkg(const KelTFilter *tf, KelUint8 *luma, KelUint8 *chroma);
KelInt KelTFilterSetThreshNonBkg(KelTFilter *tf, KelUint8 luma, KelUint8 chroma);
KelInt KelTFilterSetBkgRequirement(KelTFilter *tf, KelUint32 maxSad, KelUint8 changedLuma, KelUint8 changedCb,
                                   KelUint8 changedCr);
// Every field back to its default except on and dcThresh.
KelTFilter *KelTFilterResetThresh(KelTFilter *tf);

// The most a filtered sample can differ from its current sample: a sample
// within its threshold t of the reference moves by at most (9 t + 8) >> 4,
// the others not at all. With a strong-filter threshold at least this, the
// strong filter of a picture against its own filtered output (the reference
// and output pictures the same) leaves every sample as it is.
KelUint32 KelTFilterLargestChange(const KelTFilter *tf);

// Current, reference and output blocks: luma 16x16, U and V 8x8, each set
// with a luma and a chroma pitch. The luma adjustment (minimum, maximum,
// offset, slope in 1/128; slope 0 = off) writes the adjusted luma to the
// 256-byte scratch area. Stores the luma DC difference; returns the flags.
#define KEL_TFILTER_KERNEL_ARGS                                                                                    \
    const KelTFilter *tf, const KelUint8 *curY, const KelUint8 *curU, const KelUint8 *curV, KelInt curLumaPitch,   \
        KelInt curChromaPitch, const KelUint8 *refY, const KelUint8 *refU, const KelUint8 *refV,                   \
        KelInt refLumaPitch, KelInt refChromaPitch, KelUint8 *outY, KelUint8 *outU, KelUint8 *outV,                \
        KelInt outLumaPitch, KelInt outChromaPitch, KelUint32 *dcDiff, KelUint8 adjMin, KelUint8 adjMax,           \
        KelUint8 adjOffset, KelUint8 adjSlope, KelUint8 *scratch

using KelTFilterProcessFn = KelUint8 (*)(KEL_TFILTER_KERNEL_ARGS);

KelUint8 KelTFilterProcessYuv420Blk16x16_C_(KEL_TFILTER_KERNEL_ARGS);
KelUint8 KelTFilterProcessYuv420Blk16x16_SSE2_(KEL_TFILTER_KERNEL_ARGS);
// The same detection; the current (adjusted) blocks are copied unfiltered.
KelUint8 KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_C_(KEL_TFILTER_KERNEL_ARGS);
KelUint8 KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_SSE2_(KEL_TFILTER_KERNEL_ARGS);
// Processors with AVX2 only.
KelUint8 KelTFilterProcessYuv420Blk16x16_AVX2_(KEL_TFILTER_KERNEL_ARGS);
KelUint8 KelTFilterProcessYuv420Blk16x16BkgDetectionOnly_AVX2_(KEL_TFILTER_KERNEL_ARGS);

// A run of count macroblocks side by side, the first at the given blocks
// (each next one 16 luma and 8 chroma columns to the right): for each, the
// block kernel's result into flags[i] and its luma DC difference into
// dcDiff[i]; filter false gives the detection-only kernel's. The same
// bytes as the block kernels called in turn, with the setting record read
// and the constants set up once a run.
#define KEL_TFILTER_ROW_ARGS                                                                                       \
    const KelTFilter *tf, const KelUint8 *curY, const KelUint8 *curU, const KelUint8 *curV, KelInt curLumaPitch,   \
        KelInt curChromaPitch, const KelUint8 *refY, const KelUint8 *refU, const KelUint8 *refV,                   \
        KelInt refLumaPitch, KelInt refChromaPitch, KelUint8 *outY, KelUint8 *outU, KelUint8 *outV,                \
        KelInt outLumaPitch, KelInt outChromaPitch, KelUint count, KelBool filter, KelUint8 *flags,                \
        KelUint32 *dcDiff, KelUint8 adjMin, KelUint8 adjMax, KelUint8 adjOffset, KelUint8 adjSlope, KelUint8 *scratch

using KelTFilterRowFn = void (*)(KEL_TFILTER_ROW_ARGS);

void KelTFilterProcessYuv420Row_C_(KEL_TFILTER_ROW_ARGS);
void KelTFilterProcessYuv420Row_SSE2_(KEL_TFILTER_ROW_ARGS);
// Processors with AVX2 only: four macroblocks a step (a luma row of two in
// one register, a chroma row of all four in another), then two, then one.
// It fetches the blocks ahead into the cache, past the run's end those of
// the run below it (16 luma rows down), which a caller going down the
// picture reads next.
void KelTFilterProcessYuv420Row_AVX2_(KEL_TFILTER_ROW_ARGS);

#define KEL_TFILTER_STRONG_ARGS                                                                                     \
    KelUint32 thresh, const KelUint8 *curY, const KelUint8 *curU, const KelUint8 *curV, KelInt curLumaPitch,        \
        KelInt curChromaPitch, const KelUint8 *refY, const KelUint8 *refU, const KelUint8 *refV,                    \
        KelInt refLumaPitch, KelInt refChromaPitch, KelUint8 *outY, KelUint8 *outU, KelUint8 *outV,                 \
        KelInt outLumaPitch, KelInt outChromaPitch, KelUint planeMask

using KelTFilterStrongFn = void (*)(KEL_TFILTER_STRONG_ARGS);

// For each plane in the mask (bit 0 luma, 1 U, 2 V): the reference sample
// where |current - reference| <= thresh, else the current one.
void KelTFilterProcessYuv420Blk16x16StrongFilter_C_(KEL_TFILTER_STRONG_ARGS);
void KelTFilterProcessYuv420Blk16x16StrongFilter_SSE2_(KEL_TFILTER_STRONG_ARGS);
void KelTFilterProcessYuv420Blk16x16StrongFilter_AVX2_(KEL_TFILTER_STRONG_ARGS);  // processors with AVX2 only

// The same over a run of count macroblocks side by side (each next one 16
// luma and 8 chroma columns to the right): a run's rows are filtered whole.
#define KEL_TFILTER_STRONG_ROW_ARGS KEL_TFILTER_STRONG_ARGS, KelUint count

using KelTFilterStrongRowFn = void (*)(KEL_TFILTER_STRONG_ROW_ARGS);

void KelTFilterProcessYuv420RowStrongFilter_C_(KEL_TFILTER_STRONG_ROW_ARGS);
void KelTFilterProcessYuv420RowStrongFilter_SSE2_(KEL_TFILTER_STRONG_ROW_ARGS);
void KelTFilterProcessYuv420RowStrongFilter_AVX2_(KEL_TFILTER_STRONG_ROW_ARGS);  // processors with AVX2 only

#endif
