/*
 * Runs the tile layout, screen split, update and selection functions on hand-built input and
 * checks their output, the state they leave and the lines they log. In the layout tests, Sources
 * owns the data while Layout holds pointers to it in three groups. Order merges the groups into
 * one list, and Assign then reads that list and writes tile numbers back into the sources. Those
 * numbers outlive the call, so a second Order and Assign over the same sources shows which tiles
 * are kept. Objects set up with a Construct function are torn down by hand, before the allocator
 * they use goes away.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppRenderer2dLayoutOptions.h"
#include "Kel/AppFramework/KelAppRendererLayout.h"
#include "Kel/AppFramework/KelAppRendererSelection.h"
#include "Kel/AppFramework/KelAppRendererUpdater.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// Times are in nanoseconds, so a test can stand one unit short of a limit.
constexpr KelInt64 kSecond = 1000000000;

// Sources named by their participants, owned by the test.
struct Sources {
    // The sources keep raw pointers into these strings. Both vectors get their full size in the
    // constructor and are not resized afterwards; growing names could move the text of short
    // strings and leave the pointers dangling.
    std::vector<std::string> names;
    std::vector<KelAppLayoutSource> sources;
    explicit Sources(size_t n) : names(n), sources(n) {
        for (size_t i = 0; i < n; ++i) {
            names[i] = "P" + std::to_string(i);
            // A source starts unselected and without a tile, so a test sets just the fields its
            // case depends on.
            sources[i] = KelAppLayoutSource{names[i].c_str(), false, kelAppLayoutNotSelected, 0, kelAppLayoutNoTile,
                                            kelAppLayoutNoTile, 0, 0, nullptr};
        }
    }
    // Gives the address inside the vector, which stays the same for the life of the object, so
    // tests can compare list entries by pointer.
    KelAppLayoutSource *operator[](size_t i) { return &sources[i]; }
};

// Input groups and results of one layout. Order has to run before Assign or Names, and again after
// a group or a selection position changes, because both work from the list it filled.
struct Layout {
    std::vector<KelAppLayoutSource *> pinned, dynamic, statics;
    std::vector<KelAppLayoutSource *> list;
    KelAppLayoutOrder order{};
    void Order(KelUint32 docked, bool preview) {
        // The output array needs a slot for each source, including those that end up without a
        // tile. Every call starts from an array of null pointers, so nothing of an earlier order
        // remains.
        list.assign(pinned.size() + dynamic.size() + statics.size(), nullptr);
        KelAppLayoutOrderSources(pinned.data(), static_cast<KelUint32>(pinned.size()), dynamic.data(),
                                 static_cast<KelUint32>(dynamic.size()), statics.data(),
                                 static_cast<KelUint32>(statics.size()), docked, preview, list.data(), &order);
    }
    // The ranks go in without a length, so the vector has to cover every tile of the layout. The
    // returned changes are indexed by position in the list, not by tile.
    std::vector<KelAppLayoutTileChange> Assign(const std::vector<KelUint32> &ranks, KelUint32 preferred, bool equal) {
        std::vector<KelAppLayoutTileChange> changes(list.size());
        KelAppLayoutAssignTiles(&order, list.data(), ranks.data(), preferred, equal, changes.data());
        return changes;
    }
    // Joins the names in list order, for example "P2 P1 P0 P3", so one comparison checks the whole
    // order. Each slot is dereferenced, so it must have been filled by Order.
    std::string Names() const {
        std::string s;
        for (const KelAppLayoutSource *p : list) {
            s += std::string(s.empty() ? "" : " ") + p->name;
        }
        return s;
    }
};

class KelAppRendererLayoutTest : public ::testing::Test {
  protected:
    KelAppRendererLayoutTest() : log_("info@KelAppFramework") {}
    keltest::LogCapture log_;
    // All ranks the same means no tile is larger than another. Eighteen entries cover the largest
    // layout used here.
    const std::vector<KelUint32> equalRanks_ = std::vector<KelUint32>(18, 0);
};

TEST_F(KelAppRendererLayoutTest, SourcesBeyondTheTilesAreTheLastDynamicOnes) {
    struct Case {
        const char *name;
        KelUint32 dynamicCount;
        bool preview;
        KelUint32 sourceWindows, windows;
        // Indices into the ordered list: the dynamic sources shown are those from dynamicStart up
        // to but not including dynamicEnd, and overflowStart is the first entry without a tile.
        // With 20 sources, the pinned one is at 0, sixteen dynamic ones at 1 to 16, the static one
        // at 17, and the two left over at 18 and 19.
        KelUint32 dynamicStart, dynamicEnd, overflowStart;
        std::vector<KelUint32> notDisplayed;  // dynamic sources by selection position
    };
    const Case cases[] = {
        // A pinned, 18 dynamic and a static source: 20 on 18 tiles.
        {"20 sources", 18, false, 18, 18, 1, 17, 18, {16, 17}},
        // With the self view in the layout 17 tiles show sources.
        {"preview in layout", 16, true, 17, 18, 1, 16, 17, {15}},
        {"all fit", 10, false, 12, 12, 1, 11, 12, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Indices below dynamicCount are the dynamic sources; the next two are the pinned and the
        // static one.
        Sources s(c.dynamicCount + 2);
        Layout l;
        l.pinned.push_back(s[c.dynamicCount]);
        l.statics.push_back(s[c.dynamicCount + 1]);
        // Handed over out of order; the loudest (position 0) comes first.
        for (KelUint32 i = 0; i < c.dynamicCount; ++i) {
            // Multiplying by 7 visits each index once because 7 has no common factor with 18, 16
            // or 10. For 18 the order is 0, 7, 14, 3, 10 and so on. A count divisible by 7 would
            // repeat some sources and miss others.
            KelUint32 k = (i * 7) % c.dynamicCount;
            s[k]->selectionPosition = k;
            l.dynamic.push_back(s[k]);
        }
        l.Order(0, c.preview);
        EXPECT_EQ(l.order.sourceWindowCount, c.sourceWindows);
        EXPECT_EQ(l.order.windowCount, c.windows);
        EXPECT_EQ(l.order.dynamicStart, c.dynamicStart);
        EXPECT_EQ(l.order.dynamicEnd, c.dynamicEnd);
        EXPECT_EQ(l.order.overflowStart, c.overflowStart);
        // Pinned first, static right after the dynamic sources that fit.
        EXPECT_EQ(l.list[0], s[c.dynamicCount]);
        EXPECT_EQ(l.list[c.dynamicEnd], s[c.dynamicCount + 1]);
        EXPECT_TRUE(KelAppLayoutIsStaticPosition(&l.order, 0));
        EXPECT_TRUE(KelAppLayoutIsStaticPosition(&l.order, c.dynamicEnd));
        EXPECT_FALSE(KelAppLayoutIsStaticPosition(&l.order, 1));
        for (KelUint32 i = 1; i < c.dynamicEnd; ++i) {
            // The pinned source takes index 0, so selection positions lag the list index by one.
            EXPECT_EQ(l.list[i]->selectionPosition, i - 1);
        }
        // The capture is shared by all cases of the loop; clearing it makes the counts below cover
        // this case's Assign alone.
        log_.Clear();
        const auto changes = l.Assign(equalRanks_, 0, false);
        EXPECT_EQ(s[c.dynamicCount]->staticTile, 0u);
        EXPECT_EQ(s[c.dynamicCount + 1]->staticTile, c.dynamicEnd);
        for (KelUint32 p : c.notDisplayed) {
            EXPECT_EQ(s[p]->dynamicTile, kelAppLayoutNoTile) << p;
            EXPECT_EQ(log_.Count("#" + std::to_string(p) + ": P" + std::to_string(p) +
                                 " not displayed. No more windows."),
                      1u);
        }
        // The total shows that no other source was warned about, and that there is no warning at
        // all when everything fits.
        EXPECT_EQ(log_.Messages("WARNING").size(), c.notDisplayed.size());
        // Index 1 is the loudest dynamic source, right after the pinned one; it had no tile
        // before.
        EXPECT_EQ(changes[1].what, kelAppLayoutTileAssigned);
    }
}

TEST_F(KelAppRendererLayoutTest, DockedSharesComeFirstAndCountAsStatic) {
    Sources s(4);
    s[0]->selectionPosition = 1;
    s[1]->selectionPosition = 0;
    s[2]->windowShare = true;  // its participant not selected
    Layout l;
    l.dynamic = {s[0], s[1], s[2]};
    l.statics = {s[3]};
    // One docked share: P2 goes to the front although it is in the dynamic group and has no
    // selection position. P1 and P0 follow by position, then the static P3.
    l.Order(1, false);
    EXPECT_EQ(l.Names(), "P2 P1 P0 P3");
    EXPECT_EQ(l.order.dynamicStart, 1u);
    EXPECT_EQ(l.order.dynamicEnd, 3u);
    l.Assign(equalRanks_, 0, false);
    EXPECT_EQ(s[2]->staticTile, 0u);
    // A docked share holds a static tile only, so the dynamic tiles begin at 1 with P1, the
    // loudest.
    EXPECT_EQ(s[2]->dynamicTile, kelAppLayoutNoTile);
    EXPECT_EQ(s[1]->dynamicTile, 1u);
}

TEST_F(KelAppRendererLayoutTest, ASelectedSourceKeepsItsTile) {
    struct Case {
        const char *name;
        std::vector<KelUint32> ranks;
        KelUint32 preferred;
        // tiles of A, B, C, D after D became the loudest
        std::vector<KelUint32> tiles;
        std::vector<KelUint32> what;
    };
    // A lower rank means a larger tile: tile 0 is the large one, the rest share rank 1.
    const std::vector<KelUint32> oneLarge = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // With equal tiles D simply takes the free tile 3. With one large tile D needs tile 0, so A,
    // which held it, moves to the free tile 3, while B and C keep 1 and 2.
    const Case cases[] = {
        {"equal tiles", equalRanks_, 0, {0, 1, 2, 3},
         {kelAppLayoutTileAssigned, kelAppLayoutTileKept, kelAppLayoutTileKept, kelAppLayoutTileKept}},
        // The large tile goes to the loudest; the small ones stay where they were.
        {"one large tile", oneLarge, 1, {3, 1, 2, 0},
         {kelAppLayoutTileAssigned, kelAppLayoutTileMoved, kelAppLayoutTileKept, kelAppLayoutTileKept}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sources s(4);
        Layout l;
        for (KelUint32 i = 0; i < 3; ++i) {
            s[i]->selectionPosition = i;
            l.dynamic.push_back(s[i]);
        }
        l.Order(0, false);
        // The first pass leaves A, B and C on tiles 0, 1 and 2. Those numbers stay in the sources
        // and are what the second pass can keep or move.
        l.Assign(c.ranks, c.preferred, false);
        EXPECT_EQ(s[0]->dynamicTile, 0u);
        EXPECT_EQ(s[2]->dynamicTile, 2u);
        // D becomes the loudest speaker.
        for (KelUint32 i = 0; i < 3; ++i) {
            // A, B and C each move down one place, so position 0 is free for D and no two sources
            // share a position.
            s[i]->selectionPosition = i + 1;
        }
        s[3]->selectionPosition = 0;
        l.dynamic.push_back(s[3]);
        l.Order(0, false);
        EXPECT_EQ(l.Names(), "P3 P0 P1 P2");
        const auto changes = l.Assign(c.ranks, c.preferred, false);
        for (KelUint32 i = 0; i < 4; ++i) {
            EXPECT_EQ(s[i]->dynamicTile, c.tiles[i]) << i;
        }
        for (KelUint32 i = 0; i < 4; ++i) {
            EXPECT_EQ(changes[i].what, c.what[i]) << i;
        }
    }
}

TEST_F(KelAppRendererLayoutTest, TilesAreSplitOverScreens) {
    struct Case {
        KelUint32 windows, screens, preferred;
        bool equal;
        std::vector<KelUint32> tiles, preferredOut;
    };
    // The tile counts of a row add up to its windows, and a screen may get none, as with 2 windows
    // on 3 screens. Equal mode spreads 7 over 3 screens as 3, 2, 2; with 3 preferred and equal
    // mode off, the same 7 become 1, 1, 5.
    const Case cases[] = {
        {5, 2, 0, false, {1, 4}, {0, 0}},
        {6, 2, 0, false, {4, 2}, {0, 0}},
        {10, 3, 0, false, {4, 4, 2}, {0, 0, 0}},
        {2, 3, 0, false, {1, 1, 0}, {0, 0, 0}},
        {7, 3, 0, true, {3, 2, 2}, {0, 0, 0}},
        {7, 3, 3, false, {1, 1, 5}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        std::vector<KelUint32> tiles(c.screens), preferred(c.screens);
        KelAppLayoutSplitScreens(c.windows, c.screens, c.preferred, c.equal, tiles.data(), preferred.data());
        EXPECT_EQ(tiles, c.tiles) << c.windows << " on " << c.screens;
        EXPECT_EQ(preferred, c.preferredOut) << c.windows << " on " << c.screens;
    }
    // The log is not cleared between cases; the count is 1 because a single row puts 5 windows on
    // 2 screens.
    EXPECT_EQ(log_.Count("Assigning 5 windows to 2 screens:"), 1u);
}

TEST_F(KelAppRendererLayoutTest, RanksGrowAcrossScreens) {
    struct Case {
        const char *name;
        std::vector<KelUint32> tiles;
        std::vector<KelRectangle> rects;
        std::vector<KelUint32> ranks;  // per screen from 0, as the layout maker gives them
        bool force;
        std::vector<KelUint32> expected;
    };
    // The two quarters differ in place but not in size, 960 × 540 each, so they can share a rank.
    const KelRectangle full{0, 0, 1920, 1080}, quarter{0, 0, 960, 540}, quarter2{960, 0, 1920, 540};
    // In the last row the middle screen is empty and is passed over: the third screen's quarters
    // are as large as the smallest tile of the first, which has rank 1, so their 0 becomes 1.
    const Case cases[] = {
        // One large tile, then four small ones: the small ones rank after it.
        {"1 and 4", {1, 4}, {full, quarter, quarter2, quarter, quarter2}, {0, 0, 0, 0, 0}, false, {0, 1, 1, 1, 1}},
        // Equal tiles on both screens share a rank, unless the primary is preferred.
        {"1 and 1", {1, 1}, {full, full}, {0, 0}, false, {0, 0}},
        {"1 and 1, primary preferred", {1, 1}, {full, full}, {0, 0}, true, {0, 1}},
        {"2, 0 and 2", {2, 0, 2}, {full, quarter, quarter, quarter}, {0, 1, 0, 0}, false, {0, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        // Ranks are changed in place, so each case works on a copy.
        std::vector<KelUint32> ranks = c.ranks;
        KelAppLayoutOffsetScreenRanks(c.tiles.data(), static_cast<KelUint32>(c.tiles.size()), c.rects.data(),
                                      ranks.data(), c.force);
        EXPECT_EQ(ranks, c.expected) << c.name;
    }
}

// The options keep the caller's order: aspect, crops, then the three modes.
TEST_F(KelAppRendererLayoutTest, LayoutOptionsKeepTheirOrder) {
    KelAppRenderer2dLayoutOptions o;
    // The two crops differ, and the middle mode differs from both its neighbours, so swapping
    // adjacent arguments makes a check below fail.
    KelAppRenderer2dLayoutOptionsConstruct(&o, 16, 9, 10, 20, true, false, true);
    KelAppRenderer2dLayoutOptions copy;
    // Copied before the setter runs: the copy must still say 16 to 9 once the original says 4 to
    // 3.
    KelAppRenderer2dLayoutOptionsConstructCopy(&copy, &o);
    KelAppRenderer2dLayoutOptionsSetAspectRatio(&o, 4, 3);
    EXPECT_EQ(KelAppRenderer2dLayoutOptionsGetAspectWidth(&o), 4u);
    EXPECT_EQ(KelAppRenderer2dLayoutOptionsGetAspectHeight(&o), 3u);
    EXPECT_EQ(KelAppRenderer2dLayoutOptionsGetAspectWidth(&copy), 16u);
    EXPECT_EQ(KelAppRenderer2dLayoutOptionsGetMaxHorizontalCropPercentage(&copy), 10u);
    EXPECT_EQ(KelAppRenderer2dLayoutOptionsGetMaxVerticalCropPercentage(&copy), 20u);
    EXPECT_TRUE(KelAppRenderer2dLayoutOptionsGetEqualSizeMode(&copy));
    EXPECT_FALSE(KelAppRenderer2dLayoutOptionsGetStrictMode(&copy));
    EXPECT_TRUE(KelAppRenderer2dLayoutOptionsGetSizeSnappingMode(&copy));
}

TEST_F(KelAppRendererLayoutTest, OneScreen) {
    KelTestAllocator alloc;
    KelLayoutMaker maker;
    ASSERT_NE(KelLayoutMakerConstruct(&maker, 16, 9, 10, 10, false, false, false, alloc.Get()), nullptr);
    KelRectangle rects[4];
    KelUint32 ranks[4];
    KelBool borders[4];
    // One tile on exactly 1024 × 768: 1280 × 720 from −128, 24, without border.
    ASSERT_TRUE(KelAppLayoutOneScreen(&maker, 1, 0, 1024, 768, rects, ranks, borders));
    // The tile is centred: (1024 − 1280) / 2 = −128 and (768 − 720) / 2 = 24. It is wider than the
    // screen, so 128 columns fall outside on each side.
    EXPECT_EQ(rects[0].minX, -128);
    EXPECT_EQ(rects[0].minY, 24);
    EXPECT_EQ(rects[0].maxX, 1152);
    EXPECT_EQ(rects[0].maxY, 744);
    EXPECT_FALSE(borders[0]);
    // One tile filling a 16:9 screen has no border either; four tiles have.
    ASSERT_TRUE(KelAppLayoutOneScreen(&maker, 1, 0, 1280, 720, rects, ranks, borders));
    EXPECT_EQ(rects[0].maxX, 1280);
    EXPECT_FALSE(borders[0]);
    ASSERT_TRUE(KelAppLayoutOneScreen(&maker, 4, 0, 1280, 720, rects, ranks, borders));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(borders[i]);
        // Two tiles side by side share the 1280 columns.
        EXPECT_EQ(rects[i].maxX - rects[i].minX, 640);
    }
    KelLayoutMakerDestruct(&maker);
}

TEST_F(KelAppRendererLayoutTest, RecentSpeakersStayPreferredFor15Seconds) {
    Sources s(4);
    Layout l;
    l.pinned = {s[0]};
    s[1]->selectionPosition = 0;  // the loudest
    s[2]->selectionPosition = 1;
    s[2]->leftPositionZero = 1 * kSecond;
    // Its leftPositionZero stays 0, which has to mean "never" and not a time: at 2 s it would
    // otherwise count as recent and make the result 4.
    s[3]->selectionPosition = 2;  // never the loudest
    l.dynamic = {s[1], s[2], s[3]};
    l.Order(0, false);
    struct Case {
        KelInt64 now;
        KelUint32 preferred;
    };
    // The pinned source, the loudest, and P2 while it left position 0 less than 15 s ago.
    const Case cases[] = {{2 * kSecond, 3}, {15 * kSecond, 3}, {16 * kSecond - 1, 3}, {16 * kSecond, 2}};
    // P2 left at 1 s, so one nanosecond before 16 s it still counts, and at exactly 15 s elapsed
    // it no longer does.
    for (const Case &c : cases) {
        EXPECT_EQ(KelAppLayoutCalcNumPreferred(&l.order, l.list.data(), c.now), c.preferred) << c.now;
    }
}

// Handed to the callback as its user pointer, so the callback can record its calls and reach the
// updater that is running it.
struct UpdateLog {
    KelAppRendererUpdater *updater;
    std::vector<KelUint32> masks;
    std::vector<KelBool> nested;
};

TEST_F(KelAppRendererLayoutTest, AnUpdateAskedForDuringAnUpdateRunsInTheSameCall) {
    UpdateLog log;
    KelAppRendererUpdater updater;
    ASSERT_NE(KelAppRendererUpdaterConstruct(
                  &updater,
                  [](void *user, KelUint32 mask) {
                      UpdateLog *l = static_cast<UpdateLog *>(user);
                      // Recorded before the size is tested, so a size of 1 means the first call.
                      // The second call finds 2 and asks for nothing more, which ends the chain.
                      l->masks.push_back(mask);
                      if (l->masks.size() == 1) {  // a callback of the first update asks twice more
                          l->nested.push_back(KelAppRendererUpdaterRun(l->updater, kelAppUpdateResources));
                          l->nested.push_back(KelAppRendererUpdaterRun(l->updater, kelAppUpdateGeometry));
                      }
                  },
                  &log),
              nullptr);
    // Has to be set before the first run, because the callback calls the updater through this
    // pointer.
    log.updater = &updater;
    EXPECT_TRUE(KelAppRendererUpdaterRun(&updater, 255));
    // Both nested requests return false and are merged with OR into a single second callback, made
    // before the outer run returns.
    EXPECT_EQ(log.masks, (std::vector<KelUint32>{255, kelAppUpdateResources | kelAppUpdateGeometry}));
    EXPECT_EQ(log.nested, (std::vector<KelBool>{false, false}));
    EXPECT_EQ(log_.Count("Deferring update"), 2u);
    // With the flag cleared, the next run calls the callback at once and does not defer.
    EXPECT_FALSE(updater.running);
    EXPECT_TRUE(KelAppRendererUpdaterRun(&updater, 4));
    EXPECT_EQ(log.masks.back(), 4u);
    KelAppRendererUpdaterDestruct(&updater);
}

// The router's positions run to 23 while 16 are kept: the others are not
// stored and the count is clamped (ASan sees any slot past the 16).
TEST_F(KelAppRendererLayoutTest, SelectionPositionsFrom16AreNotKept) {
    KelTestAllocator alloc;
    // The client is initialised before any object of the block is made, and uninitialised after
    // the last one is destructed.
    ASSERT_TRUE(KelClientInitialize());
    {
        KelUri uri;
        KelUriConstructCStr(&uri, "scip:bob@example.org", alloc.Get());
        KelVector_KelSource sources;
        KelVectorConstructDefault(&sources, alloc.Get());
        KelRemoteParticipant bob;
        ASSERT_NE(KelRemoteParticipantConstruct(&bob, "Bob", &uri, &sources, nullptr, nullptr, false, alloc.Get()),
                  nullptr);
        KelAppRendererSelection selection;
        KelAppRendererSelectionConstruct(&selection);
        struct Case {
            KelUint32 position;
            bool stored;
        };
        const Case cases[] = {{0, true}, {3, true}, {15, true}, {16, false}, {20, false}, {23, false}};
        for (const Case &c : cases) {
            EXPECT_EQ(KelAppRendererSelectionStore(&selection, c.position, &bob), c.stored) << c.position;
        }
        KelAppRendererSelectionSetCount(&selection, 24);
        EXPECT_EQ(selection.count, 16u);
        KelVector_KelRemoteParticipant list;
        KelVectorConstructDefault(&list, alloc.Get());
        KelAppRendererSelectionGetList(&selection, &list);
        // Positions 0, 3 and 15 hold the same participant. The list has an entry for each filled
        // position: empty ones are skipped and repeats are not merged.
        EXPECT_EQ(KelVectorSize(&list), 3u);
        KelVectorDestruct(&list);
        KelAppRendererSelectionSetCount(&selection, 2);  // releases positions 3 and 15
        // A count of 2 keeps positions 0 and 1, so position 0 still holds its participant.
        EXPECT_EQ(selection.selected[3].impl, nullptr);
        EXPECT_NE(selection.selected[0].impl, nullptr);
        KelAppRendererSelectionDestruct(&selection);
        KelRemoteParticipantDestruct(&bob);
        KelVectorDestruct(&sources);
        KelUriDestruct(&uri);
    }
    KelClientUninitialize();
    // Checked after all teardown, so a participant reference still held by the selection would
    // show up as a live block.
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

}  // namespace
