/*
 * Allocates, frees and resets the tile states, keeping record and states in one allocator block
 * whose size is worked out again from cols and rows when it is freed, so neither may change in
 * between.
 */
#include "Kel/Video/H264/Codec/Common/KelImageHalfPelTiles.h"

#include <new>

namespace {

KelUint64 TilesSize(KelInt32 n) {
    return sizeof(KelImageHalfPelTiles) + static_cast<KelUint64>(n) * sizeof(std::atomic<KelInt32>);
}

}  // namespace

KelImageHalfPelTiles *KelImageHalfPelTilesCreate(KelAllocator *allocator, KelUint32 width, KelUint32 height) {
    const auto gridW = static_cast<KelInt32>(width) + kelImageHalfPelGridLeft + kelImageHalfPelBorder;
    const auto gridH = static_cast<KelInt32>(height) + 2 * kelImageHalfPelBorder;
    // Rounds up, so the last column or row may be partial: 1920x1080 gives a 1980x1136 grid, hence
    // 16 columns (the last 60 samples wide) and 142 rows.
    const KelInt32 cols = (gridW + kelImageHalfPelTileCols - 1) / kelImageHalfPelTileCols;
    const KelInt32 rows = (gridH + kelImageHalfPelTileRows - 1) / kelImageHalfPelTileRows;
    const KelUint64 size = TilesSize(cols * rows);
    // Compared in 64 bits, before the cast to KelSizeT could cut the size short.
    if (size > KelAllocatorGetMaxSize(allocator)) return nullptr;
    void *block = KelAllocatorAllocate(allocator, static_cast<KelSizeT>(size));
    if (!block) return nullptr;
    auto *t = new (block) KelImageHalfPelTiles{cols, rows, gridW, gridH, nullptr, false};
    t->state = reinterpret_cast<std::atomic<KelInt32> *>(t + 1);
    for (KelInt32 k = 0; k < cols * rows; ++k) new (&t->state[k]) std::atomic<KelInt32>(kelImageHalfPelNotMade);
    return t;
}

void KelImageHalfPelTilesDestroy(KelAllocator *allocator, KelImageHalfPelTiles *tiles) {
    if (!tiles) return;
    const KelUint64 size = TilesSize(tiles->cols * tiles->rows);
    KelAllocatorDeallocate(allocator, tiles, static_cast<KelSizeT>(size));
}

void KelImageHalfPelTilesReset(KelImageHalfPelTiles *tiles) {
    if (!tiles) return;
    // The count read once: the stores could alias the record for the compiler.
    const KelInt32 n = tiles->cols * tiles->rows;
    std::atomic<KelInt32> *state = tiles->state;
    // Relaxed stores order nothing for other threads, so the caller must synchronise before
    // sharing the picture again; oneThread keeps its value.
    for (KelInt32 k = 0; k < n; ++k) state[k].store(kelImageHalfPelNotMade, std::memory_order_relaxed);
}
