// The session signalling documents: whole documents through the reader and
// the encoder (long and compact names), the documents the stack writes,
// raw content, versions, failures and the module's start and stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Scel/KelScel.h"
#include "Kel/Scip/KelScip.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestXmlDocuments.h"

namespace {

// Files read by the tests are found from the path the compiler recorded in __FILE__, so the golden
// documents and the schema must still be reachable there when the tests run, not only when they
// are built.
std::string Here() { return KelTestFolderOf(__FILE__); }

// One document per line.
std::vector<std::string> Golden(const std::string &name) { return KelTestGoldenDocuments(Here(), name); }

std::string Xsd() { return Here() + "/../Schema/KelScip.xsd"; }

using Output = KelTestOutput;

// Gives each test a started module and one allocator. The round-trip helpers work on text only:
// they read a document, write it in both name forms and compare strings, so a new member is
// covered once it appears in a golden document.
class KelScipMessagesTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a module
    // that did not start.
    void SetUp() override { ASSERT_TRUE(KelScipInitialize()); }
    void TearDown() override { KelScipUninitialize(); }

    KelAllocator *A() { return alloc.Get(); }

    // Returns a value, so it has to use EXPECT_TRUE: gtest's ASSERT macros work only in functions
    // returning void. After a failed encode the caller still gets a string to compare, and the
    // failure is already recorded. The flags are independent: ns puts the prefix and its
    // declaration on the root, compact picks the short element names.
    std::string EncodeCommands(const KelScipCommands *c, bool ns, bool compact) {
        Output out(A());
        EXPECT_TRUE(KelScipCommandsEncodeRoot(c, ns, compact, &out.s));
        return out.Text();
    }
    std::string EncodeReplies(const KelScipReplies *r, bool ns, bool compact) {
        Output out(A());
        EXPECT_TRUE(KelScipRepliesEncodeRoot(r, ns, compact, &out.s));
        return out.Text();
    }

    void ExpectValid(const std::string &doc) { KelTestExpectValid(doc, Xsd()); }

    // Long form reads back to the same bytes; the compact form reads back to
    // the same record; the namespaced long form validates against the schema.
    void RoundTripCommands(const std::string &doc, bool validate) {
        // The long form goes in through the entry point that takes a length, the compact form
        // below through the one that takes a terminated string, so both ways into the reader are
        // exercised.
        KelScipCommands *c = KelScipCommandsCreateFromXmlWithLength(doc.data(), doc.size(), A());
        ASSERT_NE(c, nullptr) << doc;
        // Byte equality holds only if the golden document is already in the encoder's own form. A
        // number written as 0x12C, for example, would be read as 300 and come back as "300", which
        // fails here although the record is right.
        EXPECT_EQ(EncodeCommands(c, false, false), doc);
        const std::string compact = EncodeCommands(c, false, true);
        KelScipCommands *again = KelScipCommandsCreateFromXml(compact.c_str(), A());
        ASSERT_NE(again, nullptr) << compact;
        // The record read from the compact form is compared through its long form, so a short name
        // that the encoder writes but the reader does not map back shows up as a difference from
        // the original document.
        EXPECT_EQ(EncodeCommands(again, false, false), doc) << compact;
        EXPECT_EQ(EncodeCommands(again, false, true), compact);
        if (validate) {
            ExpectValid(EncodeCommands(c, true, false));
        }
        KelScipCommandsDestroy(again);
        KelScipCommandsDestroy(c);
    }
    // Counterpart of RoundTripCommands for the other root. The steps must stay parallel, as
    // replies have their own reader and encoder entry points.
    void RoundTripReplies(const std::string &doc, bool validate) {
        KelScipReplies *r = KelScipRepliesCreateFromXmlWithLength(doc.data(), doc.size(), A());
        ASSERT_NE(r, nullptr) << doc;
        EXPECT_EQ(EncodeReplies(r, false, false), doc);
        const std::string compact = EncodeReplies(r, false, true);
        KelScipReplies *again = KelScipRepliesCreateFromXml(compact.c_str(), A());
        ASSERT_NE(again, nullptr) << compact;
        EXPECT_EQ(EncodeReplies(again, false, false), doc) << compact;
        EXPECT_EQ(EncodeReplies(again, false, true), compact);
        if (validate) {
            ExpectValid(EncodeReplies(r, true, false));
        }
        KelScipRepliesDestroy(again);
        KelScipRepliesDestroy(r);
    }

    // A member of the fixture, so it exists before SetUp and outlives the records and outputs
    // local to a test. gtest builds a new fixture for each test.
    KelTestAllocator alloc;
};

// The golden documents hold every member of every type. Foreign content is
// unprefixed: it comes back byte-exact but is outside the schema's
// wildcards (other namespaces only), so those documents are not validated.
TEST_F(KelScipMessagesTest, EveryCommandKindRoundTripsInLongAndCompactForm) {
    for (const std::string &doc : Golden("commands-all.xml")) {
        RoundTripCommands(doc, true);
    }
    for (const std::string &doc : Golden("commands-raw.xml")) {
        RoundTripCommands(doc, false);
    }
}

TEST_F(KelScipMessagesTest, EveryReplyKindRoundTripsInLongAndCompactForm) {
    for (const std::string &doc : Golden("replies.xml")) {
        RoundTripReplies(doc, true);
    }
    for (const std::string &doc : Golden("replies-raw.xml")) {
        RoundTripReplies(doc, false);
    }
}

TEST_F(KelScipMessagesTest, ParsedRecordsHoldTheDocumentsValues) {
    // The checks below depend on what the first document of this file holds and in which order.
    // Putting another document in front of it breaks this test, and
    // EncodingFailsWhenTheOutputCannotGrow reads the same entry.
    const std::string doc = Golden("commands-raw.xml")[0];
    KelScipCommands *c = KelScipCommandsCreateFromXml(doc.c_str(), A());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(KelScipCommandsCheckVersion(c));
    // Optional members come back as pointers, null when absent, so presence is asserted before the
    // value is read.
    ASSERT_NE(KelScipCommandsGetAtomicAttribute(c), nullptr);
    EXPECT_EQ(*KelScipCommandsGetAtomicAttribute(c), 2u);
    KelVector<KelScipCommand> *commands = KelScipCommandsGetCommand(c);
    // The document has one command for each kind of body, in selector order. The loops and indexes
    // below rely on that: the command at index i has selector i + 1, so index 6 is info (7), index
    // 11 the generic command (12) and index 12 the unparsed body (13).
    ASSERT_EQ(KelVectorSize(commands), 13u);
    for (KelUint i = 0; i < 13; ++i) {
        const KelScipCommandBody *body = KelScipCommandGetCommandBody(&commands->begin[i]);
        EXPECT_EQ(static_cast<KelUint>(KelScipCommandBodyGetSelector(body)), i + 1);
    }
    const KelScipCommand *first = &commands->begin[0];
    const KelProtocolHeaderInfo *header = KelScipCommandGetBase_(first);
    EXPECT_EQ(*KelProtocolDialogIdGetRemote(KelProtocolHeaderInfoGetDialogId(header)), 2u);
    const KelScipSessionInitiate *init = KelScipCommandGetSessionInitiate(first);
    ASSERT_NE(init, nullptr);
    // The record holds the plain text with entity references already decoded; the encoder escapes
    // it again on the way out.
    EXPECT_STREQ(KelScipSessionInitiateGetDisplayText(init), "Alice < & \"A\" >");
    const KelScelCapabilities *caps = KelScipSessionInitiateGetCapabilities(init);
    ASSERT_NE(caps, nullptr);
    const KelScelConnection *video = &KelScelCapabilitiesGetConnectionsConst(caps)->begin[0];
    // The pointer keeps a present value of 0 apart from an absent attribute, which would be null.
    EXPECT_EQ(*KelScelConnectionGetProfileAttribute(video), KelScelProfile(0));
    const KelScelAddress *address = &KelScelComponentGetAddressConst(&KelScelConnectionGetComponentConst(video)->begin[0])->begin[0];
    // Matching is exact, including case: ValuesAsRead feeds "simultaneous open" to the same
    // attribute and gets a value outside the list.
    EXPECT_STREQ(KelScelConnectionModeToCStr(*KelScelAddressGetConnectionModeAttribute(address)), "Simultaneous Open");
    const KelScelMasterKey *key = &KelScelSrtpGetKeysConst(KelScelConnectionGetSrtp(video))->begin[0];
    ASSERT_NE(KelScelMasterKeyGetMkiData(key), nullptr);
    EXPECT_EQ(*KelScelMkiDataGetLength(KelScelMasterKeyGetMkiData(key)), 4u);
    const KelScelExtension *ext = KelScelCapabilitiesGetExtensions(caps);
    ASSERT_EQ(KelVectorSize(KelScelExtensionGetCategoryConst(ext)), 4u);
    // The fourth category is held as the raw alternative of its choice, not as one of the named
    // kinds.
    EXPECT_STREQ(KelScelCategoryEnumsToCStr(KelScelCategoryGetSelector(&KelScelExtensionGetCategoryConst(ext)->begin[3])),
                 "KELSCELCATEGORY_unparsed");
    // anyType content: character data unescaped.
    EXPECT_STREQ(KelScipInfoGetContent(KelScipCommandGetInfo(&commands->begin[6])), "a <b> & c");
    // The nested document is held as a plain string. It is not read as a commands document, so its
    // version 5 matters to nobody here.
    EXPECT_STREQ(KelScipGenericCommandGetContent(KelScipCommandGetGenericCommand(&commands->begin[11])),
                 "<commands version=\"5\"></commands>");
    // A foreign element in the command's place: the body's raw alternative.
    EXPECT_STREQ(KelScipCommandGetUnparsed(&commands->begin[12]), "<foreign>f</foreign>");
    // The vectors and records used above lie inside c, so it is destroyed only after their last
    // use.
    KelScipCommandsDestroy(c);
}

// The literal forms the signalling stack sends: unprefixed, compact names
// where the schema has them, long names elsewhere.
TEST_F(KelScipMessagesTest, BuiltCommandsEncodeToTheWireForm) {
    // Records are built from the inside out: the session data, then the body that wraps it, then
    // the command with its dialog id, then the document. Each is filled completely before it is
    // handed to the next, so the result does not depend on later changes to a part.
    KelScipSessionInitiate init;
    ASSERT_NE(KelScipSessionInitiateConstruct(&init, "hello", A()), nullptr);
    KelScelCapabilities caps;
    KelScelCapabilitiesConstruct(&caps, A());
    KelScelCapabilitiesSetBandwidth(&caps, 500);
    KelScipSessionInitiateSetCapabilities(&init, &caps);
    KelScipSessionInitiateSetTo(&init, "scip:bob@example.net");
    KelScipSessionInitiateSetEndpointId(&init, "ep");
    KelScipCommandBody body;
    ASSERT_NE(KelScipCommandBodyConstructSessionInitiate(&body, &init, A()), nullptr);
    KelProtocolDialogId id;
    KelProtocolDialogIdConstruct(&id, 1, A());
    KelScipCommand command;
    ASSERT_NE(KelScipCommandConstruct(&command, &id, &body, A()), nullptr);
    KelScipCommands doc;
    // The commands are passed as a pointer and a count, here one command. The version comes from
    // the module, so the document passes its own version check.
    ASSERT_NE(KelScipCommandsConstruct(&doc, "scip:alice@example.net", &command, 1,
                                       KelScipCommandsGetVersionNumber(), A()),
              nullptr);
    EXPECT_EQ(EncodeCommands(&doc, false, true),
              "<commands version=\"1\"><from>scip:alice@example.net</from><command><dialogId><local>1</local>"
              "</dialogId><sInit><dt>hello</dt><caps><bw>500</bw></caps><to>scip:bob@example.net</to>"
              "<epId>ep</epId></sInit></command></commands>");
    // With the namespace flag only the root carries the prefix.
    const std::string withNs = EncodeCommands(&doc, true, true);
    // rfind with start position 0 can match only at the very beginning, so comparing its result
    // with 0 is a "starts with" test.
    EXPECT_EQ(withNs.rfind("<KelScip:commands xmlns:KelScip=\"http://talvo.example.net/ns/KelScip.xsd\" version=\"1\">"
                           "<from>",
                           0),
              0u)
        << withNs;
    // The closing tags show the same from the other end: the command and its body are unprefixed,
    // the root closes with its prefix.
    EXPECT_NE(withNs.find("</sInit></command></KelScip:commands>"), std::string::npos) << withNs;
    // "atomic" 0 is written once set; the version always.
    KelScipCommandsSetAtomicAttribute(&doc, 0);
    EXPECT_EQ(EncodeCommands(&doc, false, true).rfind("<commands atomic=\"0\" version=\"1\"><from>", 0), 0u);
    KelScipCommands none;
    // A document without commands is refused. Nothing was constructed in "none", so it is not
    // destructed below.
    EXPECT_EQ(KelScipCommandsConstruct(&none, "x", &command, 0, 1, A()), nullptr);

    // Each record gets its own Destruct, in reverse order of construction, so none goes away while
    // a record built from it still exists.
    KelScipCommandsDestruct(&doc);
    KelScipCommandDestruct(&command);
    KelProtocolDialogIdDestruct(&id);
    KelScipCommandBodyDestruct(&body);
    KelScelCapabilitiesDestruct(&caps);
    KelScipSessionInitiateDestruct(&init);
}

TEST_F(KelScipMessagesTest, ChoiceSelectorsAndTheirNames) {
    EXPECT_STREQ(KelScipCommandBodyEnumsToCStr(1), "KELSCIPCOMMANDBODY_sessionInitiate");
    EXPECT_STREQ(KelScipCommandBodyEnumsToCStr(9), "KELSCIPCOMMANDBODY_unsubscribe");
    EXPECT_STREQ(KelScipCommandBodyEnumsToCStr(13), "KELSCIPCOMMANDBODY_unparsed");
    // Selectors of a body run from 1 to 13. The values just outside, 0 and 14, give a fixed text
    // instead of null, so the result can be printed without a check.
    EXPECT_STREQ(KelScipCommandBodyEnumsToCStr(0), "Unknown enum");
    EXPECT_STREQ(KelScipCommandBodyEnumsToCStr(14), "Unknown enum");
    EXPECT_STREQ(KelScipReplyBodyEnumsToCStr(1), "KELSCIPREPLYBODY_sessionUpdateAck");
    EXPECT_STREQ(KelScipReplyBodyEnumsToCStr(4), "KELSCIPREPLYBODY_unparsed");
    EXPECT_STREQ(KelScipRepliesContentEnumsToCStr(2), "KELSCIPREPLIESCONTENT_versionMismatch");
    EXPECT_STREQ(KelScipRepliesContentEnumsToCStr(3), "Unknown enum");

    // An empty body writes the command's header only.
    KelScipCommandBody body;
    // No alternative is chosen here. Such a body can still be put in a command and encoded, and it
    // adds no element of its own.
    KelScipCommandBodyConstructDefaultInternal_(&body, A());
    KelProtocolDialogId id;
    KelProtocolDialogIdConstruct(&id, 3, A());
    KelScipCommand command;
    ASSERT_NE(KelScipCommandConstruct(&command, &id, &body, A()), nullptr);
    Output out(A());
    // The element name is an argument because the same type can be written under different names;
    // only the root encoders supply it themselves.
    ASSERT_TRUE(KelScipCommandEncode(&command, "command", nullptr, nullptr, true, &out.s));
    EXPECT_EQ(out.Text(), "<command><dialogId><local>3</local></dialogId></command>");
    KelScipCommandDestruct(&command);
    KelProtocolDialogIdDestruct(&id);
    KelScipCommandBodyDestruct(&body);
}

// The reply the stack builds for a publication: a publish acknowledgement
// with etag, expire and minExpire, all under their long names.
TEST_F(KelScipMessagesTest, BuiltRepliesEncodeToTheWireForm) {
    KelScipPublishAck ack;
    ASSERT_NE(KelScipPublishAckConstruct(&ack, A()), nullptr);
    KelScipPublishAckSetEtag(&ack, "e1");
    KelScipPublishAckSetExpire(&ack, 3600);
    KelScipPublishAckSetMinExpire(&ack, 60);
    KelScipReplyBody body;
    ASSERT_NE(KelScipReplyBodyConstructPublishAck(&body, &ack, A()), nullptr);
    KelProtocolDialogId id;
    KelProtocolDialogIdConstruct(&id, 4, A());
    KelProtocolDialogIdSetRemote(&id, 9);
    KelScipReply reply;
    ASSERT_NE(KelScipReplyConstruct(&reply, &id, 200, A()), nullptr);
    // The body is set apart from construction because a reply is complete without one:
    // RepliesKeepDocumentOrder reads replies that hold only a dialog id and a result.
    KelScipReplySetReplyBody(&reply, &body);
    KelVector<KelScipReply> list;
    // Unlike the commands root, which takes a pointer and a count, the reply content takes a
    // vector, so the single reply is first pushed into a list.
    KelVectorConstructDefault(&list, A());
    ASSERT_TRUE(KelVectorPushBack(&list, &reply));
    KelScipRepliesContent content;
    ASSERT_NE(KelScipRepliesContentConstructReply(&content, &list, A()), nullptr);
    KelScipReplies replies;
    ASSERT_NE(KelScipRepliesConstruct(&replies, "scip:bob@example.net", &content, KelScipRepliesGetVersionNumber(), A()),
              nullptr);
    const std::string wire = EncodeReplies(&replies, false, true);
    EXPECT_EQ(wire,
              "<replies version=\"1\"><from>scip:bob@example.net</from><reply result=\"200\"><dialogId><local>4</local>"
              "<remote>9</remote></dialogId><pubAck><etag>e1</etag><expire>3600</expire><minExpire>60</minExpire>"
              "</pubAck></reply></replies>");
    KelScipReplies *back = KelScipRepliesCreateFromXml(wire.c_str(), A());
    ASSERT_NE(back, nullptr);
    // Comparing records instead of text checks that each short or long name in the wire form leads
    // back to the member it was written from.
    EXPECT_TRUE(KelScipRepliesEqual(back, &replies));
    KelScipRepliesDestroy(back);

    // A record outside both roots still has the common operations.
    KelScipSessionRefresh refresh;
    ASSERT_NE(KelScipSessionRefreshConstruct(&refresh, A()), nullptr);
    KelVector<KelString> raw;
    KelVectorConstructDefault(&raw, A());
    KelString item;
    KelStringConstructCStr(&item, "<x>1</x>", A());
    ASSERT_TRUE(KelVectorPushBack(&raw, &item));
    // Raw items are written as they stand, without escaping, so each string must itself be
    // well-formed markup. Here "<x>1</x>" becomes a child element.
    KelScipSessionRefreshSetUnparsedWithString_(&refresh, &raw);
    KelScipSessionRefreshSetUnparsedAttrAttribute(&refresh, "u");
    KelScipSessionRefresh copy;
    // The copy is what gets encoded, so the output proves that both the raw list and the foreign
    // attribute were carried over.
    ASSERT_NE(KelScipSessionRefreshConstructCopy(&copy, &refresh), nullptr);
    Output out(A());
    ASSERT_TRUE(KelScipSessionRefreshEncode(&copy, "sessionRefresh", nullptr, nullptr, true, &out.s));
    EXPECT_EQ(out.Text(), "<sessionRefresh unparsedAttr=\"u\"><x>1</x></sessionRefresh>");

    KelScipSessionRefreshDestruct(&copy);
    KelScipSessionRefreshDestruct(&refresh);
    KelStringDestruct(&item);
    KelVectorDestruct(&raw);
    KelScipRepliesDestruct(&replies);
    KelScipRepliesContentDestruct(&content);
    KelVectorDestruct(&list);
    KelScipReplyDestruct(&reply);
    KelProtocolDialogIdDestruct(&id);
    KelScipReplyBodyDestruct(&body);
    KelScipPublishAckDestruct(&ack);
}

TEST_F(KelScipMessagesTest, ReplyWireFormAndNumberForms) {
    // A subscribe acknowledgement of 60 seconds: "subAck" holding "dur";
    // "reply", "errorInfo" and "duration" keep their long names.
    const std::string doc =
        "<replies version=\"1\"><from>scip:bob@example.net</from><reply result=\"0x12C\"><dialogId><local>010</local>"
        "</dialogId><errorInfo>e</errorInfo><duration>7</duration><subAck><dur>60</dur></subAck></reply></replies>";
    KelScipReplies *r = KelScipRepliesCreateFromXml(doc.c_str(), A());
    ASSERT_NE(r, nullptr);
    const KelScipReply *reply = &KelScipRepliesContentGetReplyConst(KelScipRepliesGetRepliesContent(r))->begin[0];
    // Numbers follow the C prefix rules: 0x12C is 1 * 256 + 2 * 16 + 12 = 300.
    EXPECT_EQ(*KelScipReplyGetResultAttribute(reply), 300);
    // A leading zero means octal, so "010" is 8 and not 10.
    EXPECT_EQ(*KelProtocolDialogIdGetLocal(KelProtocolHeaderInfoGetDialogId(KelScipReplyGetBase_(reply))), 8u);
    EXPECT_EQ(KelScipReplyGetIsFocusAttribute(reply), nullptr);
    // The record keeps the value and not its spelling, so both numbers come back in decimal. Such
    // documents cannot be used with the round-trip helpers.
    EXPECT_EQ(EncodeReplies(r, false, true),
              "<replies version=\"1\"><from>scip:bob@example.net</from><reply result=\"300\"><dialogId><local>8</local>"
              "</dialogId><errorInfo>e</errorInfo><duration>7</duration><subAck><dur>60</dur></subAck></reply>"
              "</replies>");
    KelScipRepliesDestroy(r);
}

TEST_F(KelScipMessagesTest, RepliesKeepDocumentOrder) {
    const std::string doc =
        "<replies version=\"1\"><from>f</from><reply result=\"200\"><dialogId><local>1</local></dialogId></reply>"
        "<reply result=\"404\"><dialogId><local>2</local></dialogId></reply></replies>";
    KelScipReplies *r = KelScipRepliesCreateFromXml(doc.c_str(), A());
    ASSERT_NE(r, nullptr);
    const KelVector<KelScipReply> *replies = KelScipRepliesContentGetReplyConst(KelScipRepliesGetRepliesContent(r));
    // The two replies differ in result and dialog id, so a swap or a lost item is seen both in the
    // vector and in the encoded text.
    ASSERT_EQ(KelVectorSize(replies), 2u);
    EXPECT_EQ(*KelScipReplyGetResultAttribute(&replies->begin[0]), 200);
    EXPECT_EQ(*KelScipReplyGetResultAttribute(&replies->begin[1]), 404);
    EXPECT_EQ(EncodeReplies(r, false, true), doc);
    KelScipRepliesDestroy(r);
}

TEST_F(KelScipMessagesTest, RawContentAndForeignAttributes) {
    // Two foreign attributes: the later value stays, written as "unparsedAttr".
    // The default namespace is no record's value; raw content keeps it.
    const std::string doc =
        "<commands version=\"1\" a=\"1\" b=\"2\" xmlns=\"urn:ignored\"><from>f</from><command><dialogId><local>1</local>"
        "</dialogId><info id=\"i\"><content>x<y a=\"&amp;\">z&lt;</y></content><q>r</q></info>"
        "</command></commands>";
    KelScipCommands *c = KelScipCommandsCreateFromXml(doc.c_str(), A());
    ASSERT_NE(c, nullptr);
    // There is a single slot for foreign attributes, so b="2" replaces a="1", and the original
    // names are not kept.
    EXPECT_STREQ(KelScipCommandsGetUnparsedAttrAttribute(c), "2");
    const KelScipInfo *info = KelScipCommandGetInfo(&KelScipCommandsGetCommand(c)->begin[0]);
    // The inherited default namespace is written onto the outermost raw element, which keeps the
    // fragment's meaning once it leaves its document. With nested markup the entity references
    // inside it stay as they were, whereas content of plain characters only is held decoded.
    EXPECT_STREQ(KelScipInfoGetContent(info), "x<y a=\"&amp;\" xmlns=\"urn:ignored\">z&lt;</y>");
    // The content is written as text, so its markup is escaped once more: the held "&lt;" becomes
    // "&amp;lt;", and reading that gives the held string again. The foreign element q is raw and
    // goes out unescaped. The ">" character is left alone in text.
    EXPECT_EQ(EncodeCommands(c, false, true),
              "<commands version=\"1\" unparsedAttr=\"2\"><from>f</from><command><dialogId><local>1</local></dialogId>"
              "<info id=\"i\"><ct>x&lt;y a=&quot;&amp;amp;&quot; xmlns=&quot;urn:ignored&quot;>z&amp;lt;&lt;/y></ct>"
              "<q xmlns=\"urn:ignored\">r</q>"
              "</info></command></commands>");
    KelScipCommandsDestroy(c);
}

// Values as the reader takes them: no range checks, exact enumeration
// texts (others leave a value outside the list), "true" only for truth.
TEST_F(KelScipMessagesTest, ValuesAsRead) {
    const std::string doc =
        "<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId><sInit><dt>x</dt>"
        "<caps><con id=\"1\" type=\"video\" profile=\"avpf\"><comp type=\"RTP\"><addr connectionMode=\"simultaneous open\">"
        "<val>a</val></addr></comp><srtp><keys><salt>s</salt><k>k</k><kdr>25</kdr></keys></srtp>"
        "<eh direction=\"both\"><uri>u</uri><id>1</id></eh></con></caps><ff>1</ff></sInit></command>"
        "<command><dialogId><local>2</local></dialogId><sTerm><rsn>-1</rsn></sTerm></command></commands>";
    KelScipCommands *c = KelScipCommandsCreateFromXml(doc.c_str(), A());
    ASSERT_NE(c, nullptr);
    const KelScipCommand *commands = KelScipCommandsGetCommand(c)->begin;
    const KelScipSessionInitiate *init = KelScipCommandGetSessionInitiate(&commands[0]);
    // The flag is present but false, because "1" is not the text "true".
    EXPECT_FALSE(*KelScipSessionInitiateGetFocusFlag(init));
    const KelScelConnection *con = &KelScelCapabilitiesGetConnectionsConst(KelScipSessionInitiateGetCapabilities(init))->begin[0];
    // "avpf" matches no entry of the list, so the attribute is present with a value that has no
    // name.
    EXPECT_STREQ(KelScelProfileToCStr(*KelScelConnectionGetProfileAttribute(con)), "ERROR!");
    const KelScelAddress *addr = &KelScelComponentGetAddressConst(&KelScelConnectionGetComponentConst(con)->begin[0])->begin[0];
    ASSERT_NE(KelScelAddressGetConnectionModeAttribute(addr), nullptr);  // present, outside the list
    EXPECT_STREQ(KelScelConnectionModeToCStr(*KelScelAddressGetConnectionModeAttribute(addr)), "ERROR!");
    EXPECT_EQ(*KelScelMasterKeyGetKeyDerivationRate(&KelScelSrtpGetKeysConst(KelScelConnectionGetSrtp(con))->begin[0]), 25u);
    const KelScelRtpExtensionHeader *eh = &KelScelConnectionGetExtHeadersConst(con)->begin[0];
    // An attribute with a schema default starts at the default's value.
    EXPECT_STREQ(KelScelDirectionToCStr(*KelScelRtpExtensionHeaderGetDirectionAttribute(eh)), "sendrecv");
    // The reason is signed, so -1 survives reading and is written back as -1 below.
    EXPECT_EQ(*KelScipSessionTerminateGetReason(KelScipCommandGetSessionTerminate(&commands[1])), -1);
    // "atomic" is held as the number: a value outside its list is kept.
    for (const char *atomic : {"7", "0x3"}) {
        const std::string text = std::string("<commands atomic=\"") + atomic +
                                 "\" version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId><sRej/>"
                                 "</command></commands>";
        KelScipCommands *a = KelScipCommandsCreateFromXml(text.c_str(), A());
        ASSERT_NE(a, nullptr) << atomic;
        ASSERT_NE(KelScipCommandsGetAtomicAttribute(a), nullptr);
        // strtoul with base 0 applies the same prefix rules as the reader, so "0x3" is expected as
        // 3 and, in the next check, written as "3".
        EXPECT_EQ(*KelScipCommandsGetAtomicAttribute(a), std::strtoul(atomic, nullptr, 0)) << atomic;
        EXPECT_EQ(EncodeCommands(a, false, true).rfind(std::string("<commands atomic=\"") +
                                                       std::to_string(std::strtoul(atomic, nullptr, 0)) + "\"", 0),
                  0u);
        KelScipCommandsDestroy(a);
    }
    const std::string out = EncodeCommands(c, false, true);
    // A value without a name is written as an empty attribute: the attribute stays, but the text
    // "avpf" is lost.
    EXPECT_NE(out.find("profile=\"\""), std::string::npos) << out;
    EXPECT_NE(out.find("<rsn>-1</rsn>"), std::string::npos) << out;
    KelScipCommandsDestroy(c);
}

TEST_F(KelScipMessagesTest, RefusedDocuments) {
    const char *const bad[] = {
        // no version on the root
        "<commands><from>f</from><command><dialogId><local>1</local></dialogId><sRej/></command></commands>",
        // an attribute on anyType content
        "<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<info id=\"i\"><content a=\"1\">x</content></info></command></commands>",
        // info without its id
        "<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<info><content>x</content></info></command></commands>",
        // generic command without its protocol
        "<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<genCmd><cnt>x</cnt></genCmd></command></commands>",
        "",
    };
    // Each document with content departs from a readable one in a single point, named above it, so
    // the refusal can be traced to that point. A required member that is missing discards the
    // whole record.
    for (const char *doc : bad) {
        EXPECT_EQ(KelScipCommandsCreateFromXml(doc, A()), nullptr) << doc;
    }
    // No version, no result, and a foreign element in place of the content. The last differs from
    // a command's body, which keeps a foreign element as its raw alternative: the content of
    // replies has only the two selectors for reply and version mismatch.
    const char *const badReplies[] = {
        "<replies><from>f</from><reply result=\"200\"><dialogId><local>1</local></dialogId></reply></replies>",
        "<replies version=\"1\"><from>f</from><reply><dialogId><local>1</local></dialogId></reply></replies>",
        "<replies version=\"1\"><from>f</from><x/></replies>",
    };
    for (const char *doc : badReplies) {
        EXPECT_EQ(KelScipRepliesCreateFromXml(doc, A()), nullptr) << doc;
    }
    // A null text and a null allocator are both answered with a null result.
    EXPECT_EQ(KelScipCommandsCreateFromXml(nullptr, A()), nullptr);
    EXPECT_EQ(KelScipCommandsCreateFromXml("<commands version=\"1\"/>", nullptr), nullptr);
}

TEST_F(KelScipMessagesTest, VersionChecks) {
    const struct {
        const char *version;
        bool ok;
    } cases[] = {{"1", true}, {"0x1", true}, {"2", false}, {"0", false}, {"-1", false}};
    for (const auto &c : cases) {
        const std::string doc = std::string("<commands version=\"") + c.version +
                                "\"><from>f</from><command><dialogId><local>1</local></dialogId><sRej/></command>"
                                "</commands>";
        KelScipCommands *commands = KelScipCommandsCreateFromXml(doc.c_str(), A());
        ASSERT_NE(commands, nullptr) << c.version;
        EXPECT_EQ(static_cast<bool>(KelScipCommandsCheckVersion(commands)), c.ok) << c.version;
        KelScipCommandsDestroy(commands);
        // Uses the version mismatch alternative, so the root's version is checked whichever
        // content the replies hold. The attributes of verMis itself stay at 1 and do not affect
        // the outcome.
        const std::string reply = std::string("<replies version=\"") + c.version +
                                  "\"><from>f</from><verMis id=\"1\" currentVersion=\"1\"/></replies>";
        KelScipReplies *replies = KelScipRepliesCreateFromXml(reply.c_str(), A());
        ASSERT_NE(replies, nullptr) << c.version;
        EXPECT_EQ(static_cast<bool>(KelScipRepliesCheckVersion(replies)), c.ok) << c.version;
        KelScipRepliesDestroy(replies);
    }
    // A null record counts as a mismatch.
    EXPECT_FALSE(KelScipCommandsCheckVersion(nullptr));
    EXPECT_EQ(KelScipCommandsGetVersionNumber(), 1);
    EXPECT_EQ(KelScipRepliesGetVersionNumber(), 1);
}

// A document that cannot be written whole is reported as a failure, also
// when the failing part is an item of a repeated element.
TEST_F(KelScipMessagesTest, EncodingFailsWhenTheOutputCannotGrow) {
    const std::string doc = Golden("commands-raw.xml")[0];
    KelScipCommands *c = KelScipCommandsCreateFromXml(doc.c_str(), A());
    ASSERT_NE(c, nullptr);
    size_t failures = 0;
    // Moves the failing allocation through the encoder one step at a time. Once n lies beyond the
    // last allocation the encoder needs, the encode succeeds, and its text must then be complete.
    for (size_t n = 1; n < 64; ++n) {
        Output out(A());
        // Armed only after the output exists and cleared right after the call, so the failure can
        // hit nothing but the encode itself. EncodeCommands cannot be used here, as it treats a
        // failed encode as a test failure.
        alloc.FailNth(n, true);
        const KelBool ok = KelScipCommandsEncodeRoot(c, false, false, &out.s);
        alloc.FailNone();
        if (!ok) {
            ++failures;
        } else {
            // The same record serves all rounds, so a success that follows failures also shows
            // that those failures left it intact.
            EXPECT_EQ(out.Text(), doc) << n;
        }
    }
    // Without this check the test would pass even if no failure had ever reached the encoder.
    EXPECT_GT(failures, 0u);
    KelScipCommandsDestroy(c);
}

TEST_F(KelScipMessagesTest, InitializationIsCounted) {
    // SetUp has already started the module, so this is a nested start. The matching stop below
    // takes back only this one, and TearDown still has its own start to undo.
    ASSERT_TRUE(KelScipInitialize());
    ASSERT_TRUE(KelScelInitialize());
    // KelScel is started and stopped by its own pair while KelScip is still running, so each stop
    // must give back just the start it belongs to.
    KelScelUninitialize();
    KelScipUninitialize();
}

}  // namespace
