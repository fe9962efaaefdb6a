// The codec picture: a pixel picture (8-bit 4:2:0 planes in a KelYuv420Image,
// optionally with a replicated border and, for reference pictures, three
// half-sample luma planes made where they are read: KelImageHalfPel.h), a
// residual picture (16-bit planes carrying residuals between spatial layers)
// or a view of planes owned elsewhere, together with its reference-marking
// state.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELIMAGE_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELIMAGE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelYuv420.h"

inline constexpr KelUint32 kelImageLumaBorder = 32;
inline constexpr KelUint32 kelImageChromaBorder = 16;
// The half-sample planes start on a cache line: with a pitch of whole lines
// (as the usual sizes give) every row of a tile does, and the kernel's
// stores are never split across two lines, at any picture size.
inline constexpr KelUint32 kelImagePlaneAlignment = 64;

struct KelImageHalfPelTiles;  // KelImageHalfPelTiles.h

struct KelImage {
    KelAllocator *allocator;  // a KelAlignedAllocator; planes come from its parent
    KelYuv420Image yuv;
    KelUint8 *lumaBuf[4];
    // The blocks behind lumaBuf[1..3], which start on the next multiple of
    // kelImagePlaneAlignment bytes in them.
    KelUint8 *lumaBlock[4];
    KelUint8 *chromaBuf[2];
    KelInt16 *resLumaBuf[4];
    KelInt16 *resChromaBuf[2];
    KelUint8 *luma[4];  // [0] integer samples, [1] horizontal half, [2] vertical half, [3] centre
    KelInt16 *resLuma[4];
    KelUint8 *chroma[2];
    KelInt16 *resChroma[2];
    KelUint32 width;
    KelUint32 height;
    KelUint32 pitchY;  // bytes for pixel pictures, samples for residual pictures
    KelUint32 pitchC;
    KelInt32 frameNum;
    KelUint32 longTermFrameIdx;
    KelBool isRef;
    KelBool isResPic;
    // Which tiles of luma[1..3] are made (null: the planes' owner makes them
    // whole, or there are none).
    KelImageHalfPelTiles *halfPelTiles;
    KelUint32 halfPelEpoch;  // counts the resets: what a reader knew made is stale after one
    KelBool isUsed;
    KelBool isLongTerm;
    KelBool usedForRef;
    KelBool usedForRefBase;
    KelBool isGapPic;
    KelUint32 tCyclePos;
    KelImage *refBasePic;
    KelImage *hmeLower;
    KelImage *hmeUpper;
    KelBool hmeDone;
    KelBool display;
};

// allocator must be the base of a KelAlignedAllocator. isRef (half-sample
// planes) is only passed together with padded.
KelImage *KelImageConstruct(KelImage *pic, KelUint32 width, KelUint32 height, KelBool isRef, KelBool padded,
                            KelAllocator *allocator);
KelImage *KelImageConstructResidue(KelImage *pic, KelUint32 width, KelUint32 height, KelBool fourLuma,
                                   KelAllocator *allocator);
void KelImageInit(KelImage *pic, KelUint32 width, KelUint32 height);
void KelImageDestruct(KelImage *pic);
void KelImageReset(KelImage *pic);
// Every half-sample tile not made (and halfPelEpoch counted on): the
// full-sample plane has new samples. No reader may run at the same time.
void KelImageHalfPelReset(KelImage *pic);

void KelImageSetPtrs(KelImage *dst, const KelImage *src);
void KelImageSetPtrsFromYuv420Image(KelImage *pic, const KelYuv420Image *image);
void KelImageSetPtrsFromBuffer1(KelImage *pic, KelUint8 *buffer);
void KelImageSetPtrsFromBuffer3(KelImage *pic, KelUint8 *const planes[3]);
void KelImageCopyPixelsFromYuv420Image(KelImage *pic, const KelYuv420Image *image);

// Crop offsets in units of two luma samples, always measured from the full
// picture; the picture keeps coding on the full area while yuv shows the
// crop. Refuses (false, nothing changed) offsets that leave no picture.
// Pictures whose planes are shared (lent to a window) are not written when
// the crop is the one they show; a new crop gives them planes of their own
// first (false when memory runs out).
KelBool KelImageSetFrameCropping_(KelImage *pic, KelUint32 top, KelUint32 bottom, KelUint32 left, KelUint32 right);

// The border n samples wide beside rows [0, rows) of the plane at start
// (width samples a row), and above (below) them when padTop (padBottom):
// copies of the nearest picture sample. Runs the processor's form.
void KelImagePad_(KelUint8 *start, KelInt32 pitch, KelUint32 width, KelUint32 rows, KelBool padTop, KelBool padBottom,
                  KelUint32 n);
// The portable form, and the AVX2 one (processors that report AVX2 only):
// the same samples written, nothing else.
void KelImagePad_C_(KelUint8 *start, KelInt32 pitch, KelUint32 width, KelUint32 rows, KelBool padTop,
                    KelBool padBottom, KelUint32 n);
void KelImagePad_AVX2_(KelUint8 *start, KelInt32 pitch, KelUint32 width, KelUint32 rows, KelBool padTop,
                       KelBool padBottom, KelUint32 n);
// The rows above (below) the picture alone: copies of its first (last) row
// with that row's side borders, the whole pitch (both forms share it).
void KelImagePadTopBottom_(KelUint8 *start, KelInt32 pitch, KelUint32 rows, KelBool padTop, KelBool padBottom,
                           KelUint32 n);
void KelImagePad(KelImage *pic);
void KelImageCreateDiffPic(const KelImage *a, const KelImage *b, KelImage *out);

KelBool KelImageIsExclusive(const KelImage *pic);
// Both keep the sample pointers at the full picture's origin and the shown
// crop where it was.
KelBool KelImageMakeExclusive(KelImage *pic);
KelBool KelImageMakeExclusiveWithoutMemCpy(KelImage *pic);

// Fills the three half-sample planes for rows x width samples whose top-left
// integer sample is src. scratch: 2 * width + 32 16-bit entries. A null
// dstC leaves the centre plane out (the quarter samples around a
// full-sample vector never read it); null dstH and dstV make the centre
// plane alone. Each plane's samples are the same whichever others are made.
void KelImageCreateHalfPelImages_C_(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC,
                                    KelInt32 pitch, KelUint32 width, KelUint32 rows, KelInt16 *scratch);
// SSE2 form: the same planes, the same reads and writes.
void KelImageCreateHalfPelImages_SSE2_(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC,
                                       KelInt32 pitch, KelUint32 width, KelUint32 rows, KelInt16 *scratch);
// AVX2 form (processors that report AVX2 only): the same planes, the same
// reads and writes.
void KelImageCreateHalfPelImages_AVX2_(const KelUint8 *src, KelUint8 *dstH, KelUint8 *dstV, KelUint8 *dstC,
                                       KelInt32 pitch, KelUint32 width, KelUint32 rows, KelInt16 *scratch);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELIMAGE_H
