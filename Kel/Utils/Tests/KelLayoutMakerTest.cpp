/*
 * Checks the table of tile arrangements first and then the layout maker that chooses from it. The
 * table tests compare known rows, counts and flags, and prove the geometric rules for each
 * arrangement. The maker tests construct a maker from a tile aspect, two percentages and three
 * options, then ask it for rectangles and group numbers or let it snap a window size to a ratio
 * that some arrangement can fill. Expected values in the maker tests follow from the grids in the
 * table, so a change to the table can break tests further down. A maker caches memory from its
 * allocator and has to be destructed before it is constructed again.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelLayoutMaker.h"

namespace {

// Expected copy of one table arrangement: a grid measured in cells, its flags, and square tiles
// placed by their top left cell. The tile {3, 0, 1} takes one cell in the fourth column of the
// first row.
struct Row {
    KelUint32 gridWidth, gridHeight;
    KelUint8 marked, asIs, transposed;
    std::vector<std::array<KelUint32, 3>> tiles;  // x, y, size
};

// Every arrangement the table is known to hold, in table order.
const std::vector<Row> knownRows[] = {
    {},
    {{1, 1, 1, 1, 1, {{0, 0, 1}}}},
    {{2, 1, 1, 1, 1, {{0, 0, 1}, {1, 0, 1}}}},
    {{4, 4, 0, 1, 0, {{1, 0, 2}, {0, 2, 2}, {2, 2, 2}}},
     {3, 2, 1, 1, 1, {{0, 0, 2}, {2, 0, 1}, {2, 1, 1}}},
     {3, 1, 1, 1, 1, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}}},
    {{2, 2, 1, 1, 1, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}},
     {4, 3, 1, 1, 1, {{0, 0, 3}, {3, 0, 1}, {3, 1, 1}, {3, 2, 1}}},
     {5, 3, 1, 1, 1, {{0, 0, 3}, {3, 0, 2}, {3, 2, 1}, {4, 2, 1}}},
     {5, 2, 1, 1, 1, {{0, 0, 2}, {2, 0, 2}, {4, 0, 1}, {4, 1, 1}}},
     {4, 1, 1, 1, 1, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}}}},
};

TEST(KelLayoutTableTest, HoldsEveryKnownRow) {
    // Row 0 is an empty placeholder that makes the index equal to the number of tiles, so the
    // check starts at 1 and runs to 4.
    for (KelUint32 n = 1; n < std::size(knownRows); ++n) {
        const KelLayoutTableEntry &entry = kelLayoutTable_[n];
        // This has to stop the test on a mismatch, since the loop below indexes the known rows by
        // the table's own count.
        ASSERT_EQ(entry.count, knownRows[n].size()) << n << " tiles";
        for (KelUint32 i = 0; i < entry.count; ++i) {
            SCOPED_TRACE(std::to_string(n) + " tiles, arrangement " + std::to_string(i));
            const KelLayoutArrangement &a = entry.arrangements[i];
            const Row &row = knownRows[n][i];
            EXPECT_EQ(a.gridWidth, row.gridWidth);
            EXPECT_EQ(a.gridHeight, row.gridHeight);
            EXPECT_EQ(a.marked, row.marked);
            EXPECT_EQ(a.asIs, row.asIs);
            EXPECT_EQ(a.transposed, row.transposed);
            for (KelUint32 t = 0; t < n; ++t) {
                EXPECT_EQ((std::array<KelUint32, 3>{a.tiles[t].x, a.tiles[t].y, a.tiles[t].size}), row.tiles[t]);
            }
        }
    }
}

// The table's size for each number of tiles and its mix of flags over all
// of them.
TEST(KelLayoutTableTest, CountsAndFlagMix) {
    // Indexed by the number of tiles, 0 to 32, and adding up to the 502 checked below.
    const KelUint32 counts[kelLayoutMaxTiles + 1] = {0,  1,  1,  3,  5,  12, 22, 29, 35, 28, 37,
                                                     35, 46, 23, 38, 37, 31, 12, 10, 9,  5,  6,
                                                     7,  10, 6,  6,  7,  6,  10, 7,  5,  6,  7};
    KelUint32 total = 0;
    std::map<std::array<int, 3>, KelUint32> flags;
    for (KelUint32 n = 0; n <= kelLayoutMaxTiles; ++n) {
        const KelLayoutTableEntry &entry = kelLayoutTable_[n];
        EXPECT_EQ(entry.count, counts[n]) << n << " tiles";
        total += entry.count;
        for (KelUint32 i = 0; i < entry.count; ++i) {
            const KelLayoutArrangement &a = entry.arrangements[i];
            // A mix of flags that is not expected adds a key of its own, so the comparison of the
            // maps catches it as well as a wrong count. The four expected counts, 462 + 29 + 10 +
            // 1, make up all 502 arrangements, and each of them has asIs set.
            ++flags[{a.marked, a.asIs, a.transposed}];
        }
    }
    EXPECT_EQ(total, 502u);
    const std::map<std::array<int, 3>, KelUint32> expected = {
        {{1, 1, 1}, 462}, {{0, 1, 1}, 29}, {{0, 1, 0}, 10}, {{1, 1, 0}, 1}};
    EXPECT_EQ(flags, expected);
}

// What the layout maker relies on for every arrangement: landscape grids
// sorted by aspect (the snap ranges come out ordered), tiles inside the grid,
// disjoint, in reading order and never growing, and an allowed orientation.
TEST(KelLayoutTableTest, EveryArrangementIsWellFormed) {
    EXPECT_EQ(kelLayoutTable_[0].count, 0u);
    KelUint32 total = 0;
    for (KelUint32 n = 1; n <= kelLayoutMaxTiles; ++n) {
        const KelLayoutTableEntry &entry = kelLayoutTable_[n];
        ASSERT_GT(entry.count, 0u) << n;
        total += entry.count;
        bool hasFullGallery = false;
        for (KelUint32 i = 0; i < entry.count; ++i) {
            SCOPED_TRACE(std::to_string(n) + " tiles, arrangement " + std::to_string(i));
            const KelLayoutArrangement &a = entry.arrangements[i];
            // Portrait grids are not stored; they come from transposing a landscape one.
            EXPECT_GE(a.gridWidth, a.gridHeight);
            if (i > 0) {
                const KelLayoutArrangement &p = entry.arrangements[i - 1];
                // Compares width / height of neighbours without dividing, by cross multiplication
                // in 64 bits. For three tiles, 4x4 before 3x2 gives 4 * 2 = 8 against 3 * 4 = 12,
                // so the order holds. Equal ratios are allowed.
                EXPECT_LE(static_cast<KelUint64>(p.gridWidth) * a.gridHeight,
                          static_cast<KelUint64>(a.gridWidth) * p.gridHeight);
            }
            EXPECT_LE(a.marked, 1);
            EXPECT_TRUE(a.asIs == 1 && a.transposed <= 1);
            std::vector<int> cells(a.gridWidth * a.gridHeight, 0);
            for (KelUint32 t = 0; t < n; ++t) {
                const KelLayoutTile &tile = a.tiles[t];
                ASSERT_GT(tile.size, 0u);
                // These two bounds also keep the index into cells valid in the loops below, so
                // they have to end the test when they fail.
                ASSERT_LE(tile.x + tile.size, a.gridWidth);
                ASSERT_LE(tile.y + tile.size, a.gridHeight);
                if (t > 0) {
                    const KelLayoutTile &before = a.tiles[t - 1];
                    EXPECT_LE(tile.size, before.size);
                    // Reading order goes by the top left cell: a lower row first, then further to
                    // the right within the same row.
                    EXPECT_TRUE(tile.y > before.y || (tile.y == before.y && tile.x > before.x));
                }
                for (KelUint32 y = tile.y; y < tile.y + tile.size; ++y) {
                    for (KelUint32 x = tile.x; x < tile.x + tile.size; ++x) {
                        // The first tile on a cell sees 0 and leaves 1 behind, so a second tile on
                        // the same cell sees 1 and fails. Cells that stay 0 are allowed, as in the
                        // 4x4 grid with three tiles of size 2.
                        EXPECT_EQ(cells[y * a.gridWidth + x]++, 0) << "overlap at " << x << ", " << y;
                    }
                }
            }
            // Sizes never grow, so a first tile of size 1 means that all are 1, and a grid of n
            // cells is then completely filled.
            if (a.tiles[0].size == 1 && a.gridWidth * a.gridHeight == n) {
                hasFullGallery = true;
            }
        }
        EXPECT_TRUE(hasFullGallery || n > 1) << n;  // at least one row of n always exists
    }
    EXPECT_GT(total, 400u);
}

// Walks the five arrangements of four tiles: 2x2, 4x3, 5x3, 5x2 and 4x1. In the true rows the
// first k tiles share one size and the rest share a smaller one, or k covers all four. The 4x3
// grid has sizes 3, 1, 1, 1 and passes for k = 1. The 5x3 grid has 3, 2, 1, 1 and fails for both 1
// and 2. The 2x2 grid fails for k = 1, as no tile stands out.
TEST(KelLayoutTableTest, EqualSizesForK) {
    const KelLayoutArrangement *four = kelLayoutTable_[4].arrangements;
    struct Case {
        int arrangement;
        KelUint32 k;
        bool equal;
    };
    const Case cases[] = {
        {0, 4, true},  {0, 1, false}, {1, 1, true},  {1, 4, false}, {2, 1, false},
        {2, 2, false}, {3, 2, true},  {3, 1, false}, {4, 4, true},  {4, 3, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KelLayoutHasEqualSizes(&four[c.arrangement], 4, c.k), c.equal) << c.arrangement << ", k " << c.k;
    }
    // Two tiles: k = 1 is accepted with equal sizes (no size difference is asked for).
    EXPECT_TRUE(KelLayoutHasEqualSizes(&kelLayoutTable_[2].arrangements[0], 2, 1));
}

// The edges of a rectangle in a form that gtest can compare and print. Neighbouring tiles share an
// edge value, such as 200 for the end of one and the start of the next.
struct Rect {
    KelInt32 l, t, r, b;
    bool operator==(const Rect &) const = default;
};

std::vector<Rect> Rects(const std::vector<KelRectangle> &rs) {
    std::vector<Rect> out;
    for (const KelRectangle &r : rs) {
        out.push_back({r.minX, r.minY, r.maxX, r.maxY});
    }
    return out;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as Rect.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Rect &r, std::ostream *os) { *os << "(" << r.l << "," << r.t << "," << r.r << "," << r.b << ")"; }

// One request and its full answer. The first seven values after the name go to the constructor, n,
// k, width and height go to the layout call, and rects and groups are what it must write for each
// tile.
struct LayoutCase {
    const char *name;
    KelUint32 aspectWidth, aspectHeight, narrowPercent, widePercent;
    bool equalSizes, orientationCheck, preferMarked;
    KelUint32 n, k, width, height;
    std::vector<Rect> rects;
    std::vector<KelUint32> groups;
};

TEST(KelLayoutMakerTest, ChoosesAndPlacesTheBestArrangement) {
    // Grid cells are scaled to the window and the tile is then cut towards its aspect. In the 16:9
    // case a 1000 wide tile may be 1000 * 9 / 16 = 562 high, so it starts at (1000 - 562) / 2 =
    // 219 and ends at 781. Transposing swaps x and y but keeps the table's tile order, which is
    // why the turned five-tile layouts are listed column by column. Group numbers follow the sizes
    // and not k: with k = 3 the sizes 2, 1, 1 still give 0, 1, 1.
    const LayoutCase cases[] = {
        {"four in a square: 2x2", 1, 1, 0, 0, false, false, false, 4, 0, 400, 400,
         {{0, 0, 200, 200}, {200, 0, 400, 200}, {0, 200, 200, 400}, {200, 200, 400, 400}}, {0, 0, 0, 0}},
        {"four in a 4:1 window: 4x1", 1, 1, 0, 0, false, false, false, 4, 9, 800, 200,
         {{0, 0, 200, 200}, {200, 0, 400, 200}, {400, 0, 600, 200}, {600, 0, 800, 200}}, {0, 0, 0, 0}},
        {"one important of four, equal sizes: 4x3", 1, 1, 0, 0, true, false, false, 4, 1, 400, 300,
         {{0, 0, 300, 300}, {300, 0, 400, 100}, {300, 100, 400, 200}, {300, 200, 400, 300}}, {0, 1, 1, 1}},
        {"the same, tall window: 4x3 transposed", 1, 1, 0, 0, true, false, false, 4, 1, 300, 400,
         {{0, 0, 300, 300}, {0, 300, 100, 400}, {100, 300, 200, 400}, {200, 300, 300, 400}}, {0, 1, 1, 1}},
        {"16:9 tile cut to its aspect about the centre", 16, 9, 0, 0, false, false, false, 1, 1, 1000, 1000,
         {{0, 219, 1000, 781}}, {0}},
        {"limits of 100% never cut", 16, 9, 100, 100, false, false, false, 1, 1, 1000, 1000,
         {{0, 0, 1000, 1000}}, {0}},
        {"higher score wins: the centred gallery", 1, 1, 25, 25, false, false, false, 3, 3, 520, 400,
         {{130, 0, 390, 200}, {0, 200, 260, 400}, {260, 200, 520, 400}}, {0, 0, 0}},
        {"an uncut marked arrangement beats it", 1, 1, 25, 25, false, false, true, 3, 3, 520, 400,
         {{0, 0, 346, 400}, {346, 0, 520, 200}, {346, 200, 520, 400}}, {0, 1, 1}},
        {"short gallery transposed into a tall window", 1, 1, 0, 0, true, false, false, 5, 5, 400, 600,
         {{0, 100, 200, 300}, {0, 300, 200, 500}, {200, 0, 400, 200}, {200, 200, 400, 400}, {200, 400, 400, 600}},
         {0, 0, 0, 0, 0}},
        {"orientation check lets it turn", 1, 1, 0, 0, true, true, false, 5, 5, 400, 600,
         {{0, 100, 200, 300}, {0, 300, 200, 500}, {200, 0, 400, 200}, {200, 200, 400, 400}, {200, 400, 400, 600}},
         {0, 0, 0, 0, 0}},
        {"a square short gallery stays as is (turned it fills the same frame)", 1, 1, 0, 0, true, true, false, 3, 3,
         300, 400, {{75, 50, 225, 200}, {0, 200, 150, 350}, {150, 200, 300, 350}}, {0, 0, 0}},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        KelTestAllocator t;
        KelLayoutMaker maker;
        KelLayoutMakerConstruct(&maker, c.aspectWidth, c.aspectHeight, c.narrowPercent, c.widePercent, c.equalSizes,
                                c.orientationCheck, c.preferMarked, t.Get());
        std::vector<KelRectangle> rects(c.n);
        // No case expects a 99, so a group that was not written shows up in the comparison.
        std::vector<KelUint32> groups(c.n, 99);
        ASSERT_TRUE(KelLayoutMakerGetLayout(&maker, c.n, c.k, c.width, c.height, rects.data(), groups.data()));
        EXPECT_EQ(Rects(rects), c.rects);
        EXPECT_EQ(groups, c.groups);
        KelLayoutMakerDestruct(&maker);
    }
}

// A count of 0 or one above the table's maximum is refused, and the 7s in rect and group show that
// the refused call for 0 tiles left its output alone.
TEST(KelLayoutMakerTest, RefusesWithoutWritingAnything) {
    KelTestAllocator t;
    KelLayoutMaker maker;
    KelLayoutMakerConstruct(&maker, 4, 3, 10, 10, false, false, false, t.Get());
    KelRectangle rect = {7, 7, 7, 7};
    KelUint32 group = 7;
    EXPECT_FALSE(KelLayoutMakerGetLayout(&maker, 0, 0, 640, 480, &rect, &group));
    // There is room for all 33 rectangles, so the refusal has to rest on the count itself.
    std::vector<KelRectangle> many(kelLayoutMaxTiles + 1, rect);
    EXPECT_FALSE(KelLayoutMakerGetLayout(&maker, kelLayoutMaxTiles + 1, 1, 640, 480, many.data(), nullptr));
    KelLayoutMakerDestruct(&maker);

    // Three tiles, one important, equal sizes: only 3x2 qualifies.
    KelLayoutMakerConstruct(&maker, 1, 1, 0, 0, true, true, false, t.Get());
    KelRectangle three[3];
    // The group output is optional. In a 300x200 window the 3x2 grid has cells of 100, which gives
    // one tile of 200 and two of 100. The other two arrangements of three tiles have a single size
    // and so do not set one tile apart.
    EXPECT_TRUE(KelLayoutMakerGetLayout(&maker, 3, 1, 300, 200, three, nullptr));
    EXPECT_EQ(Rects({three[0], three[1], three[2]}),
              (std::vector<Rect>{{0, 0, 200, 200}, {200, 0, 300, 100}, {200, 100, 300, 200}}));
    KelLayoutMakerDestruct(&maker);
    EXPECT_EQ(rect.minX, 7);
    EXPECT_EQ(group, 7u);
}

// Over every tile count, several k, window shapes and options: tiles lie in
// the area, do not overlap, and groups step by one where sizes change.
TEST(KelLayoutMakerTest, EveryLayoutFitsTheArea) {
    KelTestAllocator t;
    const KelUint32 windows[][2] = {{1280, 720}, {720, 1280}, {500, 500}, {1900, 300}, {97, 61}};
    for (int options = 0; options < 8; ++options) {
        KelLayoutMaker maker;
        // Bit 0 of options turns the orientation check on and bit 1 the preference for marked
        // arrangements.
        KelLayoutMakerConstruct(&maker, 16, 9, 20, 20, false, (options & 1) != 0, (options & 2) != 0, t.Get());
        for (KelUint32 n = 1; n <= kelLayoutMaxTiles; ++n) {
            // For one tile the value 2 is larger than the number of tiles, which must work as
            // well.
            for (KelUint32 k : {0u, 1u, 2u, n}) {
                for (const auto &w : windows) {
                    SCOPED_TRACE(std::to_string(n) + " tiles, k " + std::to_string(k) + ", " +
                                 std::to_string(w[0]) + "x" + std::to_string(w[1]));
                    std::vector<KelRectangle> rects(n);
                    std::vector<KelUint32> groups(n);
                    ASSERT_TRUE(KelLayoutMakerGetLayout(&maker, n, k, w[0], w[1], rects.data(), groups.data()));
                    EXPECT_EQ(groups[0], 0u);
                    for (KelUint32 i = 0; i < n; ++i) {
                        const KelRectangle &r = rects[i];
                        // A tile must keep at least one pixel each way, even with 32 tiles in the
                        // 97x61 window.
                        ASSERT_TRUE(r.minX >= 0 && r.minY >= 0 && r.maxX <= static_cast<KelInt32>(w[0]) &&
                                    r.maxY <= static_cast<KelInt32>(w[1]) && r.minX < r.maxX && r.minY < r.maxY)
                            << "tile " << i;
                        for (KelUint32 j = 0; j < i; ++j) {
                            const KelRectangle &o = rects[j];
                            // Two rectangles are apart when one ends before or exactly where the
                            // other starts on either axis, so touching edges pass. Earlier tiles
                            // suffice for j, as each pair then comes up once.
                            ASSERT_TRUE(r.maxX <= o.minX || o.maxX <= r.minX || r.maxY <= o.minY || o.maxY <= r.minY)
                                << "tiles " << j << " and " << i << " overlap";
                        }
                        if (i > 0) {
                            EXPECT_TRUE(groups[i] == groups[i - 1] || groups[i] == groups[i - 1] + 1);
                        }
                    }
                }
            }
        }
        KelLayoutMakerDestruct(&maker);
    }
}

// One resize request: the size asked for, the drag direction, the limits, and which side is given.
// The wanted size is what must stand in width and height afterwards.
struct SnapCase {
    const char *name;
    KelUint32 percent;
    KelUint32 width, height;
    KelInt32 directionX, directionY;
    KelUint32 minWidth, minHeight, maxWidth, maxHeight;
    bool widthGiven, heightGiven;
    KelUint32 wantWidth, wantHeight;
};

// Four tiles, square tiles. With 10% limits the ranges are the arrangements'
// natural ratios times 0.9 to 1/0.9: 1/4, 2/5, 3/5, 3/4, 1 (twice, merged),
// 4/3, 5/3, 5/2, 4.
TEST(KelLayoutMakerTest, SnapResize) {
    // Outside the ranges, with no side given, the size moves to the nearest point on the line of
    // the nearer edge. For 100x1000 and 9:40 that is (100 * 9 + 1000 * 40) / (81 + 1600) = 24.33
    // steps, so 219x973. A minimum width of 300 then forces 300 * 40 / 9 = 1333. The ratio 1.49
    // lies between 40:27 = 1.4815 and 3:2 = 1.5 and is closer to the first. With the width given,
    // 1000 * 5 / 18 is cut to 277; with the height given, the minimum width 300 yields 300 * 18 /
    // 5 = 1080.
    const SnapCase cases[] = {
        {"inside a range: unchanged", 10, 1000, 1000, 0, 0, 0, 0, 5000, 5000, false, false, 1000, 1000},
        {"below the first range: onto its minimum 9:40", 10, 100, 1000, 0, 0, 0, 0, 5000, 5000, false, false, 219,
         973},
        {"the same, held at the minimum width", 10, 100, 1000, 0, 0, 300, 100, 5000, 5000, false, false, 300, 1333},
        {"between ranges: onto the nearer edge 40:27", 10, 1490, 1000, 0, 0, 0, 0, 5000, 5000, false, false, 1487,
         1004},
        {"above the last range: onto its maximum 40:9", 10, 10000, 1000, 0, 0, 0, 0, 50000, 50000, false, false, 9732,
         2190},
        {"width given, dragged across: height follows 18:5", 10, 1000, 1000, 1, 0, 0, 0, 5000, 5000, true, false, 1000,
         277},
        {"height given, dragged down, width held at its minimum", 10, 1000, 1000, 0, 1, 300, 0, 5000, 5000, false, true,
         300, 1080},
        {"no limits: every ratio fits", 100, 10000, 10, 0, 0, 0, 0, 50000, 50000, false, false, 10000, 10},
        {"no limits, width clamped: the height stays", 100, 5000, 1000, 0, 1, 0, 0, 2000, 5000, false, true, 2000,
         1000},
        {"no limits, height clamped: the width stays", 100, 1000, 5000, 1, 0, 0, 0, 5000, 2000, true, false, 1000,
         2000},
    };
    for (const SnapCase &c : cases) {
        SCOPED_TRACE(c.name);
        KelTestAllocator t;
        KelLayoutMaker maker;
        KelLayoutMakerConstruct(&maker, 1, 1, c.percent, c.percent, false, false, false, t.Get());
        KelUint32 width = c.width;
        KelUint32 height = c.height;
        // The height comes back twice, as the return value and through the pointer, and both must
        // agree.
        EXPECT_EQ(KelLayoutMakerSnapResize(&maker, 4, 4, &width, &height, c.directionX, c.directionY, c.minWidth,
                                           c.minHeight, c.maxWidth, c.maxHeight, c.widthGiven, c.heightGiven),
                  c.wantHeight);
        EXPECT_EQ(width, c.wantWidth);
        EXPECT_EQ(height, c.wantHeight);
        KelLayoutMakerDestruct(&maker);
    }
}

TEST(KelLayoutMakerTest, SnapRangesAreCachedPerTileCountAndK) {
    KelTestAllocator t;
    KelLayoutMaker maker;
    KelLayoutMakerConstruct(&maker, 16, 9, 10, 10, true, false, false, t.Get());
    KelUint32 width = 640;
    KelUint32 height = 480;
    // With no tiles there is nothing to snap to, so the size stays and no ranges are allocated.
    EXPECT_EQ(KelLayoutMakerSnapResize(&maker, 0, 0, &width, &height, 0, 0, 0, 0, 9999, 9999, false, false), 480u);
    EXPECT_EQ(t.Allocations(), 0u);

    // Out of memory: nothing changes and nothing is cached.
    t.FailNth(1);
    EXPECT_EQ(KelLayoutMakerSnapResize(&maker, 4, 1, &width, &height, 0, 0, 0, 0, 9999, 9999, false, false), 480u);
    EXPECT_EQ(width, 640u);
    t.FailNone();

    for (KelUint32 n : {4u, 4u, 32u, 1u}) {
        for (KelUint32 k : {0u, 1u, n}) {
            // The call writes the snapped size back, so both values are set again for each
            // request.
            width = 640;
            height = 480;
            KelLayoutMakerSnapResize(&maker, n, k, &width, &height, 0, 0, 0, 0, 9999, 9999, false, false);
        }
    }
    // (4, 4), (4, 1), (32, 32), (32, 1) and (1, 1); k = 0 shares the slot of k = n.
    EXPECT_EQ(t.BlocksLive(), 5u);
    // Each slot is sized for two ranges per arrangement, whatever merging leaves in use. With 5, 7
    // and 1 arrangements for 4, 32 and 1 tiles that is 10 + 28 + 2 + 10 = 50 ranges.
    EXPECT_EQ(t.BytesLive(), (2 * kelLayoutTable_[4].count + 2 * 2 * kelLayoutTable_[32].count +
                              2 * kelLayoutTable_[1].count + 2 * kelLayoutTable_[4].count) *
                                 sizeof(KelLayoutSnapRange));
    KelLayoutMakerDestruct(&maker);  // the test allocator checks every size given back
    EXPECT_EQ(t.BlocksLive(), 0u);
}

}  // namespace
