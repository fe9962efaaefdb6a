// The KCAP builders: every message kind against its written form, the
// refusals, and each builder under every allocation failure in turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Common/KcapClient/AppKcapClientLog.h"
#include "Products/Common/KcapClient/KCAPEncoder.h"

namespace {

// Builds each kind of KCAP message through the encoder functions and compares the written XML with
// a literal text. EncoderCases is the shared table: one test runs every row with the malloc
// allocator, another runs the same rows while allocations fail. A builder fills a message the
// caller provides and returns that pointer, or null on failure; a built message must be destructed
// by the caller. Encoded turns a message into text, and the root tags defined here wrap each
// expected body.
const std::string kEncOpen = std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace + "\">";
const std::string kEncClose = "</KCAP20:Root>";

// Writes the message with the namespace on, using the malloc allocator whatever allocator built
// the message. A failed write gives a marker text that equals no expected document, so the
// comparison fails instead of passing on partial output.
std::string Encoded(const KCAP20Message *m) {
    KelString out;
    KelStringConstructDefault(&out, KelMallocAllocatorGet());
    std::string text = KCAP20MessageEncodeRoot(m, true, true, &out) ? std::string(KelStringGetCStr(&out), out.length)
                                                                    : std::string("<encoding failed>");
    // The text has already been copied into a std::string, so the buffer can go.
    KelStringDestruct(&out);
    return text;
}

using Build = std::function<KCAP20Message *(KCAP20Message *, KelAllocator *)>;

// Joins two encoder steps into one function that behaves like a single builder: null means that
// nothing is left for the caller to destruct.
KCAP20Message *BindAnswer(KCAP20Message *m, KelAllocator *a) {
    if (KCAPEncoderResponseConstruct(m, 9, APPKCAP_RESPONSE_OK, nullptr, a) == nullptr) {
        return nullptr;
    }
    if (!KCAPEncoderSetBindUserChallengeResponse(m, "0a1b", a)) {
        // The first step succeeded, so the message is already constructed and has to be destructed
        // here; the caller sees null and will not do it.
        KCAP20MessageDestruct(m);
        return nullptr;
    }
    return m;
}

// One builder call and the XML expected inside the root element. The name goes into the failure
// trace.
struct EncoderCase {
    const char *name;
    Build build;
    std::string body;
};

// Makes the table afresh for each caller. A builder receives its allocator as an argument, which
// lets the same row run with the malloc allocator or with one that fails.
std::vector<EncoderCase> EncoderCases() {
    return {
        {"OK carries an empty ReasonCode",
         [](KCAP20Message *m, KelAllocator *a) {
             // An OK response still writes the ReasonCode element, with nothing in it.
             return KCAPEncoderResponseConstruct(m, 7, APPKCAP_RESPONSE_OK, "fine", a);
         },
         "<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode><ReasonCode></ReasonCode>"
         "<ReasonText>fine</ReasonText></Response>"},
        {"Error without reason text",
         [](KCAP20Message *m, KelAllocator *a) {
             // A null reason text leaves out the ReasonText element altogether, while a plain
             // error still names its reason as None.
             return KCAPEncoderResponseConstruct(m, 8, APPKCAP_RESPONSE_ERROR, nullptr, a);
         },
         "<Response><RequestID>8</RequestID><ResponseCode>Error</ResponseCode><ReasonCode>None</ReasonCode>"
         "</Response>"},
        {"Unauthorized",
         [](KCAP20Message *m, KelAllocator *a) {
             // Unauthorized is not a response code of its own in the XML: the code is Error and
             // the reason tells the difference.
             return KCAPEncoderResponseConstruct(m, 1, APPKCAP_RESPONSE_UNAUTHORIZED, "who", a);
         },
         "<Response><RequestID>1</RequestID><ResponseCode>Error</ResponseCode><ReasonCode>Unauthorized"
         "</ReasonCode><ReasonText>who</ReasonText></Response>"},
        {"Invalid state",
         [](KCAP20Message *m, KelAllocator *a) {
             // 4294967295 is the largest 32-bit unsigned value; a signed conversion on the way to
             // text would write -1.
             return KCAPEncoderResponseConstruct(m, 4294967295u, APPKCAP_RESPONSE_INVALID_STATE, nullptr, a);
         },
         "<Response><RequestID>4294967295</RequestID><ResponseCode>Error</ResponseCode><ReasonCode>Invalid state"
         "</ReasonCode></Response>"},
        {"no response is an error without reason",
         [](KCAP20Message *m, KelAllocator *a) {
             // This differs from the plain error above only in its ReasonCode, which is empty here
             // and None there.
             return KCAPEncoderResponseConstruct(m, 2, APPKCAP_RESPONSE_NONE, nullptr, a);
         },
         "<Response><RequestID>2</RequestID><ResponseCode>Error</ResponseCode><ReasonCode></ReasonCode></Response>"},
        {"bind answer", BindAnswer,
         "<Response><RequestID>9</RequestID><ResponseCode>OK</ResponseCode><ReasonCode></ReasonCode><BindUser>"
         "<ChallengeResponse>0a1b</ChallengeResponse></BindUser></Response>"},
        {"PublishCapabilities",
         [](KCAP20Message *m, KelAllocator *a) { return KCAPEncoderPublishCapabilitiesRequestConstruct(m, "cam1", a); },
         "<Request><RequestID>0</RequestID><PublishCapabilities><ControllableCameraCapability><ControllableCamera>"
         "<CameraIdentifier>cam1</CameraIdentifier></ControllableCamera></ControllableCameraCapability>"
         "</PublishCapabilities></Request>"},
        {"EventSubscribe to conference info",
         [](KCAP20Message *m, KelAllocator *a) {
             return KCAPEncoderEventSubscribeRequestConstruct(m, APPKCAP_EVENT_NOTIFY_CONFERENCE_INFO_UPDATE, true, a);
         },
         "<Request><RequestID>0</RequestID><EventSubscribe><EventType>ConferenceInfoUpdate</EventType>"
         "<Subscribe>true</Subscribe></EventSubscribe></Request>"},
        {"EventSubscribe off FECC endpoints",
         [](KCAP20Message *m, KelAllocator *a) {
             return KCAPEncoderEventSubscribeRequestConstruct(m, APPKCAP_EVENT_NOTIFY_FECC_ENDPOINT_UPDATE, false, a);
         },
         "<Request><RequestID>0</RequestID><EventSubscribe><EventType>FeccEndpointUpdate</EventType>"
         "<Subscribe>false</Subscribe></EventSubscribe></Request>"},
        {"RemoteControl without id and data",
         [](KCAP20Message *m, KelAllocator *a) {
             // Command 6 is written as PanLeft. The null id and data leave out CameraCommandId and
             // CameraCommandData. The element name CameraContol is the spelling used in the
             // document format and has to stay.
             return KCAPEncoderRemoteControlIndicationConstruct(m, "sip:s", "sip:d", 6, nullptr, nullptr, a);
         },
         "<Indication><SourceUri>sip:s</SourceUri><DestinationUri>sip:d</DestinationUri><IndicationID>0"
         "</IndicationID><RemoteControl><CameraCommand><CameraContol>PanLeft</CameraContol></CameraCommand>"
         "</RemoteControl></Indication>"},
        {"RemoteControl with id and data",
         [](KCAP20Message *m, KelAllocator *a) {
             // Command 3 is written as ViscaCommand; the id and the data are passed as text and
             // appear unchanged, spaces included.
             return KCAPEncoderRemoteControlIndicationConstruct(m, "sip:s", "sip:d", 3, "81", "01 06 01", a);
         },
         "<Indication><SourceUri>sip:s</SourceUri><DestinationUri>sip:d</DestinationUri><IndicationID>0"
         "</IndicationID><RemoteControl><CameraCommand><CameraContol>ViscaCommand</CameraContol><CameraCommandId>81"
         "</CameraCommandId><CameraCommandData>01 06 01</CameraCommandData></CameraCommand></RemoteControl>"
         "</Indication>"},
        {"Extension written verbatim",
         [](KCAP20Message *m, KelAllocator *a) {
             // The argument is XML already, so it must not be escaped again: &amp; has to come out
             // as &amp; and not as &amp;amp;.
             return KCAPEncoderExtensionMessageConstruct(m, "<Any a=\"1\">x &amp; y</Any>", a);
         },
         "<Extension><Any a=\"1\">x &amp; y</Any></Extension>"},
    };
}

TEST(KcapEncoderTest, BuildsEachMessage) {
    keltest::LogCapture log("debug@AppKcap", AppKcapClientInitialize, AppKcapClientUninitialize);
    for (const EncoderCase &c : EncoderCases()) {
        SCOPED_TRACE(c.name);
        KCAP20Message m;
        // Comparing with the address of m checks that the builder returns the caller's own
        // message. If this fails, the test stops before encoding or destructing a message that may
        // not be constructed.
        ASSERT_EQ(c.build(&m, KelMallocAllocatorGet()), &m);
        EXPECT_EQ(Encoded(&m), kEncOpen + c.body + kEncClose);
        KCAP20MessageDestruct(&m);
    }
    EXPECT_TRUE(log.Messages("ERROR").empty());
}

TEST(KcapEncoderTest, IdsGoOnlyWhereTheyBelong) {
    keltest::LogCapture log("debug@AppKcap", AppKcapClientInitialize, AppKcapClientUninitialize);
    KelAllocator *a = KelMallocAllocatorGet();
    KCAP20Message request, indication, response;
    ASSERT_NE(KCAPEncoderPublishCapabilitiesRequestConstruct(&request, "c", a), nullptr);
    ASSERT_NE(KCAPEncoderRemoteControlIndicationConstruct(&indication, "s", "d", 0, nullptr, nullptr, a), nullptr);
    ASSERT_NE(KCAPEncoderResponseConstruct(&response, 5, APPKCAP_RESPONSE_OK, nullptr, a), nullptr);
    // The texts are kept so that the refused setters below can be shown to change nothing, beyond
    // returning false.
    const std::string before[] = {Encoded(&request), Encoded(&indication), Encoded(&response)};

    EXPECT_FALSE(KCAPEncoderSetIndicationId(&request, 3));
    EXPECT_FALSE(KCAPEncoderSetRequestId(&indication, 3));
    // A response gets its request id at construction, here 5, and the request setter refuses to
    // change it.
    EXPECT_FALSE(KCAPEncoderSetRequestId(&response, 3));
    EXPECT_FALSE(KCAPEncoderSetBindUserChallengeResponse(&request, "x", a));
    EXPECT_EQ(Encoded(&request), before[0]);
    EXPECT_EQ(Encoded(&indication), before[1]);
    EXPECT_EQ(Encoded(&response), before[2]);
    EXPECT_TRUE(log.Messages("ERROR").empty()) << "a setter on the wrong kind logs nothing";

    // The same setters succeed on the matching kind and replace the 0 written at construction.
    EXPECT_TRUE(KCAPEncoderSetRequestId(&request, 77));
    EXPECT_TRUE(KCAPEncoderSetIndicationId(&indication, 78));
    EXPECT_NE(Encoded(&request).find("<RequestID>77</RequestID>"), std::string::npos);
    EXPECT_NE(Encoded(&indication).find("<IndicationID>78</IndicationID>"), std::string::npos);
    KCAP20MessageDestruct(&request);
    KCAP20MessageDestruct(&indication);
    KCAP20MessageDestruct(&response);

    // 2 is a value the subscribe builder does not know. It returns null, so this message is not
    // destructed.
    KCAP20Message unknown;
    EXPECT_EQ(KCAPEncoderEventSubscribeRequestConstruct(&unknown, static_cast<AppKcapEventNotifyType_>(2), true, a),
              nullptr);
    EXPECT_EQ(log.Count("Unknown event requested to subscribe"), 1u);
}

TEST(KcapEncoderTest, EveryAllocationFailureUnwinds) {
    keltest::LogCapture log("debug@AppKcap", AppKcapClientInitialize, AppKcapClientUninitialize);
    for (const EncoderCase &c : EncoderCases()) {
        SCOPED_TRACE(c.name);
        KelTestAllocator alloc;
        // The callback repeats the whole build for each failure. It returns false when the builder
        // gave up and true when a message was completed, and a completed message must be released
        // before returning.
        keltest::FailEachAllocation(&alloc, [&](size_t) {
            KCAP20Message m;
            if (c.build(&m, alloc.Get()) == nullptr) {
                return false;
            }
            // A builder that reports success must have written the whole message, so an allocation
            // failure that was swallowed and left an element out shows up here. Encoded does not
            // use the failing allocator, so it cannot be the cause.
            const bool same = Encoded(&m) == kEncOpen + c.body + kEncClose;
            KCAP20MessageDestruct(&m);
            EXPECT_TRUE(same);
            return true;
        });
    }
}

}  // namespace
