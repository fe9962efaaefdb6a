// Fonts: glyph files written by the test's own writer and read back, the
// refusals, lazy outlines, the built-in tables and the default font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Ui/KelFont.h"
#include "Kel/Ui/KelFontTable.h"
#include "Kel/Testing/KelTestTkfWriter.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// Writes glyph files to the temporary directory, loads them with KelFontConstruct and compares the
// result with what was written or with the built-in tables. Box and SmallFont make fonts whose
// numbers the tests can work out, and Write stores the bytes under a fresh path that tear-down
// removes. A loaded font has its metrics at once but reads an outline from the file on first use,
// so several tests depend on the order of their calls. The other tests read the built-in tables
// directly, damage files, make allocations fail, or follow the default font, which affects only
// fonts built after it is set.
class FontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The core modules stay up for the whole program: other suites here
        // use the default allocator without starting them.
        static const bool started = KelUtilsInitialize() && KelOsInitialize() && KelFileInitialize();
        ASSERT_TRUE(started);
        ASSERT_TRUE(KelFontInitialize());
        alloc_ = KelMallocAllocatorGetDefault();
    }
    void TearDown() override {
        KelFontUninitialize();
        for (const std::string &p : files_) {
            std::remove(p.c_str());
        }
    }
    std::string Write(const std::vector<std::uint8_t> &bytes) {
        // The process id keeps two runs apart and the number of files so far keeps one test's
        // files apart: kelfont-<pid>-0.tkf, then -1.
        std::string path = ::testing::TempDir() + "kelfont-" + std::to_string(getpid()) + "-" +
                           std::to_string(files_.size()) + ".tkf";
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    KelAllocator *alloc_ = nullptr;
    std::vector<std::string> files_;
};

keltest::TkfGlyph Box(float advance, int triangles) {
    keltest::TkfGlyph g;
    g.metrics = {0.0625f, -0.125f, 0.5f, 0.625f, advance};
    for (int t = 0; t < triangles; ++t) {
        for (int v = 0; v < 6; ++v) {
            // A triangle is three points of two bytes. Byte v of triangle t is t × 7 + v × 40, so
            // triangle 1 starts with 7; with 8 triangles the largest is 7 × 7 + 5 × 40 = 249,
            // which still fits a byte.
            g.outline.push_back(static_cast<std::uint8_t>(t * 7 + v * 40));
        }
    }
    return g;
}

keltest::TkfFont SmallFont() {
    keltest::TkfFont f;
    // Tests count on these: a default glyph of 8 triangles (48 bytes), a space without an outline,
    // no glyph at 0x43, and 0x416 on a different page from the Latin letters.
    f.defaultGlyph = Box(0.5f, 8);
    f.glyphs[0x20] = Box(0.25f, 0);
    f.glyphs[0x41] = Box(0.5f, 2);
    f.glyphs[0x42] = Box(0.5625f, 3);
    f.glyphs[0x416] = Box(0.75f, 1);
    return f;
}

// The glyph file at path holds exactly the built-in font.
void ExpectBuiltInFont(const std::string &path, KelAllocator *alloc) {
    KelFont loaded;
    ASSERT_NE(KelFontConstruct(&loaded, path.c_str(), 0, alloc), nullptr);
    KelFont builtIn;
    // A null path gives the built-in font only while no default font is set, so this helper must
    // run before any KelFontSetDefault.
    KelFontConstruct(&builtIn, nullptr, 0, alloc);
    // Files store whole counts of 1/4096 em, so half a step is the most that rounding can add.
    EXPECT_NEAR(KelFontGetAscent(&loaded), KelFontGetAscent(&builtIn), 1.0 / 8192);
    EXPECT_NEAR(KelFontGetDescent(&loaded), KelFontGetDescent(&builtIn), 1.0 / 8192);
    EXPECT_STREQ(KelFontGetTypeface(&loaded), path.c_str());
    EXPECT_STREQ(KelFontGetTypeface(&builtIn), "System");
    for (KelUint c = 0; c <= 0x10000; ++c) {  // 0x10000 truncates to 0
        SCOPED_TRACE(c);
        ASSERT_EQ(KelFontHasGlyph(&loaded, c), KelFontHasGlyph(&builtIn, c));
        const KelGlyph *a = KelFontGetGlyph(&loaded, c);
        const KelGlyph *b = KelFontGetGlyph(&builtIn, c);
        // A null glyph means its outline could not be read, so this also proves that the file
        // yields every outline.
        ASSERT_NE(a, nullptr);
        // Walks the five metrics as an array from xMin on, which relies on them being adjacent
        // floats in KelGlyphMetrics.
        const float *ma = &a->metrics.xMin;
        const float *mb = &b->metrics.xMin;
        for (int i = 0; i < 5; ++i) {
            ASSERT_NEAR(ma[i], mb[i], 1.0 / 8192);
        }
        ASSERT_EQ(a->outlineSize, b->outlineSize);
        ASSERT_EQ(std::vector<KelUint8>(a->outline, a->outline + a->outlineSize),
                  std::vector<KelUint8>(b->outline, b->outline + b->outlineSize));
        // The metrics call points into the same glyph and hands out no copy.
        ASSERT_EQ(KelFontGetGlyphMetrics(&loaded, c), &a->metrics);
    }
    KelFontDestruct(&loaded);
    KelFontDestruct(&builtIn);
}

TEST_F(FontTest, BuiltInTablesWrittenAndReadBackAreIdentical) {
    keltest::TkfFont f;
    f.ascent = kelFontBuiltInAscent;
    f.descent = kelFontBuiltInDescent;
    auto toTkf = [](const KelGlyph *g) {
        keltest::TkfGlyph t;
        t.metrics = g->metrics;
        t.outline.assign(g->outline, g->outline + g->outlineSize);
        return t;
    };
    f.defaultGlyph = toTkf(KelFontTableGetDefaultGlyph());
    for (KelUint c = 0; c < kelFontTableSize; ++c) {
        if (KelFontTableHasGlyph(c)) {
            // Only code units the table really has are written; the others have to reach the
            // default glyph in the loaded font just as they do in the built-in one.
            f.glyphs[static_cast<KelUint16>(c)] = toTkf(KelFontTableGetGlyph(c));
        }
    }
    const std::string path = Write(keltest::WriteTkf(f));
    ExpectBuiltInFont(path, alloc_);
}

#ifdef KEL_SYSTEM_FONT_PATH
// The program's system font, written by the build beside its sounds: there,
// and the built-in font glyph for glyph.
TEST_F(FontTest, ProgramsSystemFontIsTheBuiltInFont) { ExpectBuiltInFont(KEL_SYSTEM_FONT_PATH, alloc_); }
#endif

TEST_F(FontTest, BuiltInCoverageIsExactlyTheFontsCodeUnits) {
    KelUint count = 0;
    for (KelUint c = 0; c < 0x10000; ++c) {
        // Scans all 16-bit values and not just the table's size, so a stray glyph beyond the table
        // would be counted too.
        count += KelFontTableHasGlyph(c) ? 1 : 0;
    }
    EXPECT_EQ(count, 542u);
    // The two lists pin the ends of the ranges, which a bare count can't: 0x20 is in and 0x1F out,
    // 0x7E in and 0x7F out, 0x17F in and 0x180 out.
    const KelUint present[] = {0x20, 0x7E, 0xA0, 0x17F, 0x192, 0x1CE, 0x1DC, 0x2DD, 0x323, 0x38C, 0x3CE, 0x401,
                               0x45F, 0x4E9};
    const KelUint absent[] = {0x1F, 0x7F, 0x9F, 0x180, 0x1CF, 0x1D1, 0x302, 0x3A2, 0x400, 0x40D, 0x450, 0x500};
    for (KelUint c : present) {
        EXPECT_TRUE(KelFontTableHasGlyph(c)) << std::hex << c;
    }
    for (KelUint c : absent) {
        EXPECT_FALSE(KelFontTableHasGlyph(c)) << std::hex << c;
        // A code unit without a glyph gives the default glyph and not null, so callers can use the
        // result directly.
        EXPECT_EQ(KelFontTableGetGlyph(c), KelFontTableGetDefaultGlyph()) << std::hex << c;
    }
    for (KelUint c : {0x20u, 0xA0u}) {
        const KelGlyph *space = KelFontTableGetGlyph(c);
        EXPECT_EQ(space->outline, nullptr);
        EXPECT_EQ(space->outlineSize, 0u);
        EXPECT_FLOAT_EQ(space->metrics.advance, 0.223145f);
    }
    const KelGlyph *d = KelFontTableGetDefaultGlyph();
    EXPECT_EQ(d->outlineSize, 8u * 6);
    EXPECT_FLOAT_EQ(d->metrics.xMin, 0.081055f);
    EXPECT_FLOAT_EQ(d->metrics.xMax, 0.434082f);
    EXPECT_FLOAT_EQ(d->metrics.yMax, 0.613281f);
    EXPECT_FLOAT_EQ(d->metrics.advance, 0.515625f);
    for (KelUint c = 0; c < kelFontTableSize; ++c) {
        EXPECT_LE(KelFontTableGetGlyph(c)->outlineSize, 972u);
        // Whole triangles of 6 bytes, so loops that step by 6 end exactly at the size; the limit
        // of 972 bytes is 162 triangles.
        EXPECT_EQ(KelFontTableGetGlyph(c)->outlineSize % 6, 0u);
    }
}

// Whether the point (x, y), in the glyph's bytes, lies inside one of its
// triangles.
bool Covers(const KelGlyph *g, int x, int y) {
    for (KelUint32 i = 0; i + 6 <= g->outlineSize; i += 6) {
        const KelUint8 *t = g->outline + i;
        int sides = 0;
        for (int k = 0; k < 3; ++k) {
            // Edge k runs from point k to the next; the remainder by 6 leads the last edge back to
            // the first point, since for k = 2 the indexes are 0 and 1.
            const int ax = t[2 * k], ay = t[2 * k + 1];
            const int bx = t[(2 * k + 2) % 6], by = t[(2 * k + 3) % 6];
            // The sign tells on which side of the edge the point lies. For (0,0), (10,0), (0,10)
            // and the point (2,2) the values are 20, 60 and 20, so sides becomes 3.
            const int cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
            sides += cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        }
        // Three equal signs mean inside, whichever way the triangle winds. A point on an edge
        // gives a 0 and does not count, so the sample points must lie off the edges.
        if (sides == 3 || sides == -3) {
            return true;
        }
    }
    return false;
}

TEST_F(FontTest, BuiltInGlyphsFollowTheMetricsRules) {
    const float unit = 1.0f / 4096;
    for (const KelFontTableRange &r : kelFontTableCoverage) {
        for (KelUint c = r.first; c <= r.last; ++c) {
            // Spaces have no outline and would fail the box checks below.
            if (KelFontTableIsSpace(c)) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << c);
            const KelGlyph *g = KelFontTableGetGlyph(c);
            const KelGlyphMetrics &m = g->metrics;
            ASSERT_NE(g, KelFontTableGetDefaultGlyph());
            ASSERT_NE(g->outline, nullptr);
            EXPECT_GT(g->outlineSize, 0u);
            EXPECT_LE(g->outlineSize, kelFontTableMaxOutlineSize);
            EXPECT_EQ(g->outlineSize % 6, 0u);
            // Zero means that nothing is left to read from a file, which holds for built-in glyphs
            // from the start.
            EXPECT_EQ(g->outlinePosition, 0u);
            // Boxes inside the line, advances of a text font; every value a
            // whole count of 1/4096 em, so glyph files hold it exactly.
            EXPECT_LT(m.xMin, m.xMax);
            EXPECT_LT(m.yMin, m.yMax);
            EXPECT_GE(m.yMin, kelFontBuiltInDescent);
            EXPECT_LE(m.yMax, kelFontBuiltInAscent);
            EXPECT_GE(m.advance, 0.0f);
            EXPECT_LT(m.advance, 1.0f);
            for (float v : {m.xMin, m.yMin, m.xMax, m.yMax, m.advance}) {
                EXPECT_EQ(v / unit, std::nearbyint(v / unit)) << v;
            }
            // The triangles reach every edge of the box and none is empty.
            int lo[2] = {255, 255}, hi[2] = {0, 0};
            for (KelUint32 i = 0; i < g->outlineSize; i += 6) {
                const KelUint8 *t = g->outline + i;
                // Twice the signed area: (0,0), (5,5), (10,10) gives 5 × 10 - 5 × 10 = 0, a
                // triangle without any surface.
                EXPECT_NE((t[2] - t[0]) * (t[5] - t[1]) - (t[3] - t[1]) * (t[4] - t[0]), 0) << i;
                for (int k = 0; k < 6; ++k) {
                    // Even bytes are x and odd bytes are y, so index 0 collects the horizontal
                    // limits and index 1 the vertical ones.
                    lo[k % 2] = std::min<int>(lo[k % 2], t[k]);
                    hi[k % 2] = std::max<int>(hi[k % 2], t[k]);
                }
            }
            // Outline bytes run from 0 to 255 across the glyph's box; a shape that missed an end
            // would come out smaller than its metrics say.
            EXPECT_EQ(lo[0], 0);
            EXPECT_EQ(lo[1], 0);
            EXPECT_EQ(hi[0], 255);
            EXPECT_EQ(hi[1], 255);
        }
    }
    // Capitals stand on the baseline about 0.613 em high (round letters
    // overshoot a little); descenders go below it; lower case is shorter.
    for (KelUint c : {0x41u, 0x48u, 0x4Fu, 0x5Au, 0x391u, 0x3A9u, 0x410u, 0x42Fu}) {
        const KelGlyphMetrics &m = KelFontTableGetGlyph(c)->metrics;
        EXPECT_NEAR(m.yMax, 0.613281f, 0.012f) << std::hex << c;
        EXPECT_NEAR(m.yMin, 0.0f, 0.012f) << std::hex << c;
    }
    for (KelUint c : {0x67u, 0x70u, 0x79u, 0x3C1u, 0x443u}) {
        EXPECT_LT(KelFontTableGetGlyph(c)->metrics.yMin, -0.1f) << std::hex << c;
    }
    EXPECT_LT(KelFontTableGetGlyph('x')->metrics.yMax, 0.5f);
    EXPECT_GT(KelFontTableGetGlyph('W')->metrics.advance, KelFontTableGetGlyph('i')->metrics.advance);
    // The tessellation fills the shape and leaves its counters open.
    const struct {
        KelUint codeUnit;
        // Positions in outline bytes, with small y at the foot of the glyph: the A is open at
        // (128, 4), between its legs, and inked at (6, 4), in the left one.
        int x, y;
        bool inked;
    } points[] = {
        {'O', 128, 128, false}, {'O', 4, 128, true},   {'o', 128, 128, false}, {'0', 128, 128, false},
        {'I', 128, 128, true},  {'l', 128, 128, true}, {'.', 128, 128, true},  {'B', 20, 128, true},
        {'A', 128, 4, false},   {'A', 6, 4, true},     {0x424, 128, 128, true}, {0x3B8, 128, 40, false},
    };
    for (const auto &p : points) {
        EXPECT_EQ(Covers(KelFontTableGetGlyph(p.codeUnit), p.x, p.y), p.inked)
            << "U+" << std::hex << p.codeUnit << " at " << std::dec << p.x << "," << p.y;
    }
}

TEST_F(FontTest, LoadsMetricsAndReadsOutlinesOnFirstUse) {
    const std::string path = Write(keltest::WriteTkf(SmallFont()));
    KelFont font;
    ASSERT_NE(KelFontConstruct(&font, path.c_str(), 7, alloc_), nullptr);
    // The style 7 passed above is not kept: a font loaded from a file reports 0.
    EXPECT_EQ(KelFontGetStyle(&font), 0);
    EXPECT_FLOAT_EQ(KelFontGetAscent(&font), 0.75f);
    EXPECT_FLOAT_EQ(KelFontGetDescent(&font), -0.25f);
    KelFontImpl *impl = KelFontGetImpl(&font);
    // A page covers 128 code units, so 0x42 is entry 0x42 of page 0. The entry is read directly
    // because KelFontGetGlyph would load the outline.
    KelGlyph *b = impl->pages[0][0x42];
    ASSERT_NE(b, nullptr);
    // A position other than 0 with a null outline is the state of a glyph whose outline is still
    // in the file.
    EXPECT_NE(b->outlinePosition, 0u);
    EXPECT_EQ(b->outline, nullptr);
    EXPECT_FLOAT_EQ(KelFontGetGlyphMetrics(&font, 0x42)->advance, 0.5625f);
    EXPECT_EQ(b->outline, nullptr);  // metrics never read the file
    const KelGlyph *g = KelFontGetGlyph(&font, 0x42);
    ASSERT_EQ(g, b);
    // Three triangles of 6 bytes; byte 6 is the first of triangle 1, so Box made it 1 × 7 + 0 × 40
    // = 7.
    EXPECT_EQ(g->outlineSize, 18u);
    EXPECT_EQ(g->outline[6], 7u);
    // Back to 0 once the outline is in memory, so the file is not read again for this glyph.
    EXPECT_EQ(g->outlinePosition, 0u);
    const KelGlyph *space = KelFontGetGlyph(&font, 0x20);
    EXPECT_EQ(space->outline, nullptr);
    EXPECT_EQ(space->outlineSize, 0u);
    EXPECT_FLOAT_EQ(space->metrics.advance, 0.25f);
    // A missing code unit, and a code unit truncated to its low 16 bits.
    EXPECT_EQ(KelFontGetGlyph(&font, 0x43), &impl->defaultGlyph);
    EXPECT_EQ(impl->defaultGlyph.outlineSize, 48u);
    EXPECT_EQ(KelFontGetGlyph(&font, 0x10416), KelFontGetGlyph(&font, 0x416));
    // An empty text lacks no glyph, so the answer is true.
    EXPECT_TRUE(KelFontHasGlyphs(&font, ""));
    EXPECT_TRUE(KelFontHasGlyphs(&font, "AB \xD0\x96"));
    EXPECT_FALSE(KelFontHasGlyphs(&font, "ABC"));
    // The byte 0xFF never occurs in UTF-8, so malformed text is answered with false although the A
    // is there.
    EXPECT_FALSE(KelFontHasGlyphs(&font, "A\xFF"));
    const KelUint16 wide[] = {0x41, 0x416, 0};
    EXPECT_TRUE(KelFontHasGlyphsWide(&font, wide));
    KelFont copy;
    KelFontConstructCopy(&copy, &font);
    EXPECT_TRUE(KelFontEqual(&copy, &font));
    KelFontDestruct(&font);
    // The copy shares the loaded font and keeps it alive after the original is destructed.
    EXPECT_FLOAT_EQ(KelFontGetGlyphMetrics(&copy, 0x416)->advance, 0.75f);
    KelFontDestruct(&copy);
}

TEST_F(FontTest, RefusesBrokenFiles) {
    struct Case {
        const char *name;
        std::function<void(std::vector<std::uint8_t> *)> breakIt;
    };
    const std::vector<std::uint8_t> good = keltest::WriteTkf(SmallFont());
    // Page entries of 4 bytes start at offset 16, so page 8 (U+0400) is at 16 + 4 × 8 = 48. The
    // 512 pages end at 16 + 4 × 512 = 2064, where the first page's own glyph entries begin.
    const Case cases[] = {
        {"another magic", [](auto *b) { (*b)[3] = '?'; }},
        {"version 2", [](auto *b) { (*b)[4] = 2; }},
        {"version 0", [](auto *b) { (*b)[4] = 0; }},
        {"header cut short", [](auto *b) { b->erase(b->begin() + 2000, b->end()); }},
        {"empty file", [](auto *b) { b->clear(); }},
        {"page past the end", [](auto *b) { keltest::SetU32(b, 16 + 4 * 8, 0x7FFFFFF0); }},
        {"page cut short", [](auto *b) { keltest::SetU32(b, 16 + 4 * 8, static_cast<std::uint32_t>(b->size() - 100)); }},
        {"glyph past the end", [](auto *b) { keltest::SetU32(b, 2064 + 4 * 0x41, 0xFFFFFFFF); }},
        {"default glyph past the end", [](auto *b) { keltest::SetU32(b, 12, static_cast<std::uint32_t>(b->size())); }},
        {"default glyph triangles cut", [](auto *b) { b->pop_back(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so a refusal comes from that one change.
        std::vector<std::uint8_t> bytes = good;
        c.breakIt(&bytes);
        KelTestAllocator t;
        KelFont font;
        EXPECT_EQ(KelFontConstruct(&font, Write(bytes).c_str(), 0, t.Get()), nullptr);
        // A refused construction has to free what it took by itself, as there is no font to
        // destruct; the allocator is new for each case, so the count is that case's alone.
        EXPECT_EQ(t.BlocksLive(), 0u);
    }
    KelFont font;
    EXPECT_EQ(KelFontConstruct(&font, "/nonexistent/System.tkf", 0, alloc_), nullptr);
}

TEST_F(FontTest, TruncatedGlyphLoadsAndFailsOnlyItsFirstRead) {
    keltest::TkfFont f = SmallFont();
    f.truncateGlyph = 0x42;
    KelFont font;
    // Loading reads no outlines, so the cut one goes unnoticed here.
    ASSERT_NE(KelFontConstruct(&font, Write(keltest::WriteTkf(f)).c_str(), 0, alloc_), nullptr);
    EXPECT_TRUE(KelFontHasGlyph(&font, 0x42));
    // The failed read is reported once, as null. After that the glyph counts as one without an
    // outline, like a space, and keeps its metrics.
    EXPECT_EQ(KelFontGetGlyph(&font, 0x42), nullptr);
    const KelGlyph *again = KelFontGetGlyph(&font, 0x42);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->outline, nullptr);
    EXPECT_EQ(again->outlineSize, 0u);
    EXPECT_FLOAT_EQ(again->metrics.advance, 0.5625f);
    EXPECT_NE(KelFontGetGlyph(&font, 0x41), nullptr);
    KelFontDestruct(&font);
}

TEST_F(FontTest, EmptyPageFallsBackToTheDefaultGlyph) {
    keltest::TkfFont f = SmallFont();
    f.emptyPageTable = 8;  // U+0400..U+047F
    KelFont font;
    ASSERT_NE(KelFontConstruct(&font, Write(keltest::WriteTkf(f)).c_str(), 0, alloc_), nullptr);
    EXPECT_EQ(KelFontGetImpl(&font)->pages[8], nullptr);
    EXPECT_FALSE(KelFontHasGlyph(&font, 0x416));
    // 0x416 / 128 gives page 8, which is empty here, so the lookup ends at the default glyph; its
    // advance is 0.5, not the 0.75 SmallFont gave 0x416.
    EXPECT_EQ(KelFontGetGlyph(&font, 0x416), &KelFontGetImpl(&font)->defaultGlyph);
    EXPECT_FLOAT_EQ(KelFontGetGlyphMetrics(&font, 0x416)->advance, 0.5f);
    EXPECT_TRUE(KelFontHasGlyph(&font, 0x41));
    KelFontDestruct(&font);
}

TEST_F(FontTest, LoadingFailsCleanlyAtEachAllocation) {
    const std::string path = Write(keltest::WriteTkf(SmallFont()));
    KelTestAllocator t;
    const size_t failures = keltest::FailEachAllocation(&t, [&](size_t) {
        KelFont font;
        // False reports a refused load to the helper; a load that succeeds must be destructed
        // here, or its blocks would stay with the test allocator.
        if (!KelFontConstruct(&font, path.c_str(), 0, t.Get())) {
            return false;
        }
        KelFontDestruct(&font);
        return true;
    });
    // Ensures that the run really met several separate allocations, so the failures covered more
    // than the first step of loading.
    EXPECT_GT(failures, 4u);
}

TEST_F(FontTest, DefaultFontIsTakenWhenAFontIsBuilt) {
    KelFont before;
    KelFontConstruct(&before, nullptr, 0, alloc_);
    // A null impl marks a font that answers from the built-in tables; it keeps doing so even when
    // a default font is set later.
    EXPECT_EQ(KelFontGetImpl(&before), nullptr);
    EXPECT_STREQ(KelFontGetTypeface(&before), "System");
    EXPECT_TRUE(KelFontHasGlyph(&before, 0x41));
    EXPECT_FALSE(KelFontHasGlyph(&before, 0x500));
    KelFont loaded;
    ASSERT_NE(KelFontConstruct(&loaded, Write(keltest::WriteTkf(SmallFont())).c_str(), 0, alloc_), nullptr);
    KelFontSetDefault(&loaded);
    KelFont after;
    KelFontConstruct(&after, nullptr, 0, alloc_);
    EXPECT_TRUE(KelFontEqual(&after, &loaded));
    EXPECT_FALSE(KelFontEqual(&before, &loaded));
    // The order agrees with equality: two handles on the same font are not less than each other.
    EXPECT_FALSE(KelFontLess(&after, &loaded));
    KelFontDestruct(&loaded);
    KelFontDestruct(&after);  // the default keeps the font alive
    KelFont again;
    KelFontConstruct(&again, nullptr, 0, alloc_);
    // The 0.75 is the written file's ascent, so the default still serves new fonts after both
    // earlier handles are gone.
    EXPECT_FLOAT_EQ(KelFontGetAscent(&again), 0.75f);
    KelFontDestruct(&again);
    KelFontDestruct(&before);
}

}  // namespace
