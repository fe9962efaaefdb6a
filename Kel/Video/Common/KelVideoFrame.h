// A video frame: the common media frame head extended with the picture's
// geometry, timing and presentation hints. A frame of the program's own
// "*420" format owns a copy of an image record (sharing the planes); any
// other format carries the caller's bytes, either by pointer (static) or as
// a reference-counted copy (contiguous).
#ifndef KEL_VIDEO_COMMON_KELVIDEOFRAME_H
#define KEL_VIDEO_COMMON_KELVIDEOFRAME_H

#include "Kel/MediaPayload/KelMediaFrame.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Video/Common/KelYuv420.h"

struct KelVideoFrame {
    KelMediaFrame base;
    KelInt32 width;
    KelInt32 height;  // negative: a bottom-up buffer
    KelInt32 pixelAspectNumerator;
    KelInt32 pixelAspectDenominator;
    KelTime elapsedTime;
    KelTime timeStamp;
    KelInt32 rotation;  // degrees still to rotate: 0, 90, 180 or 270
    KelBool mirrored;
    KelBool interpolated;
    KelInt32 quality;
    KelString codecMimeType;
    void *codecData;
};

// A "*420" frame over a copy of image (planes shared); width and height from
// the image, size 0.
KelVideoFrame *KelVideoFrameConstruct(KelVideoFrame *frame, const KelYuv420Image *image, KelInt32 aspectNumerator,
                                      KelInt32 aspectDenominator, KelTime elapsedTime, KelTime timeStamp,
                                      KelAllocator *allocator);
// The caller's bytes, which must outlive the frame and all its copies.
KelVideoFrame *KelVideoFrameConstructFromStaticBuffer(KelVideoFrame *frame, const void *buffer, KelUint32 size,
                                                      KelMediaFormat format, KelInt32 width, KelInt32 height,
                                                      KelInt32 aspectNumerator, KelInt32 aspectDenominator,
                                                      KelTime elapsedTime, KelTime timeStamp,
                                                      KelAllocator *allocator);
// The bytes are copied into a data buffer of the frame's own (size > 0).
KelVideoFrame *KelVideoFrameConstructFromContiguousBuffer(KelVideoFrame *frame, const void *buffer, KelUint32 size,
                                                          KelMediaFormat format, KelInt32 width, KelInt32 height,
                                                          KelInt32 aspectNumerator, KelInt32 aspectDenominator,
                                                          KelTime elapsedTime, KelTime timeStamp,
                                                          KelAllocator *allocator);
// A "*420" frame over an empty image, everything 0.
KelVideoFrame *KelVideoFrameConstructDefault(KelVideoFrame *frame, KelAllocator *allocator);
KelVideoFrame *KelVideoFrameConstructCopy(KelVideoFrame *frame, const KelVideoFrame *source);
KelVideoFrame *KelVideoFrameAssign(KelVideoFrame *frame, const KelVideoFrame *source);
void KelVideoFrameDestruct(KelVideoFrame *frame);

// The same object when the media frame comes from a video source, else null.
KelVideoFrame *KelVideoFrameCastFromMediaFrame(KelMediaFrame *frame);
KelMediaFrame *KelVideoFrameGetBase(KelVideoFrame *frame);
KelMediaFormat KelVideoFrameGetFormat(const KelVideoFrame *frame);
KelAllocator *KelVideoFrameGetAllocator(const KelVideoFrame *frame);
// The image ("*420"), the caller's buffer (static) or the frame's own bytes.
void *KelVideoFrameGetFrame(const KelVideoFrame *frame);
KelUint32 KelVideoFrameGetSize(const KelVideoFrame *frame);
KelInt32 KelVideoFrameGetWidth(const KelVideoFrame *frame);
KelInt32 KelVideoFrameGetHeight(const KelVideoFrame *frame);
void KelVideoFrameGetPixelAspectRatio(const KelVideoFrame *frame, KelInt32 *numerator, KelInt32 *denominator);
KelTime KelVideoFrameGetElapsedTime(const KelVideoFrame *frame);
KelTime KelVideoFrameGetTimeStamp(const KelVideoFrame *frame);
// False when the string cannot be assigned (codec data then unchanged).
KelBool KelVideoFrameSetCodec(KelVideoFrame *frame, const KelString *mimeType, void *codecData);
const KelString *KelVideoFrameGetCodecMimeType(const KelVideoFrame *frame);
void *KelVideoFrameGetCodecData(const KelVideoFrame *frame);
KelBool KelVideoFrameSetRotation(KelVideoFrame *frame, KelInt32 degrees);
KelInt32 KelVideoFrameGetRotation(const KelVideoFrame *frame);
KelBool KelVideoFrameSetMirrored(KelVideoFrame *frame, KelBool mirrored);
KelBool KelVideoFrameGetMirrored(const KelVideoFrame *frame);
KelBool KelVideoFrameSetInterpolated(KelVideoFrame *frame, KelBool interpolated);
KelBool KelVideoFrameGetInterpolated(const KelVideoFrame *frame);
KelBool KelVideoFrameSetQuality(KelVideoFrame *frame, KelInt32 quality);
KelInt32 KelVideoFrameGetQuality(const KelVideoFrame *frame);

#endif
