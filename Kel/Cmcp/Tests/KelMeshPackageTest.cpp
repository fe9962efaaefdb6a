// The mesh event package: whole documents through the reader and the
// encoder (long and compact names), the full and partial documents the
// focus writes, what a reader takes from them, the documents it must refuse
// (among them unlisted status and event texts) and versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Cmcp/KelMeshPackage.h"
#include "Kel/Cmcp/Tests/KelCmcpPackageTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using kelcmcptest::Golden;

const kelcmcptest::Binding<KelMeshPkgMeshPackage> kBinding{
    KelMeshPkgMeshPackageCreateFromXmlWithLength, KelMeshPkgMeshPackageDestroy, KelMeshPkgMeshPackageEncodeRoot,
    KelMeshPkgMeshPackageEqual, "KelMeshPackage.xsd"};

struct Member {
    const char *id;
    const char *name;  // null: none (written as an empty text)
    std::vector<const char *> uris;
};

class KelMeshPackageTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelCmcpInitialize()); }
    void TearDown() override { KelCmcpUninitialize(); }

    KelAllocator *A() { return alloc.Get(); }

    KelMeshPkgMeshPackage *Read(const std::string &doc) {
        return KelMeshPkgMeshPackageCreateFromXmlWithLength(doc.data(), doc.size(), A());
    }

    // A mesh as the focus side writes it from a mesh record: a "join" focus
    // per added member (name always, URIs when there are some), then a
    // "leave" focus per removed member id; foci only when there is one.
    void AddMesh(KelVector<KelMeshPkgMesh> *meshes, const char *id, KelMeshPkgMeshEvent event, const char *gateway,
                 const std::vector<Member> &added, const std::vector<const char *> &removed) {
        KelString text;
        KelStringConstructCStr(&text, id, A());
        KelMeshPkgMesh mesh;
        ASSERT_NE(KelMeshPkgMeshConstructWithString_(&mesh, &text, event, A()), nullptr);
        if (gateway != nullptr) {
            ASSERT_TRUE(KelStringAssignCStr(&text, gateway));
            ASSERT_NE(KelMeshPkgMeshSetGatewayWithString_(&mesh, &text), nullptr);
        }
        KelStringDestruct(&text);
        KelVector<KelMeshPkgFocus> foci;
        KelVectorConstructDefault(&foci, A());
        for (const Member &m : added) {
            KelMeshPkgFocus focus;
            ASSERT_NE(KelMeshPkgFocusConstruct(&focus, m.id, kelMeshPkgFocusEventJoin, A()), nullptr);
            ASSERT_NE(KelMeshPkgFocusSetDisplayText(&focus, m.name != nullptr ? m.name : ""), nullptr);
            if (!m.uris.empty()) {
                KelVector<KelString> uris;
                KelVectorConstructDefault(&uris, A());
                for (const char *u : m.uris) {
                    KelString s;
                    KelStringConstructCStr(&s, u, A());
                    ASSERT_TRUE(KelVectorPushBack(&uris, &s));
                    KelStringDestruct(&s);
                }
                ASSERT_NE(KelMeshPkgFocusSetContactUriWithString_(&focus, &uris), nullptr);
                KelVectorDestruct(&uris);
            }
            ASSERT_TRUE(KelVectorPushBack(&foci, &focus));
            KelMeshPkgFocusDestruct(&focus);
        }
        for (const char *r : removed) {
            KelMeshPkgFocus focus;
            ASSERT_NE(KelMeshPkgFocusConstruct(&focus, r, kelMeshPkgFocusEventLeave, A()), nullptr);
            ASSERT_TRUE(KelVectorPushBack(&foci, &focus));
            KelMeshPkgFocusDestruct(&focus);
        }
        if (KelVectorSize(&foci) > 0) {
            ASSERT_NE(KelMeshPkgMeshSetFoci(&mesh, &foci), nullptr);
        }
        KelVectorDestruct(&foci);
        KelMeshPkgMesh copy;
        ASSERT_NE(KelMeshPkgMeshConstructCopy(&copy, &mesh), nullptr);
        ASSERT_TRUE(KelVectorPushBack(meshes, &copy));
        KelMeshPkgMeshDestruct(&copy);
        KelMeshPkgMeshDestruct(&mesh);
    }

    // The document: no version; the meshes member set even when empty.
    std::string Package(KelVector<KelMeshPkgMesh> *meshes, KelMeshPkgMeshPackageStatus status) {
        KelMeshPkgMeshPackage package;
        EXPECT_NE(KelMeshPkgMeshPackageConstruct(&package, status, A()), nullptr);
        EXPECT_NE(KelMeshPkgMeshPackageSetMeshes(&package, meshes), nullptr);
        const std::string text = kBinding.Encode(&package, false, true, A());
        KelMeshPkgMeshPackageDestruct(&package);
        KelVectorClear(meshes);
        return text;
    }

    KelTestAllocator alloc;
};

TEST_F(KelMeshPackageTest, GoldenDocumentsRoundTripInLongAndCompactForm) {
    for (const std::string &doc : Golden("mesh-long.xml")) {
        kBinding.RoundTrip(doc, false, true, A());
    }
    for (const std::string &doc : Golden("mesh-compact.xml")) {
        kBinding.RoundTrip(doc, true, true, A());
    }
    for (const std::string &doc : Golden("mesh-raw.xml")) {
        kBinding.RoundTrip(doc, false, false, A());
    }
}

// Two meshes on subscription; a change with one added, one updated (a
// member joined, one left) and one removed mesh; a change with nothing in
// it, which still goes out holding only the status.
TEST_F(KelMeshPackageTest, FocusDocumentsFromRecords) {
    const std::vector<std::string> golden = Golden("mesh-compact.xml");
    ASSERT_EQ(golden.size(), 3u);
    KelVector<KelMeshPkgMesh> meshes;
    KelVectorConstructDefault(&meshes, A());
    AddMesh(&meshes, "mesh-1", kelMeshPkgMeshEventAdd, "scip:gw1@example.net",
            {{"scip:focus-a@example.net", "Focus A", {"scip:a1@example.net", "scip:a2@example.net"}},
             {"scip:focus-b@example.net", nullptr, {}}},
            {});
    AddMesh(&meshes, "mesh-2", kelMeshPkgMeshEventAdd, nullptr, {{"scip:focus-c@example.net", "C", {}}}, {});
    EXPECT_EQ(Package(&meshes, kelMeshPkgStatusFull), golden[0]);

    AddMesh(&meshes, "mesh-3", kelMeshPkgMeshEventAdd, nullptr, {}, {});
    AddMesh(&meshes, "mesh-1", kelMeshPkgMeshEventUpdate, "scip:gw1@example.net",
            {{"scip:focus-d@example.net", "D", {}}}, {"scip:focus-b@example.net"});
    KelMeshPkgMesh removed;
    ASSERT_NE(KelMeshPkgMeshConstruct(&removed, "mesh-2", kelMeshPkgMeshEventRemove, A()), nullptr);
    ASSERT_TRUE(KelVectorPushBack(&meshes, &removed));
    KelMeshPkgMeshDestruct(&removed);
    EXPECT_EQ(Package(&meshes, kelMeshPkgStatusPartial), golden[1]);

    EXPECT_EQ(Package(&meshes, kelMeshPkgStatusPartial), golden[2]);
    KelVectorDestruct(&meshes);
}

// What the endpoint's membership takes from a change: absent members read
// as null.
TEST_F(KelMeshPackageTest, ReaderSeesTheDocumentsValues) {
    const std::vector<std::string> golden = Golden("mesh-compact.xml");
    KelMeshPkgMeshPackage *p = Read(golden[1]);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(KelMeshPkgMeshPackageCheckVersion(p));
    EXPECT_EQ(*KelMeshPkgMeshPackageGetStatusAttribute(p), kelMeshPkgStatusPartial);
    const KelVector<KelMeshPkgMesh> *meshes = KelMeshPkgMeshPackageGetMeshesConst(p);
    ASSERT_EQ(KelVectorSize(meshes), 3u);
    const struct {
        const char *id;
        KelMeshPkgMeshEvent event;
        const char *gateway;
        KelSizeT foci;
    } expected[] = {{"mesh-3", kelMeshPkgMeshEventAdd, nullptr, 0},
                    {"mesh-1", kelMeshPkgMeshEventUpdate, "scip:gw1@example.net", 2},
                    {"mesh-2", kelMeshPkgMeshEventRemove, nullptr, 0}};
    for (size_t i = 0; i < 3; ++i) {
        const KelMeshPkgMesh *mesh = &meshes->begin[i];
        EXPECT_STREQ(KelStringGetCStr(KelMeshPkgMeshGetIdWithString_(mesh)), expected[i].id);
        EXPECT_EQ(*KelMeshPkgMeshGetEvent(mesh), expected[i].event);
        if (expected[i].gateway == nullptr) {
            EXPECT_EQ(KelMeshPkgMeshGetGateway(mesh), nullptr);
        } else {
            EXPECT_STREQ(KelMeshPkgMeshGetGateway(mesh), expected[i].gateway);
        }
        if (expected[i].foci == 0) {
            EXPECT_EQ(KelMeshPkgMeshGetFociConst(mesh), nullptr);
        } else {
            EXPECT_EQ(KelVectorSize(KelMeshPkgMeshGetFociConst(mesh)), expected[i].foci);
        }
    }
    const KelVector<KelMeshPkgFocus> *foci = KelMeshPkgMeshGetFociConst(&meshes->begin[1]);
    EXPECT_EQ(*KelMeshPkgFocusGetEvent(&foci->begin[0]), kelMeshPkgFocusEventJoin);
    EXPECT_STREQ(KelStringGetCStr(KelMeshPkgFocusGetDisplayTextWithString_(&foci->begin[0])), "D");
    EXPECT_EQ(KelMeshPkgFocusGetContactUriConst(&foci->begin[0]), nullptr);
    EXPECT_STREQ(KelStringGetCStr(KelMeshPkgFocusGetIdWithString_(&foci->begin[1])), "scip:focus-b@example.net");
    EXPECT_EQ(*KelMeshPkgFocusGetEvent(&foci->begin[1]), kelMeshPkgFocusEventLeave);
    EXPECT_EQ(KelMeshPkgFocusGetDisplayTextWithString_(&foci->begin[1]), nullptr);
    KelMeshPkgMeshPackageDestroy(p);

    p = Read(golden[0]);
    ASSERT_NE(p, nullptr);
    const KelMeshPkgFocus *a = &KelMeshPkgMeshGetFociConst(&KelMeshPkgMeshPackageGetMeshesConst(p)->begin[0])->begin[0];
    const KelVector<KelString> *uris = KelMeshPkgFocusGetContactUriConst(a);
    ASSERT_EQ(KelVectorSize(uris), 2u);
    EXPECT_STREQ(KelStringGetCStr(&uris->begin[1]), "scip:a2@example.net");
    KelMeshPkgMeshPackageDestroy(p);

    // Nothing changed: the reader finds no mesh member at all.
    p = Read(golden[2]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KelMeshPkgMeshPackageGetMeshesConst(p), nullptr);
    KelMeshPkgMeshPackageDestroy(p);
}

// Long and compact names mixed in one document read as either alone.
TEST_F(KelMeshPackageTest, LongAndCompactNamesMixed) {
    const std::string mixed =
        "<content version=\"7\" status=\"full\"><meshes><id>m</id><gw>g</gw><foci><id>f</id><ref>r</ref>"
        "<event>join</event><ct>c1</ct><contactUri>c2</contactUri></foci><evt>add</evt></meshes>"
        "<p><id>n</id><gateway>h</gateway><f><id>e</id><displayText>s</displayText><evt>leave</evt></f>"
        "<event>update</event></p></content>";
    const std::string compact =
        "<content version=\"7\" status=\"full\"><p><id>m</id><gw>g</gw><f><id>f</id><ref>r</ref><evt>join</evt>"
        "<ct>c1</ct><ct>c2</ct></f><evt>add</evt></p><p><id>n</id><gw>h</gw><f><id>e</id><ref>s</ref>"
        "<evt>leave</evt></f><evt>update</evt></p></content>";
    KelMeshPkgMeshPackage *a = Read(mixed);
    KelMeshPkgMeshPackage *b = Read(compact);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(KelMeshPkgMeshPackageEqual(a, b));
    EXPECT_EQ(kBinding.Encode(a, false, true, A()), compact);
    EXPECT_FALSE(KelMeshPkgMeshPackageCheckVersion(a));
    const std::string withNs = kBinding.Encode(a, true, true, A());
    const std::string open =
        "<KelMeshPkg:content xmlns:KelMeshPkg=\"http://talvo.example.net/ns/KelMeshPackage.xsd\" version=\"7\" "
        "status=\"full\"><p>";
    EXPECT_EQ(withNs.substr(0, open.size()), open);
    KelMeshPkgMeshPackageDestroy(a);
    KelMeshPkgMeshPackageDestroy(b);
}

TEST_F(KelMeshPackageTest, RefusedDocuments) {
    const std::string bad[] = {
        "<content status=\"full\"><p><id>m</id><evt>add</evt></p>",
        "<meshes status=\"full\"></meshes>",
        // no status
        "<content version=\"2\"><p><id>m</id><evt>add</evt></p></content>",
        // a mesh or a focus without its id or its event
        "<content status=\"full\"><p><evt>add</evt></p></content>",
        "<content status=\"full\"><p><id>m</id></p></content>",
        "<content status=\"full\"><p><id>m</id><f><id>f</id></f></p></content>",
        "<content status=\"full\"><p><id>m</id><f><evt>join</evt></f><evt>add</evt></p></content>",
        "<content status=\"full\"><p><id>m</id><f><id>f</id><ct>c</ct></f><evt>add</evt></p></content>",
        // status and event texts outside their lists (compared exactly)
        "<content status=\"Full\"></content>",
        "<content status=\"all\"><p><id>m</id><evt>add</evt></p></content>",
        "<content status=\"full\"><p><id>m</id><evt>added</evt></p></content>",
        "<content status=\"full\"><p><id>m</id><evt></evt></p></content>",
        "<content status=\"full\"><p><id>m</id><f><id>f</id><evt>joined</evt></f><evt>add</evt></p></content>",
        "<content status=\"full\"><p><id>m</id><f><id>f</id><evt>LEAVE</evt></f><evt>add</evt></p></content>",
        "",
    };
    for (const std::string &doc : bad) {
        EXPECT_EQ(Read(doc), nullptr) << doc;
    }
    EXPECT_EQ(KelMeshPkgMeshPackageCreateFromXml(nullptr, A()), nullptr);
    EXPECT_EQ(KelMeshPkgMeshPackageCreateFromXml("<content status=\"full\"/>", nullptr), nullptr);
}

// Reading accepts any version or none; CheckVersion wants it present and 2.
TEST_F(KelMeshPackageTest, VersionChecks) {
    const struct {
        const char *attribute;
        bool ok;
    } cases[] = {{"", false}, {" version=\"2\"", true}, {" version=\"02\"", true}, {" version=\"1\"", false},
                 {" version=\"7\"", false}, {" version=\"-2\"", false}};
    for (const auto &c : cases) {
        const std::string doc = std::string("<content") + c.attribute + " status=\"partial\"></content>";
        KelMeshPkgMeshPackage *p = Read(doc);
        ASSERT_NE(p, nullptr) << doc;
        EXPECT_EQ(KelMeshPkgMeshPackageCheckVersion(p), c.ok) << doc;
        KelMeshPkgMeshPackageDestroy(p);
    }
    EXPECT_FALSE(KelMeshPkgMeshPackageCheckVersion(nullptr));
    EXPECT_EQ(KelMeshPkgMeshPackageGetVersionNumber(), 2);
}

}  // namespace
