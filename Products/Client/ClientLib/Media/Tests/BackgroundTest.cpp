// The call window's background picture: the pixels become the image in
// both formats, refused pictures are dropped, and the background thread
// frees the caller's pixels (LeakSanitizer holds it to that) and ends by
// queueing internal event 31. The test plays the event thread.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Products/Client/ClientLib/Media/AppBackground.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;
using apptest::WaitFor;
KelInt32 Started(void) { return TALVO_CLIENT_RUN_STATE_STARTED; }

// A malloc'd picture of one pixel value repeated, handed over as the user
// interface hands it.
TalvoClientPrivateInEventSetBackground_ Picture(KelMediaFormat format, const std::vector<KelUint8> &pixel,
                                                KelUint32 width, KelUint32 height) {
    TalvoClientPrivateInEventSetBackground_ p{};
    p.format = format;
    p.width = width;
    p.height = height;
    auto *bytes = static_cast<KelUint8 *>(malloc(pixel.size() * width * height));
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        memcpy(bytes + i * pixel.size(), pixel.data(), pixel.size());
    }
    p.pixels = bytes;
    return p;
}

class BackgroundTest : public ::testing::Test {
  protected:
    BackgroundTest() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        KelAllocator *heap = KelMallocAllocatorGet();
        logic_.allocator = heap;
        logic_.runState = Started;
        ASSERT_NE(KelQueueConstruct(&logic_.eventQueue, kAppLogicQueueCapacity, heap), nullptr);
        logic_.started = true;
        ASSERT_NE(AppBackgroundConstruct(&background_, &logic_, heap), nullptr);
        background_.retryStep = KelTimeMsecs(1);
    }
    void TearDown() override {
        logic_.state = APP_STATE_IDLE;
        AppBackgroundDestruct(&background_);
        logic_.started = false;
        KelQueueStop(&logic_.eventQueue);
        apptest::ForEachQueued(&logic_, [](AppLogicEvent_ *) {});
        KelQueueDestruct(&logic_.eventQueue);
    }
    // The event thread's part: internal event 31 from the background thread.
    void TakeEnd() {
        void *item = nullptr;
        ASSERT_TRUE(WaitFor([&] { return KelQueueTryPop(&logic_.eventQueue, &item) == KEL_QUEUE_POP_OK; }));
        auto *event = static_cast<AppLogicEvent_ *>(item);
        EXPECT_EQ(event->source, static_cast<KelUint32>(EVENT_SOURCE_INTERNAL));
        EXPECT_EQ(event->code, kAppInternalEventSetBackgroundThreadEnd);
        AppLogicReleaseEvent_(&logic_, event);
        AppBackgroundThreadEnded(&background_);
    }
    KelUint8 Luma() {
        KelMutexLocker lock(&background_.mutex);
        return *KelYuv420ImageGetStartPixelY(&background_.image);
    }
    KelUint32 Width() {
        KelMutexLocker lock(&background_.mutex);
        return KelPlaneGetWidth(KelYuv420ImageGetYConst(&background_.image));
    }

    keltest::LogCapture log_;
    AppLogic_ logic_;
    AppBackground_ background_;
};

// The format decides the pixels' size and byte order: "24BG" is B G R,
// anything else A R G B. Luma of studio-range BT.601.
TEST_F(BackgroundTest, ThePixelsBecomeTheImageInTheirFormat) {
    const KelMediaFormat argb = KelMediaFormatFourCC_("ARGB");
    struct Case {
        const char *name;
        KelMediaFormat format;
        std::vector<KelUint8> pixel;
        int luma;
    } const cases[] = {
        {"white ARGB", argb, {255, 255, 255, 255}, 235},
        {"black ARGB", argb, {255, 0, 0, 0}, 16},
        {"blue B G R", kelMediaFormat_24BG, {255, 0, 0}, 41},
        {"red B G R", kelMediaFormat_24BG, {0, 0, 255}, 82},
        {"another FourCC is ARGB", KelMediaFormatFourCC_("XXXX"), {0, 255, 0, 0}, 82},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TalvoClientPrivateInEventSetBackground_ p = Picture(c.format, c.pixel, 6, 4);
        ASSERT_TRUE(SetBackground(&background_, &p, true));
        EXPECT_NEAR(Luma(), c.luma, 3);
        EXPECT_EQ(Width(), 6u);
    }
}

TEST_F(BackgroundTest, PicturesWithoutPixelsOrOfImpossibleSizesAreRefusedAndFreed) {
    struct Case {
        const char *name;
        KelUint32 width, height;
        bool pixels;
    } const cases[] = {
        {"no pixels", 4, 4, false},
        {"no width", 0, 4, true},
        {"no height", 4, 0, true},
        {"wider than the largest side", kAppBackgroundMaxSide + 1, 1, true},
        {"a width whose row would wrap 32 bits", 0x40000001u, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A good picture first: a refused one leaves none behind.
        const TalvoClientPrivateInEventSetBackground_ good = Picture(kelMediaFormat_24BG, {1, 2, 3}, 2, 2);
        ASSERT_TRUE(SetBackground(&background_, &good, true));
        TalvoClientPrivateInEventSetBackground_ p{};
        p.format = kelMediaFormat_24BG;
        p.width = c.width;
        p.height = c.height;
        p.pixels = c.pixels ? malloc(16) : nullptr;  // only a few bytes: they must not be read
        EXPECT_FALSE(SetBackground(&background_, &p, true));
        EXPECT_FALSE(background_.imageExists);
    }
}

// Outside a call the thread applies the picture once more and frees it; in
// a call it tries ten times first. A second request while the thread runs
// is refused with its pixels freed; a short record is refused.
TEST_F(BackgroundTest, TheThreadAppliesFreesAndEndsByInternalEvent31) {
    for (const KelUint32 state : {APP_STATE_IDLE, APP_STATE_JOINED}) {
        SCOPED_TRACE(state);
        logic_.state = state;
        const TalvoClientPrivateInEventSetBackground_ first =
            Picture(kelMediaFormat_24BG, {255, 255, 255}, 8, 8);
        const TalvoClientPrivateInEventSetBackground_ second =
            Picture(kelMediaFormat_24BG, {0, 0, 0}, 8, 8);
        {
            // The thread waits on the image's lock: it is still running.
            KelMutexLocker hold(&background_.mutex);
            ASSERT_TRUE(AppBackgroundOnGuiSet(&background_, &first, sizeof first));
            EXPECT_FALSE(AppBackgroundOnGuiSet(&background_, &second, sizeof second));
        }
        ASSERT_NO_FATAL_FAILURE(TakeEnd());
        EXPECT_FALSE(background_.running.load());
        EXPECT_TRUE(background_.imageExists);
        EXPECT_GT(Luma(), 200) << "the first picture's";
    }
    EXPECT_EQ(background_.applied.load(), 0u) << "no framework: no renderer to give it to";
    EXPECT_EQ(log_.Count("Set background thread is already running"), 2u);
    EXPECT_EQ(log_.Count("Set background for conference window"), 2u);
    const TalvoClientPrivateInEventSetBackground_ p{};
    EXPECT_FALSE(AppBackgroundOnGuiSet(&background_, &p, sizeof p - 1));
    EXPECT_FALSE(AppBackgroundOnGuiSet(&background_, nullptr, sizeof p));
}

}  // namespace
