// The selected-participant event package: whole documents through the
// reader and the encoder (long and compact names), the selections the focus
// writes, what a reader takes from them, refused documents and versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Cmcp/KelSelectedParticipantPackage.h"
#include "Kel/Cmcp/Tests/KelCmcpPackageTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using kelcmcptest::Golden;

const kelcmcptest::Binding<KelSelPartPkgSelectedParticipantPackage> kBinding{
    KelSelPartPkgSelectedParticipantPackageCreateFromXmlWithLength, KelSelPartPkgSelectedParticipantPackageDestroy,
    KelSelPartPkgSelectedParticipantPackageEncodeRoot, KelSelPartPkgSelectedParticipantPackageEqual,
    "KelSelectedParticipantPackage.xsd"};

class KelSelectedParticipantPackageTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelCmcpInitialize()); }
    void TearDown() override { KelCmcpUninitialize(); }

    KelAllocator *A() { return alloc.Get(); }

    KelSelPartPkgSelectedParticipantPackage *Read(const std::string &doc) {
        return KelSelPartPkgSelectedParticipantPackageCreateFromXmlWithLength(doc.data(), doc.size(), A());
    }

    // The document the focus side writes for a selection list: one entry per
    // URI, numbered from 0, each active; the member set even when empty.
    std::string Selection(const std::vector<std::string> &uris) {
        KelSelPartPkgSelectedParticipantPackage package;
        EXPECT_NE(KelSelPartPkgSelectedParticipantPackageConstruct(&package, "conf-42", A()), nullptr);
        KelSelPartPkgSelectedParticipantPackageSetVersionAttribute(
            &package, KelSelPartPkgSelectedParticipantPackageGetVersionNumber());
        KelVector<KelSelPartPkgSelectedParticipant> list;
        KelVectorConstructDefault(&list, A());
        for (size_t i = 0; i < uris.size(); ++i) {
            KelSelPartPkgSelectedParticipant sp;
            EXPECT_NE(KelSelPartPkgSelectedParticipantConstruct(&sp, static_cast<KelUint>(i), A()), nullptr);
            EXPECT_STREQ(KelSelPartPkgSelectedParticipantGetBase_(&sp), "");
            KelString uri;
            KelStringConstructCStr(&uri, uris[i].c_str(), A());
            EXPECT_NE(KelSelPartPkgSelectedParticipantSetBase_WithString_(&sp, &uri), nullptr);
            KelStringDestruct(&uri);
            KelSelPartPkgSelectedParticipantSetActiveAttribute(&sp, true);
            EXPECT_TRUE(KelVectorPushBack(&list, &sp));
            KelSelPartPkgSelectedParticipantDestruct(&sp);
        }
        EXPECT_NE(KelSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &list), nullptr);
        KelVectorDestruct(&list);
        const std::string text = kBinding.Encode(&package, false, true, A());
        KelSelPartPkgSelectedParticipantPackageDestruct(&package);
        return text;
    }

    KelTestAllocator alloc;
};

TEST_F(KelSelectedParticipantPackageTest, GoldenDocumentsRoundTripInLongAndCompactForm) {
    for (const std::string &doc : Golden("selected-long.xml")) {
        kBinding.RoundTrip(doc, false, true, A());
    }
    for (const std::string &doc : Golden("selected-compact.xml")) {
        kBinding.RoundTrip(doc, true, true, A());
    }
    for (const std::string &doc : Golden("selected-raw.xml")) {
        kBinding.RoundTrip(doc, false, false, A());
    }
}

// A selection of three, and an empty one, which still goes out holding the
// conference; the reader then finds no selected-participant member at all.
TEST_F(KelSelectedParticipantPackageTest, FocusDocumentsFromRecords) {
    const std::vector<std::string> golden = Golden("selected-compact.xml");
    ASSERT_EQ(golden.size(), 2u);
    EXPECT_EQ(Selection({"scip:alice@example.net", "scip:bob@example.net", "scip:carol@example.net"}), golden[0]);
    EXPECT_EQ(Selection({}), golden[1]);
    KelSelPartPkgSelectedParticipantPackage *p = Read(golden[1]);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(KelSelPartPkgSelectedParticipantPackageGetConference(p), "conf-42");
    EXPECT_EQ(KelSelPartPkgSelectedParticipantPackageGetSelectedParticipantConst(p), nullptr);
    KelSelPartPkgSelectedParticipantPackageDestroy(p);
}

// Nine entries number on to 8, past the schema's recorded range, and read
// back as written.
TEST_F(KelSelectedParticipantPackageTest, GenerationsPastTheRangeReadBack) {
    std::vector<std::string> uris;
    for (int i = 0; i < 9; ++i) {
        uris.push_back("scip:p" + std::to_string(i) + "@example.net");
    }
    KelSelPartPkgSelectedParticipantPackage *p = Read(Selection(uris));
    ASSERT_NE(p, nullptr);
    const KelVector<KelSelPartPkgSelectedParticipant> *list =
        KelSelPartPkgSelectedParticipantPackageGetSelectedParticipantConst(p);
    ASSERT_EQ(KelVectorSize(list), 9u);
    for (KelUint i = 0; i < 9; ++i) {
        EXPECT_EQ(*KelSelPartPkgSelectedParticipantGetGenerationAttribute(&list->begin[i]), i);
        EXPECT_EQ(KelSelPartPkgSelectedParticipantGetBase_(&list->begin[i]), uris[i]);
        EXPECT_TRUE(*KelSelPartPkgSelectedParticipantGetActiveAttribute(&list->begin[i]));
    }
    KelSelPartPkgSelectedParticipantPackageDestroy(p);
}

// Long and compact names mixed; an absent "active" stays absent (nobody
// applies the schema's default); numbers take any C base; booleans are true
// only for "true" in any case; the text content is unescaped.
TEST_F(KelSelectedParticipantPackageTest, ValuesAsRead) {
    const std::string doc =
        "<content version=\"2\"><conference>c</conference><sp generation=\"0x3\">scip:a@example.net</sp>"
        "<selectedParticipant active=\"TRUE\" generation=\"010\" other=\"o\">a &lt; &amp; b</selectedParticipant>"
        "<sp active=\"1\" generation=\"1\"></sp></content>";
    KelSelPartPkgSelectedParticipantPackage *p = Read(doc);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(KelSelPartPkgSelectedParticipantPackageCheckVersion(p));
    const KelVector<KelSelPartPkgSelectedParticipant> *list =
        KelSelPartPkgSelectedParticipantPackageGetSelectedParticipantConst(p);
    ASSERT_EQ(KelVectorSize(list), 3u);
    const struct {
        const char *uri;
        KelUint generation;
        int active;  // -1 absent
        const char *unparsedAttr;
    } expected[] = {{"scip:a@example.net", 3, -1, nullptr}, {"a < & b", 8, 1, "o"}, {"", 1, 0, nullptr}};
    for (size_t i = 0; i < 3; ++i) {
        const KelSelPartPkgSelectedParticipant *sp = &list->begin[i];
        EXPECT_STREQ(KelSelPartPkgSelectedParticipantGetBase_(sp), expected[i].uri) << i;
        EXPECT_EQ(*KelSelPartPkgSelectedParticipantGetGenerationAttribute(sp), expected[i].generation) << i;
        const KelBool *active = KelSelPartPkgSelectedParticipantGetActiveAttribute(sp);
        if (expected[i].active < 0) {
            EXPECT_EQ(active, nullptr) << i;
        } else {
            ASSERT_NE(active, nullptr) << i;
            EXPECT_EQ(*active != 0, expected[i].active != 0) << i;
        }
        if (expected[i].unparsedAttr == nullptr) {
            EXPECT_EQ(KelSelPartPkgSelectedParticipantGetUnparsedAttrAttribute(sp), nullptr) << i;
        } else {
            EXPECT_STREQ(KelSelPartPkgSelectedParticipantGetUnparsedAttrAttribute(sp), expected[i].unparsedAttr);
        }
    }
    EXPECT_EQ(kBinding.Encode(p, false, true, A()),
              "<content version=\"2\"><c>c</c><sp generation=\"3\">scip:a@example.net</sp>"
              "<sp active=\"true\" generation=\"8\" unparsedAttr=\"o\">a &lt; &amp; b</sp>"
              "<sp active=\"false\" generation=\"1\"></sp></content>");
    const std::string withNs = kBinding.Encode(p, true, true, A());
    const std::string open =
        "<KelSelPartPkg:content xmlns:KelSelPartPkg=\"http://talvo.example.net/ns/KelSelectedParticipantPackage.xsd\" "
        "version=\"2\"><c>c</c>";
    EXPECT_EQ(withNs.substr(0, open.size()), open);
    const std::string close = "</sp></KelSelPartPkg:content>";
    ASSERT_GE(withNs.size(), close.size());
    EXPECT_EQ(withNs.substr(withNs.size() - close.size()), close);
    KelSelPartPkgSelectedParticipantPackageDestroy(p);
}

TEST_F(KelSelectedParticipantPackageTest, RefusedDocuments) {
    const std::string bad[] = {
        "<content version=\"2\"><c>c</c><sp generation=\"0\">u</sp>",
        "<selection version=\"2\"><c>c</c></selection>",
        // no conference
        "<content version=\"2\"><sp generation=\"0\">u</sp></content>",
        // a selected participant without its generation
        "<content version=\"2\"><c>c</c><sp generation=\"0\">u</sp><sp active=\"true\">v</sp></content>",
        // a selected participant holds text only
        "<content version=\"2\"><c>c</c><sp generation=\"0\"><x/></sp></content>",
        "",
    };
    for (const std::string &doc : bad) {
        EXPECT_EQ(Read(doc), nullptr) << doc;
    }
    EXPECT_EQ(KelSelPartPkgSelectedParticipantPackageCreateFromXml(nullptr, A()), nullptr);
    EXPECT_EQ(KelSelPartPkgSelectedParticipantPackageCreateFromXml("<content><c>c</c></content>", nullptr), nullptr);
}

// Reading accepts any version or none; CheckVersion wants it present and 2.
TEST_F(KelSelectedParticipantPackageTest, VersionChecks) {
    const struct {
        const char *attribute;
        bool ok;
    } cases[] = {{"", false}, {" version=\"2\"", true}, {" version=\"0x2\"", true}, {" version=\"1\"", false},
                 {" version=\"4\"", false}, {" version=\"-2\"", false}};
    for (const auto &c : cases) {
        const std::string doc = std::string("<content") + c.attribute + "><c>c</c></content>";
        KelSelPartPkgSelectedParticipantPackage *p = Read(doc);
        ASSERT_NE(p, nullptr) << doc;
        EXPECT_EQ(KelSelPartPkgSelectedParticipantPackageCheckVersion(p), c.ok) << doc;
        KelSelPartPkgSelectedParticipantPackageDestroy(p);
    }
    EXPECT_FALSE(KelSelPartPkgSelectedParticipantPackageCheckVersion(nullptr));
    EXPECT_EQ(KelSelPartPkgSelectedParticipantPackageGetVersionNumber(), 2);
}

}  // namespace
