// The renderer's windows on a private Xvfb with Mesa's software rasteriser:
// sources laid out on tiles, flat-colour frames rendered into them and read
// back from the server with GetImage.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppAudioPlayback.h"
#include "Kel/AppFramework/KelAppRendererView.h"
#include "Kel/AppFramework/Tests/KelAppRendererTestSupport.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Video/Common/KelYuv420.h"

namespace {

using kelapptest::Convert;
using kelapptest::Rgb;

// Three members' colours (Y, U, V): red, green, blue.
constexpr KelUint8 kColours[3][3] = {{82, 90, 240}, {145, 54, 34}, {41, 240, 110}};

// The server, the window with its tiles and the connection that reads pixels back belong to one
// test. SetUp can end early, by a skip or a failed ASSERT, and gtest still calls TearDown, so each
// resource has a flag or a null pointer telling whether it needs releasing.
class KelAppRendererViewTest : public ::testing::Test {
  protected:
    KelAppRendererViewTest() : log_("info@KelAppFramework") {}
    void SetUp() override {
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        // Comes before StartWindows because KelUiInitialize takes no display name.
        x_.Use();
        alloc_ = KelMallocAllocatorGetDefault();
        ASSERT_TRUE(kelapptest::StartWindows(x_.Display(), &uiStarted_, &c_));
        ASSERT_NE(KelLayoutMakerConstruct(&maker_, 16, 9, 10, 10, false, false, false, layoutAlloc_.Get()), nullptr);
        makerMade_ = true;
        ASSERT_NE(KelAppRendererViewConstruct(&view_, 1280, 720, nullptr, nullptr, nullptr, alloc_), nullptr);
        made_ = true;
    }
    // Releases in the reverse of SetUp's order: the view goes while the UI module is still
    // running, and the module is shut down last.
    void TearDown() override {
        if (made_) {
            KelAppRendererViewDestruct(&view_);
        }
        if (makerMade_) {
            KelLayoutMakerDestruct(&maker_);
        }
        if (c_) {
            xcb_disconnect(c_);
        }
        if (uiStarted_) {
            KelUiUninitialize();
        }
    }
    // Waits (generously) until the centre of tile shows colour.
    bool TileShows(KelUint32 tile, Rgb want) {
        // A wrong colour costs more than ten seconds before this returns false: 400 tries with 25
        // ms between them. A channel may differ by up to 4.
        return kelapptest::WindowTileShows(c_, &view_.main, &view_.tiles[tile], want);
    }
    // The caller owns the frame and must destroy it with KelVideoFrameDestruct.
    KelVideoFrame Frame(const KelUint8 *yuv, KelUint32 width, KelUint32 height) {
        return kelapptest::FlatFrame(yuv, width, height, alloc_);
    }
    void Screenshot() { kelapptest::WriteScreenshot(c_, &view_.main); }

    keltest::LogCapture log_;
    keltest::Xvfb x_;
    KelTestAllocator layoutAlloc_;
    KelLayoutMaker maker_;
    bool makerMade_ = false;
    bool made_ = false;
    bool uiStarted_ = false;
    KelAllocator *alloc_ = nullptr;
    xcb_connection_t *c_ = nullptr;
    KelAppRendererView view_;
};

TEST_F(KelAppRendererViewTest, EachMemberAppearsInItsOwnTile) {
    std::string names[4] = {"Ann", "Ben", "Cid", "Dan"};
    KelAppLayoutSource sources[4];
    KelAppLayoutSource *dynamic[4];
    for (KelUint32 i = 0; i < 4; ++i) {
        sources[i] = KelAppLayoutSource{names[i].c_str(), false, i, 0, kelAppLayoutNoTile, kelAppLayoutNoTile,
                                        0, 0, "camera"};
        dynamic[i] = &sources[i];
    }
    // Three selected members on three tiles; Dan is beyond them.
    KelAppLayoutSource *layout[3];
    KelAppLayoutOrder order;
    // The count of 3 leaves Dan out, so no entry of layout points to him and his tile fields keep
    // kelAppLayoutNoTile.
    KelAppLayoutOrderSources(nullptr, 0, dynamic, 3, nullptr, 0, 0, false, layout, &order);
    KelAppLayoutTileChange changes[3];
    ASSERT_TRUE(KelAppRendererViewApplyLayout(&view_, &maker_, order.windowCount, order.sourceWindowCount, 0));
    // Writes the tile numbers into the sources through layout's pointers; the checks below find
    // each member's tile by dynamicTile.
    KelAppLayoutAssignTiles(&order, layout, view_.ranks, 0, false, changes);

    KelVideoFrame frames[3];
    for (int i = 0; i < 3; ++i) {
        frames[i] = Frame(kColours[i], 320, 180);
    }
    // Frames before the start are dropped.
    KelAppRendererViewStop(&view_);
    // While stopped, the view refuses the frame before it records a size, so frameWidth keeps its
    // initial 0.
    EXPECT_FALSE(KelAppRendererViewRenderFrame(&view_, &sources[0], &frames[0]));
    EXPECT_EQ(sources[0].frameWidth, 0u);
    KelAppRendererViewStart(&view_);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(KelAppRendererViewRenderFrame(&view_, &sources[i], &frames[i]));
    }
    // All three frames are in before the first check, so mixed-up tiles show as wrong colours. Red
    // (82, 90, 240), for example, converts to RGB (255, 1, 2).
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(TileShows(sources[i].dynamicTile, Convert(kColours[i]))) << names[i];
    }
    // A frame without a tile is tossed.
    EXPECT_FALSE(KelAppRendererViewRenderFrame(&view_, &sources[3], &frames[0]));
    EXPECT_EQ(log_.Count("Tossing frame for Dan staticIndex = 18 dynamicIndex = 18"), 1u);
    // Taken here, while the three tiles still show their own colours and before Ann's changes to
    // letter-boxing.
    Screenshot();

    // A portrait frame letter-boxes its tile; a landscape one fills it again.
    KelVideoFrame portrait = Frame(kColours[1], 180, 320);
    // Scaling follows the shape of each frame: 180 x 320 selects FIT, and the next 320 x 180 frame
    // restores FILL without a new layout.
    EXPECT_TRUE(KelAppRendererViewRenderFrame(&view_, &sources[0], &portrait));
    EXPECT_EQ(KelWindowGetImageScaling(&view_.tiles[sources[0].dynamicTile]), KEL_WINDOW_SCALING_FIT);
    EXPECT_EQ(log_.Count("Letter Box scaling selected for Ann (camera)"), 1u);
    EXPECT_EQ(sources[0].frameHeight, 320u);
    EXPECT_TRUE(KelAppRendererViewRenderFrame(&view_, &sources[0], &frames[0]));
    EXPECT_EQ(KelWindowGetImageScaling(&view_.tiles[sources[0].dynamicTile]), KEL_WINDOW_SCALING_FILL);
    KelVideoFrameDestruct(&portrait);

    // Ben's audio waits 200 ms in its jitter buffer: his pictures wait 50 ms.
    const KelUint32 jitter[] = {200};
    KelAppLayoutSource *ben[] = {&sources[1]};
    EXPECT_TRUE(KelAppRendererViewSetLipSyncDelay(&view_, ben, 1, KelAppLipSyncVideoDelay(jitter, 1), "Ben"));
    {
        // The delay is stored in the queue of Ben's tile and is read under that queue's lock. The
        // block releases the lock before the calls that follow.
        KelWindow *tile = &view_.tiles[sources[1].dynamicTile];
        KelMutexLocker lock(&tile->queueLock);
        EXPECT_EQ(tile->queue.renderDelayMs, 50u);
    }
    EXPECT_EQ(log_.Count("Setting rendering lip sync delay for Ben to 50 ms"), 1u);
    KelAppLayoutSource *dan[] = {&sources[3]};
    // Dan has no tile to carry a delay, so the call reports false.
    EXPECT_FALSE(KelAppRendererViewSetLipSyncDelay(&view_, dan, 1, 300, "Dan"));
    // Rendering leaves the frames with the caller: frames[0] was rendered twice, and all three are
    // still destroyed here.
    for (KelVideoFrame &f : frames) {
        KelVideoFrameDestruct(&f);
    }
}

}  // namespace
