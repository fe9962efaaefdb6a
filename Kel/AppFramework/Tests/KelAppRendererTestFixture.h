/*
 * Builds a live renderer for each test and lets the test play the call engine by calling the
 * renderer's event handlers directly. A test adds members with Join, places them with Select,
 * feeds frames to the source Camera returns and reads the outcome from the window or from the
 * renderer's own record. Join, Leave, Select and Camera share members_, and the index Join returns
 * names a member in the others. SetUp notes in flags how far it got, and TearDown undoes just
 * those steps, members first, then the renderer, then the connection, UI and client.
 */
#ifndef KEL_APPFRAMEWORK_TESTS_KELAPPRENDERERTESTFIXTURE_H
#define KEL_APPFRAMEWORK_TESTS_KELAPPRENDERERTESTFIXTURE_H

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

namespace renderertest {

using kelapptest::Convert;
using kelapptest::Rgb;

// Members' colours (Y, U, V): red, green, blue, grey.
constexpr KelUint8 kColours[4][3] = {{82, 90, 240}, {145, 54, 34}, {41, 240, 110}, {128, 128, 128}};
// As many names as there are colour rows, so one index can serve both: 0 gives Ann and red, 3
// gives Dan and grey.
const char *const kNames[4] = {"Ann", "Ben", "Cid", "Dan"};

class KelAppRendererTest : public ::testing::Test {
  protected:
    KelAppRendererTest() : log_("debug@KelAppFramework") {}
    void SetUp() override {
        // A skip or a failed ASSERT here returns from SetUp and the test body is not run, but
        // TearDown still is, hence the flags it checks.
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        // Comes before the UI starts and c_ is opened, since both need the display.
        x_.Use();
        ASSERT_TRUE(KelClientInitialize());
        clientStarted_ = true;
        alloc_ = KelMallocAllocatorGetDefault();
        ASSERT_TRUE(kelapptest::StartWindows(x_.Display(), &uiStarted_, &c_));
        KelAppRenderer2dLayoutOptionsConstruct(&options_, 16, 9, 10, 10, false, false, false);
        // The renderer alone gets rendererAlloc_, so the block count in TearDown covers just its
        // memory. The fixture passes itself as user data for RenderInfo, and options_ is a member
        // so that the pointer handed over stays valid as long as the renderer.
        ASSERT_NE(KelAppRendererConstruct(&r_, 1280, 720, &options_, 20, -1, nullptr, RenderInfo, nullptr, this,
                                          rendererAlloc_.Get()),
                  nullptr);
        made_ = true;
        // Tests therefore begin with a renderer that has already been told the call is connected.
        KelAppRendererOnConnected_(&r_, true);
    }
    void TearDown() override {
        // A test may have switched to the test clock. It is turned off first so that the setting
        // does not carry over into the next test.
        KelTimeSetTestClock_(false, 0);
        // Must run before the renderer is destructed, because Leave calls its handlers. Members
        // that left during the test are passed over.
        for (size_t i = 0; i < members_.size(); ++i) {
            Leave(i);
        }
        if (made_) {
            KelAppRendererDestruct(&r_);
            // Meaningful only after the destruct: a block still live now is one the renderer did
            // not give back.
            EXPECT_EQ(rendererAlloc_.BlocksLive(), 0u);
        }
        if (c_) {
            xcb_disconnect(c_);
        }
        if (uiStarted_) {
            KelUiUninitialize();
        }
        if (clientStarted_) {
            KelClientUninitialize();
        }
    }

    // One remote participant with the test's own references to its sources. Join fills it and
    // Leave releases it, while the entry itself stays in members_.
    struct Member {
        KelRemoteParticipant participant{nullptr};
        std::vector<KelRemoteSource> sources;
        bool joined = false;
    };
    // A member joins with a camera (and a shared window when share).
    size_t Join(const char *name, KelUint id, bool share = false, bool audio = false, bool local = false) {
        KelUri uri;
        KelUriConstructCStr(&uri, (std::string("scip:") + name + "@example.org").c_str(), alloc_);
        KelVector_KelSource descriptions;
        KelVectorConstructDefault(&descriptions, alloc_);
        // The camera goes in first because Camera takes sources[0]. The ids are fixed offsets:
        // with id 10 the camera is 10, the window 11 and the microphone 12, even when no window is
        // shared. Members with all three need ids at least 3 apart to stay distinct.
        AddDescription(&descriptions, id, KEL_SOURCETYPE_VIDEO, "camera");
        if (share) {
            AddDescription(&descriptions, id + 1, KEL_SOURCETYPE_APPLICATION, "slides");
        }
        if (audio) {
            AddDescription(&descriptions, id + 2, KEL_SOURCETYPE_AUDIO, "mic");
        }
        Member m;
        EXPECT_NE(KelRemoteParticipantConstruct(&m.participant, name, &uri, &descriptions, nullptr, nullptr, local,
                                                alloc_),
                  nullptr);
        KelVectorDestruct(&descriptions);
        KelUriDestruct(&uri);
        KelVector_KelRemoteSource list;
        KelVectorConstructDefault(&list, alloc_);
        KelRemoteParticipantGetSources(&m.participant, &list);
        for (KelSizeT i = 0; i < KelVectorSize(&list); ++i) {
            KelRemoteSource s;
            KelRemoteSourceConstructCopy(&s, KelVectorAt(&list, i));
            // There is no destruct of s in this loop: the reference it holds passes to m.sources,
            // and Leave gives it up.
            m.sources.push_back(s);
        }
        KelVectorDestruct(&list);
        // The participant is announced before its sources, and Leave goes the other way round,
        // sources first.
        KelAppRendererOnRemoteParticipantJoined_(&r_, &m.participant);
        for (KelRemoteSource &s : m.sources) {
            KelAppRendererOnRemoteSourceAdded_(&r_, &m.participant, &s);
        }
        m.joined = true;
        members_.push_back(m);
        // The index stays good for the whole test, since Leave does not erase entries from
        // members_.
        return members_.size() - 1;
    }
    void Leave(size_t i) {
        Member &m = members_[i];
        // Makes a second call harmless, so a test may let a member leave early and TearDown can
        // still go through everyone.
        if (!m.joined) {
            return;
        }
        for (KelRemoteSource &s : m.sources) {
            KelAppRendererOnRemoteSourceRemoved_(&r_, &m.participant, &s);
            KelRemoteSourceDestruct(&s);
        }
        m.sources.clear();
        KelAppRendererOnRemoteParticipantLeft_(&r_, &m.participant);
        // As the call engine does: the participant's list lets go of its sources.
        KelVector_KelRemoteSource cleared;
        KelVectorConstructDefault(&cleared, alloc_);
        KelRemoteParticipantClearSources_(&m.participant, &cleared);
        KelVectorDestruct(&cleared);
        KelRemoteParticipantDestruct(&m.participant);
        m.joined = false;
    }
    // Static, so it has no alloc_ to use and asks for the default allocator itself, which is the
    // same one.
    static void AddDescription(KelVector_KelSource *v, KelUint id, KelSourceType type, const char *name) {
        KelSource s;
        KelSourceConstruct(&s, type, id, KelMallocAllocatorGetDefault());
        KelSourceSetNameCStr(&s, name);
        KelVectorPushBack(v, &s);
        KelSourceDestruct(&s);
    }
    // The router moves members (indices) from old to new positions.
    void Select(const std::vector<size_t> &who, const std::vector<KelUint32> &from, const std::vector<KelUint32> &to,
                KelUint32 count) {
        // from and to are read alongside this list, so each needs at least who.size() entries.
        // Moving members 0 and 2 takes two entries in each. count is passed on as given and is not
        // derived from the lists.
        std::vector<KelRemoteParticipant> list;
        for (size_t i : who) {
            list.push_back(members_[i].participant);
        }
        KelAppRendererOnSelectionChange_(&r_, list.data(), from.data(), to.data(),
                                         static_cast<KelUint32>(who.size()), count);
    }
    // Valid only while the member is joined: Leave empties the list, after which there is no
    // element 0.
    KelRemoteSource *Camera(size_t i) { return &members_[i].sources[0]; }

    // Waits (generously) until the centre of tile shows colour.
    bool TileShows(KelUint32 tile, Rgb want) {
        // Keeps an out-of-range tile number from indexing past the tiles array; such a tile simply
        // shows nothing.
        if (tile >= kelAppLayoutTiles) {
            return false;
        }
        return kelapptest::WindowTileShows(c_, &r_.view.main, &r_.view.tiles[tile], want);
    }
    // yuv points at three bytes in Y, U, V order, such as a row of kColours. The frame uses
    // alloc_, so it does not count in the renderer's block check.
    KelVideoFrame Frame(const KelUint8 *yuv, KelUint32 width, KelUint32 height) {
        return kelapptest::FlatFrame(yuv, width, height, alloc_);
    }
    void Screenshot() { kelapptest::WriteScreenshot(c_, &r_.view.main); }

    struct Info {
        KelUint32 kind, limit, reason;
    };
    // Static to fit the renderer's callback type; the fixture comes back through user. The values
    // are copied into infos_, so a test can inspect them after the call has returned.
    static void RenderInfo(KelAppRenderer *r, KelUint32 kind, const KelAppRendererParticipantLimitParams *params,
                           void *user) {
        auto *self = static_cast<KelAppRendererTest *>(user);
        EXPECT_EQ(r, &self->r_);
        self->infos_.push_back({kind, params->limit, params->reason});
    }
    // The show entries' sizes match the dynamic tiles of these cameras.
    void ExpectShowMatchesTiles(const std::vector<size_t> &who) {
        // Also guards the loop over show below. On a mismatch it returns from this helper only,
        // and the calling test goes on.
        ASSERT_EQ(r_.resources.requestedDynamicWindows, who.size());
        // Multisets ignore order but keep duplicates: two tiles of 320 by 180 need two show
        // entries of that size, in whatever position. Each camera in who must already have a tile,
        // since the number looked up is used unchecked as an index.
        std::multiset<std::pair<KelUint32, KelUint32>> tiles, shown;
        for (size_t i : who) {
            const KelRectangle rect = KelWindowGetPosition(&r_.view.tiles[KelAppRendererGetSourceTile(&r_, Camera(i))]);
            tiles.insert({static_cast<KelUint32>(KelRectangleGetWidth(&rect)),
                          static_cast<KelUint32>(KelRectangleGetHeight(&rect))});
        }
        for (size_t i = 0; i < who.size(); ++i) {
            shown.insert({r_.resources.show[i].windowWidth, r_.resources.show[i].windowHeight});
        }
        EXPECT_EQ(shown, tiles);
    }

    std::vector<Info> infos_;
    keltest::LogCapture log_;
    keltest::Xvfb x_;
    KelTestAllocator rendererAlloc_;
    // A speaker of the given name on the given PulseAudio device (the texts
    // are copied).
    bool MakeSpeaker(KelAudioPlaybackDevice *speaker, const char *name, const char *id) {
        KelString n, i, maker;
        KelStringConstructCStr(&n, name, alloc_);
        KelStringConstructCStr(&i, id, alloc_);
        KelStringConstructCStr(&maker, "", alloc_);
        // The result is kept so that the three strings are released on success and failure alike.
        // After true, the speaker is the caller's to destruct.
        const bool made = KelAudioPlaybackDeviceConstruct(speaker, &n, &i, &maker, nullptr, false, alloc_) != nullptr;
        KelStringDestruct(&maker);
        KelStringDestruct(&i);
        KelStringDestruct(&n);
        return made;
    }

    KelAppRenderer2dLayoutOptions options_;
    KelAppRenderer r_;
    // Set only once construction has succeeded; until then r_ holds nothing that may be
    // destructed.
    bool made_ = false;
    bool uiStarted_ = false;
    bool clientStarted_ = false;
    KelAllocator *alloc_ = nullptr;
    xcb_connection_t *c_ = nullptr;
    std::vector<Member> members_;
};

}  // namespace renderertest

#endif  // KEL_APPFRAMEWORK_TESTS_KELAPPRENDERERTESTFIXTURE_H
