// A plane of 8-bit samples: a small handle onto a shared, reference-counted
// record that owns the pixel buffer. Copies share the record; a writer makes
// its handle exclusive first, which copies the buffer only when it is shared.
#ifndef KEL_VIDEO_COMMON_KELPLANE_H
#define KEL_VIDEO_COMMON_KELPLANE_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelAlignedAllocator.h"

struct KelPlaneImpl {
    std::atomic<KelInt32> refCount;   // handles sharing the record
    KelAllocator *recordAllocator;    // holds this record
    KelAllocator *bufferAllocator;    // always &alignedAllocator.base
    KelAlignedAllocator alignedAllocator;  // 16-byte blocks over recordAllocator
    KelUint32 width;
    KelUint32 height;
    KelInt32 depth;  // always 8
    KelInt32 pitch;
    KelInt32 border;
    KelUint8 *buffer;  // border included; null in an empty plane
    KelInt32 bufSize;
    KelBool ownsBuffer;
};

struct KelPlane {
    KelPlaneImpl *record;  // null only after the owner destroyed the handle and cleared it
    KelUint8 *startPixel;  // row 0, column 0 of the visible rectangle
};

// The allocator planes use when the caller has none: the process-wide heap.
KelAllocator *KelPlanarAllocatorGetDefault(void);

KelPlane *KelPlaneConstructDefault(KelPlane *plane, KelAllocator *allocator);
// Width and height are rounded up to a multiple of alignment (0: none) for the
// buffer; pitch = rounded width + 2 * border. Null when depth is not 8, when
// the pitch or the buffer size does not fit a signed 32-bit number, or when
// memory runs out. The buffer is not cleared.
KelPlane *KelPlaneConstruct_(KelPlane *plane, KelUint32 width, KelUint32 height, KelInt32 depth, KelInt32 border,
                             KelUint32 alignment, KelAllocator *bufferAllocator, KelAllocator *allocator);
KelPlane *KelPlaneConstruct(KelPlane *plane, KelUint32 width, KelUint32 height, KelInt32 depth, KelInt32 border,
                            KelAllocator *bufferAllocator, KelAllocator *allocator);
KelPlane *KelPlaneConstructCopy(KelPlane *plane, const KelPlane *source);
KelPlane *KelPlaneAssign(KelPlane *plane, const KelPlane *source);
// Releases the handle's reference; leaves its fields as they were.
void KelPlaneDestruct(KelPlane *plane);

KelUint8 *KelPlaneGetStartPixel(const KelPlane *plane);
KelUint32 KelPlaneGetWidth(const KelPlane *plane);
KelUint32 KelPlaneGetHeight(const KelPlane *plane);
KelInt32 KelPlaneGetDepth(const KelPlane *plane);
KelInt32 KelPlaneGetPitch(const KelPlane *plane);
KelInt32 KelPlaneGetBufSize(const KelPlane *plane);
KelUint8 *KelPlaneGetBuffer(KelPlane *plane);
const KelUint8 *KelPlaneGetBufferConst(const KelPlane *plane);
KelAllocator *KelPlaneGetAllocator(const KelPlane *plane);

KelBool KelPlaneIsExclusive(const KelPlane *plane);
// Gives the handle a record of its own (copying the buffer when it is
// shared); false, with the handle still sharing, when memory runs out.
KelBool KelPlaneMakeExclusive(KelPlane *plane);
// As KelPlaneMakeExclusive, but a new buffer's contents are undefined.
KelBool KelPlaneMakeExclusiveWithoutMemCpy(KelPlane *plane);
// Sets the record's width and height and moves this handle's start by
// x + y * pitch; checks nothing. Always true.
KelBool KelPlaneCrop(KelPlane *plane, KelUint32 width, KelUint32 height, KelUint32 x, KelUint32 y);

#endif
