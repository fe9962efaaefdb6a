// Building YUV 4:2:0 images from capture formats: one constructor per
// source layout, a converter that crops, rotates (0/90/180/270) and scales
// down by a fixed ratio (25/50/75/100 %) on the way, entries from video
// frames, and a 24-bit BMP reader. A negative height marks a bottom-up
// source; the result is always upright. Every function returns the image,
// or null with nothing left in the caller's storage.
#ifndef KEL_VIDEO_COMMON_KELYUV420CAPTURE_H
#define KEL_VIDEO_COMMON_KELYUV420CAPTURE_H

#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelVector.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/Common/KelYuv420.h"

// The 23 accepted source formats, in table order.
inline constexpr KelSizeT kKelYuv420CaptureFormatCount = 23;
extern const KelMediaFormat kelYuv420CaptureFormats[kKelYuv420CaptureFormatCount];
KelBool KelYuv420ImageIsMediaFormatSupported(KelMediaFormat format);
// Appends the 23 formats in table order; false when the vector cannot grow.
KelBool KelYuv420ImageGetMediaFormats(KelVector<KelMediaFormat> *formats);

#define KEL_YUV420_ALLOCATORS KelAllocator *bufferAllocator, KelAllocator *allocator

KelYuv420Image *KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(
    KelYuv420Image *image, KelMediaFormat format, const void *source, KelInt32 pitch, KelInt32 width,
    KelInt32 height, KelInt32 cropWidth, KelInt32 cropHeight, KelInt32 cropX, KelInt32 cropY, KelInt32 scale,
    KelUint32 targetWidth, KelUint32 targetHeight, KelInt32 rotation, KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructUsingMediaFormat(KelYuv420Image *image, KelMediaFormat format,
                                                        const void *source, KelInt32 pitch, KelInt32 width,
                                                        KelInt32 height, KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructUsingMediaFormatAndCrop(KelYuv420Image *image, KelMediaFormat format,
                                                               const void *source, KelInt32 pitch, KelInt32 width,
                                                               KelInt32 height, KelInt32 cropWidth,
                                                               KelInt32 cropHeight, KelInt32 cropX, KelInt32 cropY,
                                                               KEL_YUV420_ALLOCATORS);
// No target: a scaled result keeps its whole scaled size.
KelYuv420Image *KelYuv420ImageConstructUsingMediaFormatEx(KelYuv420Image *image, KelMediaFormat format,
                                                          const void *source, KelInt32 pitch, KelInt32 width,
                                                          KelInt32 height, KelInt32 cropWidth, KelInt32 cropHeight,
                                                          KelInt32 cropX, KelInt32 cropY, KelInt32 scale,
                                                          KelInt32 rotation, KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromVideoFrame(KelYuv420Image *image, const KelVideoFrame *frame,
                                                      KelAllocator *allocator);
KelYuv420Image *KelYuv420ImageConstructFromVideoFrameEx(KelYuv420Image *image, const KelVideoFrame *frame,
                                                        KelInt32 cropWidth, KelInt32 cropHeight, KelInt32 cropX,
                                                        KelInt32 cropY, KelInt32 scale, KelInt32 rotation,
                                                        KelAllocator *allocator);
// Reduces a frame to targetWidth x targetHeight (0: the frame's size) by the
// cheapest exact ratio (4:1, 2:1, 4:3 or none) after a centred crop; null
// for an odd target or one larger than the frame.
KelYuv420Image *KelYuv420ImageConstructFromVideoFrameWithScaleAndRotate(KelYuv420Image *image,
                                                                        const KelVideoFrame *frame,
                                                                        KelUint32 targetWidth,
                                                                        KelUint32 targetHeight, KelInt32 rotation,
                                                                        KelAllocator *allocator);

// Per-format constructors (pitches in bytes).
KelYuv420Image *KelYuv420ImageConstructFromBuffers(KelYuv420Image *image, const KelUint8 *y, KelInt32 yPitch,
                                                   const KelUint8 *u, KelInt32 uPitch, const KelUint8 *v,
                                                   KelInt32 vPitch, KelInt32 width, KelInt32 height,
                                                   KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromBuffersAndResize(KelYuv420Image *image, KelUint32 targetWidth,
                                                            KelUint32 targetHeight, const KelUint8 *y,
                                                            KelInt32 yPitch, const KelUint8 *u, KelInt32 uPitch,
                                                            const KelUint8 *v, KelInt32 vPitch, KelUint32 width,
                                                            KelUint32 height, KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromI420(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 width,
                                                KelInt32 height, KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromI420WithRotation(KelYuv420Image *image, const KelUint8 *y,
                                                            KelInt32 yPitch, const KelUint8 *u, KelInt32 uPitch,
                                                            const KelUint8 *v, KelInt32 vPitch, KelInt32 width,
                                                            KelInt32 height, KelInt32 rotation,
                                                            KEL_YUV420_ALLOCATORS);

#define KEL_DECLARE_PACKED_CONSTRUCTOR(name)                                                                  \
    KelYuv420Image *name(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 pitch, KelInt32 width, \
                         KelInt32 height, KEL_YUV420_ALLOCATORS);
#define KEL_PACKED_CONSTRUCTORS(X)                                                                                 \
    X(KelYuv420ImageConstructFromYUYV) X(KelYuv420ImageConstructFromYUY2) X(KelYuv420ImageConstructFromYUVS)       \
    X(KelYuv420ImageConstructFromUYVY) X(KelYuv420ImageConstructFromHDYC) X(KelYuv420ImageConstructFrom2VUY)       \
    X(KelYuv420ImageConstructFromYUV2) X(KelYuv420ImageConstructFromYUVU) X(KelYuv420ImageConstructFromM420)       \
    X(KelYuv420ImageConstructFrom24BG) X(KelYuv420ImageConstructFromRaw) X(KelYuv420ImageConstructFromABGR)        \
    X(KelYuv420ImageConstructFromARGB) X(KelYuv420ImageConstructFromBGRA)                                          \
    X(KelYuv420ImageConstructFromBGRAUsingBT601) X(KelYuv420ImageConstructFromBGRAUsingBT709)                     \
    X(KelYuv420ImageConstructFromRGBA) X(KelYuv420ImageConstructFromBYR1) X(KelYuv420ImageConstructFromBYR2)
KEL_PACKED_CONSTRUCTORS(KEL_DECLARE_PACKED_CONSTRUCTOR)

#define KEL_DECLARE_PACKED_ROTATION_CONSTRUCTOR(name)                                                         \
    KelYuv420Image *name(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 pitch, KelInt32 width, \
                         KelInt32 height, KelInt32 rotation, KEL_YUV420_ALLOCATORS);
KEL_DECLARE_PACKED_ROTATION_CONSTRUCTOR(KelYuv420ImageConstructFromYUY2WithRotation)
KEL_DECLARE_PACKED_ROTATION_CONSTRUCTOR(KelYuv420ImageConstructFromUYVYWithRotation)
KEL_DECLARE_PACKED_ROTATION_CONSTRUCTOR(KelYuv420ImageConstructFromHDYCWithRotation)
KEL_DECLARE_PACKED_ROTATION_CONSTRUCTOR(KelYuv420ImageConstructFrom2VUYWithRotation)

KelYuv420Image *KelYuv420ImageConstructFromNV12(KelYuv420Image *image, const KelUint8 *y, const KelUint8 *uv,
                                                KelInt32 pitch, KelInt32 width, KelInt32 height,
                                                KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromNV21(KelYuv420Image *image, const KelUint8 *y, const KelUint8 *vu,
                                                KelInt32 pitch, KelInt32 width, KelInt32 height,
                                                KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromNV12WithRotation(KelYuv420Image *image, const KelUint8 *y,
                                                            const KelUint8 *uv, KelInt32 pitch, KelInt32 width,
                                                            KelInt32 height, KelInt32 rotation,
                                                            KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromNV21WithRotation(KelYuv420Image *image, const KelUint8 *y,
                                                            const KelUint8 *vu, KelInt32 pitch, KelInt32 width,
                                                            KelInt32 height, KelInt32 rotation,
                                                            KEL_YUV420_ALLOCATORS);

// Left-right mirrored builds, as a front camera's picture is shown to its user.
KelYuv420Image *KelYuv420ImageConstructFromI420WithMirror(KelYuv420Image *image, const KelUint8 *y, KelInt32 yPitch,
                                                          const KelUint8 *u, KelInt32 uPitch, const KelUint8 *v,
                                                          KelInt32 vPitch, KelInt32 width, KelInt32 height,
                                                          KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromNV12WithMirror(KelYuv420Image *image, const KelUint8 *y,
                                                          const KelUint8 *uv, KelInt32 pitch, KelInt32 width,
                                                          KelInt32 height, KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromNV21WithMirror(KelYuv420Image *image, const KelUint8 *y,
                                                          const KelUint8 *vu, KelInt32 pitch, KelInt32 width,
                                                          KelInt32 height, KEL_YUV420_ALLOCATORS);

// The NV12/NV21 builds into caller planes (no image): luma and interleaved
// chroma share one source pitch; a negative height reads the source bottom-up.
// Destinations hold width x |height| luma and width/2 x |height|/2 chroma.
#define KEL_SEMI_PLANAR_TO_I420_ARGS                                                                     \
    KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV,               \
        KelInt32 dstVPitch, const KelUint8 *srcY, const KelUint8 *srcC, KelInt32 srcPitch, KelUint32 width, \
        KelInt32 height
void KelNV12ToI420_(KEL_SEMI_PLANAR_TO_I420_ARGS);
void KelNV21ToI420_(KEL_SEMI_PLANAR_TO_I420_ARGS);
void KelNV12ToI420WithMirror_(KEL_SEMI_PLANAR_TO_I420_ARGS);
void KelNV21ToI420WithMirror_(KEL_SEMI_PLANAR_TO_I420_ARGS);

KelYuv420Image *KelYuv420ImageConstructFromYU12(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 width,
                                                KelInt32 height, KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFrom420v(KelYuv420Image *image, const KelUint8 *y, const KelUint8 *uv,
                                                KelInt32 pitch, KelInt32 width, KelInt32 height,
                                                KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFrom420f(KelYuv420Image *image, const KelUint8 *y, const KelUint8 *uv,
                                                KelInt32 pitch, KelInt32 width, KelInt32 height,
                                                KEL_YUV420_ALLOCATORS);
// 4:2:2 planes (chroma half width, full height) to 4:2:0.
KelYuv420Image *KelYuv420ImageConstructFromI422Buffers(KelYuv420Image *image, const KelUint8 *y, KelInt32 yPitch,
                                                       const KelUint8 *u, KelInt32 uPitch, const KelUint8 *v,
                                                       KelInt32 vPitch, KelInt32 width, KelInt32 height,
                                                       KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromI422(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 width,
                                                KelInt32 height, KEL_YUV420_ALLOCATORS);
// Height <= 0 reads bottom-up. Chroma rows are halved by rounded averaging;
// an odd height also copies the last luma row below the picture and the
// last chroma rows into chroma row height / 2.
void KelI422ToI420(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                   const KelUint8 *srcV, KelInt32 srcVPitch, KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU,
                   KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch, KelUint32 width, KelInt32 height);

// 8-bit Bayer BGGR (one byte a sample) demosaiced to BGRA, then BT.601;
// nothing written when the scratch picture cannot be allocated.
void KelByr1ToI420(KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV,
                   KelInt32 dstVPitch, const KelUint8 *src, KelInt32 srcPitch, KelUint32 width, KelInt32 height);

// A 24-bit uncompressed BMP held in memory (the whole file). Null for any
// other BMP, a size that does not fit, or data shorter than the rows need.
KelYuv420Image *KelYuv420ImageConstructFromBmpBytes(KelYuv420Image *image, const KelUint8 *bytes, KelSizeT size,
                                                    KEL_YUV420_ALLOCATORS);
KelYuv420Image *KelYuv420ImageConstructFromFile(KelYuv420Image *image, const char *path, KEL_YUV420_ALLOCATORS);

#endif
