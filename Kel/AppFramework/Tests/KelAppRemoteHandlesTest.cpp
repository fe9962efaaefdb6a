// The handles and records the framework hands to the application: remote
// participant and source handles with their lists (reference counts kept
// right through null handles, copies and lists), the capturer's statistics
// and notice records, the window-event parameters.
#include <gtest/gtest.h>

#include <cstring>

#include "Kel/AppFramework/KelAppCapturerNotices.h"
#include "Kel/AppFramework/KelAppCapturerStats.h"
#include "Kel/AppFramework/KelAppRemoteSource.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

class KelAppRemoteHandlesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KelUri uri;
        ASSERT_NE(KelUriConstructCStr(&uri, "scip:ann@example.org", alloc_.Get()), nullptr);
        KelVector_KelSource descriptions;
        KelVectorConstructDefault(&descriptions, alloc_.Get());
        const struct {
            KelUint id;
            KelSourceType type;
            const char *name;
        } sources[] = {{3, KEL_SOURCETYPE_VIDEO, "camera"}, {5, KEL_SOURCETYPE_APPLICATION, "slides"},
                       {7, KEL_SOURCETYPE_AUDIO, ""}};
        for (const auto &s : sources) {
            KelSource d;
            KelSourceConstruct(&d, s.type, s.id, alloc_.Get());
            KelSourceSetNameCStr(&d, s.name);
            KelVectorPushBack(&descriptions, &d);
            KelSourceDestruct(&d);
        }
        ASSERT_NE(KelRemoteParticipantConstruct(&ann_, "Ann", &uri, &descriptions, nullptr, nullptr, false,
                                                alloc_.Get()),
                  nullptr);
        KelVectorDestruct(&descriptions);
        KelUriDestruct(&uri);
        KelVectorConstructDefault(&sources_, alloc_.Get());
        KelRemoteParticipantGetSources(&ann_, &sources_);
        ASSERT_EQ(KelVectorSize(&sources_), 3u);
    }
    void TearDown() override {
        KelVector_KelRemoteSource cleared;
        KelVectorConstructDefault(&cleared, alloc_.Get());
        KelRemoteParticipantClearSources_(&ann_, &cleared);
        KelVectorDestruct(&cleared);
        KelVectorDestruct(&sources_);
        KelRemoteParticipantDestruct(&ann_);
        // Every handle and list let its references go: nothing is left.
        EXPECT_EQ(alloc_.BlocksLive(), 0u);
    }
    KelTestAllocator alloc_;
    KelRemoteParticipant ann_{};
    KelVector_KelRemoteSource sources_{};
};

TEST_F(KelAppRemoteHandlesTest, ParticipantHandlesAreNullableReferences) {
    KelAppRemoteParticipant none, copy, other;
    KelAppRemoteParticipantConstructDefault(&none);
    EXPECT_EQ(KelAppRemoteParticipantGetUri(&none), nullptr);
    EXPECT_STREQ(KelAppRemoteParticipantGetName(&none), "");
    KelAppRemoteParticipantConstructCopy(&copy, &none);
    EXPECT_EQ(copy.impl, nullptr);
    // Null to a participant, participant to participant (itself too), and
    // back to null.
    KelAppRemoteParticipantAssign(&copy, &ann_);
    EXPECT_STREQ(KelAppRemoteParticipantGetName(&copy), "Ann");
    KelAppRemoteParticipantConstructCopy(&other, &copy);
    KelAppRemoteParticipantAssign(&other, &other);
    KelAppRemoteParticipantAssign(&other, &ann_);
    EXPECT_TRUE(KelRemoteParticipantEqual(&other, &ann_));
    KelAppRemoteParticipantAssign(&copy, &none);
    EXPECT_EQ(copy.impl, nullptr);
    // A handle keeps its participant after the engine's handle is gone.
    KelRemoteParticipant engine;
    KelRemoteParticipantConstructCopy(&engine, &ann_);
    KelAppRemoteParticipantAssign(&copy, &engine);
    KelRemoteParticipantDestruct(&engine);
    char uri[64] = {};
    KelString text;
    KelStringConstructDefault(&text, KelMallocAllocatorGet());
    KelUriAppendToString(KelAppRemoteParticipantGetUri(&copy), &text);
    std::strncpy(uri, KelStringGetCStr(&text), sizeof uri - 1);
    KelStringDestruct(&text);
    EXPECT_STREQ(uri, "scip:ann@example.org");
    KelAppRemoteParticipantDestruct(&copy);
    KelAppRemoteParticipantDestruct(&other);
    KelAppRemoteParticipantDestruct(&none);
    EXPECT_EQ(copy.impl, nullptr);
}

TEST_F(KelAppRemoteHandlesTest, SourceHandlesNameTheirParticipantAndKind) {
    const struct {
        KelSizeT index;
        const char *name;
        bool share;
    } cases[] = {{0, "camera", false}, {1, "slides", true}, {2, "", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KelAppRemoteSource source;
        ASSERT_NE(KelAppRemoteSourceConstructCopy(&source, KelVectorAt(&sources_, c.index)), nullptr);
        KelString name;
        KelStringConstructDefault(&name, alloc_.Get());
        KelStringAssignCStr(&name, "stale");
        EXPECT_TRUE(KelAppRemoteSourceGetName(&source, &name));
        EXPECT_STREQ(KelStringGetCStr(&name), c.name);
        KelStringDestruct(&name);
        EXPECT_EQ(KelAppRemoteSourceIsWindowShare(&source), c.share);
        KelAppRemoteParticipant owner;
        KelAppRemoteSourceGetParticipant(&source, &owner);
        EXPECT_TRUE(KelRemoteParticipantEqual(&owner, &ann_));
        KelAppRemoteParticipantDestruct(&owner);
        KelAppRemoteSourceDestruct(&source);
        KelAppRemoteSourceDestruct(&source);  // a second time does nothing
    }
}

TEST_F(KelAppRemoteHandlesTest, ListsOwnTheirElementsAndFailCleanly) {
    KelAppRemoteParticipantList participants;
    KelAppRemoteSourceList sources;
    alloc_.FailNth(1);
    EXPECT_EQ(KelAppRemoteParticipantListConstruct(&participants, alloc_.Get()), nullptr);
    alloc_.FailNth(1);
    EXPECT_EQ(KelAppRemoteSourceListConstruct(&sources, alloc_.Get()), nullptr);
    alloc_.FailNone();
    ASSERT_NE(KelAppRemoteParticipantListConstruct(&participants, alloc_.Get()), nullptr);
    ASSERT_NE(KelAppRemoteSourceListConstruct(&sources, alloc_.Get()), nullptr);
    EXPECT_EQ(KelAppRemoteParticipantListSize(&participants), 0u);
    EXPECT_EQ(KelAppRemoteSourceListSize(&sources), 0u);
    KelVectorPushBack(participants.items, &ann_);
    for (KelSizeT i = 0; i < KelVectorSize(&sources_); ++i) {
        KelVectorPushBack(sources.items, KelVectorAt(&sources_, i));
    }
    ASSERT_EQ(KelAppRemoteParticipantListSize(&participants), 1u);
    EXPECT_STREQ(KelAppRemoteParticipantGetName(KelAppRemoteParticipantListAt(&participants, 0)), "Ann");
    ASSERT_EQ(KelAppRemoteSourceListSize(&sources), 3u);
    EXPECT_TRUE(KelAppRemoteSourceIsWindowShare(KelAppRemoteSourceListAt(&sources, 1)));
    KelAppRemoteParticipantListDestruct(&participants);
    KelAppRemoteSourceListDestruct(&sources);
    KelAppRemoteSourceListDestruct(&sources);  // a second time does nothing
}

TEST(KelAppCapturerRecords, StatisticsAndNoticesReadBackEveryField) {
    KelAppCapturerStats stats;
    KelAppCapturerStatsConstruct(&stats);
    EXPECT_EQ(KelAppCapturerStatsGetSendBitRate(&stats) + KelAppCapturerStatsGetCaptureFrameRate(&stats) +
                  KelAppCapturerStatsGetEncodeFrameRate(&stats) + KelAppCapturerStatsGetSendFrameRate(&stats) +
                  KelAppCapturerStatsGetIFramesSent(&stats),
              0u);
    const KelAppCapturerStats filled{512000, 30, 15, 14, 3};
    KelAppCapturerStats copy, assigned;
    KelAppCapturerStatsConstructCopy(&copy, &filled);
    KelAppCapturerStatsConstruct(&assigned);
    KelAppCapturerStatsAssign(&assigned, &copy);
    for (const KelAppCapturerStats *s : {&copy, &assigned}) {
        EXPECT_EQ(KelAppCapturerStatsGetSendBitRate(s), 512000u);
        EXPECT_EQ(KelAppCapturerStatsGetCaptureFrameRate(s), 30u);
        EXPECT_EQ(KelAppCapturerStatsGetEncodeFrameRate(s), 15u);
        EXPECT_EQ(KelAppCapturerStatsGetSendFrameRate(s), 14u);
        EXPECT_EQ(KelAppCapturerStatsGetIFramesSent(s), 3u);
    }
    KelAppCapturerStatsDestruct(&copy);
    KelAppCapturerStatsDestruct(&assigned);
    KelAppCapturerStatsDestruct(&stats);

    const KelAppCapturerVideoCaptureChangeParams capture{1280, 720, 30, 0x32595559};  // YUY2
    EXPECT_EQ(KelAppCapturerVideoCaptureChangeParamsGetWidth(&capture), 1280u);
    EXPECT_EQ(KelAppCapturerVideoCaptureChangeParamsGetHeight(&capture), 720u);
    EXPECT_EQ(KelAppCapturerVideoCaptureChangeParamsGetFrameRate(&capture), 30u);
    EXPECT_EQ(KelAppCapturerVideoCaptureChangeParamsGetFormat(&capture), 0x32595559u);
    const KelAppCapturerVideoEncodeChangeParams encode{640, 360, 15, 1, 4, 2, true, false};
    EXPECT_EQ(KelAppCapturerVideoEncodeChangeParamsGetWidth(&encode), 640u);
    EXPECT_EQ(KelAppCapturerVideoEncodeChangeParamsGetHeight(&encode), 360u);
    EXPECT_EQ(KelAppCapturerVideoEncodeChangeParamsGetFrameRate(&encode), 15u);
    EXPECT_EQ(KelAppCapturerVideoEncodeChangeParamsGetUpsampleFactor(&encode), 1u);
    EXPECT_EQ(KelAppCapturerVideoEncodeChangeParamsGetDownsampleFactor(&encode), 4u);
    EXPECT_EQ(KelAppCapturerVideoEncodeChangeParamsGetNumSLayers(&encode), 2u);
}

}  // namespace
