#include "Kel/Video/H264/Codec/Common/KelImageHalfPel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"

namespace {

constexpr KelInt32 kNotMade = kelImageHalfPelNotMade, kBeingMade = kelImageHalfPelBeingMade,
                   kMade = kelImageHalfPelMade, kShift = kelImageHalfPelCentreShift;

// By a set of planes (kelImageHalfPelHV, kelImageHalfPelCentre, both): its
// bits of a tile's state, and those bits when made and when being made.
constexpr KelInt32 kBits[4] = {0, 3, 3 << kShift, 3 | 3 << kShift};
constexpr KelInt32 kMadeBits[4] = {0, kMade, kMade << kShift, kMade | kMade << kShift};
constexpr KelInt32 kBeingMadeBits[4] = {0, kBeingMade, kBeingMade << kShift, kBeingMade | kBeingMade << kShift};
static_assert(kNotMade == 0, "a set not made has no bits set");

// The kernel over the planes of the set `planes` of n tiles down from tile
// row r of tile column c, reading the full-sample plane up to 3 samples
// around them (the picture's border is wider than the planes'; left of the
// first tile column, the previous row's right border, for samples that are
// never read).
[[gnu::noinline]] void MakeTiles(const KelImage *pic, const KelImageHalfPelTiles *t, KelInt32 r, KelInt32 c,
                                 KelInt32 n, KelUint32 planes) {
    constexpr KelInt32 b = kelImageHalfPelBorder, l = kelImageHalfPelGridLeft;
    const KelInt32 x = c * kelImageHalfPelTileCols, y = r * kelImageHalfPelTileRows;
    const auto w = static_cast<KelUint32>(std::min(kelImageHalfPelTileCols, t->gridW - x));
    const auto h = static_cast<KelUint32>(std::min(n * kelImageHalfPelTileRows, t->gridH - y));
    const auto p = static_cast<KelInt32>(pic->pitchY);
    const intptr_t off = static_cast<intptr_t>(y - b) * p + (x - l);
    const bool hv = planes & kelImageHalfPelHV, centre = planes & kelImageHalfPelCentre;
    alignas(32) KelInt16 scratch[8 + 2 * kelImageHalfPelTileCols + 32];
    KelImageCreateHalfPelImages_AUTO_(pic->luma[0] + off, hv ? pic->luma[1] + off : nullptr,
                                      hv ? pic->luma[2] + off : nullptr, centre ? pic->luma[3] + off : nullptr, p, w,
                                      h, scratch + 8);
}

void MakeTile(const KelImage *pic, const KelImageHalfPelTiles *t, KelInt32 r, KelInt32 c, KelUint32 planes) {
    MakeTiles(pic, t, r, c, 1, planes);
}

// With one thread: tile (r, c) and the tiles below it down to row r1 that
// have nothing made, all three planes in one kernel call (a block's reads
// reach over three or four tile rows, of which the block above made the
// top one or two: the call's own costs once, not per tile).
[[gnu::noinline]] void MakeColumn(const KelImage *pic, KelImageHalfPelTiles *t, KelInt32 r, KelInt32 r1, KelInt32 c) {
    std::atomic<KelInt32> *s = t->state + r * t->cols + c;
    KelInt32 n = 1;
    while (r + n <= r1 && s[n * t->cols].load(std::memory_order_relaxed) == kNotMade) ++n;
    MakeTiles(pic, t, r, c, n, kelImageHalfPelAll);
    for (KelInt32 k = 0; k < n; ++k) s[k * t->cols].store(kMadeBits[kelImageHalfPelAll], std::memory_order_relaxed);
}

// Makes the tile's planes of the set that are not made, in one kernel call
// (the vertical sums serve both sets), or waits for the threads making them.
// A thread never waits while it holds a claim: no two wait for each other.
[[gnu::noinline]] void EnsureTile(const KelImage *pic, KelImageHalfPelTiles *t, KelInt32 r, KelInt32 c,
                                  KelUint32 planes) {
    std::atomic<KelInt32> &s = t->state[r * t->cols + c];
    if (t->oneThread) {
        // Nobody else makes or waits: the sets asked for and not made, then
        // the state they leave.
        const KelInt32 now = s.load(std::memory_order_relaxed);
        const KelUint32 todo =
            ((planes & kelImageHalfPelHV) && !(now & kBits[kelImageHalfPelHV]) ? kelImageHalfPelHV : 0u) |
            ((planes & kelImageHalfPelCentre) && !(now & kBits[kelImageHalfPelCentre]) ? kelImageHalfPelCentre : 0u);
        if (todo != 0) {
            MakeTile(pic, t, r, c, todo);
            s.store(now | kMadeBits[todo], std::memory_order_relaxed);
        }
        return;
    }
    KelInt32 v = kNotMade;
    // The usual case: all three planes of a tile nobody has started. With
    // both sets claimed no other thread changes the state: a plain store
    // publishes them.
    if (planes == kelImageHalfPelAll &&
        s.compare_exchange_strong(v, kBeingMadeBits[kelImageHalfPelAll], std::memory_order_acquire)) {
        MakeTile(pic, t, r, c, kelImageHalfPelAll);
        s.store(kMadeBits[kelImageHalfPelAll], std::memory_order_release);
        s.notify_all();
        return;
    }
    if (planes != kelImageHalfPelAll) v = s.load(std::memory_order_acquire);
    KelUint32 mine;  // the sets this thread claims: asked for and not made (nor being made)
    do {
        mine = ((planes & kelImageHalfPelHV) && !(v & kBits[kelImageHalfPelHV]) ? kelImageHalfPelHV : 0u) |
               ((planes & kelImageHalfPelCentre) && !(v & kBits[kelImageHalfPelCentre]) ? kelImageHalfPelCentre : 0u);
    } while (mine != 0 && !s.compare_exchange_weak(v, v | kBeingMadeBits[mine], std::memory_order_acquire));
    if (mine != 0) {
        MakeTile(pic, t, r, c, mine);
        // Each claimed set goes from being made to made: one more.
        s.fetch_add(kBeingMadeBits[mine], std::memory_order_release);
        s.notify_all();
    }
    for (v = s.load(std::memory_order_acquire); (v & kBits[planes]) != kMadeBits[planes];
         v = s.load(std::memory_order_acquire))
        s.wait(v, std::memory_order_acquire);
}

// KelImageHalfPelEnsure for one set of planes (a state holds no other bits:
// all three made is one value).
template <KelUint32 kPlanes>
[[gnu::always_inline]] inline KelImageHalfPelRect EnsureWith(const KelImage *pic, KelImageHalfPelTiles *t, KelImageHalfPelRect need) {
    constexpr KelInt32 far = kelImageHalfPelFar, b = kelImageHalfPelBorder, l = kelImageHalfPelGridLeft;
    constexpr KelInt32 tw = kelImageHalfPelTileCols, th = kelImageHalfPelTileRows;
    // Tile columns and rows under the rectangle, clipped to the planes (the
    // clipped grid coordinates are not negative: shifts divide).
    const auto at = [](KelInt32 v, KelInt32 lo, KelInt32 hi, KelInt32 size) {
        return static_cast<KelInt32>(static_cast<KelUint32>(std::clamp(v, lo, hi)) / static_cast<KelUint32>(size));
    };
    const KelInt32 c0 = at(need.x0 + l, 0, t->gridW - 1, tw), c1 = at(need.x1 + l - 1, 0, t->gridW - 1, tw);
    const KelInt32 r0 = at(need.y0 + b, 0, t->gridH - 1, th), r1 = at(need.y1 + b - 1, 0, t->gridH - 1, th);
    const auto made = [](KelInt32 v) {
        return kPlanes == kelImageHalfPelAll ? v == kMadeBits[kPlanes] : (v & kBits[kPlanes]) == kMadeBits[kPlanes];
    };
    const std::atomic<KelInt32> *row = t->state + r0 * t->cols;
    for (KelInt32 r = r0; r <= r1; ++r, row += t->cols)
        for (KelInt32 c = c0; c <= c1; ++c)
            if (const KelInt32 v = row[c].load(std::memory_order_acquire); !made(v)) [[unlikely]] {
                if (kPlanes == kelImageHalfPelAll && v == kNotMade && t->oneThread)
                    MakeColumn(pic, t, r, r1, c);
                else
                    EnsureTile(pic, t, r, c, kPlanes);
            }
    return {c0 == 0 ? -far : c0 * tw - l, r0 == 0 ? -far : r0 * th - b, c1 == t->cols - 1 ? far : (c1 + 1) * tw - l,
            r1 == t->rows - 1 ? far : (r1 + 1) * th - b};
}

}  // namespace

KelImageHalfPelRect KelImageHalfPelEnsure(const KelImage *pic, KelImageHalfPelRect need, KelUint32 planes) {
    KelImageHalfPelTiles *t = pic->halfPelTiles;
    if (!t) return {-kelImageHalfPelFar, -kelImageHalfPelFar, kelImageHalfPelFar, kelImageHalfPelFar};
    switch (planes & kelImageHalfPelAll) {
    case kelImageHalfPelHV: return EnsureWith<kelImageHalfPelHV>(pic, t, need);
    case kelImageHalfPelCentre: return EnsureWith<kelImageHalfPelCentre>(pic, t, need);
    case kelImageHalfPelAll: return EnsureWith<kelImageHalfPelAll>(pic, t, need);
    default: return need;  // no plane asked for: nothing to make
    }
}

void KelImageHalfPelEnsureAll(const KelImage *pic) {
    KelImageHalfPelEnsure(pic, {-kelImageHalfPelFar, -kelImageHalfPelFar, kelImageHalfPelFar, kelImageHalfPelFar},
                          kelImageHalfPelAll);
}

void KelImageHalfPelSetOneThread(KelImage *pic, KelBool oneThread) {
    if (pic && pic->halfPelTiles) pic->halfPelTiles->oneThread = oneThread;
}
