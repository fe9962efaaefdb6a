// A store for the planes of pictures that are built together and live
// together (an encoder's reconstructions, inputs and filter pictures). Their
// blocks are laid end to end, each on a cache line, in a few large chunks
// of the parent's, and on Linux those chunks ask the kernel for 2 MiB pages:
// a new picture's planes are first written during the first pictures coded,
// and with small pages each 4 KiB of them costs a page fault there (some
// 5,000 of them for a 720p stream of three layers, a tenth of its time).
// A large page is zeroed whole at its first write, so pictures a stream may
// never write take the spare allocator (the parent's small pages, faulted
// in only where written); the chunks' blocks get no offset word either.
// Blocks asked for after the build is sealed come from the parent; freed
// blocks of the chunks are not reused. The arena frees itself, chunks
// included, when it is sealed and its last block is freed, so pictures whose
// planes outlive their builder (lent to another thread) stay valid.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEARENA_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEARENA_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

struct KelImageArena;

// An arena over parent (null when memory runs out).
KelImageArena *KelImageArenaCreate(KelAllocator *parent);
// What pictures take (the base of a KelAlignedAllocator whose parent is the
// arena; KelImageConstruct's allocator): blocks of the chunks on cache
// lines, others 16-byte aligned.
KelAllocator *KelImageArenaGetAllocator(KelImageArena *arena);
// For pictures a stream may never write (spare pictures of the reference
// pool, pre-search pyramids): the spare allocator of the arena whose
// allocator this is (KelImageArenaGetAllocator's), else allocator itself.
KelAllocator *KelImageArenaGetSpare(KelAllocator *allocator);
// Ends the build: later blocks come from the parent. Until then one thread
// at a time asks for blocks and frees them; after it, frees may come from
// any thread.
// The arena is gone once its blocks are freed (at once when there are none):
// the caller uses it no more.
void KelImageArenaSeal(KelImageArena *arena);

// Bytes of the chunks (for tests).
KelUint64 KelImageArenaGetChunkBytes(const KelImageArena *arena);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEARENA_H
