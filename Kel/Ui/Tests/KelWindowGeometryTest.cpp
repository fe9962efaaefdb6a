// Where a window draws its picture: scaling modes, the aspect correction,
// centring and dragging of overflowing pictures, following the picture, the
// aspect rule and anchored children.
#include <gtest/gtest.h>

#include "Kel/Ui/KelWindowGeometry.h"

namespace {

// Expected values as position and size, since KelRectangle is compared through its getters and not
// by its edges.
struct Rect {
    KelInt32 left, top, width, height;
};

void ExpectRect(const KelRectangle &r, Rect e) {
    EXPECT_EQ(KelRectangleGetLeft(&r), e.left);
    EXPECT_EQ(KelRectangleGetTop(&r), e.top);
    EXPECT_EQ(KelRectangleGetWidth(&r), e.width);
    EXPECT_EQ(KelRectangleGetHeight(&r), e.height);
}

TEST(WindowGeometry, PlacesPicturesByScalingMode) {
    struct Case {
        const char *name;
        KelInt scaling;
        KelInt32 clientW, clientH;
        KelUint32 w, h, num, den;
        // The numerator and denominator give the shape of a pixel and scale the width: 640 * 4 / 3
        // = 853. A zero denominator counts as 1:1.
        Rect expected;
        bool overflow;
    };
    // Zoom takes the largest whole factor that fits both ways: 1000 / 320 and 600 / 180 both give
    // 3, so 960 x 540, centred at 20, 30. A factor of 0 falls back to native size. Fit takes the
    // smaller scale, 640 * 300 / 360 = 533 wide; fill takes the larger, 360 * 800 / 640 = 450
    // high, with (300 - 450) / 2 = -75 as its top. Fractions are dropped.
    const Case cases[] = {
        {"zoom x3", KEL_WINDOW_SCALING_ZOOM, 1000, 600, 320, 180, 1, 1, {20, 30, 960, 540}, false},
        {"zoom 0 keeps native, overflows", KEL_WINDOW_SCALING_ZOOM, 300, 200, 320, 180, 1, 1, {-10, 10, 320, 180}, true},
        {"native", KEL_WINDOW_SCALING_NATIVE, 640, 480, 320, 240, 1, 1, {160, 120, 320, 240}, false},
        {"fit, bars left and right", KEL_WINDOW_SCALING_FIT, 800, 300, 640, 360, 1, 1, {133, 0, 533, 300}, false},
        {"fill, overflows vertically", KEL_WINDOW_SCALING_FILL, 800, 300, 640, 360, 1, 1, {0, -75, 800, 450}, true},
        {"unknown mode fills", 9, 800, 300, 640, 360, 1, 1, {0, -75, 800, 450}, true},
        {"4:3 pixels widen 640 to 853", KEL_WINDOW_SCALING_NATIVE, 1000, 480, 640, 480, 4, 3, {73, 0, 853, 480}, false},
        {"aspect 0/0 reads as 1:1", KEL_WINDOW_SCALING_NATIVE, 640, 480, 640, 480, 0, 0, {0, 0, 640, 480}, false},
        {"aspect n/0 reads as 1:1", KEL_WINDOW_SCALING_NATIVE, 640, 480, 640, 480, 5, 0, {0, 0, 640, 480}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelWindowGeometry g;
        KelWindowGeometryConstruct(&g, c.clientW, c.clientH);
        g.imageScaling = c.scaling;
        // The result tells whether the window should be resized to follow the picture, which the
        // resizing mode set by the constructor does not ask for.
        EXPECT_FALSE(KelWindowGeometryPlacePicture(&g, c.w, c.h, c.num, c.den));
        ExpectRect(g.displayRect, c.expected);
        EXPECT_EQ(g.imageOverflow, c.overflow);
        EXPECT_TRUE(g.displayRectValid);
    }
}

TEST(WindowGeometry, EmptyPictureLeavesTheRectangle) {
    KelWindowGeometry g;
    KelWindowGeometryConstruct(&g, 640, 480);
    g.imageScaling = KEL_WINDOW_SCALING_NATIVE;
    KelWindowGeometryPlacePicture(&g, 320, 240, 1, 1);
    // A picture with no width or no height is ignored as a whole: both the rectangle and the
    // stored size remain those of the 320 x 240 picture.
    KelWindowGeometryPlacePicture(&g, 0, 240, 1, 1);
    KelWindowGeometryPlacePicture(&g, 320, 0, 1, 1);
    ExpectRect(g.displayRect, {160, 120, 320, 240});
    EXPECT_EQ(g.imageWidth, 320u);
}

// The scroll of an overflowing picture ranges from dx, the client width less the picture width, up
// to 0. The defaults 0, 1 and 2 start it at 0, dx / 2 and dx. Without drag mode the picture is
// centred, whatever the scroll was.
TEST(WindowGeometry, OverflowingPicturesStartAtTheDefaultScrollAndKeepADrag) {
    struct Case {
        const char *name;
        bool dragMode;
        KelInt32 defaultScroll;
        KelInt32 dragged;  // scroll x set by a drag before the next picture of the same size
        KelInt32 first, next;
    };
    // 400 x 100 native in a 300 x 100 client area: dx = -100.
    const Case cases[] = {
        {"start", true, 0, -30, 0, -30},
        {"centre", true, 1, -70, -50, -70},
        {"end", true, 2, -100, -100, -100},
        {"dragged past the end is clamped", true, 1, -130, -50, -100},
        {"dragged past the start is clamped", true, 1, 25, -50, 0},
        {"no drag mode centres", false, 0, -90, -50, -50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelWindowGeometry g;
        KelWindowGeometryConstruct(&g, 300, 100);
        g.imageScaling = KEL_WINDOW_SCALING_NATIVE;
        g.dragMode = c.dragMode;
        g.defaultScrollX = c.defaultScroll;
        KelWindowGeometryPlacePicture(&g, 400, 100, 1, 1);
        EXPECT_EQ(KelRectangleGetLeft(&g.displayRect), c.first);
        // Writing the field directly plays the part of a drag. The next picture has the same size,
        // so the value is kept but clamped to the range: -130 becomes -100 and 25 becomes 0.
        g.scrollX = c.dragged;
        KelWindowGeometryPlacePicture(&g, 400, 100, 1, 1);
        EXPECT_EQ(KelRectangleGetLeft(&g.displayRect), c.next);
        EXPECT_EQ(KelRectangleGetWidth(&g.displayRect), 400);
        // A new size starts over from the default.
        KelWindowGeometryPlacePicture(&g, 500, 100, 1, 1);
        // Now dx is 300 - 500 = -200, so the three defaults give 0, -100 and -200. Without drag
        // mode the centred value is written back to scrollX as well.
        EXPECT_EQ(g.scrollX, !c.dragMode ? -100 : c.defaultScroll == 0 ? 0 : c.defaultScroll == 1 ? -100 : -200);
    }
}

TEST(WindowGeometry, MovesInvalidateAndRecomputeTheRectangle) {
    KelWindowGeometry g;
    KelWindowGeometryConstruct(&g, 640, 360);
    KelWindowGeometryPlacePicture(&g, 1280, 720, 1, 1);
    ExpectRect(g.displayRect, {0, 0, 640, 360});
    KelRectangle moved;
    KelRectangleConstruct(&moved, 50, 60, 320, 360);
    // The client area keeps its origin at 0, 0 and takes only the new size. The old display
    // rectangle is marked invalid and must not be used until a picture is placed again.
    KelWindowGeometrySetPosition(&g, &moved);
    EXPECT_FALSE(g.displayRectValid);
    ExpectRect(g.clientArea, {0, 0, 320, 360});
    KelWindowGeometryPlacePicture(&g, 1280, 720, 1, 1);
    // Without a mode set, the picture covers the client area: the scale is the larger of 320 /
    // 1280 and 360 / 720, so it is 640 x 360 with its left at (320 - 640) / 2 = -160.
    ExpectRect(g.displayRect, {-160, 0, 640, 360});
}

TEST(WindowGeometry, FollowsThePictureByResizingMode) {
    struct Case {
        const char *name;
        KelInt resizing;
        bool follows;
        Rect position;  // outer frame 10 wider and 30 taller than the client area
    };
    const Case cases[] = {
        {"free", KEL_WINDOW_RESIZING_FREE, false, {100, 100, 650, 430}},
        {"fixed", KEL_WINDOW_RESIZING_FIXED, false, {100, 100, 650, 430}},
        {"follow picture", KEL_WINDOW_RESIZING_FOLLOW_PICTURE, true, {100, 100, 330, 270}},
        {"keep aspect: height from width", KEL_WINDOW_RESIZING_KEEP_ASPECT, true, {100, 100, 650, 510}},
        {"5 acts as free", 5, false, {100, 100, 650, 430}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelWindowGeometry g;
        KelWindowGeometryConstruct(&g, 640, 400);
        // Set directly, so the client area stays 640 x 400 and the frame extras come out as 10 x
        // 30. Following the picture gives 320 + 10 by 240 + 30; keeping the aspect holds the width
        // of 640 and gives 640 * 240 / 320 + 30 = 510.
        KelRectangleConstruct(&g.position, 100, 100, 650, 430);
        g.resizing = c.resizing;
        EXPECT_EQ(KelWindowGeometryPlacePicture(&g, 320, 240, 1, 1), c.follows);
        KelRectangle p;
        EXPECT_EQ(KelWindowGeometryFollowPicture(&g, &p), c.follows);
        // The new position goes to p and g.position is not read for it; p is compared only when
        // the window follows.
        ExpectRect(c.follows ? p : g.position, c.position);
        // The same picture again does not ask for another resize.
        EXPECT_FALSE(KelWindowGeometryPlacePicture(&g, 320, 240, 1, 1));
    }
}

TEST(WindowGeometry, AspectRuleByKind) {
    KelWindowGeometry g;
    KelWindowGeometryConstruct(&g, 640, 360);
    KelRectangleConstruct(&g.position, 0, 0, 650, 390);  // extras 10 x 30
    // The rule takes its ratio from the placed picture, so one has to be placed before any
    // rectangle is fixed.
    KelWindowGeometryPlacePicture(&g, 1280, 720, 1, 1);
    struct Case {
        const char *name;
        KelInt kind;
        Rect in, out;
    };
    // The ratio applies to the client area, so the extras come off first and go back on after: a
    // height of 390 - 30 = 360 gives a width of 640 + 10. Shrinking changes the side that is too
    // long, growing the one that is too short: 500 - 30 = 470 high needs 835 + 10 = 845 wide. Kind
    // 7 acts like grow.
    const Case cases[] = {
        {"width from height", KEL_WINDOW_ASPECT_WIDTH_FROM_HEIGHT, {0, 0, 500, 390}, {0, 0, 650, 390}},
        {"height from width", KEL_WINDOW_ASPECT_HEIGHT_FROM_WIDTH, {0, 0, 330, 500}, {0, 0, 330, 210}},
        {"shrink: too tall, height from width", KEL_WINDOW_ASPECT_SHRINK_TO_FIT, {0, 0, 330, 500}, {0, 0, 330, 210}},
        {"shrink: too wide, width from height", KEL_WINDOW_ASPECT_SHRINK_TO_FIT, {0, 0, 900, 210}, {0, 0, 330, 210}},
        {"grow: too tall, width from height", KEL_WINDOW_ASPECT_GROW_TO_COVER, {0, 0, 330, 500}, {0, 0, 845, 500}},
        {"grow: too wide, height from width", 7, {0, 0, 900, 210}, {0, 0, 900, 530}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelRectangle r;
        KelRectangleConstruct(&r, c.in.left, c.in.top, c.in.width, c.in.height);
        KelWindowGeometryFixAspectRatio(&g, &r, c.kind);
        ExpectRect(r, c.out);
    }
}

TEST(WindowGeometry, AnchoredChildrenFollowTheirParent) {
    struct Case {
        const char *name;
        KelUint32 flags;
        Rect out;
    };
    // Bit 4 makes the child follow horizontally and bit 2 vertically. Bits 8 and 1 turn that move
    // into a change of size, and do nothing without their follow bit. With 30 and -5, following
    // gives a left of 40 or a top of 15, stretching a width of 130 or a height of 45.
    const Case cases[] = {
        {"none", 0, {10, 20, 100, 50}},
        {"follow horizontally", 4, {40, 20, 100, 50}},
        {"stretch horizontally", 4 | 8, {10, 20, 130, 50}},
        {"follow vertically", 2, {10, 15, 100, 50}},
        {"stretch vertically", 2 | 1, {10, 20, 100, 45}},
        {"stretch both", 15, {10, 20, 130, 45}},
        {"stretch bits alone do nothing", 8 | 1, {10, 20, 100, 50}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelRectangle p;
        KelRectangleConstruct(&p, 10, 20, 100, 50);
        ExpectRect(KelWindowGeometryAnchoredPosition(c.flags, &p, 30, -5), c.out);
    }
}

}  // namespace
