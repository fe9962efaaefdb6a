#include "Kel/Video/H264/Codec/Common/KelImageArena.h"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "Kel/Utils/KelAlignedAllocator.h"

namespace {

constexpr KelUint64 kArenaLine = 64;
// The kernel's large page: chunks start on one and are whole ones, so that
// every page of them can be a large one.
constexpr KelUint64 kArenaLargePage = 2ull << 20;
// The first chunk; each further one twice the last (few chunks, and at most
// about as much again as the pictures need, untouched pages costing nothing).
constexpr KelUint64 kArenaFirstChunk = 4ull << 20;
constexpr KelUint32 kArenaMaxChunks = 16;
// Smaller blocks (records, tile states) come from the parent: written when
// made, they would bring in the large pages of planes never written.
constexpr KelSizeT kArenaMinChunkBlock = 64 << 10;

struct ArenaChunk {
    KelUint8 *block;  // the parent's
    KelUint64 size;   // of the parent's block
    KelUint8 *begin, *end;
};

KelUint8 *ArenaAlignUp(KelUint8 *p, KelUint64 a) { return p + ((a - reinterpret_cast<uintptr_t>(p) % a) % a); }

}  // namespace

// Three allocators share the arena (their user data): `planes` and
// `aligned.base` place large blocks of the build in the chunks, the latter's
// other blocks coming 16-byte aligned from the parent (as the encoder's own
// allocator gives them); `spareBase` takes everything from the parent. All
// count their blocks.
struct KelImageArena {
    KelAllocator planes;          // the parent of `aligned`: the pictures' sample planes
    KelAlignedAllocator aligned;  // what pictures take; its base is the arena's own (no offset word written)
    KelAllocator spareBase;
    KelAlignedAllocator spare;  // over spareBase: pictures a stream may never write
    KelAlignedAllocator parentAligned;  // over the parent
    KelAllocator *parent;
    std::atomic<KelUint64> live;  // blocks not freed, and one until sealed
    std::atomic<bool> sealed;
    KelUint32 numChunks;
    KelUint64 nextChunk;
    KelUint8 *next;  // the first free byte of the last chunk
    ArenaChunk chunks[kArenaMaxChunks];
};

namespace {

KelImageArena *ArenaOf(KelAllocator *allocator) {
    return static_cast<KelImageArena *>(KelAllocatorGetUserData(allocator));
}

void ArenaDestroy(KelImageArena *arena) {
    KelAllocator *parent = arena->parent;
    for (KelUint32 k = 0; k < arena->numChunks; ++k)
        KelAllocatorDeallocate(parent, arena->chunks[k].block, static_cast<KelSizeT>(arena->chunks[k].size));
    arena->~KelImageArena();
    KelAllocatorDeallocate(parent, arena, sizeof(KelImageArena));
}

void ArenaRelease(KelImageArena *arena) {
    if (arena->live.fetch_sub(1, std::memory_order_acq_rel) == 1) ArenaDestroy(arena);
}

// A new last chunk with room for size bytes; false when there is none.
bool ArenaGrow(KelImageArena *arena, KelUint64 size) {
    if (arena->numChunks == kArenaMaxChunks) return false;
    const KelUint64 want = size > arena->nextChunk ? size : arena->nextChunk;
    const KelUint64 room = (want + kArenaLargePage - 1) / kArenaLargePage * kArenaLargePage;
    const KelUint64 bytes = room + kArenaLargePage;
    if (room < want || bytes < room || bytes > KelAllocatorGetMaxSize(arena->parent)) return false;
    auto *block = static_cast<KelUint8 *>(KelAllocatorAllocate(arena->parent, static_cast<KelSizeT>(bytes)));
    if (!block) return false;
    ArenaChunk &c = arena->chunks[arena->numChunks++];
    c.block = block;
    c.size = bytes;
    c.begin = ArenaAlignUp(block, kArenaLargePage);
    c.end = c.begin + room;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Advice only: without large pages the chunk works the same.
    madvise(c.begin, room, MADV_HUGEPAGE);
#endif
    arena->next = c.begin;
    arena->nextChunk = room * 2;
    return true;
}

// A block of the chunks, or null (small, sealed, or no chunk to be had).
void *ArenaFromChunks(KelImageArena *arena, KelSizeT size) {
    if (size < kArenaMinChunkBlock || arena->sealed.load(std::memory_order_acquire)) return nullptr;
    const ArenaChunk *c = arena->numChunks ? &arena->chunks[arena->numChunks - 1] : nullptr;
    KelUint8 *at = c ? ArenaAlignUp(arena->next, kArenaLine) : nullptr;
    if (!c || at > c->end || static_cast<KelUint64>(c->end - at) < size) {
        if (!ArenaGrow(arena, size)) return nullptr;
        at = arena->chunks[arena->numChunks - 1].begin;
    }
    arena->next = at + size;
    return at;
}

bool ArenaInChunks(const KelImageArena *arena, const void *block) {
    const auto *b = static_cast<const KelUint8 *>(block);
    for (KelUint32 k = 0; k < arena->numChunks; ++k)
        if (b >= arena->chunks[k].begin && b < arena->chunks[k].end) return true;
    return false;
}

void *ArenaCounted(KelImageArena *arena, void *p) {
    if (p) arena->live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void *ArenaPlanesAllocate(KelAllocator *allocator, KelSizeT size) {
    KelImageArena *arena = ArenaOf(allocator);
    void *p = ArenaFromChunks(arena, size);
    return ArenaCounted(arena, p ? p : KelAllocatorAllocate(arena->parent, size));
}
void ArenaPlanesDeallocate(KelAllocator *allocator, void *block, KelSizeT size) {
    KelImageArena *arena = ArenaOf(allocator);
    if (!ArenaInChunks(arena, block)) KelAllocatorDeallocate(arena->parent, block, size);
    ArenaRelease(arena);
}

void *ArenaAlignedAllocate(KelAllocator *allocator, KelSizeT size) {
    KelImageArena *arena = ArenaOf(allocator);
    void *p = ArenaFromChunks(arena, size);
    return ArenaCounted(arena, p ? p : KelAllocatorAllocate(KelAlignedAllocatorGetBase(&arena->parentAligned), size));
}
void ArenaAlignedDeallocate(KelAllocator *allocator, void *block, KelSizeT size) {
    KelImageArena *arena = ArenaOf(allocator);
    if (!ArenaInChunks(arena, block))
        KelAllocatorDeallocate(KelAlignedAllocatorGetBase(&arena->parentAligned), block, size);
    ArenaRelease(arena);
}

void *ArenaSpareAllocate(KelAllocator *allocator, KelSizeT size) {
    KelImageArena *arena = ArenaOf(allocator);
    return ArenaCounted(arena, KelAllocatorAllocate(arena->parent, size));
}
void ArenaSpareDeallocate(KelAllocator *allocator, void *block, KelSizeT size) {
    KelImageArena *arena = ArenaOf(allocator);
    KelAllocatorDeallocate(arena->parent, block, size);
    ArenaRelease(arena);
}

}  // namespace

KelImageArena *KelImageArenaCreate(KelAllocator *parent) {
    if (!parent || sizeof(KelImageArena) > KelAllocatorGetMaxSize(parent)) return nullptr;
    void *mem = KelAllocatorAllocate(parent, sizeof(KelImageArena));
    if (!mem) return nullptr;
    auto *arena = new (mem) KelImageArena{};
    const KelSizeT max = KelAllocatorGetMaxSize(parent);
    KelAllocatorConstruct(&arena->planes, ArenaPlanesAllocate, ArenaPlanesDeallocate, max, arena);
    KelAlignedAllocatorConstruct(&arena->aligned, 16, &arena->planes);
    KelAllocatorConstruct(&arena->aligned.base, ArenaAlignedAllocate, ArenaAlignedDeallocate,
                          KelAlignedAllocatorGetMaxSize(&arena->aligned), arena);
    KelAllocatorConstruct(&arena->spareBase, ArenaSpareAllocate, ArenaSpareDeallocate, max, arena);
    KelAlignedAllocatorConstruct(&arena->spare, 16, &arena->spareBase);
    KelAlignedAllocatorConstruct(&arena->parentAligned, 16, parent);
    arena->parent = parent;
    arena->live.store(1, std::memory_order_relaxed);
    arena->nextChunk = kArenaFirstChunk;
    return arena;
}

KelAllocator *KelImageArenaGetAllocator(KelImageArena *arena) { return KelAlignedAllocatorGetBase(&arena->aligned); }

KelAllocator *KelImageArenaGetSpare(KelAllocator *allocator) {
    if (!allocator || allocator->allocate != ArenaAlignedAllocate) return allocator;
    return KelAlignedAllocatorGetBase(&ArenaOf(allocator)->spare);
}

void KelImageArenaSeal(KelImageArena *arena) {
    arena->sealed.store(true, std::memory_order_release);
    ArenaRelease(arena);
}

KelUint64 KelImageArenaGetChunkBytes(const KelImageArena *arena) {
    KelUint64 n = 0;
    for (KelUint32 k = 0; k < arena->numChunks; ++k) n += arena->chunks[k].size;
    return n;
}
