/*
 * Takes video frames through construction, copying, assignment and destruction, and checks at each
 * step which pixel memory and image records are shared and which are separate. The fixture builds
 * one small 4:2:0 image from a counting test allocator, and the tests wrap it, or raw bytes, in
 * frames. A second allocator stands in for frames that come from elsewhere. TearDown destroys the
 * image and then expects no live blocks in either allocator, so a test must destruct every frame
 * and extra image it constructed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/Common/KelVideoFrame.h"

namespace {

struct KelVideoFrameTest : ::testing::Test {
    KelTestAllocator alloc;
    KelTestAllocator other;
    KelYuv420Image image{};
    void SetUp() override { ASSERT_NE(KelYuv420ImageConstruct(&image, 32, 16, nullptr, alloc.Get()), nullptr); }
    void TearDown() override {
        // The image's blocks come from alloc, so it has to go before the live blocks are counted.
        KelYuv420ImageDestruct(&image);
        EXPECT_EQ(alloc.BlocksLive(), 0u);
        EXPECT_EQ(other.BlocksLive(), 0u);
    }
};

TEST_F(KelVideoFrameTest, ImageFrameSharesThePlanesAndCopiesCarryTheHints) {
    KelVideoFrame frame;
    ASSERT_NE(KelVideoFrameConstruct(&frame, &image, 1, 1, 5, 7, alloc.Get()), nullptr);
    // The frame holds its own reference to the planes, so the image stops being the sole owner
    // until all frames are destructed.
    EXPECT_FALSE(KelYuv420ImageIsExclusive(&image));
    auto *held = static_cast<KelYuv420Image *>(KelVideoFrameGetFrame(&frame));
    ASSERT_NE(held, nullptr);
    // The frame keeps an image record separate from the caller's, but both records point at the
    // same luma plane.
    EXPECT_NE(held, &image);
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(held), KelYuv420ImageGetStartPixelY(&image));
    EXPECT_EQ(KelVideoFrameGetWidth(&frame), 32);
    EXPECT_EQ(KelVideoFrameGetHeight(&frame), 16);
    EXPECT_EQ(KelVideoFrameGetFormat(&frame), kelMediaFormat_Yuv420Image);
    // An image frame reports 0 here although it has pixels, so the size must not be used to tell
    // whether it is empty.
    EXPECT_EQ(KelVideoFrameGetSize(&frame), 0u);
    EXPECT_EQ(KelVideoFrameGetElapsedTime(&frame), 5);
    EXPECT_EQ(KelVideoFrameGetTimeStamp(&frame), 7);
    EXPECT_EQ(KelVideoFrameCastFromMediaFrame(KelVideoFrameGetBase(&frame)), &frame);

    EXPECT_TRUE(KelVideoFrameSetRotation(&frame, 90));
    EXPECT_TRUE(KelVideoFrameSetMirrored(&frame, true));
    EXPECT_TRUE(KelVideoFrameSetInterpolated(&frame, true));
    EXPECT_TRUE(KelVideoFrameSetQuality(&frame, 3));
    KelString mime;
    ASSERT_NE(KelStringConstructCStr(&mime, "video/H264", alloc.Get()), nullptr);
    // Only the address of token matters: the codec data comes back as the same pointer, also from
    // the copy.
    int token = 0;
    EXPECT_TRUE(KelVideoFrameSetCodec(&frame, &mime, &token));
    // The caller's string goes before the codec type is read back, so the frame must keep the text
    // alive by itself.
    KelStringDestruct(&mime);

    KelVideoFrame copy;
    ASSERT_NE(KelVideoFrameConstructCopy(&copy, &frame), nullptr);
    EXPECT_NE(KelVideoFrameGetFrame(&copy), KelVideoFrameGetFrame(&frame));  // a record of its own
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(static_cast<KelYuv420Image *>(KelVideoFrameGetFrame(&copy))),
              KelYuv420ImageGetStartPixelY(&image));
    EXPECT_EQ(KelVideoFrameGetRotation(&copy), 90);
    EXPECT_TRUE(KelVideoFrameGetMirrored(&copy));
    EXPECT_TRUE(KelVideoFrameGetInterpolated(&copy));
    EXPECT_EQ(KelVideoFrameGetQuality(&copy), 3);
    EXPECT_STREQ(KelStringGetCStr(KelVideoFrameGetCodecMimeType(&copy)), "video/H264");
    EXPECT_EQ(KelVideoFrameGetCodecData(&copy), &token);
    KelVideoFrameDestruct(&copy);
    KelVideoFrameDestruct(&frame);
    // With both frames gone, their references are released and the image owns its planes alone
    // again.
    EXPECT_TRUE(KelYuv420ImageIsExclusive(&image));
}

TEST_F(KelVideoFrameTest, BuffersDefaultsAndCasts) {
    // A 4 x 3 picture at two bytes a pixel needs 4 * 3 * 2 = 24 bytes.
    unsigned char bytes[24];
    for (int i = 0; i < 24; ++i) bytes[i] = static_cast<unsigned char>(i);
    KelVideoFrame fixed, owned, empty;
    // A static buffer is used in place, so bytes must outlive the frame. The negative height is
    // stored as given, sign included.
    ASSERT_NE(KelVideoFrameConstructFromStaticBuffer(&fixed, bytes, 24, kelMediaFormat_yuvs, 4, -3, 1, 1, 0, 0,
                                                     alloc.Get()),
              nullptr);
    EXPECT_EQ(KelVideoFrameGetFrame(&fixed), bytes);
    EXPECT_EQ(KelVideoFrameGetHeight(&fixed), -3);
    ASSERT_NE(KelVideoFrameConstructFromContiguousBuffer(&owned, bytes, 24, kelMediaFormat_yuvs, 4, 3, 1, 1, 0, 0,
                                                         alloc.Get()),
              nullptr);
    EXPECT_NE(KelVideoFrameGetFrame(&owned), static_cast<void *>(bytes));
    EXPECT_EQ(std::memcmp(KelVideoFrameGetFrame(&owned), bytes, 24), 0);
    KelVideoFrame zero;
    // A copy of zero bytes is refused. Nothing was constructed, so zero can be used for the next
    // construction without a destruct.
    EXPECT_EQ(KelVideoFrameConstructFromContiguousBuffer(&zero, bytes, 0, kelMediaFormat_yuvs, 4, 3, 1, 1, 0, 0,
                                                         alloc.Get()),
              nullptr);
    // The same zero size is accepted for a static buffer, which needs no memory for a copy.
    ASSERT_NE(KelVideoFrameConstructFromStaticBuffer(&zero, bytes, 0, kelMediaFormat_yuvs, 4, 3, 1, 1, 0, 0,
                                                     alloc.Get()),
              nullptr);
    KelVideoFrameDestruct(&zero);

    // A default frame is a 0 x 0 image frame, and its codec type reads as an empty string rather
    // than a null pointer.
    ASSERT_NE(KelVideoFrameConstructDefault(&empty, alloc.Get()), nullptr);
    EXPECT_EQ(KelVideoFrameGetWidth(&empty), 0);
    EXPECT_EQ(KelVideoFrameGetHeight(&empty), 0);
    EXPECT_EQ(KelVideoFrameGetRotation(&empty), 0);
    EXPECT_EQ(KelStringGetCStr(KelVideoFrameGetCodecMimeType(&empty))[0], '\0');
    EXPECT_EQ(KelVideoFrameGetFormat(&empty), kelMediaFormat_Yuv420Image);

    // "yuvs" over "*420": the image record goes, the frame becomes "yuvs".
    ASSERT_EQ(KelVideoFrameAssign(&empty, &owned), &empty);
    EXPECT_EQ(KelVideoFrameGetFormat(&empty), kelMediaFormat_yuvs);
    EXPECT_EQ(KelVideoFrameGetFrame(&empty), KelVideoFrameGetFrame(&owned));  // shared bytes
    // Same non-image format: plain base assignment.
    ASSERT_EQ(KelVideoFrameAssign(&empty, &fixed), &empty);
    // The assignment hands on the caller's pointer without copying, so the frame now depends on
    // the local array too.
    EXPECT_EQ(KelVideoFrameGetFrame(&empty), bytes);
    EXPECT_EQ(KelVideoFrameGetHeight(&empty), -3);

    KelMediaFrame audio;
    KelMediaFormat pcm = kelMediaFormat_PcmFrame;
    ASSERT_NE(KelMediaFrameConstruct(&audio, bytes, 24, KEL_MEDIA_FRAME_STATIC, &pcm, 1, alloc.Get()), nullptr);
    // The cast gives null for a frame whose only format is PCM, while the base of a video frame
    // casts back to that frame.
    EXPECT_EQ(KelVideoFrameCastFromMediaFrame(&audio), nullptr);
    KelMediaFrameDestruct(&audio);
    KelVideoFrameDestruct(&empty);
    KelVideoFrameDestruct(&owned);
    KelVideoFrameDestruct(&fixed);
}

TEST_F(KelVideoFrameTest, ImageAssignmentAcrossAllocatorsAndFailures) {
    KelYuv420Image second;
    ASSERT_NE(KelYuv420ImageConstruct(&second, 8, 8, nullptr, other.Get()), nullptr);
    KelVideoFrame a, b;
    ASSERT_NE(KelVideoFrameConstruct(&a, &image, 1, 1, 0, 0, alloc.Get()), nullptr);
    ASSERT_NE(KelVideoFrameConstruct(&b, &second, 1, 1, 0, 0, other.Get()), nullptr);
    // Remembers the address of the frame's image record, to show that assignment refills that
    // record instead of replacing it.
    void *own = KelVideoFrameGetFrame(&a);
    ASSERT_EQ(KelVideoFrameAssign(&a, &b), &a);  // allocators differ: a keeps its allocator and record
    EXPECT_EQ(KelVideoFrameGetAllocator(&a), alloc.Get());
    EXPECT_EQ(KelVideoFrameGetFrame(&a), own);
    EXPECT_EQ(KelVideoFrameGetWidth(&a), 8);
    // The planes are shared even across allocators: a now holds memory that came from other, and
    // TearDown checks that both counts return to zero.
    EXPECT_EQ(KelYuv420ImageGetStartPixelY(static_cast<KelYuv420Image *>(KelVideoFrameGetFrame(&a))),
              KelYuv420ImageGetStartPixelY(&second));
    KelVideoFrame c;
    ASSERT_NE(KelVideoFrameConstruct(&c, &image, 1, 1, 0, 0, other.Get()), nullptr);
    ASSERT_EQ(KelVideoFrameAssign(&a, &c), &a);  // same allocator: own record reassigned in place
    EXPECT_EQ(KelVideoFrameGetFrame(&a), own);
    EXPECT_EQ(KelVideoFrameGetWidth(&a), 32);
    KelVideoFrameDestruct(&c);
    KelVideoFrameDestruct(&b);
    KelVideoFrameDestruct(&a);
    KelYuv420ImageDestruct(&second);

    // Every allocation failing in turn leaves nothing behind.
    for (size_t n = 0; n < 6; ++n) {
        alloc.FailNth(n);
        KelVideoFrame f;
        // Only a frame whose constructor succeeded is destructed. A failed constructor has to give
        // back its partial work itself, or the count in TearDown would show the leftover.
        if (KelVideoFrameConstruct(&f, &image, 1, 1, 0, 0, alloc.Get()) != nullptr) {
            KelVideoFrame g;
            if (KelVideoFrameConstructCopy(&g, &f) != nullptr) KelVideoFrameDestruct(&g);
            KelVideoFrameDestruct(&f);
        }
        // Disarms the failure, so a position that was not reached in this round cannot strike a
        // later allocation.
        alloc.FailNone();
    }
}

}  // namespace
