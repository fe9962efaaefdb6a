/*
 * Checks three small value helpers against figures worked by hand or computed alongside: the
 * pseudo-random generator with the byte source built on it, the bounded printf buffer, and
 * rectangle arithmetic. The random tests keep a second generator or recurrence in step with the
 * code under test, so one draw too many or too few breaks the comparisons that follow. The
 * rectangle tests compare all four edges at once through Rect and Same.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Kel/Utils/KelPrintfBuffer.h"
#include "Kel/Utils/KelPseudoRandom.h"
#include "Kel/Utils/KelRectangle.h"

namespace {

TEST(KelPseudoRandomTest, GeneratorFollowsTheDrand48Recurrence) {
    KelPseudoRandomGenerator g;
    KelPseudoRandomGeneratorConstruct(&g, 0x330E, 0x10000);  // only 16 bits of high count
    EXPECT_EQ(g.high, 0);
    // The first draw returns the upper 32 bits of the seed state before any step: 0x330E >> 16 is
    // 0. The loop therefore steps its own state first and compares afterwards.
    EXPECT_EQ(KelPseudoRandomGeneratorGetUint32(&g), 0u);
    KelUint64 state = 0x330E;
    for (int i = 0; i < 100; ++i) {
        // The product can pass 64 bits, but unsigned wrap-around leaves the low 48 bits right, and
        // the mask keeps just those.
        state = (state * 0x5DEECE66DULL + 0xB) & 0xFFFFFFFFFFFFULL;
        ASSERT_EQ(KelPseudoRandomGeneratorGetUint32(&g), static_cast<KelUint32>(state >> 16));
    }
    KelPseudoRandomGenerator copy;
    KelPseudoRandomGeneratorConstructCopy(&copy, &g);
    EXPECT_EQ(KelPseudoRandomGeneratorGetUint32(&copy), KelPseudoRandomGeneratorGetUint32(&g));
}

TEST(KelPseudoRandomTest, SimulatorFillsLittleEndianWords) {
    KelPseudoRandomGenerator g;
    KelPseudoRandomGeneratorConstruct(&g, 0x12345678, 0xABCD);
    KelUint32 first = KelPseudoRandomGeneratorGetUint32(&g);
    KelUint32 second = KelPseudoRandomGeneratorGetUint32(&g);

    KelPseudoRandomSimulator sim;
    KelPseudoRandomSimulatorConstruct(&sim, 0x12345678, 0xABCD);
    // Six bytes need one whole word and half of the next. The seventh byte is a guard that must
    // still hold 0xEE afterwards.
    KelUint8 bytes[7] = {0, 0, 0, 0, 0, 0, 0xEE};
    EXPECT_TRUE(KelRandomSourceGenerateBytes(KelPseudoRandomSimulatorGetBase(&sim), bytes, 6));
    const KelUint8 want[7] = {KelUint8(first), KelUint8(first >> 8), KelUint8(first >> 16), KelUint8(first >> 24),
                              KelUint8(second), KelUint8(second >> 8), 0xEE};
    EXPECT_EQ(std::memcmp(bytes, want, 7), 0);
    // The unused half of the second word is dropped, not saved: both generators have made two
    // draws, so their third must agree.
    EXPECT_EQ(KelPseudoRandomGeneratorGetUint32(&sim.generator), KelPseudoRandomGeneratorGetUint32(&g));
}

TEST(KelPrintfBufferTest, CountsWhatDidNotFit) {
    char buf[8];
    KelPrintfBuffer pb;
    KelPrintfBufferConstruct(&pb, buf, sizeof buf);
    EXPECT_EQ(KelPrintfBufferAppendFormatted(&pb, "%d-", 12), 3);
    // Of these 6 characters only 4 fit beside "12-" and the terminator, yet the return value and
    // the running length (3 + 6 = 9) count them all.
    EXPECT_EQ(KelPrintfBufferAppendFormatted(&pb, "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "12-abcd");  // cut, terminated
    EXPECT_EQ(KelPrintfBufferGetStringLength(&pb), 9u);
    EXPECT_EQ(KelPrintfBufferAppendFormatted(&pb, "%s", "xy"), 2);  // no room left: only counted
    EXPECT_EQ(KelPrintfBufferGetStringLength(&pb), 11u);
    EXPECT_STREQ(buf, "12-abcd");
}

KelRectangle Rect(KelInt32 l, KelInt32 t, KelInt32 r, KelInt32 b) {
    KelRectangle x;
    // Relies on the constructor returning its first argument; the result is copied out before x
    // goes away.
    return *KelRectangleConstructMinAndMax(&x, l, t, r, b);
}

bool Same(const KelRectangle &a, const KelRectangle &b) { return KelRectangleEqual(&a, &b); }

TEST(KelRectangleTest, ConstructMoveAndResize) {
    KelRectangle r;
    KelRectangleConstruct(&r, 10, 20, 30, 40);
    EXPECT_TRUE(Same(r, Rect(10, 20, 40, 60)));
    KelRectangleConstructMaxAndSize(&r, 40, 60, 30, 40);
    EXPECT_EQ(r.minX, 10);
    EXPECT_EQ(r.minY, 20);
    KelRectangleMoveToMax(&r, 0, 0);
    EXPECT_TRUE(Same(r, Rect(-30, -40, 0, 0)));
    KelRectangleMoveTo(&r, 5, 5);
    EXPECT_TRUE(Same(r, Rect(5, 5, 35, 45)));
    // The max corner (35, 45) stays put, so min becomes 35 - 10 and 45 - 10. ResizeFromMin then
    // holds min and moves max instead.
    KelRectangleResizeFromMax(&r, 10, 10);
    EXPECT_TRUE(Same(r, Rect(25, 35, 35, 45)));
    KelRectangleResizeFromMin(&r, 1, 2);
    EXPECT_TRUE(Same(r, Rect(25, 35, 26, 37)));
    KelRectangleSetWidth(&r, 4);
    KelRectangleSetHeight(&r, 6);
    EXPECT_EQ(KelRectangleGetWidth(&r), 4);
    EXPECT_EQ(KelRectangleGetHeight(&r), 6);
    EXPECT_EQ(KelRectangleGetLeft(&r), 25);

    // Both edges are inside.
    KelRectangle c = Rect(0, 0, 10, 10);
    // Width is max - min, so this rectangle has width 10 and yet accepts the 11 columns 0 to 10.
    EXPECT_TRUE(KelRectangleContains(&c, 0, 0));
    EXPECT_TRUE(KelRectangleContains(&c, 10, 10));
    EXPECT_FALSE(KelRectangleContains(&c, 11, 5));
    EXPECT_FALSE(KelRectangleContains(&c, 5, -1));
}

TEST(KelRectangleTest, Intersect) {
    struct Case {
        KelRectangle a, b, want;
    };
    const Case cases[] = {
        {Rect(0, 0, 10, 10), Rect(5, 5, 20, 20), Rect(5, 5, 10, 10)},
        {Rect(0, 0, 10, 10), Rect(2, 3, 4, 5), Rect(2, 3, 4, 5)},
        {Rect(0, 0, 10, 10), Rect(20, 0, 30, 10), Rect(20, 0, 20, 10)},  // disjoint: zero width
        {Rect(0, 0, 10, 10), Rect(0, 20, 10, 30), Rect(0, 20, 10, 20)},  // zero height
    };
    for (const Case &c : cases) {
        KelRectangle out;
        // In the third case the left edge is the larger min, 20, and the right edge would be 10;
        // it is raised to 20, so a size never comes out negative.
        KelRectangleIntersect(&c.a, &c.b, &out);
        EXPECT_TRUE(KelRectangleEqual(&out, &c.want))
            << out.minX << "," << out.minY << "," << out.maxX << "," << out.maxY;
    }
}

// With inside set one side shrinks, otherwise the other side grows, about the same centre.
// Fractions are cut: 100 * 16 / 9 gives width 177, half of it is 88, so the edges are 50 - 88 =
// -38 and -38 + 177 = 139.
TEST(KelRectangleTest, ResizeToAspectRatio) {
    struct Case {
        KelRectangle in;
        KelUint32 a, b;
        bool inside;
        KelRectangle want;
    };
    const Case cases[] = {
        {Rect(0, 0, 100, 100), 16, 9, true, Rect(0, 22, 100, 78)},
        {Rect(0, 0, 100, 100), 16, 9, false, Rect(-38, 0, 139, 100)},
        {Rect(0, 0, 160, 90), 1, 1, true, Rect(35, 0, 125, 90)},
        {Rect(0, 0, 160, 90), 1, 1, false, Rect(0, -35, 160, 125)},
        {Rect(0, 0, 160, 90), 16, 9, true, Rect(0, 0, 160, 90)},  // already the ratio
        {Rect(-100, -50, 100, 50), 4, 3, true, Rect(-66, -50, 67, 50)},
        {Rect(1, 2, 3, 4), 0, 9, true, Rect(1, 2, 3, 4)},  // no ratio: unchanged
        {Rect(1, 2, 3, 4), 9, 0, false, Rect(1, 2, 3, 4)},
    };
    for (const Case &c : cases) {
        KelRectangle r = c.in;
        KelRectangleResizeToAspectRatio(&r, c.a, c.b, c.inside);
        EXPECT_TRUE(KelRectangleEqual(&r, &c.want))
            << c.a << ":" << c.b << " -> " << r.minX << "," << r.minY << "," << r.maxX << "," << r.maxY;
    }
}

}  // namespace
