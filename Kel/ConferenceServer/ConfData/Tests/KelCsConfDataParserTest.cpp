// The conference-data documents: hand-written goldens of every type (full and
// minimal, each enumeration, unknown children) read and written back with
// and without the namespace, checked against the schema (xmllint) and an
// independent reader (python's xml.etree); the value readings and the
// records built by hand; allocation failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfData/KelCsConfDataParser.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXmlBindingFixture.h"
#include "Kel/Testing/KelTestXmlDocuments.h"

namespace {

// Test data is located from the folder of this source: the golden documents are read from it, and
// the schema from the Schema folder beside it. Moving this source means moving or repointing both.
std::string Here() { return KelTestFolderOf(__FILE__); }
std::string Xsd() { return Here() + "/../Schema/KelCsConfDataParser.xsd"; }

// Must match what the encoder writes with the namespace character by character, because documents
// made from it are compared as text and Bare cuts it off by its length.
const std::string kOpen =
    std::string("<KelCsConfDataParser:ConfDataMessage xmlns:KelCsConfDataParser=\"") + kKelCsConfDataNamespace + "\">";
const std::string kClose = "</KelCsConfDataParser:ConfDataMessage>";

std::string Doc(const std::string &body) { return kOpen + body + kClose; }
// A golden document without its namespace, as the encoder writes it then.
std::string Bare(const std::string &doc) {
    // The cut below goes by length alone, so the opening is checked first. The end is taken to be
    // kClose without a check, and a document shorter than kOpen would make substr throw.
    EXPECT_EQ(doc.rfind(kOpen, 0), 0u) << doc;
    const std::string body = doc.substr(kOpen.size(), doc.size() - kOpen.size() - kClose.size());
    return "<ConfDataMessage>" + body + "</ConfDataMessage>";
}
// Version, identifier 1 and type match the message that BuiltRecordsWriteOnlyWhatIsSet constructs
// by hand, so the two have to change together.
std::string Head(const char *type = "Notify") {
    return std::string("<Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>") + type + "</MessageType>";
}

// Parse, Encode and alloc come from the base fixture, which is given this binding's message type
// and its create and encode functions.
class KelCsConfDataParserTest
    : public KelTestXmlBindingFixture<KelCsConfDataParserMessage, KelCsConfDataParserMessageCreateFromXmlWithLength,
                                      KelCsConfDataParserMessageEncodeRoot> {
  protected:
    // Reads the document, writes it with and without the namespace, then reads the bare form and
    // writes that with the namespace again. An ASSERT in here returns only from this helper, so
    // the calling loop goes on with the next document; the trace names the one that failed.
    void RoundTrip(const std::string &doc, bool schemaValid) {
        SCOPED_TRACE(doc);
        KelCsConfDataParserMessage *m = Parse(doc);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Encode(m, true), doc);
        EXPECT_EQ(Encode(m, true, true), doc);  // no element has a compact name
        const std::string bare = Encode(m, false);
        EXPECT_EQ(bare, Bare(doc));
        if (schemaValid) {
            KelTestExpectValid(doc, Xsd());
        }
        // The bare form must read to an equal message, so the namespace carries nothing the reader
        // needs. Writing that second message with the namespace has to give the starting text
        // again.
        KelCsConfDataParserMessage *again = Parse(bare);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(KelCsConfDataParserMessageEqual(m, again));
        EXPECT_EQ(Encode(again, true), doc);
        KelCsConfDataParserMessageDestroy(again);
        KelCsConfDataParserMessageDestroy(m);
    }
};

TEST_F(KelCsConfDataParserTest, GoldensReadAndWriteBackInEveryForm) {
    for (const std::string &doc : KelTestGoldenDocuments(Here(), "ConfData.xml")) {
        RoundTrip(doc, true);
    }
    // Elements the schema does not name land in each type's "unparsed" and
    // are written back unchanged after its last element.
    for (const std::string &doc : KelTestGoldenDocuments(Here(), "ConfDataOutsideSchema.xml")) {
        RoundTrip(doc, false);
    }
}

TEST_F(KelCsConfDataParserTest, AnIndependentReaderSeesTheSameTrees) {
    const std::string python = keltest::FindPython3With("xml.etree.ElementTree");
    // Without a Python that has this module the test is skipped, not failed, so a passing run does
    // not by itself mean the comparison took place.
    if (python.empty()) {
        GTEST_SKIP() << "python3 is needed (apt-get install python3)";
    }
    std::string input, expected;
    for (const char *file : {"ConfData.xml", "ConfDataOutsideSchema.xml"}) {
        for (const std::string &doc : KelTestGoldenDocuments(Here(), file)) {
            // Both files go to one Python run, with each document followed by a line break. The
            // expected output is built in the same loop and so in the same order, without the
            // namespace, in the form the encoder uses.
            input += doc + "\n";
            expected += Bare(doc) + "\n";
        }
    }
    const keltest::RunResult r = keltest::RunToEnd({python, KelTestXmlEtreeScript()}, input);
    // The exit status is checked first and prints the output on failure, so a script error is not
    // mistaken for a difference between trees.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, expected);
}

TEST_F(KelCsConfDataParserTest, UnknownChildrenAreKeptPerType) {
    const std::vector<std::string> docs = KelTestGoldenDocuments(Here(), "ConfDataOutsideSchema.xml");
    // The test relies on the third document of the file, so the order of the documents matters:
    // one inserted before it would change what is checked below.
    ASSERT_GE(docs.size(), 3u);
    KelCsConfDataParserMessage *m = Parse(docs[2]);
    ASSERT_NE(m, nullptr);
    const KelCsConfDataParserCameraTableType *table = KelCsConfDataParserMessageGetCameraTable(m);
    ASSERT_NE(table, nullptr);
    // An unknown child stays with the element it was found in: the table keeps one of its own, and
    // the camera inside it keeps another.
    EXPECT_EQ(KelVectorSize(KelCsConfDataParserCameraTableTypeGetUnparsedConst(table)), 1u);
    const KelVector<KelCsConfDataParserCameraType> *cameras =
        KelCsConfDataParserCameraListTypeGetCamerasConst(KelCsConfDataParserCameraTableTypeGetUpdates(table));
    ASSERT_EQ(KelVectorSize(cameras), 1u);
    const KelVector<KelString> *kept = KelCsConfDataParserCameraTypeGetUnparsedConst(&cameras->begin[0]);
    ASSERT_EQ(KelVectorSize(kept), 1u);
    // An unknown element is kept as text with its attributes and nested elements. The quotes
    // inside the attribute stay escaped, so the text can be written out again as it is.
    EXPECT_STREQ(KelStringGetCStr(&kept->begin[0]), "<Future a=\"&quot;x&quot;\">f<Inner>i</Inner></Future>");
    KelCsConfDataParserMessageDestroy(m);
}

// How values read: C integer literals for MessageId, decimal for Age,
// booleans by "true" in any case, enumeration texts exactly.
TEST_F(KelCsConfDataParserTest, ValueReadings) {
    struct Row {
        const char *name;
        std::string id;
        std::string age;
        std::string full;
        std::string type;
        KelUint wantId;
        KelInt64 wantAge;
        bool wantFull;
        KelUint wantType;
    };
    // The same text reads differently by field: "0x1F" is 31 as MessageId but 0 as Age, and "017"
    // is octal 15 as MessageId but decimal 17 as Age. "1" does not count as true for Full.
    // 4294967295 is the largest 32-bit unsigned value, and "notify" in lower case is no listed
    // type, so it reads as 4, one past the last.
    const Row rows[] = {
        {"hexadecimal", "0x1F", "0x1F", "TRUE", "Pub", 31, 0, true, 1},
        {"octal", "017", "017", "1", "Other", 15, 17, false, 3},
        {"lower-case enumeration text", "4294967295", "-3", "true", "notify", 4294967295u, -3, true, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // One router with one on-join request is enough to carry all four values, each placed in
        // its own element.
        const std::string doc = Doc("<Version>v</Version><MessageId>" + row.id + "</MessageId><MessageType>" +
                                    row.type + "</MessageType><RouterTable><Full>" + row.full +
                                    "</Full><Updates><Routers><InfoType>Add</InfoType><RouterId>r</RouterId>"
                                    "<AudioOffOnJoin><Indication>Active</Indication><Age>" +
                                    row.age + "</Age></AudioOffOnJoin></Routers></Updates></RouterTable>");
        KelCsConfDataParserMessage *m = Parse(doc);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(*KelCsConfDataParserMessageGetMessageId(m), row.wantId);
        EXPECT_EQ(*KelCsConfDataParserMessageGetMessageType(m), row.wantType);
        const KelCsConfDataParserRouterTableType *table = KelCsConfDataParserMessageGetRouterTable(m);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(*KelCsConfDataParserRouterTableTypeGetFull(table), row.wantFull);
        const KelCsConfDataParserRouterType *router = &table->Updates.Routers.begin[0];
        // The document has no such element, so the getter gives null, while the audio request
        // beside it is present.
        EXPECT_EQ(KelCsConfDataParserRouterTypeGetVideoBlockOnJoin(router), nullptr);
        const KelCsConfDataParserOnJoinRequestType *off = KelCsConfDataParserRouterTypeGetAudioOffOnJoin(router);
        ASSERT_NE(off, nullptr);
        EXPECT_EQ(*KelCsConfDataParserOnJoinRequestTypeGetAge(off), row.wantAge);
        EXPECT_EQ(*KelCsConfDataParserOnJoinRequestTypeGetIndication(off), 1u);
        KelCsConfDataParserMessageDestroy(m);
    }
    // 4 is the number that an unlisted message type reads as, and it has no name. The on-join
    // types end one earlier, at 2, so 3 already gives the error text there.
    EXPECT_STREQ(KelCsConfDataParserMessageTypesToCStr(4), "ERROR!");
    EXPECT_STREQ(KelCsConfDataParserMessageTypesToCStr(3), "Other");
    EXPECT_STREQ(KelCsConfDataParserItemTypeToCStr(0), "Remove");
    EXPECT_STREQ(KelCsConfDataParserOnJoinTypeToCStr(2), "Cleared");
    EXPECT_STREQ(KelCsConfDataParserOnJoinTypeToCStr(3), "ERROR!");
}

TEST_F(KelCsConfDataParserTest, BuiltRecordsWriteOnlyWhatIsSet) {
    KelCsConfDataParserMessage m;
    ASSERT_NE(KelCsConfDataParserMessageConstruct(&m, "1.0.1.0", 1, 0, alloc.Get()), nullptr);
    EXPECT_EQ(Encode(&m, true), Doc(Head()));
    EXPECT_EQ(Encode(&m, false), "<ConfDataMessage>" + Head() + "</ConfDataMessage>");
    // An unlisted message type writes an empty element; the encoding succeeds.
    KelCsConfDataParserMessageSetMessageType(&m, 7);
    EXPECT_EQ(Encode(&m, true), Doc("<Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType></MessageType>"));
    // Puts the type back to Notify. The comparisons with Head and the schema check below depend on
    // it.
    KelCsConfDataParserMessageSetMessageType(&m, 0);

    // A participant with two of its three flags.
    KelCsConfDataParserParticipantType participant;
    ASSERT_NE(KelCsConfDataParserParticipantTypeConstruct(&participant, 1, "p", alloc.Get()), nullptr);
    // The flags are set in the reverse of their written order. The expected text has AudioBlocked
    // before ShareBlocked, so the order of the setter calls does not matter, and the video flag
    // that was not set is left out.
    KelCsConfDataParserParticipantTypeSetShareBlocked(&participant, false);
    KelCsConfDataParserParticipantTypeSetAudioBlocked(&participant, true);
    KelCsConfDataParserParticipantListType list;
    // Records are built from the inside out: the participant goes into a list, the list into a
    // table and the table into the message.
    ASSERT_NE(KelCsConfDataParserParticipantListTypeConstruct(&list, &participant, 1, alloc.Get()), nullptr);
    KelCsConfDataParserParticipantTableType table;
    ASSERT_NE(KelCsConfDataParserParticipantTableTypeConstruct(&table, false, &list, alloc.Get()), nullptr);
    ASSERT_NE(KelCsConfDataParserMessageSetParticipantTable(&m, &table), nullptr);
    EXPECT_EQ(Encode(&m, true),
              Doc(Head() + "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Change</InfoType>"
                           "<AltId>p</AltId><AudioBlocked>true</AudioBlocked><ShareBlocked>false</ShareBlocked>"
                           "</Participants></Updates></ParticipantTable>"));
    KelTestExpectValid(Encode(&m, true), Xsd());
    // The local records end here, while m still has its participant table and is encoded again
    // below. The message therefore must not depend on the records it was built from.
    KelCsConfDataParserParticipantTableTypeDestruct(&table);
    KelCsConfDataParserParticipantListTypeDestruct(&list);
    KelCsConfDataParserParticipantTypeDestruct(&participant);

    // The list constructor refuses no items; an emptied list writes an empty Updates.
    KelCsConfDataParserCameraListType cameras;
    EXPECT_EQ(KelCsConfDataParserCameraListTypeConstruct(&cameras, nullptr, 0, alloc.Get()), nullptr);
    // An empty list comes from the default constructor, since the one that takes items returns
    // null for a count of 0.
    ASSERT_NE(KelCsConfDataParserCameraListTypeConstructDefaultInternal_(&cameras, alloc.Get()), nullptr);
    KelCsConfDataParserCameraTableType cameraTable;
    ASSERT_NE(KelCsConfDataParserCameraTableTypeConstruct(&cameraTable, true, &cameras, alloc.Get()), nullptr);
    ASSERT_NE(KelCsConfDataParserMessageSetCameraTable(&m, &cameraTable), nullptr);
    const std::string withCameras = Encode(&m, true);
    // Searches for the camera part only, because the message still carries the participant table
    // from above.
    EXPECT_NE(withCameras.find("<CameraTable><Full>true</Full><Updates></Updates></CameraTable>"), std::string::npos);
    KelCsConfDataParserCameraTableTypeDestruct(&cameraTable);
    KelCsConfDataParserCameraListTypeDestruct(&cameras);
    KelCsConfDataParserMessageDestruct(&m);
}

TEST_F(KelCsConfDataParserTest, AnEmptyOtherInfoIsPresentAndEmpty) {
    KelCsConfDataParserMessage *m = Parse(Doc(Head() + "<OtherInfo></OtherInfo>"));
    ASSERT_NE(m, nullptr);
    const KelCsConfDataParserOtherInfoType *other = KelCsConfDataParserMessageGetOtherInfo(m);
    ASSERT_NE(other, nullptr);
    // The element is present, so other is not null, but with no children its list of unparsed
    // elements is null, not an empty vector. Code that walks that list has to expect this.
    EXPECT_EQ(KelCsConfDataParserOtherInfoTypeGetUnparsedConst(other), nullptr);
    EXPECT_EQ(Encode(m, true), Doc(Head() + "<OtherInfo></OtherInfo>"));
    KelCsConfDataParserMessageDestroy(m);
}

// What the reader refuses: a required element skipped before a later one,
// elements out of order inside a list, a root of another name.
TEST_F(KelCsConfDataParserTest, ReadingRules) {
    struct Row {
        const char *name;
        std::string doc;
        bool ok;
    };
    // Order decides what is refused. MessageType straight after Version fails because MessageId
    // was passed over, yet Version alone reads, as nothing later shows the gap. A message that was
    // read may therefore still lack required elements. A list refuses an unknown element, unlike
    // the table and camera types, which keep theirs. The root is matched by its local name, so
    // another prefix and namespace are accepted.
    const Row rows[] = {
        {"MessageId skipped", Doc("<Version>v</Version><MessageType>Pub</MessageType>"), false},
        {"unknown element in a list", Doc(Head() + "<CameraTable><Full>true</Full><Updates><X></X></Updates>"
                                                   "</CameraTable>"),
         false},
        {"another root", "<ConfMsgMessage><Version>v</Version></ConfMsgMessage>", false},
        {"trailing required elements left off", Doc("<Version>v</Version>"), true},
        {"root with another prefix", "<p:ConfDataMessage xmlns:p=\"urn:x\">" + Head() + "</p:ConfDataMessage>", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KelCsConfDataParserMessage *m = Parse(row.doc);
        EXPECT_EQ(m != nullptr, row.ok);
        // Also runs for the refused rows, where m is null.
        KelCsConfDataParserMessageDestroy(m);
    }
}

TEST_F(KelCsConfDataParserTest, AllocationFailuresLeaveNothingBehind) {
    const std::vector<std::string> docs = KelTestGoldenDocuments(Here(), "ConfData.xml");
    const std::string doc = docs.back();
    // The function reports whether reading and encoding both got through with the allocation that
    // was made to fail. False is an accepted outcome; what matters is that each way out releases
    // what it had made.
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelCsConfDataParserMessage *m = Parse(doc);
        if (m == nullptr) {
            return false;
        }
        // The output uses the same allocator as the message, so failures also strike while the
        // text is being written.
        KelTestOutput out(alloc.Get());
        const bool encoded = KelCsConfDataParserMessageEncodeRoot(m, true, false, &out.s);
        // Destroyed before the result is looked at, so a failed encoding releases the message as
        // well.
        KelCsConfDataParserMessageDestroy(m);
        // The text is compared only after a successful encoding, since a failed one promises no
        // complete output.
        if (encoded) {
            EXPECT_EQ(out.Text(), doc);
        }
        return encoded;
    });
}

}  // namespace
