// The manager signalling messages: every builder with its getter in both
// directions, the documents checked against the schema (xmllint) and read by
// an independent reader (python's xml.etree), the reading rules, versions and
// compatibility modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXmlDocuments.h"

namespace {

// The folder comes from this source file's own path as the compiler recorded it. Xsd() adds a
// relative step to it, so this file and the Schema folder must keep their places relative to each
// other.
std::string Here() { return KelTestFolderOf(__FILE__); }
std::string Xsd() { return Here() + "/../Schema/KelCsEmcpParser.xsd"; }

// Doc() and the expected root tag in AnIndependentReaderSeesTheSameTrees both use this text.
// Documents are compared as whole strings, so it must match what the builders write character for
// character.
constexpr const char kNs[] = "http://talvo.example.net/ns/KelCsEmcpParser.xsd";

// The whole document around a family element, as the builders write it.
std::string Doc(const std::string &body, const std::string &version = "1.6.2", const std::string &sender = "mgr",
                unsigned id = 7) {
    // The default arguments equal what most tests hand to the builders: the version text of mode
    // 0, the sender of Mgr() and message id 7. Doc(body) alone is then the full expected text.
    // Nothing is escaped here, so a caller passes a body in which special characters are already
    // replaced. An empty body gives a document with the three header elements and no family
    // element.
    return std::string("<KelCsEmcpParser:EmcpMessage xmlns:KelCsEmcpParser=\"") + kNs + "\"><Version>" + version +
           "</Version><SenderId>" + sender + "</SenderId><MessageId>" + std::to_string(id) + "</MessageId>" + body +
           "</KelCsEmcpParser:EmcpMessage>";
}

// A KelString or KelDataBuffer argument that lives for one statement or test.
struct Str {
    // Pointer and size are passed separately, so the string takes its length from the std::string
    // and not from a search for a terminator. The argument must not come from a null char pointer,
    // because std::string cannot be built from one.
    explicit Str(const std::string &t) { KelStringConstructCStrLen(&s, t.data(), t.size(), KelMallocAllocatorGet()); }
    ~Str() { KelStringDestruct(&s); }
    // A member-wise copy would carry the same string fields and the destructor would then run
    // twice on them, so copying is ruled out at compile time.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    KelString s;
};
// The counterpart of Str for binary arguments, with the same lifetime rule: the buffer is
// constructed and destructed exactly once, with its scope.
struct Buf {
    explicit Buf(const std::string &t) {
        // One byte more than the text is requested, so Buf("") still asks for a buffer of one
        // byte. The spare byte is never part of the content.
        KelDataBufferConstruct(&b, t.size() + 1, KelMallocAllocatorGet());
        std::memcpy(KelDataBufferGetData(&b), t.data(), t.size());
        // Capacity and length are separate values. For "hello" the capacity asked for is 6 and the
        // length becomes 5; without this call the copied bytes would not be counted as content.
        KelDataBufferSetLength(&b, t.size());
    }
    ~Buf() { KelDataBufferDestruct(&b); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    KelDataBuffer b;
};

// A null pointer becomes a marker text instead of a crash, so a member that is absent can be told
// from one that is present but empty. The length is used for the copy, so bytes after an embedded
// zero are compared too.
std::string Text(const KelString *s) { return s != nullptr ? std::string(KelStringGetCStr(s), s->length) : "<null>"; }
// Does for buffers what Text() does for strings. The bytes are taken by length, since a data
// buffer need not end in a zero.
std::string Bytes(const KelDataBuffer *b) {
    return b != nullptr ? std::string(reinterpret_cast<const char *>(KelDataBufferGetDataConst(b)),
                                      KelDataBufferGetLength(b))
                        : "<null>";
}

// What a builder wrote, or "<null>" when it failed.
std::string Built(KelString *out, KelString *result) {
    // When the builder returned null, out is neither read nor destructed. The marker text then
    // differs from any expected document, so the caller's comparison reports the failure.
    if (result == nullptr) {
        return "<null>";
    }
    // A successful builder returns the very storage it was given. EXPECT is used because the
    // ASSERT macros return without a value and so cannot stand in a function that returns a
    // string.
    EXPECT_EQ(result, out);
    // The text is copied before the destruct below releases the string, and out is afterwards free
    // for the next builder, which constructs it anew.
    std::string text(KelStringGetCStr(out), out->length);
    KelStringDestruct(out);
    return text;
}

// The sender id every builder of the table uses: a read-only view of a
// literal (no owned block), so it needs no allocator and no destruction.
const KelString *Mgr() {
    // Static storage keeps the characters alive after the function returns, as the KelString below
    // holds just a pointer to them.
    static char text[] = "mgr";
    // The 3 is the length of "mgr" without its terminator. A change of the text needs a change of
    // this number too.
    static const KelString mgr = {nullptr, text, 3, 0};
    return &mgr;
}

// Brackets each test with the module's initialise and uninitialise calls. The compatibility mode
// and the version text belong to the module and not to a message, so they would otherwise carry
// over from one test to the next.
class KelCsEmcpTest : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body, so no test runs against a module
    // that did not start. TearDown still runs in that case.
    void SetUp() override { ASSERT_TRUE(KelCsEmcpInitialize()); }
    void TearDown() override {
        // Tests leave modes such as 204 or 214 set, and those change the version in the header.
        // Mode and version text are put back before the module is uninitialised, so the next test
        // sees "1.6.2" again.
        KelCsEmcpSetCompatibilityMode(0);
        KelCsEmcpOverrideVersionStr(0);
        KelCsEmcpUninitialize();
    }
    // Raw storage without a value of its own: a successful builder constructs it and Built()
    // destructs it. It must not be read outside that pair of steps.
    KelString out;
};

// One builder and what its message reads as.
struct Case {
    const char *name;
    // Receives the storage to build in and returns the finished text. Two tests call it, each on
    // its own table, so it creates its arguments inside the call and keeps nothing between calls.
    std::function<std::string(KelString *)> build;
    std::string body;  // the family element as written
    // The expected m.type. In the table 1 goes with Command, 2 with Response, 3 with Notification,
    // 4 with Acknowledgement and 5 with MessageError.
    KelUint type;
    // The expected m.kind, which has a meaning only together with the type. A command and its
    // response share the number, for example 5 for StartRing, and so do a notification and its
    // acknowledgement. In the MessageError row it equals the error value given to the builder, 6.
    KelUint kind;
    std::function<void(const KelCsEmcpMessage *)> read;  // the kind's getter and its values
};

// The getters without outputs, each with the message type and kind it reads.
struct EmptyGetter {
    // These getters take just the message, so their return value is the whole result and one plain
    // function pointer type fits them.
    KelBool (*get)(const KelCsEmcpMessage *);
    KelUint type;
    KelUint kind;
};
// The round-trip test calls each of these on each message of Cases() and expects true for the
// matching type and kind alone. A new message without members therefore needs a row here as well
// as an emptyCase() row below; without it its getter is not called by that loop.
const EmptyGetter kEmptyGetters[] = {
    {KelCsEmcpMessageGetCommandStartUpdates, 1, 2},      {KelCsEmcpMessageGetCommandLeaveConf, 1, 4},
    {KelCsEmcpMessageGetCommandStopRing, 1, 6},          {KelCsEmcpMessageGetCommandEndpointStatus, 1, 9},
    {KelCsEmcpMessageGetNotificationExit, 3, 2},         {KelCsEmcpMessageGetNotificationHeartbeat, 3, 3},
    {KelCsEmcpMessageGetNotificationConnCheck, 3, 6},    {KelCsEmcpMessageGetAcknowledgementExit, 4, 2},
    {KelCsEmcpMessageGetAcknowledgementConnCheck, 4, 6},
};

// Builds the table anew on each call. Messages of the same shape come from the two helper lambdas,
// the others are spelled out with literal expected text, so that a mistake in a shared helper
// cannot hide in them.
std::vector<Case> Cases() {
    using M = const KelCsEmcpMessage *;
    // Makes a row for messages whose single member is a result code. The inner lambdas capture by
    // value because they run long after this call has returned and its parameters are gone.
    auto resultCase = [](const char *name, KelString *(*build)(KelString *, KelUint, const KelString *, KelUint),
                         KelBool (*get)(M, KelUint *), const char *family, const char *element, KelUint type,
                         KelUint kind, KelUint code) {
        // Code 0 is the default and is expected to leave the element empty, while code 1 is
        // written as the text "unknown". The rows below use just these two values, which is what
        // this expression can describe.
        const std::string inner = code == 0 ? "" : std::string("<ResultCode>") + (code == 1 ? "unknown" : "") +
                                                        "</ResultCode>";
        return Case{name,
                    [=](KelString *o) { return Built(o, build(o, 7, Mgr(), code)); },
                    std::string("<") + family + "><" + element + ">" + inner + "</" + element + "></" + family + ">",
                    type,
                    kind,
                    [=](M m) {
                        // Starts at 9, a value no row expects, so a getter that returns true
                        // without writing its output is noticed.
                        KelUint got = 9;
                        EXPECT_TRUE(get(m, &got));
                        EXPECT_EQ(got, code);
                    }};
    };
    // Makes a row for messages without members. Its read step does nothing, because the getters of
    // these messages are covered by the loop over kEmptyGetters.
    auto emptyCase = [](const char *name, KelString *(*build)(KelString *, KelUint, const KelString *),
                        const char *family, const char *element, KelUint type, KelUint kind) {
        return Case{name, [=](KelString *o) { return Built(o, build(o, 7, Mgr())); },
                    std::string("<") + family + "><" + element + "></" + element + "></" + family + ">", type, kind,
                    [](M) {}};
    };
    std::vector<Case> cases = {
        {"Connect command",
         [](KelString *o) {
             // The argument needs to live until Built() has copied the text, which is done before
             // this lambda returns.
             Str ep("ep1");
             return Built(o, KelCsEmcpConnectCommandConstruct(o, 7, Mgr(), &ep.s));
         },
         "<Command><Connect><EndpointId>ep1</EndpointId></Connect></Command>", 1, 1,
         [](M m) {
             // The getter hands out a pointer to a constant string. The tests never destruct such
             // strings and use them only while the message is still constructed.
             const KelString *ep = nullptr;
             EXPECT_TRUE(KelCsEmcpMessageGetCommandConnect(m, &ep));
             EXPECT_EQ(Text(ep), "ep1");
         }},
        {"JoinConf command, every member",
         [](KelString *o) {
             // The name holds the characters that matter for escaping. The expected body shows
             // that the ampersand, the opening bracket and the quote are replaced while the
             // closing bracket stays as it is. The router info is markup passed as plain text, so
             // it is escaped in the same way and must come back unchanged.
             Str conf("c1"), name("Ann & <Bob> \"x\""), router("r1"), addr("tcp://10.0.0.1:5000"),
                 info("<ri a=\"1\">x</ri>");
             Buf app("hello");
             return Built(o, KelCsEmcpJoinConfCommandConstruct(o, 7, Mgr(), &conf.s, &name.s, true, &router.s,
                                                               &addr.s, &info.s, &app.b));
         },
         "<Command><JoinConf><ConferenceId>c1</ConferenceId><DisplayName>Ann &amp; &lt;Bob> &quot;x&quot;"
         "</DisplayName><Resume>true</Resume><RouterId>r1</RouterId><RouterAddress>tcp://10.0.0.1:5000"
         "</RouterAddress><RouterInfo>&lt;ri a=&quot;1&quot;>x&lt;/ri></RouterInfo><AppInfo>aGVsbG8=</AppInfo>"
         "</JoinConf></Command>",
         1, 3,
         [](M m) {
             // The pointers have no start value, so they may be read only after the getter has
             // returned true. The ASSERT sees to that: on failure it leaves this lambda, and the
             // caller still goes on to destruct the message.
             const KelString *conf, *name, *router, *addr, *info;
             const KelDataBuffer *app;
             // Starts at the opposite of the expected value, so that the check cannot pass without
             // the getter having written it.
             KelBool resume = false;
             ASSERT_TRUE(KelCsEmcpMessageGetCommandJoinConf(m, &conf, &name, &resume, &router, &addr, &info, &app));
             EXPECT_EQ(Text(conf), "c1");
             EXPECT_EQ(Text(name), "Ann & <Bob> \"x\"");
             EXPECT_TRUE(resume);
             EXPECT_EQ(Text(router), "r1");
             EXPECT_EQ(Text(addr), "tcp://10.0.0.1:5000");
             EXPECT_EQ(Text(info), "<ri a=\"1\">x</ri>");
             EXPECT_EQ(Bytes(app), "hello");
         }},
        {"JoinConf command, required members only",
         [](KelString *o) {
             // Three ways to leave out an optional member are tried at once: an empty string for
             // the address, null for the info and an empty buffer for the application data. The
             // expected document has no element for them.
             Str conf("c1"), name("n"), router("r1"), empty("");
             Buf none("");
             return Built(o, KelCsEmcpJoinConfCommandConstruct(o, 7, Mgr(), &conf.s, &name.s, false, &router.s,
                                                               &empty.s, nullptr, &none.b));
         },
         "<Command><JoinConf><ConferenceId>c1</ConferenceId><DisplayName>n</DisplayName><Resume>false</Resume>"
         "<RouterId>r1</RouterId></JoinConf></Command>",
         1, 3,
         [](M m) {
             const KelString *conf, *name, *router, *addr, *info;
             const KelDataBuffer *app;
             KelBool resume = true;
             ASSERT_TRUE(KelCsEmcpMessageGetCommandJoinConf(m, &conf, &name, &resume, &router, &addr, &info, &app));
             EXPECT_FALSE(resume);
             // What was left out reads back as null and not as an empty string, even where the
             // builder had been given an empty one.
             EXPECT_EQ(addr, nullptr);
             EXPECT_EQ(info, nullptr);
             EXPECT_EQ(app, nullptr);
         }},
        emptyCase("StartUpdates command", KelCsEmcpStartUpdatesCommandConstruct, "Command", "StartUpdates", 1, 2),
        emptyCase("LeaveConf command", KelCsEmcpLeaveConfCommandConstruct, "Command", "LeaveConf", 1, 4),
        {"StartRing command",
         [](KelString *o) {
             Str source("alice");
             // Two bytes do not fill a base64 group of three, so the expected text ends in one
             // padding sign.
             Buf ring("ri");
             return Built(o, KelCsEmcpStartRingCommandConstruct(o, 7, Mgr(), &source.s, 30, &ring.b));
         },
         "<Command><StartRing><Source>alice</Source><Duration>30</Duration><RingInfo>cmk=</RingInfo></StartRing>"
         "</Command>",
         1, 5,
         [](M m) {
             const KelString *source;
             KelUint duration = 0;
             const KelDataBuffer *ring;
             ASSERT_TRUE(KelCsEmcpMessageGetCommandStartRing(m, &source, &duration, &ring));
             EXPECT_EQ(Text(source), "alice");
             EXPECT_EQ(duration, 30u);
             EXPECT_EQ(Bytes(ring), "ri");
         }},
        {"StartRing command without duration",
         [](KelString *o) {
             Str source("alice");
             // A duration of 0 and a null ring info both mean that the member is not there, so the
             // document holds the source alone.
             return Built(o, KelCsEmcpStartRingCommandConstruct(o, 7, Mgr(), &source.s, 0, nullptr));
         },
         "<Command><StartRing><Source>alice</Source></StartRing></Command>", 1, 5,
         [](M m) {
             const KelString *source;
             // With a start value of 9 the check for 0 proves that the getter writes the default
             // when the element is absent.
             KelUint duration = 9;
             const KelDataBuffer *ring;
             ASSERT_TRUE(KelCsEmcpMessageGetCommandStartRing(m, &source, &duration, &ring));
             EXPECT_EQ(duration, 0u);
             EXPECT_EQ(ring, nullptr);
         }},
        emptyCase("StopRing command", KelCsEmcpStopRingCommandConstruct, "Command", "StopRing", 1, 6),
        {"StartAlert command",
         [](KelString *o) {
             Str target("bob");
             // Null leaves the optional info out, so the element is missing from the document and
             // the getter reports null.
             return Built(o, KelCsEmcpStartAlertCommandConstruct(o, 7, Mgr(), &target.s, nullptr));
         },
         "<Command><StartAlert><Target>bob</Target></StartAlert></Command>", 1, 7,
         [](M m) {
             const KelString *target;
             const KelDataBuffer *info;
             ASSERT_TRUE(KelCsEmcpMessageGetCommandStartAlert(m, &target, &info));
             EXPECT_EQ(Text(target), "bob");
             EXPECT_EQ(info, nullptr);
         }},
        {"StopAlert command",
         [](KelString *o) { return Built(o, KelCsEmcpStopAlertCommandConstruct(o, 7, Mgr(), 3)); },
         "<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>", 1, 8,
         [](M m) {
             KelCsEmcpParserStopAlertReasonType reason = 0;
             ASSERT_TRUE(KelCsEmcpMessageGetCommandStopAlert(m, &reason));
             EXPECT_EQ(reason, 3u);
         }},
        emptyCase("EndpointStatus command", KelCsEmcpEndpointStatusCommandConstruct, "Command", "EndpointStatus", 1,
                  9),
        {"AppMsg command",
         [](KelString *o) {
             // The command and its payload element have the same name, so the expected body nests
             // one AppMsg in another. Four bytes need a second base64 group holding one byte,
             // hence the two padding signs.
             Buf msg("kcap");
             return Built(o, KelCsEmcpAppMsgCommandConstruct(o, 7, Mgr(), &msg.b));
         },
         "<Command><AppMsg><AppMsg>a2NhcA==</AppMsg></AppMsg></Command>", 1, 10,
         [](M m) {
             const KelDataBuffer *msg;
             ASSERT_TRUE(KelCsEmcpMessageGetCommandAppMsg(m, &msg));
             EXPECT_EQ(Bytes(msg), "kcap");
         }},
        {"Reset command",
         [](KelString *o) { return Built(o, KelCsEmcpResetCommandConstruct(o, 7, Mgr(), 1)); },
         "<Command><Reset><ResetType>restart</ResetType></Reset></Command>", 1, 11,
         [](M m) {
             KelCsEmcpParserResetReasonType reset = 0;
             ASSERT_TRUE(KelCsEmcpMessageGetCommandReset(m, &reset));
             EXPECT_EQ(reset, 1u);
         }},
        {"Connect response",
         [](KelString *o) { return Built(o, KelCsEmcpConnectResponseConstruct(o, 7, Mgr(), true)); },
         "<Response><Connect><ConnectOk>true</ConnectOk></Connect></Response>", 2, 1,
         [](M m) {
             KelBool ok = false;
             ASSERT_TRUE(KelCsEmcpMessageGetResponseConnect(m, &ok));
             EXPECT_TRUE(ok);
         }},
        resultCase("StartUpdates response", KelCsEmcpStartUpdatesResponseConstruct,
                   KelCsEmcpMessageGetResponseStartUpdates, "Response", "StartUpdates", 2, 2, 1),
        resultCase("JoinConf response", KelCsEmcpJoinConfResponseConstruct, KelCsEmcpMessageGetResponseJoinConf,
                   "Response", "JoinConf", 2, 3, 0),
        resultCase("LeaveConf response", KelCsEmcpLeaveConfResponseConstruct, KelCsEmcpMessageGetResponseLeaveConf,
                   "Response", "LeaveConf", 2, 4, 1),
        resultCase("StartRing response", KelCsEmcpStartRingResponseConstruct, KelCsEmcpMessageGetResponseStartRing,
                   "Response", "StartRing", 2, 5, 0),
        resultCase("StopRing response", KelCsEmcpStopRingResponseConstruct, KelCsEmcpMessageGetResponseStopRing,
                   "Response", "StopRing", 2, 6, 1),
        resultCase("StartAlert response", KelCsEmcpStartAlertResponseConstruct,
                   KelCsEmcpMessageGetResponseStartAlert, "Response", "StartAlert", 2, 7, 0),
        resultCase("StopAlert response", KelCsEmcpStopAlertResponseConstruct, KelCsEmcpMessageGetResponseStopAlert,
                   "Response", "StopAlert", 2, 8, 1),
        resultCase("Reset response", KelCsEmcpResetResponseConstruct, KelCsEmcpMessageGetResponseReset, "Response",
                   "Reset", 2, 11, 0),
        {"EndpointStatus response",
         [](KelString *o) {
             Str conf("c1");
             // The null router and the last value 0 leave out RouterId and LastAlert, while 4 is
             // written as "Accepted". The two booleans are written whatever their value, as
             // Alerting with false shows.
             return Built(o, KelCsEmcpEndpointStatusResponseConstruct(o, 7, Mgr(), &conf.s, nullptr, true, 4, false,
                                                                      0));
         },
         "<Response><EndpointStatus><status><ConferenceId>c1</ConferenceId><Ringing>true</Ringing>"
         "<LastRing>Accepted</LastRing><Alerting>false</Alerting></status></EndpointStatus></Response>",
         2, 9,
         [](M m) {
             const KelString *conf, *router;
             // Each flag starts at the opposite of what the document says, and the two reasons
             // below start at 9, so an output that was not written shows up.
             KelBool ringing = false, alerting = true;
             KelUint lastRing = 9, lastAlert = 9;
             ASSERT_TRUE(KelCsEmcpMessageGetResponseEndpointStatus(m, &conf, &router, &ringing, &lastRing,
                                                                   &alerting, &lastAlert));
             EXPECT_EQ(Text(conf), "c1");
             EXPECT_EQ(router, nullptr);
             EXPECT_TRUE(ringing);
             EXPECT_EQ(lastRing, 4u);
             EXPECT_FALSE(alerting);
             // The document has no LastAlert element, and absence is reported as 0, the same value
             // with which the builder leaves it out.
             EXPECT_EQ(lastAlert, 0u);
         }},
        {"AppMsg response",
         [](KelString *o) {
             Buf data("ok");
             return Built(o, KelCsEmcpAppMsgResponseConstruct(o, 7, Mgr(), 1, &data.b));
         },
         "<Response><AppMsg><ResultCode>unknown</ResultCode><ResultData>b2s=</ResultData></AppMsg></Response>", 2,
         10,
         [](M m) {
             KelUint code = 0;
             const KelDataBuffer *data;
             ASSERT_TRUE(KelCsEmcpMessageGetResponseAppMsg(m, &code, &data));
             EXPECT_EQ(code, 1u);
             EXPECT_EQ(Bytes(data), "ok");
         }},
        {"Join notification, every member",
         [](KelString *o) {
             Str sys("7.1"), local("tcp://l"), session("s1"), name("ep"), tag("lt"), external("tcp://e");
             // The argument order follows the element order of the document: system version, local
             // address, session, endpoint name, location tag, external address and time-out. The
             // 45 is above the floor of 20 and so is written unchanged.
             return Built(o, KelCsEmcpJoinNotificationConstruct(o, 7, Mgr(), &sys.s, &local.s, &session.s, &name.s,
                                                                &tag.s, &external.s, 45));
         },
         "<Notification><Join><Version>7.1</Version><LocalAddress>tcp://l</LocalAddress><SessionId>s1</SessionId>"
         "<EndpointName>ep</EndpointName><LocationTag>lt</LocationTag><ExternalAddress>tcp://e</ExternalAddress>"
         "<HeartbeatTimeout>45</HeartbeatTimeout></Join></Notification>",
         3, 1,
         [](M m) {
             const KelString *sys, *local, *session, *name, *tag, *external;
             KelUint timeout = 0;
             ASSERT_TRUE(KelCsEmcpMessageGetNotificationJoin(m, &sys, &local, &session, &name, &tag, &external,
                                                             &timeout));
             EXPECT_EQ(Text(sys), "7.1");
             EXPECT_EQ(Text(local), "tcp://l");
             EXPECT_EQ(Text(session), "s1");
             EXPECT_EQ(Text(name), "ep");
             EXPECT_EQ(Text(tag), "lt");
             EXPECT_EQ(Text(external), "tcp://e");
             EXPECT_EQ(timeout, 45u);
         }},
        emptyCase("Exit notification", KelCsEmcpExitNotificationConstruct, "Notification", "Exit", 3, 2),
        emptyCase("Heartbeat notification", KelCsEmcpHeartbeatNotificationConstruct, "Notification", "Heartbeat", 3,
                  3),
        {"EndpointChanged notification",
         [](KelString *o) {
             // With null strings and both reasons 0 the status shrinks to its two booleans. The
             // response form of the same data wraps them in an element named status, the
             // notification in one named EndpointStatus.
             return Built(o, KelCsEmcpEndpointChangedNotificationConstruct(o, 7, Mgr(), nullptr, nullptr, false, 0,
                                                                           true, 0));
         },
         "<Notification><EndpointChanged><EndpointStatus><Ringing>false</Ringing><Alerting>true</Alerting>"
         "</EndpointStatus></EndpointChanged></Notification>",
         3, 4,
         [](M m) {
             const KelString *conf, *router;
             KelBool ringing = true, alerting = false;
             KelUint lastRing = 9, lastAlert = 9;
             ASSERT_TRUE(KelCsEmcpMessageGetNotificationEndpointChanged(m, &conf, &router, &ringing, &lastRing,
                                                                        &alerting, &lastAlert));
             EXPECT_EQ(conf, nullptr);
             EXPECT_FALSE(ringing);
             EXPECT_TRUE(alerting);
             EXPECT_EQ(lastRing, 0u);
             EXPECT_EQ(lastAlert, 0u);
         }},
        {"AppEvent notification",
         [](KelString *o) {
             Buf ev("ev");
             return Built(o, KelCsEmcpAppEventNotificationConstruct(o, 7, Mgr(), &ev.b));
         },
         "<Notification><AppEvent><AppEventMsg>ZXY=</AppEventMsg></AppEvent></Notification>", 3, 5,
         [](M m) {
             const KelDataBuffer *ev;
             ASSERT_TRUE(KelCsEmcpMessageGetNotificationAppEvent(m, &ev));
             EXPECT_EQ(Bytes(ev), "ev");
         }},
        emptyCase("ConnCheck notification", KelCsEmcpConnCheckNotificationConstruct, "Notification", "ConnCheck", 3,
                  6),
        {"Join acknowledgement, OK",
         [](KelString *o) {
             Str sys("9.0"), session("s1");
             // Reject code 3 is the value named "OK". It is not written, and the getter yields 3
             // again when the element is absent, so an accepted join carries no RejectCode.
             return Built(o, KelCsEmcpJoinAcknowledgementConstruct(o, 7, Mgr(), 3, &sys.s, &session.s, nullptr));
         },
         "<Acknowledgement><Join><Version>9.0</Version><SessionId>s1</SessionId></Join></Acknowledgement>", 4, 1,
         [](M m) {
             KelUint reject = 0;
             const KelString *sys, *session, *participant;
             ASSERT_TRUE(KelCsEmcpMessageGetAcknowledgementJoin(m, &reject, &sys, &session, &participant));
             EXPECT_EQ(reject, 3u);
             EXPECT_EQ(Text(sys), "9.0");
             EXPECT_EQ(Text(session), "s1");
             EXPECT_EQ(participant, nullptr);
         }},
        {"Join acknowledgement, refused",
         [](KelString *o) {
             Str sys("9.0"), session("s1"), participant("p1");
             // Reject code 5 is written as "BadVersion". The message error list has the same name
             // at 6, so values of the two enumerations must not be mixed.
             return Built(o, KelCsEmcpJoinAcknowledgementConstruct(o, 7, Mgr(), 5, &sys.s, &session.s,
                                                                   &participant.s));
         },
         "<Acknowledgement><Join><Version>9.0</Version><SessionId>s1</SessionId><ParticipantId>p1</ParticipantId>"
         "<RejectCode>BadVersion</RejectCode></Join></Acknowledgement>",
         4, 1,
         [](M m) {
             KelUint reject = 0;
             const KelString *sys, *session, *participant;
             ASSERT_TRUE(KelCsEmcpMessageGetAcknowledgementJoin(m, &reject, &sys, &session, &participant));
             EXPECT_EQ(reject, 5u);
             EXPECT_EQ(Text(participant), "p1");
         }},
        emptyCase("Exit acknowledgement", KelCsEmcpExitAcknowledgementConstruct, "Acknowledgement", "Exit", 4, 2),
        {"Heartbeat acknowledgement, OK",
         [](KelString *o) { return Built(o, KelCsEmcpHeartbeatAcknowledgementConstruct(o, 7, Mgr(), 2)); },
         "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>", 4, 3,
         [](M m) {
             KelUint status = 0;
             ASSERT_TRUE(KelCsEmcpMessageGetAcknowledgementHeartbeat(m, &status));
             EXPECT_EQ(status, 2u);
         }},
        {"Heartbeat acknowledgement, rejoin",
         [](KelString *o) { return Built(o, KelCsEmcpHeartbeatAcknowledgementConstruct(o, 7, Mgr(), 0)); },
         "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat></Acknowledgement>", 4, 3,
         [](M m) {
             // Starts at 9 because 0 is the expected result here and would otherwise prove
             // nothing.
             KelUint status = 9;
             ASSERT_TRUE(KelCsEmcpMessageGetAcknowledgementHeartbeat(m, &status));
             EXPECT_EQ(status, 0u);
         }},
        resultCase("EndpointChanged acknowledgement", KelCsEmcpEndpointChangedAcknowledgementConstruct,
                   KelCsEmcpMessageGetAcknowledgementEndpointChanged, "Acknowledgement", "EndpointChanged", 4, 4, 1),
        resultCase("AppEvent acknowledgement", KelCsEmcpAppEventAcknowledgementConstruct,
                   KelCsEmcpMessageGetAcknowledgementAppEvent, "Acknowledgement", "AppEvent", 4, 5, 0),
        emptyCase("ConnCheck acknowledgement", KelCsEmcpConnCheckAcknowledgementConstruct, "Acknowledgement",
                  "ConnCheck", 4, 6),
        {"Message error",
         [](KelString *o) { return Built(o, KelCsEmcpErrorConstruct(o, 7, Mgr(), 6)); },
         "<MessageError>BadVersion</MessageError>", 5, 6, [](M) {}},
    };
    return cases;
}

// Takes each row through the whole path: build, compare the exact text, validate against the
// schema, construct a message from it, and read header and members back. Schema validation is
// separate from the comparison, since an expected text could itself be at odds with the schema.
TEST_F(KelCsEmcpTest, EveryBuilderWritesItsDocumentAndItsGetterReadsItBack) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string doc = c.build(&out);
        // ASSERT, because the steps after it parse this text and would only add misleading
        // failures. A builder that returned null is also caught here.
        ASSERT_EQ(doc, Doc(c.body));
        KelTestExpectValid(doc, Xsd());
        KelCsEmcpMessage m;
        // The message is filled in place, so a failed construct must end the test before its
        // fields are read.
        ASSERT_NE(KelCsEmcpMessageConstruct(&m, doc.data(), doc.size()), nullptr);
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(Text(m.version), "1.6.2");
        EXPECT_EQ(Text(m.senderId), "mgr");
        // The id is reached through a pointer, unlike type and kind, which are plain fields of the
        // message.
        EXPECT_EQ(*m.messageId, 7u);
        const KelString *version = nullptr, *sender = nullptr;
        KelUint id = 0, type = 0;
        EXPECT_TRUE(KelCsEmcpMessageGetInfo(&m, &version, &sender, &id, &type));
        EXPECT_EQ(Text(sender), "mgr");
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(type, c.type);
        // The same message and otherwise valid outputs, but one of them null: this alone must make
        // the call fail. The values it may have written are not used afterwards.
        EXPECT_FALSE(KelCsEmcpMessageGetInfo(&m, &version, nullptr, &id, &type));
        // Runs before the destruct below, since the values read are checked through pointers
        // obtained from the message.
        c.read(&m);
        // Every getter without outputs reads its own kind only.
        for (const EmptyGetter &g : kEmptyGetters) {
            // Type and kind both have to match. For the StopRing command, type 1 and kind 6, the
            // ConnCheck getters must return false although their kind is 6 as well, because their
            // types are 3 and 4.
            EXPECT_EQ(g.get(&m), g.type == c.type && g.kind == c.kind) << g.type << "/" << g.kind;
        }
        KelCsEmcpMessageDestruct(&m);
        // The pointer has to be cleared by the destruct, so that the message no longer refers to
        // its released document.
        EXPECT_EQ(m.document, nullptr);
    }
}

// python's xml.etree reads every builder's document into the same tree.
TEST_F(KelCsEmcpTest, AnIndependentReaderSeesTheSameTrees) {
    // An empty result means that no suitable interpreter was found. The test is then reported as
    // skipped and not as failed, since the library itself is not at fault.
    const std::string python = keltest::FindPython3With("xml.etree.ElementTree");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is needed (apt-get install python3)";
    }
    // One document goes on each line of the input, and the expected text has the same lines in the
    // same order, so a single interpreter run covers the table.
    std::string input, expected;
    const std::string start = std::string("<KelCsEmcpParser:EmcpMessage xmlns:KelCsEmcpParser=\"") + kNs + "\">";
    for (const Case &c : Cases()) {
        std::string doc = c.build(&out);
        input += doc + "\n";
        // Makes sure that the document begins with exactly this root tag. The replacement below
        // cuts by length and would otherwise remove other characters unnoticed.
        ASSERT_EQ(doc.compare(0, start.size(), start), 0) << doc;
        // The expected output names the root without prefix and namespace. The closing tag is
        // searched for after this step, because the shorter opening tag has moved the positions.
        doc.replace(0, start.size(), "<EmcpMessage>");
        doc.replace(doc.rfind("</KelCsEmcpParser:EmcpMessage>"), std::string::npos, "</EmcpMessage>");
        expected += doc + "\n";
    }
    const keltest::RunResult r = keltest::RunToEnd({python, KelTestXmlEtreeScript()}, input);
    // The exit status is checked first and the output is attached to the failure, so a script that
    // stopped shows its own message instead of a long text difference.
    ASSERT_EQ(r.status, 0) << r.output;
    // Comparing the output in one piece also checks the number and the order of the documents.
    EXPECT_EQ(r.output, expected);
}

TEST_F(KelCsEmcpTest, GettersRefuseOtherKindsAndMissingOutputs) {
    Str ep("ep1");
    const std::string doc = Built(&out, KelCsEmcpConnectCommandConstruct(&out, 7, Mgr(), &ep.s));
    KelCsEmcpMessage m;
    ASSERT_NE(KelCsEmcpMessageConstruct(&m, doc.data(), doc.size()), nullptr);
    // Started after the message has been constructed, so it collects just what the getter calls
    // below log.
    keltest::LogCapture log("error@KelCsEmcp");
    KelBool ok = false;
    const KelString *id = nullptr;
    // The message is a Connect command, type 1 and kind 1. The Connect response has the same kind,
    // so it is the type alone that makes this call fail.
    EXPECT_FALSE(KelCsEmcpMessageGetResponseConnect(&m, &ok));
    // The kind fits here and the output is null. The getter reports this with the same text as a
    // wrong type.
    EXPECT_FALSE(KelCsEmcpMessageGetCommandConnect(&m, nullptr));
    EXPECT_FALSE(KelCsEmcpMessageGetCommandConnect(nullptr, &id));
    // The successful call logs nothing, which is why four calls give three lines.
    EXPECT_TRUE(KelCsEmcpMessageGetCommandConnect(&m, &id));
    const auto lines = log.Messages("ERROR");
    // ASSERT guards the indexed access below. The logged function names come without the KelCs
    // prefix of the real ones.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "EmcpMessageGetResponseConnect failed - wrong message type.");
    EXPECT_EQ(lines[1], "EmcpMessageGetCommandConnect failed - wrong message type.");
    KelCsEmcpMessageDestruct(&m);
    KelCsEmcpMessageDestruct(&m);  // a second time is harmless
}

TEST_F(KelCsEmcpTest, BuildersRefuseMissingRequiredArguments) {
    keltest::LogCapture log("error@KelCsEmcp");
    Str conf("c1");
    Buf empty("");
    // Only the display name is null among the required strings; the nulls at the end are optional
    // members and would be accepted.
    EXPECT_EQ(KelCsEmcpJoinConfCommandConstruct(&out, 1, Mgr(), &conf.s, nullptr, false, &conf.s, nullptr, nullptr,
                                                nullptr),
              nullptr);
    // For an application message an empty buffer counts as missing. An application event accepts
    // the same buffer, as the last check of this test shows.
    EXPECT_EQ(KelCsEmcpAppMsgCommandConstruct(&out, 1, Mgr(), &empty.b), nullptr);
    // The sender id belongs to the header of each message, so it is required even where the
    // message has no members.
    EXPECT_EQ(KelCsEmcpHeartbeatNotificationConstruct(&out, 1, nullptr), nullptr);
    // Storage that is null is refused like any other missing argument, so this call has nowhere to
    // write and must return before it tries.
    EXPECT_EQ(KelCsEmcpErrorConstruct(nullptr, 1, Mgr(), 0), nullptr);
    EXPECT_EQ(KelCsEmcpJoinNotificationConstruct(&out, 1, Mgr(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, 0),
              nullptr);
    // One line for each refused call, in call order. The comparison covers the full list, so an
    // extra error line would fail the test too.
    const std::vector<std::string> expected = {
        "EmcpJoinConfCommandConstruct failed - required parameters missing.",
        "EmcpAppMsgCommandConstruct failed - required parameters missing.",
        "EmcpHeartbeatNotificationConstruct failed - required parameters missing.",
        "EmcpErrorConstruct failed - required parameters missing.",
        "EmcpJoinNotificationConstruct failed - required parameters missing."};
    EXPECT_EQ(log.Messages("ERROR"), expected);
    // An empty event is still an event.
    EXPECT_EQ(Built(&out, KelCsEmcpAppEventNotificationConstruct(&out, 1, Mgr(), &empty.b)),
              Doc("<Notification><AppEvent><AppEventMsg></AppEventMsg></AppEvent></Notification>", "1.6.2", "mgr",
                  1));
}

// The Join notification's rules: the time-out floor and the old form of
// the compatibility modes.
TEST_F(KelCsEmcpTest, JoinNotificationFollowsTheModeAndTheTimeoutFloor) {
    // One join notification: the mode to set, the arguments that vary and the members expected
    // inside the Join element.
    struct Row {
        KelUint mode;
        const char *sysVersion;  // null: none passed
        KelUint timeout;
        std::string body;
    };
    // In mode 0 a time-out of 5 is raised to 20, 45 stays, and 0 means that no element is written.
    // In modes 214 and 204 the Join element holds just the old version text: the external address
    // and the time-out are dropped although they are passed, and in mode 204 the system version
    // may even be null.
    const Row rows[] = {
        {0, "7.1", 5, "<Version>7.1</Version><ExternalAddress>tcp://e</ExternalAddress>"
                      "<HeartbeatTimeout>20</HeartbeatTimeout>"},
        {0, "7.1", 0, "<Version>7.1</Version><ExternalAddress>tcp://e</ExternalAddress>"},
        {0, "7.1", 45, "<Version>7.1</Version><ExternalAddress>tcp://e</ExternalAddress>"
                       "<HeartbeatTimeout>45</HeartbeatTimeout>"},
        {214, "7.1", 45, "<Version>1.06</Version>"},
        {204, nullptr, 45, "<Version>1.05</Version>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        // Set before the builder is called, because both the header version and the form of the
        // Join element depend on the mode at that moment.
        ASSERT_TRUE(KelCsEmcpSetCompatibilityMode(row.mode));
        // Str cannot take a null pointer, so an empty text fills its place. The builder itself
        // still gets null for such a row, through the conditional argument below.
        Str sys(row.sysVersion ? row.sysVersion : ""), external("tcp://e");
        const std::string doc = Built(
            &out, KelCsEmcpJoinNotificationConstruct(&out, 7, Mgr(), row.sysVersion ? &sys.s : nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, &external.s, row.timeout));
        // The header version changes with the mode: "1.6.2" in mode 0, "1.06" in 214 and "1.05" in
        // 204. Reading it from the module keeps the rows to what happens inside the Join element.
        const std::string header = KelStringGetCStr(KelCsEmcpGetVersionStr());
        EXPECT_EQ(doc, Doc("<Notification><Join>" + row.body + "</Join></Notification>", header));
        // The short form of the compatibility modes has to satisfy the same schema as the full
        // one.
        KelTestExpectValid(doc, Xsd());
    }
}

TEST_F(KelCsEmcpTest, ConnCheckIsNotBuiltInMode204AndNothingIsLogged) {
    ASSERT_TRUE(KelCsEmcpSetCompatibilityMode(204));
    // Captures from the debug level up, so that even a minor line would be seen.
    keltest::LogCapture log("debug@KelCsEmcp");
    // Null here does not mean a bad argument. A caller has to expect it in mode 204 and cannot
    // look for an explanation in the log, unlike with missing parameters, which are logged as
    // errors.
    EXPECT_EQ(KelCsEmcpConnCheckNotificationConstruct(&out, 7, Mgr()), nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(KelCsEmcpTest, ReceivedJoinTimeoutBelowTheFloorReadsAsTheFloor) {
    // The value 7 could not come from this module's own builder, which raises such time-outs
    // itself. The document is therefore written by hand, to show that the reading side applies the
    // floor on its own.
    const std::string doc = Doc(
        "<Notification><Join><Version>7.1</Version><HeartbeatTimeout>7</HeartbeatTimeout></Join></Notification>");
    KelCsEmcpMessage m;
    ASSERT_NE(KelCsEmcpMessageConstruct(&m, doc.data(), doc.size()), nullptr);
    keltest::LogCapture log("warning@KelCsEmcp");
    // The six string outputs in getter order, from system version to external address. They are
    // needed because the getter wants its outputs, but just the time-out is checked.
    const KelString *s[6];
    KelUint timeout = 0;
    ASSERT_TRUE(KelCsEmcpMessageGetNotificationJoin(&m, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &timeout));
    // The document is accepted with 7 in it, and the value is corrected at the time it is read,
    // with one warning that names both numbers.
    EXPECT_EQ(timeout, 20u);
    EXPECT_EQ(log.Messages("WARNING"), std::vector<std::string>{"EmcpMessageGetNotificationJoin heartbeatTimeout (7) below "
                                                       "min value (20), setting to min."});
    KelCsEmcpMessageDestruct(&m);
}

// Defaults of absent optional values, read from documents a manager writes.
TEST_F(KelCsEmcpTest, AbsentOptionalValuesReadAsTheirDefaults) {
    KelCsEmcpMessage m;
    // Neither SessionId nor RejectCode is present. The message must still be accepted, and the
    // missing code must read as 3, the value that the builder leaves out.
    const std::string join = Doc("<Acknowledgement><Join><Version>v</Version></Join></Acknowledgement>");
    ASSERT_NE(KelCsEmcpMessageConstruct(&m, join.data(), join.size()), nullptr);
    KelUint reject = 0;
    const KelString *sys, *session, *participant;
    ASSERT_TRUE(KelCsEmcpMessageGetAcknowledgementJoin(&m, &reject, &sys, &session, &participant));
    EXPECT_EQ(reject, 3u);
    EXPECT_EQ(Text(session), "");  // missing at the end of its parent: kept empty
    KelCsEmcpMessageDestruct(&m);
}

// ---- Versions and modes ----

TEST_F(KelCsEmcpTest, SplitsVersionTexts) {
    // A version text, whether it can be split, and the four numbers expected from it.
    struct Row {
        const char *text;
        bool ok;
        KelUint nums[4];
    };
    // Parts that are missing read as 0, and leading zeros do not count, so "1.06" gives 1, 6, 0,
    // 0. An empty part ends the reading: "1..3" gives 1, 0, 0, 0 and its 3 is lost. A fifth part
    // is ignored, and in "2x.7" the letter is passed over, giving 2 and 7. Without a first number
    // the split fails.
    const Row rows[] = {
        {"1.6.2", true, {1, 6, 2, 0}}, {"1.06", true, {1, 6, 0, 0}},    {"1.05", true, {1, 5, 0, 0}},
        {"1..3", true, {1, 0, 0, 0}},  {"", false, {0, 0, 0, 0}},       {".5", false, {0, 0, 0, 0}},
        {"1.2.3.4.5", true, {1, 2, 3, 4}}, {"01.006", true, {1, 6, 0, 0}}, {"2x.7", true, {2, 7, 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        Str v(row.text);
        // The 9s show that the four outputs are written in each case. On failure they must be set
        // to 0 and not left as they were.
        KelUint n[4] = {9, 9, 9, 9};
        EXPECT_EQ(KelCsEmcpVersionStrToNums(&v.s, &n[0], &n[1], &n[2], &n[3]), row.ok);
        // Compared as vectors so that a failure prints the four numbers together.
        EXPECT_EQ(std::vector<KelUint>(n, n + 4), std::vector<KelUint>(row.nums, row.nums + 4));
    }
    EXPECT_FALSE(KelCsEmcpVersionStrToNums(nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Checks which foreign versions are accepted under each mode.
TEST_F(KelCsEmcpTest, VersionCheckFollowsTheMode) {
    struct Row {
        KelUint mode;
        const char *text;
        bool accepted;
    };
    const Row rows[] = {
        {214, "1.6.2", true}, {0, "1.06", true}, {0, "1.5.9", false}, {214, "1.5.9", false},
        {204, "1.5.9", true}, {204, "1.6.2", false}, {0, "", false},   {0, "1.6.7.8", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + row.text);
        ASSERT_TRUE(KelCsEmcpSetCompatibilityMode(row.mode));
        Str v(row.text);
        EXPECT_EQ(KelCsEmcpVersionCheck(&v.s), row.accepted);
    }
}

TEST_F(KelCsEmcpTest, CompatibilityModesChooseTheVersion) {
    struct Row {
        KelUint mode;
        bool ok;
        const char *version;
        KelUint minor;
        KelUint patch;
    };
    // The order of the rows matters. Mode 100 is refused and must leave the previous state alone,
    // so its row expects the "1.05" of the row before it. The last row returns to mode 0, on which
    // the checks after the loop rely.
    const Row rows[] = {{214, true, "1.06", 6, 0}, {204, true, "1.05", 5, 0}, {100, false, "1.05", 5, 0},
                        {0, true, "1.6.2", 6, 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        EXPECT_EQ(KelCsEmcpSetCompatibilityMode(row.mode), row.ok);
        EXPECT_STREQ(KelCsEmcpGetVersion(), row.version);
        EXPECT_STREQ(KelStringGetCStr(KelCsEmcpGetVersionStr()), row.version);
        // Minor and patch start at 9, so a patch of 0, as for "1.06", must really have been
        // written.
        KelUint major = 0, minor = 9, patch = 9;
        // An output that is not wanted may be null here, in contrast to the message getters.
        KelCsEmcpGetVersionNums(&major, &minor, &patch, nullptr);
        EXPECT_EQ(major, 1u);
        EXPECT_EQ(minor, row.minor);
        EXPECT_EQ(patch, row.patch);
    }
    EXPECT_EQ(KelCsEmcpGetCompatibilityMode(), 0u);
    {
        keltest::LogCapture log("warning@KelCsEmcp");
        EXPECT_TRUE(KelCsEmcpSetCompatibilityMode(0));  // the current mode: nothing logged
        EXPECT_TRUE(log.Lines().empty());
        // This is a real change from 0 to 214 and gives exactly one warning, while setting the
        // mode that is already active gave none.
        EXPECT_TRUE(KelCsEmcpSetCompatibilityMode(214));
        EXPECT_EQ(log.Messages("WARNING"), std::vector<std::string>{"EMCP compatibility mode set to 214."});
    }
    // The override changes the text, not the mode.
    EXPECT_TRUE(KelCsEmcpOverrideVersionStr(0));
    EXPECT_STREQ(KelCsEmcpGetVersion(), "1.6.2");
    // Text and mode are now apart: the version reads "1.6.2" while the mode is still 214. Code
    // that needs the mode must ask for it and not derive it from the text.
    EXPECT_EQ(KelCsEmcpGetCompatibilityMode(), 214u);
    // A refused override must leave the text as it was, which the next line checks.
    EXPECT_FALSE(KelCsEmcpOverrideVersionStr(204));
    EXPECT_STREQ(KelCsEmcpGetVersion(), "1.6.2");
}

// ---- Reading rules ----

struct ReadRow {
    const char *name;
    std::string doc;
    bool ok;
    // Run only when parsing succeeded. It may be null, as in the rows whose document has to be
    // refused.
    std::function<void(const KelCsEmcpParserMessage *)> check;
};

// Tests the parser layer directly, without the message model above it. It has no fixture, so it
// initialises the module itself and uninitialises it at the end.
TEST(KelCsEmcpParserTest, ReadingRules) {
    ASSERT_TRUE(KelCsEmcpInitialize());
    // Version and sender, which nearly each document below needs. The id is left out because
    // several rows vary it.
    const std::string h = "<Version>v</Version><SenderId>s</SenderId>";
    // The id is passed as text and not as a number, so that rows can try other notations and
    // letters. The root has no prefix and no namespace, which the parser accepts.
    auto msg = [&](const std::string &id, const std::string &content) {
        return "<EmcpMessage>" + h + "<MessageId>" + id + "</MessageId>" + content + "</EmcpMessage>";
    };
    auto join = [](const std::string &inner) { return "<Command><JoinConf>" + inner + "</JoinConf></Command>"; };
    // The first three JoinConf members in their required order. RouterId is left out on purpose,
    // since rows add it, omit it or put something else in its place.
    const std::string base = "<ConferenceId>c</ConferenceId><DisplayName>d</DisplayName><Resume>false</Resume>";
    using P = const KelCsEmcpParserMessage *;
    // Walks from the content through the command list element to the JoinConf record. It is used
    // by rows whose document holds a JoinConf command.
    auto jc = [](P m) { return KelCsEmcpParserCommandGetJoinConf(KelCsEmcpParserCommandsGetCommand(KelCsEmcpParserContentGetCommand(&m->Content))); };
    // The check lambdas may capture jc by reference because the table is used within this function
    // only. The rows separate three outcomes: a value that is read, an element that is kept as
    // unparsed text, and a document that is refused.
    const std::vector<ReadRow> rows = {
        {"any prefix", "<x:EmcpMessage xmlns:x=\"urn:other\"><x:Version>v</x:Version><x:SenderId>s</x:SenderId>"
                       "<x:MessageId>1</x:MessageId><x:Notification><x:Heartbeat/></x:Notification></x:EmcpMessage>",
         true, [](P m) { EXPECT_EQ(KelCsEmcpParserContentGetSelector(&m->Content), 3u); }},
        {"no prefix, xmlns ignored", "<EmcpMessage xmlns=\"urn:x\" XMLNS:y=\"urn:y\">" + h +
                                         "<MessageId>1</MessageId><MessageError>Busy</MessageError></EmcpMessage>",
         true, [](P m) {
             EXPECT_EQ(KelCsEmcpParserContentGetSelector(&m->Content), 5u);
             EXPECT_EQ(*KelCsEmcpParserContentGetMessageError(&m->Content), 9u);  // no text matched
         }},
        {"another attribute", "<EmcpMessage><Version a=\"1\">v</Version><SenderId>s</SenderId><MessageId>1"
                              "</MessageId></EmcpMessage>", false, nullptr},
        {"hexadecimal id", msg("0x10", "<MessageError>BadVersion</MessageError>"), true, [](P m) {
             // Ids follow the C notation for number bases: 0x10 reads as 16, and in the next row
             // 010 reads as 8. Letters do not make the document fail; they give 0.
             EXPECT_EQ(m->MessageId, 16u);
             EXPECT_EQ(*KelCsEmcpParserContentGetMessageError(&m->Content), 6u);
         }},
        {"octal id", msg("010", ""), true, [](P m) { EXPECT_EQ(m->MessageId, 8u); }},
        {"letters id", msg("abc", ""), true, [](P m) { EXPECT_EQ(m->MessageId, 0u); }},
        {"TRUE reads true", msg("1", join(base.substr(0, base.find("<Resume>")) + "<Resume>TRUE</Resume><RouterId>r"
                                                                                  "</RouterId>")),
         true, [&](P m) { EXPECT_TRUE(*KelCsEmcpParserJoinConfComGetResume(jc(m))); }},
        {"1 reads false", msg("1", "<Response><Connect><ConnectOk>1</ConnectOk></Connect></Response>"), true,
         [](P m) {
             const auto *r = KelCsEmcpParserResponseGetConnect(
                 KelCsEmcpParserResponsesGetResponse(KelCsEmcpParserContentGetResponse(&m->Content)));
             // The digit 1 is accepted as content but does not count as true. The row with TRUE
             // shows that the word counts in capitals as well.
             EXPECT_FALSE(*KelCsEmcpParserConnectRespGetConnectOk(r));
         }},
        {"escapes", msg("1", join(base + "<RouterId>&lt;&amp;&quot;></RouterId>")), true,
         [&](P m) { EXPECT_STREQ(KelCsEmcpParserJoinConfComGetRouterId(jc(m)), "<&\">"); }},
        {"unknown command", msg("1", "<Command><Dance step=\"2\">x</Dance></Command>"), true, [](P m) {
             const auto *c = KelCsEmcpParserCommandsGetCommand(KelCsEmcpParserContentGetCommand(&m->Content));
             // 12 is the selector for a command that was not recognised, one above the 11 known
             // ones. The list read below then holds the element.
             EXPECT_EQ(KelCsEmcpParserCommandGetSelector(c), 12u);
             const auto *list = KelCsEmcpParserCommandGetUnparsedConst(c);
             ASSERT_NE(list, nullptr);
             ASSERT_EQ(KelVectorSize(list), 1u);
             // The raw text keeps the attribute. On a known element such as Version an attribute
             // makes the document fail, on an unknown one it is simply preserved.
             EXPECT_STREQ(KelStringGetCStr(list->begin), "<Dance step=\"2\">x</Dance>");
         }},
        {"two Version", "<EmcpMessage><Version>v</Version>" + h + "<MessageId>1</MessageId></EmcpMessage>", false,
         nullptr},
        {"a second RouterAddress", msg("1", join(base + "<RouterId>r</RouterId><RouterAddress>a</RouterAddress>"
                                                        "<RouterAddress>b</RouterAddress>")),
         true, [&](P m) {
             // The first value stays and the second element goes to the unparsed list. A second
             // Version, in the row before, makes the whole document fail instead.
             EXPECT_STREQ(KelCsEmcpParserJoinConfComGetRouterAddress(jc(m)), "a");
             const auto *list = KelCsEmcpParserJoinConfComGetUnparsedConst(jc(m));
             ASSERT_NE(list, nullptr);
             EXPECT_STREQ(KelStringGetCStr(list->begin), "<RouterAddress>b</RouterAddress>");
         }},
        {"out of order", msg("1", join(base + "<RouterId>r</RouterId><New/><RouterAddress>a</RouterAddress>"
                                              "<AppInfo>aGk=</AppInfo>")),
         true, [&](P m) {
             // After the unknown element the known ones are no longer assigned, although their
             // names are right. New, RouterAddress and AppInfo all land in the unparsed list,
             // which makes the 3 below.
             EXPECT_EQ(KelCsEmcpParserJoinConfComGetRouterAddress(jc(m)), nullptr);
             EXPECT_EQ(KelCsEmcpParserJoinConfComGetAppInfo(jc(m)), nullptr);
             EXPECT_EQ(KelVectorSize(KelCsEmcpParserJoinConfComGetUnparsedConst(jc(m))), 3u);
         }},
        {"RouterId missing at the end", msg("1", join(base)), true,
         [&](P m) { EXPECT_STREQ(KelCsEmcpParserJoinConfComGetRouterId(jc(m)), ""); }},
        {"RouterId skipped before a later member", msg("1", join(base + "<RouterAddress>a</RouterAddress>")), false,
         nullptr},
        {"RouterInfo markup", msg("1", join(base + "<RouterId>r</RouterId><RouterInfo>a<b c=\"1\">x</b></RouterInfo>")),
         true, [&](P m) { EXPECT_STREQ(KelCsEmcpParserJoinConfComGetRouterInfo(jc(m)), "a<b c=\"1\">x</b>"); }},
        {"base64 of 10,240 characters",
         msg("1", "<Command><AppMsg><AppMsg>" + std::string(10240, 'A') + "</AppMsg></AppMsg></Command>"), true,
         [](P m) {
             const auto *c = KelCsEmcpParserCommandGetAppMsg(
                 KelCsEmcpParserCommandsGetCommand(KelCsEmcpParserContentGetCommand(&m->Content)));
             // Four characters give three bytes, so 10,240 characters give 10,240 / 4 * 3 = 7,680.
             // The next row has one character more and is refused as a document.
             EXPECT_EQ(KelDataBufferGetLength(KelCsEmcpParserAppMsgComGetAppMsg(c)), 7680u);
         }},
        {"base64 of 10,241 characters",
         msg("1", "<Command><AppMsg><AppMsg>" + std::string(10241, 'A') + "</AppMsg></AppMsg></Command>"), false,
         nullptr},
        {"a second command", msg("1", "<Command><StopRing/><LeaveConf/></Command>"), false, nullptr},
        {"children of an empty command", msg("1", "<Command><StopRing><x>1</x><y/></StopRing></Command>"), true,
         [](P m) {
             const auto *c = KelCsEmcpParserCommandGetStopRing(
                 KelCsEmcpParserCommandsGetCommand(KelCsEmcpParserContentGetCommand(&m->Content)));
             // StopRing has no members of its own, so both children, x and y, are kept as unparsed
             // text and do not cause an error.
             EXPECT_EQ(KelVectorSize(KelCsEmcpParserStopRingComGetUnparsedConst(c)), 2u);
         }},
        {"SessionId skipped before ParticipantId",
         msg("1", "<Acknowledgement><Join><Version>v</Version><ParticipantId>p</ParticipantId></Join>"
                  "</Acknowledgement>"),
         false, nullptr},
    };
    for (const ReadRow &row : rows) {
        SCOPED_TRACE(row.name);
        KelCsEmcpParserMessage *m =
            KelCsEmcpParserMessageCreateFromXmlWithLength(row.doc.data(), row.doc.size(), KelMallocAllocatorGet());
        // EXPECT lets the remaining rows run after a mismatch, and the condition below keeps the
        // check away from a null message.
        EXPECT_EQ(m != nullptr, row.ok);
        if (m != nullptr && row.check) {
            row.check(m);
        }
        // Also reached with null, for the rows that are refused, so the destroy function has to
        // accept it.
        KelCsEmcpParserMessageDestroy(m);
    }
    KelCsEmcpUninitialize();
}

TEST(KelCsEmcpParserTest, BadBase64ReadsEmptyWithItsLogLine) {
    // The initialise and uninitialise functions are handed to the capture, so this test does not
    // call them itself.
    keltest::LogCapture log("error", KelCsEmcpInitialize, KelCsEmcpUninitialize);
    const std::string doc = "<EmcpMessage><Version>v</Version><SenderId>s</SenderId><MessageId>1</MessageId>"
                            "<Command><AppMsg><AppMsg>a b=</AppMsg></AppMsg></Command></EmcpMessage>";
    // This variant takes no length and relies on the terminating zero, hence c_str().
    KelCsEmcpParserMessage *m = KelCsEmcpParserMessageCreateFromXml(doc.c_str(), KelMallocAllocatorGet());
    ASSERT_NE(m, nullptr);
    const auto *c = KelCsEmcpParserCommandGetAppMsg(
        KelCsEmcpParserCommandsGetCommand(KelCsEmcpParserContentGetCommand(&m->Content)));
    // Text that cannot be decoded, here because of the space in it, does not make the document
    // fail. The member is present with length 0, and the log line is the sign that something was
    // lost.
    EXPECT_EQ(KelDataBufferGetLength(KelCsEmcpParserAppMsgComGetAppMsg(c)), 0u);
    KelCsEmcpParserMessageDestroy(m);
    const auto lines = log.Messages("ERROR");
    // Searches the list instead of comparing it, so further error lines do not matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Error while decoding base64Binary"), lines.end());
}

// A message whose command this schema does not know is constructed, and
// every command getter refuses it; encoding writes the element back.
TEST_F(KelCsEmcpTest, UnknownCommandRoundTrips) {
    const std::string doc = Doc("<Command><Dance>x</Dance></Command>");
    KelCsEmcpMessage m;
    ASSERT_NE(KelCsEmcpMessageConstruct(&m, doc.data(), doc.size()), nullptr);
    EXPECT_EQ(m.type, 1u);
    // The kind is taken from the unparsed selector, 12, so the message can be constructed but
    // matches no known command.
    EXPECT_EQ(m.kind, 12u);
    EXPECT_FALSE(KelCsEmcpMessageGetCommandStartUpdates(&m));
    KelTestOutput text(KelMallocAllocatorGet());
    ASSERT_TRUE(KelCsEmcpParserMessageEncodeRoot(m.document, true, false, &text.s));
    // The text must be the same as the input, including the namespace declaration on the root and
    // the unknown element.
    EXPECT_EQ(text.Text(), doc);
    // Has to come before the second construct below, which fills the same storage again.
    KelCsEmcpMessageDestruct(&m);
    // A document without content is refused by the message model.
    const std::string none = Doc("");
    // The parser itself accepts a header without content, as the rows with an empty content in
    // ReadingRules show. The refusal therefore comes from the message layer.
    EXPECT_EQ(KelCsEmcpMessageConstruct(&m, none.data(), none.size()), nullptr);
    // After a failed construct the document pointer is null, so the caller has nothing to release.
    EXPECT_EQ(m.document, nullptr);
}

// The parse and the encode of a whole message with every allocation refused in turn.
TEST(KelCsEmcpParserTest, AllocationFailuresLeaveNothingBehind) {
    ASSERT_TRUE(KelCsEmcpInitialize());
    KelTestAllocator alloc;
    // The document is chosen to reach many places that allocate: the optional members, escaped
    // text, a base64 buffer, an unknown element with an attribute in the command and another one
    // after the family element.
    const std::string doc = Doc(
        "<Command><JoinConf><ConferenceId>c1</ConferenceId><DisplayName>d</DisplayName><Resume>true</Resume>"
        "<RouterId>r</RouterId><RouterAddress>a</RouterAddress><RouterInfo>i&lt;x/></RouterInfo><AppInfo>aGk=</AppInfo>"
        "<Later a=\"&quot;\">t</Later></JoinConf></Command><Extra></Extra>");
    // The callback tells the helper whether this round got through. A refused allocation has to
    // surface as a null message, and whatever was allocated up to that point must already be
    // released, since the test then has no pointer to it.
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelCsEmcpParserMessage *m = KelCsEmcpParserMessageCreateFromXmlWithLength(doc.data(), doc.size(), alloc.Get());
        if (m == nullptr) {
            return false;
        }
        KelCsEmcpParserMessageDestroy(m);
        return true;
    });
    // A complete message for the encoding rounds. It is parsed outside the helper and reused, so a
    // failed encode must not damage it.
    KelCsEmcpParserMessage *m = KelCsEmcpParserMessageCreateFromXmlWithLength(doc.data(), doc.size(), alloc.Get());
    ASSERT_NE(m, nullptr);
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelString text;
        // The output uses the same allocator as the message, so that growth of the text is among
        // the allocations that can be refused.
        KelStringConstructDefault(&text, alloc.Get());
        const bool ok = KelCsEmcpParserMessageEncodeRoot(m, true, false, &text);
        if (ok) {
            // The text is compared only after success, as a failed encode may leave part of it.
            // The equality also shows that the unknown elements and the escaped quote in the
            // attribute are written back unchanged.
            EXPECT_EQ(std::string(KelStringGetCStr(&text), text.length), doc);
        }
        // Runs in both cases, because a partly written text also has to be released.
        KelStringDestruct(&text);
        return ok;
    });
    KelCsEmcpParserMessageDestroy(m);
    KelCsEmcpUninitialize();
}

// The numbers used as plain literals in the tests above get their names here: 3 is "OK" as a
// reject code, 2 is "OK" as a heartbeat status.
TEST(KelCsEmcpParserTest, NamesOfEnumerationsAndSelectors) {
    EXPECT_STREQ(KelCsEmcpParserMessageErrorTypeToCStr(6), "BadVersion");
    // 9 is the value the parser gives for an error name it does not know, and it has a text of its
    // own instead of a real name.
    EXPECT_STREQ(KelCsEmcpParserMessageErrorTypeToCStr(9), "ERROR!");
    EXPECT_STREQ(KelCsEmcpParserLastAlertReasonTypeToCStr(1), "Canceled");
    EXPECT_STREQ(KelCsEmcpParserRejectCodeTypeToCStr(3), "OK");
    EXPECT_STREQ(KelCsEmcpParserHeartbeatStatusTypeToCStr(2), "OK");
    EXPECT_STREQ(KelCsEmcpParserCommandEnumsToCStr(3), "KELCSEMCPPARSERCOMMAND_JoinConf");
    // The unparsed selector follows directly after the known ones: 12 after 11 commands, and 7
    // after 6 acknowledgements.
    EXPECT_STREQ(KelCsEmcpParserCommandEnumsToCStr(12), "KELCSEMCPPARSERCOMMAND_unparsed");
    EXPECT_STREQ(KelCsEmcpParserAcknowledgementEnumsToCStr(7), "KELCSEMCPPARSERACKNOWLEDGEMENT_unparsed");
    EXPECT_STREQ(KelCsEmcpParserContentEnumsToCStr(5), "KELCSEMCPPARSERCONTENT_MessageError");
    // The selectors start at 1, so 0 has no name, and neither has 13 for a response. Both yield a
    // fixed text and not null, so the result can be printed.
    EXPECT_STREQ(KelCsEmcpParserContentEnumsToCStr(0), "Unknown enum");
    EXPECT_STREQ(KelCsEmcpParserResponseEnumsToCStr(13), "Unknown enum");
}

}  // namespace

namespace {

// Records encoded directly: only what is present is written, an empty
// content writes the header and the raw strings only.
TEST_F(KelCsEmcpTest, RecordsWriteOnlyWhatIsPresent) {
    KelAllocator *heap = KelMallocAllocatorGet();
    KelCsEmcpParserJoinNot join;
    ASSERT_NE(KelCsEmcpParserJoinNotConstruct(&join, "v", heap), nullptr);
    KelTestOutput only(heap);
    // Just the constructor's Version is set, so no element appears for the other members.
    ASSERT_TRUE(KelCsEmcpParserJoinNotEncode(&join, "Join", nullptr, nullptr, false, &only.s));
    EXPECT_EQ(only.Text(), "<Join><Version>v</Version></Join>");
    // Setting a member makes it present, whatever its value: a time-out of 0 and an empty session
    // id are both written. This differs from the Join builder, which takes 0 as a wish to leave
    // the element out and applies the floor of 20.
    ASSERT_NE(KelCsEmcpParserJoinNotSetHeartbeatTimeout(&join, 0), nullptr);
    ASSERT_NE(KelCsEmcpParserJoinNotSetSessionId(&join, ""), nullptr);
    KelTestOutput zero(heap);
    ASSERT_TRUE(KelCsEmcpParserJoinNotEncode(&join, "Join", nullptr, nullptr, false, &zero.s));
    EXPECT_EQ(zero.Text(), "<Join><Version>v</Version><SessionId></SessionId><HeartbeatTimeout>0</HeartbeatTimeout>"
                           "</Join>");
    // Destructed after both encodes, since the second one wrote the same record with the added
    // members.
    KelCsEmcpParserJoinNotDestruct(&join);

    KelCsEmcpParserContent none;
    // A content for which no family has been chosen, so the encoder has none to write.
    KelCsEmcpParserContentConstructDefaultInternal_(&none, heap);
    KelCsEmcpParserMessage message;
    ASSERT_NE(KelCsEmcpParserMessageConstruct(&message, "1.6.2", "mgr", 7, &none, heap), nullptr);
    KelVector<KelString> raw;
    KelVectorConstructDefault(&raw, heap);
    // Raw strings are written as they are, without escaping, so the text has to be well-formed
    // markup by itself.
    Str extra("<Extra>1</Extra>");
    ASSERT_TRUE(KelVectorPushBack(&raw, &extra.s));
    // The test still destructs raw, the message and the content itself afterwards, so none of them
    // is taken over by the calls that receive it.
    ASSERT_NE(KelCsEmcpParserMessageSetUnparsedWithString_(&message, &raw), nullptr);
    KelTestOutput header(heap);
    ASSERT_TRUE(KelCsEmcpParserMessageEncodeRoot(&message, true, false, &header.s));
    // Version, sender and id match the defaults of Doc(), and the raw element stands directly
    // after the header, where a family element would otherwise be.
    EXPECT_EQ(header.Text(), Doc("<Extra>1</Extra>"));
    KelVectorDestruct(&raw);
    KelCsEmcpParserMessageDestruct(&message);
    KelCsEmcpParserContentDestruct(&none);
}

}  // namespace
