/*
 * Exercises planes whose pixels are shared through a counted record, and the YUV 4:2:0 images
 * built from three of them. Construction sets the geometry, copying and assigning share the
 * storage, and making a handle exclusive gives it storage of its own. KelTestAllocator counts live
 * blocks and fails chosen allocations, and the tests that use it check that nothing stays
 * allocated. Each successful construct or copy needs its own destruct for that count to reach
 * zero.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelYuv420.h"

namespace {

TEST(KelPlaneTest, GeometryFollowsAlignmentAndBorder) {
    KelTestAllocator alloc;
    struct Case {
        KelUint32 w, h;
        KelInt32 border;
        KelUint32 alignment;
        KelInt32 pitch, bufSize;
        ptrdiff_t startOffset;
    };
    // Pitch is the width plus both borders, rounded up to the alignment, and the row count follows
    // the same rule. So 641 by 481 at 64 gives 704 and 512. Alignment 0 means no rounding: 16 by 4
    // with border 2 gives a pitch of 20 and 8 rows. The first pixel lies border rows down and
    // border columns in, here 2 * 20 + 2 = 42. Alignment 6 takes 7 to 12, which bit masking could
    // not do.
    const Case cases[] = {
        {10, 10, 0, 8, 16, 256, 0},
        {16, 4, 2, 0, 20, 20 * 8, 42},
        {0, 0, 0, 64, 0, 0, 0},
        {641, 481, 0, 64, 704, 704 * 512, 0},
        {352, 288, 32, 0, 416, 416 * 352, 32 * 417},
        {7, 3, 0, 6, 12, 12 * 6, 0},  // non-power-of-two alignment
    };
    for (const Case &c : cases) {
        KelPlane p;
        ASSERT_EQ(KelPlaneConstruct_(&p, c.w, c.h, 8, c.border, c.alignment, nullptr, alloc.Get()), &p);
        EXPECT_EQ(KelPlaneGetPitch(&p), c.pitch) << c.w;
        EXPECT_EQ(KelPlaneGetBufSize(&p), c.bufSize) << c.w;
        EXPECT_EQ(KelPlaneGetWidth(&p), c.w);
        EXPECT_EQ(KelPlaneGetHeight(&p), c.h);
        EXPECT_EQ(KelPlaneGetDepth(&p), 8);
        EXPECT_EQ(KelPlaneGetStartPixel(&p) - KelPlaneGetBuffer(&p), c.startOffset);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(KelPlaneGetBuffer(&p)) % 16, 0u);
        EXPECT_TRUE(KelPlaneIsExclusive(&p));
        KelPlaneDestruct(&p);
    }
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST(KelPlaneTest, RefusesBadDepthOverflowAndFailedAllocations) {
    KelTestAllocator alloc;
    KelPlane p;
    EXPECT_EQ(KelPlaneConstruct(&p, 16, 16, 16, 0, nullptr, alloc.Get()), nullptr);
    EXPECT_EQ(alloc.AllocationCalls(), 0u);
    // Pitch or size beyond a signed 32-bit number: refused without allocating.
    EXPECT_EQ(KelPlaneConstruct(&p, 0x7FFFFFF0u, 1, 8, 16, nullptr, alloc.Get()), nullptr);
    // 65536 * 65536 is 2^32, which would become 0 in 32 bits and pass for an empty plane.
    EXPECT_EQ(KelPlaneConstruct(&p, 65536, 65536, 8, 0, nullptr, alloc.Get()), nullptr);
    // Rounding 0xFFFFFFF0 up to a multiple of 64 gives 2^32, so the pitch itself would wrap to 0
    // before any size check could see it.
    EXPECT_EQ(KelPlaneConstruct_(&p, 0xFFFFFFF0u, 1, 8, 0, 64, nullptr, alloc.Get()), nullptr);
    EXPECT_EQ(alloc.AllocationCalls(), 0u);
    // A plane with pixels takes two allocations. When the second fails, the first has to be given
    // back, hence the live count after each round.
    for (size_t n = 1; n <= 2; ++n) {
        alloc.FailNth(n);
        EXPECT_EQ(KelPlaneConstruct(&p, 8, 8, 8, 0, nullptr, alloc.Get()), nullptr);
        EXPECT_EQ(alloc.BlocksLive(), 0u);
    }
    alloc.FailNone();
}

TEST(KelPlaneTest, CopyOnWriteSeparatesHandles) {
    KelTestAllocator alloc;
    KelPlane a, b;
    ASSERT_TRUE(KelPlaneConstruct(&a, 64, 64, 8, 0, nullptr, alloc.Get()));
    // 7 is odd, so the 64 bytes of a row are all different and a copy shifted sideways would not
    // compare equal.
    for (int i = 0; i < KelPlaneGetBufSize(&a); ++i) {
        KelPlaneGetBuffer(&a)[i] = static_cast<KelUint8>(i * 7);
    }
    ASSERT_TRUE(KelPlaneCrop(&a, 32, 16, 8, 4));
    // Cropping moves the start within the same buffer: 4 rows of 64 plus 8 columns.
    EXPECT_EQ(KelPlaneGetStartPixel(&a) - KelPlaneGetBuffer(&a), 8 + 4 * 64);
    KelPlaneConstructCopy(&b, &a);
    EXPECT_FALSE(KelPlaneIsExclusive(&a));
    EXPECT_FALSE(KelPlaneIsExclusive(&b));

    // A failing allocator leaves the handle sharing, pixels unchanged.
    alloc.FailNth(1);
    EXPECT_FALSE(KelPlaneMakeExclusive(&b));
    // Now the first allocation succeeds and the second fails, so the new block must be released
    // again. The two live blocks counted below are the ones a and b still share.
    alloc.FailNth(2);
    EXPECT_FALSE(KelPlaneMakeExclusive(&b));
    alloc.FailNone();
    EXPECT_EQ(b.record, a.record);
    EXPECT_EQ(alloc.BlocksLive(), 2u);

    ASSERT_TRUE(KelPlaneMakeExclusive(&b));
    EXPECT_NE(b.record, a.record);
    // Separating b drops its share of the old record, which leaves a as the only holder without
    // any call on a.
    EXPECT_TRUE(KelPlaneIsExclusive(&a));
    EXPECT_TRUE(KelPlaneIsExclusive(&b));
    EXPECT_EQ(KelPlaneGetWidth(&b), 32u);
    EXPECT_EQ(KelPlaneGetHeight(&b), 16u);
    // The separated plane keeps the pitch of 64 and the crop, so only the 32 visible bytes of each
    // row are compared.
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(memcmp(KelPlaneGetStartPixel(&a) + y * 64, KelPlaneGetStartPixel(&b) + y * 64, 32), 0);
    }
    KelPlaneGetStartPixel(&b)[0] ^= 0xFF;
    EXPECT_NE(KelPlaneGetStartPixel(&a)[0], KelPlaneGetStartPixel(&b)[0]);

    // Exclusive already: same buffer.
    KelUint8 *buffer = KelPlaneGetBuffer(&a);
    EXPECT_TRUE(KelPlaneMakeExclusive(&a));
    EXPECT_EQ(KelPlaneGetBuffer(&a), buffer);

    // Self-assignment keeps the count; assignment shares.
    KelPlaneAssign(&a, &a);
    EXPECT_TRUE(KelPlaneIsExclusive(&a));
    KelPlaneAssign(&b, &a);
    EXPECT_EQ(b.record, a.record);
    EXPECT_FALSE(KelPlaneIsExclusive(&a));
    EXPECT_TRUE(KelPlaneMakeExclusiveWithoutMemCpy(&b));
    KelPlaneDestruct(&a);
    KelPlaneDestruct(&b);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST(KelPlaneTest, DefaultPlaneAndDestroyedHandle) {
    KelTestAllocator alloc;
    KelPlane p;
    // A default plane has a record but no pixel buffer, so sharing and separating have to work
    // with a null buffer.
    ASSERT_TRUE(KelPlaneConstructDefault(&p, alloc.Get()));
    EXPECT_EQ(KelPlaneGetStartPixel(&p), nullptr);
    EXPECT_EQ(KelPlaneGetBufSize(&p), 0);
    EXPECT_TRUE(KelPlaneMakeExclusive(&p));
    KelPlane q;
    KelPlaneConstructCopy(&q, &p);
    EXPECT_TRUE(KelPlaneMakeExclusive(&q));  // no buffer to copy
    EXPECT_EQ(KelPlaneGetBuffer(&q), nullptr);
    KelPlaneDestruct(&q);
    KelPlaneDestruct(&p);
    // With a null record the handle reports itself exclusive but cannot be made exclusive, and
    // destructing it leaves the block count alone.
    p.record = nullptr;
    EXPECT_FALSE(KelPlaneMakeExclusive(&p));
    EXPECT_TRUE(KelPlaneIsExclusive(&p));
    KelPlaneDestruct(&p);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

// googletest runs suites whose names end in DeathTest ahead of the others. The call dies in a
// child process, and its error output must match the pattern.
TEST(KelPlaneDeathTest, NullHandleAsserts) {
    EXPECT_DEATH(KelPlaneGetWidth(nullptr), "x != NULL");
}

TEST(KelPlaneTest, DefaultAllocatorIsTheHeap) {
    EXPECT_NE(KelPlanarAllocatorGetDefault(), nullptr);
    EXPECT_EQ(KelPlanarAllocatorGetDefault(), KelMallocAllocatorGetDefault());
    // A fresh process in which no module was ever initialised can use it.
    EXPECT_EXIT(
        {
            KelAllocator *a = KelPlanarAllocatorGetDefault();
            void *block = KelAllocatorAllocate(a, 64);
            KelAllocatorDeallocate(a, block, 64);
            std::_Exit(block != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Handles travel between threads: copies and releases on two threads at once
// must neither leak nor free early (run under ThreadSanitizer too).
TEST(KelPlaneTest, CopyAndDestroyOnTwoThreads) {
    KelTestAllocator alloc;
    KelYuv420Image image;
    ASSERT_TRUE(KelYuv420ImageConstruct(&image, 64, 48, nullptr, alloc.Get()));
    memset(KelYuv420ImageGetStartPixelY(&image), 9, 64);
    // Both threads copy from one image, so its reference counts are the contended state. A lost
    // increment could free the pixels early, and a lost decrement would leave the image shared
    // after the loops.
    auto worker = [&image]() {
        for (int i = 0; i < 2000; ++i) {
            KelYuv420Image copy;
            KelYuv420ImageConstructCopy(&copy, &image);
            EXPECT_EQ(KelYuv420ImageGetStartPixelY(&copy)[0], 9);
            KelYuv420ImageDestruct(&copy);
        }
    };
    std::thread t1(worker), t2(worker);
    // Both joins must come before the exclusivity check, as a running worker may still hold a
    // copy.
    t1.join();
    t2.join();
    EXPECT_TRUE(KelYuv420ImageIsExclusive(&image));
    KelYuv420ImageDestruct(&image);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST(KelYuv420ImageTest, Geometry) {
    KelTestAllocator alloc;
    KelYuv420Image im;
    // Chroma pitch and buffer rows are half those of luma: 704 / 2 = 352 and 512 / 2 = 256. The
    // visible chroma size rounds down, so 641 by 481 gives 320 by 240.
    ASSERT_TRUE(KelYuv420ImageConstruct(&im, 641, 481, nullptr, alloc.Get()));
    EXPECT_EQ(KelYuv420ImageGetPitchY(&im), 704);
    EXPECT_EQ(KelYuv420ImageGetPitchU(&im), 352);
    EXPECT_EQ(KelYuv420ImageGetPitchV(&im), 352);
    EXPECT_EQ(KelPlaneGetBufSize(KelYuv420ImageGetUConst(&im)), 352 * 256);
    EXPECT_EQ(KelPlaneGetWidth(&im.u), 320u);
    EXPECT_EQ(KelPlaneGetHeight(&im.v), 240u);
    EXPECT_EQ(KelYuv420ImageGetWidth(&im), 641u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&im), 481u);
    KelYuv420ImageDestruct(&im);
    KelYuv420ImageDestruct(&im);  // second destruct does nothing

    // The chroma border is half the luma border. Luma has 352 + 2 * 32 = 416 columns and 288 + 64
    // = 352 rows, while chroma has 176 + 2 * 16 = 208 and 144 + 32 = 176.
    ASSERT_TRUE(KelYuv420ImageConstruct_(&im, 352, 288, 32, 16, nullptr, alloc.Get()));
    EXPECT_EQ(KelYuv420ImageGetPitchY(&im), 416);
    EXPECT_EQ(KelPlaneGetBufSize(&im.y), 416 * 352);
    EXPECT_EQ(KelYuv420ImageGetPitchU(&im), 208);
    EXPECT_EQ(KelPlaneGetBufSize(&im.u), 208 * 176);
    EXPECT_EQ(KelPlaneGetWidth(&im.u), 176u);
    EXPECT_EQ(KelPlaneGetHeight(&im.u), 144u);
    KelYuv420ImageDestruct(&im);

    ASSERT_TRUE(KelYuv420ImageConstruct(&im, 0, 0, nullptr, alloc.Get()));
    EXPECT_EQ(KelYuv420ImageGetWidth(&im), 0u);
    KelYuv420ImageDestruct(&im);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST(KelYuv420ImageTest, FailedConstructionLeavesNothing) {
    KelTestAllocator alloc;
    KelYuv420Image im;
    // Three planes with two allocations each make six points of failure. If the fifth fails, four
    // blocks from Y and U must be returned.
    for (size_t n = 1; n <= 6; ++n) {
        alloc.FailNth(n);
        EXPECT_EQ(KelYuv420ImageConstruct(&im, 32, 32, nullptr, alloc.Get()), nullptr) << n;
        EXPECT_EQ(alloc.BlocksLive(), 0u) << n;
    }
    // Default planes have no pixel buffer, so one allocation per plane leaves three points of
    // failure.
    for (size_t n = 1; n <= 3; ++n) {
        alloc.FailNth(n);
        EXPECT_EQ(KelYuv420ImageConstructDefault(&im, alloc.Get()), nullptr) << n;
        EXPECT_EQ(alloc.BlocksLive(), 0u) << n;
    }
    alloc.FailNone();
}

TEST(KelYuv420ImageTest, CropCentresRoundsAndRefuses) {
    KelTestAllocator alloc;
    KelYuv420Image im;
    ASSERT_TRUE(KelYuv420ImageConstruct(&im, 640, 480, nullptr, alloc.Get()));
    KelUint8 *y0 = KelYuv420ImageGetStartPixelY(&im), *u0 = KelYuv420ImageGetStartPixelU(&im);
    const ptrdiff_t py = KelYuv420ImageGetPitchY(&im), pu = KelYuv420ImageGetPitchU(&im);

    EXPECT_FALSE(KelYuv420ImageCrop(&im, 641, 480, 0, 0));
    // 321 + 320 = 641 is one column past the right edge, and below 241 + 240 = 481 is one row past
    // the bottom. A refused crop must leave start and size as they were.
    EXPECT_FALSE(KelYuv420ImageCrop(&im, 320, 240, 321, 0));
    EXPECT_FALSE(KelYuv420ImageCrop(&im, 320, 240, 0x7FFFFFFF, 0));  // x + W would wrap
    EXPECT_FALSE(KelYuv420ImageCrop(&im, 320, 240, 0, 241));
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(&im), y0);
    EXPECT_EQ(KelYuv420ImageGetWidth(&im), 640u);

    // An offset of -1 asks for centring: (640 - 320) / 2 = 160 and (480 - 240) / 2 = 120. The
    // chroma start moves by half of each.
    ASSERT_TRUE(KelYuv420ImageCrop(&im, 320, 240, -1, -1));
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(&im), y0 + 160 + 120 * py);
    EXPECT_EQ(KelYuv420ImageGetStartPixelU(&im), u0 + 80 + 60 * pu);
    EXPECT_EQ(KelPlaneGetWidth(&im.u), 160u);
    EXPECT_EQ(KelPlaneGetHeight(&im.v), 120u);
    KelYuv420ImageDestruct(&im);

    ASSERT_TRUE(KelYuv420ImageConstruct(&im, 640, 480, nullptr, alloc.Get()));
    y0 = KelYuv420ImageGetStartPixelY(&im);
    u0 = KelYuv420ImageGetStartPixelU(&im);
    // The odd x of 5 is rounded down to 4 so that the chroma offset is a whole 2 and the planes
    // stay aligned with each other.
    ASSERT_TRUE(KelYuv420ImageCrop(&im, 100, 100, 5, 0));
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(&im), y0 + 4);
    EXPECT_EQ(KelYuv420ImageGetStartPixelU(&im), u0 + 2);
    KelYuv420ImageDestruct(&im);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST(KelYuv420ImageTest, CopiesShareUntilMadeExclusive) {
    KelTestAllocator alloc;
    KelYuv420Image a, b;
    ASSERT_TRUE(KelYuv420ImageConstruct(&a, 32, 32, nullptr, alloc.Get()));
    KelYuv420ImageConstructCopy(&b, &a);
    EXPECT_FALSE(KelYuv420ImageIsExclusive(&b));
    alloc.FailNth(3);  // the U plane's record: Y succeeds, U fails
    EXPECT_FALSE(KelYuv420ImageMakeExclusive(&b));
    alloc.FailNone();
    // An image is exclusive only when all three planes are. U and V still share after the failure,
    // and the retry below must finish from that state.
    EXPECT_FALSE(KelYuv420ImageIsExclusive(&b));
    ASSERT_TRUE(KelYuv420ImageMakeExclusive(&b));
    EXPECT_TRUE(KelYuv420ImageIsExclusive(&a));
    EXPECT_TRUE(KelYuv420ImageIsExclusive(&b));
    KelYuv420Image c;
    // Takes Y from a and U and V from b, sharing all of them, so neither a nor b is exclusive
    // while c holds them.
    KelYuv420ImageConstructFromPlanes(&c, &a.y, &b.u, &b.v);
    EXPECT_FALSE(KelYuv420ImageIsExclusive(&c));
    // Assignment releases the planes c held before, which makes b exclusive again.
    KelYuv420ImageAssign(&c, &a);
    EXPECT_EQ(c.u.record, a.u.record);
    EXPECT_TRUE(KelYuv420ImageIsExclusive(&b));
    // c still shares the planes of a at this point, so the storage has to last until c is
    // destructed.
    KelYuv420ImageDestruct(&a);
    KelYuv420ImageDestruct(&b);
    KelYuv420ImageDestruct(&c);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

}  // namespace
