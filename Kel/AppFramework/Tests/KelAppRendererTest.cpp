// The renderer record on a private Xvfb with Mesa's software rasteriser,
// driven through the call engine's events with remote participants and
// sources built directly: participants joining, their video sources, the
// router's selection, frames into tiles read back with GetImage, window
// shares and their modes, positions the renderer does not keep.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/AppFramework/Tests/KelAppRendererTestSupport.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/Client/KelClient.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Video/Common/KelYuv420.h"

#include "Kel/AppFramework/Tests/KelAppRendererTestFixture.h"

namespace renderertest {


TEST_F(KelAppRendererTest, ConstructionBoundsAndDefaults) {
    EXPECT_EQ(r_.maxParticipants, 16u);  // 20 asked
    EXPECT_TRUE(r_.autoPreferred);       // -1 asked
    EXPECT_EQ(r_.preferredCount, 0u);
    // Stopped until a join starts it; attaching needs a participant.
    EXPECT_FALSE(KelAppRendererViewIsRunning(&r_.view));
    EXPECT_FALSE(KelAppRendererDetachParticipant_(&r_));
}

TEST_F(KelAppRendererTest, SelectedMembersShowTheirColoursInTheirOwnTiles) {
    for (int i = 0; i < 4; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    // Video sources of members the router has not selected stay out of the layout.
    EXPECT_EQ(KelAppRendererGetVideoMode(&r_, Camera(0)), kelAppVideoModeDocked);
    EXPECT_EQ(r_.view.windowCount.load(), 0u);
    // Ann, Ben and Cid selected (Ann the loudest); Dan not.
    Select({0, 1, 2}, {24, 24, 24}, {0, 1, 2}, 3);
    EXPECT_EQ(r_.view.windowCount.load(), 3u);
    std::set<KelUint32> tiles;
    for (size_t i = 0; i < 3; ++i) {
        tiles.insert(KelAppRendererGetSourceTile(&r_, Camera(i)));
    }
    EXPECT_EQ(tiles.size(), 3u);
    EXPECT_LT(*tiles.rbegin(), 3u);
    EXPECT_EQ(KelAppRendererGetSourceTile(&r_, Camera(3)), kelAppLayoutNoTile);

    KelVideoFrame frames[4];
    for (int i = 0; i < 4; ++i) {
        frames[i] = Frame(kColours[i], 320, 180);
    }
    // Frames before the start are dropped.
    EXPECT_FALSE(KelAppRendererOnReceivedMedia_(&r_, Camera(0), &frames[0].base));
    KelAppRendererStart(&r_);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(i), &frames[i].base)) << kNames[i];
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(TileShows(KelAppRendererGetSourceTile(&r_, Camera(i)), Convert(kColours[i]))) << kNames[i];
    }
    Screenshot();
    // Dan's frames have no tile and are tossed.
    EXPECT_FALSE(KelAppRendererOnReceivedMedia_(&r_, Camera(3), &frames[3].base));
    EXPECT_EQ(log_.Count("Tossing frame for Dan staticIndex = 18 dynamicIndex = 18"), 1u);

    // A portrait frame letter-boxes Ben's tile.
    KelVideoFrame portrait = Frame(kColours[1], 180, 320);
    EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(1), &portrait.base));
    EXPECT_EQ(KelWindowGetImageScaling(&r_.view.tiles[KelAppRendererGetSourceTile(&r_, Camera(1))]),
              KEL_WINDOW_SCALING_FIT);
    KelVideoFrameDestruct(&portrait);

    // Cid leaves the selection and Dan comes in: Ann and Ben keep their tiles.
    const KelUint32 annTile = KelAppRendererGetSourceTile(&r_, Camera(0));
    const KelUint32 benTile = KelAppRendererGetSourceTile(&r_, Camera(1));
    const KelUint32 cidTile = KelAppRendererGetSourceTile(&r_, Camera(2));
    Select({2, 3}, {2, 24}, {24, 2}, 3);
    EXPECT_EQ(log_.Count("Cid removed from window " + std::to_string(cidTile)), 1u);
    EXPECT_EQ(KelAppRendererGetSourceTile(&r_, Camera(0)), annTile);
    EXPECT_EQ(KelAppRendererGetSourceTile(&r_, Camera(1)), benTile);
    EXPECT_EQ(KelAppRendererGetSourceTile(&r_, Camera(2)), kelAppLayoutNoTile);
    EXPECT_LT(KelAppRendererGetSourceTile(&r_, Camera(3)), 3u);
    EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(3), &frames[3].base));
    EXPECT_TRUE(TileShows(KelAppRendererGetSourceTile(&r_, Camera(3)), Convert(kColours[3])));

    // Stopped again: frames are dropped.
    KelAppRendererStop(&r_);
    EXPECT_FALSE(KelAppRendererOnReceivedMedia_(&r_, Camera(0), &frames[0].base));
    for (KelVideoFrame &f : frames) {
        KelVideoFrameDestruct(&f);
    }
}

TEST_F(KelAppRendererTest, LeavingMembersGiveUpTheirTiles) {
    for (int i = 0; i < 3; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    Select({0, 1, 2}, {24, 24, 24}, {0, 1, 2}, 3);
    ASSERT_EQ(r_.view.windowCount.load(), 3u);
    // Ben's camera goes, then Ben; the layout shrinks to two tiles.
    KelRemoteParticipant ben;
    KelRemoteParticipantConstructCopy(&ben, &members_[1].participant);  // the router's handle
    Leave(1);
    EXPECT_EQ(log_.Count("Ben removed from layout"), 1u);
    EXPECT_EQ(r_.view.windowCount.load(), 2u);
    const KelUint32 from = 1, to = 24;
    KelAppRendererOnSelectionChange_(&r_, &ben, &from, &to, 1, 2);  // the router drops him afterwards
    KelRemoteParticipantDestruct(&ben);
    EXPECT_EQ(log_.Count("KelAppParticipantData is NULL"), 1u);
    EXPECT_EQ(r_.view.windowCount.load(), 2u);
    EXPECT_LT(KelAppRendererGetSourceTile(&r_, Camera(0)), 2u);
    EXPECT_LT(KelAppRendererGetSourceTile(&r_, Camera(2)), 2u);
}

TEST_F(KelAppRendererTest, PositionsBeyondTheKeptSlotsAreNotStored) {
    std::vector<size_t> who;
    std::vector<KelUint32> from, to;
    for (KelUint32 i = 0; i < 24; ++i) {
        who.push_back(Join(("m" + std::to_string(i)).c_str(), 1000 + 10 * i));
        from.push_back(24);
        to.push_back(i);
    }
    Select(who, from, to, 24);
    KelVector_KelRemoteParticipant list;
    KelVectorConstructDefault(&list, alloc_);
    KelAppRendererGetSelectedParticipantList_(&r_, &list);
    EXPECT_EQ(KelVectorSize(&list), 16u);
    KelVectorDestruct(&list);
    // 24 selected sources on 18 tiles.
    EXPECT_EQ(r_.view.windowCount.load(), 18u);
}

// A window share's mode: the application's answer, docked without one.
TEST_F(KelAppRendererTest, WindowSharesAreDockedUnlessTheApplicationSaysOtherwise) {
    struct Case {
        bool callback;
        KelUint32 answer;
        KelUint32 mode;
        KelUint32 windows;
    };
    const Case cases[] = {{false, 0, kelAppVideoModeDocked, 1}, {true, 0, kelAppVideoModeHidden, 0},
                          {true, kelAppVideoModeStatic, kelAppVideoModeStatic, 1}};
    for (const Case &c : cases) {
        static KelUint32 answer;
        answer = c.answer;
        KelAppRendererRegisterWindowShareAddedCallback(
            &r_, c.callback ? +[](KelAppRenderer *, const KelRemoteSource *, void *) { return answer; } : nullptr);
        const size_t m = Join("Eve", 500, true);
        KelRemoteSource *share = &members_[m].sources[1];
        ASSERT_EQ(KelRemoteSourceGetType(share), KEL_SOURCETYPE_APPLICATION);
        EXPECT_EQ(KelAppRendererGetVideoMode(&r_, share), c.mode);
        EXPECT_EQ(r_.view.windowCount.load(), c.windows);  // her camera is not selected
        EXPECT_EQ(r_.dockedShareCount, c.mode == kelAppVideoModeDocked ? 1u : 0u);
        Leave(m);
        EXPECT_EQ(r_.dockedShareCount, 0u);
        EXPECT_EQ(r_.view.windowCount.load(), 0u);
    }
}

TEST_F(KelAppRendererTest, ClicksOnTilesNameTheSourceShownThere) {
    for (int i = 0; i < 2; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    Select({0, 1}, {24, 24}, {0, 1}, 2);
    struct Seen {
        KelInt32 event;
        KelUint32 item;
        KelRemoteSource source;
        KelInt32 x, y;
    };
    static std::vector<Seen> seen;
    seen.clear();
    KelAppRendererRegisterEventCallback(
        &r_, +[](KelAppRenderer *, KelInt32 event, void *data, const KelAppRendererEventParams *p, void *) {
            const auto *m = static_cast<const KelWindowMouseParams *>(data);
            const KelAppRemoteSource *source = KelAppRendererEventParamsGetSource(p);
            seen.push_back({event, KelAppRendererEventParamsGetItem(p),
                            source != nullptr ? *source : KelRemoteSource{nullptr}, m != nullptr ? m->x : -1,
                            m != nullptr ? m->y : -1});
            EXPECT_TRUE(KelAppRendererEventParamsIsMainWindow(p));
            EXPECT_FALSE(KelAppRendererEventParamsIsFullScreen(p));
            EXPECT_EQ(KelAppRendererEventParamsGetMonitor(p), 0u);
        });
    const KelUint32 benTile = KelAppRendererGetSourceTile(&r_, Camera(1));
    ASSERT_LT(benTile, 2u);
    const struct {
        KelUint32 tile;
        KelUint32 item;
        KelRemoteSource *source;
    } cases[] = {{benTile, 2, Camera(1)}, {1 - benTile, 2, Camera(0)}, {17, 1, nullptr}};
    for (const auto &c : cases) {
        KelWindow *tile = &r_.view.tiles[c.tile];
        KelWindowMouseParams click{};
        click.button = 1;
        click.clickCount = 1;
        click.x = 10;
        click.y = 20;
        seen.clear();
        tile->eventCallback.load()(tile, KEL_WINDOW_EVENT_BUTTON_DOWN, &click, tile->userData.load());
        ASSERT_EQ(seen.size(), 1u) << c.tile;
        EXPECT_EQ(seen[0].item, c.item);
        EXPECT_EQ(seen[0].source.impl, c.source != nullptr ? c.source->impl : nullptr);
        const KelRectangle origin = KelWindowGetPosition(tile);
        EXPECT_EQ(seen[0].x, origin.minX + 10);
        EXPECT_EQ(seen[0].y, origin.minY + 20);
        EXPECT_EQ(click.x, 10);  // the caller's record is left alone
    }
}

// Frames arrive on the receive threads while the router moves members in
// and out of the selection: every frame is either rendered or tossed, and
// no lock order deadlocks (the threads finish).
TEST_F(KelAppRendererTest, FramesFromReceiveThreadsWhileTheSelectionChanges) {
    for (int i = 0; i < 4; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    Select({0, 1, 2}, {24, 24, 24}, {0, 1, 2}, 3);
    KelAppRendererStart(&r_);
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::vector<std::thread> receivers;
    for (size_t i = 0; i < 4; ++i) {
        receivers.emplace_back([this, i, &stop, &rendered] {
            KelVideoFrame frame = Frame(kColours[i], 64, 36);
            while (!stop) {
                rendered += KelAppRendererOnReceivedMedia_(&r_, Camera(i), &frame.base) ? 1 : 0;
            }
            KelVideoFrameDestruct(&frame);
        });
    }
    // The application changes the budgets meanwhile: the limits are applied
    // under the resource lock and update the layout from there.
    std::thread budgets([this, &stop] {
        for (KelUint32 i = 0; !stop; ++i) {
            KelAppRendererSetDecodeRate_(&r_, i % 2 == 0 ? 20000000 : 1000000000);
            KelAppRendererSetResourceManagerCurrentCpuUsage(&r_, 50 + i % 50);
            KelAppRendererRefreshDecodeStreams(&r_);
        }
    });
    for (int round = 0; round < 20; ++round) {
        // Cid and Dan take turns at position 2.
        if (round % 2 == 0) {
            Select({2, 3}, {2, 24}, {24, 2}, 3);
        } else {
            Select({3, 2}, {2, 24}, {24, 2}, 3);
        }
    }
    // A loaded machine may not have run a receiver yet: wait (generously) for one frame.
    for (int i = 0; i < 4000 && rendered.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread &t : receivers) {
        t.join();
    }
    budgets.join();
    EXPECT_GT(rendered.load(), 0);
    EXPECT_EQ(r_.view.windowCount.load(), 3u);
    EXPECT_LT(KelAppRendererGetSourceTile(&r_, Camera(2)), 3u);  // 20 rounds: Cid is back
    EXPECT_EQ(KelAppRendererGetSourceTile(&r_, Camera(3)), kelAppLayoutNoTile);
}

// The CPU's budget from the resource monitor and the limits it gives reach
// the application through the render-info callback.
TEST_F(KelAppRendererTest, TheCpuBudgetLimitsTheViewableParticipants) {
    KelResourceMonitor monitor;
    const KelResourceMonitorFacts facts{kelResourceMonitorModelCoreI, 0, 42, "", true, 4, 3000, "Test,1", "Test CPU"};
    ASSERT_EQ(KelResourceMonitorConstructWithFacts_(&monitor, &facts), &monitor);
    KelAppRendererUpdateResources_(&r_, &monitor);
    EXPECT_EQ(KelUint64{r_.resources.cpuPixelRate},
              KelResourceMonitorGetDecodingRate(&monitor) / 100 * KelResourceMonitorGetDecodingCpuPct(&monitor));
    KelResourceMonitorDestruct(&monitor);

    // 20,000,000 pixels per second at 3,456,000 a stream: 6 streams (8 conservatively).
    infos_.clear();
    KelAppRendererSetDecodeRate_(&r_, 20000000);
    bool viewable = false, participants = false;
    for (const Info &i : infos_) {
        viewable |= i.kind == kelAppRendererInfoViewableStreams && i.limit == 6 && i.reason == kelAppLimitReasonCpu;
        participants |= i.kind == kelAppRendererInfoParticipantLimit && i.limit == 6 && i.reason == kelAppLimitReasonCpu;
    }
    EXPECT_TRUE(viewable);
    EXPECT_TRUE(participants);
    // A member joining hears the decode limit again.
    infos_.clear();
    Join("Ann", 100);
    ASSERT_EQ(infos_.size(), 1u);
    EXPECT_EQ(infos_[0].kind, kelAppRendererInfoViewableStreams);
    EXPECT_EQ(infos_[0].limit, 6u);
}

// The media path finds the resource check due on the test clock: once per
// check interval after the connection, not before the start; the CPU ladder
// climbs while the usage stays high, the application hears every measure,
// and the show entries of the dynamic tiles carry its frame-rate cuts. Frames
// come on a decoder's thread holding the decoder's lock, and the check runs
// on the renderer's reaper, never there: what it sends may make its thread the
// conference's notifier, delivering the removal of that very decoder.
TEST_F(KelAppRendererTest, TheMediaPathRunsTheResourceCheck) {
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    KelAppRendererOnConnected_(&r_, true);
    struct Heard {
        KelAppRenderer *renderer;
        void *user;
        KelUint32 level;
        std::thread::id thread;
    };
    static std::vector<Heard> heard;
    heard.clear();
    KelAppRendererRegisterCpuUsageChangeCallback(
        &r_, +[](KelAppRenderer *r, const KelAppCpuUsageImpactInfo *info, void *user) {
            heard.push_back({r, user, info->level, std::this_thread::get_id()});
            return KelUint32{kelAppCpuActionNothing};
        });
    for (int i = 0; i < 3; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    Select({0, 1, 2}, {24, 24, 24}, {0, 1, 2}, 3);
    // The update's resource phase sized the show entries after the dynamic tiles.
    ExpectShowMatchesTiles({0, 1, 2});

    KelVideoFrame frame = Frame(kColours[0], 64, 36);
    KelMutex decoderLock;
    ASSERT_NE(KelMutexConstruct(&decoderLock), nullptr);
    std::set<std::thread::id> decoderThreads;
    struct Step {
        KelInt64 advance;  // seconds
        bool started;
        KelUint32 level;
    };
    const Step steps[] = {
        {6, false, 1},  // not started: no check
        {0, true, 1},   // proving (the first check since the connection)
        {1, true, 1},   // within the interval
        {6, true, 2},   // acts
        {6, true, 3},   // 96 %: frame rates cut to 15
    };
    KelAppRendererSetResourceManagerCurrentCpuUsage(&r_, 96);
    for (const Step &step : steps) {
        KelTimeAdvanceTestClock_(KelTimeSecs(step.advance));
        if (step.started) {
            KelAppRendererStart(&r_);
        }
        KelAppRendererSetResourceManagerCurrentCpuUsage(&r_, 96);
        std::thread decoder([&] {
            KelMutexLocker locker(&decoderLock);
            KelAppRendererOnReceivedMedia_(&r_, Camera(0), &frame.base);
        });
        decoderThreads.insert(decoder.get_id());
        decoder.join();
        KelAppRendererDrainWindows_(&r_);  // the check handed to the reaper has run
        EXPECT_EQ(r_.resources.cpu.level, step.level) << step.advance;
    }
    KelMutexDestruct(&decoderLock);
    for (const Heard &h : heard) {
        EXPECT_EQ(decoderThreads.count(h.thread), 0u) << "the check ran on a decoder's thread";
    }
    KelVideoFrameDestruct(&frame);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().renderer, &r_);
    EXPECT_EQ(heard.back().user, this);
    EXPECT_EQ(heard.back().level, 3u);
    KelUint32 cut = 0;
    for (KelUint32 i = 0; i < r_.resources.requestedDynamicWindows; ++i) {
        cut += r_.resources.show[i].frameRate == 15 ? 1 : 0;
    }
    EXPECT_GT(cut, 0u);
    // Leaving restores the ladder and leaves no source's record locked: a
    // late frame on a receive thread goes through (and is tossed).
    KelAppRendererOnLeft_(&r_);
    EXPECT_EQ(r_.resources.cpu.level, 1u);
    std::atomic<bool> done{false};
    std::thread late([this, &done] {
        KelVideoFrame frame = Frame(kColours[1], 64, 36);
        EXPECT_FALSE(KelAppRendererOnReceivedMedia_(&r_, Camera(1), &frame.base));
        KelVideoFrameDestruct(&frame);
        done = true;
    });
    for (int i = 0; i < 6000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done.load()) << "a frame after the leave is blocked";
    late.join();
}

// A pinned camera takes a static tile ahead of the selected ones; while the
// router also selects its participant the dynamic list is left alone; unpinned
// it goes back to the dynamic tiles.
TEST_F(KelAppRendererTest, PinnedCamerasTakeAStaticTile) {
    for (int i = 0; i < 4; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    const size_t share = Join("Eve", 500, true);
    Select({0, 1, 2}, {24, 24, 24}, {0, 1, 2}, 3);
    const KelUint32 docked = 1;  // Eve's share
    EXPECT_EQ(r_.view.windowCount.load(), 3u + docked);

    struct Refused {
        KelRemoteSource *source;
        KelUint32 mode;
    };
    const Refused refused[] = {{Camera(0), kelAppVideoModeDocked}, {&members_[share].sources[1], kelAppVideoModePinned}};
    for (const Refused &c : refused) {
        EXPECT_FALSE(KelAppRendererPinVideo(&r_, c.source, c.mode));  // already docked / not a camera
    }
    // Dan, not selected, is pinned.
    ASSERT_TRUE(KelAppRendererPinVideo(&r_, Camera(3), kelAppVideoModePinned));
    EXPECT_EQ(KelAppRendererGetVideoMode(&r_, Camera(3)), kelAppVideoModePinned);
    EXPECT_EQ(r_.pinnedCount, 1u);
    EXPECT_EQ(r_.view.windowCount.load(), 4u + docked);
    EXPECT_LT(KelAppRendererGetSourceTile(&r_, Camera(3)), 5u);
    // The router selects Dan too: his pinned tile stays his only one.
    Select({3}, {24}, {3}, 4);
    const auto ignored = log_.Find("Ignoring the pinned remote participant");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].message, "Ignoring the pinned remote participant (name = Dan & URI = Dan@example.org) from "
                                  "dynamic remote participant list");
    EXPECT_TRUE(r_.pinnedParticipantSelected);
    EXPECT_EQ(r_.view.windowCount.load(), 4u + docked);
    std::set<KelUint32> tiles;
    for (size_t i = 0; i < 4; ++i) {
        tiles.insert(KelAppRendererGetSourceTile(&r_, Camera(i)));
    }
    EXPECT_EQ(tiles.size(), 4u);  // four cameras, four tiles
    EXPECT_LT(*tiles.rbegin(), 5u);
    // Unpinned, he is one of the selected again.
    ASSERT_TRUE(KelAppRendererPinVideo(&r_, Camera(3), kelAppVideoModeDocked));
    EXPECT_FALSE(r_.pinnedParticipantSelected);
    EXPECT_EQ(r_.pinnedCount, 0u);
    EXPECT_EQ(r_.view.windowCount.load(), 4u + docked);
    EXPECT_LT(KelAppRendererGetSourceTile(&r_, Camera(3)), 5u);
}

// The tile labels name the participants (a display name set for the URI
// first) and the self-view tile carries the overlay text; the small window
// settings take effect.
TEST_F(KelAppRendererTest, LabelsNameTheTiles) {
    for (int i = 0; i < 2; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    Select({0, 1}, {24, 24}, {0, 1}, 2);
    auto labelsOf = [this](KelUint32 tile) {
        std::vector<std::string> texts;
        KelWindow *w = &r_.view.tiles[tile];
        KelMutexLocker locker(&w->labelLock);
        for (KelSizeT i = 0; i < KelVectorSize(&w->labels); ++i) {
            KelLabel *label = KelVectorAt(&w->labels, i);
            for (KelSizeT j = 0; j < KelVectorSize(KelLabelGetText(label)); ++j) {
                texts.push_back(KelTextGetText(KelVectorAt(KelLabelGetText(label), j)));
            }
        }
        return texts;
    };
    const KelUint32 annTile = KelAppRendererGetSourceTile(&r_, Camera(0));
    const KelUint32 benTile = KelAppRendererGetSourceTile(&r_, Camera(1));
    ASSERT_LT(annTile, 2u);
    ASSERT_LT(benTile, 2u);
    EXPECT_TRUE(labelsOf(annTile).empty());  // off until enabled
    KelAppRendererEnableLabels(&r_, true);
    const KelUri *annUri = KelRemoteParticipantGetUri(&members_[0].participant);
    struct Step {
        const char *what;
        std::vector<std::string> ann, ben, self;
    };
    const Step steps[] = {
        {"enabled", {"Ann"}, {"Ben"}, {"Self View"}},
        {"display name", {"Ann (lobby)"}, {"Ben"}, {"Self View"}},
        {"display name reset", {"Ann"}, {"Ben"}, {"Self View"}},
        {"disabled", {}, {}, {}},
    };
    for (const Step &step : steps) {
        if (strcmp(step.what, "display name") == 0) {
            KelAppRendererSetParticipantDisplayName(&r_, annUri, "Ann (lobby)");
        } else if (strcmp(step.what, "display name reset") == 0) {
            EXPECT_TRUE(KelAppRendererResetParticipantDisplayName(&r_, annUri));
            EXPECT_FALSE(KelAppRendererResetParticipantDisplayName(&r_, annUri));
        } else if (strcmp(step.what, "disabled") == 0) {
            KelAppRendererStart(&r_);
            for (size_t i = 0; i < 2; ++i) {
                KelVideoFrame f = Frame(kColours[i], 320, 180);
                KelAppRendererOnReceivedMedia_(&r_, Camera(i), &f.base);
                KelVideoFrameDestruct(&f);
            }
            EXPECT_TRUE(TileShows(annTile, Convert(kColours[0])));
            Screenshot();  // the labelled tiles
            KelAppRendererEnableLabels(&r_, false);
        }
        EXPECT_EQ(labelsOf(annTile), step.ann) << step.what;
        EXPECT_EQ(labelsOf(benTile), step.ben) << step.what;
        EXPECT_EQ(labelsOf(2), step.self) << step.what;
    }

    // A fixed count of large tiles no longer follows the speakers.
    KelAppRendererSetNumPreferredParticipants(&r_, 1);
    EXPECT_FALSE(r_.autoPreferred);
    EXPECT_EQ(r_.preferredCount, 1u);
    // Without letter-boxing a portrait frame fills its tile.
    KelAppRendererAllowLetterBoxScaling_(&r_, false);
    EXPECT_EQ(log_.Count("Letter box scalling is not allowed"), 1u);
    KelVideoFrame portrait = Frame(kColours[1], 180, 320);
    EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(1), &portrait.base));
    EXPECT_NE(KelWindowGetImageScaling(&r_.view.tiles[KelAppRendererGetSourceTile(&r_, Camera(1))]),
              KEL_WINDOW_SCALING_FIT);
    KelVideoFrameDestruct(&portrait);
    // No full-screen window for a monitor that does not exist: the tiles stay.
    const KelUint32 missing = 7;
    EXPECT_EQ(KelAppRendererEnableFullScreen(&r_, 1, &missing), 0u);
    EXPECT_EQ(r_.currentGroup, r_.defaultGroup);
    EXPECT_EQ(r_.view.windowCount.load(), 2u);
}

// Inside another toolkit's window (an X window id, as a Qt winId() gives):
// the renderer's main window is a view of it at the rectangle, and frames
// show in its tiles.
TEST_F(KelAppRendererTest, ARendererInsideAnotherWindow) {
    const xcb_setup_t *setup = xcb_get_setup(c_);
    xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    const xcb_window_t host = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, host, screen->root, 0, 0, 800, 500, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c_, host);
    // The renderer makes its view on a connection of its own: the host must
    // exist at the server first.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    KelAppRenderer child;
    void *hostView = reinterpret_cast<void *>(static_cast<std::uintptr_t>(host));
    EXPECT_EQ(KelAppRendererConstructChild(&child, nullptr, nullptr, &options_, 4, -1, nullptr, nullptr, nullptr,
                                           nullptr, alloc_),
              nullptr);
    KelRectangle rect;
    KelRectangleConstructMinAndMax(&rect, 80, 50, 720, 410);
    ASSERT_NE(KelAppRendererConstructChild(&child, hostView, &rect, &options_, 4, -1, nullptr, nullptr, nullptr,
                                           nullptr, alloc_),
              nullptr);
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, child.view.main.xWindow), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->parent, host);
    free(tree);
    const KelRectangle area = KelWindowGetClientArea(&child.view.main);
    EXPECT_EQ(KelRectangleGetWidth(&area), 640);
    EXPECT_EQ(KelRectangleGetHeight(&area), 360);

    // A member's camera in the child renderer's tile.
    KelUri uri;
    KelUriConstructCStr(&uri, "scip:Ann@example.org", alloc_);
    KelVector_KelSource descriptions;
    KelVectorConstructDefault(&descriptions, alloc_);
    AddDescription(&descriptions, 100, KEL_SOURCETYPE_VIDEO, "camera");
    KelRemoteParticipant ann;
    ASSERT_NE(KelRemoteParticipantConstruct(&ann, "Ann", &uri, &descriptions, nullptr, nullptr, false, alloc_), nullptr);
    KelVectorDestruct(&descriptions);
    KelUriDestruct(&uri);
    KelVector_KelRemoteSource sources;
    KelVectorConstructDefault(&sources, alloc_);
    KelRemoteParticipantGetSources(&ann, &sources);
    KelRemoteSource camera;
    KelRemoteSourceConstructCopy(&camera, KelVectorAt(&sources, 0));
    KelVectorDestruct(&sources);
    KelAppRendererOnRemoteParticipantJoined_(&child, &ann);
    KelAppRendererOnRemoteSourceAdded_(&child, &ann, &camera);
    const KelUint32 from = 24, to = 0;
    KelAppRendererOnSelectionChange_(&child, &ann, &from, &to, 1, 1);
    KelAppRendererStart(&child);
    KelVideoFrame frame = Frame(kColours[2], 320, 180);
    EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&child, &camera, &frame.base));
    KelVideoFrameDestruct(&frame);
    const KelUint32 tile = KelAppRendererGetSourceTile(&child, &camera);
    ASSERT_LT(tile, 1u);
    EXPECT_TRUE(kelapptest::WindowTileShows(c_, &child.view.main, &child.view.tiles[tile], Convert(kColours[2])));

    KelAppRendererOnRemoteSourceRemoved_(&child, &ann, &camera);
    KelRemoteSourceDestruct(&camera);
    KelAppRendererOnRemoteParticipantLeft_(&child, &ann);
    KelVector_KelRemoteSource cleared;
    KelVectorConstructDefault(&cleared, alloc_);
    KelRemoteParticipantClearSources_(&ann, &cleared);
    KelVectorDestruct(&cleared);
    KelRemoteParticipantDestruct(&ann);
    KelAppRendererDestruct(&child);
    xcb_destroy_window(c_, host);
    xcb_flush(c_);
}

// A child main window's size is snapped through the application (the
// snap-resize callback) once tiles are in use; the application can snap a
// proposed size itself.
TEST_F(KelAppRendererTest, SnappingFollowsTheTilesInUse) {
    static std::vector<std::pair<KelUint32, KelUint32>> asked;
    asked.clear();
    KelUint32 w = 1000, h = 1000;
    EXPECT_EQ(KelAppRendererSnapResize(&r_, &w, &h, 1280, 720, 125, 0, 10000, 10000, 0), 0u);  // no tiles
    EXPECT_EQ(w, 1000u);
    KelAppRendererRegisterSnapResizeCallback(
        &r_, +[](KelAppRenderer *, KelUint32 width, KelUint32 height, void *) { asked.push_back({width, height}); });
    for (int i = 0; i < 2; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    Select({0, 1}, {24, 24}, {0, 1}, 2);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), std::make_pair(r_.snappedWidth, r_.snappedHeight));
    EXPECT_GT(asked.back().first, 0u);
    EXPECT_GT(asked.back().second, 0u);
    // The width is kept, the height follows the arrangement of two tiles.
    w = 1280;
    h = 1000;
    const KelUint32 snapped = KelAppRendererSnapResize(&r_, &w, &h, 1280, 720, 125, 0, 10000, 10000, 0);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(snapped, h);
    EXPECT_NE(h, 1000u);
    EXPECT_EQ(r_.snappedHeight, h);
}

// The application participant tells the renderer attached to it when a call
// connects and when it is over; a second attachment is refused.
TEST_F(KelAppRendererTest, TheParticipantTellsTheRendererOfTheCall) {
    KelAppParticipant participant = nullptr;
    ASSERT_EQ(kelapptest::ConstructLoopbackParticipant(&participant), 0);
    ASSERT_TRUE(KelAppRendererAttachParticipant_(&r_, &participant));
    EXPECT_FALSE(KelAppRendererAttachParticipant_(&r_, &participant));
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&participant);
    EXPECT_EQ(r_.localParticipant, lp);
    struct Step {
        const char *what;
        bool conferenceMode;
        KelUint32 userPixelRate;  // after the step, from 5,000,000 before it
    };
    const Step steps[] = {
        {"answered, two-party", false, 5000000},
        {"ended by the far end", false, 1000000000},
        {"left", false, 1000000000},
    };
    for (const Step &step : steps) {
        KelAppRendererSetMaxDecodeRate(&r_, 5000000);
        if (strcmp(step.what, "answered, two-party") == 0) {
            r_.conferenceMode = true;
            lp->callAnswered(lp, false, lp->userData);
        } else if (strcmp(step.what, "ended by the far end") == 0) {
            lp->callEnded(lp, nullptr, static_cast<KelLocalParticipantCallEndReason>(2), lp->userData);
        } else {
            EXPECT_FALSE(KelAppParticipantLeave(&participant));  // idle, but the renderer hears it
        }
        EXPECT_EQ(r_.conferenceMode, step.conferenceMode) << step.what;
        EXPECT_EQ(r_.resources.userPixelRate, step.userPixelRate) << step.what;
    }
    // The detachment clears the one tile that drew (to its background); the
    // tiles that never drew are left alone, without a graphics context.
    KelWindow *drawn = &r_.view.tiles[2];
    KelWindowShow(drawn);
    KelVideoFrame frame = Frame(kColours[0], 320, 180);
    EXPECT_EQ(KelWindowRenderImageSync(drawn, &frame), KEL_WINDOW_RENDER_OK);
    KelVideoFrameDestruct(&frame);
    EXPECT_TRUE(TileShows(2, Convert(kColours[0])));
    EXPECT_TRUE(KelAppRendererDetachParticipant_(&r_));
    EXPECT_TRUE(TileShows(2, kelapptest::Rgb{32, 32, 32}));
    for (KelUint32 i = 0; i < kelAppLayoutTiles; ++i) {
        EXPECT_EQ(KelWindowHasQueuedDrawing_(&r_.view.tiles[i]), i == 2) << "tile " << i;
        EXPECT_EQ(r_.view.tiles[i].renderer != nullptr, i == 2) << "tile " << i;
    }
    EXPECT_FALSE(KelAppRendererDetachParticipant_(&r_));
    KelAppParticipantDestruct(&participant);
}

// The self view: the local camera's picture in each preview mode (a tile
// after the source tiles, picture in picture in either corner, over the
// whole call window, a window of its own), read back from the server; a
// picture in picture follows the main window's size; a click on the preview
// reaches the application in the main window's coordinates, and the
// application may replace the preview from that very click (the old window
// goes on the reaper's thread, not on its own event thread).
TEST_F(KelAppRendererTest, TheSelfViewInEachPreviewMode) {
    for (int i = 0; i < 2; ++i) {
        Join(kNames[i], 100 + 10 * i);
    }
    Select({0, 1}, {24, 24}, {0, 1}, 2);
    KelAppRendererStart(&r_);
    const KelUint32 annTile = KelAppRendererGetSourceTile(&r_, Camera(0));
    const KelUint32 benTile = KelAppRendererGetSourceTile(&r_, Camera(1));
    for (size_t i = 0; i < 2; ++i) {
        KelVideoFrame f = Frame(kColours[i], 320, 180);
        EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(i), &f.base));
        KelVideoFrameDestruct(&f);
    }
    constexpr KelUint8 kSelf[3] = {170, 166, 16};  // cyan
    KelVideoFrame self = Frame(kSelf, 320, 180);
    // The centre of a window's own client area shows want (generously waited for).
    auto shows = [this](KelWindow *w, Rgb want) {
        for (int i = 0; i < 400; ++i) {
            int width, height;
            const auto bytes = kelapptest::ReadWindow(c_, w, &width, &height);
            const KelUint8 *p = &bytes[(static_cast<size_t>(height / 2) * width + width / 2) * 4];
            if (std::abs(p[2] - want.r) <= 4 && std::abs(p[1] - want.g) <= 4 && std::abs(p[0] - want.b) <= 4) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };

    // Disabled: shown nowhere, no tile taken.
    EXPECT_FALSE(KelAppRendererUpdatePreview(&r_, &self));
    EXPECT_EQ(r_.view.windowCount.load(), 2u);
    // Mode 2 (the default) enabled: a third tile after Ann's and Ben's, who keep theirs.
    KelAppRendererEnablePreview(&r_, true);
    EXPECT_EQ(r_.view.windowCount.load(), 3u);
    EXPECT_EQ(r_.view.sourceWindowCount.load(), 2u);
    EXPECT_EQ(KelAppRendererGetSourceTile(&r_, Camera(0)), annTile);
    EXPECT_EQ(KelAppRendererGetSourceTile(&r_, Camera(1)), benTile);
    EXPECT_EQ(KelAppRendererGetPreviewWindow_(&r_), nullptr);
    EXPECT_TRUE(KelAppRendererUpdatePreview(&r_, &self));
    EXPECT_TRUE(TileShows(2, Convert(kSelf)));
    Screenshot();  // Ann, Ben and the self view in the layout

    const struct {
        const char *what;
        KelUint32 mode, position;
        KelRectangle place;  // in the main window; unused for the separate window
    } cases[] = {
        {"picture in picture, bottom right", 1, 3, {1020, 572, 1276, 716}},
        {"picture in picture, top left", 1, 0, {4, 4, 260, 148}},
        {"over the call window", 0, 0, {0, 0, 1280, 720}},
        {"a window of its own", 3, 0, {}},
    };
    for (const auto &c : cases) {
        KelAppRendererSetPreviewPipPosition(&r_, c.position);
        KelAppRendererSetPreviewMode(&r_, c.mode);
        EXPECT_EQ(KelAppRendererGetPreviewMode(&r_), c.mode) << c.what;
        EXPECT_EQ(r_.view.windowCount.load(), 2u) << c.what;  // the self-view tile is given back
        KelWindow *preview = KelAppRendererGetPreviewWindow_(&r_);
        ASSERT_NE(preview, nullptr) << c.what;
        EXPECT_TRUE(KelAppRendererUpdatePreview(&r_, &self)) << c.what;
        if (c.mode == 3) {
            const KelRectangle area = KelWindowGetClientArea(preview);
            EXPECT_EQ(KelRectangleGetWidth(&area), 400) << c.what;
            EXPECT_EQ(KelRectangleGetHeight(&area), 300) << c.what;
            EXPECT_TRUE(shows(preview, Convert(kSelf))) << c.what;
            continue;
        }
        const KelRectangle place = KelWindowGetPosition(preview);
        EXPECT_TRUE(KelRectangleEqual(&place, &c.place))
            << c.what << ": " << place.minX << "," << place.minY << " " << place.maxX << "," << place.maxY;
        EXPECT_TRUE(kelapptest::WindowTileShows(c_, &r_.view.main, preview, Convert(kSelf))) << c.what;
        if (c.position == 3) {
            // Beside it, Ann's and Ben's next pictures.
            for (size_t i = 0; i < 2; ++i) {
                KelVideoFrame f = Frame(kColours[i], 320, 180);
                EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(i), &f.base));
                KelVideoFrameDestruct(&f);
            }
            EXPECT_TRUE(TileShows(annTile, Convert(kColours[0])));
            EXPECT_TRUE(TileShows(benTile, Convert(kColours[1])));
            EXPECT_TRUE(kelapptest::WindowTileShows(c_, &r_.view.main, preview, Convert(kSelf))) << c.what;
            Screenshot();  // the picture in picture over Ann's and Ben's tiles
        }
    }

    // A picture in picture on a smaller main window keeps its corner.
    KelAppRendererSetPreviewPipPosition(&r_, 3);
    KelAppRendererSetPreviewMode(&r_, 1);
    KelWindowSetClientArea(&r_.view.main, 960, 540);
    KelWindowResizeParams resized{true, false};
    r_.view.main.eventCallback.load()(&r_.view.main, KEL_WINDOW_EVENT_RESIZED, &resized,
                                      r_.view.main.userData.load());
    KelWindow *pip = KelAppRendererGetPreviewWindow_(&r_);
    ASSERT_NE(pip, nullptr);
    const KelRectangle moved = KelWindowGetPosition(pip);
    const KelRectangle corner{764, 428, 956, 536};
    EXPECT_TRUE(KelRectangleEqual(&moved, &corner)) << moved.minX << "," << moved.minY;

    // A click on the picture in picture, from the server: the application
    // hears it on the event thread and puts the preview in a window of its own.
    static std::atomic<int> clicks;
    static KelWindowMouseParams heard;
    static KelAppRendererEventParams heardParams;
    clicks = 0;
    KelAppRendererRegisterEventCallback(
        &r_, +[](KelAppRenderer *r, KelInt32 event, void *data, const KelAppRendererEventParams *p, void *) {
            if (event != KEL_WINDOW_EVENT_BUTTON_DOWN || data == nullptr) {
                return;
            }
            heard = *static_cast<const KelWindowMouseParams *>(data);
            heardParams = *p;
            KelAppRendererSetPreviewMode(r, 3);
            ++clicks;
        });
    for (int i = 0; i < 1000; ++i) {  // round trips until the server shows it
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, pip->xWindow), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        if (viewable) {
            break;
        }
    }
    xcb_button_press_event_t press{};
    press.response_type = XCB_BUTTON_PRESS;
    press.detail = 1;
    press.event = pip->xWindow;
    press.event_x = 10;
    press.event_y = 20;
    xcb_send_event(c_, 0, pip->xWindow, XCB_EVENT_MASK_BUTTON_PRESS, reinterpret_cast<const char *>(&press));
    xcb_flush(c_);
    for (int i = 0; i < 800 && clicks.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(clicks.load(), 1);
    EXPECT_EQ(heard.x, moved.minX + 10);
    EXPECT_EQ(heard.y, moved.minY + 20);
    EXPECT_EQ(heardParams.item, 1u);
    EXPECT_EQ(heardParams.mainWindow, 1);
    EXPECT_EQ(heardParams.fullScreen, 0);
    EXPECT_EQ(KelAppRendererGetPreviewMode(&r_), 3u);
    KelAppRendererDrainWindows_(&r_);  // the picture in picture is gone
    KelAppRendererRegisterEventCallback(&r_, nullptr);

    // Disabled again: nothing shown; back in the layout without a tile.
    KelAppRendererEnablePreview(&r_, false);
    EXPECT_FALSE(KelAppRendererUpdatePreview(&r_, &self));
    KelAppRendererSetPreviewMode(&r_, 2);
    EXPECT_EQ(KelAppRendererGetPreviewWindow_(&r_), nullptr);
    EXPECT_EQ(r_.view.windowCount.load(), 2u);
    KelVideoFrameDestruct(&self);
}

// The picture behind the tiles: each scaling gives the windows of the group
// their image scaling; the picture shows in the main window and comes back
// when the window asks for it (event 10) after being cleared; a repeated
// picture smaller than the window is repeated across it, and that picture is
// kept.
TEST_F(KelAppRendererTest, TheBackgroundBehindTheTiles) {
    constexpr KelUint8 kBack[3] = {170, 166, 16};  // cyan
    constexpr KelUint8 kOther[3] = {82, 90, 240};  // red
    KelYuv420Image image;
    ASSERT_NE(KelYuv420ImageConstruct(&image, 100, 60, alloc_, alloc_), nullptr);
    for (KelUint32 y = 0; y < 60; ++y) {
        for (KelUint32 x = 0; x < 100; ++x) {
            const KelUint8 *c = x < 50 ? kBack : kOther;  // cyan left half, red right half
            KelYuv420ImageGetStartPixelY(&image)[y * KelYuv420ImageGetPitchY(&image) + x] = c[0];
            if (y < 30 && x < 50) {
                const KelUint8 *h = x < 25 ? kBack : kOther;
                KelYuv420ImageGetStartPixelU(&image)[y * KelYuv420ImageGetPitchU(&image) + x] = h[1];
                KelYuv420ImageGetStartPixelV(&image)[y * KelYuv420ImageGetPitchV(&image) + x] = h[2];
            }
        }
    }
    const struct {
        KelUint32 scaling;
        KelInt windowScaling;
    } cases[] = {{kelAppBackgroundFill, KEL_WINDOW_SCALING_FILL},
                 {kelAppBackgroundFit, KEL_WINDOW_SCALING_FIT},
                 {kelAppBackgroundNative, KEL_WINDOW_SCALING_NATIVE},
                 {kelAppBackgroundRepeat, KEL_WINDOW_SCALING_NATIVE},
                 {7, KEL_WINDOW_SCALING_NATIVE}};  // left as it was
    // The main window's queue has room again (it holds three waiting pictures).
    auto drawn = [this] {
        for (int i = 0; i < 800; ++i) {
            {
                KelMutexLocker lock(&r_.view.main.queueLock);
                if (KelWindowQueueSize(&r_.view.main.queue) == 0) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    for (const auto &c : cases) {
        KelAppRendererSetBackgroundImage(&r_, &image, c.scaling);
        EXPECT_EQ(KelWindowGetImageScaling(&r_.view.main), c.windowScaling) << c.scaling;
        ASSERT_TRUE(drawn());
    }
    // Filling the window: its left part shows the left half's colour, again
    // after a clear once the window asks.
    KelAppRendererSetBackgroundImage(&r_, &image, kelAppBackgroundFill);
    // An eighth and five eighths across show the two halves' colours (a
    // picture repeated across would not).
    auto halvesShow = [&](Rgb left, Rgb right) {
        auto near = [](const KelUint8 *p, Rgb want) {
            return std::abs(p[2] - want.r) <= 4 && std::abs(p[1] - want.g) <= 4 && std::abs(p[0] - want.b) <= 4;
        };
        for (int i = 0; i < 400; ++i) {
            int w, h;
            const auto bytes = kelapptest::ReadWindow(c_, &r_.view.main, &w, &h);
            const size_t row = static_cast<size_t>(h / 2) * w;
            if (near(&bytes[(row + w / 8) * 4], left) && near(&bytes[(row + 5 * w / 8) * 4], right)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    EXPECT_TRUE(halvesShow(Convert(kBack), Convert(kOther)));
    Screenshot();  // cyan left, red right
    KelWindowClear(&r_.view.main);
    EXPECT_TRUE(halvesShow(Rgb{0, 0, 0}, Rgb{0, 0, 0}));
    ASSERT_TRUE(drawn());
    r_.view.main.eventCallback.load()(&r_.view.main, KEL_WINDOW_EVENT_ANIMATION_TIMER, nullptr,
                                      r_.view.main.userData.load());
    EXPECT_TRUE(halvesShow(Convert(kBack), Convert(kOther)));

    // Repeated over 1280 × 720: 13 across, 12 down, kept as the background.
    KelAppRendererSetBackgroundImage(&r_, &image, kelAppBackgroundRepeat);
    ASSERT_TRUE(r_.hasBackground);
    EXPECT_EQ(KelYuv420ImageGetWidth(&r_.backgroundImage), 1300u);
    EXPECT_EQ(KelYuv420ImageGetHeight(&r_.backgroundImage), 720u);
    const KelUint8 *y = KelYuv420ImageGetStartPixelY(&r_.backgroundImage);
    const KelInt32 pitch = KelYuv420ImageGetPitchY(&r_.backgroundImage);
    const KelUint8 *v = KelYuv420ImageGetStartPixelV(&r_.backgroundImage);
    const KelInt32 vPitch = KelYuv420ImageGetPitchV(&r_.backgroundImage);
    for (const auto &[x0, y0] : {std::pair{10, 5}, std::pair{60, 40}}) {
        for (const auto &[dx, dy] : {std::pair{100, 0}, std::pair{0, 60}, std::pair{1200, 660}}) {
            EXPECT_EQ(y[(y0 + dy) * pitch + x0 + dx], y[y0 * pitch + x0]) << x0 + dx << "," << y0 + dy;
            EXPECT_EQ(v[(y0 + dy) / 2 * vPitch + (x0 + dx) / 2], v[y0 / 2 * vPitch + x0 / 2]);
        }
    }
    // Already as large as the window: kept as it is.
    KelAppRendererDrawBackground(&r_, &r_.view.main);
    EXPECT_EQ(KelYuv420ImageGetWidth(&r_.backgroundImage), 1300u);
    KelAppRendererSetBackgroundImage(&r_, nullptr, kelAppBackgroundFill);
    EXPECT_FALSE(r_.hasBackground);
    KelYuv420ImageDestruct(&image);
}

// A window share the application floats gets a window of its own that shows
// its pictures (not a tile); when the user closes that window (the window
// manager's request, handled on the window's own event thread) the share is
// docked in the layout and the window goes on the reaper's thread.
TEST_F(KelAppRendererTest, AClosedFloatingShareIsDocked) {
    KelAppRendererRegisterWindowShareAddedCallback(
        &r_, +[](KelAppRenderer *, const KelRemoteSource *, void *) { return KelUint32{kelAppVideoModeFloating}; });
    static std::atomic<int> closes;
    static std::atomic<KelUint32> closeItem;
    static std::atomic<void *> closeSource;
    closes = 0;
    KelAppRendererRegisterEventCallback(
        &r_, +[](KelAppRenderer *, KelInt32 event, void *, const KelAppRendererEventParams *p, void *) {
            if (event == KEL_WINDOW_EVENT_CLOSE) {
                closeItem = p->item;
                closeSource = p->source != nullptr ? static_cast<void *>(p->source->impl) : nullptr;
                ++closes;
            }
        });
    const size_t m = Join("Eve", 500, true);
    KelRemoteSource *share = &members_[m].sources[1];
    ASSERT_EQ(KelRemoteSourceGetType(share), KEL_SOURCETYPE_APPLICATION);
    EXPECT_EQ(KelAppRendererGetVideoMode(&r_, share), kelAppVideoModeFloating);
    EXPECT_TRUE(KelAppRendererHaveFloatingContentsShare(&r_));
    EXPECT_FALSE(KelAppRendererHaveContentsShare(&r_));
    EXPECT_EQ(r_.view.windowCount.load(), 0u);  // not in the layout
    KelFloatingWindow *floating = static_cast<KelAppVideo *>(KelRemoteSourceGetUserData(share))->floating;
    ASSERT_NE(floating, nullptr);

    KelAppRendererStart(&r_);
    KelVideoFrame slide = Frame(kColours[2], 640, 360);
    EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, share, &slide.base));
    KelVideoFrameDestruct(&slide);
    EXPECT_EQ(log_.Count("Tossing frame for Eve staticIndex = 18 dynamicIndex = 18"), 0u);
    bool shown = false;
    for (int i = 0; i < 400 && !shown; ++i) {
        int w, h;
        const auto bytes = kelapptest::ReadWindow(c_, &floating->window, &w, &h);
        const KelUint8 *p = &bytes[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
        const Rgb want = Convert(kColours[2]);
        shown = std::abs(p[2] - want.r) <= 4 && std::abs(p[1] - want.g) <= 4 && std::abs(p[0] - want.b) <= 4;
        if (!shown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    EXPECT_TRUE(shown);

    // The user closes it.
    xcb_intern_atom_reply_t *protocols = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 12, "WM_PROTOCOLS"), nullptr);
    xcb_intern_atom_reply_t *del = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 16, "WM_DELETE_WINDOW"), nullptr);
    ASSERT_TRUE(protocols && del);
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = floating->window.xWindow;
    close.type = protocols->atom;
    close.data.data32[0] = del->atom;
    free(protocols);
    free(del);
    xcb_send_event(c_, 0, close.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&close));
    xcb_flush(c_);
    for (int i = 0; i < 800 && closes.load() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    KelAppRendererDrainWindows_(&r_);
    // Heard twice: the window's last reference going, then the user's close itself.
    EXPECT_EQ(closes.load(), 2);
    EXPECT_EQ(closeItem.load(), 2u);
    EXPECT_EQ(closeSource.load(), static_cast<void *>(share->impl));
    EXPECT_EQ(log_.Count("Floating window closed. Docking the source."), 1u);
    EXPECT_EQ(KelAppRendererGetVideoMode(&r_, share), kelAppVideoModeDocked);
    EXPECT_FALSE(KelAppRendererHaveFloatingContentsShare(&r_));
    EXPECT_TRUE(KelAppRendererHaveContentsShare(&r_));
    EXPECT_EQ(r_.view.windowCount.load(), 1u);
    EXPECT_LT(KelAppRendererGetSourceTile(&r_, share), 1u);
    KelAppRendererRegisterEventCallback(&r_, nullptr);
}

}  // namespace renderertest

namespace renderertest {

// Tiles over two monitors (RandR's, side by side), a full-screen window on
// each: five tiles give the screens 1 and 4, six give 4 and 2, each tile a
// child of its screen showing its member's colour, ranks growing across the
// screens; disabling brings every tile back to the main window. The renderer
// goes with the screens still in use.
TEST_F(KelAppRendererTest, TilesSpreadOverTwoScreensAndComeBack) {
    ASSERT_EQ(x_.Run("xrandr", {"--setmonitor", "left", "960/254x1080/286+0+0", "screen"}), 0);
    ASSERT_EQ(x_.Run("xrandr", {"--setmonitor", "right", "960/254x1080/286+960+0", "none"}), 0);
    KelAppRendererSetNumPreferredParticipants(&r_, 0);
    for (int i = 0; i < 6; ++i) {
        Join((std::string(kNames[i % 4]) + std::to_string(i)).c_str(), 100 + 10 * i);
    }
    Select({0, 1, 2, 3, 4}, {24, 24, 24, 24, 24}, {0, 1, 2, 3, 4}, 5);
    ASSERT_EQ(r_.view.windowCount.load(), 5u);
    ASSERT_EQ(KelAppRendererEnableFullScreen(&r_, 0, nullptr), 2u);  // every monitor
    ASSERT_NE(r_.currentGroup, r_.defaultGroup);
    ASSERT_EQ(r_.currentGroup->windowCount, 2u);
    EXPECT_GE(log_.Count("Assigning 5 windows to 2 screens:"), 1u);
    KelWindow *screen[2] = {&r_.currentGroup->windows[0], &r_.currentGroup->windows[1]};
    for (int s = 0; s < 2; ++s) {
        const KelRectangle place = KelWindowGetPosition(screen[s]);
        EXPECT_EQ((std::vector<int>{place.minX, place.minY, place.maxX, place.maxY}),
                  (std::vector<int>{960 * s, 0, 960 * (s + 1), 1080}))
            << s;
        EXPECT_EQ(KelWindowGetResizing(screen[s]), KEL_WINDOW_RESIZING_FULL_SCREEN);
    }
    // The tiles on each screen, and the ranks of the first screen below the second's.
    auto onScreen = [&](int s) {
        std::vector<KelUint32> tiles;
        for (KelUint32 t = 0; t < r_.view.windowCount.load(); ++t) {
            if (r_.view.homes[t].load() == screen[s]) {
                tiles.push_back(t);
            }
        }
        return tiles;
    };
    auto ranksGrow = [&] {
        KelUint32 highestFirst = 0, lowestSecond = ~0u;
        for (KelUint32 t : onScreen(0)) {
            highestFirst = std::max(highestFirst, r_.view.ranks[t]);
        }
        for (KelUint32 t : onScreen(1)) {
            lowestSecond = std::min(lowestSecond, r_.view.ranks[t]);
        }
        return highestFirst < lowestSecond;
    };
    EXPECT_EQ(onScreen(0).size(), 1u);
    EXPECT_EQ(onScreen(1).size(), 4u);
    EXPECT_TRUE(ranksGrow());

    KelAppRendererStart(&r_);
    KelVideoFrame frames[5];
    for (size_t i = 0; i < 5; ++i) {
        frames[i] = Frame(kColours[i % 4], 320, 180);
        EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(i), &frames[i].base));
    }
    for (size_t i = 0; i < 5; ++i) {
        const KelUint32 tile = KelAppRendererGetSourceTile(&r_, Camera(i));
        ASSERT_LT(tile, 5u);
        KelWindow *home = r_.view.homes[tile].load();
        EXPECT_TRUE(kelapptest::WindowTileShows(c_, home, &r_.view.tiles[tile], Convert(kColours[i % 4]))) << i;
    }

    // A sixth member: four tiles on the first screen, two on the second.
    Select({5}, {24}, {5}, 6);
    ASSERT_EQ(r_.view.windowCount.load(), 6u);
    EXPECT_EQ(onScreen(0).size(), 4u);
    EXPECT_EQ(onScreen(1).size(), 2u);
    EXPECT_TRUE(ranksGrow());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(i), &frames[i].base));
    }
    for (size_t i = 0; i < 5; ++i) {
        const KelUint32 tile = KelAppRendererGetSourceTile(&r_, Camera(i));
        EXPECT_TRUE(kelapptest::WindowTileShows(c_, r_.view.homes[tile].load(), &r_.view.tiles[tile],
                                                Convert(kColours[i % 4])))
            << i;
    }
    kelapptest::WriteScreenScreenshot(c_);

    // Back to the main window, one screen, no split.
    KelAppRendererDisableFullScreen(&r_);
    EXPECT_EQ(r_.currentGroup, r_.defaultGroup);
    for (KelUint32 t = 0; t < kelAppLayoutTiles; ++t) {
        EXPECT_EQ(r_.view.homes[t].load(), &r_.view.main) << t;
    }
    EXPECT_GE(log_.Count("Assigning 6 windows to 2 screens:"), 1u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(KelAppRendererOnReceivedMedia_(&r_, Camera(i), &frames[i].base));
    }
    const KelUint32 first = KelAppRendererGetSourceTile(&r_, Camera(0));
    EXPECT_TRUE(TileShows(first, Convert(kColours[0])));
    ASSERT_EQ(KelAppRendererEnableFullScreen(&r_, 0, nullptr), 2u);
    for (KelVideoFrame &f : frames) {
        KelVideoFrameDestruct(&f);
    }
}


}  // namespace renderertest
