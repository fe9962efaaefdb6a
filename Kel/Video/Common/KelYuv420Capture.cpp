#include "Kel/Video/Common/KelYuv420Capture.h"

#include <cstdlib>
#include <cstring>

#include "Kel/Os/KelFile.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/Common/KelColorConvert.h"
#include "Kel/Video/Common/KelPackedYuv.h"
#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelResize.h"
#include "Kel/Video/Common/KelVideoDispatch.h"

const KelMediaFormat kelYuv420CaptureFormats[kKelYuv420CaptureFormatCount] = {
    kelMediaFormat_Yuv420Image, kelMediaFormat_I420, kelMediaFormat_YU12, kelMediaFormat_M420, kelMediaFormat_YUYV,
    kelMediaFormat_YUY2,        kelMediaFormat_2vuy, kelMediaFormat_yuvs, kelMediaFormat_UYVY, kelMediaFormat_HDYC,
    kelMediaFormat_yuv2,        kelMediaFormat_yuvu, kelMediaFormat_420f, kelMediaFormat_420v, kelMediaFormat_NV12,
    kelMediaFormat_NV21,        kelMediaFormat_BYR1, kelMediaFormat_BYR2, kelMediaFormat_24BG, kelMediaFormat_raw,
    kelMediaFormat_BGRA,        kelMediaFormat_RGBA, kelMediaFormat_ARGB,
};

KelBool KelYuv420ImageIsMediaFormatSupported(KelMediaFormat format) {
    for (KelMediaFormat f : kelYuv420CaptureFormats) {
        if (f == format) return true;
    }
    return false;
}

KelBool KelYuv420ImageGetMediaFormats(KelVector<KelMediaFormat> *formats) {
    for (KelMediaFormat f : kelYuv420CaptureFormats) {
        if (!KelVectorPushBack(formats, &f)) return false;
    }
    return true;
}

namespace {

KelUint32 Abs(KelInt32 v) { return v < 0 ? 0u - static_cast<KelUint32>(v) : static_cast<KelUint32>(v); }
ptrdiff_t Off(KelUint32 row, KelInt32 pitch) { return static_cast<ptrdiff_t>(row) * pitch; }

KelYuv420Image *Build(KelYuv420Image *image, KelUint32 w, KelUint32 h, KEL_YUV420_ALLOCATORS) {
    KEL_ASSERT(image != nullptr);
    return KelYuv420ImageConstruct(image, w, h, bufferAllocator, allocator);
}

struct Dst {
    KelUint8 *y, *u, *v;
    KelInt32 yp, up, vp;
};
Dst Planes(KelYuv420Image *image) {
    return Dst{KelYuv420ImageGetStartPixelY(image), KelYuv420ImageGetStartPixelU(image),
               KelYuv420ImageGetStartPixelV(image),  KelYuv420ImageGetPitchY(image),
               KelYuv420ImageGetPitchU(image),       KelYuv420ImageGetPitchV(image)};
}

KelYuv420Image *BuildPacked(KelPackedToI420Fn kernel, KelYuv420Image *image, const KelUint8 *buffer, KelInt32 pitch,
                            KelInt32 width, KelInt32 height, KEL_YUV420_ALLOCATORS) {
    if (Build(image, Abs(width), Abs(height), bufferAllocator, allocator) == nullptr) return nullptr;
    const Dst d = Planes(image);
    kernel(d.y, d.yp, d.u, d.up, d.v, d.vp, buffer, pitch, Abs(width), height);
    return image;
}

void Byr1Kernel(KelUint8 *y, KelInt32 yp, KelUint8 *u, KelInt32 up, KelUint8 *v, KelInt32 vp, const KelUint8 *src,
                KelInt32 sp, KelUint32 w, KelInt32 h) {
    KelByr1ToI420(y, yp, u, up, v, vp, src, sp, w, h);
}

KelPackedToI420Fn LoadPointer(std::atomic<KelPackedToI420Fn> &pointer) {
    return pointer.load(std::memory_order_relaxed);
}

void Yuy2Dispatched(KEL_TO_I420_ARGS) {
    LoadPointer(yuy2ToI420Fn)(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void UyvyDispatched(KEL_TO_I420_ARGS) {
    LoadPointer(uyvyToI420Fn)(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void RgbaSse2(KEL_TO_I420_ARGS) {
    KelRGBAToI420_SSE2_(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void BgraSse2(KEL_TO_I420_ARGS) {
    KelBGRAToI420_SSE2_(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void Bgra709Sse2(KEL_TO_I420_ARGS) {
    KelBGRAToI420UsingBT709_SSE2_(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void ArgbSse2(KEL_TO_I420_ARGS) {
    KelARGBToI420_SSE2_(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}
void AbgrSse2(KEL_TO_I420_ARGS) {
    KelABGRToI420_SSE2_(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, src, srcPitch, width, height);
}

}  // namespace

#define KEL_DEFINE_PACKED(name, kernel)                                                                          \
    KelYuv420Image *name(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 pitch, KelInt32 width,         \
                         KelInt32 height, KEL_YUV420_ALLOCATORS) {                                               \
        return BuildPacked(kernel, image, buffer, pitch, width, height, bufferAllocator, allocator);             \
    }
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromYUYV, Yuy2Dispatched)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromYUY2, Yuy2Dispatched)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromYUVS, Yuy2Dispatched)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromUYVY, UyvyDispatched)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromHDYC, UyvyDispatched)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFrom2VUY, UyvyDispatched)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromYUV2, KelYuv2ToI420_SSE2_)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromYUVU, KelYuv2ToI420_SSE2_)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFrom24BG, Kel24BGToI420_SSE2_)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromRaw, KelRawToI420_SSE2_)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromABGR, AbgrSse2)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromARGB, ArgbSse2)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromBGRA, BgraSse2)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromBGRAUsingBT601, BgraSse2)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromBGRAUsingBT709, Bgra709Sse2)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromRGBA, RgbaSse2)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromBYR1, Byr1Kernel)
KEL_DEFINE_PACKED(KelYuv420ImageConstructFromBYR2, BgraSse2)
#undef KEL_DEFINE_PACKED

KelYuv420Image *KelYuv420ImageConstructFromM420(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 pitch,
                                                KelInt32 width, KelInt32 height, KEL_YUV420_ALLOCATORS) {
    if (height < 0) return nullptr;  // M420 has no bottom-up layout
    return BuildPacked(LoadPointer(m420ToI420Fn), image, buffer, pitch, width, height, bufferAllocator, allocator);
}

#define KEL_DEFINE_PACKED_ROTATION(name, kernel)                                                                   \
    KelYuv420Image *name(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 pitch, KelInt32 width,           \
                         KelInt32 height, KelInt32 rotation, KEL_YUV420_ALLOCATORS) {                              \
        const bool turn = rotation == 90 || rotation == 270;                                                       \
        if (Build(image, turn ? Abs(height) : Abs(width), turn ? Abs(width) : Abs(height), bufferAllocator,       \
                  allocator) == nullptr)                                                                           \
            return nullptr;                                                                                        \
        const Dst d = Planes(image);                                                                               \
        kernel(d.y, d.yp, d.u, d.up, d.v, d.vp, buffer, pitch, Abs(width), height, rotation);                      \
        return image;                                                                                              \
    }
KEL_DEFINE_PACKED_ROTATION(KelYuv420ImageConstructFromYUY2WithRotation, KelYUY2ToI420WithRotation_SSE2_)
KEL_DEFINE_PACKED_ROTATION(KelYuv420ImageConstructFromUYVYWithRotation, KelUYVYToI420WithRotation_SSE2_)
KEL_DEFINE_PACKED_ROTATION(KelYuv420ImageConstructFromHDYCWithRotation, KelUYVYToI420WithRotation_SSE2_)
KEL_DEFINE_PACKED_ROTATION(KelYuv420ImageConstructFrom2VUYWithRotation, KelUYVYToI420WithRotation_SSE2_)
#undef KEL_DEFINE_PACKED_ROTATION

KelYuv420Image *KelYuv420ImageConstructFromBuffers(KelYuv420Image *image, const KelUint8 *y, KelInt32 yPitch,
                                                   const KelUint8 *u, KelInt32 uPitch, const KelUint8 *v,
                                                   KelInt32 vPitch, KelInt32 width, KelInt32 height,
                                                   KEL_YUV420_ALLOCATORS) {
    const KelUint32 w = Abs(width), h = Abs(height);
    if (Build(image, w, h, bufferAllocator, allocator) == nullptr) return nullptr;
    if (height <= 0 && h > 0) {
        y += Off(h - 1, yPitch);
        if (h / 2 > 0) {
            u += Off(h / 2 - 1, uPitch);
            v += Off(h / 2 - 1, vPitch);
        }
        yPitch = -yPitch, uPitch = -uPitch, vPitch = -vPitch;
    }
    const Dst d = Planes(image);
    KelPlanarCopy_SSE2_(y, yPitch, d.y, d.yp, w, h);
    KelPlanarCopy_SSE2_(u, uPitch, d.u, d.up, w / 2, h / 2);
    KelPlanarCopy_SSE2_(v, vPitch, d.v, d.vp, w / 2, h / 2);
    return image;
}

KelYuv420Image *KelYuv420ImageConstructFromBuffersAndResize(KelYuv420Image *image, KelUint32 targetWidth,
                                                            KelUint32 targetHeight, const KelUint8 *y,
                                                            KelInt32 yPitch, const KelUint8 *u, KelInt32 uPitch,
                                                            const KelUint8 *v, KelInt32 vPitch, KelUint32 width,
                                                            KelUint32 height, KEL_YUV420_ALLOCATORS) {
    if (Build(image, targetWidth, targetHeight, bufferAllocator, allocator) == nullptr) return nullptr;
    const Dst d = Planes(image);
    KelI420Resize(y, yPitch, u, uPitch, v, vPitch, width, height, d.y, d.yp, d.u, d.up, d.v, d.vp, targetWidth,
                  targetHeight, allocator);
    return image;
}

KelYuv420Image *KelYuv420ImageConstructFromI420(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 width,
                                                KelInt32 height, KEL_YUV420_ALLOCATORS) {
    const size_t area = static_cast<size_t>(Abs(width)) * Abs(height);
    return KelYuv420ImageConstructFromBuffers(image, buffer, width, buffer + area, width / 2, buffer + area + area / 4,
                                              width / 2, width, height, bufferAllocator, allocator);
}

KelYuv420Image *KelYuv420ImageConstructFromI420WithRotation(KelYuv420Image *image, const KelUint8 *y,
                                                            KelInt32 yPitch, const KelUint8 *u, KelInt32 uPitch,
                                                            const KelUint8 *v, KelInt32 vPitch, KelInt32 width,
                                                            KelInt32 height, KelInt32 rotation,
                                                            KEL_YUV420_ALLOCATORS) {
    const KelUint32 w = Abs(width), h = Abs(height);
    const bool turn = rotation == 90 || rotation == 270;
    if (Build(image, turn ? h : w, turn ? w : h, bufferAllocator, allocator) == nullptr) return nullptr;
    if (height < 0) {
        y += Off(h - 1, yPitch);
        if (h / 2 > 0) {
            u += Off(h / 2 - 1, uPitch);
            v += Off(h / 2 - 1, vPitch);
        }
        yPitch = -yPitch, uPitch = -uPitch, vPitch = -vPitch;
    }
    const Dst d = Planes(image);
    KelPlanarRotation_SSE2_(y, yPitch, d.y, d.yp, w, h, rotation);
    KelPlanarRotation_SSE2_(u, uPitch, d.u, d.up, w / 2, h / 2, rotation);
    KelPlanarRotation_SSE2_(v, vPitch, d.v, d.vp, w / 2, h / 2, rotation);
    return image;
}

namespace {

// The semi-planar builds into caller planes, plain or mirrored.
void SemiPlanarToI420(bool nv21, bool mirror, KEL_SEMI_PLANAR_TO_I420_ARGS) {
    const KelUint32 h = Abs(height);
    KelInt32 lp = srcPitch, cp = srcPitch;
    if (height < 0) {
        srcY += Off(h - 1, srcPitch);
        if (h / 2 > 0) srcC += Off(h / 2 - 1, srcPitch);
        lp = cp = -srcPitch;
    }
    KelUint8 *first = nv21 ? dstV : dstU;
    KelUint8 *second = nv21 ? dstU : dstV;
    const KelInt32 firstPitch = nv21 ? dstVPitch : dstUPitch, secondPitch = nv21 ? dstUPitch : dstVPitch;
    if (mirror) {
        planarMirrorFn.load(std::memory_order_relaxed)(srcY, lp, dstY, dstYPitch, width, h);
        planarUVDeinterlaceMirrorFn.load(std::memory_order_relaxed)(srcC, cp, first, firstPitch, second, secondPitch,
                                                                    width / 2, h / 2);
    } else {
        KelPlanarCopy_SSE2_(srcY, lp, dstY, dstYPitch, width, h);
        planarUVDeinterlaceFn.load(std::memory_order_relaxed)(srcC, cp, first, firstPitch, second, secondPitch,
                                                              width / 2, h / 2);
    }
}

KelYuv420Image *SemiPlanar(bool nv21, bool mirror, KelYuv420Image *image, const KelUint8 *y, const KelUint8 *c,
                           KelInt32 pitch, KelInt32 width, KelInt32 height, KEL_YUV420_ALLOCATORS) {
    const KelUint32 w = Abs(width), h = Abs(height);
    if (Build(image, w, h, bufferAllocator, allocator) == nullptr) return nullptr;
    const Dst d = Planes(image);
    SemiPlanarToI420(nv21, mirror, d.y, d.yp, d.u, d.up, d.v, d.vp, y, c, pitch, w, height);
    return image;
}

KelYuv420Image *SemiPlanarRotation(bool nv21, KelYuv420Image *image, const KelUint8 *y, const KelUint8 *c,
                                   KelInt32 pitch, KelInt32 width, KelInt32 height, KelInt32 rotation,
                                   KEL_YUV420_ALLOCATORS) {
    const bool turn = rotation == 90 || rotation == 270;
    if (Build(image, turn ? Abs(height) : Abs(width), turn ? Abs(width) : Abs(height), bufferAllocator,
              allocator) == nullptr)
        return nullptr;
    const Dst d = Planes(image);
    (nv21 ? KelNV21ToI420WithRotation_ : KelNV12ToI420WithRotation_)(d.y, d.yp, d.u, d.up, d.v, d.vp, y, c, pitch,
                                                                     Abs(width), height, rotation);
    return image;
}

}  // namespace

KelYuv420Image *KelYuv420ImageConstructFromNV12(KelYuv420Image *image, const KelUint8 *y, const KelUint8 *uv,
                                                KelInt32 pitch, KelInt32 width, KelInt32 height,
                                                KEL_YUV420_ALLOCATORS) {
    return SemiPlanar(false, false, image, y, uv, pitch, width, height, bufferAllocator, allocator);
}
KelYuv420Image *KelYuv420ImageConstructFromNV21(KelYuv420Image *image, const KelUint8 *y, const KelUint8 *vu,
                                                KelInt32 pitch, KelInt32 width, KelInt32 height,
                                                KEL_YUV420_ALLOCATORS) {
    return SemiPlanar(true, false, image, y, vu, pitch, width, height, bufferAllocator, allocator);
}
KelYuv420Image *KelYuv420ImageConstructFromNV12WithRotation(KelYuv420Image *image, const KelUint8 *y,
                                                            const KelUint8 *uv, KelInt32 pitch, KelInt32 width,
                                                            KelInt32 height, KelInt32 rotation,
                                                            KEL_YUV420_ALLOCATORS) {
    return SemiPlanarRotation(false, image, y, uv, pitch, width, height, rotation, bufferAllocator, allocator);
}
KelYuv420Image *KelYuv420ImageConstructFromNV21WithRotation(KelYuv420Image *image, const KelUint8 *y,
                                                            const KelUint8 *vu, KelInt32 pitch, KelInt32 width,
                                                            KelInt32 height, KelInt32 rotation,
                                                            KEL_YUV420_ALLOCATORS) {
    return SemiPlanarRotation(true, image, y, vu, pitch, width, height, rotation, bufferAllocator, allocator);
}

KelYuv420Image *KelYuv420ImageConstructFromNV12WithMirror(KelYuv420Image *image, const KelUint8 *y,
                                                          const KelUint8 *uv, KelInt32 pitch, KelInt32 width,
                                                          KelInt32 height, KEL_YUV420_ALLOCATORS) {
    return SemiPlanar(false, true, image, y, uv, pitch, width, height, bufferAllocator, allocator);
}
KelYuv420Image *KelYuv420ImageConstructFromNV21WithMirror(KelYuv420Image *image, const KelUint8 *y,
                                                          const KelUint8 *vu, KelInt32 pitch, KelInt32 width,
                                                          KelInt32 height, KEL_YUV420_ALLOCATORS) {
    return SemiPlanar(true, true, image, y, vu, pitch, width, height, bufferAllocator, allocator);
}
KelYuv420Image *KelYuv420ImageConstructFromI420WithMirror(KelYuv420Image *image, const KelUint8 *y, KelInt32 yPitch,
                                                          const KelUint8 *u, KelInt32 uPitch, const KelUint8 *v,
                                                          KelInt32 vPitch, KelInt32 width, KelInt32 height,
                                                          KEL_YUV420_ALLOCATORS) {
    if (Build(image, Abs(width), Abs(height), bufferAllocator, allocator) == nullptr) return nullptr;
    const Dst d = Planes(image);
    KelI420MirrorWith_(y, yPitch, u, uPitch, v, vPitch, d.y, d.yp, d.u, d.up, d.v, d.vp, Abs(width), height,
                       planarMirrorFn.load(std::memory_order_relaxed));
    return image;
}

void KelNV12ToI420_(KEL_SEMI_PLANAR_TO_I420_ARGS) {
    SemiPlanarToI420(false, false, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, srcY, srcC, srcPitch, width,
                     height);
}
void KelNV21ToI420_(KEL_SEMI_PLANAR_TO_I420_ARGS) {
    SemiPlanarToI420(true, false, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, srcY, srcC, srcPitch, width,
                     height);
}
void KelNV12ToI420WithMirror_(KEL_SEMI_PLANAR_TO_I420_ARGS) {
    SemiPlanarToI420(false, true, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, srcY, srcC, srcPitch, width,
                     height);
}
void KelNV21ToI420WithMirror_(KEL_SEMI_PLANAR_TO_I420_ARGS) {
    SemiPlanarToI420(true, true, dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, srcY, srcC, srcPitch, width,
                     height);
}

void KelByr1ToI420(KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV,
                   KelInt32 dstVPitch, const KelUint8 *src, KelInt32 srcPitch, KelUint32 width, KelInt32 height) {
    const KelUint32 h = Abs(height);
    if (width == 0 || h == 0) return;
    auto *scratch = static_cast<KelUint8 *>(std::malloc(static_cast<size_t>(width) * h * 4));
    if (scratch == nullptr) return;
    auto at = [&](KelInt64 row, KelInt64 col) {
        row = row < 0 ? 0 : (row >= h ? h - 1 : row);
        col = col < 0 ? 0 : (col >= width ? width - 1 : col);
        return static_cast<int>(src[static_cast<ptrdiff_t>(row) * srcPitch + col]);
    };
    for (KelUint32 i = 0; i < h; ++i) {
        for (KelUint32 j = 0; j < width; ++j) {
            const int s = at(i, j), l = at(i, static_cast<KelInt64>(j) - 1), r = at(i, j + 1);
            const int up = at(static_cast<KelInt64>(i) - 1, j), dn = at(i + 1, j);
            const int diag = (at(static_cast<KelInt64>(i) - 1, static_cast<KelInt64>(j) - 1) +
                              at(static_cast<KelInt64>(i) - 1, j + 1) + at(i + 1, static_cast<KelInt64>(j) - 1) +
                              at(i + 1, j + 1)) >>
                             2;
            int R, G, B;
            if ((i & 1) == 0 && (j & 1) == 0) {
                B = s, G = (l + r + up + dn) >> 2, R = diag;
            } else if ((i & 1) == 0) {
                G = s, B = (l + r) >> 1, R = (up + dn) >> 1;
            } else if ((j & 1) == 0) {
                G = s, R = (l + r) >> 1, B = (up + dn) >> 1;
            } else {
                R = s, G = (l + r + up + dn) >> 2, B = diag;
            }
            KelUint8 *p = scratch + (static_cast<size_t>(i) * width + j) * 4;
            p[0] = static_cast<KelUint8>(B), p[1] = static_cast<KelUint8>(G), p[2] = static_cast<KelUint8>(R);
            p[3] = 255;
        }
    }
    KelBGRAToI420_SSE2_(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, scratch, static_cast<KelInt32>(4 * width),
                        width, height);
    std::free(scratch);
}

namespace {

enum class Kind { Image, Planar, SemiPlanar, Packed, Unsupported };

struct FormatInfo {
    Kind kind;
    KelUint32 bytesPerPixel;
    bool packed422;
    KelYuv420Image *(*build)(KelYuv420Image *, const KelUint8 *, KelInt32, KelInt32, KelInt32, KelAllocator *,
                             KelAllocator *);
    KelYuv420Image *(*buildRotated)(KelYuv420Image *, const KelUint8 *, KelInt32, KelInt32, KelInt32, KelInt32,
                                    KelAllocator *, KelAllocator *);
};

FormatInfo Describe(KelMediaFormat f) {
    if (f == kelMediaFormat_Yuv420Image) return {Kind::Image, 0, false, nullptr, nullptr};
    if (f == kelMediaFormat_I420 || f == kelMediaFormat_YU12) return {Kind::Planar, 0, false, nullptr, nullptr};
    if (f == kelMediaFormat_NV12 || f == kelMediaFormat_420v || f == kelMediaFormat_420f || f == kelMediaFormat_NV21)
        return {Kind::SemiPlanar, 0, false, nullptr, nullptr};
    if (f == kelMediaFormat_YUYV) return {Kind::Packed, 2, true, KelYuv420ImageConstructFromYUYV, nullptr};
    if (f == kelMediaFormat_YUY2 || f == kelMediaFormat_yuvs)
        return {Kind::Packed, 2, true, KelYuv420ImageConstructFromYUY2, KelYuv420ImageConstructFromYUY2WithRotation};
    if (f == kelMediaFormat_2vuy)
        return {Kind::Packed, 2, true, KelYuv420ImageConstructFrom2VUY, KelYuv420ImageConstructFrom2VUYWithRotation};
    if (f == kelMediaFormat_UYVY || f == kelMediaFormat_HDYC)
        return {Kind::Packed, 2, true, KelYuv420ImageConstructFromUYVY, KelYuv420ImageConstructFromUYVYWithRotation};
    if (f == kelMediaFormat_M420) return {Kind::Packed, 3, false, KelYuv420ImageConstructFromM420, nullptr};
    // One byte a Bayer sample, as the demosaic reads it.
    if (f == kelMediaFormat_BYR1) return {Kind::Packed, 1, false, KelYuv420ImageConstructFromBYR1, nullptr};
    if (f == kelMediaFormat_BYR2) return {Kind::Packed, 4, false, KelYuv420ImageConstructFromBYR2, nullptr};
    if (f == kelMediaFormat_24BG) return {Kind::Packed, 3, false, KelYuv420ImageConstructFrom24BG, nullptr};
    if (f == kelMediaFormat_raw) return {Kind::Packed, 3, false, KelYuv420ImageConstructFromRaw, nullptr};
    if (f == kelMediaFormat_BGRA) return {Kind::Packed, 4, false, KelYuv420ImageConstructFromBGRA, nullptr};
    if (f == kelMediaFormat_RGBA) return {Kind::Packed, 4, false, KelYuv420ImageConstructFromRGBA, nullptr};
    if (f == kelMediaFormat_ARGB) return {Kind::Packed, 4, false, KelYuv420ImageConstructFromARGB, nullptr};
    return {Kind::Unsupported, 0, false, nullptr, nullptr};
}

KelYuv420Image *PlanarCrop(KelYuv420Image *image, const KelUint8 *y, KelInt32 yp, const KelUint8 *u, KelInt32 up,
                           const KelUint8 *v, KelInt32 vp, KelUint32 cx, KelUint32 cy, KelInt32 cw, KelInt32 ch,
                           KelInt32 rotation, KEL_YUV420_ALLOCATORS) {
    y += Off(cy & ~1u, yp) + (cx & ~1u);
    u += Off(cy / 2, up) + cx / 2;
    v += Off(cy / 2, vp) + cx / 2;
    if (rotation == 0) {
        return KelYuv420ImageConstructFromBuffers(image, y, yp, u, up, v, vp, cw, ch, bufferAllocator, allocator);
    }
    return KelYuv420ImageConstructFromI420WithRotation(image, y, yp, u, up, v, vp, cw, ch, rotation, bufferAllocator,
                                                       allocator);
}

}  // namespace

KelYuv420Image *KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(
    KelYuv420Image *image, KelMediaFormat format, const void *source, KelInt32 pitch, KelInt32 width,
    KelInt32 height, KelInt32 cropWidth, KelInt32 cropHeight, KelInt32 cropX, KelInt32 cropY, KelInt32 scale,
    KelUint32 targetWidth, KelUint32 targetHeight, KelInt32 rotation, KEL_YUV420_ALLOCATORS) {
    KEL_ASSERT(image != nullptr);
    const KelInt64 aw = Abs(width), ah = Abs(height);
    if (cropWidth < 0 || cropHeight < 0) return nullptr;
    KelInt64 cx = cropX, cy = cropY;
    if (cx < 0) {
        if (aw < cropWidth) return nullptr;
        cx = (aw - cropWidth) / 2;
    } else if (aw < cx + cropWidth) {
        return nullptr;
    }
    if (cy < 0) {
        if (ah < cropHeight) return nullptr;
        cy = (ah - cropHeight) / 2;
    } else if (ah < cy + cropHeight) {
        return nullptr;
    }
    KelInt32 handedHeight = cropHeight;
    if (height < 0) {
        cy = (ah - cropHeight) - cy;
        handedHeight = -cropHeight;
    }
    if ((rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) ||
        (scale != 25 && scale != 50 && scale != 75 && scale != 100))
        return nullptr;

    const FormatInfo info = Describe(format);
    const auto *bytes = static_cast<const KelUint8 *>(source);
    const KelUint32 ucx = static_cast<KelUint32>(cx), ucy = static_cast<KelUint32>(cy);
    KelYuv420Image *built = nullptr;
    switch (info.kind) {
    case Kind::Image: {
        const auto *src = static_cast<const KelYuv420Image *>(source);
        KEL_ASSERT(src != nullptr);
        if (height == cropHeight && width == cropWidth && scale == 100 && rotation == 0) {
            built = KelYuv420ImageConstructCopy(image, src);
        } else {
            built = PlanarCrop(image, KelYuv420ImageGetStartPixelY(src), KelYuv420ImageGetPitchY(src),
                               KelYuv420ImageGetStartPixelU(src), KelYuv420ImageGetPitchU(src),
                               KelYuv420ImageGetStartPixelV(src), KelYuv420ImageGetPitchV(src), ucx, ucy, cropWidth,
                               handedHeight, rotation, bufferAllocator, allocator);
        }
        break;
    }
    case Kind::Planar: {
        const size_t area = static_cast<size_t>(aw) * static_cast<size_t>(ah);
        const KelInt32 cp = pitch / 2;
        built = PlanarCrop(image, bytes, pitch, bytes + area, cp, bytes + area + area / 4, cp, ucx, ucy, cropWidth,
                           handedHeight, rotation, bufferAllocator, allocator);
        break;
    }
    case Kind::SemiPlanar: {
        const bool nv21 = format == kelMediaFormat_NV21;
        const KelUint8 *y = bytes + Off(ucy & ~1u, pitch) + (ucx & ~1u);
        const KelUint8 *c = bytes + static_cast<ptrdiff_t>(ah) * pitch + (ucx & ~1u) + Off(ucy & ~1u, pitch / 2);
        built = rotation == 0 ? SemiPlanar(nv21, false, image, y, c, pitch, cropWidth, handedHeight, bufferAllocator,
                                           allocator)
                              : SemiPlanarRotation(nv21, image, y, c, pitch, cropWidth, handedHeight, rotation,
                                                   bufferAllocator, allocator);
        break;
    }
    case Kind::Packed: {
        // M420 crop arithmetic only fits the whole picture.
        if (format == kelMediaFormat_M420 && (cx != 0 || cy != 0 || cropWidth != aw || cropHeight != ah)) {
            return nullptr;
        }
        KelUint32 px = ucx;
        if (info.packed422) px &= ~1u;
        const KelInt64 bytePitch = static_cast<KelInt64>(pitch) * info.bytesPerPixel;
        if (bytePitch > INT32_MAX || bytePitch < INT32_MIN) return nullptr;
        const KelUint8 *start = bytes + static_cast<ptrdiff_t>(cy) * bytePitch + static_cast<ptrdiff_t>(px) * info.bytesPerPixel;
        const KelInt32 bp = static_cast<KelInt32>(bytePitch);
        if (rotation == 0) {
            built = info.build(image, start, bp, cropWidth, handedHeight, bufferAllocator, allocator);
        } else if (info.buildRotated != nullptr) {
            built = info.buildRotated(image, start, bp, cropWidth, handedHeight, rotation, bufferAllocator, allocator);
        } else {
            KelYuv420Image upright;
            if (info.build(&upright, start, bp, cropWidth, handedHeight, bufferAllocator, allocator) == nullptr) {
                return nullptr;
            }
            built = KelYuv420ImageConstructFromI420WithRotation(
                image, KelYuv420ImageGetStartPixelY(&upright), KelYuv420ImageGetPitchY(&upright),
                KelYuv420ImageGetStartPixelU(&upright), KelYuv420ImageGetPitchU(&upright),
                KelYuv420ImageGetStartPixelV(&upright), KelYuv420ImageGetPitchV(&upright),
                static_cast<KelInt32>(KelYuv420ImageGetWidth(&upright)),
                static_cast<KelInt32>(KelYuv420ImageGetHeight(&upright)), rotation, bufferAllocator, allocator);
            KelYuv420ImageDestruct(&upright);
        }
        break;
    }
    case Kind::Unsupported:
        return nullptr;
    }
    if (built == nullptr) return nullptr;
    if (scale != 100) {
        const KelUint32 w = KelYuv420ImageGetWidth(image), h = KelYuv420ImageGetHeight(image);
        KelYuv420Image scaled;
        if (KelYuv420ImageConstructFromBuffersAndResize(
                &scaled, static_cast<KelUint32>(static_cast<KelUint64>(w) * scale / 100),
                static_cast<KelUint32>(static_cast<KelUint64>(h) * scale / 100), KelYuv420ImageGetStartPixelY(image),
                KelYuv420ImageGetPitchY(image), KelYuv420ImageGetStartPixelU(image), KelYuv420ImageGetPitchU(image),
                KelYuv420ImageGetStartPixelV(image), KelYuv420ImageGetPitchV(image), w, h, bufferAllocator,
                allocator) == nullptr) {
            KelYuv420ImageDestruct(image);
            return nullptr;
        }
        const bool ok = KelYuv420ImageAssign(image, &scaled) != nullptr;
        KelYuv420ImageDestruct(&scaled);
        if (!ok) {
            KelYuv420ImageDestruct(image);
            return nullptr;
        }
        // A 0 target means no crop.
        const bool turn = rotation == 90 || rotation == 270;
        const KelUint32 tw = turn ? targetHeight : targetWidth, th = turn ? targetWidth : targetHeight;
        if (tw != 0 && th != 0 && !KelYuv420ImageCrop(image, tw, th, -1, -1)) {
            KelYuv420ImageDestruct(image);
            return nullptr;
        }
    }
    return image;
}

KelYuv420Image *KelYuv420ImageConstructUsingMediaFormat(KelYuv420Image *image, KelMediaFormat format,
                                                        const void *source, KelInt32 pitch, KelInt32 width,
                                                        KelInt32 height, KEL_YUV420_ALLOCATORS) {
    return KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(
        image, format, source, pitch, width, height, static_cast<KelInt32>(Abs(width)),
        static_cast<KelInt32>(Abs(height)), 0, 0, 100, 0, 0, 0, bufferAllocator, allocator);
}

KelYuv420Image *KelYuv420ImageConstructUsingMediaFormatAndCrop(KelYuv420Image *image, KelMediaFormat format,
                                                               const void *source, KelInt32 pitch, KelInt32 width,
                                                               KelInt32 height, KelInt32 cropWidth,
                                                               KelInt32 cropHeight, KelInt32 cropX, KelInt32 cropY,
                                                               KEL_YUV420_ALLOCATORS) {
    return KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(image, format, source, pitch, width, height,
                                                                      cropWidth, cropHeight, cropX, cropY, 100, 0, 0,
                                                                      0, bufferAllocator, allocator);
}

KelYuv420Image *KelYuv420ImageConstructUsingMediaFormatEx(KelYuv420Image *image, KelMediaFormat format,
                                                          const void *source, KelInt32 pitch, KelInt32 width,
                                                          KelInt32 height, KelInt32 cropWidth, KelInt32 cropHeight,
                                                          KelInt32 cropX, KelInt32 cropY, KelInt32 scale,
                                                          KelInt32 rotation, KEL_YUV420_ALLOCATORS) {
    return KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(image, format, source, pitch, width, height,
                                                                      cropWidth, cropHeight, cropX, cropY, scale, 0,
                                                                      0, rotation, bufferAllocator, allocator);
}

KelYuv420Image *KelYuv420ImageConstructFromVideoFrame(KelYuv420Image *image, const KelVideoFrame *frame,
                                                      KelAllocator *allocator) {
    const KelInt32 w = KelVideoFrameGetWidth(frame), h = KelVideoFrameGetHeight(frame);
    return KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(
        image, KelVideoFrameGetFormat(frame), KelVideoFrameGetFrame(frame), static_cast<KelInt32>(Abs(w)), w, h,
        static_cast<KelInt32>(Abs(w)), static_cast<KelInt32>(Abs(h)), 0, 0, 100, 0, 0,
        KelVideoFrameGetRotation(frame), KelPlanarAllocatorGetDefault(), allocator);
}

KelYuv420Image *KelYuv420ImageConstructFromVideoFrameEx(KelYuv420Image *image, const KelVideoFrame *frame,
                                                        KelInt32 cropWidth, KelInt32 cropHeight, KelInt32 cropX,
                                                        KelInt32 cropY, KelInt32 scale, KelInt32 rotation,
                                                        KelAllocator *allocator) {
    const KelInt32 w = KelVideoFrameGetWidth(frame), h = KelVideoFrameGetHeight(frame);
    const KelInt32 turn = static_cast<KelInt32>(
        (static_cast<KelUint32>(rotation) + static_cast<KelUint32>(KelVideoFrameGetRotation(frame))) % 360u);
    return KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(
        image, KelVideoFrameGetFormat(frame), KelVideoFrameGetFrame(frame), static_cast<KelInt32>(Abs(w)), w, h,
        cropWidth, cropHeight, cropX, cropY, scale, 0, 0, turn, KelPlanarAllocatorGetDefault(), allocator);
}

KelYuv420Image *KelYuv420ImageConstructFromVideoFrameWithScaleAndRotate(KelYuv420Image *image,
                                                                        const KelVideoFrame *frame,
                                                                        KelUint32 targetWidth,
                                                                        KelUint32 targetHeight, KelInt32 rotation,
                                                                        KelAllocator *allocator) {
    const KelInt32 w = KelVideoFrameGetWidth(frame), h = KelVideoFrameGetHeight(frame);
    const KelUint64 aw = Abs(w), ah = Abs(h);
    const KelUint64 tw = targetWidth == 0 ? aw : targetWidth, th = targetHeight == 0 ? ah : targetHeight;
    if ((tw & 1) || (th & 1) || tw > aw || th > ah) return nullptr;
    KelInt32 scale;
    KelUint64 cw, ch;
    if (4 * tw <= aw && 4 * th <= ah) {
        scale = 25, cw = 4 * tw, ch = 4 * th;
    } else if (2 * tw <= aw && 2 * th <= ah) {
        scale = 50, cw = 2 * tw, ch = 2 * th;
    } else {
        const KelUint64 mw = (tw + 5) / 6 * 6, mh = (th + 5) / 6 * 6;
        cw = mw / 3 * 4, ch = mh / 3 * 4;
        if (cw <= aw && ch <= ah) {
            scale = 75;
        } else {
            scale = 100, cw = tw, ch = th;
        }
    }
    const KelInt32 turn = static_cast<KelInt32>(
        (static_cast<KelUint32>(rotation) + static_cast<KelUint32>(KelVideoFrameGetRotation(frame))) % 360u);
    return KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(
        image, KelVideoFrameGetFormat(frame), KelVideoFrameGetFrame(frame), static_cast<KelInt32>(aw), w, h,
        static_cast<KelInt32>(cw), static_cast<KelInt32>(ch), static_cast<KelInt32>((aw - cw) / 2),
        static_cast<KelInt32>((ah - ch) / 2), scale, static_cast<KelUint32>(tw), static_cast<KelUint32>(th), turn,
        KelPlanarAllocatorGetDefault(), allocator);
}

namespace {

KelUint32 Le32(const KelUint8 *p) {
    return static_cast<KelUint32>(p[0]) | static_cast<KelUint32>(p[1]) << 8 | static_cast<KelUint32>(p[2]) << 16 |
           static_cast<KelUint32>(p[3]) << 24;
}

// Pictures larger than this are not camera or file stills we accept.
constexpr KelInt64 kBmpMaxSide = 16384;

}  // namespace

KelYuv420Image *KelYuv420ImageConstructFromBmpBytes(KelYuv420Image *image, const KelUint8 *bytes, KelSizeT size,
                                                    KEL_YUV420_ALLOCATORS) {
    KEL_ASSERT(image != nullptr);
    if (size < 54 || bytes[0] != 'B' || bytes[1] != 'M') return nullptr;
    if ((bytes[28] | bytes[29] << 8) != 24 || Le32(bytes + 30) != 0) return nullptr;
    const KelInt32 width = static_cast<KelInt32>(Le32(bytes + 18));
    const KelInt32 height = static_cast<KelInt32>(Le32(bytes + 22));
    const KelUint32 offset = Le32(bytes + 10);
    KelUint64 dataSize = Le32(bytes + 34);
    if (dataSize == 0) {
        const KelUint32 fileSize = Le32(bytes + 2);
        if (fileSize < offset) return nullptr;
        dataSize = fileSize - offset;
    }
    if (width <= 0 || height == 0 || width > kBmpMaxSide || Abs(height) > kBmpMaxSide) return nullptr;
    const KelUint64 pitch = (static_cast<KelUint64>(width) * 3 + 3) & ~3ull;
    if (dataSize < pitch * Abs(height) || offset > size || size - offset < dataSize) return nullptr;
    if (KelYuv420ImageConstructFrom24BG(image, bytes + offset, static_cast<KelInt32>(pitch), width, height,
                                        bufferAllocator, allocator) == nullptr)
        return nullptr;
    // Rows are stored bottom-up: turn the picture upright.
    const Dst d = Planes(image);
    KelI420FlipVertical_SSE2_(d.y, d.yp, d.u, d.up, d.v, d.vp, KelYuv420ImageGetWidth(image),
                              KelYuv420ImageGetHeight(image));
    return image;
}

KelYuv420Image *KelYuv420ImageConstructFromFile(KelYuv420Image *image, const char *path, KEL_YUV420_ALLOCATORS) {
    KEL_ASSERT(image != nullptr);
    KelFile file;
    if (KelFileConstructDefault(&file) == nullptr) return nullptr;
    if (!KelFileOpen(&file, path, KEL_FILE_MODE_READ | KEL_FILE_MODE_BINARY)) {
        KelFileDestruct(&file);
        return nullptr;
    }
    KelYuv420Image *result = nullptr;
    const KelInt64 size = KelFileGetSize(&file);
    KelAllocator *heap = allocator;
    if (size >= 54 && size <= (KelInt64{1} << 31)) {
        auto *bytes = static_cast<KelUint8 *>(KelAllocatorAllocateArray_(heap, static_cast<KelSizeT>(size), 1));
        if (bytes != nullptr) {
            if (KelFileRead(&file, bytes, static_cast<KelSizeT>(size)) == static_cast<KelSizeT>(size)) {
                result = KelYuv420ImageConstructFromBmpBytes(image, bytes, static_cast<KelSizeT>(size),
                                                             bufferAllocator, allocator);
            }
            KelAllocatorDeallocate(heap, bytes, static_cast<KelSizeT>(size));
        }
    }
    KelFileDestruct(&file);
    return result;
}

KelYuv420Image *KelYuv420ImageConstructFromYU12(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 width,
                                                KelInt32 height, KEL_YUV420_ALLOCATORS) {
    return KelYuv420ImageConstructFromI420(image, buffer, width, height, bufferAllocator, allocator);
}
KelYuv420Image *KelYuv420ImageConstructFrom420v(KelYuv420Image *image, const KelUint8 *y, const KelUint8 *uv,
                                                KelInt32 pitch, KelInt32 width, KelInt32 height,
                                                KEL_YUV420_ALLOCATORS) {
    return KelYuv420ImageConstructFromNV12(image, y, uv, pitch, width, height, bufferAllocator, allocator);
}
KelYuv420Image *KelYuv420ImageConstructFrom420f(KelYuv420Image *image, const KelUint8 *y, const KelUint8 *uv,
                                                KelInt32 pitch, KelInt32 width, KelInt32 height,
                                                KEL_YUV420_ALLOCATORS) {
    return KelYuv420ImageConstructFromNV12(image, y, uv, pitch, width, height, bufferAllocator, allocator);
}

void KelI422ToI420(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                   const KelUint8 *srcV, KelInt32 srcVPitch, KelUint8 *dstY, KelInt32 dstYPitch, KelUint8 *dstU,
                   KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch, KelUint32 width, KelInt32 height) {
    KelUint32 h = static_cast<KelUint32>(height);
    if (height <= 0) {
        h = Abs(height);
        if (h == 0) return;
        srcY += Off(h - 1, srcYPitch);
        srcU += Off(h - 1, srcUPitch);
        srcV += Off(h - 1, srcVPitch);
        srcYPitch = -srcYPitch, srcUPitch = -srcUPitch, srcVPitch = -srcVPitch;
    }
    KelPlanarCopy_SSE2_(srcY, srcYPitch, dstY, dstYPitch, width, h);
    KelPlanarUV422To420_SSE2_(srcU, srcUPitch, dstU, dstUPitch, width / 2, h / 2);
    KelPlanarUV422To420_SSE2_(srcV, srcVPitch, dstV, dstVPitch, width / 2, h / 2);
    if (h & 1) {
        std::memcpy(dstY + Off(h, dstYPitch), dstY + Off(h - 1, dstYPitch), width);
        std::memcpy(dstU + Off(h / 2, dstUPitch), srcU + Off(h - 1, srcUPitch), width / 2);
        std::memcpy(dstV + Off(h / 2, dstVPitch), srcV + Off(h - 1, srcVPitch), width / 2);
    }
}

KelYuv420Image *KelYuv420ImageConstructFromI422Buffers(KelYuv420Image *image, const KelUint8 *y, KelInt32 yPitch,
                                                       const KelUint8 *u, KelInt32 uPitch, const KelUint8 *v,
                                                       KelInt32 vPitch, KelInt32 width, KelInt32 height,
                                                       KEL_YUV420_ALLOCATORS) {
    if (Build(image, Abs(width), Abs(height), bufferAllocator, allocator) == nullptr) return nullptr;
    const Dst d = Planes(image);
    KelI422ToI420(y, yPitch, u, uPitch, v, vPitch, d.y, d.yp, d.u, d.up, d.v, d.vp, Abs(width), height);
    return image;
}

KelYuv420Image *KelYuv420ImageConstructFromI422(KelYuv420Image *image, const KelUint8 *buffer, KelInt32 width,
                                                KelInt32 height, KEL_YUV420_ALLOCATORS) {
    const size_t area = static_cast<size_t>(Abs(width)) * Abs(height);
    return KelYuv420ImageConstructFromI422Buffers(image, buffer, width, buffer + area, width / 2,
                                                  buffer + area + area / 2, width / 2, width, height, bufferAllocator,
                                                  allocator);
}
