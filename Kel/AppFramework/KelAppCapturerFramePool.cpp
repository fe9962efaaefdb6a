/*
 * Serves frame image memory from a block pool and turns to the capturer's allocator when the pool
 * cannot. Allocation writes a 16-byte tag area in front of the bytes, and release reads it back to
 * choose the owner. The block size is the shared switch: a resize sets it to 0, which steers
 * requests to the fallback until the new size is stored.
 */
#include "Kel/AppFramework/KelAppCapturerFramePool.h"

#include <cstring>
#include <new>

#include "Kel/Os/KelPoolAllocator.h"

namespace {

// The tag keeps the bytes handed out on the 16-byte alignment both sources give.
constexpr KelSizeT kFramePoolTagSize = 16;
constexpr KelUint32 kFromPool = 0x504f4f4cu;
constexpr KelUint32 kFromFallback = 0x48454150u;

void *FramePoolAllocate(KelAllocator *allocator, KelSizeT size) {
    // Valid because base is the first member, so both pointers have the same address.
    auto *p = reinterpret_cast<KelAppCapturerFramePool *>(allocator);
    // Compared by subtraction so that size plus the tag cannot wrap around; construction ensures
    // maxSize exceeds 16.
    if (size > p->fallback->maxSize - kFramePoolTagSize) {
        return nullptr;
    }
    const KelSizeT whole = size + kFramePoolTagSize;
    KelUint32 from = kFromPool;
    // A block size of 0 fails this test for each request, as whole is at least 16.
    void *block = whole <= p->blockSize.load() ? KelAllocatorAllocate(&p->pool, whole) : nullptr;
    if (block == nullptr) {
        from = kFromFallback;
        block = KelAllocatorAllocate(p->fallback, whole);
        if (block == nullptr) {
            return nullptr;
        }
        // Counts successful fallbacks, whether the request was too large, the pool had no block or
        // a resize was running.
        p->fallbackRequests.fetch_add(1);
    }
    std::memcpy(block, &from, sizeof from);
    return static_cast<KelUint8 *>(block) + kFramePoolTagSize;
}

void FramePoolDeallocate(KelAllocator *allocator, void *bytes, KelSizeT size) {
    if (bytes == nullptr) {
        return;
    }
    auto *p = reinterpret_cast<KelAppCapturerFramePool *>(allocator);
    void *block = static_cast<KelUint8 *>(bytes) - kFramePoolTagSize;
    KelUint32 from = 0;
    std::memcpy(&from, block, sizeof from);
    // The size must be the one requested at allocation, since the tag is added again to recover
    // the whole length.
    KelAllocatorDeallocate(from == kFromPool ? &p->pool : p->fallback, block, size + kFramePoolTagSize);
}

}  // namespace

KelSizeT KelAppCapturerFramePoolBlockSizeFor(KelUint32 width, KelUint32 height) {
    // 1280 x 720 gives 1280 * 768 + 64 = 983104 bytes.
    return KelSizeT{(width + 63u) / 64u * 64u} * ((height + 63u) / 64u * 64u) + 64;
}

KelAppCapturerFramePool *KelAppCapturerFramePoolConstruct(KelAppCapturerFramePool *pool, KelSizeT blockSize,
                                                          KelUint32 blocksPerPage, KelAllocator *allocator) {
    new (pool) KelAppCapturerFramePool();
    if (allocator == nullptr || allocator->maxSize <= kFramePoolTagSize ||
        KelPoolAllocatorConstruct(&pool->pool, allocator, allocator, blockSize, blocksPerPage) == nullptr) {
        pool->~KelAppCapturerFramePool();
        return nullptr;
    }
    KelAllocatorConstruct(&pool->base, FramePoolAllocate, FramePoolDeallocate, allocator->maxSize - kFramePoolTagSize,
                          pool);
    // Kept as a pointer, so the allocator must outlive the pool.
    pool->fallback = allocator;
    pool->blockSize = blockSize;
    return pool;
}

KelBool KelAppCapturerFramePoolResize(KelAppCapturerFramePool *pool, KelSizeT blockSize, KelUint32 blocksPerPage) {
    const KelSizeT was = pool->blockSize.exchange(0);
    const KelBool ok = KelPoolAllocatorResize(&pool->pool, blockSize, blocksPerPage);
    // On failure the earlier size returns, and requests use the unchanged blocks again.
    pool->blockSize = ok ? blockSize : was;
    return ok;
}

void KelAppCapturerFramePoolDestruct(KelAppCapturerFramePool *pool) {
    KelPoolAllocatorDestruct(&pool->pool);
    KelAllocatorDestruct(&pool->base);
    pool->~KelAppCapturerFramePool();
}

KelAllocator *KelAppCapturerFramePoolGetAllocator(KelAppCapturerFramePool *pool) { return &pool->base; }

// Reads 0 while a resize is running.
KelSizeT KelAppCapturerFramePoolGetBlockSize(const KelAppCapturerFramePool *pool) { return pool->blockSize.load(); }

KelUint64 KelAppCapturerFramePoolGetFallbackCount(const KelAppCapturerFramePool *pool) {
    return pool->fallbackRequests.load();
}
