/*
 * Creates, shares, crops and releases planes whose pixels sit in a reference-counted record.
 * NewRecord starts the count at one, copying or assigning a handle adds one, and DecrementRefCount
 * passes the record to FreeRecord when the last reference goes. Size, pitch and buffer belong to
 * the record and are seen by all sharers, while startPixel belongs to each handle. A caller about
 * to write pixels or crop first makes its handle exclusive and checks the result.
 */
#include "Kel/Video/Common/KelPlane.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelMisc.h"

// Null handles are programming errors; the message names the operation.
#define PLANE_ASSERT_NOT_NULL(p, fn) ((p) ? static_cast<void>(0) : KelDoAssert_("x != NULL", fn, __FILE__, __LINE__))

namespace {

// Relaxed order suffices because the caller's source handle already holds a reference, so the
// record cannot vanish meanwhile; a result of 1 would mean it had none.
void IncrementRefCount(KelPlaneImpl *impl) {
    const KelInt32 newVal = impl->refCount.fetch_add(1, std::memory_order_relaxed) + 1;
    KEL_ASSERT_NAMED(newVal > 1, "KelPlaneImplIncrementRefCount_");
}

void FreeRecord(KelPlaneImpl *impl) {
    // The buffer goes first: bufferAllocator points into this record's alignedAllocator, which is
    // destroyed next.
    if (impl->ownsBuffer && impl->buffer) {
        KelAllocatorDeallocate(impl->bufferAllocator, impl->buffer, static_cast<KelSizeT>(impl->bufSize));
    }
    KelAlignedAllocatorDestruct(&impl->alignedAllocator);
    // Saved because the record's fields cannot be read after its destructor.
    KelAllocator *recordAllocator = impl->recordAllocator;
    impl->~KelPlaneImpl();
    KelAllocatorDeallocate(recordAllocator, impl, sizeof(KelPlaneImpl));
}

void DecrementRefCount(KelPlaneImpl *impl) {
    // Release on the way down, acquire by the last holder: every write made
    // through any handle happens before the buffer is freed.
    const KelInt32 newVal = impl->refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    KEL_ASSERT_NAMED(newVal >= 0, "KelPlaneImplDecrementRefCount_");
    if (newVal == 0) {
        FreeRecord(impl);
    }
}

// A record with no buffer, refCount 1; null when the allocator fails.
KelPlaneImpl *NewRecord(KelAllocator *allocator) {
    void *mem = KelAllocatorAllocate(allocator, sizeof(KelPlaneImpl));
    if (!mem) {
        return nullptr;
    }
    auto *impl = new (mem) KelPlaneImpl;
    impl->refCount.store(1, std::memory_order_relaxed);
    impl->recordAllocator = allocator;
    KelAlignedAllocatorConstruct(&impl->alignedAllocator, 0, allocator);
    // Points into the record itself, so a record cannot be moved or duplicated byte by byte.
    impl->bufferAllocator = KelAlignedAllocatorGetBase(&impl->alignedAllocator);
    impl->width = 0;
    impl->height = 0;
    impl->depth = 8;
    impl->pitch = 0;
    impl->border = 0;
    impl->buffer = nullptr;
    impl->bufSize = 0;
    impl->ownsBuffer = false;
    return impl;
}

// n rounded up to a multiple of a (a = 0: unchanged). The amount added is
// a - 1 - ((n - 1) mod a) in unsigned 32-bit arithmetic, so 0 stays 0; the sum
// is widened so a result beyond 32 bits reaches the caller's range check.
int64_t RoundUp(KelUint32 n, KelUint32 a) {
    if (a == 0) {
        return n;
    }
    // With n = 1918 and a = 16, 1917 mod 16 is 13, so 15 - 13 = 2 is added, giving 1920; n = 1920
    // adds 15 - 15 and stays.
    const KelUint32 add = a - 1 - ((n - 1) % a);
    return static_cast<int64_t>(n) + add;
}

KelBool MakeExclusive(KelPlane *plane, KelBool copyPixels) {
    KelPlaneImpl *old = plane->record;
    if (!old) {
        return false;
    }
    // Acquire pairs with the releasing decrement: once 1 is seen, former holders' accesses are
    // over and this handle may write in place.
    const KelInt32 refCount = old->refCount.load(std::memory_order_acquire);
    KEL_ASSERT_NAMED(refCount > 0, "KelPlaneMakeExclusive");
    if (refCount == 1) {
        return true;
    }
    KelPlaneImpl *impl = NewRecord(old->recordAllocator);
    if (!impl) {
        return false;
    }
    KelUint8 *buffer = nullptr;
    if (old->buffer) {
        buffer = static_cast<KelUint8 *>(
            KelAllocatorAllocate(impl->bufferAllocator, static_cast<KelSizeT>(old->bufSize)));
        if (!buffer) {
            FreeRecord(impl);
            return false;
        }
        if (copyPixels) {
            memcpy(buffer, old->buffer, static_cast<KelSizeT>(old->bufSize));
        }
    }
    impl->buffer = buffer;
    impl->ownsBuffer = buffer != nullptr;
    impl->pitch = old->pitch;
    impl->bufSize = old->bufSize;
    impl->width = old->width;
    impl->height = old->height;
    impl->border = old->border;
    impl->depth = old->depth;
    KelUint8 *start = nullptr;
    // Kept as an offset so that a crop survives: 1032 bytes into the old buffer becomes 1032 bytes
    // into the new.
    if (plane->startPixel && old->buffer) {
        start = buffer + (plane->startPixel - old->buffer);
    }
    // Follows the last read of old: other holders may have let go since the count was loaded, so
    // this call may free it.
    DecrementRefCount(old);
    plane->record = impl;
    plane->startPixel = start;
    return true;
}

}  // namespace

KelAllocator *KelPlanarAllocatorGetDefault(void) { return KelMallocAllocatorGetDefault(); }

KelPlane *KelPlaneConstructDefault(KelPlane *plane, KelAllocator *allocator) {
    KelPlaneImpl *impl = NewRecord(allocator);
    if (!impl) {
        return nullptr;
    }
    plane->record = impl;
    plane->startPixel = nullptr;
    return plane;
}

// The buffer comes from the record's aligned allocator over allocator; the bufferAllocator
// argument is ignored. A null return leaves plane untouched.
KelPlane *KelPlaneConstruct_(KelPlane *plane, KelUint32 width, KelUint32 height, KelInt32 depth, KelInt32 border,
                             KelUint32 alignment, KelAllocator * /*bufferAllocator*/, KelAllocator *allocator) {
    if (depth != 8 || border < 0) {
        return nullptr;
    }
    // Pitch and size are signed 32-bit fields: refuse geometry they cannot hold.
    const int64_t wa = RoundUp(width, alignment);
    const int64_t ha = RoundUp(height, alignment);
    const int64_t pitch = wa + 2 * static_cast<int64_t>(border);
    const int64_t rows = ha + 2 * static_cast<int64_t>(border);
    // Pitch and rows are tested before their product, which keeps the 64-bit multiplication from
    // overflowing. 100x50 with alignment 16 and border 8 gives pitch 112 + 16 = 128, rows 64 + 16
    // = 80 and 10,240 bytes.
    if (pitch > INT32_MAX || rows > INT32_MAX || pitch * rows > INT32_MAX) {
        return nullptr;
    }
    KelPlaneImpl *impl = NewRecord(allocator);
    if (!impl) {
        return nullptr;
    }
    const KelInt32 bufSize = static_cast<KelInt32>(pitch * rows);
    auto *buffer = static_cast<KelUint8 *>(KelAllocatorAllocate(impl->bufferAllocator, static_cast<KelSizeT>(bufSize)));
    if (!buffer) {
        FreeRecord(impl);
        return nullptr;
    }
    impl->buffer = buffer;
    impl->bufSize = bufSize;
    impl->ownsBuffer = true;
    impl->pitch = static_cast<KelInt32>(pitch);
    impl->width = width;
    impl->height = height;
    impl->border = border;
    plane->record = impl;
    // border rows down plus border columns in; with border 8 and pitch 128 that is 8 * 129 = 1032.
    plane->startPixel = buffer + static_cast<int64_t>(border) * (pitch + 1);
    return plane;
}

KelPlane *KelPlaneConstruct(KelPlane *plane, KelUint32 width, KelUint32 height, KelInt32 depth, KelInt32 border,
                            KelAllocator *bufferAllocator, KelAllocator *allocator) {
    return KelPlaneConstruct_(plane, width, height, depth, border, 0, bufferAllocator, allocator);
}

// Treats plane as raw storage: a record it already held would not be released, so a live handle
// needs KelPlaneAssign.
KelPlane *KelPlaneConstructCopy(KelPlane *plane, const KelPlane *source) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneConstructCopy");
    PLANE_ASSERT_NOT_NULL(source, "KelPlaneConstructCopy");
    if (source->record) {
        IncrementRefCount(source->record);
    }
    plane->record = source->record;
    plane->startPixel = source->startPixel;
    return plane;
}

KelPlane *KelPlaneAssign(KelPlane *plane, const KelPlane *source) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneAssign");
    PLANE_ASSERT_NOT_NULL(source, "KelPlaneAssign");
    if (plane->record != source->record) {
        KelPlaneImpl *old = plane->record;
        if (source->record) {
            IncrementRefCount(source->record);
        }
        plane->record = source->record;
        if (old) {
            DecrementRefCount(old);
        }
    }
    // Handles on the same record can differ in startPixel after a crop, so the pointer is copied
    // even when the counts stay untouched.
    plane->startPixel = source->startPixel;
    return plane;
}

// Call once per constructed or copied handle: the record pointer stays set, so a second call would
// drop a reference this handle no longer has.
void KelPlaneDestruct(KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneDestruct");
    if (plane->record) {
        DecrementRefCount(plane->record);
    }
}

KelUint8 *KelPlaneGetStartPixel(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetStartPixel");
    return plane->startPixel;
}

KelUint32 KelPlaneGetWidth(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetWidth");
    return plane->record->width;
}

KelUint32 KelPlaneGetHeight(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetHeight");
    return plane->record->height;
}

KelInt32 KelPlaneGetDepth(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetDepth");
    return plane->record->depth;
}

KelInt32 KelPlaneGetPitch(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetPitch");
    return plane->record->pitch;
}

KelInt32 KelPlaneGetBufSize(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetBufSize");
    return plane->record->bufSize;
}

KelUint8 *KelPlaneGetBuffer(KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetBuffer");
    return plane->record->buffer;
}

const KelUint8 *KelPlaneGetBufferConst(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetBufferConst");
    return plane->record->buffer;
}

// The result lies inside the record and is valid only while some handle keeps the record alive.
KelAllocator *KelPlaneGetAllocator(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneGetAllocator");
    return plane->record->bufferAllocator;
}

KelBool KelPlaneIsExclusive(const KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneIsExclusive");
    // A handle without a record counts as exclusive here, though KelPlaneMakeExclusive returns
    // false for it.
    if (!plane->record) {
        return true;
    }
    const KelInt32 refCount = plane->record->refCount.load(std::memory_order_acquire);
    KEL_ASSERT_NAMED(refCount > 0, "KelPlaneIsExclusive");
    return refCount == 1;
}

KelBool KelPlaneMakeExclusive(KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneMakeExclusive");
    return MakeExclusive(plane, true);
}

KelBool KelPlaneMakeExclusiveWithoutMemCpy(KelPlane *plane) {
    PLANE_ASSERT_NOT_NULL(plane, "KelPlaneMakeExclusiveWithoutMemCpy");
    return MakeExclusive(plane, false);
}

// x and y count from the current start, so successive crops add up; with pitch 128, (4, 2) moves
// it 260 bytes. Buffer, pitch and border stay, and every handle on the record sees the new size.
KelBool KelPlaneCrop(KelPlane *plane, KelUint32 width, KelUint32 height, KelUint32 x, KelUint32 y) {
    plane->record->width = width;
    plane->record->height = height;
    plane->startPixel += static_cast<intptr_t>(x) + static_cast<intptr_t>(y) * plane->record->pitch;
    return true;
}
