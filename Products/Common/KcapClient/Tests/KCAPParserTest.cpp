// The KCAP 2.0 documents: every message type read and written back in the
// long and compact forms, with and without the namespace, checked against
// the schema (xmllint) and an independent reader (python's xml.etree); the
// records built by hand; what the types without a wildcard refuse.
#include <gtest/gtest.h>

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
#include "Products/Common/KcapClient/KCAPParser.h"

namespace {

// Reads KCAP documents into messages, writes them back and compares the texts. Doc and Bare wrap
// the same body with and without the namespace, and Bodies supplies the table that most tests draw
// on, some by fixed index. Messages that come from Parse are released with KCAP20MessageDestroy,
// while records constructed in local variables are released with their own Destruct function. The
// remaining tests build records by hand, check what the reader refuses or puts aside, and repeat a
// parse while allocations fail.
std::string Here() { return KelTestFolderOf(__FILE__); }
// The path starts from this source file's folder and not from the working directory, so the test
// can be started from elsewhere as long as the source tree is in place.
std::string Xsd() { return Here() + "/../Schema/KCAP20.xsd"; }

// The expected texts are compared byte for byte, so the prefix and the attribute form here must
// match what the encoder writes.
const std::string kOpen = std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace + "\">";
const std::string kClose = "</KCAP20:Root>";

// A message as the client writes it (namespace on).
std::string Doc(const std::string &body) { return kOpen + body + kClose; }
// The same without the namespace.
std::string Bare(const std::string &body) { return "<Root>" + body + "</Root>"; }

// Binds the shared XML fixture to this message type, its reader and its root writer. The tests use
// the fixture's Parse, Encode and alloc.
class KCAPParserTest
    : public KelTestXmlBindingFixture<KCAP20Message, KCAP20MessageCreateFromXmlWithLength, KCAP20MessageEncodeRoot> {};

// One row of the round-trip table. The body is what stands inside the root element, in exactly the
// form the encoder writes it.
struct Body {
    const char *name;
    std::string body;
    bool schemaValid = true;  // false: holds unknown content, which the schema does not name
};

// One body per message type and choice member.
std::vector<Body> Bodies() {
    // Shared by the BindUser and MediaControl rows, so both nest the same Video and Local channel.
    const std::string channel = "<MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>";
    // The order of the rows matters: tests below take row 0 (BindUser with a profile), row 2
    // (MediaControl) and row 12 (JoinToLegacy) by index, so new rows belong at the end. Each text
    // must survive a round trip unchanged: empty elements are written as a start and an end tag, &
    // and < are escaped in text, > is not, and a quote inside an attribute is written as &quot;.
    // Unknown elements come back after the known ones, so they must stand last in their parent.
    return {
        {"BindUser with a user profile",
         "<Request><RequestID>1</RequestID><BindUser><Username>u</Username><Challenge>c</Challenge><UserProfile>"
         "<DisplayName>D &amp; &lt;E></DisplayName><Language>en</Language><BitrateLimits><BitrateLimit>" +
             channel +
             "<Bitrate>512</Bitrate></BitrateLimit><BitrateLimit><MediaChannel><MediaType>Audio</MediaType>"
             "<MediaSource>Remote</MediaSource></MediaChannel></BitrateLimit></BitrateLimits><DSCPValues>"
             "<Signaling>1</Signaling><MediaVideo>2</MediaVideo><MediaAudio>3</MediaAudio><MediaData>4</MediaData>"
             "<OAM>5</OAM></DSCPValues></UserProfile></BindUser></Request>"},
        {"UnbindUser", "<Request><RequestID>2</RequestID><UnbindUser></UnbindUser></Request>"},
        {"MediaControl", "<Request><RequestID>3</RequestID><MediaControl><Command>Mute</Command>" + channel +
                             "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Remote</MediaSource>"
                             "</MediaChannel><MediaChannel><MediaType>Application</MediaType><MediaSource>None"
                             "</MediaSource></MediaChannel></MediaControl></Request>"},
        {"Keypress", "<Request><RequestID>4</RequestID><Keypress><KeyExtension>Remote</KeyExtension>"
                     "<KeyCode>35</KeyCode></Keypress></Request>"},
        {"EventNotify, FECC endpoints",
         "<Request><RequestID>5</RequestID><EventNotify><ResourceIdentifer>sip:r</ResourceIdentifer>"
         "<FeccEndpointUpdate><FeccEndpointUri>sip:a</FeccEndpointUri><FeccEndpointUri>sip:b</FeccEndpointUri>"
         "</FeccEndpointUpdate></EventNotify></Request>"},
        {"EventNotify, conference info",
         "<Request><RequestID>6</RequestID><EventNotify><ConferenceInfoUpdate><Recording>true</Recording>"
         "<Webcasting>false</Webcasting></ConferenceInfoUpdate></EventNotify></Request>"},
        {"EventSubscribe", "<Request><RequestID>7</RequestID><EventSubscribe><EventType>FeccEndpointUpdate</EventType>"
                           "<ResourceIdentifer>sip:r</ResourceIdentifer><Subscribe>true</Subscribe></EventSubscribe>"
                           "</Request>"},
        {"PublishCapabilities, cameras",
         "<Request><RequestID>8</RequestID><PublishCapabilities><ControllableCameraCapability><ControllableCamera>"
         "<CameraIdentifier>cam1</CameraIdentifier></ControllableCamera><ControllableCamera><CameraIdentifier>cam2"
         "</CameraIdentifier></ControllableCamera></ControllableCameraCapability></PublishCapabilities></Request>"},
        {"PublishCapabilities, conference info",
         "<Request><RequestID>9</RequestID><PublishCapabilities><ConferenceInfoUpdate></ConferenceInfoUpdate>"
         "</PublishCapabilities></Request>"},
        {"ServerEventNotify",
         "<Request><RequestID>10</RequestID><ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>true</FullInfo>"
         "<RecordersAdded>false</RecordersAdded><RecorderCount>2</RecorderCount><WebcastersAdded>true"
         "</WebcastersAdded><WebcastCount>3</WebcastCount></ServerConferenceInfoUpdate></ServerEventNotify>"
         "</Request>"},
        {"LectureMode, lecture status",
         "<Request><RequestID>11</RequestID><LectureMode><LectureStatusUpdate muteAudio=\"true\"><Lecture>true"
         "</Lecture><PresenterParticipantId>p1</PresenterParticipantId></LectureStatusUpdate></LectureMode>"
         "</Request>"},
        {"LectureMode, user status",
         "<Request><RequestID>12</RequestID><LectureMode><UserStatusUpdate><HandDismissedNotification>"
         "<Description>d</Description></HandDismissedNotification></UserStatusUpdate></LectureMode></Request>"},
        {"JoinToLegacy",
         "<Request><RequestID>13</RequestID><JoinToLegacy><Token>t</Token><Prefix>9</Prefix><FromUserName>Ann"
         "</FromUserName><FromExtNumber>100</FromExtNumber><ToExtension>200</ToExtension><EndpointGuid>g"
         "</EndpointGuid></JoinToLegacy></Request>"},
        {"BindUser response", "<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>200"
                              "</ReasonCode><ReasonText>fine</ReasonText><BindUser><ChallengeResponse>cr"
                              "</ChallengeResponse></BindUser></Response>"},
        {"response without body", "<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode></Response>"},
        {"UnbindUser response", "<Response><RequestID>2</RequestID><ResponseCode>Error</ResponseCode><UnbindUser>"
                                "</UnbindUser></Response>"},
        {"MediaControl response", "<Response><RequestID>3</RequestID><ResponseCode>OK</ResponseCode><MediaControl>"
                                  "</MediaControl></Response>"},
        {"Keypress response", "<Response><RequestID>4</RequestID><ResponseCode>OK</ResponseCode><Keypress>"
                              "</Keypress></Response>"},
        {"EventNotify response", "<Response><RequestID>5</RequestID><ResponseCode>OK</ResponseCode><EventNotify>"
                                 "</EventNotify></Response>"},
        {"EventSubscribe response", "<Response><RequestID>6</RequestID><ResponseCode>OK</ResponseCode>"
                                    "<EventSubscribe></EventSubscribe></Response>"},
        {"capabilities response", "<Response><RequestID>8</RequestID><ResponseCode>OK</ResponseCode>"
                                  "<EndpointCapabilities></EndpointCapabilities></Response>"},
        {"ServerEventNotify response", "<Response><RequestID>10</RequestID><ResponseCode>OK</ResponseCode>"
                                       "<ServerEventNotifyResponse></ServerEventNotifyResponse></Response>"},
        {"LectureMode response", "<Response><RequestID>11</RequestID><ResponseCode>OK</ResponseCode><LectureMode>"
                                 "</LectureMode></Response>"},
        {"JoinToLegacy response", "<Response><RequestID>13</RequestID><ResponseCode>OK</ResponseCode>"
                                  "<JoinToLegacy></JoinToLegacy></Response>"},
        {"RemoteControl indication",
         "<Indication><SourceUri>sip:s</SourceUri><DestinationUri>sip:d</DestinationUri><IndicationID>9"
         "</IndicationID><RemoteControl><CameraCommand><CameraContol>PanLeft</CameraContol><CameraCommandId>1"
         "</CameraCommandId><CameraCommandData>x</CameraCommandData></CameraCommand></RemoteControl></Indication>"},
        {"empty extension", "<Extension></Extension>"},
        {"extension with content", "<Extension><Any a=\"&quot;\">x</Any><More></More></Extension>", false},
        {"unknown content kept at the end",
         "<Request><RequestID>2</RequestID><BindUser><Username>u</Username><Future>f</Future></BindUser>"
         "<Later></Later></Request>",
         false},
    };
}

TEST_F(KCAPParserTest, EveryTypeReadsAndWritesBackInEveryForm) {
    for (const Body &b : Bodies()) {
        SCOPED_TRACE(b.name);
        const std::string doc = Doc(b.body);
        // Parse returns a message that this test owns; it is destroyed at the end of the pass.
        KCAP20Message *m = Parse(doc);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Encode(m, true, true), doc);  // no element has a compact name
        EXPECT_EQ(Encode(m, true, false), doc);
        // The first flag turns the namespace off. The second one selects the compact names, and
        // since there are none both settings must give the same text.
        const std::string bare = Encode(m, false, true);
        EXPECT_EQ(bare, Bare(b.body));
        EXPECT_EQ(Encode(m, false, false), bare);
        // Only the namespaced form goes to the schema check. Rows with unknown content are left
        // out because the schema would reject them although the reader keeps them.
        if (b.schemaValid) {
            KelTestExpectValid(doc, Xsd());
        }
        // Reading the bare form back shows that the reader accepts documents without a namespace
        // and that nothing was lost: both messages must be equal as records, not merely as text.
        KCAP20Message *again = Parse(bare);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(KCAP20MessageEqual(m, again));
        KCAP20MessageDestroy(again);
        KCAP20MessageDestroy(m);
    }
}

TEST_F(KCAPParserTest, AnIndependentReaderSeesTheSameTrees) {
    const std::string python = keltest::FindPython3With("xml.etree.ElementTree");
    // Without Python the test is skipped and not failed, so a machine that lacks it does not check
    // this part.
    if (python.empty()) {
        GTEST_SKIP() << "python3 is needed (apt-get install python3)";
    }
    std::string input, expected;
    for (const Body &b : Bodies()) {
        // All documents go to the script in one run, one to a line, and the answer is expected
        // line for line. A body must therefore not contain a line break.
        input += Doc(b.body) + "\n";
        expected += Bare(b.body) + "\n";
    }
    const keltest::RunResult r =
        keltest::RunToEnd({python, KelTestXmlEtreeScript()}, input);
    ASSERT_EQ(r.status, 0) << r.output;
    // The script is given the namespaced documents and must print the bare ones, so the
    // expectation comes from the table and not from our own encoder.
    EXPECT_EQ(r.output, expected);
}

// A response to request 7 that carries only its code, and a JoinToLegacy
// request, built from records.
TEST_F(KCAPParserTest, BuiltMessagesWriteTheirElementsInOrder) {
    KCAP20ResponseMessage response;
    // 7 is the request id and 1 is the response code written as OK. The optional parts are not
    // set.
    ASSERT_NE(KCAP20ResponseMessageConstruct(&response, 7, 1, alloc.Get()), nullptr);
    KCAP20MessageSelection selection;
    // The message is built from the inside out: the response goes into a selection, which says
    // which kind of message it is, and the selection goes into the message.
    ASSERT_NE(KCAP20MessageSelectionConstructResponse(&selection, &response, alloc.Get()), nullptr);
    KCAP20Message message;
    ASSERT_NE(KCAP20MessageConstruct(&message, &selection, alloc.Get()), nullptr);
    EXPECT_EQ(Encode(&message, true, true),
              Doc("<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode></Response>"));
    // This pointer leads into the message and must not be used after the message is destructed
    // below.
    const KCAP20ResponseMessage *read = KCAP20MessageGetResponse(&message);
    ASSERT_NE(read, nullptr);
    // Optional parts that were not set read as null, which matches their absence from the text
    // above.
    EXPECT_EQ(KCAP20ResponseMessageGetReasonCode(read), nullptr);
    EXPECT_EQ(KCAP20ResponseMessageGetResponseSelection(read), nullptr);
    // The records are released from the outermost to the innermost, each by its own Destruct,
    // because each was constructed separately.
    KCAP20MessageDestruct(&message);
    KCAP20MessageSelectionDestruct(&selection);
    KCAP20ResponseMessageDestruct(&response);

    // The JoinToLegacy fields form a sequence that has a record of its own. It is filled first and
    // then handed to the request type.
    KelXsdSequenceKCAP20JoinToLegacyRequest group;
    ASSERT_NE(KelXsdSequenceKCAP20JoinToLegacyRequestConstruct(&group, "t", "9", "Ann", "100", "200", "g", alloc.Get()),
              nullptr);
    KCAP20JoinToLegacyRequest join;
    ASSERT_NE(KCAP20JoinToLegacyRequestConstruct(&join, &group, alloc.Get()), nullptr);
    KCAP20RequestSelection body;
    // The constructor used decides which member the selection holds, and the selector reports that
    // choice.
    ASSERT_NE(KCAP20RequestSelectionConstructJoinToLegacy(&body, &join, alloc.Get()), nullptr);
    EXPECT_EQ(KCAP20RequestSelectionGetSelector(&body), KCAP20REQUESTSELECTION_joinToLegacy);
    KCAP20RequestMessage request;
    ASSERT_NE(KCAP20RequestMessageConstruct(&request, 13, &body, alloc.Get()), nullptr);
    KCAP20MessageSelection chosen;
    ASSERT_NE(KCAP20MessageSelectionConstructRequest(&chosen, &request, alloc.Get()), nullptr);
    // The message variable is used a second time. That is allowed here because it was destructed
    // above; constructing over a live message would lose what it holds.
    ASSERT_NE(KCAP20MessageConstruct(&message, &chosen, alloc.Get()), nullptr);
    // Row 12 is the JoinToLegacy request with id 13 and the same field values, so a message built
    // by hand must be written like one that was read.
    EXPECT_EQ(Encode(&message, true, true), Doc(Bodies()[12].body));
    KCAP20MessageDestruct(&message);
    KCAP20MessageSelectionDestruct(&chosen);
    KCAP20RequestMessageDestruct(&request);
    KCAP20RequestSelectionDestruct(&body);
    KCAP20JoinToLegacyRequestDestruct(&join);
    KelXsdSequenceKCAP20JoinToLegacyRequestDestruct(&group);
}

TEST_F(KCAPParserTest, MediaChannelsKeepTheirOrder) {
    // Row 2 has three channels in the order Video, Audio, Application.
    KCAP20Message *m = Parse(Doc(Bodies()[2].body));
    ASSERT_NE(m, nullptr);
    const KCAP20RequestMessage *request = KCAP20MessageGetRequest(m);
    ASSERT_NE(request, nullptr);
    const KCAP20MediaControlRequest *control =
        KCAP20RequestSelectionGetMediaControl(KCAP20RequestMessageGetRequestSelection(request));
    ASSERT_NE(control, nullptr);
    // The size has to be asserted before the loop, which reads three entries straight from the
    // vector's storage.
    ASSERT_EQ(KelVectorSize(&control->MediaChannel), 3u);
    // These are the values for Video, Audio and Application. They are not in rising order, so
    // channels sorted by value, or stored in reverse, would not pass.
    const KCAP20MediaType expected[] = {1, 4, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(control->MediaChannel.begin[i].MediaType, expected[i]) << i;
    }
    // The getter returns a pointer, which is followed here; the row's command Mute is value 1.
    EXPECT_EQ(*KCAP20MediaControlRequestGetCommand(control), 1u);
    KCAP20MessageDestroy(m);
}

// An attribute that was never set and one set to false are two different states: the first is not
// written and reads as null, the second is written as "false". Code that treats them alike would
// change the document.
TEST_F(KCAPParserTest, MuteAudioIsWrittenOnlyWhenSet) {
    KCAP20LectureStatusUpdateType status;
    ASSERT_NE(KCAP20LectureStatusUpdateTypeConstruct(&status, alloc.Get()), nullptr);
    KelTestOutput out(alloc.Get());
    ASSERT_TRUE(KCAP20LectureStatusUpdateTypeEncode(&status, "LectureStatusUpdate", nullptr, nullptr, true, &out.s));
    EXPECT_EQ(out.Text(), "<LectureStatusUpdate></LectureStatusUpdate>");
    EXPECT_EQ(KCAP20LectureStatusUpdateTypeGetMuteAudioAttribute(&status), nullptr);
    // Setting false, and not true, is the telling case: a writer that tested the value instead of
    // its presence would leave the attribute out.
    KCAP20LectureStatusUpdateTypeSetMuteAudioAttribute(&status, false);
    KelTestOutput set(alloc.Get());
    ASSERT_TRUE(KCAP20LectureStatusUpdateTypeEncode(&status, "LectureStatusUpdate", nullptr, nullptr, true, &set.s));
    EXPECT_EQ(set.Text(), "<LectureStatusUpdate muteAudio=\"false\"></LectureStatusUpdate>");
    KCAP20LectureStatusUpdateTypeDestruct(&status);
}

// What the reader refuses: unknown elements where a type has no wildcard, an
// unknown attribute, a misspelt name taken for a member.
TEST_F(KCAPParserTest, ReadingRules) {
    // The ok field tells only whether the document is read at all. What an accepted document then
    // holds is checked after the loop.
    struct Row {
        const char *name;
        std::string body;
        bool ok;
    };
    // Rows 7 and 8 are read again below by index, so their places must not change. In the refused
    // rows one stray element, attribute or name is enough to lose the whole message, not just the
    // part that holds it.
    const Row rows[] = {
        {"unknown in DSCPValues", "<Request><RequestID>1</RequestID><BindUser><UserProfile><DSCPValues><Signaling>1"
                                  "</Signaling><MediaVideo>2</MediaVideo><MediaAudio>3</MediaAudio><MediaData>4"
                                  "</MediaData><OAM>5</OAM><X/></DSCPValues></UserProfile></BindUser></Request>",
         false},
        {"unknown in RemoteControl", "<Indication><SourceUri>s</SourceUri><DestinationUri>d</DestinationUri>"
                                     "<IndicationID>1</IndicationID><RemoteControl><CameraCommand><CameraContol>None"
                                     "</CameraContol></CameraCommand><X/></RemoteControl></Indication>",
         false},
        {"unknown in the legacy group", "<Request><RequestID>1</RequestID><JoinToLegacy><Token>t</Token><X/>"
                                        "</JoinToLegacy></Request>",
         false},
        {"unknown in ConferenceInfoUpdate", "<Request><RequestID>1</RequestID><EventNotify><ConferenceInfoUpdate><X/>"
                                            "</ConferenceInfoUpdate></EventNotify></Request>",
         false},
        {"unknown attribute", "<Request><RequestID>1</RequestID><LectureMode><LectureStatusUpdate mute=\"true\">"
                              "</LectureStatusUpdate></LectureMode></Request>",
         false},
        {"CameraControl is not CameraContol", "<Indication><SourceUri>s</SourceUri><DestinationUri>d</DestinationUri>"
                                              "<IndicationID>1</IndicationID><RemoteControl><CameraCommand>"
                                              "<CameraControl>None</CameraControl></CameraCommand></RemoteControl>"
                                              "</Indication>",
         false},
        {"unknown message element", "<Notice></Notice>", false},
        {"ResourceIdentifier lands in unparsed",
         "<Request><RequestID>1</RequestID><EventSubscribe><EventType>None</EventType><Subscribe>false</Subscribe>"
         "<ResourceIdentifier>x</ResourceIdentifier></EventSubscribe></Request>",
         true},
        {"enumeration texts are exact", "<Response><RequestID>1</RequestID><ResponseCode>ok</ResponseCode></Response>",
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KCAP20Message *m = Parse(Doc(row.body));
        // Parse gives null for a refused document, and the destroy call below then receives that
        // null.
        EXPECT_EQ(m != nullptr, row.ok);
        KCAP20MessageDestroy(m);
    }
    // Row 7 spells the name ResourceIdentifier, while the member is called ResourceIdentifer.
    // EventSubscribe keeps unknown elements, so the document is accepted, but the value ends up in
    // the unparsed list and the member stays null.
    KCAP20Message *m = Parse(Doc(rows[7].body));
    ASSERT_NE(m, nullptr);
    const KCAP20EventSubscribeRequest *sub =
        KCAP20RequestSelectionGetEventSubscribe(KCAP20RequestMessageGetRequestSelection(KCAP20MessageGetRequest(m)));
    EXPECT_EQ(KCAP20EventSubscribeRequestGetResourceIdentifer(sub), nullptr);
    EXPECT_EQ(KelVectorSize(KCAP20EventSubscribeRequestGetUnparsedConst(sub)), 1u);
    KCAP20MessageDestroy(m);
    // Row 8 writes the code as "ok". The text is matched with its case, so it is not the value OK,
    // yet the message is still accepted. A caller has to check the value itself, because a
    // successful parse does not prove that the enumeration text was known.
    m = Parse(Doc(rows[8].body));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(KCAP20ResponseCodeTypeToCStr(*KCAP20ResponseMessageGetResponseCode(KCAP20MessageGetResponse(m))),
                 "ERROR!");
    KCAP20MessageDestroy(m);
}

// Values outside an enumeration give a fixed text and not null. The enumerations from the schema
// answer "ERROR!", the selectors answer "Unknown enum".
TEST_F(KCAPParserTest, NamesOutOfRange) {
    // 7 is the last camera command, so 8 is the first value past the end.
    EXPECT_STREQ(KCAP20CameraControlTypeToCStr(7), "PanRight");
    EXPECT_STREQ(KCAP20CameraControlTypeToCStr(8), "ERROR!");
    EXPECT_STREQ(KCAP20ResponseCodeTypeToCStr(1), "OK");
    EXPECT_STREQ(KCAP20RequestSelectionEnumsToCStr(1), "KCAP20REQUESTSELECTION_bindUser");
    // The request table has ten kinds of body and bindUser is 1, so 11 is just past the last one.
    EXPECT_STREQ(KCAP20RequestSelectionEnumsToCStr(11), "Unknown enum");
    EXPECT_STREQ(KCAP20ResponseSelectionEnumsToCStr(8), "KCAP20RESPONSESELECTION_serverEventNotifyResponse");
    // 0 names no kind of message, as the selectors start at 1.
    EXPECT_STREQ(KCAP20MessageSelectionEnumsToCStr(0), "Unknown enum");
    KCAP20MediaControlRequest r;
    // A MediaControl request needs at least one channel: with none the constructor returns null,
    // and r is not destructed.
    EXPECT_EQ(KCAP20MediaControlRequestConstruct(&r, 1, nullptr, 0, alloc.Get()), nullptr);
}

TEST_F(KCAPParserTest, AllocationFailuresLeaveNothingBehind) {
    // Row 0 is used because it nests deepest: a profile with names, a list of bitrate limits and
    // the DSCP values. A failure can thus strike with many records half built.
    const std::string doc = Doc(Bodies()[0].body);
    keltest::FailEachAllocation(&alloc, [&](size_t) {
        // The document is parsed again on each call, with the fixture's allocator failing at a
        // different point. False reports a parse that gave up, with no message to release; true
        // reports one that succeeded and whose message was destroyed here.
        KCAP20Message *m = Parse(doc);
        if (m == nullptr) {
            return false;
        }
        KCAP20MessageDestroy(m);
        return true;
    });
}

}  // namespace
