// A KelAllocator that hands out blocks of one size from pages of N blocks,
// for records created and destroyed at a high rate.
//
// Pages come from a page allocator, the pool's own record from a state
// allocator. Each block carries a header just before the pointer handed out
// that names its page and whether it is in use; a release is accepted only
// for a block that lies on a block boundary of one of the pool's pages (found
// by address, without reading memory outside the pool) and is in use, so
// foreign pointers and double releases are refused without damage.
//
// A resize changes the block size for every later allocation. Pages of the
// earlier size are retired: their blocks never serve new requests, a retired
// page goes back to the page allocator once its last block comes back (or at
// destruction), and the one-shot "PoolAllocGCThread" returns the retired
// pages that were already entirely free.
//
// Each thread keeps a small cache of free blocks per pool it uses, so that
// most allocations and releases take no lock. A cached block is free (a
// second release of it is refused) but counts as taken for its page and is
// not on the free list; a cache goes back to its pool when its thread ends,
// when the pool's block size changes, and before the calling thread's own
// counts and trims below, which therefore see that thread's releases. Blocks
// other live threads hold in their caches (a few dozen per pool and thread)
// keep their pages until then.
//
// The module keeps process-wide statistics (operation and error counters, the
// bytes held in pages), readable from any thread, and logs every error in the
// category "KelPoolAllocator".
#ifndef KEL_OS_KELPOOLALLOCATOR_H
#define KEL_OS_KELPOOLALLOCATOR_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

struct KelPoolAllocatorState;  // the pool's record, from its state allocator

// Statistics counters by index; from 4 on each counts one kind of error.
enum KelPoolAllocatorStat : KelUint {
    KEL_POOL_ALLOCATOR_STAT_BLOCKS_ALLOCATED = 0,
    KEL_POOL_ALLOCATOR_STAT_BLOCKS_FREED = 1,
    KEL_POOL_ALLOCATOR_STAT_PAGES_ALLOCATED = 2,
    KEL_POOL_ALLOCATOR_STAT_PAGES_FREED = 3,
    KEL_POOL_ALLOCATOR_STAT_BLOCK_ALLOCATION_FAILED = 4,
    KEL_POOL_ALLOCATOR_STAT_PAGE_ALLOCATION_FAILED = 5,
    KEL_POOL_ALLOCATOR_STAT_NOT_INITIALIZED = 6,
    KEL_POOL_ALLOCATOR_STAT_ALREADY_INITIALIZED = 7,
    KEL_POOL_ALLOCATOR_STAT_INITIALIZATION_FAILED = 8,
    KEL_POOL_ALLOCATOR_STAT_INVALID_CONSTRUCT_PARAMETERS = 9,
    KEL_POOL_ALLOCATOR_STAT_PAGE_TOO_LARGE = 10,
    KEL_POOL_ALLOCATOR_STAT_NULL_POOL = 11,
    KEL_POOL_ALLOCATOR_STAT_INVALID_TYPE = 12,
    KEL_POOL_ALLOCATOR_STAT_INVALID_SIZE = 13,
    KEL_POOL_ALLOCATOR_STAT_INVALID_POINTER = 14,
    KEL_POOL_ALLOCATOR_STAT_ALREADY_FREED = 15,
    KEL_POOL_ALLOCATOR_STAT_INVALID_FREE_COUNT = 16,
    KEL_POOL_ALLOCATOR_STAT_INVALID_PAGE_ALLOCATOR = 17,
    KEL_POOL_ALLOCATOR_STAT_COUNT = 18,
};

// Layout, derived from this platform's pointer size: each block is a header
// followed by the user area, and blocks and user areas are 16-byte aligned
// within a page that starts with a page header.
inline constexpr KelSizeT kelPoolAllocatorBlockHeaderSize = 16;
inline constexpr KelSizeT kelPoolAllocatorPageHeaderSize = 32;
// Requests up to this size are accepted even when the block size asked for
// is smaller: a free block holds a link pointer.
inline constexpr KelSizeT kelPoolAllocatorMinBlockSize = sizeof(void *);

// Bytes per block for a block size: rounded up to 16, plus the header.
inline constexpr KelSizeT KelPoolAllocatorStrideFor(KelSizeT blockSize) {
    return (blockSize + 15) / 16 * 16 + kelPoolAllocatorBlockHeaderSize;
}

// Module start and stop from the Os init table. Initialising twice without
// an uninitialise in between counts and logs "Already Initialized" and
// returns false.
KelBool KelPoolAllocatorInitialize(void);
void KelPoolAllocatorUninitialize(void);

// Builds the pool allocator record in caller storage; its maxSize is the
// block size (at least kelPoolAllocatorMinBlockSize). Null, counted and
// logged, when the module is not initialised, a page of blocksPerPage blocks
// would exceed 32 bits or the page allocator's maxSize, a size is 0, or the
// state cannot be set up.
KelAllocator *KelPoolAllocatorConstruct(KelAllocator *poolAlloc, KelAllocator *pageAlloc, KelAllocator *stateAlloc,
                                        KelSizeT blockSize, KelUint32 blocksPerPage);
// Returns every page, joins the collector thread, frees the state and clears
// the record. Returns the record, or null when it is not a valid pool.
KelAllocator *KelPoolAllocatorDestruct(KelAllocator *pool);

// Changes the block size and page length for later allocations (see the top
// of this file). False, counted and logged, for the refusals of Construct, or
// when the collector thread's record cannot be allocated (pool unchanged).
KelBool KelPoolAllocatorResize(KelAllocator *pool, KelSizeT blockSize, KelUint32 blocksPerPage);

// Returns to the page allocator every page whose blocks are all free and
// takes their blocks off the free list. The number of pages freed, or -1
// for an invalid pool.
KelInt KelPoolAllocatorFreeUnusedPages(KelAllocator *pool);
// Pages held (of every size), pages entirely free, length of the free list;
// -1 for an invalid pool.
KelInt KelPoolAllocatorGetTotalPagesCount(KelAllocator *pool);
KelInt KelPoolAllocatorGetUnusedPagesCount(KelAllocator *pool);
KelInt KelPoolAllocatorGetFreeBlockCount(KelAllocator *pool);

// Over all pools: pages allocated minus pages freed (low 32 bits of each) and
// the bytes held in pages. Returns the bytes.
KelUint32 KelPoolAllocatorGetStats(KelUint32 *pagesOut, KelUint32 *bytesOut);
// Writes the counters to the log at DEBUG.
void KelPoolAllocatorStatLog(void);
// One counter's value.
KelUint64 KelPoolAllocatorGetStat(KelPoolAllocatorStat index);

// The pool's state, or null (counted and logged) when the module is not
// initialised or the record is not a usable pool allocator.
KelPoolAllocatorState *KelPoolAllocatorValidate_(KelAllocator *pool);

#endif
