// Remote participant and source handles: copies share one record, the last
// handle destroys it, and source-list updates keep records by id.
#include <gtest/gtest.h>

#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// Both tests start from the same uri and source list, an audio source with id 11 and a video
// source with id 12. Everything is allocated from the one test allocator, so a single block count
// at the end covers handles, records and vectors alike.
class RemoteParticipant : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelClientInitialize());
        KelUriConstructCStr(&uri, "scip:bob@example.org", alloc.Get());
        KelVectorConstructDefault(&sources, alloc.Get());
        Add(&sources, 11, KEL_SOURCETYPE_AUDIO, "mic");
        Add(&sources, 12, KEL_SOURCETYPE_VIDEO, "camera");
    }
    // The fixture releases its own vector and uri before it reads the counters, since their blocks
    // would otherwise count as leaks. A test must therefore destruct every handle and vector it
    // made before it returns, or the block count here is not zero.
    void TearDown() override {
        KelVectorDestruct(&sources);
        KelUriDestruct(&uri);
        KelClientUninitialize();
        EXPECT_EQ(alloc.BlocksLive(), 0u);  // every record freed
        EXPECT_TRUE(alloc.Errors().empty());
    }
    // The source is a temporary: it is pushed and then destructed at once, so the vector's element
    // must stand on its own. The tests still read ids and names from the list afterwards.
    void Add(KelVector_KelSource *v, KelUint id, KelSourceType type, const char *name) {
        KelSource s;
        KelSourceConstruct(&s, type, id, alloc.Get());
        KelSourceSetNameCStr(&s, name);
        KelVectorPushBack(v, &s);
        KelSourceDestruct(&s);
    }
    KelTestAllocator alloc;
    KelUri uri;
    KelVector_KelSource sources;
};

TEST_F(RemoteParticipant, CopiesShareTheRecordUntilTheLastHandleGoes) {
    KelRemoteParticipant p;
    ASSERT_NE(KelRemoteParticipantConstruct(&p, "Bob", &uri, &sources, nullptr, nullptr, false, alloc.Get()), nullptr);
    EXPECT_STREQ(KelRemoteParticipantGetName(&p), "Bob");
    EXPECT_EQ(KelRemoteParticipantGetUserIndex_(&p), 24);
    EXPECT_FALSE(KelRemoteParticipantIsLocal(&p));
    KelRemoteParticipant copy;
    KelRemoteParticipantConstructCopy(&copy, &p);
    // Equality goes with the ordering: two handles on one record compare equal, so neither may be
    // less than the other.
    EXPECT_TRUE(KelRemoteParticipantEqual(&copy, &p));
    EXPECT_FALSE(KelRemoteParticipantLess(&copy, &p));
    EXPECT_FALSE(KelRemoteParticipantLess(&p, &copy));
    // The original goes first, so the name read next can only come from the record that the copy
    // keeps alive.
    KelRemoteParticipantDestruct(&p);
    EXPECT_STREQ(KelRemoteParticipantGetName(&copy), "Bob");  // still alive

    KelVector_KelRemoteSource list;
    KelVectorConstructDefault(&list, alloc.Get());
    KelRemoteParticipantGetSources(&copy, &list);
    ASSERT_EQ(KelVectorSize(&list), 2u);
    EXPECT_EQ(KelRemoteSourceGetId(KelVectorAt(&list, 0)), 11u);
    EXPECT_EQ(KelRemoteSourceGetType(KelVectorAt(&list, 1)), KEL_SOURCETYPE_VIDEO);
    // The participant obtained from a source is one more handle on the same record and needs its
    // own destruct, or the record would outlive the test.
    KelRemoteParticipant owner;
    KelRemoteSourceGetParticipant(KelVectorAt(&list, 0), &owner);
    EXPECT_TRUE(KelRemoteParticipantEqual(&owner, &copy));
    KelRemoteParticipantDestruct(&owner);
    KelVectorDestruct(&list);

    // Sources hold their participant: clearing them and dropping the last
    // handle frees everything (the fixture checks the allocator).
    KelVector_KelRemoteSource cleared;
    KelVectorConstructDefault(&cleared, alloc.Get());
    // The two sources move into the caller's vector. That vector is destructed before the copy,
    // which leaves the copy as the last handle.
    KelRemoteParticipantClearSources_(&copy, &cleared);
    EXPECT_EQ(KelVectorSize(&cleared), 2u);
    KelVectorDestruct(&cleared);
    KelRemoteParticipantDestruct(&copy);
}

TEST_F(RemoteParticipant, UpdateKeepsListedIdsAndMovesTheRest) {
    KelRemoteParticipant p;
    ASSERT_NE(KelRemoteParticipantConstruct(&p, "Bob", &uri, &sources, nullptr, nullptr, true, alloc.Get()), nullptr);
    EXPECT_TRUE(KelRemoteParticipantIsLocal(&p));
    KelVector_KelRemoteSource before;
    KelVectorConstructDefault(&before, alloc.Get());
    KelRemoteParticipantGetSources(&p, &before);
    // The address of the vector serves only as a recognisable pointer value. It marks the record
    // of id 12, at index 1, so that the test can tell a kept record from a newly made one.
    KelRemoteSourceSetUserData(KelVectorAt(&before, 1), &before);

    KelVector_KelSource next;
    KelVectorConstructDefault(&next, alloc.Get());
    Add(&next, 12, KEL_SOURCETYPE_VIDEO, "camera 2");
    Add(&next, 13, KEL_SOURCETYPE_APPLICATION, "screen");
    KelVector_KelRemoteSource added, removed, updated;
    for (auto *v : {&added, &removed, &updated}) {
        KelVectorConstructDefault(v, alloc.Get());
    }
    // The old ids are 11 and 12 and the new ones 12 and 13. So 13 is added, 11 is removed and 12,
    // found in both, is updated.
    KelRemoteParticipantUpdateSources_(&p, &next, &added, &removed, &updated);
    ASSERT_EQ(KelVectorSize(&added), 1u);
    ASSERT_EQ(KelVectorSize(&removed), 1u);
    ASSERT_EQ(KelVectorSize(&updated), 1u);
    EXPECT_EQ(KelRemoteSourceGetId(KelVectorAt(&added, 0)), 13u);
    EXPECT_EQ(KelRemoteSourceGetId(KelVectorAt(&removed, 0)), 11u);
    // Id 12 kept its record (same user data), with the new description.
    EXPECT_TRUE(KelRemoteSourceEqual(KelVectorAt(&updated, 0), KelVectorAt(&before, 1)));
    EXPECT_EQ(KelRemoteSourceGetUserData(KelVectorAt(&updated, 0)), &before);
    // A successful call fills this local with a source that the test must destruct. The assertion
    // comes first, so the name is read only after success.
    KelSource d;
    ASSERT_TRUE(KelRemoteSourceGetProperties(KelVectorAt(&updated, 0), &d));
    EXPECT_STREQ(KelSourceGetNameCStr(&d), "camera 2");
    KelSourceDestruct(&d);

    // An empty list moves every source to removed.
    KelVector_KelSource none;
    KelVectorConstructDefault(&none, alloc.Get());
    KelVector_KelRemoteSource gone, a2, u2;
    for (auto *v : {&gone, &a2, &u2}) {
        KelVectorConstructDefault(v, alloc.Get());
    }
    // The output order is added, removed, updated, so the second vector here receives the removed
    // sources. After the first update the participant holds ids 12 and 13, hence two are gone and
    // none is added.
    KelRemoteParticipantUpdateSources_(&p, &none, &a2, &gone, &u2);
    EXPECT_EQ(KelVectorSize(&gone), 2u);
    EXPECT_EQ(KelVectorSize(&a2), 0u);
    // These vectors hold source handles, and sources hold their participant, so all seven must be
    // emptied as well as the participant's own handle before the fixture counts blocks.
    for (auto *v : {&gone, &a2, &u2, &added, &removed, &updated, &before}) {
        KelVectorDestruct(v);
    }
    KelVectorDestruct(&none);
    KelVectorDestruct(&next);
    KelRemoteParticipantDestruct(&p);
}

}  // namespace
