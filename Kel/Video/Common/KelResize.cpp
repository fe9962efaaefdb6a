/*
 * Scales the three planes of a picture, choosing the method from the four luma sizes alone.
 * KelI420Resize switches on the answer of KelI420ResizeChoosePath: fixed ratios go to kernels read
 * from shared dispatch pointers, which must hold a function by then, and other sizes go through
 * tables of source indices and weights. Those tables are built once per axis, and both chroma
 * planes share a pair. Nothing is returned, so when scratch memory cannot be had the destination
 * is left untouched and the caller is not told.
 */
#include "Kel/Video/Common/KelResize.h"

#include <algorithm>

#include "Kel/Video/Common/KelBlockResize.h"
#include "Kel/Video/Common/KelVideoDispatch.h"

namespace {

// The two weights add up to 256. Where clamping makes both indices equal, the sample therefore
// comes back unchanged.
struct Tap {
    KelUint32 first, second;  // clamped source indices
    KelUint32 weightFirst, weightSecond;
};

// Bilinear positions: destination i sits at i x step / 256 source samples
// (64-bit, no centring); both indices are clamped to this plane's last sample.
void FillTaps(Tap *taps, KelUint32 count, KelUint32 srcLength, KelUint32 dstLength, KelUint32 planeLength) {
    // The step is cut down to whole 256ths. From 5 samples to 3 it is 426, so output 1 lies at
    // 426: index 1 with fraction 170, giving weights 86 and 170. dstLength must not be zero.
    const KelInt64 step = static_cast<KelInt64>(srcLength) * 256 / static_cast<KelInt64>(dstLength);
    for (KelUint32 i = 0; i < count; ++i) {
        const KelInt64 t = static_cast<KelInt64>(i) * step;
        const KelUint32 top = static_cast<KelUint32>(t >> 8);
        const KelUint32 fraction = static_cast<KelUint32>(t & 255);
        // planeLength must be at least 1, or this would wrap to a huge index. It is separate from
        // srcLength because chroma uses the luma ratio but has only half the samples.
        const KelUint32 last = planeLength - 1;
        taps[i] = Tap{std::min(top, last), std::min(top + 1, last), 256 - fraction, fraction};
    }
}

void BilinearPlane(const KelUint8 *src, KelInt32 srcPitch, KelUint8 *dst, KelInt32 dstPitch, const Tap *rows,
                   KelUint32 rowCount, const Tap *cols, KelUint32 colCount) {
    for (KelUint32 j = 0; j < rowCount; ++j) {
        const KelUint8 *top = src + static_cast<ptrdiff_t>(rows[j].first) * srcPitch;
        const KelUint8 *bottom = src + static_cast<ptrdiff_t>(rows[j].second) * srcPitch;
        KelUint8 *out = dst + static_cast<ptrdiff_t>(j) * dstPitch;
        for (KelUint32 i = 0; i < colCount; ++i) {
            const Tap &c = cols[i];
            // Each row is rounded to 8 bits before the two are mixed. Samples 10 and 20 with
            // weights 86 and 170 give (860 + 3,400 + 128) >> 8 = 17. Weights totalling 256 cannot
            // exceed 255, so no clamp is needed.
            const KelUint32 h0 = (c.weightFirst * top[c.first] + c.weightSecond * top[c.second] + 128) >> 8;
            const KelUint32 h1 = (c.weightFirst * bottom[c.first] + c.weightSecond * bottom[c.second] + 128) >> 8;
            out[i] = static_cast<KelUint8>((h0 * rows[j].weightFirst + h1 * rows[j].weightSecond + 128) >> 8);
        }
    }
}

}  // namespace

KelI420ResizePath KelI420ResizeChoosePath(KelUint32 sw, KelUint32 sh, KelUint32 dw, KelUint32 dh) {
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return KEL_I420_RESIZE_NONE;
    // The ratios are compared in 64 bits, because 4 x dw would wrap in 32 bits from a width of
    // 2^30.
    const KelUint64 sw64 = sw, sh64 = sh, dw64 = dw, dh64 = dh;
    if (sw64 == 2 * dw64 && sh64 == 2 * dh64 && dw / 2 >= 2 && dh / 2 >= 2) return KEL_I420_RESIZE_LOWPASS_2TO1;
    if (sw64 == 4 * dw64 && sh64 == 4 * dh64) return KEL_I420_RESIZE_BLOCK_4TO1;
    // Luma 12 wide from 16 passes with chroma 6, but 9 from 12 fails, since its chroma width of 4
    // is not a multiple of 3.
    if (3 * sw64 == 4 * dw64 && 3 * sh64 == 4 * dh64 && dw % 3 == 0 && dh % 3 == 0 && (dw / 2) % 3 == 0 &&
        (dh / 2) % 3 == 0)
        return KEL_I420_RESIZE_BLOCK_4TO3;
    return KEL_I420_RESIZE_BILINEAR;
}

void KelI420Resize(const KelUint8 *srcY, KelInt32 srcYPitch, const KelUint8 *srcU, KelInt32 srcUPitch,
                   const KelUint8 *srcV, KelInt32 srcVPitch, KelUint32 sw, KelUint32 sh, KelUint8 *dstY,
                   KelInt32 dstYPitch, KelUint8 *dstU, KelInt32 dstUPitch, KelUint8 *dstV, KelInt32 dstVPitch,
                   KelUint32 dw, KelUint32 dh, KelAllocator *allocator) {
    const KelUint32 cdw = dw / 2, cdh = dh / 2;
    switch (KelI420ResizeChoosePath(sw, sh, dw, dh)) {
    case KEL_I420_RESIZE_NONE:
        return;
    case KEL_I420_RESIZE_LOWPASS_2TO1: {
        // The pointer is read once, so all three planes go through the same kernel.
        const KelLpfResizeBlk4To1Fn lpf = lpfResizeBlk4To1Fn.load(std::memory_order_relaxed);
        lpf(srcY, srcYPitch, dstY, dstYPitch, dw, dh, false, false);
        lpf(srcU, srcUPitch, dstU, dstUPitch, cdw, cdh, false, false);
        lpf(srcV, srcVPitch, dstV, dstVPitch, cdw, cdh, false, false);
        return;
    }
    case KEL_I420_RESIZE_BLOCK_4TO1: {
        // The work area is sized for luma and used again for each chroma plane in turn. The
        // product is formed in KelSizeT so that it does not wrap at 32 bits.
        const KelSizeT bytes = static_cast<KelSizeT>(sw) * dh;
        auto *work = static_cast<KelUint8 *>(KelAllocatorAllocateArray_(allocator, bytes, 1));
        if (work == nullptr) return;
        const KelResizeBlk16To1Fn resize = resizeBlk16To1Fn.load(std::memory_order_relaxed);
        resize(srcY, srcYPitch, dstY, dstYPitch, work, dw, dh);
        // An output one sample wide or high has no chroma after halving, and the path choice does
        // not rule that out for 4:1.
        if (cdw > 0 && cdh > 0) {
            resize(srcU, srcUPitch, dstU, dstUPitch, work, cdw, cdh);
            resize(srcV, srcVPitch, dstV, dstVPitch, work, cdw, cdh);
        }
        KelAllocatorDeallocate(allocator, work, bytes);
        return;
    }
    case KEL_I420_RESIZE_BLOCK_4TO3: {
        const KelResizeBlk16To9Fn resize = resizeBlk16To9Fn.load(std::memory_order_relaxed);
        resize(srcY, srcYPitch, dstY, dstYPitch, dw, dh);
        resize(srcU, srcUPitch, dstU, dstUPitch, cdw, cdh);
        resize(srcV, srcVPitch, dstV, dstVPitch, cdw, cdh);
        return;
    }
    case KEL_I420_RESIZE_BILINEAR:
        break;
    }
    // Row and column tables for luma, then for chroma (own clamps).
    const KelSizeT count = static_cast<KelSizeT>(dw) + dh + cdw + cdh;
    auto *taps = static_cast<Tap *>(KelAllocatorAllocateArray_(allocator, count, sizeof(Tap)));
    if (taps == nullptr) return;
    // One allocation holds four tables in the order their sizes were added. For a 3 x 2 output
    // they start at entries 0, 2, 5 and 6 of 7.
    Tap *rows = taps, *cols = rows + dh, *crows = cols + dw, *ccols = crows + cdh;
    FillTaps(rows, dh, sh, dh, sh);
    FillTaps(cols, dw, sw, dw, sw);
    BilinearPlane(srcY, srcYPitch, dstY, dstYPitch, rows, dh, cols, dw);
    // A source one sample wide or high has no chroma to read, and its tables would have no last
    // sample to clamp to.
    if (dw > 1 && sw / 2 > 0 && sh / 2 > 0) {
        FillTaps(crows, cdh, sh, dh, sh / 2);
        FillTaps(ccols, cdw, sw, dw, sw / 2);
        BilinearPlane(srcU, srcUPitch, dstU, dstUPitch, crows, cdh, ccols, cdw);
        BilinearPlane(srcV, srcVPitch, dstV, dstVPitch, crows, cdh, ccols, cdw);
    }
    KelAllocatorDeallocate(allocator, taps, count * sizeof(Tap));
}
