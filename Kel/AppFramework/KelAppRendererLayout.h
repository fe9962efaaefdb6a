// The renderer's layout decisions, without windows: the order of sources in
// the layout list (pinned, the dynamic sources that fit, static, the dynamic
// ones that do not), the tile counts and the dynamic range; the assignment of
// positions to tiles in which a source keeps its tile; the split of tiles
// over several screens; one screen's tile rectangles from the layout maker;
// and the automatic count of preferred (large) tiles that follows the active
// speakers. The renderer runs them inside its update phases with its own
// locks held; none of these locks anything.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERERLAYOUT_H
#define KEL_APPFRAMEWORK_KELAPPRENDERERLAYOUT_H

#include "Kel/Utils/KelLayoutMaker.h"
#include "Kel/Utils/KelRectangle.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelAppLayoutTiles = 18;
inline constexpr KelUint32 kelAppLayoutNoTile = 18;
inline constexpr KelUint32 kelAppLayoutNotSelected = 24;
// How long a participant that stopped being the loudest still counts as preferred.
inline constexpr KelInt64 kelAppLayoutPreferredHold = 15000000000;

// A source as the layout sees it (the renderer keeps one beside each shown
// source and copies the tile indices back).
struct KelAppLayoutSource {
    const char *name;             // the participant's name, for the logs
    KelBool windowShare;
    KelUint32 selectionPosition;  // of its participant; 24 when not selected
    KelInt64 leftPositionZero;    // when its participant last left position 0 (ns), 0 never
    KelUint32 staticTile;         // 18 none
    KelUint32 dynamicTile;        // 18 none
    KelUint32 frameWidth;         // of the last frame shown in a tile
    KelUint32 frameHeight;
    const char *sourceName;       // for the logs; may be null
};

struct KelAppLayoutOrder {
    KelUint32 count;  // entries of the layout list
    KelUint32 sourceWindowCount;
    KelUint32 windowCount;  // with the self-view tile
    KelUint32 dynamicStart;
    KelUint32 dynamicEnd;
    KelUint32 overflowStart;
    KelBool previewInLayout;
};

// Sorts the three lists in place (window shares first, then by selection
// position) and writes the layout list into layout (room for the three
// lists' total). dockedShares counts the window shares in the dynamic list.
void KelAppLayoutOrderSources(KelAppLayoutSource **pinned, KelUint32 pinnedCount, KelAppLayoutSource **dynamic,
                              KelUint32 dynamicCount, KelAppLayoutSource **statics, KelUint32 staticCount,
                              KelUint32 dockedShares, KelBool previewInLayout, KelAppLayoutSource **layout,
                              KelAppLayoutOrder *order);

// A position before the dynamic range or between its end and the overflow.
KelBool KelAppLayoutIsStaticPosition(const KelAppLayoutOrder *order, KelUint32 position);

// What the assignment did to a position's tile.
enum : KelUint32 {
    kelAppLayoutTileAssigned = 0,  // had none
    kelAppLayoutTileMoved = 1,
    kelAppLayoutTileKept = 2,
    kelAppLayoutTileNone = 3,  // beyond the tiles
};
struct KelAppLayoutTileChange {
    KelUint32 what;
    KelUint32 oldTile;
    KelUint32 tile;
};

// Gives each position below the source window count a tile (position i tile
// i, exchanged so that a source keeps its tile where the tiles' ranks allow:
// freely with no preferred count in equal-size mode, else between tiles of
// equal rank), stores it as the source's index of the position's kind (the
// other kind none) and gives the sources beyond the tiles none. changes has
// room for order->count entries.
void KelAppLayoutAssignTiles(const KelAppLayoutOrder *order, KelAppLayoutSource **layout, const KelUint32 *ranks,
                             KelUint32 preferredCount, KelBool equalSize, KelAppLayoutTileChange *changes);

// How many tiles each of the screens gets (tiles[i], preferred[i]), for
// windowCount tiles over screenCount screens (at most 18 used).
void KelAppLayoutSplitScreens(KelUint32 windowCount, KelUint32 screenCount, KelUint32 preferredCount,
                              KelBool equalSize, KelUint32 *tiles, KelUint32 *preferred);

// Makes the ranks of tiles laid out screen by screen (tiles[s] on screen s,
// rectangles and ranks in that order, each screen's ranks from 0) grow across
// screens: a later screen adds the rank of the tile before its first one,
// plus 1 unless the two tiles have the same size (always plus 1 with
// forcePreferredToPrimary on exactly two screens with two windows).
void KelAppLayoutOffsetScreenRanks(const KelUint32 *tiles, KelUint32 screenCount, const KelRectangle *rectangles,
                                   KelUint32 *ranks, KelBool forcePreferredToPrimary);

// The rectangles, ranks and border flags of count tiles on one screen of
// width × height; false when the layout maker has no arrangement.
KelBool KelAppLayoutOneScreen(const KelLayoutMaker *maker, KelUint32 count, KelUint32 preferredCount, KelUint32 width,
                              KelUint32 height, KelRectangle *rectangles, KelUint32 *ranks, KelBool *borders);

// The automatic preferred count at now: the positions before the dynamic
// range, plus each dynamic source whose participant is the loudest or was
// within the last 15 seconds.
KelUint32 KelAppLayoutCalcNumPreferred(const KelAppLayoutOrder *order, KelAppLayoutSource *const *layout,
                                       KelInt64 now);

#endif
