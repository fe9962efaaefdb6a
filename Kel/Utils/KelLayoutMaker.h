// The layout maker places N video tiles (1 to 32) in a window. It picks, from
// a built-in table of tile arrangements, the one that shows the k important
// tiles largest at the wanted tile aspect ratio, and it can snap a window's
// size during a user resize so that some arrangement fills the window exactly.
#ifndef KEL_UTILS_KELLAYOUTMAKER_H
#define KEL_UTILS_KELLAYOUTMAKER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelRectangle.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelLayoutMaxTiles = 32;
// Largest term of a tile aspect ratio once reduced (16:9, 1280:720, ... are far below).
inline constexpr KelUint32 kelLayoutMaxAspectTerm = 0xFFFFF;

// A square tile of size x size grid cells with its top-left cell at (x, y).
struct KelLayoutTile {
    KelUint32 x;
    KelUint32 y;
    KelUint32 size;
};

// Tiles on a grid whose cells each have the tile aspect ratio. Tiles are
// listed from the most important; their sizes never grow along the list.
struct KelLayoutArrangement {
    KelUint32 gridWidth;
    KelUint32 gridHeight;
    KelUint8 marked;      // preferred
    KelUint8 asIs;        // allowed as is
    KelUint8 transposed;  // allowed transposed (grid x running down the area)
    const KelLayoutTile *tiles;  // N tiles
};

struct KelLayoutTableEntry {
    const KelLayoutArrangement *arrangements;
    KelUint32 count;
};

// The arrangements for each number of tiles (entry 0 is empty), sorted by the
// aspect of their grid, narrowest first.
extern const KelLayoutTableEntry kelLayoutTable_[kelLayoutMaxTiles + 1];

// One range of window aspect ratios that qualifying arrangements fill without
// a cut: from minWidth:minHeight to maxWidth:maxHeight (a 0 term makes the
// ratio 0 or unbounded), each vector reduced and with its squared length.
struct KelLayoutSnapRange {
    KelUint64 minWidth;
    KelUint64 minHeight;
    KelUint64 maxWidth;
    KelUint64 maxHeight;
    double minLengthSquared;
    double maxLengthSquared;
};

// One cache slot for every (N, k) with 1 <= k <= N <= 32.
inline constexpr KelUint32 kelLayoutSnapSlots = kelLayoutMaxTiles * (kelLayoutMaxTiles + 1) / 2;

struct KelLayoutMaker {
    KelUint32 aspectWidth;
    KelUint32 aspectHeight;
    KelUint32 narrowLimit;  // 100 - narrow percentage, 0 (never cut) from 100 on
    KelUint32 wideLimit;
    KelBool equalSizes;        // only arrangements whose important and other tiles each share one size
    KelBool orientationCheck;  // honour the arrangements' as-is and transposed flags
    KelBool preferMarked;      // an uncut marked arrangement beats any unmarked one
    KelAllocator *allocator;
    KelLayoutSnapRange *snapRanges[kelLayoutSnapSlots];  // built on first use, at (k - 1) + N (N - 1) / 2
    KelUint32 snapRangeCounts[kelLayoutSnapSlots];
};

// narrowPercent and widePercent: how much narrower or wider than an
// arrangement's natural aspect the area may be before the arrangement is cut
// to fit. The tile aspect is kept reduced; its terms must not be 0 and, once
// reduced, not above kelLayoutMaxAspectTerm.
KelLayoutMaker *KelLayoutMakerConstruct(KelLayoutMaker *maker, KelUint32 aspectWidth, KelUint32 aspectHeight,
                                        KelUint32 narrowPercent, KelUint32 widePercent, KelBool equalSizes,
                                        KelBool orientationCheck, KelBool preferMarked, KelAllocator *allocator);
void KelLayoutMakerDestruct(KelLayoutMaker *maker);

// Fills rectangles[0..n) in the area (0, 0)-(areaWidth, areaHeight), and
// groups[0..n) (tiles of one size run share a group) when groups is not null.
// k is the number of important tiles (0 or more than n means n). False, with
// nothing written, when n is 0 or above 32 or no arrangement qualifies. The
// area's sizes must fit KelInt32.
KelBool KelLayoutMakerGetLayout(const KelLayoutMaker *maker, KelUint32 n, KelUint32 k, KelUint32 areaWidth,
                                KelUint32 areaHeight, KelRectangle *rectangles, KelUint32 *groups);

// Adjusts a proposed window size (*width, *height) during a resize so that an
// arrangement for (n, k) fills it without a cut, and returns the new height.
// With widthGiven (or else heightGiven) that dimension stays and the other
// follows; the direction (directionX, directionY) of the resize picks the
// range to follow. Nothing changes for n of 0 or above 32, or when the ranges
// cannot be built (out of memory).
KelUint32 KelLayoutMakerSnapResize(KelLayoutMaker *maker, KelUint32 n, KelUint32 k, KelUint32 *width,
                                   KelUint32 *height, KelInt32 directionX, KelInt32 directionY, KelUint32 minWidth,
                                   KelUint32 minHeight, KelUint32 maxWidth, KelUint32 maxHeight, KelBool widthGiven,
                                   KelBool heightGiven);

// Whether the arrangement's tiles 0..k-1 share one size, tiles k..n-1 share
// another, and (for n > 2 and k < n) the two sizes differ. k = n asks that all
// tiles be equal. Requires 1 <= k <= n.
KelBool KelLayoutHasEqualSizes(const KelLayoutArrangement *arrangement, KelUint32 n, KelUint32 k);

#endif
