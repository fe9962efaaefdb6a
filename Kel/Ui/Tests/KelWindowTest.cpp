// The window's render thread with a fake drawing: pictures reach it in
// order with their display rectangle, synchronous calls always end (drawn,
// refused or discarded), errors reach the callback, and a destroyed parent
// lets go of its children.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Ui/KelWindow.h"
#include "Kel/Utils/KelUtils.h"

namespace {

constexpr KelTime kSecond = 1000000000;

// What the fake drawing saw, and a gate that holds the render thread.
struct Drawn {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<KelUint32, KelUint32>> sizes;
    std::vector<KelRectangle> rects;
    KelInt32 result = KEL_WINDOW_RENDER_OK;
    bool held = false;
    bool inside = false;
    std::vector<KelInt32> errors;
};
Drawn *gDrawn = nullptr;

KelInt32 FakeRender(KelWindow *, const KelYuv420Image *image, const KelRectangle *rect) {
    std::unique_lock<std::mutex> lock(gDrawn->mutex);
    gDrawn->inside = true;
    gDrawn->changed.notify_all();
    gDrawn->changed.wait(lock, [] { return !gDrawn->held; });
    gDrawn->inside = false;
    gDrawn->sizes.emplace_back(KelYuv420ImageGetWidth(image), KelYuv420ImageGetHeight(image));
    gDrawn->rects.push_back(*rect);
    gDrawn->changed.notify_all();
    return gDrawn->result;
}

void OnError(KelWindow *, KelInt32 result) {
    std::lock_guard<std::mutex> lock(gDrawn->mutex);
    gDrawn->errors.push_back(result);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static const bool started = KelUtilsInitialize() && KelOsInitialize();  // kept for the program
        ASSERT_TRUE(started);
        alloc_ = KelMallocAllocatorGetDefault();
        gDrawn = &drawn_;
        KelWindowSetRenderImageFunc_(&FakeRender);
        ASSERT_NE(KelWindowConstructDetached_(&w_, 640, 480, nullptr, nullptr, alloc_), nullptr);
    }
    void TearDown() override {
        Hold(false);
        KelWindowDestruct(&w_);
        KelWindowSetRenderImageFunc_(nullptr);
        gDrawn = nullptr;
    }
    // A frame of a fresh image.
    void Frame(KelVideoFrame *f, KelUint32 width, KelUint32 height, KelTime time, KelInt32 num = 1, KelInt32 den = 1) {
        KelYuv420Image image;
        ASSERT_NE(KelYuv420ImageConstruct(&image, width, height, alloc_, alloc_), nullptr);
        ASSERT_NE(KelVideoFrameConstruct(f, &image, num, den, time, time, alloc_), nullptr);
        KelYuv420ImageDestruct(&image);
    }
    void Hold(bool held) {
        std::lock_guard<std::mutex> lock(drawn_.mutex);
        drawn_.held = held;
        drawn_.changed.notify_all();
    }
    // Waits until the render thread sits in the fake drawing.
    void WaitInside() {
        std::unique_lock<std::mutex> lock(drawn_.mutex);
        drawn_.changed.wait(lock, [&] { return drawn_.inside; });
    }
    KelAllocator *alloc_ = nullptr;
    Drawn drawn_;
    KelWindow w_;
};

TEST_F(WindowTest, DrawsPicturesInOrderWithTheirDisplayRectangle) {
    KelWindowSetImageScaling(&w_, KEL_WINDOW_SCALING_NATIVE);
    KelVideoFrame a, b;
    Frame(&a, 320, 240, 0);
    Frame(&b, 640, 480, 2 * kSecond, 4, 3);  // 4:3 pixels: 853 wide on screen
    // Each drawing takes the display rectangle of its time: wait for the first.
    EXPECT_EQ(KelWindowRenderImageSync(&w_, &a), KEL_WINDOW_RENDER_OK);
    EXPECT_EQ(KelWindowRenderImageSync(&w_, &b), KEL_WINDOW_RENDER_OK);
    std::lock_guard<std::mutex> lock(drawn_.mutex);
    ASSERT_EQ(drawn_.sizes.size(), 2u);
    EXPECT_EQ(drawn_.sizes[0], (std::pair<KelUint32, KelUint32>(320, 240)));
    EXPECT_EQ(drawn_.sizes[1], (std::pair<KelUint32, KelUint32>(640, 480)));
    EXPECT_EQ(KelRectangleGetLeft(&drawn_.rects[0]), 160);
    EXPECT_EQ(KelRectangleGetWidth(&drawn_.rects[1]), 853);
    EXPECT_EQ(KelRectangleGetLeft(&drawn_.rects[1]), -106);
    EXPECT_EQ(w_.geometry.imageWidth, 853u);
    KelVideoFrameDestruct(&a);
    KelVideoFrameDestruct(&b);
}

// A picture drawn in the caller's rectangle leaves the last picture and the
// placement alone: the next ordinary picture is placed again.
TEST_F(WindowTest, APictureInTheCallersRectangleIsDrawnThereOnly) {
    KelWindowSetImageScaling(&w_, KEL_WINDOW_SCALING_NATIVE);
    KelVideoFrame a, b;
    Frame(&a, 320, 240, 0);
    Frame(&b, 64, 48, kSecond);
    KelRectangle corner;
    KelRectangleConstructMinAndSize(&corner, 10, 20, 64, 48);
    EXPECT_EQ(KelWindowRenderImageSync(&w_, &a), KEL_WINDOW_RENDER_OK);
    EXPECT_EQ(KelWindowRenderImageToRectSync(&w_, &b, &corner), KEL_WINDOW_RENDER_OK);
    KelRectangle r;
    EXPECT_FALSE(KelWindowGetDisplayRect(&w_, &r));
    EXPECT_EQ(KelWindowRenderImageSync(&w_, nullptr), KEL_WINDOW_RENDER_OK);  // the last picture again: a, placed again
    EXPECT_TRUE(KelWindowRenderImageToRect(&w_, &b, &corner));
    EXPECT_EQ(KelWindowRenderImageSync(&w_, &a), KEL_WINDOW_RENDER_OK);
    std::lock_guard<std::mutex> lock(drawn_.mutex);
    ASSERT_EQ(drawn_.sizes.size(), 5u);
    const std::vector<std::pair<KelUint32, KelUint32>> sizes = {{320, 240}, {64, 48}, {320, 240}, {64, 48}, {320, 240}};
    EXPECT_EQ(drawn_.sizes, sizes);
    for (size_t i : {1u, 3u}) {
        EXPECT_EQ(KelRectangleGetLeft(&drawn_.rects[i]), 10) << i;
        EXPECT_EQ(KelRectangleGetTop(&drawn_.rects[i]), 20) << i;
        EXPECT_EQ(KelRectangleGetWidth(&drawn_.rects[i]), 64) << i;
    }
    for (size_t i : {0u, 2u, 4u}) {
        EXPECT_EQ(KelRectangleGetLeft(&drawn_.rects[i]), 160) << i;
        EXPECT_EQ(KelRectangleGetWidth(&drawn_.rects[i]), 320) << i;
    }
    KelVideoFrameDestruct(&a);
    KelVideoFrameDestruct(&b);
}

TEST_F(WindowTest, NoFrameBeforeAnyPictureDrawsAnEmptyOne) {
    // The last image starts at aspect 0/0: read as 1:1, nothing divides by it.
    EXPECT_TRUE(KelWindowRenderImage(&w_, nullptr));
    EXPECT_EQ(KelWindowRenderImageSync(&w_, nullptr), KEL_WINDOW_RENDER_OK);
    KelRectangle r;
    EXPECT_FALSE(KelWindowGetDisplayRect(&w_, &r));
    std::lock_guard<std::mutex> lock(drawn_.mutex);
    ASSERT_EQ(drawn_.sizes.size(), 2u);
    EXPECT_EQ(drawn_.sizes[1].first, 0u);
}

TEST_F(WindowTest, RefusedSynchronousPictureEndsAtOnce) {
    KelVideoFrame f;
    Frame(&f, 64, 36, 0);
    Hold(true);
    EXPECT_TRUE(KelWindowRenderImage(&w_, &f));
    WaitInside();  // the first is being drawn; three more fill the queue
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(KelWindowRenderImage(&w_, &f));
    }
    EXPECT_FALSE(KelWindowRenderImage(&w_, &f));
    EXPECT_EQ(KelWindowRenderImageSync(&w_, &f), KEL_WINDOW_RENDER_NOT_DRAWN);
    KelWindowClear(&w_);  // discards the three
    Hold(false);
    EXPECT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_OK);
    std::lock_guard<std::mutex> lock(drawn_.mutex);
    // Only the first picture was drawn (the second clear may discard the first's empty picture).
    EXPECT_EQ(std::count_if(drawn_.sizes.begin(), drawn_.sizes.end(), [](auto s) { return s.first == 64; }), 1);
    EXPECT_EQ(drawn_.sizes.back().first, 0u);
    KelVideoFrameDestruct(&f);
}

TEST_F(WindowTest, DiscardedSynchronousPictureEndsWithoutBeingDrawn) {
    KelVideoFrame f;
    Frame(&f, 64, 36, 0);
    Hold(true);
    EXPECT_TRUE(KelWindowRenderImage(&w_, &f));
    WaitInside();
    KelInt32 result = -1;
    std::thread caller([&] { result = KelWindowRenderImageSync(&w_, &f); });
    // Once the synchronous picture waits in the queue, a clear discards it.
    for (;;) {
        KelMutexLocker lock(&w_.queueLock);
        if (KelWindowQueueSize(&w_.queue) == 1) {
            break;
        }
    }
    KelWindowClear(&w_);
    Hold(false);
    caller.join();
    EXPECT_EQ(result, KEL_WINDOW_RENDER_NOT_DRAWN);
    KelVideoFrameDestruct(&f);
}

TEST_F(WindowTest, FailedDrawingsReachTheErrorCallback) {
    KelWindowSetRenderingErrorCallback(&w_, &OnError);
    KelVideoFrame f;
    Frame(&f, 64, 36, 0);
    {
        std::lock_guard<std::mutex> lock(drawn_.mutex);
        drawn_.result = KEL_WINDOW_RENDER_GRAPHICS_ERROR;
    }
    EXPECT_EQ(KelWindowRenderImageSync(&w_, &f), KEL_WINDOW_RENDER_GRAPHICS_ERROR);
    {
        std::lock_guard<std::mutex> lock(drawn_.mutex);
        drawn_.result = KEL_WINDOW_RENDER_OK;
    }
    EXPECT_EQ(KelWindowRenderImageSync(&w_, &f), KEL_WINDOW_RENDER_OK);
    std::lock_guard<std::mutex> lock(drawn_.mutex);
    EXPECT_EQ(drawn_.errors, (std::vector<KelInt32>{KEL_WINDOW_RENDER_GRAPHICS_ERROR}));
    KelVideoFrameDestruct(&f);
}

TEST_F(WindowTest, WithoutARendererEveryDrawingFails) {
    KelWindowSetRenderImageFunc_(nullptr);
    EXPECT_EQ(KelWindowClearSync(&w_), KEL_WINDOW_RENDER_NO_RENDERER);
}

TEST_F(WindowTest, DestroyedParentLetsGoOfItsChildren) {
    KelWindow parent, child, other;
    ASSERT_NE(KelWindowConstructDetached_(&parent, 800, 600, nullptr, nullptr, alloc_), nullptr);
    ASSERT_NE(KelWindowConstructDetached_(&child, 100, 100, nullptr, nullptr, alloc_), nullptr);
    ASSERT_NE(KelWindowConstructDetached_(&other, 100, 100, nullptr, nullptr, alloc_), nullptr);
    ASSERT_TRUE(KelWindowAddChild_(&parent, &child, KEL_WINDOW_ANCHOR_FOLLOW_HORIZONTAL));
    ASSERT_TRUE(KelWindowAddChild_(&parent, &other, KEL_WINDOW_ANCHOR_FOLLOW_VERTICAL));
    KelWindowDestruct(&other);  // leaves the list
    EXPECT_EQ(KelVectorSize(&parent.children), 1u);
    KelWindowDestruct(&parent);
    EXPECT_EQ(child.parentWindow, nullptr);
    KelWindowDestruct(&child);  // touches no list of the destroyed parent (ASan would tell)
}

TEST_F(WindowTest, LabelsAreCopied) {
    KelLabel labels[2];
    KelLabelConstruct(&labels[0], 10, 90, 80, 8, alloc_);
    KelLabelConstruct(&labels[1], 0, 0, 10, 10, alloc_);
    KelLabelSetBackgroundOpacity(&labels[0], 64);
    ASSERT_TRUE(KelWindowSetLabels(&w_, labels, 2));
    ASSERT_TRUE(KelWindowAddLabel(&w_, &labels[1]));
    KelLabelDestruct(&labels[0]);
    KelLabelDestruct(&labels[1]);
    ASSERT_EQ(KelVectorSize(&w_.labels), 3u);
    EXPECT_EQ(KelVectorAt(&w_.labels, 0)->backgroundOpacity, 64);
    KelWindowClearLabels(&w_);
    EXPECT_TRUE(KelVectorEmpty(&w_.labels));
}

}  // namespace

namespace {

TEST(UiModule, StartsFontsAndWindowsAndCountsItsUsers) {
    ASSERT_TRUE(KelUiInitialize());
    ASSERT_TRUE(KelUiInitialize());
    EXPECT_NE(KelUiGetLogCategory(), -1);
    KelFont font;
    KelFontConstruct(&font, nullptr, 0, KelMallocAllocatorGetDefault());
    EXPECT_STREQ(KelFontGetTypeface(&font), "System");
    KelFontDestruct(&font);
    KelUiUninitialize();
    KelFontConstruct(&font, nullptr, 0, KelMallocAllocatorGetDefault());  // still started: one user left
    KelFontDestruct(&font);
    KelUiUninitialize();
}

}  // namespace
