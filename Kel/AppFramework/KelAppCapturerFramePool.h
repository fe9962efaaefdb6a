// The capturer's allocator for frame images: blocks of a pool sized for the
// selected camera, and the capturer's own allocator for requests a block
// cannot hold (external frames may be of any size).
//
// Each request carries a tag just before the bytes handed out that names
// where it came from, so a release goes back to the right place also after
// the blocks were resized for another camera. Usable from any thread.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURERFRAMEPOOL_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURERFRAMEPOOL_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"

struct KelAppCapturerFramePool {
    KelAllocator base;  // first: the record is the allocator images are built with
    KelAllocator pool;
    KelAllocator *fallback;
    std::atomic<KelSizeT> blockSize;  // 0 while the pool changes
    std::atomic<KelUint64> fallbackRequests;
};

inline constexpr KelUint32 kelAppCapturerFramePoolBlocksPerPage = 8;

// (width rounded up to a multiple of 64) × (height rounded up to 64) + 64.
KelSizeT KelAppCapturerFramePoolBlockSizeFor(KelUint32 width, KelUint32 height);
// Null when the pool cannot be made.
KelAppCapturerFramePool *KelAppCapturerFramePoolConstruct(KelAppCapturerFramePool *pool, KelSizeT blockSize,
                                                          KelUint32 blocksPerPage, KelAllocator *allocator);
// Later requests get blocks of the new size; false (pool unchanged) on failure.
KelBool KelAppCapturerFramePoolResize(KelAppCapturerFramePool *pool, KelSizeT blockSize, KelUint32 blocksPerPage);
void KelAppCapturerFramePoolDestruct(KelAppCapturerFramePool *pool);
KelAllocator *KelAppCapturerFramePoolGetAllocator(KelAppCapturerFramePool *pool);
KelSizeT KelAppCapturerFramePoolGetBlockSize(const KelAppCapturerFramePool *pool);
// Requests served by the capturer's allocator since construction.
KelUint64 KelAppCapturerFramePoolGetFallbackCount(const KelAppCapturerFramePool *pool);

#endif
