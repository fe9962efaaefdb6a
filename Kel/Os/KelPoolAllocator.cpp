#include "Kel/Os/KelPoolAllocator.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>

#include <pthread.h>
#include <sys/single_threaded.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelVector.h"

namespace {

constexpr char typeTag[] = "KelPoolAllocator";
constexpr KelTime collectorLinger = 2000000000;  // the collector thread's sleep after its pass

// Page header. The block and page counts and the stride travel with each
// page, so pages of an earlier size keep working after a resize.
struct alignas(16) PoolPage {
    PoolPage *next;
    KelUint32 freeCount;      // free blocks; blockCount when new
    KelUint32 blockCount;     // N when the page was made
    KelUint32 stride;         // bytes per block when the page was made
    KelUint32 retired;        // made before the last resize: its blocks never rejoin the free list
    KelUint32 strideInverse;  // the stride's odd factor's inverse modulo 2^32, and
    KelUint32 strideLimit;    // (2^32 - 1) / stride: see OnBlockBoundary
};

struct alignas(16) BlockHeader {
    PoolPage *page;
    std::atomic<KelUint8> inUse;  // set by the thread handing the block out, cleared by the one taking it back
};
static_assert(std::atomic<KelUint8>::is_always_lock_free);

static_assert(sizeof(PoolPage) == kelPoolAllocatorPageHeaderSize);
static_assert(sizeof(BlockHeader) == kelPoolAllocatorBlockHeaderSize);

// The pool's lock: a plain (non-recursive) lock word, taken and released
// inline with one atomic instruction each. A thread that finds it held spins
// briefly (the holder keeps it for a few dozen instructions), then sleeps on
// the word until the holder's release wakes it. Nothing in the pool
// re-enters it: errors are counted and logged after it is released (a log
// listener may use the pool). The page and state allocators, called under
// it, must not lead back into this pool; a pool cannot serve its own pages
// (they are larger than its blocks).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

class PoolLockWord {
public:
    PoolLockWord() = default;
    PoolLockWord(const PoolLockWord &) = delete;
    PoolLockWord &operator=(const PoolLockWord &) = delete;

    // While the process has a single thread (glibc's __libc_single_threaded,
    // which turns false for good when a second thread is created), no other
    // thread can hold or wait for the word: plain loads and stores do, as in
    // glibc's own locks.
    void Lock() {
        if (__libc_single_threaded) {
            KEL_ASSERT(word_.load(std::memory_order_relaxed) == kFree);
            word_.store(kHeld, std::memory_order_relaxed);
            return;
        }
        KelUint32 expected = kFree;
        if (!word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            [[unlikely]] {
            LockContended();
        }
    }
    void Unlock() {
        if (__libc_single_threaded) {
            word_.store(kFree, std::memory_order_relaxed);
            return;
        }
        if (word_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) [[unlikely]] {
            word_.notify_one();
        }
    }

private:
    static constexpr KelUint32 kFree = 0, kHeld = 1, kHeldWithSleepers = 2;
    static constexpr int kSpins = 200;

    __attribute__((noinline)) void LockContended() {
        for (int i = 0; i < kSpins; ++i) {
            CpuRelax();
            KelUint32 expected = kFree;
            if (word_.load(std::memory_order_relaxed) == kFree &&
                word_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
                return;
            }
        }
        // Marked as having sleepers, so that the release wakes one; whoever
        // takes the lock this way keeps the mark, as others may still sleep.
        while (word_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
            word_.wait(kHeldWithSleepers, std::memory_order_relaxed);
        }
    }

    std::atomic<KelUint32> word_{kFree};
};

}  // namespace

struct KelPoolAllocatorState {
    char typeTag[sizeof(::typeTag)];
    PoolPage *firstPage;     // current pages, in creation order
    PoolPage *lastPage;
    KelSizeT maxBlockSize;
    KelUint32 stride;
    KelUint32 blocksPerPage;
    KelAllocator *pageAllocator;
    KelAllocator *stateAllocator;
    void *freeHead;          // user areas, linked through their first word
    void *freeTail;
    KelThread *gcThread;
    PoolLockWord lock;       // guards everything above and below
    PoolPage *retiredPages;  // pages of earlier sizes that still have blocks in use
    KelVector<PoolPage *> pageIndex;  // every page held, by address, to recognise the pool's blocks
    // Thread caches (below) trust what they copied of the pool while the
    // generation is unchanged: it moves, under the lock, whenever a page is
    // given back or the block size changes.
    std::atomic<KelUint64> generation;
    KelUint64 id;  // unique per pool in the process: a cache slot names its pool by address and id
    KelPoolAllocatorState *nextLive;  // the live pools, for threads giving their caches back as they end
    KelPoolAllocatorState *previousLive;
};

namespace {

KelInt poolCategory = -1;
std::atomic<bool> moduleInitialized{false};
// Counters of the rarer events (pages, errors); those of blocks are below.
std::atomic<KelUint64> counters[KEL_POOL_ALLOCATOR_STAT_COUNT];
std::atomic<KelUint32> bytesInPages{0};

// Each thread keeps a small cache of free blocks per pool it uses (a few
// pools at once), so that most allocations and releases take no lock and no
// locked instruction, as malloc's own thread caches do.
//
// A block in a cache is free (its in-use flag is clear, so a second release
// of it is still refused) but counts as taken for its page: it is not on the
// free list and its page's free count does not include it, so the page stays
// while the block is cached. A slot copies, under the pool's lock, what its
// fast paths need (the largest request, the pages its blocks came from) and
// trusts the copy while the pool's generation is unchanged. A cache goes
// back to its pool when the thread ends, when its slot is wanted for another
// pool, when the pool's generation moves, and before the calling thread's
// own queries and trims, so that a single thread sees the same counts as
// without caches. Blocks other threads hold in their caches (at most
// kCacheBlocks per pool and thread) count as in use until then.
constexpr int kCacheSlots = 4;         // pools a thread caches blocks of at once (a power of two)
constexpr KelUint32 kCacheBlocks = 32;  // blocks a slot holds
constexpr KelUint32 kCacheRefill = 16;  // blocks a refill takes, and a full slot gives back
constexpr int kCachePages = 4;          // pages a slot recognises releases of without the lock

// A page as a slot knows it: where its blocks lie and how to test a block
// boundary (see OnBlockBoundary).
struct CachedPage {
    uintptr_t first;  // the first block's user area
    uintptr_t end;    // the end of the page
    KelUint32 stride;
    KelUint32 strideInverse;
    KelUint32 strideLimit;
};

struct CacheSlot {
    KelPoolAllocatorState *state;  // null: unused
    KelUint64 id;
    KelUint64 generation;  // of the pool when the copies below were taken
    KelSizeT maxBlockSize;
    KelUint32 count;                 // blocks[0 .. count) are free blocks, the last handed out first
    KelUint32 nextPage;              // the page entry a new page replaces
    CachedPage pages[kCachePages];   // end 0: unused
    void *blocks[kCacheBlocks];
};

// The two counters that every allocation and release moves are kept per
// thread too: each thread adds to its own record with a plain relaxed store,
// so the hot path takes no locked instruction, and readers add the records up.
struct ThreadBlockCounters;
pthread_mutex_t registryMutex = PTHREAD_MUTEX_INITIALIZER;  // guards everything below
ThreadBlockCounters *registry = nullptr;                     // records of the running threads
KelUint64 retiredCounts[2];                                  // of threads that have ended
KelUint64 zeroCounts[2];                                     // the sums at the last initialisation

void ReturnCaches(CacheSlot *slots);  // gives every slot back to its pool, if it still lives

struct ThreadBlockCounters {
    std::atomic<KelUint64> counts[2];  // blocks allocated, blocks freed; written by the owner only
    ThreadBlockCounters *next;
    ThreadBlockCounters *previous;
    CacheSlot slots[kCacheSlots];

    ThreadBlockCounters() : counts{0, 0}, next(nullptr), previous(nullptr), slots{} {
        pthread_mutex_lock(&registryMutex);
        next = registry;
        if (registry != nullptr) {
            registry->previous = this;
        }
        registry = this;
        pthread_mutex_unlock(&registryMutex);
    }
    ~ThreadBlockCounters() {
        ReturnCaches(slots);
        pthread_mutex_lock(&registryMutex);
        for (int i = 0; i < 2; ++i) {
            retiredCounts[i] += counts[i].load(std::memory_order_relaxed);
        }
        if (previous != nullptr) {
            previous->next = next;
        } else {
            registry = next;
        }
        if (next != nullptr) {
            next->previous = previous;
        }
        pthread_mutex_unlock(&registryMutex);
    }
    ThreadBlockCounters(const ThreadBlockCounters &) = delete;
    ThreadBlockCounters &operator=(const ThreadBlockCounters &) = delete;
};

thread_local ThreadBlockCounters threadBlockCounters;

// The live pools, for ReturnCaches; a pool leaves the list before its pages
// go. Lock order: this mutex, then a pool's lock.
pthread_mutex_t livePoolsMutex = PTHREAD_MUTEX_INITIALIZER;
KelPoolAllocatorState *livePools = nullptr;
KelUint64 lastPoolId = 0;

inline void CountBlock(KelPoolAllocatorStat which) {
    std::atomic<KelUint64> &c = threadBlockCounters.counts[which];
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Sum over every thread, registry lock held.
KelUint64 BlockCountSinceStart(int which) {
    KelUint64 sum = retiredCounts[which];
    for (ThreadBlockCounters *t = registry; t != nullptr; t = t->next) {
        sum += t->counts[which].load(std::memory_order_relaxed);
    }
    return sum;
}

KelUint64 ReadCounter(KelPoolAllocatorStat index) {
    if (index > KEL_POOL_ALLOCATOR_STAT_BLOCKS_FREED) {
        return counters[index].load(std::memory_order_relaxed);
    }
    pthread_mutex_lock(&registryMutex);
    const KelUint64 value = BlockCountSinceStart(index) - zeroCounts[index];
    pthread_mutex_unlock(&registryMutex);
    return value;
}

void ZeroCounters() {
    for (std::atomic<KelUint64> &counter : counters) {
        counter.store(0, std::memory_order_relaxed);
    }
    pthread_mutex_lock(&registryMutex);
    for (int i = 0; i < 2; ++i) {
        zeroCounts[i] = BlockCountSinceStart(i);
    }
    pthread_mutex_unlock(&registryMutex);
}

constexpr const char *statTexts[KEL_POOL_ALLOCATOR_STAT_COUNT] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Block allocation falied",
    "Page allocation falied",
    "Not Initialized",
    "Already Initialized",
    "Initialization Failed",
    "Invalid Construct Parameters",
    "Requested Page Is Too Large",
    "Null Pool Allocator Pointer",
    "Invalid Allocator Type",
    "Invalid Allocation Size",
    "Invalid user pointer",
    "Block is already deallocated",
    "Invalid free block counter",
    "Invalid page allocator",
};

void KelPoolAllocatorStatAdd_(KelPoolAllocatorStat index) {
    counters[index].fetch_add(1, std::memory_order_relaxed);
    if (statTexts[index] != nullptr) {
        KEL_LOG_ERROR(poolCategory, "%s", statTexts[index]);
    }
}

void AddBytes(KelUint32 bytes) { bytesInPages.fetch_add(bytes, std::memory_order_relaxed); }

// Takes bytes off the total, which does not go below 0.
void SubtractBytes(KelUint32 bytes) {
    KelUint32 held = bytesInPages.load(std::memory_order_relaxed);
    while (!bytesInPages.compare_exchange_weak(held, held > bytes ? held - bytes : 0, std::memory_order_relaxed)) {
    }
}

// Bytes of a page of blocksPerPage blocks of blockSize; false when that
// does not fit 32 bits.
bool PageSizeFor(KelSizeT blockSize, KelUint32 blocksPerPage, KelUint32 *pageSize, KelUint32 *stride) {
    if (blockSize > UINT32_MAX) {
        return false;
    }
    const KelUint64 s = KelPoolAllocatorStrideFor(blockSize);
    const KelUint64 bytes = s * blocksPerPage + kelPoolAllocatorPageHeaderSize;  // at most 2^64 / 2
    if (bytes > UINT32_MAX) {
        return false;
    }
    *pageSize = static_cast<KelUint32>(bytes);
    *stride = static_cast<KelUint32>(s);
    return true;
}

// The checks shared by construction and resize; counts and logs a refusal.
bool CheckSizes(const KelAllocator *pageAlloc, KelSizeT blockSize, KelUint32 blocksPerPage) {
    KelUint32 pageSize = 0, stride = 0;
    if (!PageSizeFor(blockSize, blocksPerPage, &pageSize, &stride) || pageSize > KelAllocatorGetMaxSize(pageAlloc)) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_PAGE_TOO_LARGE);
        return false;
    }
    if (blockSize == 0 || blocksPerPage == 0) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_CONSTRUCT_PARAMETERS);
        return false;
    }
    return true;
}

KelSizeT MaxBlockSizeFor(KelSizeT blockSize) {
    return blockSize < kelPoolAllocatorMinBlockSize ? kelPoolAllocatorMinBlockSize : blockSize;
}

struct PoolLock {
    explicit PoolLock(KelPoolAllocatorState *s) : state(s) { state->lock.Lock(); }
    ~PoolLock() { state->lock.Unlock(); }
    PoolLock(const PoolLock &) = delete;
    PoolLock &operator=(const PoolLock &) = delete;
    KelPoolAllocatorState *state;
};

// Counts and logs "Invalid free block counter" when destroyed, if a block
// taken back met a wrong count: declared before a PoolLock, it reports once
// the lock is released.
struct FreeCountReport {
    bool bad = false;
    ~FreeCountReport() {
        if (bad) [[unlikely]] {
            KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_FREE_COUNT);
        }
    }
};

inline KelUint32 PageBytes(const PoolPage *page) {
    return page->blockCount * page->stride + static_cast<KelUint32>(kelPoolAllocatorPageHeaderSize);
}

inline uintptr_t Address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

inline char *FirstBlock(PoolPage *page) { return reinterpret_cast<char *>(page) + kelPoolAllocatorPageHeaderSize; }

inline BlockHeader *HeaderOf(void *user) {
    return reinterpret_cast<BlockHeader *>(static_cast<char *>(user) - kelPoolAllocatorBlockHeaderSize);
}

inline void *&LinkOf(void *user) { return *static_cast<void **>(user); }

// Whether offset is a multiple of the page's stride, without a division:
// with stride = 2^k * odd, a multiple times the odd factor's inverse, rotated
// right by k, is at most (2^32 - 1) / stride, and no other offset is.
inline bool OnBlockBoundary(const PoolPage *page, KelUint32 offset) {
    const int k = __builtin_ctz(page->stride);
    const KelUint32 product = offset * page->strideInverse;
    return ((product >> k) | (product << ((32 - k) & 31))) <= page->strideLimit;
}

void SetStride(PoolPage *page, KelUint32 stride) {
    const KelUint32 odd = stride >> __builtin_ctz(stride);
    KelUint32 inverse = odd;  // right in the low 3 bits; each step doubles that
    for (int i = 0; i < 4; ++i) {
        inverse *= 2 - odd * inverse;
    }
    page->stride = stride;
    page->strideInverse = inverse;
    page->strideLimit = UINT32_MAX / stride;
}

// Position in the address index of the first page not below address.
KelSizeT IndexLowerBound(KelPoolAllocatorState *state, uintptr_t address) {
    KelSizeT lo = 0, hi = KelVectorSize(&state->pageIndex);
    while (lo < hi) {
        const KelSizeT mid = lo + (hi - lo) / 2;
        if (Address(*KelVectorAt(&state->pageIndex, mid)) < address) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

bool IndexInsert(KelPoolAllocatorState *state, PoolPage *page) {
    const KelSizeT at = IndexLowerBound(state, Address(page));
    return KelVectorInsert(&state->pageIndex, state->pageIndex.begin + at, &page) != nullptr;
}

void IndexRemove(KelPoolAllocatorState *state, PoolPage *page) {
    const KelSizeT at = IndexLowerBound(state, Address(page));
    KEL_ASSERT(at < KelVectorSize(&state->pageIndex) && *KelVectorAt(&state->pageIndex, at) == page);
    KelVectorErase(&state->pageIndex, state->pageIndex.begin + at);
}

// The page of the pool whose blocks contain the user pointer on a block
// boundary, or null. Reads only the pool's own index and page headers.
PoolPage *FindPage(KelPoolAllocatorState *state, const void *user) {
    const uintptr_t address = Address(user);
    KelSizeT at = IndexLowerBound(state, address + 1);  // first page above the address
    if (at == 0) {
        return nullptr;
    }
    PoolPage *page = *KelVectorAt(&state->pageIndex, at - 1);
    const uintptr_t first = Address(FirstBlock(page)) + kelPoolAllocatorBlockHeaderSize;
    const uintptr_t end = Address(page) + PageBytes(page);
    if (address < first || address >= end || !OnBlockBoundary(page, static_cast<KelUint32>(address - first))) {
        return nullptr;
    }
    return page;
}

// Gives a page back to the page allocator and drops it from the index.
void FreePage(KelPoolAllocatorState *state, PoolPage *page) {
    const KelUint32 bytes = PageBytes(page);
    state->generation.fetch_add(1, std::memory_order_relaxed);  // no cache may trust this page any more
    IndexRemove(state, page);
    KelAllocatorDeallocate(state->pageAllocator, page, bytes);
    counters[KEL_POOL_ALLOCATOR_STAT_PAGES_FREED].fetch_add(1, std::memory_order_relaxed);
    SubtractBytes(bytes);
}

void FreePageList(KelPoolAllocatorState *state, PoolPage *page) {
    while (page != nullptr) {
        PoolPage *next = page->next;
        FreePage(state, page);
        page = next;
    }
}

// Unlinks and frees every retired page whose blocks are all free. Lock held.
void CollectRetiredPages(KelPoolAllocatorState *state) {
    PoolPage **link = &state->retiredPages;
    while (*link != nullptr) {
        PoolPage *page = *link;
        if (page->freeCount == page->blockCount) {
            *link = page->next;
            FreePage(state, page);
        } else {
            link = &page->next;
        }
    }
}

// Adds a page of the current size and puts its blocks on the free list.
// Lock held; false when the page cannot be had.
bool AddPage(KelPoolAllocatorState *state) {
    const KelUint32 pageSize = state->blocksPerPage * state->stride + static_cast<KelUint32>(kelPoolAllocatorPageHeaderSize);
    PoolPage *page = static_cast<PoolPage *>(KelAllocatorAllocateArray_(state->pageAllocator, 1, pageSize));
    if (page == nullptr) {
        return false;
    }
    if (!IndexInsert(state, page)) {
        KelAllocatorDeallocate(state->pageAllocator, page, pageSize);
        return false;
    }
    AddBytes(pageSize);
    counters[KEL_POOL_ALLOCATOR_STAT_PAGES_ALLOCATED].fetch_add(1, std::memory_order_relaxed);
    page->next = nullptr;
    page->freeCount = state->blocksPerPage;
    page->blockCount = state->blocksPerPage;
    SetStride(page, state->stride);
    page->retired = 0;
    if (state->lastPage != nullptr) {
        state->lastPage->next = page;
    } else {
        state->firstPage = page;
    }
    state->lastPage = page;

    // Chain the blocks in address order and append the chain to the free list.
    char *block = FirstBlock(page);
    void *first = block + kelPoolAllocatorBlockHeaderSize;
    void *previous = nullptr;
    for (KelUint32 i = 0; i < state->blocksPerPage; ++i, block += state->stride) {
        BlockHeader *header = new (block) BlockHeader;
        header->page = page;
        header->inUse.store(0, std::memory_order_relaxed);
        void *user = block + kelPoolAllocatorBlockHeaderSize;
        LinkOf(user) = nullptr;
        if (previous != nullptr) {
            LinkOf(previous) = user;
        }
        previous = user;
    }
    if (state->freeTail != nullptr) {
        LinkOf(state->freeTail) = first;
    } else {
        state->freeHead = first;
    }
    state->freeTail = previous;
    return true;
}

KelPoolAllocatorState *StateOf(KelAllocator *a) { return static_cast<KelPoolAllocatorState *>(a->userData); }

// Takes the head of the free list (not empty) for the caller. Lock held.
void *TakeHead(KelPoolAllocatorState *state, bool *badFreeCount) {
    void *user = state->freeHead;
    PoolPage *page = HeaderOf(user)->page;
    if (page->freeCount == 0) [[unlikely]] {
        *badFreeCount = true;
    } else {
        --page->freeCount;
    }
    if (user == state->freeTail) {
        state->freeHead = nullptr;
        state->freeTail = nullptr;
    } else {
        state->freeHead = LinkOf(user);
    }
    return user;
}

// Puts a free block back on its page: on the free list, or, for a page of an
// earlier size, only into its count (the page goes once all of them are
// back). Lock held.
void ReleaseBlock(KelPoolAllocatorState *state, PoolPage *page, BlockHeader *header, void *user, bool *badFreeCount) {
    LinkOf(user) = nullptr;
    header->inUse.store(0, std::memory_order_relaxed);
    if (++page->freeCount > page->blockCount) [[unlikely]] {
        *badFreeCount = true;
    }
    if (page->retired) {
        if (page->freeCount == page->blockCount) {
            CollectRetiredPages(state);
        }
    } else {
        if (state->freeTail != nullptr) {
            LinkOf(state->freeTail) = user;
        } else {
            state->freeHead = user;
        }
        state->freeTail = user;
    }
}

// ---- Thread caches (see ThreadBlockCounters) ----

inline CacheSlot &SlotOf(const KelPoolAllocatorState *state) {
    const uintptr_t a = Address(state);
    return threadBlockCounters.slots[((a >> 6) ^ (a >> 12)) & (kCacheSlots - 1)];
}

// Whether the slot's copies of this pool can be trusted without the lock.
inline bool SlotIsCurrent(const CacheSlot &slot, const KelPoolAllocatorState *state) {
    return slot.state == state && slot.id == state->id &&
           slot.generation == state->generation.load(std::memory_order_relaxed);
}

// Whether user is on a block boundary of one of the pages the slot knows.
inline bool InCachedPage(const CacheSlot &slot, const void *user) {
    const uintptr_t address = Address(user);
    for (const CachedPage &p : slot.pages) {
        if (address >= p.first && address < p.end) {
            const int k = __builtin_ctz(p.stride);
            const KelUint32 product = static_cast<KelUint32>(address - p.first) * p.strideInverse;
            return ((product >> k) | (product << ((32 - k) & 31))) <= p.strideLimit;
        }
    }
    return false;
}

// Lets the slot recognise releases of blocks of this page (of the current
// size). Lock held.
void RememberPage(CacheSlot *slot, PoolPage *page) {
    const uintptr_t first = Address(FirstBlock(page)) + kelPoolAllocatorBlockHeaderSize;
    for (const CachedPage &p : slot->pages) {
        if (p.first == first && p.end != 0) {
            return;
        }
    }
    slot->pages[slot->nextPage] = {first, Address(page) + PageBytes(page), page->stride, page->strideInverse,
                                   page->strideLimit};
    slot->nextPage = (slot->nextPage + 1) % kCachePages;
}

// Gives the n blocks the slot would hand out last back to the pool. Lock held.
void GiveBack(KelPoolAllocatorState *state, CacheSlot *slot, KelUint32 n, bool *badFreeCount) {
    for (KelUint32 i = 0; i < n; ++i) {
        void *user = slot->blocks[i];
        ReleaseBlock(state, HeaderOf(user)->page, HeaderOf(user), user, badFreeCount);
    }
    std::memmove(slot->blocks, slot->blocks + n, (slot->count - n) * sizeof(void *));
    slot->count -= n;
}

// Gives every block of the slot back, in the order it would have handed them
// out, and forgets its pages. Lock held.
void FlushSlot(KelPoolAllocatorState *state, CacheSlot *slot, bool *badFreeCount) {
    while (slot->count != 0) {
        void *user = slot->blocks[--slot->count];
        ReleaseBlock(state, HeaderOf(user)->page, HeaderOf(user), user, badFreeCount);
    }
    std::memset(slot->pages, 0, sizeof slot->pages);
    slot->nextPage = 0;
}

// The calling thread's slot of this pool, if it has one, given back. Lock
// held; before a query or trim, so that one thread sees its own releases.
void FlushOwnSlot(KelPoolAllocatorState *state, bool *badFreeCount) {
    CacheSlot &slot = SlotOf(state);
    if (slot.state == state && slot.id == state->id) {
        FlushSlot(state, &slot, badFreeCount);
    }
}

// Brings the slot's copies up to the pool's generation; blocks cached under
// an earlier one go back first. Lock held.
void StampSlot(KelPoolAllocatorState *state, CacheSlot *slot, bool *badFreeCount) {
    if (slot->generation != state->generation.load(std::memory_order_relaxed)) {
        FlushSlot(state, slot, badFreeCount);  // may free pages, which moves the generation
        slot->generation = state->generation.load(std::memory_order_relaxed);
    }
    slot->maxBlockSize = state->maxBlockSize;
}

// Empties a slot, giving its blocks back to its pool if that pool still
// lives (a destroyed pool took its pages with it). No pool lock held.
void ReturnSlot(CacheSlot *slot) {
    bool badFreeCount = false;
    if (slot->count != 0) {
        pthread_mutex_lock(&livePoolsMutex);
        for (KelPoolAllocatorState *live = livePools; live != nullptr; live = live->nextLive) {
            if (live == slot->state && live->id == slot->id) {
                PoolLock lock(live);
                FlushSlot(live, slot, &badFreeCount);
                break;
            }
        }
        pthread_mutex_unlock(&livePoolsMutex);
    }
    *slot = CacheSlot{};
    if (badFreeCount) [[unlikely]] {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_FREE_COUNT);
    }
}

void ReturnCaches(CacheSlot *slots) {
    for (int i = 0; i < kCacheSlots; ++i) {
        if (slots[i].state != nullptr) {
            ReturnSlot(&slots[i]);
        }
    }
}

// The calling thread's slot for this pool, taken over from another pool if
// need be. No pool lock held; the caller stamps it under the lock.
CacheSlot *ClaimSlot(KelPoolAllocatorState *state) {
    CacheSlot &slot = SlotOf(state);
    if (slot.state != state || slot.id != state->id) {
        if (slot.state != nullptr) {
            ReturnSlot(&slot);
        }
        slot.state = state;
        slot.id = state->id;
        slot.generation = 0;  // pools start at generation 1: stamped at the first use
    }
    return &slot;
}

void *AllocateSlow(KelPoolAllocatorState *state, KelSizeT size) {
    CacheSlot *slot = ClaimSlot(state);
    // Errors are counted and logged once the lock is released: logging runs
    // the log listeners, which may use this pool themselves.
    void *user = nullptr;
    bool tooLarge = false, badFreeCount = false;
    {
        PoolLock lock(state);
        StampSlot(state, slot, &badFreeCount);
        if (size > state->maxBlockSize) [[unlikely]] {
            tooLarge = true;
        } else if (slot->count != 0) {
            user = slot->blocks[--slot->count];
        } else if (state->freeHead != nullptr || AddPage(state)) [[likely]] {
            // Refill: the head goes to the caller, up to kCacheRefill - 1 more
            // into the slot, so that they come out in the free list's order.
            void *taken[kCacheRefill];
            KelUint32 n = 0;
            PoolPage *last = nullptr;
            while (n < kCacheRefill && state->freeHead != nullptr) {
                void *block = TakeHead(state, &badFreeCount);
                if (HeaderOf(block)->page != last) {
                    last = HeaderOf(block)->page;
                    RememberPage(slot, last);
                }
                taken[n++] = block;
            }
            user = taken[0];
            for (KelUint32 i = n; i-- > 1;) {
                slot->blocks[slot->count++] = taken[i];
            }
        }
        if (user != nullptr) {
            HeaderOf(user)->inUse.store(1, std::memory_order_relaxed);
        }
    }
    if (user == nullptr) [[unlikely]] {
        if (tooLarge) {
            KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_SIZE);
        } else {
            KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_PAGE_ALLOCATION_FAILED);
            KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_BLOCK_ALLOCATION_FAILED);
        }
        return nullptr;
    }
    if (badFreeCount) [[unlikely]] {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_FREE_COUNT);
    }
    CountBlock(KEL_POOL_ALLOCATOR_STAT_BLOCKS_ALLOCATED);
    return user;
}

void *PoolAllocatorAllocate(KelAllocator *a, KelSizeT size) {
    KEL_ASSERT(a);
    KelPoolAllocatorState *state = StateOf(a);
    if (state == nullptr) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_NULL_POOL);
        return nullptr;
    }
    CacheSlot &slot = SlotOf(state);
    if (slot.count != 0 && SlotIsCurrent(slot, state) && size <= slot.maxBlockSize) [[likely]] {
        void *user = slot.blocks[--slot.count];
        HeaderOf(user)->inUse.store(1, std::memory_order_relaxed);
        CountBlock(KEL_POOL_ALLOCATOR_STAT_BLOCKS_ALLOCATED);
        return user;
    }
    return AllocateSlow(state, size);
}

void DeallocateSlow(KelPoolAllocatorState *state, void *user, KelSizeT size) {
    CacheSlot *slot = ClaimSlot(state);
    // As in allocation, errors are counted and logged after the lock; a
    // size above the maximum is reported and the release goes on.
    bool tooLarge = false, badFreeCount = false;
    KelPoolAllocatorStat refusal = KEL_POOL_ALLOCATOR_STAT_COUNT;  // none
    {
        PoolLock lock(state);
        StampSlot(state, slot, &badFreeCount);
        tooLarge = size > state->maxBlockSize;
        PoolPage *page = FindPage(state, user);
        BlockHeader *header = page != nullptr ? HeaderOf(user) : nullptr;
        if (header == nullptr || header->page != page) [[unlikely]] {
            refusal = KEL_POOL_ALLOCATOR_STAT_INVALID_POINTER;
        } else if (header->inUse.exchange(0, std::memory_order_relaxed) == 0) [[unlikely]] {
            refusal = KEL_POOL_ALLOCATOR_STAT_ALREADY_FREED;
        } else if (page->retired) {
            ReleaseBlock(state, page, header, user, &badFreeCount);
        } else {
            if (slot->count == kCacheBlocks) {
                GiveBack(state, slot, kCacheRefill, &badFreeCount);
            }
            RememberPage(slot, page);
            slot->blocks[slot->count++] = user;
        }
    }
    if (tooLarge) [[unlikely]] {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_SIZE);
    }
    if (refusal != KEL_POOL_ALLOCATOR_STAT_COUNT) [[unlikely]] {
        KelPoolAllocatorStatAdd_(refusal);
        return;
    }
    if (badFreeCount) [[unlikely]] {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_FREE_COUNT);
    }
    CountBlock(KEL_POOL_ALLOCATOR_STAT_BLOCKS_FREED);
}

void PoolAllocatorDeallocate(KelAllocator *a, void *user, KelSizeT size) {
    KEL_ASSERT(a);
    if (user == nullptr) {
        return;
    }
    KelPoolAllocatorState *state = StateOf(a);
    if (state == nullptr) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_NULL_POOL);
        return;
    }
    // A block of a page the slot knows goes straight into the cache; the
    // in-use flag is cleared with one exchange, so that of two releases of
    // one block, even on two threads at once, exactly one is refused.
    CacheSlot &slot = SlotOf(state);
    if (slot.count < kCacheBlocks && SlotIsCurrent(slot, state) && size <= slot.maxBlockSize &&
        InCachedPage(slot, user)) [[likely]] {
        if (HeaderOf(user)->inUse.exchange(0, std::memory_order_relaxed) == 0) [[unlikely]] {
            KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_ALREADY_FREED);
            return;
        }
        slot.blocks[slot.count++] = user;
        CountBlock(KEL_POOL_ALLOCATOR_STAT_BLOCKS_FREED);
        return;
    }
    DeallocateSlow(state, user, size);
}

struct CollectorArgument {
    KelPoolAllocatorState *state;
};

KelInt32 KelPoolAllocatorGarbageCollectionThread(KelThread *, void *argument) {
    CollectorArgument *arg = static_cast<CollectorArgument *>(argument);
    KelPoolAllocatorState *state = arg->state;
    {
        PoolLock lock(state);
        CollectRetiredPages(state);
    }
    KelThreadSleep(collectorLinger);
    KelAllocatorDeallocate(state->stateAllocator, arg, sizeof(CollectorArgument));
    return 0;
}

// Joins and frees a collector thread record.
void DestroyCollector(KelPoolAllocatorState *state, KelThread *thread) {
    if (thread != nullptr) {
        KelThreadDestruct(thread);
        KelAllocatorDeallocate(state->stateAllocator, thread, sizeof(KelThread));
    }
}

void KelPoolAllocatorLogBuf_(const char *buffer) { KEL_LOG_DEBUG(poolCategory, "%s", buffer); }

// Appends one formatted piece to the statistics text.
KEL_PRINTF_FORMAT(2, 3) void AppendPiece(char *buffer, const char *format, ...) {
    char piece[256];
    va_list arguments;
    va_start(arguments, format);
    KelVSNPrintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    KelStrLCat(buffer, piece, 1024);
}

}  // namespace

KelBool KelPoolAllocatorInitialize(void) {
    if (moduleInitialized.load()) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_ALREADY_INITIALIZED);
        return false;
    }
    poolCategory = KelLogRegisterCategory("KelPoolAllocator", "Memory allocation using memory pools");
    ZeroCounters();
    moduleInitialized.store(true);
    return true;
}

void KelPoolAllocatorUninitialize(void) {
    if (!moduleInitialized.exchange(false)) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_NOT_INITIALIZED);
    }
}

KelPoolAllocatorState *KelPoolAllocatorValidate_(KelAllocator *pool) {
    KEL_ASSERT(pool);
    if (!moduleInitialized.load(std::memory_order_relaxed)) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_NOT_INITIALIZED);
        return nullptr;
    }
    KelPoolAllocatorState *state = StateOf(pool);
    if (state == nullptr) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_NULL_POOL);
        return nullptr;
    }
    if (state->pageAllocator == nullptr || state->pageAllocator->allocate == nullptr) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_PAGE_ALLOCATOR);
        return nullptr;
    }
    if (memcmp(state->typeTag, typeTag, sizeof typeTag) != 0) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INVALID_TYPE);
        return nullptr;
    }
    return state;
}

KelAllocator *KelPoolAllocatorConstruct(KelAllocator *poolAlloc, KelAllocator *pageAlloc, KelAllocator *stateAlloc,
                                        KelSizeT blockSize, KelUint32 blocksPerPage) {
    KEL_ASSERT(poolAlloc);
    KEL_ASSERT(pageAlloc);
    KEL_ASSERT(stateAlloc);
    if (!moduleInitialized.load(std::memory_order_relaxed)) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_NOT_INITIALIZED);
        return nullptr;
    }
    if (!CheckSizes(pageAlloc, blockSize, blocksPerPage)) {
        return nullptr;
    }
    void *memory = KelAllocatorAllocateArray_(stateAlloc, 1, sizeof(KelPoolAllocatorState));
    if (memory == nullptr) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INITIALIZATION_FAILED);
        return nullptr;
    }
    KelPoolAllocatorState *state = new (memory) KelPoolAllocatorState{};
    memcpy(state->typeTag, typeTag, sizeof typeTag);
    KelUint32 pageSize = 0;
    PageSizeFor(blockSize, blocksPerPage, &pageSize, &state->stride);
    state->maxBlockSize = MaxBlockSizeFor(blockSize);
    state->blocksPerPage = blocksPerPage;
    state->pageAllocator = pageAlloc;
    state->stateAllocator = stateAlloc;
    KelVectorConstructDefault(&state->pageIndex, stateAlloc);
    state->generation.store(1, std::memory_order_relaxed);
    if (KelAllocatorConstruct(poolAlloc, PoolAllocatorAllocate, PoolAllocatorDeallocate, state->maxBlockSize, state) ==
        nullptr) {
        state->~KelPoolAllocatorState();
        KelAllocatorDeallocate(stateAlloc, state, sizeof(KelPoolAllocatorState));
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_INITIALIZATION_FAILED);
        return nullptr;
    }
    pthread_mutex_lock(&livePoolsMutex);
    state->id = ++lastPoolId;
    state->nextLive = livePools;
    if (livePools != nullptr) {
        livePools->previousLive = state;
    }
    livePools = state;
    pthread_mutex_unlock(&livePoolsMutex);
    return poolAlloc;
}

KelAllocator *KelPoolAllocatorDestruct(KelAllocator *pool) {
    KelPoolAllocatorState *state = KelPoolAllocatorValidate_(pool);
    if (state == nullptr) {
        return nullptr;
    }
    // Off the live list first: a thread ending from now on keeps its cache
    // of this pool to itself (the pages go below).
    pthread_mutex_lock(&livePoolsMutex);
    if (state->previousLive != nullptr) {
        state->previousLive->nextLive = state->nextLive;
    } else {
        livePools = state->nextLive;
    }
    if (state->nextLive != nullptr) {
        state->nextLive->previousLive = state->previousLive;
    }
    pthread_mutex_unlock(&livePoolsMutex);
    CacheSlot &own = SlotOf(state);
    if (own.state == state && own.id == state->id) {
        own = CacheSlot{};
    }
    KelThread *collector;
    {
        PoolLock lock(state);
        FreePageList(state, state->firstPage);
        FreePageList(state, state->retiredPages);
        state->firstPage = state->lastPage = state->retiredPages = nullptr;
        state->freeHead = state->freeTail = nullptr;
        collector = state->gcThread;
        state->gcThread = nullptr;
    }
    DestroyCollector(state, collector);
    KelVectorDestruct(&state->pageIndex);
    KelAllocator *stateAlloc = state->stateAllocator;
    memset(state->typeTag, 0, sizeof state->typeTag);
    state->~KelPoolAllocatorState();  // destroys the lock
    KelAllocatorDeallocate(stateAlloc, state, sizeof(KelPoolAllocatorState));
    KelAllocatorDestruct(pool);
    return pool;
}

KelBool KelPoolAllocatorResize(KelAllocator *pool, KelSizeT blockSize, KelUint32 blocksPerPage) {
    if (!moduleInitialized.load(std::memory_order_relaxed)) {
        KelPoolAllocatorStatAdd_(KEL_POOL_ALLOCATOR_STAT_NOT_INITIALIZED);
        return false;
    }
    KelPoolAllocatorState *state = KelPoolAllocatorValidate_(pool);
    if (state == nullptr || !CheckSizes(state->pageAllocator, blockSize, blocksPerPage)) {
        return false;
    }
    KelUint32 pageSize = 0, stride = 0;
    PageSizeFor(blockSize, blocksPerPage, &pageSize, &stride);

    // The previous collector first: it takes the pool lock, so it is joined
    // without holding it.
    KelThread *previous;
    {
        PoolLock lock(state);
        previous = state->gcThread;
        state->gcThread = nullptr;
    }
    DestroyCollector(state, previous);

    KelAllocator *stateAlloc = state->stateAllocator;
    KelThread *thread = static_cast<KelThread *>(KelAllocatorAllocateArray_(stateAlloc, 1, sizeof(KelThread)));
    CollectorArgument *arg =
        static_cast<CollectorArgument *>(KelAllocatorAllocateArray_(stateAlloc, 1, sizeof(CollectorArgument)));
    if (thread == nullptr || arg == nullptr) {
        if (thread != nullptr) {
            KelAllocatorDeallocate(stateAlloc, thread, sizeof(KelThread));
        }
        if (arg != nullptr) {
            KelAllocatorDeallocate(stateAlloc, arg, sizeof(CollectorArgument));
        }
        return false;
    }
    arg->state = state;
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    const bool constructed = KelThreadConstruct(thread, "PoolAllocGCThread", priority, 0,
                                                KelPoolAllocatorGarbageCollectionThread, arg) != nullptr;

    KelThread *raced;
    FreeCountReport report;
    {
        PoolLock lock(state);
        // Retire the current pages: from now on only pages of the new size
        // serve requests. This thread's cache goes back first; the others'
        // go back at their next use, when they see the new generation.
        FlushOwnSlot(state, &report.bad);
        state->generation.fetch_add(1, std::memory_order_relaxed);
        if (state->firstPage != nullptr) {
            for (PoolPage *page = state->firstPage; page != nullptr; page = page->next) {
                page->retired = 1;
            }
            state->lastPage->next = state->retiredPages;
            state->retiredPages = state->firstPage;
        }
        state->firstPage = state->lastPage = nullptr;
        state->freeHead = state->freeTail = nullptr;
        state->maxBlockSize = MaxBlockSizeFor(blockSize);
        state->stride = stride;
        state->blocksPerPage = blocksPerPage;
        std::atomic_ref<KelSizeT>(pool->maxSize).store(state->maxBlockSize, std::memory_order_relaxed);
        raced = state->gcThread;  // a concurrent resize's collector
        state->gcThread = constructed ? thread : nullptr;
    }
    DestroyCollector(state, raced);

    if (!constructed || !KelThreadStart(thread)) {
        // No collector: do its pass here.
        {
            PoolLock lock(state);
            CollectRetiredPages(state);
            if (state->gcThread == thread) {
                state->gcThread = nullptr;
            }
        }
        if (constructed) {
            KelThreadDestruct(thread);
        }
        KelAllocatorDeallocate(stateAlloc, thread, sizeof(KelThread));
        KelAllocatorDeallocate(stateAlloc, arg, sizeof(CollectorArgument));
    }
    return true;
}

KelInt KelPoolAllocatorFreeUnusedPages(KelAllocator *pool) {
    KelPoolAllocatorState *state = KelPoolAllocatorValidate_(pool);
    if (state == nullptr) {
        return -1;
    }
    FreeCountReport report;  // declared first: it logs after the lock is released
    PoolLock lock(state);
    FlushOwnSlot(state, &report.bad);
    // Take the blocks of entirely free pages off the free list, keeping the
    // order of the others.
    void *previous = nullptr;
    for (void *user = state->freeHead; user != nullptr;) {
        void *next = LinkOf(user);
        PoolPage *page = HeaderOf(user)->page;
        if (page->freeCount == page->blockCount) {
            if (previous != nullptr) {
                LinkOf(previous) = next;
            } else {
                state->freeHead = next;
            }
            if (user == state->freeTail) {
                state->freeTail = previous;
            }
        } else {
            previous = user;
        }
        user = next;
    }
    KelInt freed = 0;
    PoolPage *last = nullptr;
    for (PoolPage **link = &state->firstPage; *link != nullptr;) {
        PoolPage *page = *link;
        if (page->freeCount == page->blockCount) {
            *link = page->next;
            FreePage(state, page);
            ++freed;
        } else {
            last = page;
            link = &page->next;
        }
    }
    state->lastPage = last;
    const KelSizeT before = KelVectorSize(&state->pageIndex);
    CollectRetiredPages(state);
    return freed + static_cast<KelInt>(before - KelVectorSize(&state->pageIndex));
}

KelInt KelPoolAllocatorGetTotalPagesCount(KelAllocator *pool) {
    KelPoolAllocatorState *state = KelPoolAllocatorValidate_(pool);
    if (state == nullptr) {
        return -1;
    }
    FreeCountReport report;  // declared first: it logs after the lock is released
    PoolLock lock(state);
    FlushOwnSlot(state, &report.bad);
    return static_cast<KelInt>(KelVectorSize(&state->pageIndex));
}

KelInt KelPoolAllocatorGetUnusedPagesCount(KelAllocator *pool) {
    KelPoolAllocatorState *state = KelPoolAllocatorValidate_(pool);
    if (state == nullptr) {
        return -1;
    }
    FreeCountReport report;  // declared first: it logs after the lock is released
    PoolLock lock(state);
    FlushOwnSlot(state, &report.bad);
    KelInt unused = 0;
    for (PoolPage **p = state->pageIndex.begin; p != state->pageIndex.end; ++p) {
        if ((*p)->freeCount == (*p)->blockCount) {
            ++unused;
        }
    }
    return unused;
}

KelInt KelPoolAllocatorGetFreeBlockCount(KelAllocator *pool) {
    KelPoolAllocatorState *state = KelPoolAllocatorValidate_(pool);
    if (state == nullptr) {
        return -1;
    }
    FreeCountReport report;  // declared first: it logs after the lock is released
    PoolLock lock(state);
    FlushOwnSlot(state, &report.bad);
    KelInt count = 0;
    for (void *user = state->freeHead; user != nullptr; user = LinkOf(user)) {
        ++count;
    }
    return count;
}

KelUint32 KelPoolAllocatorGetStats(KelUint32 *pagesOut, KelUint32 *bytesOut) {
    const KelUint32 allocated =
        static_cast<KelUint32>(counters[KEL_POOL_ALLOCATOR_STAT_PAGES_ALLOCATED].load(std::memory_order_relaxed));
    const KelUint32 freed =
        static_cast<KelUint32>(counters[KEL_POOL_ALLOCATOR_STAT_PAGES_FREED].load(std::memory_order_relaxed));
    const KelUint32 bytes = bytesInPages.load(std::memory_order_relaxed);
    if (pagesOut != nullptr) {
        *pagesOut = allocated - freed;
    }
    if (bytesOut != nullptr) {
        *bytesOut = bytes;
    }
    return bytes;
}

KelUint64 KelPoolAllocatorGetStat(KelPoolAllocatorStat index) {
    KEL_ASSERT(index < KEL_POOL_ALLOCATOR_STAT_COUNT);
    return ReadCounter(index);
}

void KelPoolAllocatorStatLog(void) {
    char buffer[1024] = "";
    AppendPiece(buffer, "%s", "\nKEL Pool Allocator statistics\n");
    AppendPiece(buffer, "%s", "-------------------------------------------\n");
    for (KelUint first = 0; first < KEL_POOL_ALLOCATOR_STAT_COUNT; first += 5) {
        AppendPiece(buffer, "%3u : ", first);
        for (KelUint i = first; i < first + 5 && i < KEL_POOL_ALLOCATOR_STAT_COUNT; ++i) {
            AppendPiece(buffer, "%6u ", static_cast<KelUint32>(ReadCounter(static_cast<KelPoolAllocatorStat>(i))));
        }
        AppendPiece(buffer, "%s", "\n");
    }
    KelPoolAllocatorLogBuf_(buffer);
}
