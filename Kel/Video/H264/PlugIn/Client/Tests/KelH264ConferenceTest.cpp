// The H.264 plug-ins in a conference: three local participants over real
// SCIP stacks join the test focus, whose media router relays each member's
// camera to the other two (over legs that may drop, duplicate and reorder).
// Every camera is coded by the SVC encoder plug-in and shown by the decoder
// plug-in of both other members, losses repaired across the router.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestConferenceMember.h"
#include "Kel/Testing/KelTestConnection.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestScipLoopback.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestUriText.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/Tests/KelH264EncoderPlugInTestSupport.h"

namespace {

using keltest::Endpoint;
using keltest::Until;

// Runs one conference scenario twice, first over unimpaired legs and then over lossy ones. SetUp
// brings up the focus stack, the conference and the router on a shared loopback. Member then
// builds a participant on a stack of its own, and Join places its call and waits for the joined
// event. The test pushes the same synthetic picture through the three cameras until the frame
// counts reach their goal. What it checks comes from the event texts and per-source counters that
// the Endpoints record. Participants go before the conference and router, and stacks go after
// StopScipLoopback, which is the order TearDown keeps.
constexpr const char *kMime = "H264-SVC";
// Both sides are even, as 4:2:0 chroma needs; one I420 picture takes 320 * 180 * 3 / 2 = 86,400
// bytes.
constexpr KelUint32 kWidth = 320, kHeight = 180;

KelAllocator *A() { return KelMallocAllocatorGet(); }

// The encoder plug-in at a fixed size, one spatial layer, coding on the
// thread that sends the frame.
KelEncoder *CreateFixed(const KelSource *source, const KelMedia *media, KelClientSender *sender, void *userData,
                        KelAllocator *allocator) {
    KelEncoder *e = KelH264SvcEncoderPlugInCreate(source, media, sender, userData, allocator);
    if (e == nullptr) {
        return nullptr;
    }
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(e);
    KelH264SvcEncoderPlugInSetSynchronous(p, true);
    KelH264EncCfg cfg;
    KelH264EncCfgConstructDefault(&cfg);
    // Starts from the settings the plug-in already holds, so the calls below change only the size
    // and the thread count.
    KelH264SvcEncoderPlugInGetEncCfg(p, &cfg);
    KelH264EncCfgSetResolution(&cfg, kWidth, kHeight);
    KelH264EncCfgSetMaxThreads(&cfg, 1);
    KelH264EncSLyrCfg layer;
    KelH264EncSLyrCfgConstructDefault(&layer);
    KelH264EncSLyrCfgSetSMode(&layer, 1);
    // The list ends at the null pointer, so the one entry before it is what makes this a single
    // spatial layer.
    const KelH264EncSLyrCfg *list[2] = {&layer, nullptr};
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function must return the encoder. A refused configuration is reported while the run goes on.
    EXPECT_TRUE(KelH264SvcEncoderPlugInSetParams(p, &cfg, list));
    KelH264EncSLyrCfgDestruct(&layer);
    KelH264EncCfgDestruct(&cfg);
    return e;
}
const KelEncoderPlugIn *FixedEncoderPlugIn() {
    // Copies the plug-in's own table and replaces the create slot alone, so the remaining slots
    // run the real code. The static is initialised once and gives the table an address that stays
    // valid after this function returns.
    static const KelEncoderPlugIn table = [] {
        KelEncoderPlugIn t = *KelH264SvcEncoderPlugInGetPlugIn();
        t.create = CreateFixed;
        return t;
    }();
    return &table;
}

// The test calls TearDown and SetUp itself between its cases, so both have to leave the object
// ready for another round. The inherited loop_ and udp_ are shared by the members and the router.
class H264Conference : public kelh264plugin::Started, protected keltest::ScipLoopback {
  protected:
    void SetUp() override {
        Started::SetUp();
        ASSERT_TRUE(KelClientInitialize());
        ASSERT_TRUE(KelScipPlugInInitialize());
        ASSERT_NO_FATAL_FAILURE(BuildScipLoopback("H264 conference loop"));
        // The result is stored before it is asserted: gtest runs TearDown even after a fatal
        // failure here, and TearDown needs to know whether focus_ was built.
        focusBuilt_ = StartScipStack(&focus_, "focus");
        ASSERT_TRUE(focusBuilt_);
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus_);
        conference_.AttachTo(fs);
        conference_.AddConference("conf1");
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelUdpTransportGetTransport(&udp_));
    }
    // Undoes the set-up from the outside in: participants were constructed on the members' stacks,
    // and the router holds a pointer to the conference, so each user goes before what it uses.
    void TearDown() override {
        for (auto &m : members_) {
            if (m->lpBuilt) {
                KelLocalParticipantDestruct(&m->lp);
                m->lpBuilt = false;
            }
        }
        conference_.Stop();
        router_.reset();
        StopScipLoopback();
        for (auto &m : members_) {
            if (m->stackBuilt) {
                KelScipSignalingStackDestruct(&m->stack);
            }
        }
        if (focusBuilt_) {
            KelScipSignalingStackDestruct(&focus_);
        }
        // The Endpoints hold the storage of the participants and stacks, so they are freed after
        // both have been destructed.
        members_.clear();
        DestroyScipLoopback();
        KelScipPlugInUninitialize();
        KelClientUninitialize();
        Started::TearDown();
    }

    // A member with an H.264 video connection whose camera gets the id
    // given (odd: the router relays unchanged, so the members' ids differ).
    Endpoint *Member(const char *name, KelUint cameraId, KelLocalSource *camera) {
        // Each Endpoint has its own heap block, so its address survives growth of the vector. That
        // matters because the participant and its callbacks are given this pointer as user data.
        members_.push_back(std::make_unique<Endpoint>());
        Endpoint *e = members_.back().get();
        e->name = name;
        e->stackBuilt = StartScipStack(&e->stack, name);
        KelInt result = -1;
        e->lpBuilt = KelLocalParticipantConstruct(&e->lp, name, KelScipSignalingStackGetSignalingStack(&e->stack),
                                                  false, nullptr, KelSocketTimerLoopGetTimerManager(&loop_), e, A(),
                                                  &result) != nullptr;
        EXPECT_TRUE(e->lpBuilt);
        e->Register();
        // A lambda without captures converts to a plain function pointer; the Endpoint comes back
        // through the user data and notes the event that Join waits for.
        KelLocalParticipantRegisterConferenceJoinedCallback(
            &e->lp, [](KelLocalParticipant *, void *ud) { static_cast<Endpoint *>(ud)->Add("joined"); });
        KelLocalParticipantRegisterEncoderPlugIn(&e->lp, kMime, FixedEncoderPlugIn(), nullptr);
        KelLocalParticipantRegisterDecoderPlugIn(&e->lp, kMime, KelH264SvcDecoderPlugInGetPlugIn(), nullptr);
        KelConnection c;
        KelConnectionConstruct(&c, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, A());
        // Port 0 asks the system for a free port, so the three members can share the loopback
        // interface.
        keltest::AddMediaComponents(&c, KelUdpTransportGetTransport(&udp_), "127.0.0.1:0", "127.0.0.1:0", false, A());
        KelConnectionAddTalvoExtensionHeaders(&c, A());
        KelConnectionAddTalvoFeedbackMessages(&c, A());
        KelVector_KelMedia media;
        KelVectorConstructDefault(&media, A());
        KelMedia m;
        // 96 lies in the range RTP leaves for dynamic payload types (96 to 127), and 90,000 Hz,
        // set next, is the RTP clock rate of H.264.
        KelMediaConstruct(&m, 96, kMime, A());
        KelMediaSetClockRate(&m, 90000);
        KelVectorPushBack(&media, &m);
        KelMediaDestruct(&m);
        KelConnectionSetMedia(&c, &media);
        KelVectorDestruct(&media);
        EXPECT_EQ(KelLocalParticipantAddMediaConnection(&e->lp, &c), 0);
        KelConnectionDestruct(&c);
        // Sharing a type without a connection uses an id up.
        for (KelUint id = 1; id < cameraId; id += 2) {
            KelLocalSource spare;
            EXPECT_NE(KelLocalSourceConstruct(&spare, KEL_SOURCETYPE_APPLICATION, "spare", nullptr, &e->lp, A()),
                      nullptr);
            EXPECT_NE(KelLocalSourceShare(&spare), 0);
            KelLocalSourceDestruct(&spare);
        }
        EXPECT_NE(KelLocalSourceConstruct(camera, KEL_SOURCETYPE_VIDEO, "camera", nullptr, &e->lp, A()), nullptr);
        EXPECT_EQ(KelLocalSourceShare(camera), 0);
        // The wait texts and frame counts in the test are keyed by these ids, so a change in how
        // ids are handed out is reported here.
        EXPECT_EQ(KelLocalSourceGetId(camera), cameraId);
        return e;
    }
    // Members join one after the other. The session count is read before the call, so the wait for
    // before + 1 is met by this member's session, which must exist before AnswerSessions can
    // answer it.
    void Join(Endpoint *e) {
        KelTransportAddress address;
        ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP", A());
        KelTransportAddressDestruct(&address);
        const size_t before = conference_.SessionCount();
        ASSERT_EQ(KelLocalParticipantMakeCall(&e->lp, &uri), KEL_MAKECALL_OK);
        KelUriDestruct(&uri);
        ASSERT_TRUE(Until([&] { return conference_.SessionCount() == before + 1; }));
        conference_.AnswerSessions();
        ASSERT_TRUE(e->WaitFor("joined"));
    }
    static std::string UriOf(Endpoint *e) { return keltest::UriText(KelLocalParticipantGetUri(&e->lp)); }

    // A picture of moving bars.
    static void SendPicture(KelLocalSource *camera, int n) {
        // The first 57,600 bytes are luma and are overwritten below. The 28,800 chroma bytes stay
        // at 128, which is neutral, so the picture is grey.
        std::vector<KelUint8> i420(kWidth * kHeight * 3 / 2, 128);
        for (KelUint32 y = 0; y < kHeight; ++y) {
            for (KelUint32 x = 0; x < kWidth; ++x) {
                // Bars are 16 pixels wide and move left by 4 pixels a picture: x = 16 is bright at
                // n = 0, and x = 0 is at n = 4. The largest value is 160 + 179 / 4 = 204, so the
                // cast loses nothing.
                i420[y * kWidth + x] = static_cast<KelUint8>(((x + 4 * static_cast<KelUint32>(n)) / 16 % 2) * 160 + y / 4);
            }
        }
        KelYuv420Image image;
        ASSERT_NE(KelYuv420ImageConstruct(&image, kWidth, kHeight, KelPlanarAllocatorGetDefault(), A()), nullptr);
        ASSERT_TRUE(KelYuv420ImageCopyFromI420(&image, i420.data(), kWidth, kHeight));
        KelVideoFrame frame;
        // Media time advances by 1/30 s in nanoseconds for each picture, however long the sending
        // loop really takes; n = 2 gives 66,666,666.
        const KelTime at = static_cast<KelTime>(n) * 33333333;
        KelVideoFrameConstruct(&frame, &image, 1, 1, at, 1000 + at, A());
        KelLocalSourceSendFrame(camera, KelVideoFrameGetBase(&frame));
        KelVideoFrameDestruct(&frame);
        KelYuv420ImageDestruct(&image);
    }

    KelScipSignalingStack focus_{};
    bool focusBuilt_ = false;
    keltest::TestConference conference_;
    // Held by pointer so that TearDown can drop it ahead of the stacks and SetUp can build a new
    // one for the next case.
    std::unique_ptr<keltest::TestMediaRouter> router_;
    std::vector<std::unique_ptr<Endpoint>> members_;
};

TEST_F(H264Conference, EveryMemberShowsTheOtherTwoCamerasAlsoOverLossyLegs) {
    const struct {
        const char *name;
        keltest::TestMediaRouter::Impairment impairment;
    } cases[] = {
        {"clean legs", {0, 0, 0, keltest::Seed()}},
        {"lossy legs", {3, 2, 2, keltest::Seed()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the seed into the failure messages of this case, next to its name.
        SCOPED_TRACE(keltest::SeedText(c.impairment.seed));
        const KelUint ids[3] = {1, 3, 5};
        KelLocalSource cameras[3];
        Endpoint *m[3] = {Member("a", ids[0], &cameras[0]), Member("b", ids[1], &cameras[1]),
                          Member("c", ids[2], &cameras[2])};
        for (Endpoint *e : m) {
            // The impairment is keyed by the member's URI and set before the member joins, so it
            // is in place when the leg's first video packet crosses.
            router_->Impair(UriOf(e), KEL_SOURCETYPE_VIDEO, c.impairment);
            ASSERT_NO_FATAL_FAILURE(Join(e));
        }
        for (int i = 0; i < 3; ++i) {
            // Pictures start only after the members have reported their own camera and both other
            // sources; for i = 0 the others are ids 3 and 5.
            ASSERT_TRUE(m[i]->WaitFor("show " + std::to_string(ids[i]) + " -1x-1@-1"));
            for (int j = 0; j < 3; ++j) {
                if (j != i) {
                    ASSERT_TRUE(m[i]->WaitFor("source added " + std::to_string(ids[j])));
                }
            }
        }
        // About 30 pictures a second from every camera, until each member
        // has shown 15 of both others. Coding is slow under the sanitizers
        // and load: the wait gives up only when nothing more is shown.
        int n = 0;
        // Sums the frames of all members and sources, so progress between any two of them keeps
        // the wait going.
        auto shown = [&] {
            long long all = 0;
            for (Endpoint *e : m) {
                for (const auto &[source, frames] : e->Frames()) {
                    all += frames;
                }
            }
            return all;
        };
        // The predicate also does the work: each evaluation sends one picture from every camera,
        // sleeps, and then checks the six pairs of viewer and camera. The first pair below 15 asks
        // for another round.
        ASSERT_TRUE(keltest::WaitFor([&] {
            for (KelLocalSource &camera : cameras) {
                SendPicture(&camera, n);
            }
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    if (j != i && m[i]->FramesOf(ids[j]) < 15) {
                        return false;
                    }
                }
            }
            return true;
        }, shown)) << ::testing::PrintToString(m[0]->Frames()) << ::testing::PrintToString(m[1]->Frames())
            << ::testing::PrintToString(m[2]->Frames());
        // The router must not hand a member its own camera back.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m[i]->FramesOf(ids[i]), 0);
        }
        EXPECT_EQ(router_->Collisions(), 0u);
        // Without drops and relayed RTCP the lossy case would pass without having exercised any
        // repair.
        if (c.impairment.lossPercent > 0) {
            EXPECT_GT(router_->Dropped(), 0u);
            EXPECT_GT(router_->RtcpRelayed(), 0u);
        }
        std::printf("%s: %d pictures sent by each camera\n", c.name, n);
        for (Endpoint *e : m) {
            EXPECT_TRUE(KelLocalParticipantEndCall(&e->lp));
            ASSERT_TRUE(Until([&] { return e->State() == KEL_LOCALPARTICIPANTCALLSTATE_IDLE; }));
        }
        // The cameras were constructed on the participants, so they go before TearDown destructs
        // those.
        for (KelLocalSource &camera : cameras) {
            KelLocalSourceDestruct(&camera);
        }
        // Gives the next case new stacks, members and a new router with fresh counters. After the
        // last case, the fixture rebuilt here is what gtest's own TearDown takes down.
        TearDown();
        SetUp();
    }
}

}  // namespace
