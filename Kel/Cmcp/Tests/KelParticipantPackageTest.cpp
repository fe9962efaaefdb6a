// The participant event package: whole documents through the reader and the
// encoder (long and compact names), the full-roster and roster-change
// documents the focus writes, what a reader takes from them, the documents
// it must refuse (among them unlisted status and event texts) and versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Cmcp/KelParticipantPackage.h"
#include "Kel/Cmcp/Tests/KelCmcpPackageTestSupport.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using kelcmcptest::Golden;
using kelcmcptest::Output;

const kelcmcptest::Binding<KelPartPkgParticipantPackage> kBinding{
    KelPartPkgParticipantPackageCreateFromXmlWithLength, KelPartPkgParticipantPackageDestroy,
    KelPartPkgParticipantPackageEncodeRoot, KelPartPkgParticipantPackageEqual, "KelParticipantPackage.xsd"};

const char kPrefix[] = "<content version=\"4\" status=\"full\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur>";

class KelParticipantPackageTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelCmcpInitialize()); }
    void TearDown() override { KelCmcpUninitialize(); }

    KelAllocator *A() { return alloc.Get(); }

    KelPartPkgParticipantPackage *Read(const std::string &doc) {
        return KelPartPkgParticipantPackageCreateFromXmlWithLength(doc.data(), doc.size(), A());
    }
    std::string Compact(const KelPartPkgParticipantPackage *p) { return kBinding.Encode(p, false, true, A()); }

    // A source as the focus side describes one of a member's sources.
    void AddSource(KelVector<KelPartPkgSource> *sources, KelUint id, const char *type, const char *name,
                   const KelUint *secondaryId, bool enabled,
                   const std::vector<std::pair<const char *, const char *>> &properties = {}) {
        KelPartPkgSource s;
        ASSERT_NE(KelPartPkgSourceConstruct(&s, id, type, A()), nullptr);
        KelString text;
        KelStringConstructCStr(&text, name, A());
        ASSERT_NE(KelPartPkgSourceSetNameAttributeWithString_(&s, &text), nullptr);
        KelStringDestruct(&text);
        if (secondaryId != nullptr) {
            KelPartPkgSourceSetSecondaryIdAttribute(&s, *secondaryId);
        }
        if (enabled) {
            KelPartPkgSourceSetEnabled(&s, true);
        }
        if (!properties.empty()) {
            KelVector<KelScelProperty> props;
            KelVectorConstructDefault(&props, A());
            for (const auto &[n, v] : properties) {
                KelScelProperty p;
                ASSERT_NE(KelScelPropertyConstruct(&p, n, v, A()), nullptr);
                ASSERT_TRUE(KelVectorPushBack(&props, &p));
                KelScelPropertyDestruct(&p);
            }
            ASSERT_NE(KelPartPkgSourceSetProperties(&s, &props), nullptr);
            KelVectorDestruct(&props);
        }
        ASSERT_TRUE(KelVectorPushBack(sources, &s));
        KelPartPkgSourceDestruct(&s);
    }

    // A participant as the focus side writes it: "conf", "0", no identity;
    // sources only when there are some.
    void AddParticipant(std::vector<KelPartPkgParticipant> *list, const char *uri, const char *displayText,
                        KelPartPkgParticipantEvent event, const KelVector<KelPartPkgSource> *sources) {
        KelPartPkgParticipant p;
        ASSERT_NE(KelPartPkgParticipantConstruct(&p, uri, displayText, "conf", "0", event, A()), nullptr);
        if (sources != nullptr) {
            ASSERT_NE(KelPartPkgParticipantSetSource(&p, sources), nullptr);
        }
        list->push_back(p);
    }

    std::string Package(std::vector<KelPartPkgParticipant> *list, KelPartPkgParticipantPackageStatus status) {
        KelPartPkgParticipantPackage package;
        EXPECT_NE(KelPartPkgParticipantPackageConstruct(&package, list->data(), list->size(), status, A()),
                  nullptr);
        KelPartPkgParticipantPackageSetVersionAttribute(&package, KelPartPkgParticipantPackageGetVersionNumber());
        const std::string text = Compact(&package);
        KelPartPkgParticipantPackageDestruct(&package);
        for (KelPartPkgParticipant &p : *list) {
            KelPartPkgParticipantDestruct(&p);
        }
        list->clear();
        return text;
    }

    KelTestAllocator alloc;
};

// The long-form documents hold every member of every type (the raw one
// foreign content as well, which the schema's other-namespace wildcards do
// not admit, so it is not validated); the compact ones are what the focus
// writes.
TEST_F(KelParticipantPackageTest, GoldenDocumentsRoundTripInLongAndCompactForm) {
    for (const std::string &doc : Golden("participant-long.xml")) {
        kBinding.RoundTrip(doc, false, true, A());
    }
    for (const std::string &doc : Golden("participant-compact.xml")) {
        kBinding.RoundTrip(doc, true, true, A());
    }
    for (const std::string &doc : Golden("participant-raw.xml")) {
        kBinding.RoundTrip(doc, false, false, A());
    }
}

// A full roster of two members and a change with one member joined, one
// updated and one left, built the way the focus side builds them.
TEST_F(KelParticipantPackageTest, FocusDocumentsFromRecords) {
    const std::vector<std::string> golden = Golden("participant-compact.xml");
    ASSERT_EQ(golden.size(), 2u);
    std::vector<KelPartPkgParticipant> list;
    const KelUint three = 3;

    KelVector<KelPartPkgSource> alice;
    KelVectorConstructDefault(&alice, A());
    AddSource(&alice, 1, "audio", "microphone", nullptr, true);
    AddSource(&alice, 2, "video", "camera", &three, true, {{"resolution", "1280x720"}});
    AddParticipant(&list, "scip:alice@example.net", "Alice", kelPartPkgEventJoin, &alice);
    KelVector<KelPartPkgSource> bob;
    KelVectorConstructDefault(&bob, A());
    AddSource(&bob, 7, "video", "", nullptr, false);
    AddParticipant(&list, "scip:bob@example.net", "", kelPartPkgEventJoin, &bob);
    EXPECT_EQ(Package(&list, kelPartPkgStatusFull), golden[0]);

    KelVector<KelPartPkgSource> carol;
    KelVectorConstructDefault(&carol, A());
    AddSource(&carol, 4, "application", "screen", nullptr, true);
    AddParticipant(&list, "scip:carol@example.net", "Carol", kelPartPkgEventJoin, &carol);
    KelVectorClear(&alice);
    AddSource(&alice, 1, "audio", "microphone", nullptr, false);
    AddParticipant(&list, "scip:alice@example.net", "Alice & Co", kelPartPkgEventUpdate, &alice);
    AddParticipant(&list, "scip:bob@example.net", "scip:bob@example.net", kelPartPkgEventLeave, nullptr);
    EXPECT_EQ(Package(&list, kelPartPkgStatusPartial), golden[1]);

    KelVectorDestruct(&alice);
    KelVectorDestruct(&bob);
    KelVectorDestruct(&carol);
}

// What the endpoint's membership takes from a roster change.
TEST_F(KelParticipantPackageTest, ReaderSeesTheDocumentsValues) {
    KelPartPkgParticipantPackage *p = Read(Golden("participant-compact.xml")[1]);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(KelPartPkgParticipantPackageCheckVersion(p));
    EXPECT_EQ(*KelPartPkgParticipantPackageGetStatusAttribute(p), kelPartPkgStatusPartial);
    EXPECT_EQ(KelPartPkgParticipantPackageGetSeqNoAttribute(p), nullptr);
    const KelVector<KelPartPkgParticipant> *participants = KelPartPkgParticipantPackageGetParticipantConst(p);
    ASSERT_EQ(KelVectorSize(participants), 3u);
    const struct {
        const char *uri;
        const char *displayText;
        KelPartPkgParticipantEvent event;
        KelSizeT sources;  // 0: no source element at all
    } expected[] = {
        {"scip:carol@example.net", "Carol", kelPartPkgEventJoin, 1},
        {"scip:alice@example.net", "Alice & Co", kelPartPkgEventUpdate, 1},
        {"scip:bob@example.net", "scip:bob@example.net", kelPartPkgEventLeave, 0},
    };
    for (KelSizeT i = 0; i < 3; ++i) {
        const KelPartPkgParticipant *one = &participants->begin[i];
        EXPECT_STREQ(KelPartPkgParticipantGetParticipantUri(one), expected[i].uri);
        EXPECT_STREQ(KelPartPkgParticipantGetDisplayText(one), expected[i].displayText);
        EXPECT_EQ(*KelPartPkgParticipantGetEvent(one), expected[i].event);
        EXPECT_EQ(KelPartPkgParticipantGetIdentityConst(one), nullptr);
        const KelVector<KelPartPkgSource> *sources = KelPartPkgParticipantGetSourceConst(one);
        if (expected[i].sources == 0) {
            EXPECT_EQ(sources, nullptr);
        } else {
            ASSERT_NE(sources, nullptr);
            EXPECT_EQ(KelVectorSize(sources), expected[i].sources);
        }
    }
    const KelPartPkgSource *screen = &KelPartPkgParticipantGetSourceConst(&participants->begin[0])->begin[0];
    EXPECT_EQ(*KelPartPkgSourceGetIdAttribute(screen), 4u);
    EXPECT_STREQ(KelPartPkgSourceGetTypeAttribute(screen), "application");
    EXPECT_STREQ(KelPartPkgSourceGetNameAttribute(screen), "screen");
    ASSERT_NE(KelPartPkgSourceGetEnabled(screen), nullptr);
    EXPECT_TRUE(*KelPartPkgSourceGetEnabled(screen));
    EXPECT_EQ(KelPartPkgSourceGetSecondaryIdAttribute(screen), nullptr);
    EXPECT_EQ(KelPartPkgSourceGetPropertiesConst(screen), nullptr);
    EXPECT_EQ(KelPartPkgSourceGetLabelAttribute(screen), nullptr);
    const KelPartPkgSource *microphone = &KelPartPkgParticipantGetSourceConst(&participants->begin[1])->begin[0];
    EXPECT_EQ(KelPartPkgSourceGetEnabled(microphone), nullptr);
    KelPartPkgParticipantPackageDestroy(p);

    // Identities and properties: the records of the protocol and capability
    // schemas.
    p = Read(Golden("participant-long.xml")[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*KelPartPkgParticipantPackageGetSeqNoAttribute(p), 12);
    EXPECT_STREQ(KelPartPkgParticipantPackageGetUnparsedAttrAttribute(p), "x");
    const KelPartPkgParticipant *alice = &KelPartPkgParticipantPackageGetParticipantConst(p)->begin[0];
    EXPECT_STREQ(KelPartPkgParticipantGetDisplayText(alice), "Alice < & \"A\" >");
    const KelVector<KelProtocolIdentity> *ids = KelPartPkgParticipantGetIdentityConst(alice);
    ASSERT_EQ(KelVectorSize(ids), 2u);
    EXPECT_STREQ(KelProtocolIdentityGetName(&ids->begin[1]), "router");
    EXPECT_STREQ(KelProtocolIdentityGetVersion(&ids->begin[1]), "7");
    const KelPartPkgSource *camera = &KelPartPkgParticipantGetSourceConst(alice)->begin[0];
    EXPECT_EQ(*KelPartPkgSourceGetSecondaryIdAttribute(camera), 2u);
    EXPECT_STREQ(KelPartPkgSourceGetNameAttribute(camera), "camera \"one\" & two");
    EXPECT_FALSE(*KelPartPkgSourceGetEnabled(camera));
    const KelVector<KelScelProperty> *props = KelPartPkgSourceGetPropertiesConst(camera);
    ASSERT_EQ(KelVectorSize(props), 2u);
    EXPECT_STREQ(KelScelPropertyGetName(&props->begin[1]), "height");
    EXPECT_STREQ(KelScelPropertyGetValue(&props->begin[1]), "720");
    KelPartPkgParticipantPackageDestroy(p);
}

// Long and compact names may be mixed in one document; numbers take any C
// base, booleans are true only for "true" in any case, the source type is
// text kept as written.
TEST_F(KelParticipantPackageTest, ValuesAsRead) {
    const std::string doc =
        "<content status=\"full\" first=\"1\" second=\"2\"><participant><uri>u</uri><displayText>d</displayText>"
        "<c>conf</c><duration>0</duration><evt>update</evt>"
        "<source id=\"0x10\" secondaryId=\"010\" type=\"VIDEO\"><en>TRUE</en></source>"
        "<src id=\"1\" type=\"screen\"><enabled>1</enabled><properties><nm>n</nm><value>v</value></properties></src>"
        "</participant></content>";
    KelPartPkgParticipantPackage *p = Read(doc);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(KelPartPkgParticipantPackageGetUnparsedAttrAttribute(p), "2");  // the later one
    const KelPartPkgParticipant *one = &KelPartPkgParticipantPackageGetParticipantConst(p)->begin[0];
    EXPECT_EQ(*KelPartPkgParticipantGetEvent(one), kelPartPkgEventUpdate);
    const KelVector<KelPartPkgSource> *sources = KelPartPkgParticipantGetSourceConst(one);
    ASSERT_EQ(KelVectorSize(sources), 2u);
    EXPECT_EQ(*KelPartPkgSourceGetIdAttribute(&sources->begin[0]), 16u);
    EXPECT_EQ(*KelPartPkgSourceGetSecondaryIdAttribute(&sources->begin[0]), 8u);
    EXPECT_STREQ(KelPartPkgSourceGetTypeAttribute(&sources->begin[0]), "VIDEO");
    EXPECT_TRUE(*KelPartPkgSourceGetEnabled(&sources->begin[0]));
    EXPECT_STREQ(KelPartPkgSourceGetTypeAttribute(&sources->begin[1]), "screen");
    EXPECT_FALSE(*KelPartPkgSourceGetEnabled(&sources->begin[1]));
    EXPECT_EQ(Compact(p),
              "<content status=\"full\" unparsedAttr=\"2\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur>"
              "<evt>update</evt><src id=\"16\" secondaryId=\"8\" type=\"VIDEO\"><en>true</en></src>"
              "<src id=\"1\" type=\"screen\"><en>false</en><prop><nm>n</nm><val>v</val></prop></src></p></content>");
    // With the namespace flag only the root's tags carry the prefix.
    const std::string withNs = kBinding.Encode(p, true, true, A());
    const std::string open = "<KelPartPkg:content xmlns:KelPartPkg=\"http://talvo.example.net/ns/KelParticipantPackage.xsd\" "
                             "status=\"full\" unparsedAttr=\"2\"><p><uri>";
    const std::string close = "</p></KelPartPkg:content>";
    EXPECT_EQ(withNs.substr(0, open.size()), open);
    ASSERT_GE(withNs.size(), close.size());
    EXPECT_EQ(withNs.substr(withNs.size() - close.size()), close);
    KelPartPkgParticipantPackageDestroy(p);
}

TEST_F(KelParticipantPackageTest, RefusedDocuments) {
    const std::string tail = "<evt>join</evt></p></content>";
    const std::string bad[] = {
        // not well-formed, another root, no status, no participant
        "<content status=\"full\"><p>",
        "<roster status=\"full\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur><evt>join</evt></p></roster>",
        "<content version=\"4\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur><evt>join</evt></p></content>",
        "<content version=\"4\" status=\"full\"></content>",
        "<content version=\"4\" status=\"full\"><x/></content>",
        // a participant without one of its required children
        "<content status=\"full\"><p><dt>d</dt><c>conf</c><dur>0</dur><evt>join</evt></p></content>",
        "<content status=\"full\"><p><uri>u</uri><c>conf</c><dur>0</dur><evt>join</evt></p></content>",
        "<content status=\"full\"><p><uri>u</uri><dt>d</dt><dur>0</dur><evt>join</evt></p></content>",
        "<content status=\"full\"><p><uri>u</uri><dt>d</dt><c>conf</c><evt>join</evt></p></content>",
        // a source without id or type
        std::string(kPrefix) + "</p></content>",
        std::string(kPrefix) + "<evt>join</evt><src type=\"video\"/></p></content>",
        std::string(kPrefix) + "<evt>join</evt><src id=\"1\"/></p></content>",
        // an identity or a property short of a child
        "<content status=\"full\"><p><uri>u</uri><dt>d</dt><id><n>a</n></id><c>conf</c><dur>0</dur>" + tail,
        std::string(kPrefix) + "<evt>join</evt><src id=\"1\" type=\"audio\"><prop><nm>a</nm></prop></src></p></content>",
        // a participant has no place for foreign elements
        std::string(kPrefix) + "<evt>join</evt><x/></p></content>",
        // status and event texts outside their lists (compared exactly)
        "<content status=\"FULL\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur>" + tail,
        "<content status=\"\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur>" + tail,
        "<content status=\"delta\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur>" + tail,
        std::string(kPrefix) + "<evt>Join</evt></p></content>",
        std::string(kPrefix) + "<evt>kick</evt></p></content>",
        std::string(kPrefix) + "<evt></evt></p></content>",
        "",
    };
    for (const std::string &doc : bad) {
        EXPECT_EQ(Read(doc), nullptr) << doc;
    }
    EXPECT_EQ(KelPartPkgParticipantPackageCreateFromXml(nullptr, A()), nullptr);
    EXPECT_EQ(KelPartPkgParticipantPackageCreateFromXml(Golden("participant-compact.xml")[0].c_str(), nullptr),
              nullptr);
}

// Reading accepts any version or none; CheckVersion wants it present and 4.
TEST_F(KelParticipantPackageTest, VersionChecks) {
    const struct {
        const char *attribute;
        bool ok;
    } cases[] = {{"", false}, {" version=\"4\"", true}, {" version=\"0x4\"", true}, {" version=\"3\"", false},
                 {" version=\"5\"", false}, {" version=\"-4\"", false}, {" version=\"7\"", false}};
    for (const auto &c : cases) {
        const std::string doc = std::string("<content") + c.attribute +
                                " status=\"full\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur><evt>join</evt>"
                                "</p></content>";
        KelPartPkgParticipantPackage *p = Read(doc);
        ASSERT_NE(p, nullptr) << doc;
        EXPECT_EQ(KelPartPkgParticipantPackageCheckVersion(p), c.ok) << doc;
        KelPartPkgParticipantPackageDestroy(p);
    }
    EXPECT_FALSE(KelPartPkgParticipantPackageCheckVersion(nullptr));
    EXPECT_EQ(KelPartPkgParticipantPackageGetVersionNumber(), 4);
}

TEST_F(KelParticipantPackageTest, ConstructionNeedsAParticipant) {
    KelPartPkgParticipantPackage package;
    EXPECT_EQ(KelPartPkgParticipantPackageConstruct(&package, nullptr, 0, kelPartPkgStatusFull, A()), nullptr);
    KelPartPkgParticipant one;
    ASSERT_NE(KelPartPkgParticipantConstruct(&one, "u", "d", "conf", "0", kelPartPkgEventJoin, A()), nullptr);
    EXPECT_EQ(KelPartPkgParticipantPackageConstruct(&package, &one, 0, kelPartPkgStatusFull, A()), nullptr);
    ASSERT_NE(KelPartPkgParticipantPackageConstruct(&package, &one, 1, kelPartPkgStatusFull, A()), nullptr);
    EXPECT_EQ(KelPartPkgParticipantPackageGetVersionAttribute(&package), nullptr);
    EXPECT_FALSE(KelPartPkgParticipantPackageCheckVersion(&package));
    EXPECT_EQ(Compact(&package),
              "<content status=\"full\"><p><uri>u</uri><dt>d</dt><c>conf</c><dur>0</dur><evt>join</evt></p></content>");
    KelPartPkgParticipantPackageDestruct(&package);
    KelPartPkgParticipantDestruct(&one);
}

// Every allocation of a read may fail: the read then fails and leaves
// nothing behind. An encoder whose output cannot grow never reports a cut
// text as success.
TEST_F(KelParticipantPackageTest, AllocationFailures) {
    const std::string doc = Golden("participant-long.xml")[0];
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelPartPkgParticipantPackage *p = Read(doc);
        KelPartPkgParticipantPackageDestroy(p);
        return p != nullptr;
    });
    EXPECT_GT(failures, 10u);

    KelPartPkgParticipantPackage *p = Read(doc);
    ASSERT_NE(p, nullptr);
    size_t cut = 0;
    for (size_t n = 1; n < 64; ++n) {
        Output out(A());
        alloc.FailNth(n, true);
        const KelBool ok = KelPartPkgParticipantPackageEncodeRoot(p, false, false, &out.s);
        alloc.FailNone();
        if (!ok) {
            ++cut;
        } else {
            EXPECT_EQ(out.Text(), doc) << n;
        }
    }
    EXPECT_GT(cut, 0u);
    KelPartPkgParticipantPackageDestroy(p);
}

}  // namespace
