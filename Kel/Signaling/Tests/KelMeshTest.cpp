// The mesh records: construction, gateway and roster changes, equality
// without the skip count, assignment that keeps contents behind clear flags.
#include <gtest/gtest.h>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Signaling/KelMesh.h"

namespace {

KelAllocator *A() { return KelMallocAllocatorGet(); }

// Builds a string vector for the length of a scope. Each text passes through a temporary string
// that is destroyed after the push, as the vector holds its own copy, and the destructor releases
// the vector.
struct Strings {
    KelVector_KelString v;
    Strings(std::initializer_list<const char *> items) {
        KelVectorConstructDefault(&v, A());
        for (const char *i : items) {
            KelString s;
            KelStringConstructCStr(&s, i, A());
            KelVectorPushBack(&v, &s);
            KelStringDestruct(&s);
        }
    }
    ~Strings() { KelVectorDestruct(&v); }
};

TEST(KelMeshTest, MembersKeepIdUrisAndName) {
    Strings uris{"scip:f1@a", "scip:f1@b"};
    KelMeshMember m;
    ASSERT_NE(KelMeshMemberConstruct(&m, "focus1", &uris.v, "Focus One", A()), nullptr);
    EXPECT_STREQ(KelMeshMemberGetIdCStr(&m), "focus1");
    EXPECT_STREQ(KelMeshMemberGetNameCStr(&m), "Focus One");
    ASSERT_NE(KelMeshMemberGetUris(&m), nullptr);
    EXPECT_EQ(KelVectorSize(KelMeshMemberGetUris(&m)), 2u);
    KelMeshMember bare;
    // The two missing arguments come back differently: absent URIs stay null, while an absent name
    // reads as empty text.
    ASSERT_NE(KelMeshMemberConstruct(&bare, "focus2", nullptr, nullptr, A()), nullptr);
    EXPECT_EQ(KelMeshMemberGetUris(&bare), nullptr);
    EXPECT_STREQ(KelMeshMemberGetNameCStr(&bare), "");
    EXPECT_FALSE(KelMeshMemberEqual(&m, &bare));
    KelMeshMember copy;
    ASSERT_NE(KelMeshMemberConstructCopy(&copy, &m), nullptr);
    EXPECT_TRUE(KelMeshMemberEqual(&copy, &m));
    ASSERT_TRUE(KelMeshMemberSetName(&copy, "Other"));
    EXPECT_FALSE(KelMeshMemberEqual(&copy, &m));
    KelMeshMemberDestruct(&copy);
    KelMeshMemberDestruct(&bare);
    KelMeshMemberDestruct(&m);
}

TEST(KelMeshTest, GatewayAndRosterFollowTheirFlags) {
    KelMesh mesh;
    ASSERT_NE(KelMeshConstructCStr(&mesh, "mesh-1", A()), nullptr);
    EXPECT_EQ(KelMeshGetGateway(&mesh), nullptr);
    EXPECT_EQ(KelMeshGetGatewayCStr(&mesh), nullptr);
    ASSERT_TRUE(KelMeshSetGatewayCStr(&mesh, "scip:gw@h"));
    EXPECT_STREQ(KelMeshGetGatewayCStr(&mesh), "scip:gw@h");
    // Passing null removes the gateway, and both getters return null again as they did before it
    // was set.
    ASSERT_TRUE(KelMeshSetGatewayCStr(&mesh, nullptr));
    EXPECT_EQ(KelMeshGetGateway(&mesh), nullptr);

    KelVector_KelMeshMember added;
    KelVectorConstructDefault(&added, A());
    KelMeshMember m;
    KelMeshMemberConstruct(&m, "f1", nullptr, "F1", A());
    KelVectorPushBack(&added, &m);
    KelMeshMemberDestruct(&m);
    Strings removed{"f0"};
    ASSERT_TRUE(KelMeshModifyRoster(&mesh, &added, &removed.v));
    ASSERT_NE(KelMeshGetAdded(&mesh), nullptr);
    EXPECT_EQ(KelVectorSize(KelMeshGetRemoved(&mesh)), 1u);

    // Equal apart from the skip count.
    KelMesh copy;
    ASSERT_NE(KelMeshConstructCopy(&copy, &mesh), nullptr);
    // The new count is returned, here 1, and only the copy is incremented. The comparison below
    // therefore sees different skip counts and must still succeed.
    EXPECT_EQ(KelMeshIncrementSkip(&copy), 1u);
    EXPECT_TRUE(KelMeshEqual(&copy, &mesh));

    // Assigning a mesh without lists clears the flags and keeps the old
    // contents behind them; they then take no part in equality.
    KelMesh plain;
    KelMeshConstructCStr(&plain, "mesh-1", A());
    // The flag and the vector have to be read together. The getter returns null although
    // copy.added still has one member, so code that reads the field directly would see a stale
    // roster.
    ASSERT_NE(KelMeshAssign(&copy, &plain), nullptr);
    EXPECT_EQ(KelMeshGetAdded(&copy), nullptr);
    EXPECT_EQ(KelVectorSize(&copy.added), 1u);
    EXPECT_TRUE(KelMeshEqual(&copy, &plain));
    EXPECT_FALSE(KelMeshEqual(&copy, &mesh));

    // Unlike assignment, passing null lists here both clears the flags and empties the vectors,
    // which the check on mesh.added confirms.
    ASSERT_TRUE(KelMeshModifyRoster(&mesh, nullptr, nullptr));
    EXPECT_EQ(KelMeshGetAdded(&mesh), nullptr);
    EXPECT_EQ(KelMeshGetRemoved(&mesh), nullptr);
    EXPECT_TRUE(KelVectorEmpty(&mesh.added));

    // Vectors of meshes copy whole records.
    KelVector_KelMesh meshes;
    KelVectorConstructDefault(&meshes, A());
    ASSERT_TRUE(KelVectorPushBack(&meshes, &copy));
    // begin points at the vector's own record, which has to match the mesh it was copied from,
    // including the added list left behind a cleared flag.
    EXPECT_TRUE(KelMeshEqual(meshes.begin, &copy));
    KelVectorDestruct(&meshes);
    KelMeshDestruct(&plain);
    KelMeshDestruct(&copy);
    KelMeshDestruct(&mesh);
    // The mesh took copies of the roster lists, so this vector is still the test's to release;
    // removed is released by its own destructor.
    KelVectorDestruct(&added);
}

}  // namespace
