// The conference-message documents: hand-written goldens of every command
// and enumeration read and written back with and without the namespace,
// checked against the schema (xmllint) and an independent reader (python's
// xml.etree); VISCA bytes with zero bytes; the choice's members; a choice
// whose new member could not be copied keeps what it held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfMsg/KelCsConfMsgParser.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXmlBindingFixture.h"
#include "Kel/Testing/KelTestXmlDocuments.h"

namespace {

std::string Here() { return KelTestFolderOf(__FILE__); }
std::string Xsd() { return Here() + "/../Schema/KelCsConfMsgParser.xsd"; }

const std::string kOpen =
    std::string("<KelCsConfMsgParser:ConfMsgMessage xmlns:KelCsConfMsgParser=\"") + kKelCsConfMsgNamespace + "\">";
const std::string kClose = "</KelCsConfMsgParser:ConfMsgMessage>";

std::string Doc(const std::string &body) { return kOpen + body + kClose; }
std::string Bare(const std::string &doc) {
    EXPECT_EQ(doc.rfind(kOpen, 0), 0u) << doc;
    return "<ConfMsgMessage>" + doc.substr(kOpen.size(), doc.size() - kOpen.size() - kClose.size()) +
           "</ConfMsgMessage>";
}
const std::string kHead = "<Version>1.0.2</Version><MessageId>5</MessageId>";

class KelCsConfMsgParserTest
    : public KelTestXmlBindingFixture<KelCsConfMsgParserMessage, KelCsConfMsgParserMessageCreateFromXmlWithLength,
                                      KelCsConfMsgParserMessageEncodeRoot> {
  protected:
    void RoundTrip(const std::string &doc, bool schemaValid) {
        SCOPED_TRACE(doc);
        KelCsConfMsgParserMessage *m = Parse(doc);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Encode(m, true), doc);
        EXPECT_EQ(Encode(m, true, true), doc);
        const std::string bare = Encode(m, false);
        EXPECT_EQ(bare, Bare(doc));
        if (schemaValid) {
            KelTestExpectValid(doc, Xsd());
        }
        KelCsConfMsgParserMessage *again = Parse(bare);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(KelCsConfMsgParserMessageEqual(m, again));
        EXPECT_EQ(Encode(again, true), doc);
        KelCsConfMsgParserMessageDestroy(again);
        KelCsConfMsgParserMessageDestroy(m);
    }
};

TEST_F(KelCsConfMsgParserTest, GoldensReadAndWriteBackInEveryForm) {
    for (const std::string &doc : KelTestGoldenDocuments(Here(), "ConfMsg.xml")) {
        RoundTrip(doc, true);
    }
    // Unknown elements (kept raw in a command's or the message's "unparsed",
    // or as the choice's own wildcard member) and a message without command.
    for (const std::string &doc : KelTestGoldenDocuments(Here(), "ConfMsgOutsideSchema.xml")) {
        RoundTrip(doc, false);
    }
}

TEST_F(KelCsConfMsgParserTest, AnIndependentReaderSeesTheSameTrees) {
    const std::string python = keltest::FindPython3With("xml.etree.ElementTree");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is needed (apt-get install python3)";
    }
    std::string input, expected;
    for (const char *file : {"ConfMsg.xml", "ConfMsgOutsideSchema.xml"}) {
        for (const std::string &doc : KelTestGoldenDocuments(Here(), file)) {
            input += doc + "\n";
            expected += Bare(doc) + "\n";
        }
    }
    const keltest::RunResult r = keltest::RunToEnd({python, KelTestXmlEtreeScript()}, input);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, expected);
}

TEST_F(KelCsConfMsgParserTest, WhereUnknownElementsGo) {
    struct Row {
        std::string body;
        KelUint selector;
        size_t inCommand;  // items in the command's (or the choice's own) unparsed
        size_t inMessage;  // items in the message's unparsed
    };
    const std::string u = "<Future>f</Future>";
    const Row rows[] = {
        {kHead + u + "<More></More>", 6, 2, 0},
        {kHead + "<TextMsg><Text>t</Text>" + u + "</TextMsg>", 3, 1, 0},
        {kHead + "<TextMsg><Text>t</Text></TextMsg>" + u, 3, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.body);
        KelCsConfMsgParserMessage *m = Parse(Doc(row.body));
        ASSERT_NE(m, nullptr);
        const KelCsConfMsgParserMsg *choice = KelCsConfMsgParserMessageGetMsg(m);
        EXPECT_EQ(KelCsConfMsgParserMsgGetSelector(choice), row.selector);
        const KelVector<KelString> *kept =
            row.selector == 6 ? KelCsConfMsgParserMsgGetUnparsedConst(choice)
                              : KelCsConfMsgParserTextMsgTypeGetUnparsedConst(KelCsConfMsgParserMsgGetTextMsg(choice));
        EXPECT_EQ(kept == nullptr ? 0 : KelVectorSize(kept), row.inCommand);
        const KelVector<KelString> *own = KelCsConfMsgParserMessageGetUnparsedConst(m);
        EXPECT_EQ(own == nullptr ? 0 : KelVectorSize(own), row.inMessage);
        KelCsConfMsgParserMessageDestroy(m);
    }
}

TEST_F(KelCsConfMsgParserTest, EnumerationTextsAreExact) {
    struct Row {
        const char *pan;
        KelUint want;
    };
    const Row rows[] = {{"Left", 1}, {"Right", 0}, {"left", 2}, {"", 2}};
    for (const Row &row : rows) {
        KelCsConfMsgParserMessage *m = Parse(Doc(kHead + "<Camera><CameraId>c</CameraId><Command>Start</Command><Pan>" +
                                                 row.pan + "</Pan></Camera>"));
        ASSERT_NE(m, nullptr) << row.pan;
        const KelCsConfMsgParserCameraMsgType *camera =
            KelCsConfMsgParserMsgGetCamera(KelCsConfMsgParserMessageGetMsg(m));
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(*KelCsConfMsgParserCameraMsgTypeGetPan(camera), row.want) << row.pan;
        EXPECT_EQ(KelCsConfMsgParserMsgGetVisca(KelCsConfMsgParserMessageGetMsg(m)), nullptr);
        KelCsConfMsgParserMessageDestroy(m);
    }
    EXPECT_STREQ(KelCsConfMsgParserCameraCommandTypeToCStr(7), "SelectSource");
    EXPECT_STREQ(KelCsConfMsgParserCameraCommandTypeToCStr(8), "ERROR!");
    EXPECT_STREQ(KelCsConfMsgParserStreamTypeToCStr(1), "Share");
    EXPECT_STREQ(KelCsConfMsgParserViscaTypeToCStr(2), "Custom");
    EXPECT_STREQ(KelCsConfMsgParserMsgEnumsToCStr(0), "Unknown enum");
    EXPECT_STREQ(KelCsConfMsgParserMsgEnumsToCStr(7), "Unknown enum");
    EXPECT_STREQ(KelCsConfMsgParserMsgEnumsToCStr(2), "KELCSCONFMSGPARSERMSG_Visca");
}

TEST_F(KelCsConfMsgParserTest, OptionalCameraValuesKeepTheirPlace) {
    KelCsConfMsgParserCameraMsgType camera;
    ASSERT_NE(KelCsConfMsgParserCameraMsgTypeConstruct(&camera, "c", 0, alloc.Get()), nullptr);
    KelTestOutput plain(alloc.Get());
    ASSERT_TRUE(KelCsConfMsgParserCameraMsgTypeEncode(&camera, "Camera", nullptr, nullptr, false, &plain.s));
    EXPECT_EQ(plain.Text(), "<Camera><CameraId>c</CameraId><Command>Start</Command></Camera>");
    KelCsConfMsgParserCameraMsgTypeSetZoom(&camera, 1);
    KelCsConfMsgParserCameraMsgTypeSetTilt(&camera, 1);
    KelTestOutput set(alloc.Get());
    ASSERT_TRUE(KelCsConfMsgParserCameraMsgTypeEncode(&camera, "Camera", nullptr, nullptr, false, &set.s));
    EXPECT_EQ(set.Text(), "<Camera><CameraId>c</CameraId><Command>Start</Command><Tilt>Up</Tilt><Zoom>In</Zoom></Camera>");
    KelCsConfMsgParserCameraMsgTypeDestruct(&camera);

    // A message whose choice holds nothing writes its two values only.
    KelCsConfMsgParserMsg none;
    ASSERT_NE(KelCsConfMsgParserMsgConstructDefaultInternal_(&none, alloc.Get()), nullptr);
    KelCsConfMsgParserMessage m;
    ASSERT_NE(KelCsConfMsgParserMessageConstruct(&m, "1.0.2", 5, &none, alloc.Get()), nullptr);
    EXPECT_EQ(Encode(&m, true), Doc(kHead));
    KelCsConfMsgParserMessageDestruct(&m);
    KelCsConfMsgParserMsgDestruct(&none);
}

TEST_F(KelCsConfMsgParserTest, ViscaBytesComeBackUnchanged) {
    const std::vector<std::vector<KelUint8>> payloads = {
        {0x00}, {0x81, 0x01, 0x06, 0x01, 0x18, 0x14, 0x03, 0x01, 0xFF}, {0x00, 0x00, 0x00}, {0xFF, 0x00, 0xFE, 0x00, 0x01}};
    for (const std::vector<KelUint8> &bytes : payloads) {
        KelDataBuffer data;
        ASSERT_NE(KelDataBufferConstruct(&data, bytes.size(), alloc.Get()), nullptr);
        std::copy(bytes.begin(), bytes.end(), KelDataBufferGetData(&data));
        ASSERT_TRUE(KelDataBufferSetLength(&data, bytes.size()));
        KelCsConfMsgParserViscaMsgType visca;
        ASSERT_NE(KelCsConfMsgParserViscaMsgTypeConstruct(&visca, "cam", 1, &data, alloc.Get()), nullptr);
        KelCsConfMsgParserMsg choice;
        ASSERT_NE(KelCsConfMsgParserMsgConstructVisca(&choice, &visca, alloc.Get()), nullptr);
        KelCsConfMsgParserMessage m;
        ASSERT_NE(KelCsConfMsgParserMessageConstruct(&m, "1.0.2", 1, &choice, alloc.Get()), nullptr);
        const std::string doc = Encode(&m, true);
        KelTestExpectValid(doc, Xsd());
        KelCsConfMsgParserMessage *back = Parse(doc);
        ASSERT_NE(back, nullptr);
        const KelDataBuffer *read =
            KelCsConfMsgParserViscaMsgTypeGetMsg(KelCsConfMsgParserMsgGetVisca(KelCsConfMsgParserMessageGetMsg(back)));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::vector<KelUint8>(read->start, read->start + read->length), bytes);
        KelCsConfMsgParserMessageDestroy(back);
        KelCsConfMsgParserMessageDestruct(&m);
        KelCsConfMsgParserMsgDestruct(&choice);
        KelCsConfMsgParserViscaMsgTypeDestruct(&visca);
        KelDataBufferDestruct(&data);
    }
}

// A choice asked to take a new member it cannot copy stays as it was and
// reports the failure; it is still safe to assign and destruct.
TEST_F(KelCsConfMsgParserTest, AFailedSetKeepsTheChoice) {
    KelCsConfMsgParserTextMsgType text;
    ASSERT_NE(KelCsConfMsgParserTextMsgTypeConstruct(&text, "hello", alloc.Get()), nullptr);
    KelVector<KelString> raw;
    KelVectorConstructDefault(&raw, alloc.Get());
    KelString item;
    ASSERT_NE(KelStringConstructCStr(&item, "<X>a much longer raw element text than fits</X>", alloc.Get()), nullptr);
    ASSERT_TRUE(KelVectorPushBack(&raw, &item));
    KelStringDestruct(&item);
    // The choice's construction fails first; later attempts reach the set.
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelCsConfMsgParserMsg choice;
        if (KelCsConfMsgParserMsgConstructTextMsg(&choice, &text, alloc.Get()) == nullptr) {
            KelCsConfMsgParserMsgDestruct(&choice);
            return false;
        }
        const bool set = KelCsConfMsgParserMsgSetUnparsedWithString_(&choice, &raw) != nullptr;
        if (!set) {
            EXPECT_EQ(KelCsConfMsgParserMsgGetSelector(&choice), KELCSCONFMSGPARSERMSG_TextMsg);
            EXPECT_STREQ(KelCsConfMsgParserTextMsgTypeGetText(KelCsConfMsgParserMsgGetTextMsg(&choice)), "hello");
        } else {
            EXPECT_EQ(KelCsConfMsgParserMsgGetSelector(&choice), KELCSCONFMSGPARSERMSG_unparsed);
        }
        KelCsConfMsgParserMsgDestruct(&choice);
        return set;
    });
    EXPECT_GE(failures, 2u);
    KelVectorDestruct(&raw);
    KelCsConfMsgParserTextMsgTypeDestruct(&text);
}

TEST_F(KelCsConfMsgParserTest, AllocationFailuresLeaveNothingBehind) {
    const std::vector<std::string> docs = KelTestGoldenDocuments(Here(), "ConfMsg.xml");
    for (const size_t which : {size_t{8}, size_t{10}}) {
        const std::string doc = docs.at(which);
        keltest::FailEachAllocation(&alloc, [&](size_t) {
            KelCsConfMsgParserMessage *m = Parse(doc);
            if (m == nullptr) {
                return false;
            }
            KelTestOutput out(alloc.Get());
            const bool encoded = KelCsConfMsgParserMessageEncodeRoot(m, true, false, &out.s);
            KelCsConfMsgParserMessageDestroy(m);
            if (encoded) {
                EXPECT_EQ(out.Text(), doc);
            }
            return encoded;
        });
    }
}

}  // namespace
