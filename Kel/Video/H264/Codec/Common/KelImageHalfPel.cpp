#include "Kel/Video/H264/Codec/Common/KelImageHalfPel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"

namespace {

constexpr KelInt32 kNotMade = kelImageHalfPelNotMade, kBeingMade = kelImageHalfPelBeingMade,
                   kMade = kelImageHalfPelMade;

// The kernel over one tile, reading the full-sample plane up to 3 samples
// around it (the picture's border is wider than the planes').
[[gnu::noinline]] void MakeTile(const KelImage *pic, const KelImageHalfPelTiles *t, KelInt32 r, KelInt32 c) {
    constexpr KelInt32 b = kelImageHalfPelBorder;
    const KelInt32 x = c * kelImageHalfPelTileCols, y = r * kelImageHalfPelTileRows;
    const auto w = static_cast<KelUint32>(std::min(kelImageHalfPelTileCols, t->gridW - x));
    const auto h = static_cast<KelUint32>(std::min(kelImageHalfPelTileRows, t->gridH - y));
    const auto p = static_cast<KelInt32>(pic->pitchY);
    const intptr_t off = static_cast<intptr_t>(y - b) * p + (x - b);
    alignas(32) KelInt16 scratch[8 + 2 * kelImageHalfPelTileCols + 32];
    KelImageCreateHalfPelImages_AUTO_(pic->luma[0] + off, pic->luma[1] + off, pic->luma[2] + off, pic->luma[3] + off, p,
                                      w, h, scratch + 8);
}

// Makes the tile, or waits for the thread making it.
[[gnu::noinline]] void EnsureTile(const KelImage *pic, KelImageHalfPelTiles *t, KelInt32 r, KelInt32 c) {
    std::atomic<KelInt32> &s = t->state[r * t->cols + c];
    KelInt32 v = kNotMade;
    if (s.compare_exchange_strong(v, kBeingMade, std::memory_order_acquire)) {
        MakeTile(pic, t, r, c);
        s.store(kMade, std::memory_order_release);
        s.notify_all();
        return;
    }
    while (v != kMade) {
        s.wait(v, std::memory_order_acquire);
        v = s.load(std::memory_order_acquire);
    }
}

}  // namespace

KelImageHalfPelRect KelImageHalfPelEnsure(const KelImage *pic, KelImageHalfPelRect need) {
    constexpr KelInt32 far = kelImageHalfPelFar, b = kelImageHalfPelBorder;
    constexpr KelInt32 tw = kelImageHalfPelTileCols, th = kelImageHalfPelTileRows;
    KelImageHalfPelTiles *t = pic->halfPelTiles;
    if (!t) return {-far, -far, far, far};
    // Tile columns and rows under the rectangle, clipped to the planes (the
    // clipped grid coordinates are not negative: shifts divide).
    const auto at = [](KelInt32 v, KelInt32 lo, KelInt32 hi, KelInt32 size) {
        return static_cast<KelInt32>(static_cast<KelUint32>(std::clamp(v, lo, hi)) / static_cast<KelUint32>(size));
    };
    const KelInt32 c0 = at(need.x0 + b, 0, t->gridW - 1, tw), c1 = at(need.x1 + b - 1, 0, t->gridW - 1, tw);
    const KelInt32 r0 = at(need.y0 + b, 0, t->gridH - 1, th), r1 = at(need.y1 + b - 1, 0, t->gridH - 1, th);
    const std::atomic<KelInt32> *row = t->state + r0 * t->cols;
    for (KelInt32 r = r0; r <= r1; ++r, row += t->cols)
        for (KelInt32 c = c0; c <= c1; ++c)
            if (row[c].load(std::memory_order_acquire) != kMade) [[unlikely]]
                EnsureTile(pic, t, r, c);
    return {c0 == 0 ? -far : c0 * tw - b, r0 == 0 ? -far : r0 * th - b, c1 == t->cols - 1 ? far : (c1 + 1) * tw - b,
            r1 == t->rows - 1 ? far : (r1 + 1) * th - b};
}

void KelImageHalfPelEnsureAll(const KelImage *pic) {
    KelImageHalfPelEnsure(pic, {-kelImageHalfPelFar, -kelImageHalfPelFar, kelImageHalfPelFar, kelImageHalfPelFar});
}
