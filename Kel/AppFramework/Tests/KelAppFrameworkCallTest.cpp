// The framework end to end: two or three application participants join a
// conference on an in-process focus whose media go through the test router.
// Each sends a flat-colour picture as external video through its capturer
// and the real H.264 encoder; each renders what the router relays with the
// real decoder into its own renderer on a private Xvfb, and every tile,
// read back with GetImage, shows the colour of another member.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/AppFramework/Tests/KelAppCapturerTestSupport.h"
#include "Kel/AppFramework/Tests/KelAppRendererTestSupport.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelLocalSource.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestUriText.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Testing/KelTestSanitizer.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

const ::testing::Environment *const callEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelapptest::FrameworkEnvironment);

using kelapptest::Convert;
using kelapptest::Rgb;

constexpr int kMaxMembers = 3;
// The members' colours (Y, U, V): red, green, blue.
constexpr KelUint8 kColours[kMaxMembers][3] = {{82, 90, 240}, {145, 54, 34}, {41, 240, 110}};
const char *const kNames[kMaxMembers] = {"Ann", "Ben", "Cal"};
constexpr KelUint32 kCameraIds[kMaxMembers] = {3, 5, 7};
constexpr KelUint32 kWidth = 320, kHeight = 180;

// Whether two colours are alike after an H.264 round trip.
bool Alike(Rgb a, Rgb b) {
    constexpr int kTolerance = 20;
    return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance &&
           std::abs(a.b - b.b) <= kTolerance;
}

class KelAppFrameworkCallTest : public ::testing::Test {
  protected:
    struct Member {
        KelAppParticipant participant = nullptr;
        KelAppCapturer capturer{};
        bool capturerBuilt = false;
        KelAppRenderer renderer{};
        bool rendererBuilt = false;
        std::vector<KelUint8> picture;  // one I420 frame of the member's colour
    };

    void SetUp() override {
        if (x_.Display().empty()) {
            GTEST_SKIP() << "Xvfb missing: apt-get install xvfb";
        }
        x_.Use();
        ASSERT_TRUE(KelClientInitialize());
        clientStarted_ = true;
        ASSERT_TRUE(kelapptest::StartWindows(x_.Display(), &uiStarted_, &c_));

        ASSERT_TRUE(kelapptest::ConstructLoopbackFocus(&focus_, &focusBuilt_));
        conference_.AttachTo(KelScipSignalingStackGetSignalingStack(&focus_));
        conference_.AddConference("conf1");
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelAppParticipantGetUdpTransport());
        // The renderers ask for as many generations as they show tiles, and
        // show a tile for every member selected.
        conference_.KeepSelectionWhenVideoOff(true);
        ASSERT_TRUE(KelScipSignalingStackStart(&focus_));
    }
    void TearDown() override {
        for (Member &m : members_) {
            if (m.capturerBuilt) {
                KelAppCapturerStopExternalVideo_(&m.capturer);
            }
            if (m.participant != nullptr) {
                KelAppParticipantLeave(&m.participant);
            }
        }
        for (Member &m : members_) {
            if (m.participant != nullptr) {
                EXPECT_TRUE(keltest::WaitFor([&] {
                    return KelLocalParticipantGetState(KelAppParticipantGetLocalParticipant(&m.participant)) ==
                           KEL_LOCALPARTICIPANTCALLSTATE_IDLE;
                }));
            }
            if (m.capturerBuilt) {
                KelAppCapturerDetachParticipant_(&m.capturer);
                KelAppCapturerDestruct(&m.capturer);
            }
            if (m.rendererBuilt) {
                KelAppRendererDetachParticipant_(&m.renderer);
                KelAppRendererDestruct(&m.renderer);
            }
            if (m.participant != nullptr) {
                KelAppParticipantDestruct(&m.participant);
            }
        }
        conference_.Stop();
        router_.reset();
        if (focusBuilt_) {
            KelScipSignalingStackStop(&focus_);
            KelScipSignalingStackDestruct(&focus_);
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

    // Member i: a participant whose external video gets source id
    // kCameraIds[i] (the router relays SSRCs unchanged, so no member may
    // receive an id it sends itself: each source shared first uses an id
    // up), a capturer sending it and a renderer showing the other, attached
    // in that order.
    void Build(int i) {
        Member &m = members_[i];
        ASSERT_EQ(kelapptest::ConstructLoopbackParticipant(&m.participant, kNames[i]), 0);
        KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&m.participant);
        // Ben first shares his slides (id 1), a window share that sends
        // nothing; then each shares and withdraws spares (ids go up by 2)
        // until the camera gets its id.
        KelUint32 before = (kCameraIds[i] - 1) / 2;
        if (i == 1) {
            --before;
            KelLocalSource slides;
            ASSERT_NE(KelLocalSourceConstruct(&slides, KEL_SOURCETYPE_APPLICATION, "slides", nullptr, lp, A()),
                      nullptr);
            EXPECT_EQ(KelLocalSourceShare(&slides), 0);
            KelLocalSourceDestruct(&slides);
        }
        for (KelUint32 k = 0; k < before; ++k) {
            KelLocalSource spare;
            ASSERT_NE(KelLocalSourceConstruct(&spare, KEL_SOURCETYPE_APPLICATION, "spare", nullptr, lp, A()),
                      nullptr);
            EXPECT_EQ(KelLocalSourceShare(&spare), 0);
            KelLocalSourceUnshare(&spare);
            KelLocalSourceDestruct(&spare);
        }
        ASSERT_NE(KelAppCapturerConstruct(&m.capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr,
                                          nullptr, A()),
                  nullptr);
        m.capturerBuilt = true;
        ASSERT_TRUE(KelAppCapturerAttachParticipant_(&m.capturer, &m.participant));
        KelAppRenderer2dLayoutOptionsConstruct(&options_, 16, 9, 10, 10, false, false, false);
        ASSERT_NE(KelAppRendererConstruct(&m.renderer, 640, 360, &options_, 20, -1, nullptr, nullptr, &m.participant,
                                          nullptr, A()),
                  nullptr);
        m.rendererBuilt = true;
        // Side by side on the screen: read back, no window may hide another.
        const KelRectangle place{660 * (i % 2), 400 * (i / 2), 660 * (i % 2) + 640, 400 * (i / 2) + 360};
        KelWindowSetPosition(&m.renderer.view.main, &place);
        // Window shares stay out of the tiles.
        KelAppRendererRegisterWindowShareAddedCallback(
            &m.renderer, [](KelAppRenderer *, const KelRemoteSource *, void *) -> KelUint32 { return 0; });
        KelAppRendererStart(&m.renderer);
        ASSERT_TRUE(KelAppCapturerStartExternalVideo_(&m.capturer, kelMediaFormat_I420, kWidth, kHeight, 15));
        m.picture.resize(kWidth * kHeight * 3 / 2);
        std::fill(m.picture.begin(), m.picture.begin() + kWidth * kHeight, kColours[i][0]);
        std::fill(m.picture.begin() + kWidth * kHeight, m.picture.begin() + kWidth * kHeight * 5 / 4, kColours[i][1]);
        std::fill(m.picture.begin() + kWidth * kHeight * 5 / 4, m.picture.end(), kColours[i][2]);
    }
    KelUri FocusUri() {
        KelTransportAddress address;
        EXPECT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP", A());
        KelTransportAddressDestruct(&address);
        return uri;
    }
    void Join(int i) {
        KelUri uri = FocusUri();
        const size_t before = conference_.SessionCount();
        ASSERT_TRUE(KelAppParticipantJoin(&members_[i].participant, &uri));
        KelUriDestruct(&uri);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() == before + 1; }));
        conference_.AnswerSessions();
    }
    // One picture from every member.
    void SendPictures() {
        for (int i = 0; i < count_; ++i) {
            Member &m = members_[i];
            KelVideoFrame frame;
            KelVideoFrameConstructFromStaticBuffer(&frame, m.picture.data(), static_cast<KelUint32>(m.picture.size()),
                                                   kelMediaFormat_I420, kWidth, kHeight, 1, 1, 0, 0, A());
            EXPECT_TRUE(KelAppCapturerSendExternalVideo_(&m.capturer, &frame));
            KelVideoFrameDestruct(&frame);
        }
    }
    // The colours at the centres of the tiles in use in member i's renderer.
    std::vector<Rgb> TileColours(int i) {
        KelAppRenderer *r = &members_[i].renderer;
        int w, h;
        const auto bytes = kelapptest::ReadWindow(c_, &r->view.main, &w, &h);
        std::vector<Rgb> colours;
        for (KelUint32 t = 0; t < r->view.windowCount.load() && t < kelAppLayoutTiles; ++t) {
            const KelRectangle rect = KelWindowGetPosition(&r->view.tiles[t]);
            const int x = (rect.minX + rect.maxX) / 2, y = (rect.minY + rect.maxY) / 2;
            if (x < 0 || y < 0 || x >= w || y >= h) {
                continue;
            }
            const KelUint8 *p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
            colours.push_back({p[2], p[1], p[0]});
        }
        return colours;
    }
    // Member i shows exactly the other members' colours, one to a tile.
    bool ShowsTheOthers(int i) {
        const std::vector<Rgb> shown = TileColours(i);
        if (shown.size() != static_cast<size_t>(count_ - 1)) {
            return false;
        }
        std::set<int> seen;
        for (const Rgb &colour : shown) {
            for (int j = 0; j < count_; ++j) {
                if (Alike(colour, Convert(kColours[j]))) {
                    seen.insert(j);
                }
            }
        }
        return seen.size() == static_cast<size_t>(count_ - 1) && seen.count(i) == 0;
    }
    std::string Describe() {
        std::string text;
        for (int i = 0; i < count_; ++i) {
            text += std::string(kNames[i]) + ":";
            for (const Rgb &c : TileColours(i)) {
                text += " (" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
            }
            text += "; ";
        }
        return text;
    }

    // The first count_ members join the call and show each other.
    void SeeEachOther() {
        for (int i = 0; i < count_; ++i) {
            ASSERT_NO_FATAL_FAILURE(Build(i));
        }
        for (int i = 0; i < count_; ++i) {
            ASSERT_NO_FATAL_FAILURE(Join(i));
        }
        // Pictures flow until every member shows the others, each in a tile of
        // its own.
        // The call moves on as tiles are laid out and colours show (a loaded
        // machine takes long to show the first), and while the router
        // relays video, up to a bound: a loaded machine may take minutes to
        // decode a first picture, yet a call that never shows one still
        // ends the wait.
        constexpr long long kRelayAllowance = 20000;  // RTP packets: minutes of three members' video
        long long steps = 0;
        const bool shown = keltest::WaitFor(
            [&] {
                SendPictures();
                std::this_thread::sleep_for(std::chrono::milliseconds(1000 / 15));  // the pictures' rate
                bool all = true;
                long long now = 0;
                for (int i = 0; i < count_; ++i) {
                    now += members_[i].renderer.view.windowCount.load();
                    for (const Rgb &colour : TileColours(i)) {
                        for (int j = 0; j < count_; ++j) {
                            now += j != i && Alike(colour, Convert(kColours[j])) ? 1 : 0;
                        }
                    }
                    all = all && ShowsTheOthers(i);
                }
                long long relayed = 0;
                for (int i = 0; i < count_; ++i) {
                    const std::string uri = keltest::UriText(
                        KelLocalParticipantGetUri(KelAppParticipantGetLocalParticipant(&members_[i].participant)));
                    for (int j = 0; j < count_; ++j) {
                        relayed += static_cast<long long>(router_->Relayed(uri, kCameraIds[j]));
                    }
                }
                steps = std::max(steps, now * (kRelayAllowance + 1) + std::min(relayed, kRelayAllowance));
                return all;
            },
            [&] { return steps; });
        EXPECT_TRUE(shown) << Describe();
        kelapptest::WriteScreenshot(c_, &members_[0].renderer.view.main);
        // Every member's video went through the router to the others, and
        // nobody's came back to itself.
        for (int i = 0; i < count_; ++i) {
            KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&members_[i].participant);
            const std::string uri = keltest::UriText(KelLocalParticipantGetUri(lp));
            for (int j = 0; j < count_; ++j) {
                const KelUint32 ssrc = kCameraIds[j];
                if (j == i) {
                    EXPECT_EQ(router_->Relayed(uri, ssrc), 0u) << kNames[i];
                } else {
                    EXPECT_GT(router_->Relayed(uri, ssrc), 0u) << kNames[i] << " from " << kNames[j];
                }
            }
        }
        EXPECT_EQ(router_->Collisions(), 0u);
    }

    keltest::Xvfb x_;
    bool clientStarted_ = false;
    bool uiStarted_ = false;
    xcb_connection_t *c_ = nullptr;
    KelScipSignalingStack focus_{};
    bool focusBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
    KelAppRenderer2dLayoutOptions options_{};
    std::array<Member, kMaxMembers> members_;
    int count_ = 2;  // the members of this test's call
};

TEST_F(KelAppFrameworkCallTest, MembersSeeEachOtherThroughTheRouter) {
#if KEL_TEST_UNDER_TSAN
    // Two members encoding, decoding and drawing on a software GL driver take
    // minutes under ThreadSanitizer, and past its picture wait when the
    // stage runs programs side by side. The hand-over of decoded pictures to
    // the render thread it once showed racing is covered by the picture
    // tests (a lent picture's planes are never written by the decoder).
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    ASSERT_NO_FATAL_FAILURE(SeeEachOther());

    // Each member's list of the call's members (the roster as the call
    // engine keeps it, the member itself included), and what it received of
    // the other's camera.
    for (int i = 0; i < count_; ++i) {
        KelAppRemoteParticipantList others;
        ASSERT_NE(KelAppRemoteParticipantListConstruct(&others, A()), nullptr);
        KelAppRendererGetParticipantList(&members_[i].renderer, &others);
        const int j = 1 - i;
        const std::string wanted =
            keltest::UriText(KelLocalParticipantGetUri(KelAppParticipantGetLocalParticipant(&members_[j].participant)));
        KelAppRemoteParticipant other;
        KelAppRemoteParticipantConstructDefault(&other);
        std::string listed;
        for (KelSizeT k = 0; k < KelAppRemoteParticipantListSize(&others); ++k) {
            const KelAppRemoteParticipant *p = KelAppRemoteParticipantListAt(&others, k);
            const std::string uri = keltest::UriText(KelAppRemoteParticipantGetUri(p));
            listed += uri + " (" + KelAppRemoteParticipantGetName(p) + ") ";
            if (uri == wanted) {
                KelAppRemoteParticipantAssign(&other, p);
            }
        }
        EXPECT_LE(KelAppRemoteParticipantListSize(&others), static_cast<KelSizeT>(count_)) << kNames[i];
        // The handle outlives the list it was taken from.
        KelAppRemoteParticipantListDestruct(&others);
        ASSERT_NE(KelAppRemoteParticipantGetUri(&other), nullptr) << kNames[i] << " lists " << listed;
        EXPECT_EQ(KelAppRemoteParticipantGetName(&other), wanted);  // the test focus names members by URI
        KelVector_KelRemoteSource sources;
        KelVectorConstructDefault(&sources, A());
        KelRemoteParticipantGetSources(&other, &sources);
        bool camera = false;
        for (KelSizeT k = 0; k < KelVectorSize(&sources); ++k) {
            const KelRemoteSource *source = KelVectorAt(&sources, k);
            if (KelRemoteSourceGetId(source) != kCameraIds[j]) {
                continue;
            }
            camera = true;
            KelAppSourceStats stats;
            KelAppSourceStatsConstruct(&stats);
            ASSERT_TRUE(KelAppRendererGetSourceStats_(&members_[i].renderer, source, &stats)) << kNames[i];
            EXPECT_GT(KelAppSourceStatsGetBytesReceived(&stats), 0u) << kNames[i];
            KelAppSourceStatsDestruct(&stats);
        }
        EXPECT_TRUE(camera) << kNames[i];
        KelVectorDestruct(&sources);
        KelAppRemoteParticipantDestruct(&other);
    }

    // The window shares of the call: application sources only, Ann's
    // holding Ben's slides; a list handed in is emptied first, also without
    // a call.
    KelAppRemoteSourceList shares;
    ASSERT_NE(KelAppRemoteSourceListConstruct(&shares, A()), nullptr);
    for (int i = 0; i < count_; ++i) {
        KelAppRendererGetWindowShareList(&members_[i].renderer, &shares);
        bool slides = false;
        for (KelSizeT k = 0; k < KelAppRemoteSourceListSize(&shares); ++k) {
            const KelAppRemoteSource *share = KelAppRemoteSourceListAt(&shares, k);
            EXPECT_TRUE(KelAppRemoteSourceIsWindowShare(share)) << kNames[i];
            if (KelRemoteSourceGetId(share) != 1) {
                continue;
            }
            slides = true;
            KelString name;
            KelStringConstructDefault(&name, A());
            EXPECT_TRUE(KelAppRemoteSourceGetName(share, &name));
            EXPECT_STREQ(KelStringGetCStr(&name), "slides");
            KelStringDestruct(&name);
            KelAppRemoteParticipant owner;
            KelAppRemoteSourceGetParticipant(share, &owner);
            EXPECT_EQ(keltest::UriText(KelAppRemoteParticipantGetUri(&owner)),
                      keltest::UriText(KelLocalParticipantGetUri(
                          KelAppParticipantGetLocalParticipant(&members_[1].participant))));
            KelAppRemoteParticipantDestruct(&owner);
        }
        if (i == 0) {
            EXPECT_TRUE(slides);
        }
    }
    KelAppRendererGetWindowShareList(&members_[0].renderer, &shares);
    ASSERT_TRUE(KelAppRendererDetachParticipant_(&members_[0].renderer));
    KelAppRendererGetWindowShareList(&members_[0].renderer, &shares);
    EXPECT_EQ(KelAppRemoteSourceListSize(&shares), 0u);
    KelAppRemoteSourceListDestruct(&shares);
    // Nor members or statistics once detached.
    KelAppRemoteParticipantList others;
    ASSERT_NE(KelAppRemoteParticipantListConstruct(&others, A()), nullptr);
    KelAppRendererGetParticipantList(&members_[0].renderer, &others);
    EXPECT_EQ(KelAppRemoteParticipantListSize(&others), 0u);
    KelAppRemoteParticipantListDestruct(&others);
}

// Three members, the everyday call: each shows the two others, and the
// router relays each camera to both others.
TEST_F(KelAppFrameworkCallTest, ThreeMembersSeeEachOther) {
#if KEL_TEST_UNDER_TSAN
    GTEST_SKIP() << "too slow under ThreadSanitizer";  // as the two-member call
#endif
    count_ = 3;
    ASSERT_NO_FATAL_FAILURE(SeeEachOther());
}

}  // namespace
