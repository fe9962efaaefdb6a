// The conference-control documents: whole documents through the reader and
// the encoder (long and compact names), the documents the membership and
// the stack write, raw content, enumerations, versions, failures and the
// module's start and stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Scel/KelScel.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestXmlDocuments.h"

namespace {

// Parses documents, encodes them again and compares the bytes, then does the reverse with records
// built by hand and expected texts. The fixture's helpers do the shared work: the round trips read
// a document, write it in both name forms and read the compact one back, while WriteOne wraps a
// single command body in a fixed envelope. Documents that exercise whole types come from golden
// files beside this source, the rest are literals. What a CreateFromXml call returns is released
// with Destroy, and what was constructed in local storage with Destruct. Encoding appends to an
// output object tied to the fixture's allocator, which can be told to fail.
std::string Here() { return KelTestFolderOf(__FILE__); }

// One document per line.
std::vector<std::string> Golden(const std::string &name) { return KelTestGoldenDocuments(Here(), name); }

// The path starts from this source file's folder as the compiler recorded it, so the schema has to
// be present in the source tree when the tests run.
std::string Xsd() { return Here() + "/../Schema/KelCmcp.xsd"; }

using Output = KelTestOutput;

// Fixture for all tests below: the module runs for the length of one test, and the helpers and the
// records share one allocator. The round-trip helpers return void because gtest's ASSERT macros
// need that; helpers that return a string can use only EXPECT.
class KelCmcpMessagesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelCmcpInitialize()); }
    void TearDown() override { KelCmcpUninitialize(); }

    KelAllocator *A() { return alloc.Get(); }

    // Writes a whole document: `ns` puts the namespace prefix on the root, `compact` selects the
    // short element names. A failed encode is recorded as a test failure, but whatever text there
    // is still goes back to the caller.
    std::string EncodeCommands(const KelCmcpCommands *c, bool ns, bool compact) {
        Output out(A());
        EXPECT_TRUE(KelCmcpCommandsEncodeRoot(c, ns, compact, &out.s));
        return out.Text();
    }
    std::string EncodeReplies(const KelCmcpReplies *r, bool ns, bool compact) {
        Output out(A());
        EXPECT_TRUE(KelCmcpRepliesEncodeRoot(r, ns, compact, &out.s));
        return out.Text();
    }

    // Callers must pass the namespaced long form, as the schema describes neither the compact
    // names nor a root without its namespace.
    void ExpectValid(const std::string &doc) { KelTestExpectValid(doc, Xsd()); }

    // Long form reads back to the same bytes; the compact form reads back to
    // the same record; the namespaced long form validates against the schema.
    void RoundTripCommands(const std::string &doc, bool validate) {
        // The original goes through the reader that takes a length and the compact text through
        // the one for terminated strings, so both entry points are covered.
        KelCmcpCommands *c = KelCmcpCommandsCreateFromXmlWithLength(doc.data(), doc.size(), A());
        ASSERT_NE(c, nullptr) << doc;
        // Works only for input already in the encoder's own form: its attribute order, its
        // escaping, decimal numbers, and no white space between elements. A golden document
        // written otherwise fails here though it parses.
        EXPECT_EQ(EncodeCommands(c, false, false), doc);
        const std::string compact = EncodeCommands(c, false, true);
        KelCmcpCommands *again = KelCmcpCommandsCreateFromXml(compact.c_str(), A());
        ASSERT_NE(again, nullptr) << compact;
        // Equality of the records comes first, then both texts from the second record. Together
        // they show that the compact form lost nothing and that writing it again is stable.
        EXPECT_TRUE(KelCmcpCommandsEqual(again, c)) << compact;
        EXPECT_EQ(EncodeCommands(again, false, false), doc) << compact;
        EXPECT_EQ(EncodeCommands(again, false, true), compact);
        if (validate) {
            ExpectValid(EncodeCommands(c, true, false));
        }
        KelCmcpCommandsDestroy(again);
        KelCmcpCommandsDestroy(c);
    }
    void RoundTripReplies(const std::string &doc, bool validate) {
        KelCmcpReplies *r = KelCmcpRepliesCreateFromXmlWithLength(doc.data(), doc.size(), A());
        ASSERT_NE(r, nullptr) << doc;
        EXPECT_EQ(EncodeReplies(r, false, false), doc);
        const std::string compact = EncodeReplies(r, false, true);
        KelCmcpReplies *again = KelCmcpRepliesCreateFromXml(compact.c_str(), A());
        ASSERT_NE(again, nullptr) << compact;
        EXPECT_TRUE(KelCmcpRepliesEqual(again, r)) << compact;
        EXPECT_EQ(EncodeReplies(again, false, false), doc) << compact;
        EXPECT_EQ(EncodeReplies(again, false, true), compact);
        if (validate) {
            ExpectValid(EncodeReplies(r, true, false));
        }
        KelCmcpRepliesDestroy(again);
        KelCmcpRepliesDestroy(r);
    }

    // One command with the given body and dialog id 1 (remote 5) in a
    // document from "scip:alice@example.net", written in the given form.
    std::string WriteOne(const KelCmcpCommandBody *body, bool compact) {
        // Local 1 and remote 5 are what kHead spells out, so the two have to change together.
        KelProtocolDialogId id;
        KelProtocolDialogIdConstruct(&id, 1, A());
        KelProtocolDialogIdSetRemote(&id, 5);
        KelCmcpCommand command;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(KelCmcpCommandConstruct(&command, &id, body, A()), nullptr);
        KelCmcpCommands doc;
        // A list of one command, with the module's own version, which is where the expected texts
        // get their version="5".
        EXPECT_NE(KelCmcpCommandsConstruct(&doc, "scip:alice@example.net", &command, 1,
                                           KelCmcpCommandsGetVersionNumber(), A()),
                  nullptr);
        const std::string text = EncodeCommands(&doc, false, compact);
        // The text has been taken by now. The body stays the caller's, who can change it and write
        // it again.
        KelCmcpCommandsDestruct(&doc);
        KelCmcpCommandDestruct(&command);
        KelProtocolDialogIdDestruct(&id);
        return text;
    }

    KelTestAllocator alloc;
};

// What WriteOne puts before the command's own element, spelled as the encoder does it. It fits
// both forms because none of these names has a shorter one, so the same text precedes "cShow" and
// "conferenceShow".
const char kHead[] = "<commands version=\"5\"><from>scip:alice@example.net</from><command><dialogId><local>1</local>"
                     "<remote>5</remote></dialogId>";
const char kTail[] = "</command></commands>";

// The golden documents hold every member of every type. Foreign content is
// unprefixed: it comes back byte-exact but is outside the schema's
// wildcards (other namespaces only), so those documents are not validated.
TEST_F(KelCmcpMessagesTest, EveryCommandKindRoundTripsInLongAndCompactForm) {
    // Documents with schema content alone; these are also validated in their long form.
    for (const std::string &doc : Golden("commands-all.xml")) {
        RoundTripCommands(doc, true);
    }
    for (const std::string &doc : Golden("commands-raw.xml")) {
        RoundTripCommands(doc, false);
    }
}

TEST_F(KelCmcpMessagesTest, EveryReplyKindRoundTripsInLongAndCompactForm) {
    for (const std::string &doc : Golden("replies.xml")) {
        RoundTripReplies(doc, true);
    }
    for (const std::string &doc : Golden("replies-raw.xml")) {
        RoundTripReplies(doc, false);
    }
}

TEST_F(KelCmcpMessagesTest, ParsedCommandsHoldTheDocumentsValues) {
    // The values below are those of the first document in the golden file, so an edit to that
    // document or a new one placed before it has to be followed here.
    const std::string doc = Golden("commands-all.xml")[0];
    KelCmcpCommands *c = KelCmcpCommandsCreateFromXml(doc.c_str(), A());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(KelCmcpCommandsCheckVersion(c));
    EXPECT_STREQ(KelCmcpCommandsGetFrom(c), "scip:alice@example.net;transport=tcp");
    // Getters of optional members return a pointer, null when the document lacks the member, so
    // presence is checked before the value is read.
    ASSERT_NE(KelCmcpCommandsGetAtomicAttribute(c), nullptr);
    EXPECT_EQ(*KelCmcpCommandsGetAtomicAttribute(c), 2u);
    const KelVector_KelCmcpCommand *commands = KelCmcpCommandsGetCommandConst(c);
    ASSERT_EQ(KelVectorSize(commands), 11u);
    for (KelUint i = 0; i < 11; ++i) {
        // The document holds its commands in selector order, starting at 1 since 0 names no
        // alternative: command 0 is the join with selector 1, command 10 the generic command with
        // selector 11. The indexes used below rely on this.
        EXPECT_EQ(static_cast<KelUint>(KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(&commands->begin[i]))),
                  i + 1);
    }
    const KelCmcpCommand *cmd = commands->begin;

    EXPECT_TRUE(*KelCmcpCommandGetIsFocusAttribute(&cmd[0]));
    // The dialog id belongs to the header part shared by commands and replies, reached through the
    // base record.
    EXPECT_EQ(*KelProtocolDialogIdGetRemote(KelProtocolHeaderInfoGetDialogId(KelCmcpCommandGetBase_(&cmd[0]))), 2u);
    const KelCmcpConferenceJoin *join = KelCmcpCommandGetConferenceJoin(&cmd[0]);
    ASSERT_NE(join, nullptr);
    // Asking for an alternative the body does not hold gives null, not some reading of the one it
    // holds.
    EXPECT_EQ(KelCmcpCommandGetConferenceLeave(&cmd[0]), nullptr);
    EXPECT_STREQ(KelCmcpConferenceJoinGetConference(join), "conf-1");
    EXPECT_STREQ(KelCmcpConferenceJoinGetMeshId(join), "mesh-7");
    ASSERT_EQ(KelVectorSize(KelCmcpConferenceJoinGetSourcesConst(join)), 2u);
    EXPECT_STREQ(KelProtocolSourceGetLabel(&KelCmcpConferenceJoinGetSourcesConst(join)->begin[0]), "front");

    const KelCmcpConferenceShow *show = KelCmcpCommandGetConferenceShow(&cmd[3]);
    EXPECT_EQ(*KelCmcpConferenceShowGetSourceId(show), 42u);
    // 0 is the value of "on", the first text in the list of states.
    EXPECT_EQ(*KelCmcpConferenceShowGetState(show), 0u);
    const KelProtocolShowParameters *params = KelCmcpConferenceShowGetParams(show);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(KelProtocolShowParametersGetMinWindowSize(params)->height, 180);

    const KelCmcpConferenceShowSelected *sel = KelCmcpCommandGetConferenceShowSelected(&cmd[4]);
    const KelCmcpDynamicVideo *video = KelCmcpConferenceShowSelectedGetVideo(sel);
    ASSERT_NE(video, nullptr);
    // 2 stands for "Show Self If No Other"; the 1 checked next is "Show Even If Statically
    // Viewed".
    EXPECT_EQ(*KelCmcpDynamicVideoGetPolicyAttribute(video), 2u);
    EXPECT_EQ(*KelCmcpDynamicVideoGetDynamicViewPolicyAttribute(video), 1u);
    const KelVector_KelCmcpGeneration *gens = KelCmcpDynamicVideoGetGenerationConst(video);
    ASSERT_EQ(KelVectorSize(gens), 2u);
    EXPECT_EQ(*KelCmcpGenerationGetIdAttribute(&gens->begin[1]), 95u);
    // 1 is "off", and this generation has no parameters, which shows as null and not as an empty
    // record.
    EXPECT_EQ(*KelCmcpGenerationGetStateAttribute(&gens->begin[1]), 1u);
    EXPECT_EQ(KelCmcpGenerationGetParams(&gens->begin[1]), nullptr);
    const KelCmcpDynamicVideo *app = KelCmcpConferenceShowSelectedGetApplication(sel);
    ASSERT_NE(app, nullptr);
    // The application part lacks the attribute, and that must stay distinguishable from a present
    // value of 0.
    EXPECT_EQ(KelCmcpDynamicVideoGetDynamicViewPolicyAttribute(app), nullptr);
    EXPECT_EQ(*KelCmcpDynamicAudioGetCount(KelCmcpConferenceShowSelectedGetAudio(sel)), 3u);

    EXPECT_EQ(*KelCmcpConferenceLeaveGetReason(KelCmcpCommandGetConferenceLeave(&cmd[5])), 2);
    const KelCmcpSubscribe *sub = KelCmcpCommandGetSubscribe(&cmd[7]);
    ASSERT_EQ(KelVectorSize(KelCmcpSubscribeGetResourceConst(sub)), 3u);
    EXPECT_STREQ(KelStringGetCStr(&KelCmcpSubscribeGetResourceConst(sub)->begin[2]), "scip:r3@example.net");
    EXPECT_STREQ(KelCmcpSubscribeGetPackage(sub), "participant");
    EXPECT_STREQ(KelCmcpSubscribeGetSuppressIfMatchAttribute(sub), "e1");
    EXPECT_NE(KelCmcpCommandGetUnsubscribe(&cmd[8]), nullptr);
    // The carried package document comes back as its XML text.
    const KelCmcpNotify *notify = KelCmcpCommandGetNotify(&cmd[9]);
    // The ampersand is still escaped because the event is a piece of XML text. The generic
    // command's content further down is character data instead, so there "hello & bye" comes back
    // with its escape undone.
    EXPECT_STREQ(KelCmcpNotifyGetEvent(notify), "<content version=\"4\" status=\"full\"><p>a &amp; b</p></content>");
    EXPECT_STREQ(KelCmcpNotifyGetETag(notify), "42");
    EXPECT_STREQ(KelCmcpNotifyGetResource(notify), "scip:conf-1@example.net");
    const KelCmcpGenericCommand *generic = KelCmcpCommandGetGenericCommand(&cmd[10]);
    EXPECT_STREQ(KelCmcpGenericCommandGetProtocolAttribute(generic), "KCAP");
    EXPECT_STREQ(KelCmcpGenericCommandGetSourceAttribute(generic), "scip:a@example.net");
    EXPECT_STREQ(KelCmcpGenericCommandGetDestinationAttribute(generic), "scip:b@example.net");
    EXPECT_STREQ(KelCmcpGenericCommandGetContent(generic), "hello & bye");
    // Every pointer obtained above leads into this document and is invalid from here on.
    KelCmcpCommandsDestroy(c);

    // A foreign element in the command's place: the body's raw alternative.
    const std::string raw = Golden("commands-raw.xml")[0];
    c = KelCmcpCommandsCreateFromXml(raw.c_str(), A());
    ASSERT_NE(c, nullptr);
    // `end` points one past the last element, so -1 is the last command.
    const KelCmcpCommand *last = &KelCmcpCommandsGetCommandConst(c)->end[-1];
    // 12 is the alternative for kept text, the last in the list, right after the generic command's
    // 11.
    EXPECT_EQ(KelCmcpCommandBodyGetSelector(KelCmcpCommandGetCommandBody(last)), 12);
    EXPECT_STREQ(KelCmcpCommandGetUnparsed(last), "<conferenceMove><to>c</to></conferenceMove>");
    KelCmcpCommandsDestroy(c);
}

// The requests of the membership in the form the stack sends them: compact
// names where the schema has them, no namespace.
TEST_F(KelCmcpMessagesTest, MembershipRequestsEncodeToTheWireForm) {
    // One body serves the whole test. It is constructed with the first alternative, after which
    // the Set calls replace what it holds.
    KelCmcpCommandBody body;

    // Hide, automatic show, and show with parameters.
    KelCmcpConferenceShow show;
    // Source 7 with state 1, which is written as "off".
    ASSERT_NE(KelCmcpConferenceShowConstruct(&show, 7, 1, A()), nullptr);
    ASSERT_NE(KelCmcpCommandBodyConstructConferenceShow(&body, &show, A()), nullptr);
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) + "<cShow><sid>7</sid><state>off</state></cShow>" + kTail);
    KelCmcpConferenceShowSetState(&show, 2);
    KelProtocolShowParameters params;
    KelProtocolShowParametersConstruct(&params, A());
    KelProtocolShowParametersSetFramesPerSec(&params, 30);
    KelProtocolResolution size;
    KelProtocolResolutionConstruct(&size, 640, 360, A());
    KelProtocolShowParametersSetWindowSize(&params, &size);
    KelCmcpConferenceShowSetParams(&show, &params);
    KelCmcpConferenceShowSetState(&show, 0);
    // The changed show is handed to the body again before writing, so the test does not count on
    // the body following later changes to the record.
    KelCmcpCommandBodySetConferenceShow(&body, &show);
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) +
                                         "<cShow><sid>7</sid><state>on</state><p><ws><w>640</w><h>360</h></ws>"
                                         "<fps>30</fps></p></cShow>" +
                                         kTail);
    // The same body in long names, so the two texts can be read side by side: "p" is "params",
    // "ws" is "windowSize", "fps" is "framesPerSec".
    EXPECT_EQ(WriteOne(&body, false), std::string(kHead) +
                                          "<conferenceShow><sourceId>7</sourceId><state>on</state><params>"
                                          "<windowSize><width>640</width><height>360</height></windowSize>"
                                          "<framesPerSec>30</framesPerSec></params></conferenceShow>" +
                                          kTail);

    // Self view "Hide Self": a video holding only the policy.
    KelCmcpDynamicVideo video;
    // Nothing is mandatory in a video: one holding just an attribute is valid, and its element is
    // written with a start and an end tag even though it is empty.
    ASSERT_NE(KelCmcpDynamicVideoConstruct(&video, A()), nullptr);
    KelCmcpDynamicVideoSetPolicyAttribute(&video, 1);
    KelCmcpConferenceShowSelected sel;
    ASSERT_NE(KelCmcpConferenceShowSelectedConstruct(&sel, A()), nullptr);
    KelCmcpConferenceShowSelectedSetVideo(&sel, &video);
    KelCmcpCommandBodySetConferenceShowSelected(&body, &sel);
    EXPECT_EQ(WriteOne(&body, true),
              std::string(kHead) + "<cShowSel><vid policy=\"Hide Self\"></vid></cShowSel>" + kTail);

    // Dynamic video: generations 0 and 1, the first on with parameters.
    KelCmcpDynamicVideoDestruct(&video);
    KelCmcpDynamicVideoConstruct(&video, A());
    KelCmcpGeneration gens[2];
    // The numbers are the id and then the state: generation 0 is on, and the second, with id 1 and
    // state 1, is off. The second gets no parameters and is therefore written as an empty element.
    KelCmcpGenerationConstruct(&gens[0], 0, 0, A());
    KelCmcpGenerationSetParams(&gens[0], &params);
    KelCmcpGenerationConstruct(&gens[1], 1, 1, A());
    KelVector_KelCmcpGeneration list;
    // The list is filled before it is handed to the video, then the video to the selection and the
    // selection to the body. Each holder is set once its content is complete.
    KelVectorConstructDefault(&list, A());
    ASSERT_TRUE(KelVectorPushBack(&list, &gens[0]));
    ASSERT_TRUE(KelVectorPushBack(&list, &gens[1]));
    KelCmcpDynamicVideoSetGeneration(&video, &list);
    // Starts from an empty selection, so that nothing set for the previous case is carried into
    // this one.
    KelCmcpConferenceShowSelectedDestruct(&sel);
    KelCmcpConferenceShowSelectedConstruct(&sel, A());
    KelCmcpConferenceShowSelectedSetVideo(&sel, &video);
    KelCmcpCommandBodySetConferenceShowSelected(&body, &sel);
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) +
                                         "<cShowSel><vid><gen id=\"0\" state=\"on\"><par><ws><w>640</w><h>360</h></ws>"
                                         "<fps>30</fps></par></gen><gen id=\"1\" state=\"off\"></gen></vid></cShowSel>" +
                                         kTail);

    // Dynamic audio: neither video nor application.
    KelCmcpDynamicAudio audio;
    // Three streams, and policy 0, whose text "loudestSpeaker" is the only one in its list.
    ASSERT_NE(KelCmcpDynamicAudioConstruct(&audio, 3, 0, A()), nullptr);
    // Needed for the result: a selection can hold video, application and audio side by side, as
    // the golden document shows, so the video set earlier would be written along with the audio.
    KelCmcpConferenceShowSelectedDestruct(&sel);
    KelCmcpConferenceShowSelectedConstruct(&sel, A());
    KelCmcpConferenceShowSelectedSetAudio(&sel, &audio);
    KelCmcpCommandBodySetConferenceShowSelected(&body, &sel);
    EXPECT_EQ(WriteOne(&body, true),
              std::string(kHead) + "<cShowSel><aud><ct>3</ct><pl>loudestSpeaker</pl></aud></cShowSel>" + kTail);

    // Join with and without a mesh id; leave without a reason.
    KelCmcpConferenceJoin join;
    ASSERT_NE(KelCmcpConferenceJoinConstruct(&join, "conf-1", A()), nullptr);
    // The old content is released first because constructing treats the body as raw storage, where
    // the Set calls expect one that is already constructed.
    KelCmcpCommandBodyDestruct(&body);
    KelCmcpCommandBodyConstructConferenceJoin(&body, &join, A());
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) + "<cJoin><c>conf-1</c></cJoin>" + kTail);
    KelString mesh;
    KelStringConstructCStr(&mesh, "m-1", A());
    KelCmcpConferenceJoinSetMeshIdWithString_(&join, &mesh);
    KelCmcpCommandBodySetConferenceJoin(&body, &join);
    // The mesh id is optional and follows the conference; the text above shows that an unset one
    // leaves no empty element.
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) + "<cJoin><c>conf-1</c><mid>m-1</mid></cJoin>" + kTail);
    KelCmcpConferenceLeave leave;
    // The reason is not set and no element is written for it. A reason of 0 would be a different
    // statement.
    ASSERT_NE(KelCmcpConferenceLeaveConstruct(&leave, "conf-1", A()), nullptr);
    KelCmcpCommandBodySetConferenceLeave(&body, &leave);
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) + "<cLeave><c>conf-1</c></cLeave>" + kTail);

    // Generic data: source and destination only once set.
    KelCmcpGenericCommand generic;
    // The content has the characters that need care in XML. Written out, "<" becomes &lt;, "&"
    // becomes &amp; and the quotes become &quot;, while ">" stays as it is.
    ASSERT_NE(KelCmcpGenericCommandConstruct(&generic, "a<b>&\"c\"", "KCAP", A()), nullptr);
    KelCmcpCommandBodySetGenericCommand(&body, &generic);
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) +
                                         "<genc protocol=\"KCAP\"><cnt>a&lt;b>&amp;&quot;c&quot;</cnt></genc>" + kTail);
    // The source stays unset, so just the destination joins the protocol; the attributes come in a
    // fixed order with the protocol first.
    KelCmcpGenericCommandSetDestinationAttribute(&generic, "scip:b@x");
    KelCmcpCommandBodySetGenericCommand(&body, &generic);
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) +
                                         "<genc protocol=\"KCAP\" destination=\"scip:b@x\"><cnt>a&lt;b>&amp;&quot;c&quot;"
                                         "</cnt></genc>" +
                                         kTail);

    // These records are released by hand, so each one constructed above needs its line here,
    // including those that were destructed and rebuilt on the way.
    KelCmcpGenericCommandDestruct(&generic);
    KelCmcpConferenceLeaveDestruct(&leave);
    KelStringDestruct(&mesh);
    KelCmcpConferenceJoinDestruct(&join);
    KelCmcpDynamicAudioDestruct(&audio);
    KelVectorDestruct(&list);
    KelCmcpGenerationDestruct(&gens[1]);
    KelCmcpGenerationDestruct(&gens[0]);
    KelCmcpConferenceShowSelectedDestruct(&sel);
    KelCmcpDynamicVideoDestruct(&video);
    KelProtocolResolutionDestruct(&size);
    KelProtocolShowParametersDestruct(&params);
    KelCmcpConferenceShowDestruct(&show);
    KelCmcpCommandBodyDestruct(&body);
}

// Subscribe, unsubscribe and notify as the subscription objects write them;
// a notify's document travels escaped and reads back as the same text, and
// one received as inline markup reads as its XML text too.
TEST_F(KelCmcpMessagesTest, SubscriptionCommandsAndCarriedDocuments) {
    // Shared by subscribe and unsubscribe, which take a pointer and a count, so a call can use the
    // first few entries only.
    KelString resources[3];
    const char *const uris[] = {"scip:c@x", "scip:d@x", "scip:e@x"};
    for (int i = 0; i < 3; ++i) {
        KelStringConstructCStr(&resources[i], uris[i], A());
    }
    KelCmcpSubscribe sub;
    // Three resources become three elements in the array's order, ahead of the package and the
    // duration.
    ASSERT_NE(KelCmcpSubscribeConstruct(&sub, resources, 3, "participant", 3600, A()), nullptr);
    KelCmcpCommandBody body;
    KelCmcpCommandBodyConstructSubscribe(&body, &sub, A());
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) +
                                         "<sub><rsrc>scip:c@x</rsrc><rsrc>scip:d@x</rsrc><rsrc>scip:e@x</rsrc>"
                                         "<pkg>participant</pkg><dur>3600</dur></sub>" +
                                         kTail);
    KelCmcpUnsubscribe unsub;
    // With a count of 1 the other two resources are not written. The compact name is "cUnsub",
    // although subscribe shortens to "sub".
    ASSERT_NE(KelCmcpUnsubscribeConstruct(&unsub, resources, 1, "participant", A()), nullptr);
    KelCmcpCommandBodySetUnsubscribe(&body, &unsub);
    EXPECT_EQ(WriteOne(&body, true),
              std::string(kHead) + "<cUnsub><rsrc>scip:c@x</rsrc><pkg>participant</pkg></cUnsub>" + kTail);
    KelCmcpSubscribe none;
    // A count of 0 is refused even with a good pointer. Nothing is constructed then, so `none` and
    // `noneUnsub` are not destructed at the end.
    EXPECT_EQ(KelCmcpSubscribeConstruct(&none, resources, 0, "participant", 1, A()), nullptr);
    KelCmcpUnsubscribe noneUnsub;
    EXPECT_EQ(KelCmcpUnsubscribeConstruct(&noneUnsub, resources, 0, "participant", A()), nullptr);

    // The document has escapes of its own, in an attribute and in text, to show that carrying it
    // adds a second layer and that reading removes just that one.
    const char event[] = "<content version=\"4\" status=\"full\"><p a=\"x&amp;y\">1 &lt; 2</p></content>";
    KelCmcpNotify notify;
    ASSERT_NE(KelCmcpNotifyConstruct(&notify, "scip:c@x", "participant", event, "7", A()), nullptr);
    KelCmcpCommandBodySetNotify(&body, &notify);
    const std::string wire = WriteOne(&body, true);
    // The escape in x&amp;y becomes x&amp;amp;y on the wire, and &lt; becomes &amp;lt;. The quotes
    // are escaped as well, which is why the inner attributes read version=&quot;4&quot;.
    EXPECT_EQ(wire, std::string(kHead) +
                        "<noti><rsrc>scip:c@x</rsrc><pkg>participant</pkg><evt>&lt;content version=&quot;4&quot; "
                        "status=&quot;full&quot;>&lt;p a=&quot;x&amp;amp;y&quot;>1 &amp;lt; 2&lt;/p>&lt;/content>"
                        "</evt><et>7</et></noti>" +
                        kTail);
    KelCmcpCommands *back = KelCmcpCommandsCreateFromXml(wire.c_str(), A());
    ASSERT_NE(back, nullptr);
    // Exactly one layer is undone: x&amp;amp;y is x&amp;y again and not x&y, which would no longer
    // be valid XML text.
    EXPECT_STREQ(KelCmcpNotifyGetEvent(KelCmcpCommandGetNotify(KelCmcpCommandsGetCommandConst(back)->begin)), event);
    KelCmcpCommandsDestroy(back);
    // Now the event is real markup inside "evt". It must give the same string as the escaped form,
    // so a receiver need not know which way the sender chose.
    const std::string inlined = std::string(kHead) + "<noti><rsrc>r</rsrc><pkg>p</pkg><evt>" + event +
                                "</evt><et>7</et></noti>" + kTail;
    back = KelCmcpCommandsCreateFromXml(inlined.c_str(), A());
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(KelCmcpNotifyGetEvent(KelCmcpCommandGetNotify(KelCmcpCommandsGetCommandConst(back)->begin)), event);
    KelCmcpCommandsDestroy(back);

    KelCmcpNotifyDestruct(&notify);
    KelCmcpUnsubscribeDestruct(&unsub);
    KelCmcpCommandBodyDestruct(&body);
    KelCmcpSubscribeDestruct(&sub);
    // By reference, so that the array's own strings are destructed and not copies of them.
    for (KelString &r : resources) {
        KelStringDestruct(&r);
    }
}

// The replies document the stack builds for incoming commands, and what the
// dialog reads from one.
TEST_F(KelCmcpMessagesTest, RepliesAsTheStackBuildsAndReadsThem) {
    KelProtocolDialogId id;
    KelProtocolDialogIdConstruct(&id, 4, A());
    KelProtocolDialogIdSetRemote(&id, 9);
    KelCmcpReply reply;
    ASSERT_NE(KelCmcpReplyConstruct(&reply, &id, 200, A()), nullptr);
    KelVector_KelCmcpReply list;
    KelVectorConstructDefault(&list, A());
    KelCmcpRepliesContent content;
    // An empty list is a valid choice of the reply alternative; it adds no element to the
    // document.
    ASSERT_NE(KelCmcpRepliesContentConstructReply(&content, &list, A()), nullptr);
    KelCmcpReplies replies;
    ASSERT_NE(KelCmcpRepliesConstruct(&replies, "scip:bob@example.net", &content, KelCmcpRepliesGetVersionNumber(), A()),
              nullptr);
    // No reply at all: "from" alone.
    EXPECT_EQ(EncodeReplies(&replies, false, true), "<replies version=\"5\"><from>scip:bob@example.net</from></replies>");

    ASSERT_TRUE(KelVectorPushBack(&list, &reply));
    // Changed after the first push and before the second. The expected text has 200 and then 470,
    // so the list keeps the value each reply had when it was pushed.
    KelCmcpReplySetResultAttribute(&reply, 470);
    ASSERT_TRUE(KelVectorPushBack(&list, &reply));
    // The list has grown since the content was built from it, and the content changes after the
    // replies record took it. Both are set again, the inner one first.
    KelCmcpRepliesContentSetReply(&content, &list);
    KelCmcpRepliesSetRepliesContent(&replies, &content);
    const std::string wire = EncodeReplies(&replies, false, true);
    EXPECT_EQ(wire,
              "<replies version=\"5\"><from>scip:bob@example.net</from><reply result=\"200\"><dialogId><local>4</local>"
              "<remote>9</remote></dialogId></reply><reply result=\"470\"><dialogId><local>4</local><remote>9</remote>"
              "</dialogId></reply></replies>");
    KelCmcpReplies *back = KelCmcpRepliesCreateFromXml(wire.c_str(), A());
    ASSERT_NE(back, nullptr);
    // Compares the whole record with the one it was written from, so members not looked at one by
    // one below are covered too.
    EXPECT_TRUE(KelCmcpRepliesEqual(back, &replies));
    const KelVector_KelCmcpReply *read = KelCmcpRepliesContentGetReplyConst(KelCmcpRepliesGetRepliesContent(back));
    ASSERT_EQ(KelVectorSize(read), 2u);
    EXPECT_EQ(*KelCmcpReplyGetResultAttribute(&read->begin[1]), 470);
    // Optional members that the wire text lacks read as null, not as defaults: focus flag, error
    // info and body alike.
    EXPECT_EQ(KelCmcpReplyGetIsFocusAttribute(&read->begin[0]), nullptr);
    EXPECT_EQ(KelCmcpReplyGetErrorInfo(&read->begin[0]), nullptr);
    EXPECT_EQ(KelCmcpReplyGetReplyBody(&read->begin[0]), nullptr);
    KelCmcpRepliesDestroy(back);

    // A subscribe acknowledgement: "subAck" holding "dur", while "reply",
    // "errorInfo" and "duration" keep their long names; "authinfo" is "auth".
    KelCmcpSubscribeAck ack;
    // These 60 are the acknowledgement's own duration, apart from the duration of 5 that is set on
    // the reply itself below.
    ASSERT_NE(KelCmcpSubscribeAckConstruct(&ack, 60, A()), nullptr);
    KelCmcpReplyBody body;
    ASSERT_NE(KelCmcpReplyBodyConstructSubscribeAck(&body, &ack, A()), nullptr);
    KelCmcpReplySetReplyBody(&reply, &body);
    KelCmcpReplySetErrorInfo(&reply, "e");
    KelCmcpReplySetDuration(&reply, 5);
    KelProtocolHeaderInfo header;
    // Made from the same dialog id, so replacing the reply's base adds the authentication part and
    // leaves local 4 and remote 9 in place.
    KelProtocolHeaderInfoConstruct(&header, &id, A());
    KelProtocolAuthenticationInfo auth;
    KelProtocolAuthenticationInfoConstruct(&auth, A());
    KelProtocolHeaderInfoSetAuthinfo(&header, &auth);
    KelCmcpReplySetBase_(&reply, &header);
    Output out(A());
    // Encodes a single reply without a document around it, so the element's name has to be given
    // by the caller.
    ASSERT_TRUE(KelCmcpReplyEncode(&reply, "reply", nullptr, nullptr, true, &out.s));
    // The order is fixed by the encoder and not by the calls: header parts first, then error info
    // and duration, and the body last, although the body was set first. The 470 is left over from
    // the change above.
    EXPECT_EQ(out.Text(),
              "<reply result=\"470\"><dialogId><local>4</local><remote>9</remote></dialogId><auth></auth>"
              "<errorInfo>e</errorInfo><duration>5</duration><subAck><dur>60</dur></subAck></reply>");

    // A version mismatch instead of replies.
    KelProtocolVersionMismatch mismatch;
    // The two values are the mismatch's id and the version it reports as current.
    KelProtocolVersionMismatchConstruct(&mismatch, "1", 5, A());
    // Replaces the reply alternative: the replies set before are no longer written, and the getter
    // for them gives null below.
    KelCmcpRepliesContentSetVersionMismatch(&content, &mismatch);
    KelCmcpRepliesSetRepliesContent(&replies, &content);
    EXPECT_EQ(EncodeReplies(&replies, false, true),
              "<replies version=\"5\"><from>scip:bob@example.net</from><verMis id=\"1\" currentVersion=\"5\"></verMis>"
              "</replies>");
    EXPECT_EQ(KelCmcpRepliesContentGetReply(&content), nullptr);
    ASSERT_NE(KelCmcpRepliesContentGetVersionMismatch(&content), nullptr);
    EXPECT_EQ(*KelProtocolVersionMismatchGetCurrentVersionAttribute(KelCmcpRepliesContentGetVersionMismatch(&content)),
              5u);
    // With the namespace flag only the root carries the prefix.
    EXPECT_EQ(EncodeReplies(&replies, true, false),
              "<KelCmcp:replies xmlns:KelCmcp=\"http://talvo.example.net/ns/KelCmcp.xsd\" version=\"5\"><from>"
              "scip:bob@example.net</from><versionMismatch id=\"1\" currentVersion=\"5\"></versionMismatch>"
              "</KelCmcp:replies>");

    // The local records are released in reverse order of their first construction, the dialog id
    // last as the others were built from it.
    KelProtocolVersionMismatchDestruct(&mismatch);
    KelProtocolAuthenticationInfoDestruct(&auth);
    KelProtocolHeaderInfoDestruct(&header);
    KelCmcpReplyBodyDestruct(&body);
    KelCmcpSubscribeAckDestruct(&ack);
    KelCmcpRepliesDestruct(&replies);
    KelCmcpRepliesContentDestruct(&content);
    KelVectorDestruct(&list);
    KelCmcpReplyDestruct(&reply);
    KelProtocolDialogIdDestruct(&id);
}

TEST_F(KelCmcpMessagesTest, ChoiceSelectorsAndTheirNames) {
    // Indexed by selector value. The first and last entries lie outside the valid range 1 to 12
    // and must give the fallback text, not a neighbour's name.
    const char *const commandNames[] = {
        "Unknown enum",
        "KELCMCPCOMMANDBODY_conferenceJoin",
        "KELCMCPCOMMANDBODY_conferenceAccept",
        "KELCMCPCOMMANDBODY_conferenceReject",
        "KELCMCPCOMMANDBODY_conferenceShow",
        "KELCMCPCOMMANDBODY_conferenceShowSelected",
        "KELCMCPCOMMANDBODY_conferenceLeave",
        "KELCMCPCOMMANDBODY_conferenceRefer",
        "KELCMCPCOMMANDBODY_subscribe",
        "KELCMCPCOMMANDBODY_unsubscribe",
        "KELCMCPCOMMANDBODY_notify",
        "KELCMCPCOMMANDBODY_genericCommand",
        "KELCMCPCOMMANDBODY_unparsed",
        "Unknown enum",
    };
    // Runs over the table's 14 entries, 0 to 13, so an added name widens the check by itself.
    for (KelUint32 i = 0; i < sizeof(commandNames) / sizeof(commandNames[0]); ++i) {
        EXPECT_STREQ(KelCmcpCommandBodyEnumsToCStr(i), commandNames[i]) << i;
    }
    // Both of these choices have two alternatives, so 1 and 2 are named, and 0 and 3 check the
    // edges on either side.
    const struct {
        const char *(*toStr)(KelUint32);
        const char *names[4];
    } choices[] = {
        {KelCmcpReplyBodyEnumsToCStr,
         {"Unknown enum", "KELCMCPREPLYBODY_subscribeAck", "KELCMCPREPLYBODY_unparsed", "Unknown enum"}},
        {KelCmcpRepliesContentEnumsToCStr,
         {"Unknown enum", "KELCMCPREPLIESCONTENT_reply", "KELCMCPREPLIESCONTENT_versionMismatch", "Unknown enum"}},
    };
    for (const auto &choice : choices) {
        for (KelUint32 i = 0; i < 4; ++i) {
            EXPECT_STREQ(choice.toStr(i), choice.names[i]) << i;
        }
    }

    // An empty body writes the command's header only; a kept element is
    // written back unchanged in the command element's place.
    KelCmcpCommandBody body;
    KelCmcpCommandBodyConstructDefaultInternal_(&body, A());
    // The encoder accepts a command without content, but the reader does not: this shape is among
    // the documents refused for missing children.
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) + kTail);
    // The text is taken as finished XML and is not escaped again, unlike the content of a generic
    // command.
    KelCmcpCommandBodySetUnparsed(&body, "<x a=\"1\">y</x>");
    EXPECT_EQ(WriteOne(&body, true), std::string(kHead) + "<x a=\"1\">y</x>" + kTail);
    KelCmcpCommandBodyDestruct(&body);
}

// Enumeration texts as written and read: exact matches only; a value outside
// the list has no text and is written empty.
TEST_F(KelCmcpMessagesTest, EnumerationTexts) {
    // The position in each list is the numeric value, so the order of the texts matters as much as
    // their spelling.
    const struct {
        const char *(*toStr)(KelUint);
        std::vector<const char *> texts;
    } enums[] = {
        {KelCmcpStreamStateToCStr, {"on", "off", "auto"}},
        {KelCmcpGenerationStateToCStr, {"on", "off"}},
        {KelCmcpSelfViewPolicyToCStr, {"Show Self", "Hide Self", "Show Self If No Other"}},
        {KelCmcpDynamicViewPolicyToCStr, {"Show If Not Statically Viewed", "Show Even If Statically Viewed"}},
        {KelCmcpDynamicAudioStreamSelectionPolicyToCStr, {"loudestSpeaker"}},
    };
    for (const auto &e : enums) {
        for (KelUint i = 0; i < e.texts.size(); ++i) {
            EXPECT_STREQ(e.toStr(i), e.texts[i]);
        }
        // The first value past the end. For the generation state that is 2, although 2 is a valid
        // stream state, "auto": the two lists are separate despite their common texts.
        EXPECT_STREQ(e.toStr(static_cast<KelUint>(e.texts.size())), "ERROR!");
    }

    // A text that does not match still reads without an error and leaves 3, one past the three
    // entries that both lists have. The rows try a different case, extra spaces and an empty text.
    const struct {
        const char *state;
        const char *policy;
        KelUint stateValue;  // 3: no match
        KelUint policyValue;
    } reads[] = {
        {"auto", "Show Self If No Other", 2, 2},
        {"off", "Hide Self", 1, 1},
        {"Auto", "hide self", 3, 3},
        {" on", "Show  Self", 3, 3},
        {"", "", 3, 3},
    };
    for (const auto &r : reads) {
        // Two commands in one document, to read an element's enumeration and an attribute's in one
        // go: kHead opens the first command and kTail closes the second.
        const std::string doc = std::string(kHead) + "<cShow><sid>1</sid><state>" + r.state +
                                "</state></cShow></command><command><dialogId><local>2</local></dialogId><cShowSel>"
                                "<vid policy=\"" +
                                r.policy + "\"></vid></cShowSel>" + kTail;
        KelCmcpCommands *c = KelCmcpCommandsCreateFromXml(doc.c_str(), A());
        ASSERT_NE(c, nullptr) << doc;
        const KelCmcpCommand *commands = KelCmcpCommandsGetCommandConst(c)->begin;
        EXPECT_EQ(*KelCmcpConferenceShowGetState(KelCmcpCommandGetConferenceShow(&commands[0])), r.stateValue)
            << r.state;
        const KelCmcpDynamicVideo *video =
            KelCmcpConferenceShowSelectedGetVideo(KelCmcpCommandGetConferenceShowSelected(&commands[1]));
        ASSERT_NE(KelCmcpDynamicVideoGetPolicyAttribute(video), nullptr);
        EXPECT_EQ(*KelCmcpDynamicVideoGetPolicyAttribute(video), r.policyValue) << r.policy;
        // In the table, the rows with an unmatched state also have an unmatched policy, so one
        // condition serves both checks.
        if (r.stateValue == 3) {
            const std::string out = EncodeCommands(c, false, true);
            // The unmatched value goes out as an empty text; neither the original spelling nor the
            // "ERROR!" of the text function reaches the document.
            EXPECT_NE(out.find("<state></state>"), std::string::npos) << out;
            EXPECT_NE(out.find("<vid policy=\"\">"), std::string::npos) << out;
        }
        KelCmcpCommandsDestroy(c);
    }
}

// Values as the reader takes them: no range checks, numbers in any C base,
// the signed version and reason kept as written.
TEST_F(KelCmcpMessagesTest, ValuesAsRead) {
    // The local ids are written as 0x10 and 010, hexadecimal and octal, and must read as 16 and 8.
    // The generation id is the largest 32-bit value, and the atomic attribute is a plain 7.
    const std::string doc =
        "<commands atomic=\"7\" version=\"-5\"><from>f</from><command><dialogId><local>0x10</local></dialogId>"
        "<cLeave><c>c</c><rsn>-1</rsn></cLeave></command><command><dialogId><local>010</local></dialogId>"
        "<cShowSel><vid><gen id=\"4294967295\" state=\"on\"></gen></vid></cShowSel></command></commands>";
    KelCmcpCommands *c = KelCmcpCommandsCreateFromXml(doc.c_str(), A());
    ASSERT_NE(c, nullptr);
    // A foreign version does not keep a document from being read; checking it is a separate step
    // for whoever reads it.
    EXPECT_FALSE(KelCmcpCommandsCheckVersion(c));
    EXPECT_EQ(*KelCmcpCommandsGetAtomicAttribute(c), 7u);
    const KelCmcpCommand *commands = KelCmcpCommandsGetCommandConst(c)->begin;
    EXPECT_EQ(*KelProtocolDialogIdGetLocal(KelProtocolHeaderInfoGetDialogId(KelCmcpCommandGetBase_(&commands[1]))), 8u);
    // Numbers are written in decimal, so 0x10 becomes 16 and 010 becomes 8. The text differs from
    // the input here, which the round-trip helpers would not accept.
    EXPECT_EQ(EncodeCommands(c, false, true),
              "<commands atomic=\"7\" version=\"-5\"><from>f</from><command><dialogId><local>16</local></dialogId>"
              "<cLeave><c>c</c><rsn>-1</rsn></cLeave></command><command><dialogId><local>8</local></dialogId>"
              "<cShowSel><vid><gen id=\"4294967295\" state=\"on\"></gen></vid></cShowSel></command></commands>");
    KelCmcpCommandsDestroy(c);
}

TEST_F(KelCmcpMessagesTest, RefusedDocuments) {
    // Whole documents, each refused for the reason noted with it; the last two are cut short and
    // empty. The result is null in all cases, never a partly filled record.
    const char *const bad[] = {
        // no version on the root
        "<commands><from>f</from><command><dialogId><local>1</local></dialogId><cAcc/></command></commands>",
        // generic command without its protocol
        "<commands version=\"5\"><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<genc><cnt>x</cnt></genc></command></commands>",
        // a generation without its id, and one without its state
        "<commands version=\"5\"><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<cShowSel><vid><gen state=\"on\"/></vid></cShowSel></command></commands>",
        "<commands version=\"5\"><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<cShowSel><vid><gen id=\"1\"/></vid></cShowSel></command></commands>",
        // an undeclared element inside the show parameters' resolution
        "<commands version=\"5\"><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<cShow><sid>1</sid><state>on</state><p><ws><w>1</w><h>2</h><d>3</d></ws></p></cShow></command></commands>",
        // a command before the sender's URI
        "<commands version=\"5\"><command><dialogId><local>1</local></dialogId><cAcc/></command><from>f</from>"
        "</commands>",
        "<commands version=\"5\"><from>f</from>",
        "",
    };
    for (const char *doc : bad) {
        EXPECT_EQ(KelCmcpCommandsCreateFromXml(doc, A()), nullptr) << doc;
    }
    // In order: no version on the root, a reply without its result, an element that is neither
    // reply nor version mismatch, and a mismatch without its id. Unlike a command's body, the
    // replies' content keeps no foreign element.
    const char *const badReplies[] = {
        "<replies><from>f</from><reply result=\"200\"><dialogId><local>1</local></dialogId></reply></replies>",
        "<replies version=\"5\"><from>f</from><reply><dialogId><local>1</local></dialogId></reply></replies>",
        "<replies version=\"5\"><from>f</from><x/></replies>",
        "<replies version=\"5\"><from>f</from><verMis currentVersion=\"5\"/></replies>",
    };
    for (const char *doc : badReplies) {
        EXPECT_EQ(KelCmcpRepliesCreateFromXml(doc, A()), nullptr) << doc;
    }
    EXPECT_EQ(KelCmcpCommandsCreateFromXml(nullptr, A()), nullptr);
    EXPECT_EQ(KelCmcpCommandsCreateFromXml("<commands version=\"5\"/>", nullptr), nullptr);
    EXPECT_EQ(KelCmcpRepliesCreateFromXml(nullptr, A()), nullptr);
    // 22 is the length of the text without its terminating null.
    EXPECT_EQ(KelCmcpRepliesCreateFromXmlWithLength("<replies version=\"5\"/>", 22, nullptr), nullptr);

    // The command passed below is properly constructed, so it is the count of 0 that gets the
    // document refused.
    KelProtocolDialogId id;
    KelProtocolDialogIdConstruct(&id, 1, A());
    KelCmcpCommandBody body;
    KelCmcpCommandBodyConstructDefaultInternal_(&body, A());
    KelCmcpCommand command;
    KelCmcpCommandConstruct(&command, &id, &body, A());
    KelCmcpCommands none;
    EXPECT_EQ(KelCmcpCommandsConstruct(&none, "f", &command, 0, 5, A()), nullptr);
    // Only the command and its parts are released, as the refused document was never constructed.
    KelCmcpCommandDestruct(&command);
    KelCmcpCommandBodyDestruct(&body);
    KelProtocolDialogIdDestruct(&id);
}

// Required children that never come, at the end of their parent or before
// a later child inside a command's content, fail the document.
TEST_F(KelCmcpMessagesTest, MissingRequiredChildrenAreRefused) {
    // The rows are assembled from these two pieces, which are valid in themselves, so what follows
    // them decides the outcome.
    const std::string head = "<commands version=\"5\"><from>f</from>";
    const std::string cmd = "<command><dialogId><local>1</local></dialogId>";
    // In order, these lack: a command, the command's content, a resource, a duration, a state, the
    // audio policy and the eTag. The missing resource is the case where a later child arrives
    // first, the others are noticed when the parent ends.
    const std::string bad[] = {
        head + "</commands>",
        head + cmd + "</command></commands>",
        head + cmd + "<sub><pkg>p</pkg><dur>1</dur></sub></command></commands>",
        head + cmd + "<sub><rsrc>r</rsrc><pkg>p</pkg></sub></command></commands>",
        head + cmd + "<cShow><sid>1</sid></cShow></command></commands>",
        head + cmd + "<cShowSel><aud><ct>1</ct></aud></cShowSel></command></commands>",
        head + cmd + "<noti><rsrc>r</rsrc><pkg>p</pkg><evt></evt></noti></command></commands>",
    };
    for (const std::string &doc : bad) {
        EXPECT_EQ(KelCmcpCommandsCreateFromXml(doc.c_str(), A()), nullptr) << doc;
    }
    // The same rule inside a reply: an acknowledgement has to carry its duration.
    EXPECT_EQ(KelCmcpRepliesCreateFromXml("<replies version=\"5\"><from>f</from><reply result=\"200\"><dialogId>"
                                          "<local>1</local></dialogId><subAck></subAck></reply></replies>",
                                          A()),
              nullptr);
}

TEST_F(KelCmcpMessagesTest, VersionChecks) {
    // The number is compared and not its spelling, so 0x5 passes. A newer version is refused just
    // like an older one, and -5 does not pass for 5.
    const struct {
        const char *version;
        bool ok;
    } cases[] = {{"5", true}, {"0x5", true}, {"4", false}, {"6", false}, {"0", false}, {"-5", false}};
    for (const auto &c : cases) {
        // Apart from the version the document is valid, so the check's answer depends on nothing
        // else.
        const std::string doc = std::string("<commands version=\"") + c.version +
                                "\"><from>f</from><command><dialogId><local>1</local></dialogId><cAcc/></command>"
                                "</commands>";
        KelCmcpCommands *commands = KelCmcpCommandsCreateFromXml(doc.c_str(), A());
        // Parsing has to succeed for the wrong versions as well, since the check needs a record to
        // look at.
        ASSERT_NE(commands, nullptr) << c.version;
        EXPECT_EQ(static_cast<bool>(KelCmcpCommandsCheckVersion(commands)), c.ok) << c.version;
        EXPECT_EQ(KelCmcpCommandsGetAtomicAttribute(commands), nullptr);  // the reader applies the default
        KelCmcpCommandsDestroy(commands);
        const std::string reply = std::string("<replies version=\"") + c.version +
                                  "\"><from>f</from><verMis id=\"1\" currentVersion=\"5\"/></replies>";
        KelCmcpReplies *replies = KelCmcpRepliesCreateFromXml(reply.c_str(), A());
        ASSERT_NE(replies, nullptr) << c.version;
        EXPECT_EQ(static_cast<bool>(KelCmcpRepliesCheckVersion(replies)), c.ok) << c.version;
        KelCmcpRepliesDestroy(replies);
    }
    // No document counts as a wrong version, so a caller can check the result of a failed parse
    // directly.
    EXPECT_FALSE(KelCmcpCommandsCheckVersion(nullptr));
    EXPECT_FALSE(KelCmcpRepliesCheckVersion(nullptr));
    // The literal documents and expected texts spell out version 5; a new number here means
    // changing them as well.
    EXPECT_EQ(KelCmcpCommandsGetVersionNumber(), 5);
    EXPECT_EQ(KelCmcpRepliesGetVersionNumber(), 5);
}

// A document that cannot be written whole is reported as a failure, also
// when the failing part is one command or one reply of the list.
TEST_F(KelCmcpMessagesTest, EncodingFailsWhenTheOutputCannotGrow) {
    const std::string doc = Golden("commands-all.xml")[0];
    KelCmcpCommands *c = KelCmcpCommandsCreateFromXml(doc.c_str(), A());
    ASSERT_NE(c, nullptr);
    size_t failures = 0;
    // A higher n lets the encoder get further before an allocation is refused, so the failure
    // falls into different parts of the document.
    for (size_t n = 1; n < 64; ++n) {
        // A new output for each round, so text from an interrupted attempt cannot mix with the
        // next one. It is built before the failure is armed.
        Output out(A());
        alloc.FailNth(n, true);
        const KelBool ok = KelCmcpCommandsEncodeRoot(c, false, false, &out.s);
        // Disarmed before the checks, so they and the next round's output run with a working
        // allocator.
        alloc.FailNone();
        if (!ok) {
            ++failures;
        } else {
            // Success must mean the complete text: a shortened document reported as written would
            // fail here.
            EXPECT_EQ(out.Text(), doc) << n;
        }
    }
    // Makes sure that the injection interrupted the encoder at least once; otherwise the test
    // would pass without having tried a failure.
    EXPECT_GT(failures, 0u);
    KelCmcpCommandsDestroy(c);
}

// A record no root uses still has the common operations.
TEST_F(KelCmcpMessagesTest, StaticStreamRecord) {
    KelCmcpStaticStream stream;
    // A value above the signed 32-bit range, which must be written as 3735928559 and not as a
    // negative number.
    ASSERT_NE(KelCmcpStaticStreamConstruct(&stream, 0xdeadbeef, A()), nullptr);
    KelVector_KelString raw;
    KelVectorConstructDefault(&raw, A());
    KelString item;
    KelStringConstructCStr(&item, "<x>1</x>", A());
    ASSERT_TRUE(KelVectorPushBack(&raw, &item));
    // Kept items are a list of XML texts; they are written after the known member, unchanged and
    // without further escaping.
    KelCmcpStaticStreamSetUnparsedWithString_(&stream, &raw);
    KelCmcpStaticStream copy;
    // The copy is what gets encoded below, so the expected text also proves that copying took
    // along both the number and the kept items.
    ASSERT_NE(KelCmcpStaticStreamConstructCopy(&copy, &stream), nullptr);
    Output out(A());
    ASSERT_TRUE(KelCmcpStaticStreamEncode(&copy, "staticStream", nullptr, nullptr, true, &out.s));
    EXPECT_EQ(out.Text(), "<staticStream><ssrc>3735928559</ssrc><x>1</x></staticStream>");
    // Copy and original are destructed separately, as each was constructed on its own.
    KelCmcpStaticStreamDestruct(&copy);
    KelCmcpStaticStreamDestruct(&stream);
    KelStringDestruct(&item);
    KelVectorDestruct(&raw);
}

// SetUp has already started the module, so this start makes two, and the stop at the end leaves
// one for TearDown to take back. If the starts were not counted, the inner stop would shut the
// module down early.
TEST_F(KelCmcpMessagesTest, InitializationIsCounted) {
    ASSERT_TRUE(KelCmcpInitialize());
    // The other module is started and stopped while this one is running, so both have to tolerate
    // the overlap, whichever order their starts and stops come in here.
    ASSERT_TRUE(KelScelInitialize());
    KelScelUninitialize();
    KelCmcpUninitialize();
}

}  // namespace
