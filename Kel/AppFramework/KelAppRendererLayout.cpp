/*
 * Decides which sources get a window, which tile each one uses, how tiles are spread over screens
 * and how they rank in size. KelAppLayoutOrderSources must run first: it fills the order whose
 * bounds the tile assignment, the static-position test and the preferred count all read. The tile
 * numbers stored in the sources are the only memory between runs, and they let a source stay where
 * it was. Nothing here takes a lock, so the caller must keep the sources and arrays unchanged
 * during a call.
 */
#include "Kel/AppFramework/KelAppRendererLayout.h"

#include <algorithm>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt LayoutCategory() { return KelAppFrameworkGetLogCategory(); }

// Window shares first, then the loudest speaker first.
bool LayoutShownBefore(const KelAppLayoutSource *a, const KelAppLayoutSource *b) {
    if (a->windowShare != b->windowShare) {
        return a->windowShare;
    }
    return a->selectionPosition < b->selectionPosition;
}

// The sort is stable, so sources that compare equal keep the order they came in and do not trade
// places from run to run.
void LayoutSortList(KelAppLayoutSource **list, KelUint32 count) { std::stable_sort(list, list + count, LayoutShownBefore); }

const char *LayoutNameOf(const KelAppLayoutSource *s) { return s->name != nullptr ? s->name : ""; }

}  // namespace

// Layout must have room for all sources, including those that get no window. With 6 windows, 2
// pinned, 5 dynamic and 1 static, 2 do not fit, so the layout holds 2 pinned, 3 dynamic, 1 static
// and then the 2 left over. With one docked share the bounds become dynamicStart 3, dynamicEnd 5
// and overflowStart 6.
void KelAppLayoutOrderSources(KelAppLayoutSource **pinned, KelUint32 pinnedCount, KelAppLayoutSource **dynamic,
                              KelUint32 dynamicCount, KelAppLayoutSource **statics, KelUint32 staticCount,
                              KelUint32 dockedShares, KelBool previewInLayout, KelAppLayoutSource **layout,
                              KelAppLayoutOrder *order) {
    LayoutSortList(pinned, pinnedCount);
    LayoutSortList(dynamic, dynamicCount);
    LayoutSortList(statics, staticCount);
    const KelUint32 total = pinnedCount + dynamicCount + staticCount;
    const KelUint32 swc = std::min(total, previewInLayout ? kelAppLayoutTiles - 1 : kelAppLayoutTiles);
    const KelUint32 overflow = total - swc;
    // Dynamic sources give way first. If there are too few of them, the end of the remaining list
    // falls beyond the window count instead.
    const KelUint32 notFit = std::min(overflow, dynamicCount);
    const KelUint32 kept = dynamicCount - notFit;
    KelUint32 n = 0;
    for (KelUint32 i = 0; i < pinnedCount; ++i) {
        layout[n++] = pinned[i];
    }
    for (KelUint32 i = 0; i < kept; ++i) {
        layout[n++] = dynamic[i];
    }
    for (KelUint32 i = 0; i < staticCount; ++i) {
        layout[n++] = statics[i];
    }
    for (KelUint32 i = kept; i < dynamicCount; ++i) {
        layout[n++] = dynamic[i];
    }
    order->count = n;
    order->previewInLayout = previewInLayout;
    order->sourceWindowCount = swc;
    order->windowCount = swc + (previewInLayout ? 1 : 0);
    const KelUint32 before = std::min(pinnedCount, swc);
    // Sorting put window shares at the front of the dynamic list, so the docked ones that fit are
    // counted as static simply by moving this bound past them.
    order->dynamicStart = before + std::min(dockedShares, kept);
    order->dynamicEnd = before + kept;
    const KelUint32 docked = std::min(dockedShares, dynamicCount);
    // Docked shares among the left-over sources stay static too. With 4 dynamic sources, 3 of them
    // docked shares, and 2 not fitting, only the last 1 counts as dynamic overflow.
    order->overflowStart = total - std::min(notFit, dynamicCount - docked);
}

KelBool KelAppLayoutIsStaticPosition(const KelAppLayoutOrder *order, KelUint32 position) {
    // Positions fall into four runs: static up to dynamicStart, dynamic up to dynamicEnd, static
    // up to overflowStart, and dynamic after that.
    return position < order->dynamicStart || (position >= order->dynamicEnd && position < order->overflowStart);
}

// Ranks needs an entry for each source window and changes one for each source in the order. Every
// source starts on the tile of its own position, then swaps return it to its former tile where
// that does not alter its size.
void KelAppLayoutAssignTiles(const KelAppLayoutOrder *order, KelAppLayoutSource **layout, const KelUint32 *ranks,
                             KelUint32 preferredCount, KelBool equalSize, KelAppLayoutTileChange *changes) {
    const KelUint32 swc = std::min(order->sourceWindowCount, order->count);
    KelUint32 plan[kelAppLayoutTiles];
    KelUint32 previous[kelAppLayoutTiles];
    for (KelUint32 i = 0; i < swc; ++i) {
        plan[i] = i;
        const KelAppLayoutSource *s = layout[i];
        previous[i] = KelAppLayoutIsStaticPosition(order, i) ? s->staticTile : s->dynamicTile;
    }
    // With equal tiles and no preferred ones, any tile is as good as another, so ranks need not
    // match.
    const bool free = preferredCount == 0 && equalSize;
    for (KelUint32 i = 0; i < swc; ++i) {
        const KelUint32 prev = previous[i];
        // The range test comes first because prev then indexes ranks.
        if (prev >= swc || prev == plan[i] || (!free && ranks[prev] != ranks[plan[i]])) {
            continue;
        }
        // Swapping keeps every tile used exactly once. With former tiles 2, none and 0 and equal
        // ranks, the plan 0,1,2 becomes 2,1,0: the first and third sources stay and the second
        // takes tile 1.
        for (KelUint32 j = 0; j < swc; ++j) {
            if (plan[j] == prev) {
                std::swap(plan[i], plan[j]);
                break;
            }
        }
    }
    for (KelUint32 i = 0; i < swc; ++i) {
        KelAppLayoutSource *s = layout[i];
        // The number is stored in the slot for the source's present kind and the other slot is
        // cleared, so a source that changes kind does not reclaim an outdated tile.
        const bool isStatic = KelAppLayoutIsStaticPosition(order, i);
        (isStatic ? s->staticTile : s->dynamicTile) = plan[i];
        (isStatic ? s->dynamicTile : s->staticTile) = kelAppLayoutNoTile;
        const KelUint32 prev = previous[i];
        KelAppLayoutTileChange &c = changes[i];
        c.oldTile = prev;
        c.tile = plan[i];
        if (prev >= swc) {
            c.what = kelAppLayoutTileAssigned;
            KEL_LOG_INFO(LayoutCategory(), "#%u: %s assigned to window %u", s->selectionPosition, LayoutNameOf(s), plan[i]);
        } else if (prev != plan[i]) {
            c.what = kelAppLayoutTileMoved;
            KEL_LOG_INFO(LayoutCategory(), "#%u: %s moved from window %u to window %u", s->selectionPosition, LayoutNameOf(s),
                         prev, plan[i]);
        } else {
            c.what = kelAppLayoutTileKept;
            KEL_LOG_INFO(LayoutCategory(), "#%u: %s kept in window %u", s->selectionPosition, LayoutNameOf(s), plan[i]);
        }
    }
    for (KelUint32 i = swc; i < order->count; ++i) {
        KelAppLayoutSource *s = layout[i];
        (KelAppLayoutIsStaticPosition(order, i) ? s->staticTile : s->dynamicTile) = kelAppLayoutNoTile;
        changes[i] = KelAppLayoutTileChange{kelAppLayoutTileNone, kelAppLayoutNoTile, kelAppLayoutNoTile};
        KEL_LOG_WARNING(LayoutCategory(), "#%u: %s not displayed. No more windows.", s->selectionPosition, LayoutNameOf(s));
    }
}

void KelAppLayoutSplitScreens(KelUint32 windowCount, KelUint32 screenCount, KelUint32 preferredCount,
                              KelBool equalSize, KelUint32 *tiles, KelUint32 *preferred) {
    // Only this many entries of tiles and preferred are written; with no screens, both arrays are
    // left as they were.
    const KelUint32 s = std::min(screenCount, kelAppLayoutTiles);
    if (s == 0) {
        return;
    }
    KEL_LOG_INFO(LayoutCategory(), "Assigning %u window%s to %u screen%s:", windowCount, windowCount == 1 ? "" : "s",
                 s, s == 1 ? "" : "s");
    for (KelUint32 i = 0; i < s; ++i) {
        tiles[i] = 0;
        preferred[i] = 0;
    }
    // One window per screen while they last: 2 windows on 3 screens give 1,1,0.
    if (windowCount <= s) {
        for (KelUint32 i = 0; i < windowCount; ++i) {
            tiles[i] = 1;
        }
        return;
    }
    // All screens but the last show a single window, and each of these uses up one preferred
    // window. For 6 windows, 3 screens and 3 preferred, the split is 1,1,4 with 1 preferred on the
    // last screen.
    if (preferredCount != 0) {
        for (KelUint32 i = 0; i + 1 < s; ++i) {
            tiles[i] = 1;
        }
        tiles[s - 1] = windowCount - (s - 1);
        preferred[s - 1] = preferredCount > s - 1 ? preferredCount - (s - 1) : 0;
        return;
    }
    if (equalSize) {
        for (KelUint32 i = 0; i < s; ++i) {
            // Spreads the windows evenly with the extra ones on the first screens: 7 windows on 3
            // screens give 3,2,2.
            tiles[i] = (windowCount + s - 1 - i) / s;
        }
        return;
    }
    // A square of tiles per screen, as large as leaves the other screens
    // no more crowded.
    KelUint32 left = windowCount;
    for (KelUint32 i = 0; i + 1 < s; ++i) {
        const KelUint64 r = s - i;
        KelUint64 m = 1;
        // Grows the side of the square while the windows left allow it. On 2 screens, 10 windows
        // stop at side 2 (the next step needs 14) and split into 4 and 6, while 14 windows reach
        // side 3 and split into 9 and 5. The 64-bit arithmetic keeps the products from
        // overflowing.
        while (r * (m + 1) * (m + 1) - 2 * m <= left) {
            ++m;
        }
        tiles[i] = static_cast<KelUint32>(std::min<KelUint64>(m * m, left));
        left -= tiles[i];
    }
    tiles[s - 1] = left;
}

// Turns ranks that start anew on each screen into one sequence over all screens. It changes them
// in place, so it must run only once on each fresh set.
void KelAppLayoutOffsetScreenRanks(const KelUint32 *tiles, KelUint32 screenCount, const KelRectangle *rectangles,
                                   KelUint32 *ranks, KelBool forcePreferredToPrimary) {
    KelUint32 windows = 0;
    for (KelUint32 s = 0; s < screenCount; ++s) {
        windows += tiles[s];
    }
    // Two windows on two screens of equal size would share a rank and could be swapped by
    // KelAppLayoutAssignTiles; forcing gives them different ranks.
    const bool forced = forcePreferredToPrimary && screenCount == 2 && windows == 2;
    KelUint32 first = 0;
    for (KelUint32 s = 0; s < screenCount; ++s) {
        if (first > 0 && tiles[s] > 0) {
            const KelRectangle &a = rectangles[first - 1];
            const KelRectangle &b = rectangles[first];
            const bool sameSize = KelRectangleGetWidth(&a) == KelRectangleGetWidth(&b) &&
                                  KelRectangleGetHeight(&a) == KelRectangleGetHeight(&b);
            // Compares the last tile before this screen with its first. Equal sizes continue the
            // same rank, others start one higher: a big tile followed by a screen of four small
            // ones gives 0,1,1,1,1. The earlier rank already contains its own offset, so offsets
            // add up.
            const KelUint32 offset = ranks[first - 1] + (sameSize && !forced ? 0 : 1);
            for (KelUint32 i = first; i < first + tiles[s]; ++i) {
                ranks[i] += offset;
            }
        }
        first += tiles[s];
    }
}

KelBool KelAppLayoutOneScreen(const KelLayoutMaker *maker, KelUint32 count, KelUint32 preferredCount, KelUint32 width,
                              KelUint32 height, KelRectangle *rectangles, KelUint32 *ranks, KelBool *borders) {
    if (count == 0) {
        return true;
    }
    // The rectangle is 1280x720 and centred: 128 columns fall outside on either side, and 24 rows
    // stay free above and below.
    if (count == 1 && width == 1024 && height == 768) {
        // A 16:9 picture across the 4:3 screen, cut at the sides.
        rectangles[0] = KelRectangle{-128, 24, 1152, 744};
        ranks[0] = 0;
        borders[0] = false;
        return true;
    }
    if (!KelLayoutMakerGetLayout(maker, count, preferredCount, width, height, rectangles, ranks)) {
        return false;
    }
    for (KelUint32 i = 0; i < count; ++i) {
        borders[i] = true;
    }
    // A single tile that covers the whole screen needs no border; one that leaves any edge free
    // keeps it.
    if (count == 1 && rectangles[0].minX == 0 && rectangles[0].minY == 0 &&
        rectangles[0].maxX == static_cast<KelInt32>(width) && rectangles[0].maxY == static_cast<KelInt32>(height)) {
        borders[0] = false;
    }
    return true;
}

// Every position before dynamicStart counts, and dynamic ones are added while they hold or
// recently held selection position 0. With dynamicStart 2, a current loudest speaker and one who
// just lost that place, the result is 4. Sources in the overflow are never counted.
KelUint32 KelAppLayoutCalcNumPreferred(const KelAppLayoutOrder *order, KelAppLayoutSource *const *layout,
                                       KelInt64 now) {
    KelUint32 count = order->dynamicStart;
    for (KelUint32 i = order->dynamicStart; i < order->dynamicEnd && i < order->count; ++i) {
        const KelAppLayoutSource *s = layout[i];
        // Zero means no time was recorded. The hold keeps the number of large tiles from changing
        // at each switch of speaker; now must come from the same clock as the recorded time.
        const bool recent = s->leftPositionZero != 0 && now - s->leftPositionZero < kelAppLayoutPreferredHold;
        if (s->selectionPosition == 0 || recent) {
            ++count;
        }
    }
    return count;
}
