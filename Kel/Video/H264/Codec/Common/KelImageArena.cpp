#include "Kel/Video/H264/Codec/Common/KelImageArena.h"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "Kel/Utils/KelAlignedAllocator.h"

namespace {

constexpr KelUint64 kLine = 64;
// The kernel's large page: chunks start on one, so that every whole one in
// them can be such a page.
constexpr KelUint64 kLargePage = 2ull << 20;
// The first chunk; each further one twice the last (few chunks, and at most
// about as much again as the pictures need, untouched pages costing nothing).
constexpr KelUint64 kFirstChunk = 4ull << 20;
constexpr KelUint32 kMaxChunks = 16;
// Smaller blocks (records, tile states) come from the parent: written when
// made, they would bring in the large pages of planes never written
// (pictures of roles a stream does not use).
constexpr KelSizeT kMinChunkBlock = 64 << 10;

struct Chunk {
    KelUint8 *block;  // the parent's
    KelUint64 size;   // of the parent's block
    KelUint8 *begin, *end;
};

KelUint8 *AlignUp(KelUint8 *p, KelUint64 a) {
    return p + ((a - reinterpret_cast<uintptr_t>(p) % a) % a);
}

}  // namespace

struct KelImageArena {
    KelAllocator base;            // first: blocks of the chunks, else of the parent
    KelAlignedAllocator aligned;  // kLine over base: what pictures take
    KelAllocator *parent;
    std::atomic<KelUint64> live;  // blocks not freed, and one until sealed
    std::atomic<bool> sealed;
    KelUint32 numChunks;
    KelUint64 nextChunk;
    KelUint8 *next;  // the first free byte of the last chunk
    Chunk chunks[kMaxChunks];
};

namespace {

KelImageArena *ArenaOf(KelAllocator *allocator) { return reinterpret_cast<KelImageArena *>(allocator); }

void Destroy(KelImageArena *arena) {
    KelAllocator *parent = arena->parent;
    for (KelUint32 k = 0; k < arena->numChunks; ++k)
        KelAllocatorDeallocate(parent, arena->chunks[k].block, static_cast<KelSizeT>(arena->chunks[k].size));
    arena->~KelImageArena();
    KelAllocatorDeallocate(parent, arena, sizeof(KelImageArena));
}

void Release(KelImageArena *arena) {
    if (arena->live.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(arena);
}

// A new last chunk with room for size bytes; false when there is none.
bool Grow(KelImageArena *arena, KelUint64 size) {
    if (arena->numChunks == kMaxChunks) return false;
    // Whole large pages from one: the chunk ends where the last one does (a
    // part page past it could not be a large one).
    const KelUint64 want = size > arena->nextChunk ? size : arena->nextChunk;
    const KelUint64 room = (want + kLargePage - 1) / kLargePage * kLargePage;
    const KelUint64 bytes = room + kLargePage;
    if (room < want || bytes < room || bytes > KelAllocatorGetMaxSize(arena->parent)) return false;
    auto *block = static_cast<KelUint8 *>(KelAllocatorAllocate(arena->parent, static_cast<KelSizeT>(bytes)));
    if (!block) return false;
    Chunk &c = arena->chunks[arena->numChunks++];
    c.block = block;
    c.size = bytes;
    c.begin = AlignUp(block, kLargePage);
    c.end = c.begin + room;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Advice only: without large pages the chunk works the same.
    madvise(c.begin, room, MADV_HUGEPAGE);
#endif
    arena->next = c.begin;
    arena->nextChunk = room * 2;
    return true;
}

void *ArenaAllocate(KelAllocator *allocator, KelSizeT size) {
    KelImageArena *arena = ArenaOf(allocator);
    void *p = nullptr;
    if (size >= kMinChunkBlock && !arena->sealed.load(std::memory_order_acquire)) {
        const Chunk *c = arena->numChunks ? &arena->chunks[arena->numChunks - 1] : nullptr;
        KelUint8 *at = c ? AlignUp(arena->next, kLine) : nullptr;
        if (!c || at > c->end || static_cast<KelUint64>(c->end - at) < size) {
            if (Grow(arena, size)) {
                c = &arena->chunks[arena->numChunks - 1];
                at = c->begin;
            } else {
                c = nullptr;
            }
        }
        if (c) {
            arena->next = at + size;
            p = at;
        }
    }
    if (!p) p = KelAllocatorAllocate(arena->parent, size);
    if (p) arena->live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void ArenaDeallocate(KelAllocator *allocator, void *block, KelSizeT size) {
    KelImageArena *arena = ArenaOf(allocator);
    const auto *b = static_cast<const KelUint8 *>(block);
    bool inChunk = false;
    for (KelUint32 k = 0; k < arena->numChunks && !inChunk; ++k)
        inChunk = b >= arena->chunks[k].begin && b < arena->chunks[k].end;
    if (!inChunk) KelAllocatorDeallocate(arena->parent, block, size);
    Release(arena);
}

}  // namespace

KelImageArena *KelImageArenaCreate(KelAllocator *parent) {
    if (!parent || sizeof(KelImageArena) > KelAllocatorGetMaxSize(parent)) return nullptr;
    void *mem = KelAllocatorAllocate(parent, sizeof(KelImageArena));
    if (!mem) return nullptr;
    auto *arena = new (mem) KelImageArena{};
    KelAllocatorConstruct(&arena->base, ArenaAllocate, ArenaDeallocate, KelAllocatorGetMaxSize(parent), nullptr);
    KelAlignedAllocatorConstruct(&arena->aligned, static_cast<KelUint8>(kLine), &arena->base);
    arena->parent = parent;
    arena->live.store(1, std::memory_order_relaxed);
    arena->nextChunk = kFirstChunk;
    return arena;
}

KelAllocator *KelImageArenaGetAllocator(KelImageArena *arena) { return KelAlignedAllocatorGetBase(&arena->aligned); }

void KelImageArenaSeal(KelImageArena *arena) {
    arena->sealed.store(true, std::memory_order_release);
    Release(arena);
}

KelUint64 KelImageArenaGetChunkBytes(const KelImageArena *arena) {
    KelUint64 n = 0;
    for (KelUint32 k = 0; k < arena->numChunks; ++k) n += arena->chunks[k].size;
    return n;
}
