// The portal's SOAP answers: every one of the 71 body answers read from a
// portal's document and written back (with and without the namespace),
// checked against the schema (xmllint) and an independent reader (python's
// xml.etree); envelopes and faults as portals write them; the reading rules
// of numbers, flags, enumerations and unknown content; allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXmlBindingFixture.h"
#include "Kel/Testing/KelTestXmlDocuments.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Products/Common/KcsoapClient/Kcsoap.h"

namespace {

// Drives the SOAP answer binding from text to record and back, on documents built from small
// string helpers or read from the golden files beside the test. A document goes through Parse, its
// answer is picked by the selector or a getter on the body, and Encode's text is compared with the
// expected one. Two tables, one of body answers and one of fault details, tie a name to a getter
// by position, and that position plus one must be the selector. What Parse returns is released
// with Destroy, while records built on the stack are ended with Destruct. The tests share no
// records, only these tables, the constants and the fixture's allocator.
std::string Here() { return KelTestFolderOf(__FILE__); }
// The path is relative to the folder of this source file, so the schema has to stay in the Schema
// folder next to the Tests folder.
std::string Xsd() { return Here() + "/../Schema/Kcsoap.xsd"; }

// One answer of the body choice: its element name and its getter on the body.
struct Row {
    // The name exactly as it stands in the XML, letter case included. A few answers start with a
    // small letter, such as getLoginAndWelcomeBannerResponse, while their getters start with a
    // capital.
    const char *element;
    // Returns an untyped pointer so that getters with different result types fit in one table. The
    // tests need from it no more than whether the answer is present.
    std::function<const void *(const KcsoapResponses *)> get;
};
// Takes the element and the getter suffix separately because they can differ in the first letter:
// getLoginAndWelcomeBannerResponse is read through
// KcsoapResponsesGetGetLoginAndWelcomeBannerResponse. The element is turned into text with #, the
// suffix is pasted into the function name.
#define ROW(Element, Alt) {#Element, [](const KcsoapResponses *b) -> const void * { return KcsoapResponsesGet##Alt(b); }}

// The order of the rows carries meaning: row i must be the answer with selector i + 1, and
// document i of the golden files must hold that same answer. LogInResponse is the sixth row, so
// its selector is 6, Fault is 11 and LogInTypeResponse, the last, is 71. Inserting or moving a row
// shifts the expected selector of those after it.
const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        ROW(ClientVersionResponse, ClientVersionResponse),
        ROW(BrowserAccessKeyResponse, BrowserAccessKeyResponse),
        ROW(JoinConferenceResponse, JoinConferenceResponse),
        ROW(JoinIPCConferenceResponse, JoinIPCConferenceResponse),
        ROW(StartMyConferenceResponse, StartMyConferenceResponse),
        ROW(LogInResponse, LogInResponse),
        ROW(LinkEndpointResponse, LinkEndpointResponse),
        ROW(LogInAsGuestResponse, LogInAsGuestResponse),
        ROW(LinkEndpointToGuestResponse, LinkEndpointToGuestResponse),
        ROW(GuestJoinConferenceResponse, GuestJoinConferenceResponse),
        ROW(Fault, Fault),
        ROW(SearchResponse, SearchResponse),
        ROW(DirectCallResponse, DirectCallResponse),
        ROW(SearchMyContactsResponse, SearchMyContactsResponse),
        ROW(MyAccountResponse, MyAccountResponse),
        ROW(AddToMyContactsResponse, AddToMyContactsResponse),
        ROW(RemoveFromMyContactsResponse, RemoveFromMyContactsResponse),
        ROW(SearchByEntityIDResponse, SearchByEntityIDResponse),
        ROW(GetEntityByEntityIDResponse, GetEntityByEntityIDResponse),
        ROW(InviteToConferenceResponse, InviteToConferenceResponse),
        ROW(GetParticipantsResponse, GetParticipantsResponse),
        ROW(CreateRoomResponse, CreateRoomResponse),
        ROW(DeleteRoomResponse, DeleteRoomResponse),
        ROW(CreateRoomPINResponse, CreateRoomPINResponse),
        ROW(RemoveRoomPINResponse, RemoveRoomPINResponse),
        ROW(LockRoomResponse, LockRoomResponse),
        ROW(UnlockRoomResponse, UnlockRoomResponse),
        ROW(LogOutResponse, LogOutResponse),
        ROW(LeaveConferenceResponse, LeaveConferenceResponse),
        ROW(GetPortalVersionResponse, GetPortalVersionResponse),
        ROW(MuteAudioResponse, MuteAudioResponse),
        ROW(UnmuteAudioResponse, UnmuteAudioResponse),
        ROW(StartVideoResponse, StartVideoResponse),
        ROW(StopVideoResponse, StopVideoResponse),
        ROW(GetUserNameResponse, GetUserNameResponse),
        ROW(GetEntityByRoomKeyResponse, GetEntityByRoomKeyResponse),
        ROW(CreateRoomURLResponse, CreateRoomURLResponse),
        ROW(RemoveRoomURLResponse, RemoveRoomURLResponse),
        ROW(UpdatePasswordResponse, UpdatePasswordResponse),
        ROW(CreateWebcastURLResponse, CreateWebcastURLResponse),
        ROW(RemoveWebcastURLResponse, RemoveWebcastURLResponse),
        ROW(GetWebcastURLResponse, GetWebcastURLResponse),
        ROW(CreateWebcastPINResponse, CreateWebcastPINResponse),
        ROW(RemoveWebcastPINResponse, RemoveWebcastPINResponse),
        ROW(CreateModeratorPINResponse, CreateModeratorPINResponse),
        ROW(RemoveModeratorPINResponse, RemoveModeratorPINResponse),
        ROW(CreateScheduledRoomResponse, CreateScheduledRoomResponse),
        ROW(GetInviteContentResponse, GetInviteContentResponse),
        ROW(GetConferenceIDResponse, GetConferenceIDResponse),
        ROW(GenerateAuthTokenResponse, GenerateAuthTokenResponse),
        ROW(GetPortalFeaturesResponse, GetPortalFeaturesResponse),
        ROW(getLoginAndWelcomeBannerResponse, GetLoginAndWelcomeBannerResponse),
        ROW(GetModeratorURLWithTokenResponse, GetModeratorURLWithTokenResponse),
        ROW(StartRecordingResponse, StartRecordingResponse),
        ROW(StopRecordingResponse, StopRecordingResponse),
        ROW(PauseRecordingResponse, PauseRecordingResponse),
        ROW(ResumeRecordingResponse, ResumeRecordingResponse),
        ROW(RoomAccessOptionsResponse, RoomAccessOptionsResponse),
        ROW(GetRecordingProfilesResponse, GetRecordingProfilesResponse),
        ROW(PortalPrefixResponse, PortalPrefixResponse),
        ROW(RaiseHandResponse, RaiseHandResponse),
        ROW(UnraiseHandResponse, UnraiseHandResponse),
        ROW(SetEndpointDetailsResponse, SetEndpointDetailsResponse),
        ROW(LogoutAllOtherSessionsResponse, LogoutAllOtherSessionsResponse),
        ROW(GetChangePasswordHtmlUrlWithTokenResponse, GetChangePasswordHtmlUrlWithTokenResponse),
        ROW(disconnectConferenceAllResponse, DisconnectConferenceAllResponse),
        ROW(muteAudioServerAllResponse, MuteAudioServerAllResponse),
        ROW(muteAudioClientAllResponse, MuteAudioClientAllResponse),
        ROW(muteVideoServerAllResponse, MuteVideoServerAllResponse),
        ROW(muteVideoClientAllResponse, MuteVideoClientAllResponse),
        ROW(LogInTypeResponse, LogInTypeResponse),
    };
    return rows;
}
#undef ROW

// The detail kinds of a fault, with their getters on the detail.
struct DetailKind {
    const char *element;
    // The full name of the selector constant as the binding spells it. It is stored rather than
    // derived, unlike the names of the body answers, which SelectorName works out.
    const char *constant;
    // These getters share one result type, since the detail kinds carry the same error message
    // record. The tests can therefore read the message through the table and not just check for
    // presence.
    std::function<const KcsoapErrorMessageParam *(const KcsoapDetailParam *)> get;
};
// The second argument is the element name with a small first letter, used for the constant. The
// first serves both as the XML name and as the getter suffix.
#define KIND(Element, lower) \
    {#Element, "KELXSDCHOICEKCSOAPDETAILPARAM_" #lower, [](const KcsoapDetailParam *d) { return KcsoapDetailParamGet##Element(d); }}
// Ordered by selector as the answers are: entry k has selector k + 1, so GeneralFault is 2.
// WrongPinFault (4) and WrongPINFault (5) differ in letter case alone and are two separate kinds,
// so neither may be dropped as a duplicate.
const std::vector<DetailKind> &DetailKinds() {
    static const std::vector<DetailKind> kinds = {
        KIND(InvalidArgumentFault, invalidArgumentFault),
        KIND(GeneralFault, generalFault),
        KIND(ConferenceLockedFault, conferenceLockedFault),
        KIND(WrongPinFault, wrongPinFault),
        KIND(WrongPINFault, wrongPINFault),
        KIND(ResourceNotAvailableFault, resourceNotAvailableFault),
        KIND(AccessRestrictedFault, accessRestrictedFault),
        KIND(EndpointNotBoundFault, endpointNotBoundFault),
        KIND(RoomIsFullFault, roomIsFullFault),
        KIND(ControlMeetingFault, controlMeetingFault),
        KIND(PrefixNotConfiguredFault, prefixNotConfiguredFault),
    };
    return kinds;
}
#undef KIND

// Binds the prefixes soapenv and xsd and no others. An element with prefix ns2 placed inside must
// bring its own declaration, which is what kNs2 is for.
const std::string kPortalOpen =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soapenv:Body>";
const std::string kPortalClose = "</soapenv:Body></soapenv:Envelope>";
// Starts with a space because it is appended straight after an element name.
const std::string kNs2 = " xmlns:ns2=\"http://portal.example.net/services/v1_1\"";

// An answer as a portal writes it: the element with prefix ns2 in a SOAP body.
std::string Answer(const std::string &element, const std::string &content, const std::string &attrs = "") {
    // The attributes go directly behind the namespace declaration, so a caller's attrs text has to
    // begin with a space, as in " a=\"1\"". The content is inserted as it is, with no escaping: a
    // caller writes &amp; or &gt; itself where the document needs one.
    return kPortalOpen + "<ns2:" + element + kNs2 + attrs + ">" + content + "</ns2:" + element + ">" + kPortalClose;
}
// Unlike the other answers, a fault belongs to the SOAP envelope's namespace and so takes the
// prefix soapenv. The content sits in it without ns2 being declared, so a detail kind with that
// prefix must declare it on its own element.
std::string Fault(const std::string &content) {
    return kPortalOpen + "<soapenv:Fault>" + content + "</soapenv:Fault>" + kPortalClose;
}
// What the binding writes for an answer without the namespace.
std::string Bare(const std::string &element, const std::string &content) {
    // Has no place for attributes. Expected texts with a kept attribute are therefore written out
    // in full where they are needed.
    return "<Envelope><Body><" + element + ">" + content + "</" + element + "></Body></Envelope>";
}

// Lowers the first letter of the element and leaves the rest: LogInTypeResponse gives
// KELXSDCHOICEKCSOAPRESPONSES_logInTypeResponse. An element that already starts with a small
// letter passes unchanged. The name must not be empty, since its first character is rewritten.
std::string SelectorName(const char *element) {
    std::string name = element;
    // std::tolower is defined for values of unsigned char and EOF, so a plain char that might be
    // negative is converted first.
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "KELXSDCHOICEKCSOAPRESPONSES_" + name;
}

// Binds the shared XML fixture to the envelope record with its parse and encode functions. The
// tests take Parse, Encode and the allocator alloc from it. Records built by hand use the same
// allocator, so a refusal set on alloc reaches them as well.
class KcsoapTest : public KelTestXmlBindingFixture<KcsoapResponseBody, KcsoapResponseBodyCreateFromXmlWithLength,
                                                   KcsoapResponseBodyEncodeRoot> {
  protected:
    // Writes one record on its own, outside an envelope. Encode works on a whole
    // KcsoapResponseBody and so cannot be used for an answer that a test has constructed directly.
    std::string EncodeRecordText(const KcsoapGetPortalFeaturesResponseParam *r) {
        KelTestOutput out(alloc.Get());
        EXPECT_TRUE(KcsoapGetPortalFeaturesResponseParamEncode(r, "GetPortalFeaturesResponse", nullptr, nullptr, false,
                                                               &out.s));
        return out.Text();
    }
    static const KcsoapResponses *Body(const KcsoapResponseBody *m) { return KcsoapResponseBodyGetBody(m); }
    // The number of the answer the body holds: 0 when it holds none, otherwise the row's position
    // in Rows() plus one. It is cast to int so that it compares with the plain numbers in the
    // tables, where -1 stands for a failed parse.
    static int Selector(const KcsoapResponseBody *m) {
        return static_cast<int>(KelXsdChoiceKcsoapResponsesGetSelector(KcsoapResponsesGetC0(Body(m))));
    }
};

// The namespaced form of a bare envelope.
std::string WithNamespace(const std::string &bare) {
    // The two tags are matched literally, so the input must have an envelope without attributes.
    // With a kept attribute the text would start with <Envelope unparsedAttr= and the check below
    // would report it.
    const std::string open = "<Envelope>", close = "</Envelope>";
    // A non-fatal check, since the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(bare.compare(0, open.size(), open), 0) << bare;
    // Exchanges the outer tags and keeps what lies between them. For
    // <Envelope><Body></Body></Envelope>, 34 characters long, it drops 10 in front and 11 at the
    // end and keeps the 13 of <Body></Body>. The inner elements get no prefix: the binding puts
    // one on the envelope alone.
    return std::string("<Kcsoap:Envelope xmlns:Kcsoap=\"") + kKcsoapNamespace + "\">" +
           bare.substr(open.size(), bare.size() - open.size() - close.size()) + "</Kcsoap:Envelope>";
}

// The golden answers declare the prefix x of their unknown children on the
// envelope; the raw text of those children carries the declaration along, so
// the rewrite is namespace-well-formed as it stands.

// Every answer, in a full form (every optional member, repeated elements
// twice, unknown children and attributes where the type keeps them, a
// header) and a minimal one: it reads as its own row and no other, and writes
// back in both forms to text that reads to an equal record and writes again
// byte for byte; the namespaced text is valid against the schema.
TEST_F(KcsoapTest, EveryAnswerReadsAsItsRowAndWritesBack) {
    // Both sizes are asserted before the loops because one index runs over the documents and the
    // rows together. A file with a document too many would otherwise read past the end of the
    // table.
    ASSERT_EQ(Rows().size(), 71u);
    std::vector<std::string> written;
    for (const char *file : {"Full.txt", "Minimal.txt"}) {
        const std::vector<std::string> docs = KelTestGoldenDocuments(Here(), file);
        ASSERT_EQ(docs.size(), 71u);
        for (size_t i = 0; i < docs.size(); ++i) {
            // Names the file and the answer in a failure message, which would otherwise show just
            // the line inside the loop.
            SCOPED_TRACE(std::string(file) + " " + Rows()[i].element);
            KcsoapResponseBody *m = Parse(docs[i]);
            ASSERT_NE(m, nullptr);
            // Documents and rows are matched by position. This fails for a document out of order
            // in the golden file just as it does for a wrong selector in the binding.
            EXPECT_EQ(Selector(m), static_cast<int>(i + 1));
            // The right-hand side is a std::string, so the characters are compared and not the two
            // addresses.
            EXPECT_EQ(KelXsdChoiceKcsoapResponsesEnumsToCStr(static_cast<KelUint32>(i + 1)),
                      SelectorName(Rows()[i].element));
            // Asks the getters of the whole table, not just the expected one. A getter that
            // ignored the selector and handed out another answer's storage would show up here as a
            // second non-null result.
            for (size_t j = 0; j < Rows().size(); ++j) {
                EXPECT_EQ(Rows()[j].get(Body(m)) != nullptr, i == j) << Rows()[j].element;
            }
            // The header is part of the full form and missing in the minimal one, which covers a
            // present and an absent optional member of the envelope itself.
            EXPECT_EQ(KcsoapResponseBodyGetHeader(m) != nullptr, std::strcmp(file, "Full.txt") == 0);
            const std::string bare = Encode(m, false);
            const std::string ns = Encode(m, true);
            // The two forms may differ in the envelope's tags and nowhere else.
            EXPECT_EQ(ns, WithNamespace(bare));
            // Reading back is done for both forms, because the namespaced envelope takes a
            // prefixed root and a declaration that the bare one lacks.
            for (const std::string *text : {&bare, &ns}) {
                KcsoapResponseBody *again = Parse(*text);
                ASSERT_NE(again, nullptr) << *text;
                EXPECT_TRUE(KcsoapResponseBodyEqual(m, again));
                // Comparing the pointers tells which form this round is about, so the second
                // writing uses the same form as the first. Equal records alone would not show a
                // difference in the text, such as another escaping.
                EXPECT_EQ(Encode(again, text == &ns), *text);
                KcsoapResponseBodyDestroy(again);
            }
            // The namespaced text is collected because the schema check needs the namespace. After
            // both files the list holds 142 texts, validated together after the loop.
            written.push_back(ns);
            KcsoapResponseBodyDestroy(m);
        }
    }
    // Where xmllint is not installed the schema check is left out and the test can still pass on
    // the round trips alone.
    if (KelTestXmllintAvailable()) {
        std::string report;
        EXPECT_EQ(KelTestXmllintValidateAll(written, Xsd(), &report), 0) << report;
    }
}

// python's xml.etree reads each portal answer and the binding's rewrite of
// it; the two trees (names, order, texts, the kept attribute) agree.
TEST_F(KcsoapTest, AnIndependentReaderSeesTheSameTrees) {
    // The reader needs a Python that can import this module, so the search asks for the module and
    // not just for an interpreter.
    const std::string python = keltest::FindPython3With("xml.etree.ElementTree");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is needed (apt-get install python3)";
    }
    // The two inputs are built in step, one document and one line end at a time, so the reader
    // meets the same answers in the same order in both. A mismatch in the order would make the
    // comparison of the outputs worthless.
    std::string golden, ours;
    for (const char *file : {"Full.txt", "Minimal.txt"}) {
        for (const std::string &doc : KelTestGoldenDocuments(Here(), file)) {
            KcsoapResponseBody *m = Parse(doc);
            ASSERT_NE(m, nullptr) << doc;
            golden += doc + "\n";
            // Uses the namespaced form, the one that carries the binding's own namespace on the
            // envelope.
            ours += Encode(m, true) + "\n";
            KcsoapResponseBodyDestroy(m);
        }
    }
    // Both runs use the same script and option, so a difference in the output comes from the
    // documents. The option concerns the attribute that the binding keeps: it is written back
    // under the name unparsedAttr whatever it was called in the portal's document.
    const keltest::RunResult a = keltest::RunToEnd({python, KelTestXmlEtreeScript(), "--kept-attribute"}, golden);
    const keltest::RunResult b = keltest::RunToEnd({python, KelTestXmlEtreeScript(), "--kept-attribute"}, ours);
    // The exit codes are asserted first. Two runs that failed with the same message would
    // otherwise count as agreeing trees.
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_EQ(a.output, b.output);
}

// One document with its expected outcome. A selector of 1 or more names the answer that must be
// found, 0 means that the document is accepted with nothing selected, and -1 that it is refused.
struct EnvelopeCase {
    const char *name;
    std::string doc;
    int selector;              // -1: the parse fails
    const char *unparsedAttr;  // the envelope's kept attribute, or null
};

TEST_F(KcsoapTest, EnvelopesAsPortalsWriteThem) {
    // The answer declares ns2 on itself, so it can be put into envelopes with other prefixes or
    // none and stays well-formed. It holds the required pak and nothing else.
    const std::string login = "<ns2:LogInResponse" + kNs2 + "><pak>p</pak></ns2:LogInResponse>";
    const std::vector<EnvelopeCase> cases = {
        {"soapenv:Envelope, S:Body, ns2:LogInResponse",
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><S:Body xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
             login + "</S:Body></soapenv:Envelope>",
         6, nullptr},
        {"no prefixes at all", "<Envelope><Body><LogInResponse><pak>p</pak></LogInResponse></Body></Envelope>", 6,
         nullptr},
        {"XMLNS in other case is a declaration too",
         "<Envelope XMLNS:a=\"urn:a\"><Body><LogInResponse><pak>p</pak></LogInResponse></Body></Envelope>", 6,
         nullptr},
        {"an envelope attribute", "<soapenv:Envelope xmlns:soapenv=\"urn:s\" a=\"1\"><soapenv:Body>" + login +
                                      "</soapenv:Body></soapenv:Envelope>",
         6, "1"},
        {"the later of two envelope attributes", "<Envelope a=\"1\" b=\"2\"><Body>" + login + "</Body></Envelope>", 6,
         "2"},
        {"a header", "<Envelope><Header>h</Header><Body>" + login + "</Body></Envelope>", 6, nullptr},
        {"a LogInAsGuestResponse", Answer("LogInAsGuestResponse",
                                          "<guestID>1</guestID><isLocked>false</isLocked><hasPin>false</hasPin>"
                                          "<un>u</un><pak>p</pak><portal>x</portal><portalVersion>v</portalVersion>"),
         8, nullptr},
        {"logInResponse (letter case)", Answer("logInResponse", "<pak>p</pak>"), -1, nullptr},
        {"an unknown answer", Answer("LogInResponseV2", "<pak>p</pak>"), -1, nullptr},
        {"two answers", "<Envelope><Body>" + login + login + "</Body></Envelope>", -1, nullptr},
        {"a root other than Envelope", "<Answer><Body>" + login + "</Body></Answer>", -1, nullptr},
        {"an attribute on Body", "<Envelope><Body a=\"1\">" + login + "</Body></Envelope>", -1, nullptr},
        {"Header after Body", "<Envelope><Body>" + login + "</Body><Header>h</Header></Envelope>", -1, nullptr},
        {"an answer missing its required pak", Answer("LogInResponse", "<vmaddress>v</vmaddress>"), -1, nullptr},
        {"not XML", "<Envelope><Body>", -1, nullptr},
        // A missing end is left off leniently: nothing is selected, so every
        // getter the client asks answers null.
        {"an envelope without Body", "<Envelope></Envelope>", 0, nullptr},
        {"an empty Body", "<Envelope><Body></Body></Envelope>", 0, nullptr},
    };
    for (const EnvelopeCase &c : cases) {
        SCOPED_TRACE(c.name);
        KcsoapResponseBody *m = Parse(c.doc);
        // The expected result here is null. Destroy is called all the same, so a document that is
        // accepted by mistake fails the check and is still released before the next case.
        if (c.selector < 0) {
            EXPECT_EQ(m, nullptr);
            KcsoapResponseBodyDestroy(m);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Selector(m), c.selector);
        // Absence is checked as well: namespace declarations, also with XMLNS in capitals, must
        // not end up as the kept attribute. A parser that counted them would return a text here
        // instead of null.
        if (c.unparsedAttr == nullptr) {
            EXPECT_EQ(KcsoapResponseBodyGetUnparsedAttrAttribute(m), nullptr);
        } else {
            ASSERT_NE(KcsoapResponseBodyGetUnparsedAttrAttribute(m), nullptr);
            EXPECT_STREQ(KcsoapResponseBodyGetUnparsedAttrAttribute(m), c.unparsedAttr);
            // The attribute is written under the fixed name unparsedAttr, not its original one.
            // For <Envelope a="1" b="2"> the later value wins, so the text has to contain
            // <Envelope unparsedAttr="2">, with the closing bracket proving that no second
            // attribute follows.
            EXPECT_NE(Encode(m, false).find(std::string("<Envelope unparsedAttr=\"") + c.unparsedAttr + "\">"),
                      std::string::npos);
        }
        KcsoapResponseBodyDestroy(m);
    }
    // Goes through the entry point that takes no length, unlike Parse. A null text and a null
    // allocator are both refused with a null result, the second even though the document itself is
    // acceptable.
    EXPECT_EQ(KcsoapResponseBodyCreateFromXml(nullptr, alloc.Get()), nullptr);
    EXPECT_EQ(KcsoapResponseBodyCreateFromXml("<Envelope><Body/></Envelope>", nullptr), nullptr);
    // Getters accept a null record and answer null, so a caller can chain them after a failed
    // parse.
    EXPECT_EQ(KcsoapResponseBodyGetBody(nullptr), nullptr);
}

// A fault with each detail kind, and the forms SOAP 1.1 allows: an empty
// detail, no detail, neither detail nor faultstring.
TEST_F(KcsoapTest, FaultsWithEveryDetailKindAndWithout) {
    for (size_t k = 0; k < DetailKinds().size(); ++k) {
        const DetailKind &kind = DetailKinds()[k];
        SCOPED_TRACE(kind.element);
        // The kind declares ns2 itself, because the envelope around a fault does not. The prefixed
        // element must be recognised by its local name, with the letter case kept.
        const std::string doc = Fault(std::string("<faultcode>soap:Server</faultcode><faultstring>failed</faultstring>"
                                                  "<detail><ns2:") +
                                      kind.element + kNs2 + "><ErrorMessage>why</ErrorMessage></ns2:" + kind.element +
                                      "></detail>");
        KcsoapResponseBody *m = Parse(doc);
        ASSERT_NE(m, nullptr);
        const KcsoapFaultResponseParam *fault = KcsoapResponsesGetFault(Body(m));
        ASSERT_NE(fault, nullptr);
        // A fault must not also look like a successful log-in, since a client may tell the two
        // apart by which getter gives a result.
        EXPECT_EQ(KcsoapResponsesGetLogInResponse(Body(m)), nullptr);
        EXPECT_STREQ(KcsoapFaultResponseParamGetFaultcode(fault), "soap:Server");
        EXPECT_STREQ(KcsoapFaultResponseParamGetFaultstring(fault), "failed");
        const KcsoapDetailParam *detail = KcsoapFaultResponseParamGetDetail(fault);
        // The detail is one level deeper than the answer: the fault has a detail record, and that
        // record has its own choice in C0, with a numbering independent of the body's.
        const auto selector = KelXsdChoiceKcsoapDetailParamGetSelector(KcsoapDetailParamGetC0(detail));
        EXPECT_EQ(selector, static_cast<int>(k + 1));
        EXPECT_STREQ(KelXsdChoiceKcsoapDetailParamEnumsToCStr(selector), kind.constant);
        // The pair WrongPinFault and WrongPINFault makes this check matter. A comparison that
        // ignored letter case would select the first of them for both documents, and the getter
        // for the second would then answer null.
        for (size_t j = 0; j < DetailKinds().size(); ++j) {
            const KcsoapErrorMessageParam *e = DetailKinds()[j].get(detail);
            EXPECT_EQ(e != nullptr, j == k) << DetailKinds()[j].element;
            if (e != nullptr) {
                EXPECT_STREQ(KcsoapErrorMessageParamGetErrorMessage(e), "why");
            }
        }
        // The rewrite drops the prefixes and the declaration but keeps the order of the members
        // and the spelling of the kind.
        EXPECT_EQ(Encode(m, false),
                  Bare("Fault", std::string("<faultcode>soap:Server</faultcode><faultstring>failed</faultstring>"
                                            "<detail><") +
                                    kind.element + "><ErrorMessage>why</ErrorMessage></" + kind.element +
                                    "></detail>"));
        KcsoapResponseBodyDestroy(m);
    }

    // One shape of a fault's content. An accepted shape has a faultstring to expect, possibly the
    // empty one, so null is free to mean that the parse fails. The last two fields are not looked
    // at in that case.
    struct Form {
        const char *name;
        std::string content;
        const char *faultstring;  // expected; null: the parse fails
        int detailSelector;
        std::string written;
    };
    // Together these show which parts may be missing. Members may be left off at the end, and a
    // missing faultstring then reads as the empty text. One in the middle may not: a detail that
    // follows faultcode directly is refused, because faultstring was due first. Missing parts are
    // written back as empty elements, so the rewrite can be longer than the input.
    const std::vector<Form> forms = {
        {"a kind without ErrorMessage",
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail><GeneralFault/></detail>", "s", 2,
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail><GeneralFault></GeneralFault></detail>"},
        {"an empty detail", "<faultcode>c</faultcode><faultstring>s</faultstring><detail/>", "s", 0,
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail></detail>"},
        {"without detail", "<faultcode>c</faultcode><faultstring>s</faultstring>", "s", 0,
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail></detail>"},
        {"without detail and faultstring", "<faultcode>c</faultcode>", "", 0,
         "<faultcode>c</faultcode><faultstring></faultstring><detail></detail>"},
        {"a detail without faultstring before it",
         "<faultcode>c</faultcode><detail><GeneralFault/></detail>", nullptr, 0, ""},
        {"two detail kinds",
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail><GeneralFault/><RoomIsFullFault/></detail>",
         nullptr, 0, ""},
        {"an unknown detail kind",
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail><OtherFault/></detail>", nullptr, 0, ""},
        {"an unknown child of the fault",
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail/><faultactor>a</faultactor>", nullptr, 0, ""},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        KcsoapResponseBody *m = Parse(Fault(f.content));
        // The refused shapes end here, before the fault is looked at.
        if (f.faultstring == nullptr) {
            EXPECT_EQ(m, nullptr);
            KcsoapResponseBodyDestroy(m);
            continue;
        }
        ASSERT_NE(m, nullptr);
        const KcsoapFaultResponseParam *fault = KcsoapResponsesGetFault(Body(m));
        ASSERT_NE(fault, nullptr);
        EXPECT_STREQ(KcsoapFaultResponseParamGetFaultstring(fault), f.faultstring);
        // A detail that was left off still gives selector 0 through the same chain of getters as
        // an empty one, so a caller cannot tell the two apart by this number.
        EXPECT_EQ(KelXsdChoiceKcsoapDetailParamGetSelector(
                      KcsoapDetailParamGetC0(KcsoapFaultResponseParamGetDetail(fault))),
                  f.detailSelector);
        EXPECT_EQ(Encode(m, false), Bare("Fault", f.written));
        KcsoapResponseBodyDestroy(m);
    }
}


// One document with a function that inspects what was read. An empty function means that the
// document must be refused, and then written is not looked at. The function receives the body and
// not the envelope, because the rules under test concern the answers.
struct ReadCase {
    const char *name;
    std::string doc;
    std::function<void(const KcsoapResponses *)> check;  // null: the parse fails
    std::string written;  // what the binding writes back without the namespace ("": not checked)
};

// The reading rules of numbers, flags, optional members, unknown content and
// attributes, one answer each.
TEST_F(KcsoapTest, ReadingRules) {
    // Builds the check for one expected number. The inner function returns nothing, as ASSERT_NE
    // requires, and holds a copy of the number because it runs after this call has ended. The
    // cases show the C notation of integers: 010 reads as 1 * 8 + 0 = 8, and 0x10 as 16, which is
    // written back in decimal.
    auto total = [](KelInt expected) {
        return [expected](const KcsoapResponses *b) {
            const KcsoapSearchResponseParam *r = KcsoapResponsesGetSearchResponse(b);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(*KcsoapSearchResponseParamGetTotal(r), expected);
        };
    };
    // Fills in the required members of a guest log-in and leaves the number and the lock flag
    // open. Required members must be present even in a case about something else, or the parse
    // would fail for the wrong reason.
    auto guest = [](const char *id, const char *isLocked) {
        return Answer("LogInAsGuestResponse", std::string("<guestID>") + id + "</guestID><isLocked>" + isLocked +
                                                  "</isLocked><hasPin>false</hasPin><un>u</un><pak>p</pak>"
                                                  "<portal>x</portal><portalVersion>v</portalVersion>");
    };
    // Wraps the given text in an account with one entity and its RoomMode. The text comes after
    // isLocked, so a case controls which members follow it and in what order.
    auto roomMode = [](const std::string &mode) {
        return Answer("MyAccountResponse", "<Entity><entityID>1</entityID><EntityType>Member</EntityType>"
                                           "<displayName>d</displayName><extension>e</extension>"
                                           "<description>x</description><RoomMode><isLocked>false</isLocked>" +
                                               mode + "</RoomMode></Entity>");
    };
    // Returns null if the answer is missing, after recording a failure, because a fatal ASSERT
    // cannot be used in a function with a result. The callers assert the returned pointer before
    // they use it. They capture this function by reference, which holds because the cases run
    // before the test returns.
    auto roomModeOf = [](const KcsoapResponses *b) {
        const KcsoapMyAccountResponseParam *r = KcsoapResponsesGetMyAccountResponse(b);
        EXPECT_NE(r, nullptr);
        return r == nullptr ? nullptr : KcsoapEntityParamGetRoomMode(KcsoapMyAccountResponseParamGetEntity(r));
    };
    // An entity with its required members and no RoomMode. The binding writes it back unchanged,
    // so the same text serves as input and as expected output.
    const std::string entity = "<Entity><entityID>1</entityID><EntityType>Room</EntityType><displayName>d"
                               "</displayName><extension>e</extension><description>x</description></Entity>";
    const std::vector<ReadCase> cases = {
        {"octal total", Answer("SearchResponse", "<total>010</total>"), total(8), ""},
        {"hexadecimal total", Answer("SearchResponse", "<total>0x10</total>"), total(16),
         Bare("SearchResponse", "<total>16</total>")},
        {"negative total", Answer("SearchResponse", "<total>-1</total>"), total(-1),
         Bare("SearchResponse", "<total>-1</total>")},
        {"octal guestID and isLocked 1", guest("010", "1"),
         [](const KcsoapResponses *b) {
             // The guest log-in has its own record and getter, and the getter of the plain log-in
             // must stay null although the two names are similar. The number 010 reads as 8. The
             // flag text "1" reads as false, while the next case shows TRUE in capitals reading as
             // true.
             const KcsoapLogInGuestResponseParam *r = KcsoapResponsesGetLogInAsGuestResponse(b);
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(KcsoapResponsesGetLogInResponse(b), nullptr);
             EXPECT_EQ(*KcsoapLogInGuestResponseParamGetGuestID(r), 8);
             EXPECT_FALSE(*KcsoapLogInGuestResponseParamGetIsLocked(r));
         },
         ""},
        {"isLocked TRUE", guest("1", "TRUE"),
         [](const KcsoapResponses *b) {
             EXPECT_TRUE(*KcsoapLogInGuestResponseParamGetIsLocked(KcsoapResponsesGetLogInAsGuestResponse(b)));
         },
         ""},
        {"a log-in without vmaddress and with an empty pak", Answer("LogInResponse", "<pak></pak>"),
         [](const KcsoapResponses *b) {
             // An element that is present but empty gives the empty text, and one that is absent
             // gives null. The list of unknown children follows the same rule: with none in the
             // document it is null, not an empty list.
             const KcsoapLogInResponseParam *r = KcsoapResponsesGetLogInResponse(b);
             ASSERT_NE(r, nullptr);
             EXPECT_STREQ(KcsoapLogInResponseParamGetPak(r), "");
             EXPECT_EQ(KcsoapLogInResponseParamGetVmaddress(r), nullptr);
             EXPECT_EQ(KcsoapLogInResponseParamGetUnparsedConst(r), nullptr);
         },
         ""},
        {"hasPIN and hasPin", roomMode("<hasPIN>true</hasPIN><hasPin>false</hasPin>"),
         [&](const KcsoapResponses *b) {
             // The two spellings are separate members with separate values, here true and false.
             // Merging them into one would lose one of the values.
             const KcsoapRoomModeParam *m = roomModeOf(b);
             ASSERT_NE(m, nullptr);
             ASSERT_NE(KcsoapRoomModeParamGetHasPIN(m), nullptr);
             EXPECT_TRUE(*KcsoapRoomModeParamGetHasPIN(m));
             ASSERT_NE(KcsoapRoomModeParamGetHasPin(m), nullptr);
             EXPECT_FALSE(*KcsoapRoomModeParamGetHasPin(m));
         },
         ""},
        {"hasPin only", roomMode("<hasPin>true</hasPin>"),
         [&](const KcsoapResponses *b) {
             const KcsoapRoomModeParam *m = roomModeOf(b);
             ASSERT_NE(m, nullptr);
             // Leaving out hasPIN gives null for it and not the value of hasPin, so a reader that
             // wants either one has to ask for both.
             EXPECT_EQ(KcsoapRoomModeParamGetHasPIN(m), nullptr);
             EXPECT_TRUE(*KcsoapRoomModeParamGetHasPin(m));
         },
         ""},
        {"hasPIN after hasPin is unknown content there", roomMode("<hasPin>true</hasPin><hasPIN>true</hasPIN>"),
         [&](const KcsoapResponses *b) {
             // The members are expected in order, hasPIN before hasPin. Once hasPin has been read,
             // a later hasPIN no longer matches its member and is taken as unknown content, which
             // is kept as raw text with its tags. The getter for hasPIN stays null although the
             // document contains that element.
             const KcsoapRoomModeParam *m = roomModeOf(b);
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(KcsoapRoomModeParamGetHasPIN(m), nullptr);
             const KelVector<KelString> *raw = KcsoapRoomModeParamGetUnparsedConst(m);
             ASSERT_NE(raw, nullptr);
             ASSERT_EQ(KelVectorSize(raw), 1u);
             EXPECT_STREQ(KelStringGetCStr(KelVectorAtConst(raw, 0)), "<hasPIN>true</hasPIN>");
         },
         ""},
        {"an entity without RoomMode", Answer("LinkEndpointResponse", entity),
         [](const KcsoapResponses *b) {
             const KcsoapLinkEndpointResponseParam *r = KcsoapResponsesGetLinkEndpointResponse(b);
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(KcsoapEntityParamGetRoomMode(KcsoapLinkEndpointResponseParamGetEntity(r)), nullptr);
         },
         Bare("LinkEndpointResponse", entity)},
        {"a search without Entity", Answer("SearchResponse", "<total>0</total>"),
         [](const KcsoapResponses *b) {
             // No entities gives a null list, so a caller has to check the pointer before it asks
             // for the size, even when total is 0.
             EXPECT_EQ(KcsoapSearchResponseParamGetEntityConst(KcsoapResponsesGetSearchResponse(b)), nullptr);
         },
         Bare("SearchResponse", "<total>0</total>")},
        {"a search with two entities", Answer("SearchResponse", "<total>2</total>" + entity + entity),
         [](const KcsoapResponses *b) {
             const KelVector<KcsoapEntityParam> *v =
                 KcsoapSearchResponseParamGetEntityConst(KcsoapResponsesGetSearchResponse(b));
             ASSERT_NE(v, nullptr);
             EXPECT_EQ(KelVectorSize(v), 2u);
         },
         Bare("SearchResponse", "<total>2</total>" + entity + entity)},
        {"an unknown child of a search", Answer("SearchResponse", "<total>0</total><more/>"), nullptr, ""},
        {"a guest join with one extra child", Answer("GuestJoinConferenceResponse", "<OK>OK</OK><more a=\"1\">m</more>"),
         [](const KcsoapResponses *b) {
             // This answer has one place for unknown content, a single text and not a list. One
             // extra child is kept with its tags and attributes and is written back after OK. A
             // later case shows that a second extra child makes the parse fail.
             const KcsoapJoinConferenceGuestResponseParam *r = KcsoapResponsesGetGuestJoinConferenceResponse(b);
             ASSERT_NE(r, nullptr);
             ASSERT_NE(KcsoapJoinConferenceGuestResponseParamGetUnparsed(r), nullptr);
             EXPECT_STREQ(KcsoapJoinConferenceGuestResponseParamGetUnparsed(r), "<more a=\"1\">m</more>");
         },
         Bare("GuestJoinConferenceResponse", "<OK>OK</OK><more a=\"1\">m</more>")},
        {"a \"]]>\" split by an entity in unknown content",
         Answer("LogInResponse", "<pak>p</pak><more>a]]&gt;b]]]&gt;c]</more><more>]&gt;</more>"),
         [](const KcsoapResponses *b) {
             // XML does not allow "]]>" in plain text, so a ">" that follows two brackets must
             // stay escaped when the content is kept. In a]]&gt;b]]]&gt;c] this holds for both,
             // after two and after three brackets. In ]&gt; there is just one bracket in front, so
             // the text is kept as ]> and written back that way. Dropping the escape in the first
             // child would make the rewrite ill-formed.
             const KelVector<KelString> *raw = KcsoapLogInResponseParamGetUnparsedConst(KcsoapResponsesGetLogInResponse(b));
             ASSERT_NE(raw, nullptr);
             ASSERT_EQ(KelVectorSize(raw), 2u);
             EXPECT_STREQ(KelStringGetCStr(KelVectorAtConst(raw, 0)), "<more>a]]&gt;b]]]&gt;c]</more>");
             EXPECT_STREQ(KelStringGetCStr(KelVectorAtConst(raw, 1)), "<more>]></more>");
         },
         Bare("LogInResponse", "<pak>p</pak><more>a]]&gt;b]]]&gt;c]</more><more>]></more>")},
        {"a guest join with two extra children", Answer("GuestJoinConferenceResponse", "<OK>OK</OK><a/><b/>"), nullptr,
         ""},
        {"a guest link without extra child", Answer("LinkEndpointToGuestResponse", "<OK>OK</OK>"),
         [](const KcsoapResponses *b) {
             EXPECT_EQ(KcsoapLinkEndpointGuesResponseParamGetUnparsed(KcsoapResponsesGetLinkEndpointToGuestResponse(b)),
                       nullptr);
         },
         Bare("LinkEndpointToGuestResponse", "<OK>OK</OK>")},
        {"two unknown attributes on MyAccountResponse", Answer("MyAccountResponse", entity, " a=\"1\" b=\"2&quot;\""),
         [](const KcsoapResponses *b) {
             // The later of the two attributes is kept and its value is stored decoded, as 2
             // followed by a quotation mark. Writing escapes the mark again, since it would
             // otherwise end the attribute early.
             EXPECT_STREQ(KcsoapMyAccountResponseParamGetUnparsedAttrAttribute(KcsoapResponsesGetMyAccountResponse(b)),
                          "2\"");
         },
         "<Envelope><Body><MyAccountResponse unparsedAttr=\"2&quot;\">" + entity +
             "</MyAccountResponse></Body></Envelope>"},
        {"an unknown attribute on LogInResponse", Answer("LogInResponse", "<pak>p</pak>", " a=\"1\""), nullptr, ""},
        {"an unknown attribute on StartRecordingResponse", Answer("StartRecordingResponse", "<OK>OK</OK>", " a=\"1\""),
         nullptr, ""},
        {"an unknown attribute on LockRoomResponse", Answer("LockRoomResponse", "<OK>OK</OK>", " a=\"&amp;&lt;\""),
         [](const KcsoapResponses *b) {
             // The stored value is the two characters & and <, and both are escaped again in the
             // output. This type accepts an unknown attribute, while the log-in and
             // start-recording answers of the cases before it refuse the document for one.
             EXPECT_STREQ(KcsoapLockRoomResponseParamGetUnparsedAttrAttribute(KcsoapResponsesGetLockRoomResponse(b)),
                          "&<");
         },
         "<Envelope><Body><LockRoomResponse unparsedAttr=\"&amp;&lt;\"><OK>OK</OK></LockRoomResponse></Body></Envelope>"},
        {"a DeleteRoomResponse holding only OK", Answer("DeleteRoomResponse", "<OK>OK</OK>"),
         [](const KcsoapResponses *b) {
             const KcsoapDeleteRoomResponseParam *r = KcsoapResponsesGetDeleteRoomResponse(b);
             EXPECT_STREQ(KcsoapDeleteRoomResponseParamGetOK(r), "OK");
             EXPECT_EQ(KcsoapDeleteRoomResponseParamGetUnparsedAttrAttribute(r), nullptr);
         },
         Bare("DeleteRoomResponse", "<OK>OK</OK>")},
        {"empty GetWebcastURLResponse", Answer("GetWebcastURLResponse", ""),
         [](const KcsoapResponses *b) {
             // An answer whose members are optional can be empty and still count as received: the
             // record exists and its members are null. The caller learns from the record that the
             // portal answered, and from the members that it has no webcast address.
             const KcsoapGetWebcastURLResponseParam *r = KcsoapResponsesGetGetWebcastURLResponse(b);
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(KcsoapGetWebcastURLResponseParamGetWebCastURL(r), nullptr);
             EXPECT_EQ(KcsoapGetWebcastURLResponseParamGetHasWebCastPIN(r), nullptr);
         },
         Bare("GetWebcastURLResponse", "")},
        {"hasWebCastPIN false", Answer("GetWebcastURLResponse", "<hasWebCastPIN>false</hasWebCastPIN>"),
         [](const KcsoapResponses *b) {
             // The getter gives a pointer, so there are three outcomes: null for absent, and a
             // pointer to true or to false. Testing the pointer alone would take this false for a
             // yes.
             const KelBool *pin = KcsoapGetWebcastURLResponseParamGetHasWebCastPIN(KcsoapResponsesGetGetWebcastURLResponse(b));
             ASSERT_NE(pin, nullptr);
             EXPECT_FALSE(*pin);
         },
         ""},
        {"a banner without WelcomeBannerContent", Answer("getLoginAndWelcomeBannerResponse", "<loginBannerText>t</loginBannerText>"),
         [](const KcsoapResponses *b) {
             const KcsoapGetLoginAndWelcomeBannerResponseParam *r = KcsoapResponsesGetGetLoginAndWelcomeBannerResponse(b);
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(KcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(r), nullptr);
         },
         ""},
        {"a banner with one login attempt, read as the client reads it",
         Answer("getLoginAndWelcomeBannerResponse",
                "<loginBannerText>t</loginBannerText><WelcomeBannerContent><welcomeBannerText>w</welcomeBannerText>"
                "<LoginAttempt><result>ok</result></LoginAttempt><LoginAttempt/><welcomeBannerPasswordExpiryDate>d"
                "</welcomeBannerPasswordExpiryDate></WelcomeBannerContent>"),
         [](const KcsoapResponses *b) {
             const KcsoapGetLoginAndWelcomeBannerResponseParam *r = KcsoapResponsesGetGetLoginAndWelcomeBannerResponse(b);
             ASSERT_NE(r, nullptr);
             // Reads the field itself instead of calling the getter. For a text that is present
             // both ways give the same characters; the difference shows for absent ones further
             // down.
             EXPECT_STREQ(KelStringGetCStr(&r->loginBannerText), "t");
             const KcsoapWelcomeBannerContentParam *banner = KcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(r);
             ASSERT_NE(banner, nullptr);
             EXPECT_STREQ(KelStringGetCStr(&banner->welcomeBannerText), "w");
             EXPECT_STREQ(KelStringGetCStr(&banner->welcomeBannerPasswordExpiryDate), "d");
             // The document holds two LoginAttempt elements, the second one empty, and the empty
             // one counts as an entry of its own.
             const KelVector<KcsoapLoginAttemptParam> *attempts = KcsoapWelcomeBannerContentParamGetLoginAttemptConst(banner);
             ASSERT_EQ(KelVectorSize(attempts), 2u);
             // Absent texts read directly are the empty text.
             EXPECT_STREQ(KelStringGetCStr(&KelVectorAtConst(attempts, 0)->result), "ok");
             EXPECT_STREQ(KelStringGetCStr(&KelVectorAtConst(attempts, 0)->sourceIPAddress), "");
             // Through the getter an absent text is null, unlike the direct read of
             // sourceIPAddress above. Code that changes from one way to the other has to change
             // its test for absence with it.
             EXPECT_EQ(KcsoapLoginAttemptParamGetAttemptTime(KelVectorAtConst(attempts, 0)), nullptr);
             EXPECT_EQ(KcsoapLoginAttemptParamGetResult(KelVectorAtConst(attempts, 1)), nullptr);
         },
         ""},
        {"GetPortalFeaturesResponse with no PortalFeature", Answer("GetPortalFeaturesResponse", ""),
         [](const KcsoapResponses *b) {
             EXPECT_NE(KcsoapResponsesGetGetPortalFeaturesResponse(b), nullptr);  // the end may be left off
         },
         ""},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        KcsoapResponseBody *m = Parse(c.doc);
        // An empty function must be recognised before the call, since calling an empty
        // std::function throws.
        if (!c.check) {
            EXPECT_EQ(m, nullptr);
            KcsoapResponseBodyDestroy(m);
            continue;
        }
        ASSERT_NE(m, nullptr);
        c.check(Body(m));
        // The rewrite is compared for part of the cases. Those with an empty text are about what
        // is read, and a case can be added without working out its output.
        if (!c.written.empty()) {
            EXPECT_EQ(Encode(m, false), c.written);
        }
        KcsoapResponseBodyDestroy(m);
    }
}

// One text with its number and what becomes of it on the way out. For a text in the list, text,
// cstr and written agree. For one outside it the number is the size of the list, cstr is the error
// text and written is empty.
struct EnumCase {
    const char *name;
    std::string text;  // the element's text
    KelUint value;     // what it reads as
    const char *cstr;  // ToCStr of that value
    std::string written;
};

// A feature name, access option or log-in type outside the list keeps the
// out-of-list value (the count of the list), reads as "ERROR!" and is written
// back empty; the texts are case-sensitive.
TEST_F(KcsoapTest, EnumerationsInAndOutOfTheirLists) {
    // The list has 16 names, numbered 0 to 15, so 16 is the out-of-list value. The cases take the
    // first number, the last and one between them, which would show a list that is shifted or cut
    // short. An empty element is treated like an unknown name.
    const std::vector<EnumCase> features = {
        {"TlsTunneling", "TlsTunneling", 5, "TlsTunneling", "TlsTunneling"},
        {"ScheduledRoom2", "ScheduledRoom2", 0, "ScheduledRoom2", "ScheduledRoom2"},
        {"HTMLChangePswd", "HTMLChangePswd", 15, "HTMLChangePswd", "HTMLChangePswd"},
        {"tlstunneling", "tlstunneling", 16, "ERROR!", ""},
        {"empty", "", 16, "ERROR!", ""},
    };
    for (const EnumCase &c : features) {
        SCOPED_TRACE(c.name);
        KcsoapResponseBody *m = Parse(Answer("GetPortalFeaturesResponse", "<PortalFeature><feature>" + c.text +
                                                                              "</feature><enable>true</enable></PortalFeature>"));
        ASSERT_NE(m, nullptr);
        const KelVector<KcsoapPortalFeatureParam> *v =
            KcsoapGetPortalFeaturesResponseParamGetPortalFeatureConst(KcsoapResponsesGetGetPortalFeaturesResponse(Body(m)));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(KelVectorSize(v), 1u);
        // An unknown name does not fail the parse or drop the entry: the feature is still in the
        // list with its enable flag, and just its name is lost. A portal with newer features can
        // therefore be read.
        EXPECT_EQ(*KcsoapPortalFeatureParamGetFeature(KelVectorAtConst(v, 0)), c.value);
        EXPECT_STREQ(KcsoapPortalFeatureNameEnumToCStr(c.value), c.cstr);
        // The feature element is still written for an out-of-list value, with no text in it, so
        // the required element keeps its place. The original text, such as tlstunneling, does not
        // survive the round trip.
        EXPECT_EQ(Encode(m, false), Bare("GetPortalFeaturesResponse", "<PortalFeature><feature>" + c.written +
                                                                           "</feature><enable>true</enable></PortalFeature>"));
        KcsoapResponseBodyDestroy(m);
    }
    // Four options, so the out-of-list value is 4. PIN and pin show that a change of letter case
    // alone is enough to fall outside.
    const std::vector<EnumCase> options = {
        {"PIN", "PIN", 1, "PIN", "PIN"},
        {"extension", "extension", 3, "extension", "extension"},
        {"pin", "pin", 4, "ERROR!", ""},
    };
    for (const EnumCase &c : options) {
        SCOPED_TRACE(c.name);
        KcsoapResponseBody *m = Parse(Answer("RoomAccessOptionsResponse", "<RoomAccessOption><accessOption>" + c.text +
                                                                              "</accessOption><value>v</value></RoomAccessOption>"));
        ASSERT_NE(m, nullptr);
        const KelVector<KcsoapRoomAccessOptionsParam> *v = KcsoapRoomAccessOptionsResponseParamGetRoomAccessOptionConst(
            KcsoapResponsesGetRoomAccessOptionsResponse(Body(m)));
        ASSERT_EQ(KelVectorSize(v), 1u);
        EXPECT_EQ(*KcsoapRoomAccessOptionsParamGetAccessOption(KelVectorAtConst(v, 0)), c.value);
        EXPECT_STREQ(KcsoapAccessOptionNameToCStr(c.value), c.cstr);
        EXPECT_EQ(Encode(m, false), Bare("RoomAccessOptionsResponse", "<RoomAccessOption><accessOption>" + c.written +
                                                                           "</accessOption><value>v</value></RoomAccessOption>"));
        KcsoapResponseBodyDestroy(m);
    }
    // Again four names, 0 to 3. Here the enumeration is a direct member of the answer, while the
    // two groups above have it in a repeated child.
    const std::vector<EnumCase> logIns = {
        {"PORTAL", "PORTAL", 3, "PORTAL", "PORTAL"},
        {"FACEBOOK_OAUTH2_CLIENT", "FACEBOOK_OAUTH2_CLIENT", 0, "FACEBOOK_OAUTH2_CLIENT", "FACEBOOK_OAUTH2_CLIENT"},
        {"portal", "portal", 4, "ERROR!", ""},
    };
    for (const EnumCase &c : logIns) {
        SCOPED_TRACE(c.name);
        KcsoapResponseBody *m = Parse(Answer("LogInTypeResponse", "<LogInType>" + c.text + "</LogInType><url>u</url>"));
        ASSERT_NE(m, nullptr);
        const KcsoapLogInTypeResponseParam *r = KcsoapResponsesGetLogInTypeResponse(Body(m));
        EXPECT_EQ(*KcsoapLogInTypeResponseParamGetLogInType(r), c.value);
        EXPECT_STREQ(KcsoapLogInTypeToCStr(c.value), c.cstr);
        EXPECT_EQ(Encode(m, false), Bare("LogInTypeResponse", "<LogInType>" + c.written + "</LogInType><url>u</url>"));
        KcsoapResponseBodyDestroy(m);
    }
    // Default construction gives the out-of-list value too, never the first name.
    KcsoapPortalFeatureParam feature;
    KcsoapPortalFeatureParamConstructDefaultInternal_(&feature, alloc.Get());
    EXPECT_EQ(*KcsoapPortalFeatureParamGetFeature(&feature), 16u);
    KcsoapPortalFeatureParamDestruct(&feature);
    KcsoapRoomAccessOptionsParam option;
    KcsoapRoomAccessOptionsParamConstructDefaultInternal_(&option, alloc.Get());
    EXPECT_EQ(*KcsoapRoomAccessOptionsParamGetAccessOption(&option), 4u);
    KcsoapRoomAccessOptionsParamDestruct(&option);
    KcsoapLogInTypeResponseParam logIn;
    KcsoapLogInTypeResponseParamConstructDefaultInternal_(&logIn, alloc.Get());
    EXPECT_EQ(*KcsoapLogInTypeResponseParamGetLogInType(&logIn), 4u);
    KcsoapLogInTypeResponseParamDestruct(&logIn);
    // The printer appends nothing for a value outside the list.
    KelTestOutput out(alloc.Get());
    // The out-of-list value is printed first, into the same output as the good one. If the failed
    // call had appended something, the final text would not be exactly CAC.
    const KcsoapLogInType outside = 4, cac = 2;
    EXPECT_EQ(KelXsdParserPrintToString_KcsoapLogInType(&outside, &out.s), nullptr);
    EXPECT_NE(KelXsdParserPrintToString_KcsoapLogInType(&cac, &out.s), nullptr);
    EXPECT_EQ(out.Text(), "CAC");
}

// The request schema's enumerations: their texts in order, matched exactly.
TEST_F(KcsoapTest, RequestEnumerations) {
    // The function that turns numbers into texts, with the texts it must give. The position in the
    // list is the number, so the order has to match the enumeration.
    struct Listed {
        const char *(*toCStr)(KelUint);
        std::vector<const char *> texts;  // in value order; the next value is out of the list
    };
    const Listed lists[] = {
        {KcsoapClientTypeEnumToCStr, {"M", "I", "V", "W", "A", "T", "U", "X", "R", "S", "L"}},
        {KcsoapSortDirEnumToCStr, {"DESC", "ASC"}},
        {KcsoapEntityTypeEnumToCStr, {"Room", "Member", "Legacy"}},
    };
    for (const Listed &l : lists) {
        for (KelUint i = 0; i < l.texts.size(); ++i) {
            EXPECT_STREQ(l.toCStr(i), l.texts[i]);
        }
        EXPECT_STREQ(l.toCStr(static_cast<KelUint>(l.texts.size())), "ERROR!");
        // The cast makes -1 the largest unsigned number, which checks the far end of the range and
        // not just the first number past the list.
        EXPECT_STREQ(l.toCStr(static_cast<KelUint>(-1)), "ERROR!");
    }

    KelString text;
    // Starts at 3, a valid number, so that an untouched variable can be told from one set to 0 or
    // to the out-of-list value of 11.
    KcsoapClientTypeEnum type = 3;
    ASSERT_NE(KelStringConstructCStr(&text, "m", alloc.Get()), nullptr);
    // No text in the list equals m, so the variable keeps its 3. The conversion itself does not
    // mark the miss: a caller who wants to notice one has to store an out-of-list value
    // beforehand.
    KcsoapClientTypeEnumConvXml2C(&type, &text);
    EXPECT_EQ(type, 3u);  // case-sensitive: left as it was
    ASSERT_NE(KelStringAssignCStr(&text, "L"), nullptr);
    KcsoapClientTypeEnumConvXml2C(&type, &text);
    // L is the last of the eleven texts, counted from 0, hence 10.
    EXPECT_EQ(type, 10u);
    KelStringDestruct(&text);

    KelTestOutput out(alloc.Get());
    // The list has three entries, so 7 lies well outside it. Encoding it still succeeds and gives
    // an empty element, the same result as for an unknown text in a record that was read. Both
    // calls append to one output, so their texts follow each other.
    const KcsoapEntityTypeEnum legacy = 2, outside = 7;
    EXPECT_TRUE(KcsoapEntityTypeEnumEncode(&legacy, "EntityType", nullptr, nullptr, false, &out.s));
    EXPECT_TRUE(KcsoapEntityTypeEnumEncode(&outside, "EntityType", nullptr, nullptr, false, &out.s));
    EXPECT_EQ(out.Text(), "<EntityType>Legacy</EntityType><EntityType></EntityType>");
}

// Choices: a Set over another member releases it first; assigning an empty
// choice empties; the selector names.
TEST_F(KcsoapTest, ChoicesSwitchMembers) {
    KcsoapResponseBody *m = Parse(Answer("LogInResponse", "<pak>p</pak><vmaddress>v</vmaddress>"));
    ASSERT_NE(m, nullptr);
    // A copy of the parsed choice, so the changes below do not touch m. It starts out holding a
    // log-in, which gives the later SetFault a member to replace.
    KelXsdChoiceKcsoapResponses choice;
    ASSERT_NE(KelXsdChoiceKcsoapResponsesConstructCopy(&choice, KcsoapResponsesGetC0(Body(m))), nullptr);
    EXPECT_NE(KelXsdChoiceKcsoapResponsesGetLogInResponse(&choice), nullptr);

    KcsoapDetailParam detail;
    KcsoapDetailParamConstructDefaultInternal_(&detail, alloc.Get());
    KcsoapErrorMessageParam message;
    KcsoapErrorMessageParamConstruct(&message, alloc.Get());
    ASSERT_NE(KcsoapErrorMessageParamSetErrorMessage(&message, "wrong"), nullptr);
    // The same message is set twice, under two kinds. The second call replaces the first kind, so
    // afterwards the getter for WrongPinFault answers null and the text is found under
    // GeneralFault. This is asked of the record and of its inner choice, which must agree. The
    // message remains usable by the caller and is needed again further down.
    ASSERT_NE(KcsoapDetailParamSetWrongPinFault(&detail, &message), nullptr);
    ASSERT_NE(KcsoapDetailParamSetGeneralFault(&detail, &message), nullptr);
    EXPECT_EQ(KcsoapDetailParamGetWrongPinFault(&detail), nullptr);
    EXPECT_EQ(KelXsdChoiceKcsoapDetailParamGetWrongPinFault(KcsoapDetailParamGetC0(&detail)), nullptr);
    EXPECT_STREQ(KcsoapErrorMessageParamGetErrorMessage(KcsoapDetailParamGetGeneralFault(&detail)), "wrong");

    KcsoapFaultResponseParam fault;
    ASSERT_NE(KcsoapFaultResponseParamConstruct(&fault, "c", "s", &detail, alloc.Get()), nullptr);
    // Replaces the log-in with a different kind of record. The selector moves from 6 to 11, and
    // the old getter must stop giving out storage that now belongs to the fault.
    ASSERT_NE(KelXsdChoiceKcsoapResponsesSetFault(&choice, &fault), nullptr);
    EXPECT_EQ(KelXsdChoiceKcsoapResponsesGetSelector(&choice), 11);
    EXPECT_EQ(KelXsdChoiceKcsoapResponsesGetLogInResponse(&choice), nullptr);
    ASSERT_NE(KelXsdChoiceKcsoapResponsesGetFault(&choice), nullptr);

    KelXsdChoiceKcsoapResponses empty;
    KelXsdChoiceKcsoapResponsesConstructDefaultInternal_(&empty, alloc.Get());
    // Assigning copies the state of having nothing selected too. The fault has to go: keeping it
    // because the source has no member to copy would leave the old answer visible.
    KelXsdChoiceKcsoapResponsesAssign(&choice, &empty);
    EXPECT_EQ(KelXsdChoiceKcsoapResponsesGetSelector(&choice), 0);
    EXPECT_EQ(KelXsdChoiceKcsoapResponsesGetFault(&choice), nullptr);

    // An envelope whose body holds nothing writes an empty Body.
    KcsoapResponses nothing;
    // Builds the envelope from the inside out: the empty choice goes into a body and the body into
    // an envelope. No header is passed, so it is absent and is not written as an empty element.
    KcsoapResponsesConstruct(&nothing, &empty, alloc.Get());
    KcsoapResponseBody envelope;
    KcsoapResponseBodyConstruct(&envelope, &nothing, alloc.Get());
    EXPECT_EQ(Encode(&envelope, false), "<Envelope><Body></Body></Envelope>");
    EXPECT_EQ(KcsoapResponseBodyGetHeader(&envelope), nullptr);

    // Positional constructors: the alternative at that position from 0.
    KcsoapLogInTypeResponseParam logInType;
    ASSERT_NE(KcsoapLogInTypeResponseParamConstruct(&logInType, 3, "u", alloc.Get()), nullptr);
    KelXsdChoiceKcsoapResponses last;
    // The number in the constructor's name counts from 0 and the selector from 1, so Construct70
    // gives selector 71, the last row of the table. The value 3 passed in above comes back through
    // the choice.
    ASSERT_NE(KelXsdChoiceKcsoapResponsesConstruct70(&last, &logInType, alloc.Get()), nullptr);
    EXPECT_EQ(KelXsdChoiceKcsoapResponsesGetSelector(&last), 71);
    EXPECT_EQ(*KcsoapLogInTypeResponseParamGetLogInType(KelXsdChoiceKcsoapResponsesGetLogInTypeResponse(&last)), 3u);
    KelXsdChoiceKcsoapResponsesDestruct(&last);
    KcsoapLogInTypeResponseParamDestruct(&logInType);
    KcsoapClientVersionResponseParam version;
    ASSERT_NE(KcsoapClientVersionResponseParamConstruct(&version, "1.2", "https://portal/i", alloc.Get()), nullptr);
    KelXsdChoiceKcsoapResponses first;
    // The other end of the range. Reading a text back through the matching getter shows that the
    // record went into the right alternative.
    ASSERT_NE(KelXsdChoiceKcsoapResponsesConstruct0(&first, &version, alloc.Get()), nullptr);
    EXPECT_STREQ(KcsoapClientVersionResponseParamGetCurrentTag(KelXsdChoiceKcsoapResponsesGetClientVersionResponse(&first)),
                 "1.2");
    KelXsdChoiceKcsoapResponsesDestruct(&first);
    KcsoapClientVersionResponseParamDestruct(&version);
    KelXsdChoiceKcsoapDetailParam wrongPIN;
    // Position 4 is the spelling WrongPINFault, with selector 5. Its neighbour WrongPinFault has
    // position 3, so a number wrong by one would be caught by the two getters.
    ASSERT_NE(KelXsdChoiceKcsoapDetailParamConstruct4(&wrongPIN, &message, alloc.Get()), nullptr);
    EXPECT_EQ(KelXsdChoiceKcsoapDetailParamGetSelector(&wrongPIN), 5);
    EXPECT_EQ(KelXsdChoiceKcsoapDetailParamGetWrongPinFault(&wrongPIN), nullptr);
    EXPECT_NE(KelXsdChoiceKcsoapDetailParamGetWrongPINFault(&wrongPIN), nullptr);
    KelXsdChoiceKcsoapDetailParamDestruct(&wrongPIN);

    // The names exist for 1 to 71. Both neighbours of that range give a fixed text and not null,
    // so the result can be printed without a check. It differs from the "ERROR!" that the value
    // enumerations give.
    EXPECT_STREQ(KelXsdChoiceKcsoapResponsesEnumsToCStr(72), "Unknown enum");
    EXPECT_STREQ(KelXsdChoiceKcsoapResponsesEnumsToCStr(0), "Unknown enum");
    EXPECT_STREQ(KelXsdChoiceKcsoapResponsesEnumsToCStr(71), "KELXSDCHOICEKCSOAPRESPONSES_logInTypeResponse");
    EXPECT_STREQ(KelXsdChoiceKcsoapDetailParamEnumsToCStr(5), "KELXSDCHOICEKCSOAPDETAILPARAM_wrongPINFault");

    // Each of these was constructed separately and is ended separately, including those that were
    // passed into another one. The record m came from the parse and is released with Destroy
    // instead.
    KcsoapResponseBodyDestruct(&envelope);
    KcsoapResponsesDestruct(&nothing);
    KelXsdChoiceKcsoapResponsesDestruct(&empty);
    KcsoapFaultResponseParamDestruct(&fault);
    KcsoapErrorMessageParamDestruct(&message);
    KcsoapDetailParamDestruct(&detail);
    KelXsdChoiceKcsoapResponsesDestruct(&choice);
    KcsoapResponseBodyDestroy(m);
}

// AssignNoAttrs_ leaves the destination's kept attribute; Assign copies it,
// its absence included.
TEST_F(KcsoapTest, AssignAndAssignNoAttrs) {
    const std::string entity = "<Entity><entityID>1</entityID><EntityType>Room</EntityType><displayName>d"
                               "</displayName><extension>e</extension><description>x</description></Entity>";
    // The two accounts have the same entity and differ in the attribute, so the checks below
    // depend on nothing else.
    KcsoapResponseBody *with = Parse(Answer("MyAccountResponse", entity, " a=\"1\""));
    KcsoapResponseBody *without = Parse(Answer("MyAccountResponse", entity));
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    KcsoapMyAccountResponseParam dst;
    // The copy constructor brings the attribute along. The record therefore starts with "1", and a
    // later "1" after AssignNoAttrs_ means that it was left alone.
    ASSERT_NE(KcsoapMyAccountResponseParamConstructCopy(&dst, KcsoapResponsesGetMyAccountResponse(Body(with))), nullptr);
    KcsoapMyAccountResponseParamAssignNoAttrs_(&dst, KcsoapResponsesGetMyAccountResponse(Body(without)));
    EXPECT_STREQ(KcsoapMyAccountResponseParamGetUnparsedAttrAttribute(&dst), "1");
    // The source has no attribute, and that absence is copied as well: the earlier "1" must be
    // gone. An assignment that skipped null would leave it behind and give a record that is not
    // equal to its source.
    KcsoapMyAccountResponseParamAssign(&dst, KcsoapResponsesGetMyAccountResponse(Body(without)));
    EXPECT_EQ(KcsoapMyAccountResponseParamGetUnparsedAttrAttribute(&dst), nullptr);
    // Goes the other way, from absent to present, so both changes are covered.
    KcsoapMyAccountResponseParamAssign(&dst, KcsoapResponsesGetMyAccountResponse(Body(with)));
    EXPECT_STREQ(KcsoapMyAccountResponseParamGetUnparsedAttrAttribute(&dst), "1");
    KcsoapMyAccountResponseParamDestruct(&dst);
    KcsoapResponseBodyDestroy(with);
    KcsoapResponseBodyDestroy(without);
}

// A text setter whose copy fails reports it and leaves the member absent,
// safe to release and to set again.
TEST_F(KcsoapTest, FailedSettersLeaveTheMemberAbsent) {
    KcsoapResponseBody *m = Parse(Answer("LogInResponse", "<pak>p</pak>"));
    ASSERT_NE(m, nullptr);
    // Refuses from the next allocation on. Both setters below have to fail on this one call, so
    // the refusal must last beyond the first of them.
    alloc.FailNth(1, true);
    EXPECT_EQ(KcsoapResponseBodySetHeader(m, "header"), nullptr);
    EXPECT_EQ(KcsoapResponseBodySetUnparsedAttrAttribute(m, "1"), nullptr);
    // Allocations are allowed again before the checks, since encoding the record needs memory too.
    alloc.FailNone();
    EXPECT_EQ(KcsoapResponseBodyGetHeader(m), nullptr);
    EXPECT_EQ(KcsoapResponseBodyGetUnparsedAttrAttribute(m), nullptr);
    // The failed calls must not show in the text: neither an empty header nor an empty attribute
    // may appear, and the answer itself is unchanged.
    EXPECT_EQ(Encode(m, false), Bare("LogInResponse", "<pak>p</pak>"));
    ASSERT_NE(KcsoapResponseBodySetHeader(m, "header"), nullptr);
    EXPECT_STREQ(KcsoapResponseBodyGetHeader(m), "header");

    KcsoapLogInResponseParam logIn;
    // Repeats the check on a record constructed by hand, for an optional text of an answer instead
    // of one of the envelope.
    ASSERT_NE(KcsoapLogInResponseParamConstruct(&logIn, "p", alloc.Get()), nullptr);
    alloc.FailNth(1, true);
    EXPECT_EQ(KcsoapLogInResponseParamSetVmaddress(&logIn, "vm.example.net"), nullptr);
    alloc.FailNone();
    EXPECT_EQ(KcsoapLogInResponseParamGetVmaddress(&logIn), nullptr);
    // The record is ended straight after the failed setter, with the member still absent. A
    // pointer left behind by the failed copy would be released here.
    KcsoapLogInResponseParamDestruct(&logIn);
    KcsoapResponseBodyDestroy(m);
}

// Construction from an array: no items is refused; items keep array order.
TEST_F(KcsoapTest, ConstructionFromItems) {
    KcsoapPortalFeatureParam features[3];
    // The numbers are neither sorted nor next to each other, so the checks below notice items that
    // are reordered or replaced by their positions. The flag is false for the middle one alone.
    const KelUint names[3] = {9, 0, 5};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(KcsoapPortalFeatureParamConstruct(&features[i], names[i], i != 1, alloc.Get()), nullptr);
    }
    KcsoapGetPortalFeaturesResponseParam answer;
    // A count of 0 is refused even though the array itself is valid. The next call constructs into
    // the same variable without a Destruct between them, so the refused call leaves nothing that
    // has to be released.
    EXPECT_EQ(KcsoapGetPortalFeaturesResponseParamConstruct(&answer, features, 0, alloc.Get()), nullptr);
    ASSERT_NE(KcsoapGetPortalFeaturesResponseParamConstruct(&answer, features, 3, alloc.Get()), nullptr);
    const KelVector<KcsoapPortalFeatureParam> *v = KcsoapGetPortalFeaturesResponseParamGetPortalFeatureConst(&answer);
    ASSERT_EQ(KelVectorSize(v), 3u);
    for (KelSizeT i = 0; i < 3; ++i) {
        EXPECT_EQ(*KcsoapPortalFeatureParamGetFeature(KelVectorAtConst(v, i)), names[i]);
        // The comparison with 0 turns the stored flag into a plain bool, so it can be compared
        // with the condition used to construct it.
        EXPECT_EQ(*KcsoapPortalFeatureParamGetEnable(KelVectorAtConst(v, i)) != 0, i != 1);
    }
    // The names follow the array: 9 is ScheduledRoom, 0 is ScheduledRoom2 and 5 is TlsTunneling.
    EXPECT_EQ(EncodeRecordText(&answer),
              "<GetPortalFeaturesResponse><PortalFeature><feature>ScheduledRoom</feature><enable>true</enable>"
              "</PortalFeature><PortalFeature><feature>ScheduledRoom2</feature><enable>false</enable></PortalFeature>"
              "<PortalFeature><feature>TlsTunneling</feature><enable>true</enable></PortalFeature>"
              "</GetPortalFeaturesResponse>");
    KcsoapGetPortalFeaturesResponseParamDestruct(&answer);
    // The items are still the caller's after they were passed to the constructor, and they are
    // ended separately from the answer.
    for (KcsoapPortalFeatureParam &f : features) {
        KcsoapPortalFeatureParamDestruct(&f);
    }
    KcsoapRoomAccessOptionsResponseParam options;
    // Here there is neither an array nor a count. The constructor gives null, so options was not
    // built and gets no Destruct.
    EXPECT_EQ(KcsoapRoomAccessOptionsResponseParamConstruct(&options, nullptr, 0, alloc.Get()), nullptr);
}

// Builds an answer with the given number of entities and a matching total. The entities carry
// optional texts, a RoomMode and an unknown child, so reading one takes several different paths
// through the binding. The index goes into the texts, which makes the entities distinct: entity 7
// has participant p7 and extension 107.
std::string SearchWithEntities(int count) {
    std::string entities;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        entities += "<Entity><entityID>" + n + "</entityID><participantID>p" + n +
                    "</participantID><EntityType>Member</EntityType><displayName>Member " + n +
                    "</displayName><extension>10" + n + "</extension><emailAddress>m" + n +
                    "@portal.example.net</emailAddress><description>d</description><MemberStatus>Online"
                    "</MemberStatus><canCallDirect>true</canCallDirect><RoomMode><isLocked>false</isLocked>"
                    "<hasPIN>true</hasPIN></RoomMode><more>" + n + "</more></Entity>";
    }
    return Answer("SearchMyContactsResponse", "<total>" + std::to_string(count) + "</total>" + entities);
}

// Every refused allocation while a 50-entity search answer is read fails the
// whole parse (no entity is dropped unseen) and leaves nothing behind.
TEST_F(KcsoapTest, AllocationFailuresFailTheParse) {
    // The document is built once, outside the function that is repeated, and through std::string.
    // Its memory does not come from alloc, so building it is not affected by the refusals.
    const std::string doc = SearchWithEntities(50);
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        KcsoapResponseBody *m = Parse(doc);
        // A null result is the required answer to a refused allocation and is reported as false.
        // True means that the parse came through.
        if (m == nullptr) {
            return false;
        }
        // Whenever the parse gives a record, it must hold the full 50 entities. An entity skipped
        // because of a refused allocation would give a smaller list and be reported here.
        const KelVector<KcsoapEntityParam> *v = KcsoapSearchMyContactsResponseParamGetEntityConst(
            KcsoapResponsesGetSearchMyContactsResponse(Body(m)));
        EXPECT_NE(v, nullptr);
        // The null list is replaced by 0 so that the check fails without using the pointer. A
        // fatal ASSERT is not possible, because the function returns a value.
        EXPECT_EQ(v == nullptr ? 0u : KelVectorSize(v), 50u);
        KcsoapResponseBodyDestroy(m);
        return true;
    });
    // More than one failure per entity on average. A small count would mean that the refusals
    // ended before they reached into the list of entities, and the test would then prove little.
    EXPECT_GT(failures, 50u);
}

}  // namespace
