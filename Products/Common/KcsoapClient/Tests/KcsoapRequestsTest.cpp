// The portal's requests as typed records: every one of the 70 request
// messages read from a hand-written document and written back (with and
// without the namespace), checked against the schema (xmllint) and an
// independent reader (python's xml.etree); the writing rules of the message
// records; the message choice's selection, copy and assignment, also while
// allocations fail.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXmlBindingFixture.h"
#include "Kel/Testing/KelTestXmlDocuments.h"
#include "Kel/Testing/KelTestXmllint.h"
#include "Products/Common/KcsoapClient/Kcsoap.h"

namespace {

std::string Here() { return KelTestFolderOf(__FILE__); }
std::string Xsd() { return Here() + "/../Schema/Kcsoap.xsd"; }

// One message of the request choice: its element name and its getter.
struct Row {
    const char *element;
    std::function<const void *(const KcsoapRequests *)> get;
};
#define ROW(Element, Alt) {#Element, [](const KcsoapRequests *r) -> const void * { return KcsoapRequestsGet##Alt(r); }}

const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        ROW(ClientVersionRequest, ClientVersionRequest),
        ROW(BrowserAccessKeyRequest, BrowserAccessKeyRequest),
        ROW(JoinConferenceRequest, JoinConferenceRequest),
        ROW(JoinIPCConferenceRequest, JoinIPCConferenceRequest),
        ROW(StartMyConferenceRequest, StartMyConferenceRequest),
        ROW(LogInRequest, LogInRequest),
        ROW(LinkEndpointRequest, LinkEndpointRequest),
        ROW(LogInGuestRequest, LogInGuestRequest),
        ROW(LinkEndpointGuestRequest, LinkEndpointGuestRequest),
        ROW(GuestJoinConferenceRequest, GuestJoinConferenceRequest),
        ROW(SearchRequest, SearchRequest),
        ROW(DirectCallRequest, DirectCallRequest),
        ROW(SearchMyContactsRequest, SearchMyContactsRequest),
        ROW(MyAccountRequest, MyAccountRequest),
        ROW(AddToMyContactsRequest, AddToMyContactsRequest),
        ROW(RemoveFromMyContactsRequest, RemoveFromMyContactsRequest),
        ROW(SearchByEntityIDRequest, SearchByEntityIDRequest),
        ROW(GetEntityByEntityIDRequest, GetEntityByEntityIDRequest),
        ROW(InviteToConferenceRequest, InviteToConferenceRequest),
        ROW(GetParticipantsRequest, GetParticipantsRequest),
        ROW(CreateRoomRequest, CreateRoomRequest),
        ROW(DeleteRoomRequest, DeleteRoomRequest),
        ROW(CreateRoomPINRequest, CreateRoomPINRequest),
        ROW(RemoveRoomPINRequest, RemoveRoomPINRequest),
        ROW(LockRoomRequest, LockRoomRequest),
        ROW(UnlockRoomRequest, UnlockRoomRequest),
        ROW(LogOutRequest, LogOutRequest),
        ROW(LeaveConferenceRequest, LeaveConferenceRequest),
        ROW(GetPortalVersionRequest, GetPortalVersionRequest),
        ROW(MuteAudioRequest, MuteAudioRequest),
        ROW(UnmuteAudioRequest, UnmuteAudioRequest),
        ROW(StartVideoRequest, StartVideoRequest),
        ROW(StopVideoRequest, StopVideoRequest),
        ROW(GetUserNameRequest, GetUserNameRequest),
        ROW(GetEntityByRoomKeyRequest, GetEntityByRoomKeyRequest),
        ROW(CreateRoomURLRequest, CreateRoomURLRequest),
        ROW(RemoveRoomURLRequest, RemoveRoomURLRequest),
        ROW(UpdatePasswordRequest, UpdatePasswordRequest),
        ROW(CreateWebcastURLRequest, CreateWebcastURLRequest),
        ROW(RemoveWebcastURLRequest, RemoveWebcastURLRequest),
        ROW(GetWebcastURLRequest, GetWebcastURLRequest),
        ROW(CreateWebcastPINRequest, CreateWebcastPINRequest),
        ROW(RemoveWebcastPINRequest, RemoveWebcastPINRequest),
        ROW(CreateModeratorPINRequest, CreateModeratorPINRequest),
        ROW(RemoveModeratorPINRequest, RemoveModeratorPINRequest),
        ROW(CreateScheduledRoomRequest, CreateScheduledRoomRequest),
        ROW(GetInviteContentRequest, GetInviteContentRequest),
        ROW(GetConferenceIDRequest, GetConferenceIDRequest),
        ROW(GenerateAuthTokenRequest, GenerateAuthTokenRequest),
        ROW(GetPortalFeaturesRequest, GetPortalFeaturesRequest),
        ROW(getLoginAndWelcomeBannerRequest, GetLoginAndWelcomeBannerRequest),
        ROW(GetModeratorURLWithTokenRequest, GetModeratorURLWithTokenRequest),
        ROW(StartRecordingRequest, StartRecordingRequest),
        ROW(StopRecordingRequest, StopRecordingRequest),
        ROW(PauseRecordingRequest, PauseRecordingRequest),
        ROW(ResumeRecordingRequest, ResumeRecordingRequest),
        ROW(GetRoomAccessOptionsRequest, GetRoomAccessOptionsRequest),
        ROW(GetRecordingProfilesRequest, GetRecordingProfilesRequest),
        ROW(PortalPrefixRequest, PortalPrefixRequest),
        ROW(RaiseHandRequest, RaiseHandRequest),
        ROW(UnraiseHandRequest, UnraiseHandRequest),
        ROW(SetEndpointDetailsRequest, SetEndpointDetailsRequest),
        ROW(LogoutAllOtherSessionsRequest, LogoutAllOtherSessionsRequest),
        ROW(GetChangePasswordHtmlUrlWithTokenRequest, GetChangePasswordHtmlUrlWithTokenRequest),
        ROW(disconnectConferenceAllRequest, DisconnectConferenceAllRequest),
        ROW(muteAudioServerAllRequest, MuteAudioServerAllRequest),
        ROW(muteAudioClientAllRequest, MuteAudioClientAllRequest),
        ROW(muteVideoServerAllRequest, MuteVideoServerAllRequest),
        ROW(muteVideoClientAllRequest, MuteVideoClientAllRequest),
        ROW(LogInTypeRequest, LogInTypeRequest),
    };
    return rows;
}
#undef ROW

std::string SelectorName(const char *element) {
    std::string name = element;
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "KELXSDCHOICEKCSOAPREQUESTS_" + name;
}

// The namespaced form of a bare request.
std::string WithNamespace(const std::string &bare) {
    const std::string open = "<soap_Body>", close = "</soap_Body>";
    EXPECT_EQ(bare.compare(0, open.size(), open), 0) << bare;
    return std::string("<Kcsoap:soap_Body xmlns:Kcsoap=\"") + kKcsoapNamespace + "\">" +
           bare.substr(open.size(), bare.size() - open.size() - close.size()) + "</Kcsoap:soap_Body>";
}

class KcsoapRequestsTest : public KelTestXmlBindingFixture<KcsoapRequests, KcsoapRequestsCreateFromXmlWithLength,
                                                           KcsoapRequestsEncodeRoot> {
  protected:
    static const KelXsdChoiceKcsoapRequests *Choice(const KcsoapRequests *r) { return KcsoapRequestsGetC0(r); }
    static int Selector(const KcsoapRequests *r) {
        return static_cast<int>(KelXsdChoiceKcsoapRequestsGetSelector(Choice(r)));
    }
    // The row's document of a golden file.
    KcsoapRequests *Golden(const char *file, const char *element) {
        const std::vector<std::string> docs = KelTestGoldenDocuments(Here(), file);
        for (size_t i = 0; i < Rows().size() && i < docs.size(); ++i) {
            if (std::strcmp(Rows()[i].element, element) == 0) {
                return Parse(docs[i]);
            }
        }
        ADD_FAILURE() << element;
        return nullptr;
    }
    template <typename T, typename Encode>
    std::string EncodeRecord(const T *r, const char *name, Encode encode, bool expectOk = true) {
        KelTestOutput out(alloc.Get());
        EXPECT_EQ(encode(r, name, nullptr, nullptr, false, &out.s), expectOk);
        return out.Text();
    }
};

// Every message, in a full form (every optional child, the second
// alternative of an in-type choice, repeated elements twice, unknown
// children of another namespace and the kept attribute where the type has
// them) and a minimal one: it reads as its own row and no other, and writes
// back in both forms to text that reads to an equal record and writes again
// byte for byte; the namespaced text is valid against the schema as it
// stands (the unknown children carry the declaration of their prefix along).
TEST_F(KcsoapRequestsTest, EveryRequestReadsAsItsRowAndWritesBack) {
    ASSERT_EQ(Rows().size(), 70u);
    std::vector<std::string> written;
    for (const char *file : {"RequestFull.txt", "RequestMinimal.txt"}) {
        const std::vector<std::string> docs = KelTestGoldenDocuments(Here(), file);
        ASSERT_EQ(docs.size(), 70u);
        for (size_t i = 0; i < docs.size(); ++i) {
            SCOPED_TRACE(std::string(file) + " " + Rows()[i].element);
            KcsoapRequests *m = Parse(docs[i]);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(Selector(m), static_cast<int>(i + 1));
            EXPECT_EQ(KelXsdChoiceKcsoapRequestsEnumsToCStr(static_cast<KelUint32>(i + 1)),
                      SelectorName(Rows()[i].element));
            for (size_t j = 0; j < Rows().size(); ++j) {
                EXPECT_EQ(Rows()[j].get(m) != nullptr, i == j) << Rows()[j].element;
            }
            const std::string bare = Encode(m, false);
            const std::string ns = Encode(m, true);
            EXPECT_EQ(ns, WithNamespace(bare));
            for (const std::string *text : {&bare, &ns}) {
                KcsoapRequests *again = Parse(*text);
                ASSERT_NE(again, nullptr) << *text;
                EXPECT_TRUE(KcsoapRequestsEqual(m, again));
                EXPECT_EQ(Encode(again, text == &ns), *text);
                KcsoapRequestsDestroy(again);
            }
            written.push_back(ns);
            KcsoapRequestsDestroy(m);
        }
    }
    if (KelTestXmllintAvailable()) {
        std::string report;
        EXPECT_EQ(KelTestXmllintValidateAll(written, Xsd(), &report), 0) << report;
    }
}

// python's xml.etree reads each hand-written request and the binding's
// rewrite of it; the two trees (names, order, texts, the kept attribute)
// agree.
TEST_F(KcsoapRequestsTest, AnIndependentReaderSeesTheSameTrees) {
    const std::string python = keltest::FindPython3With("xml.etree.ElementTree");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is needed (apt-get install python3)";
    }
    std::string golden, ours;
    for (const char *file : {"RequestFull.txt", "RequestMinimal.txt"}) {
        for (const std::string &doc : KelTestGoldenDocuments(Here(), file)) {
            KcsoapRequests *m = Parse(doc);
            ASSERT_NE(m, nullptr) << doc;
            golden += doc + "\n";
            ours += Encode(m, true) + "\n";
            KcsoapRequestsDestroy(m);
        }
    }
    const keltest::RunResult a = keltest::RunToEnd({python, KelTestXmlEtreeScript(), "--kept-attribute"}, golden);
    const keltest::RunResult b = keltest::RunToEnd({python, KelTestXmlEtreeScript(), "--kept-attribute"}, ours);
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_EQ(a.output, b.output);
}

std::string Str(const char *text) { return text != nullptr ? text : "(null)"; }

// The values of the hand-written documents reach the records' members.
TEST_F(KcsoapRequestsTest, TheRecordsHoldWhatWasRead) {
    KcsoapRequests *join = Golden("RequestFull.txt", "JoinConferenceRequest");
    ASSERT_NE(join, nullptr);
    const KcsoapJoinConferenceRequestParam *j = KcsoapRequestsGetJoinConferenceRequest(join);
    EXPECT_EQ(KelXsdChoiceKcsoapJoinConferenceRequestParamGetSelector(KcsoapJoinConferenceRequestParamGetC0(j)), 2);
    EXPECT_EQ(Str(KelXsdChoiceKcsoapJoinConferenceRequestParamGetExtension(KcsoapJoinConferenceRequestParamGetC0(j))),
              "extension-3");
    EXPECT_EQ(KelXsdChoiceKcsoapJoinConferenceRequestParamGetConferenceID(KcsoapJoinConferenceRequestParamGetC0(j)),
              nullptr);
    EXPECT_EQ(Str(KcsoapJoinConferenceRequestParamGetPIN(j)), "PIN-4");
    KcsoapRequestsDestroy(join);

    KcsoapRequests *search = Golden("RequestFull.txt", "SearchRequest");
    ASSERT_NE(search, nullptr);
    const KcsoapFilterParam *f = KcsoapSearchRequestParamGetFilter(KcsoapRequestsGetSearchRequest(search));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*KcsoapFilterParamGetStart(f), 11);
    EXPECT_EQ(*KcsoapFilterParamGetLimit(f), 20);
    EXPECT_EQ(Str(KcsoapFilterParamGetSortBy(f)), "name");
    EXPECT_EQ(*KcsoapFilterParamGetDir(f), 1u);
    EXPECT_EQ(*KcsoapFilterParamGetEntityType(f), 2u);
    EXPECT_EQ(Str(KcsoapFilterParamGetQuery(f)), "a & b");
    KcsoapRequestsDestroy(search);

    KcsoapRequests *link = Golden("RequestFull.txt", "LinkEndpointRequest");
    ASSERT_NE(link, nullptr);
    const KcsoapLinkEndpointRequestParam *l = KcsoapRequestsGetLinkEndpointRequest(link);
    EXPECT_EQ(*KcsoapLinkEndpointRequestParamGetClientType(l), 3u);  // "W"
    ASSERT_NE(KcsoapLinkEndpointRequestParamGetPak2(l), nullptr);
    KcsoapRequestsDestroy(link);

    KcsoapRequests *details = Golden("RequestFull.txt", "SetEndpointDetailsRequest");
    ASSERT_NE(details, nullptr);
    const KelVector<KcsoapEndpointFeatureParam> *features = KcsoapSetEndpointDetailsRequestParamGetEndpointFeatureConst(
        KcsoapRequestsGetSetEndpointDetailsRequest(details));
    ASSERT_EQ(KelVectorSize(features), 2u);
    EXPECT_EQ(KelVectorAtConst(features, 0)->feature, 0u);
    EXPECT_TRUE(KelVectorAtConst(features, 0)->enable);
    EXPECT_FALSE(KelVectorAtConst(features, 1)->enable);
    KcsoapRequestsDestroy(details);

    // Unknown children keep their prefix's declaration, made on the root.
    KcsoapRequests *mute = Golden("RequestFull.txt", "muteAudioServerAllRequest");
    ASSERT_NE(mute, nullptr);
    const KcsoapmuteAudioServerAllRequestParam *a = KcsoapRequestsGetMuteAudioServerAllRequest(mute);
    EXPECT_EQ(Str(KcsoapmuteAudioServerAllRequestParamGetUnparsedAttrAttribute(a)), "a & \"b\"");
    const KelVector<KelString> *raw = KcsoapmuteAudioServerAllRequestParamGetUnparsedConst(a);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(KelVectorSize(raw), 2u);
    EXPECT_EQ(Str(KelStringGetCStr(KelVectorAtConst(raw, 0))),
              "<x:later a=\"1\" xmlns:x=\"urn:talvo:later\">t &amp; u<x:inner></x:inner></x:later>");
    EXPECT_EQ(Str(KelStringGetCStr(KelVectorAtConst(raw, 1))), "<x:more xmlns:x=\"urn:talvo:later\"></x:more>");
    KcsoapRequestsDestroy(mute);

    // The minimal forms leave every optional member absent.
    KcsoapRequests *lock = Golden("RequestMinimal.txt", "LockRoomRequest");
    ASSERT_NE(lock, nullptr);
    const KcsoapLockRoomRequestParam *lr = KcsoapRequestsGetLockRoomRequest(lock);
    EXPECT_EQ(KcsoapLockRoomRequestParamGetModeratorPIN(lr), nullptr);
    EXPECT_EQ(KcsoapLockRoomRequestParamGetUnparsedConst(lr), nullptr);
    EXPECT_EQ(KcsoapLockRoomRequestParamGetUnparsedAttrAttribute(lr), nullptr);
    KcsoapRequestsDestroy(lock);
    KcsoapRequests *participants = Golden("RequestMinimal.txt", "GetParticipantsRequest");
    ASSERT_NE(participants, nullptr);
    EXPECT_EQ(KcsoapGetParticipantsRequestParamGetFilter(KcsoapRequestsGetGetParticipantsRequest(participants)),
              nullptr);
    KcsoapRequestsDestroy(participants);
}

// How records built in code are written.
TEST_F(KcsoapRequestsTest, RecordsWriteTheirChildrenInSchemaOrder) {
    KelAllocator *A = alloc.Get();
    KcsoapLockRoomRequestParam lock;
    KcsoapLockRoomRequestParamConstruct(&lock, "12", A);
    EXPECT_EQ(EncodeRecord(&lock, "LockRoomRequest", KcsoapLockRoomRequestParamEncode),
              "<LockRoomRequest><roomID>12</roomID></LockRoomRequest>");
    KcsoapLockRoomRequestParamSetModeratorPIN(&lock, "7&");
    KcsoapLockRoomRequestParamSetUnparsedAttrAttribute(&lock, "q\"<>");
    EXPECT_EQ(EncodeRecord(&lock, "LockRoomRequest", KcsoapLockRoomRequestParamEncode),
              "<LockRoomRequest unparsedAttr=\"q&quot;&lt;>\"><roomID>12</roomID><moderatorPIN>7&amp;</moderatorPIN>"
              "</LockRoomRequest>");
    KcsoapLockRoomRequestParamDestruct(&lock);

    KcsoapmuteAudioServerAllRequestParam mute;
    KcsoapmuteAudioServerAllRequestParamConstruct(&mute, "42", true, A);
    EXPECT_EQ(EncodeRecord(&mute, "muteAudioServerAllRequest", KcsoapmuteAudioServerAllRequestParamEncode),
              "<muteAudioServerAllRequest><conferenceID>42</conferenceID><muteState>true</muteState>"
              "</muteAudioServerAllRequest>");
    KcsoapmuteAudioServerAllRequestParamDestruct(&mute);

    // The filter's children in schema order whatever order they were set in;
    // numbers unchecked, an enumeration outside its list written empty.
    KcsoapFilterParam filter;
    KcsoapFilterParamConstruct(&filter, A);
    KcsoapFilterParamSetQuery(&filter, "q");
    KcsoapFilterParamSetLimit(&filter, 0);
    KcsoapFilterParamSetStart(&filter, -3);
    KcsoapFilterParamSetDir(&filter, static_cast<KcsoapSortDirEnum>(7));
    KcsoapSearchRequestParam search;
    KcsoapSearchRequestParamConstruct(&search, &filter, A);
    EXPECT_EQ(EncodeRecord(&search, "SearchRequest", KcsoapSearchRequestParamEncode),
              "<SearchRequest><Filter><start>-3</start><limit>0</limit><dir></dir><query>q</query></Filter>"
              "</SearchRequest>");
    EXPECT_STREQ(KcsoapSortDirEnumToCStr(static_cast<KcsoapSortDirEnum>(7)), "ERROR!");
    KcsoapSearchRequestParamDestruct(&search);
    KcsoapFilterParamDestruct(&filter);

    // Raw texts verbatim after the declared children; the same text in a
    // string child escaped.
    KcsoapGetConferenceIDRequestParam conf;
    KcsoapGetConferenceIDRequestParamConstruct(&conf, A);
    EXPECT_EQ(EncodeRecord(&conf, "GetConferenceIDRequest", KcsoapGetConferenceIDRequestParamEncode),
              "<GetConferenceIDRequest></GetConferenceIDRequest>");
    KelVector<KelString> raw;
    KelVectorConstructDefault(&raw, A);
    KelString text;
    KelStringConstructCStr(&text, "<a>&amp;</a>", A);
    KelVectorPushBack(&raw, &text);
    KelVectorPushBack(&raw, &text);
    KcsoapGetConferenceIDRequestParamSetUnparsedWithString_(&conf, &raw);
    EXPECT_EQ(EncodeRecord(&conf, "", KcsoapGetConferenceIDRequestParamEncode), "<a>&amp;</a><a>&amp;</a>");
    KcsoapGetConferenceIDRequestParamDestruct(&conf);
    KcsoapUpdatePasswordRequestParam password;
    KcsoapUpdatePasswordRequestParamConstructWithString_(&password, &text, A);
    EXPECT_EQ(EncodeRecord(&password, "UpdatePasswordRequest", KcsoapUpdatePasswordRequestParamEncode),
              "<UpdatePasswordRequest><password>&lt;a>&amp;amp;&lt;/a></password></UpdatePasswordRequest>");
    KcsoapUpdatePasswordRequestParamDestruct(&password);
    KelStringDestruct(&text);
    KelVectorDestruct(&raw);

    // Content-free messages and the optional boolean.
    KcsoapGetEntityByRoomKeyRequestParam key;
    KcsoapGetEntityByRoomKeyRequestParamConstruct(&key, A);
    EXPECT_EQ(EncodeRecord(&key, "GetEntityByRoomKeyRequest", KcsoapGetEntityByRoomKeyRequestParamEncode),
              "<GetEntityByRoomKeyRequest></GetEntityByRoomKeyRequest>");
    KcsoapCreateScheduledRoomRequestParam room;
    KcsoapCreateScheduledRoomRequestParamConstruct(&room, A);
    EXPECT_EQ(KcsoapCreateScheduledRoomRequestParamGetSetPIN(&room), nullptr);
    KcsoapCreateScheduledRoomRequestParamSetSetPIN(&room, false);
    EXPECT_EQ(EncodeRecord(&room, "CreateScheduledRoomRequest", KcsoapCreateScheduledRoomRequestParamEncode),
              "<CreateScheduledRoomRequest><setPIN>false</setPIN></CreateScheduledRoomRequest>");
    KcsoapCreateScheduledRoomRequestParamDestruct(&room);

    // The endpoint details need a feature; two are written between EID and
    // the optional strings.
    KcsoapSetEndpointDetailsRequestParam details;
    KcsoapEndpointFeatureParam features[2];
    KcsoapEndpointFeatureParamConstruct(&features[0], 0, true, A);
    KcsoapEndpointFeatureParamConstruct(&features[1], 0, false, A);
    EXPECT_EQ(KcsoapSetEndpointDetailsRequestParamConstruct(&details, "e", features, 0, A), nullptr);
    ASSERT_NE(KcsoapSetEndpointDetailsRequestParamConstruct(&details, "e", features, 2, A), nullptr);
    KcsoapSetEndpointDetailsRequestParamSetDeviceModel(&details, "m");
    EXPECT_EQ(EncodeRecord(&details, "SetEndpointDetailsRequest", KcsoapSetEndpointDetailsRequestParamEncode),
              "<SetEndpointDetailsRequest><EID>e</EID><EndpointFeature><feature>LectureMode</feature>"
              "<enable>true</enable></EndpointFeature><EndpointFeature><feature>LectureMode</feature>"
              "<enable>false</enable></EndpointFeature><deviceModel>m</deviceModel></SetEndpointDetailsRequest>");
    KcsoapSetEndpointDetailsRequestParamDestruct(&details);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST_F(KcsoapRequestsTest, SelectorNames) {
    EXPECT_STREQ(KelXsdChoiceKcsoapRequestsEnumsToCStr(0), "Unknown enum");
    EXPECT_STREQ(KelXsdChoiceKcsoapRequestsEnumsToCStr(71), "Unknown enum");
    EXPECT_STREQ(KelXsdChoiceKcsoapRequestsEnumsToCStr(51), "KELXSDCHOICEKCSOAPREQUESTS_getLoginAndWelcomeBannerRequest");
    EXPECT_STREQ(KelXsdChoiceKcsoapRequestsEnumsToCStr(69), "KELXSDCHOICEKCSOAPREQUESTS_muteVideoClientAllRequest");
    struct Names {
        const char *(*toCStr)(KelUint32);
        const char *first, *second;
    };
    const Names inType[] = {
        {KelXsdChoiceKcsoapJoinConferenceRequestParamEnumsToCStr,
         "KELXSDCHOICEKCSOAPJOINCONFERENCEREQUESTPARAM_conferenceID",
         "KELXSDCHOICEKCSOAPJOINCONFERENCEREQUESTPARAM_extension"},
        {KelXsdChoiceKcsoapDirectCallRequestParamEnumsToCStr, "KELXSDCHOICEKCSOAPDIRECTCALLREQUESTPARAM_entityID",
         "KELXSDCHOICEKCSOAPDIRECTCALLREQUESTPARAM_invite"},
        {KelXsdChoiceKcsoapInviteToConferenceRequestParamEnumsToCStr,
         "KELXSDCHOICEKCSOAPINVITETOCONFERENCEREQUESTPARAM_entityID",
         "KELXSDCHOICEKCSOAPINVITETOCONFERENCEREQUESTPARAM_invite"},
    };
    for (const Names &n : inType) {
        EXPECT_STREQ(n.toCStr(1), n.first);
        EXPECT_STREQ(n.toCStr(2), n.second);
        EXPECT_STREQ(n.toCStr(0), "Unknown enum");
        EXPECT_STREQ(n.toCStr(3), "Unknown enum");
    }
    EXPECT_STREQ(KcsoapClientTypeEnumToCStr(static_cast<KcsoapClientTypeEnum>(10)), "L");
    EXPECT_STREQ(KcsoapClientTypeEnumToCStr(static_cast<KcsoapClientTypeEnum>(11)), "ERROR!");
    EXPECT_STREQ(KcsoapEndpointFeatureNameEnumToCStr(static_cast<KcsoapEndpointFeatureNameEnum>(0)), "LectureMode");
    EXPECT_STREQ(KcsoapEndpointFeatureNameEnumToCStr(static_cast<KcsoapEndpointFeatureNameEnum>(1)), "ERROR!");
}

// A set replaces what the choice held; an assignment over another
// alternative replaces it too, over the same one assigns in place.
TEST_F(KcsoapRequestsTest, ASetReplacesAnotherAlternative) {
    KelAllocator *A = alloc.Get();
    KcsoapRequests *logOut = Golden("RequestFull.txt", "LogOutRequest");
    KcsoapRequests *search = Golden("RequestFull.txt", "SearchRequest");
    KcsoapRequests *lock = Golden("RequestFull.txt", "LockRoomRequest");
    ASSERT_TRUE(logOut != nullptr && search != nullptr && lock != nullptr);

    KcsoapRequests r;
    KcsoapRequestsConstructDefaultInternal_(&r, A);
    EXPECT_EQ(Encode(&r, false), "<soap_Body></soap_Body>");
    ASSERT_NE(KcsoapRequestsSetLogOutRequest(&r, KcsoapRequestsGetLogOutRequest(logOut)), nullptr);
    ASSERT_NE(KcsoapRequestsSetLogOutRequest(&r, KcsoapRequestsGetLogOutRequest(logOut)), nullptr);
    EXPECT_TRUE(KcsoapRequestsEqual(&r, logOut));
    KcsoapLogInRequestParam logIn;
    KcsoapLogInRequestParamConstruct(&logIn, A);
    KcsoapLogInRequestParamSetClientType(&logIn, static_cast<KcsoapClientTypeEnum>(0));
    ASSERT_NE(KcsoapRequestsSetLogInRequest(&r, &logIn), nullptr);
    EXPECT_EQ(Selector(&r), 6);
    EXPECT_EQ(KcsoapRequestsGetLogOutRequest(&r), nullptr);
    EXPECT_EQ(Encode(&r, false), "<soap_Body><LogInRequest><ClientType>M</ClientType></LogInRequest></soap_Body>");
    KcsoapLogInRequestParamDestruct(&logIn);
    EXPECT_EQ(KcsoapRequestsGetLogInRequest(nullptr), nullptr);
    EXPECT_EQ(KcsoapRequestsSetLogInRequest(nullptr, &logIn), nullptr);

    KelXsdChoiceKcsoapRequests choice;
    ASSERT_NE(KelXsdChoiceKcsoapRequestsConstructCopy(&choice, Choice(lock)), nullptr);
    ASSERT_NE(KelXsdChoiceKcsoapRequestsAssign(&choice, Choice(search)), nullptr);
    EXPECT_TRUE(KelXsdChoiceKcsoapRequestsEqual(&choice, Choice(search)));
    EXPECT_EQ(KelXsdChoiceKcsoapRequestsGetLockRoomRequest(&choice), nullptr);
    ASSERT_NE(KelXsdChoiceKcsoapRequestsAssign(&choice, Choice(search)), nullptr);
    EXPECT_TRUE(KelXsdChoiceKcsoapRequestsEqual(&choice, Choice(search)));
    KelXsdChoiceKcsoapRequestsDestruct(&choice);
    EXPECT_EQ(KelXsdChoiceKcsoapRequestsGetSelector(&choice), 0);
    KcsoapRequestsDestruct(&r);
    KcsoapRequestsDestroy(logOut);
    KcsoapRequestsDestroy(search);
    KcsoapRequestsDestroy(lock);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST_F(KcsoapRequestsTest, DocumentsThatAreNoRequest) {
    const std::string ns = std::string(" xmlns:q=\"") + kKcsoapNamespace + "\"";
    struct Case {
        const char *name;
        std::string doc;
        int selector;  // -1: the parse fails
    };
    const std::vector<Case> cases = {
        {"prefixed", "<q:soap_Body" + ns + "><LogOutRequest/></q:soap_Body>", 27},
        {"no prefix", "<soap_Body><GetEntityByRoomKeyRequest/></soap_Body>", 35},
        {"content-free guest sign-in", "<soap_Body><LogInGuestRequest></LogInGuestRequest></soap_Body>", 8},
        {"an empty body", "<soap_Body></soap_Body>", 0},
        {"the Envelope root", "<Envelope><LogOutRequest/></Envelope>", -1},
        {"an unknown message", "<soap_Body><LogOutRequestV2/></soap_Body>", -1},
        {"the client's room-access name", "<soap_Body><RoomAccessOptionsRequest/></soap_Body>", -1},
        {"two messages", "<soap_Body><LogOutRequest/><LogOutRequest/></soap_Body>", -1},
        {"a child the message has not", "<soap_Body><GetEntityByRoomKeyRequest><roomKey>k</roomKey>"
                                        "</GetEntityByRoomKeyRequest></soap_Body>", -1},
        {"not XML", "<soap_Body><LogOutRequest>", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KcsoapRequests *m = Parse(c.doc);
        if (c.selector < 0) {
            EXPECT_EQ(m, nullptr);
            KcsoapRequestsDestroy(m);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Selector(m), c.selector);
        KcsoapRequestsDestroy(m);
    }
    EXPECT_EQ(KcsoapRequestsCreateFromXml(nullptr, alloc.Get()), nullptr);
    EXPECT_EQ(KcsoapRequestsCreateFromXml("<soap_Body/>", nullptr), nullptr);
}

// The choice's copy and assignment, and the parse, fail cleanly at every
// allocation that fails: a null result, nothing left behind, the record
// safe to destroy; a copy that succeeds is whole.
TEST_F(KcsoapRequestsTest, AllocationFailuresInTheChoiceCopy) {
    const std::vector<std::string> docs = KelTestGoldenDocuments(Here(), "RequestFull.txt");
    KcsoapRequests *lock = Golden("RequestFull.txt", "LockRoomRequest");
    ASSERT_NE(lock, nullptr);
    size_t failures = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(Rows()[i].element);
        KcsoapRequests *m = Parse(docs[i]);
        ASSERT_NE(m, nullptr);
        failures += keltest::FailEachAllocation(&alloc, [&](size_t) {
            KelXsdChoiceKcsoapRequests copy;
            if (KelXsdChoiceKcsoapRequestsConstructCopy(&copy, Choice(m)) == nullptr) {
                return false;
            }
            EXPECT_TRUE(KelXsdChoiceKcsoapRequestsEqual(&copy, Choice(m)));
            KelXsdChoiceKcsoapRequestsDestruct(&copy);
            return true;
        });
        // Over another message held already: the failed assignment leaves a
        // record that is destroyed like any other.
        failures += keltest::FailEachAllocation(&alloc, [&](size_t n) {
            alloc.FailNone();
            KelXsdChoiceKcsoapRequests held;
            const bool made = KelXsdChoiceKcsoapRequestsConstructCopy(&held, Choice(lock)) != nullptr;
            EXPECT_TRUE(made);
            alloc.FailNth(n);
            const bool ok = KelXsdChoiceKcsoapRequestsAssign(&held, Choice(m)) != nullptr;
            alloc.FailNone();
            if (ok) {
                EXPECT_TRUE(KelXsdChoiceKcsoapRequestsEqual(&held, Choice(m)));
            }
            KelXsdChoiceKcsoapRequestsDestruct(&held);
            return ok;
        });
        failures += keltest::FailEachAllocation(&alloc, [&](size_t) {
            KcsoapRequests *again = Parse(docs[i]);
            if (again == nullptr) {
                return false;
            }
            EXPECT_TRUE(KcsoapRequestsEqual(again, m));
            KcsoapRequestsDestroy(again);
            return true;
        });
        KcsoapRequestsDestroy(m);
    }
    KcsoapRequestsDestroy(lock);
    EXPECT_GT(failures, 3 * docs.size());
}

// A failure while writing any item, an endpoint feature included, fails the
// whole write: the result is never true with a text cut short.
TEST_F(KcsoapRequestsTest, AllocationFailuresFailTheWrite) {
    for (const char *element : {"SetEndpointDetailsRequest", "SearchRequest", "InviteToConferenceRequest"}) {
        SCOPED_TRACE(element);
        KcsoapRequests *m = Golden("RequestFull.txt", element);
        ASSERT_NE(m, nullptr);
        const std::string whole = Encode(m, true);
        const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
            KelTestOutput out(alloc.Get());
            const bool ok = KcsoapRequestsEncodeRoot(m, true, false, &out.s);
            if (ok) {
                EXPECT_EQ(out.Text(), whole);
            }
            return ok;
        }, {.checkLeaks = false});
        EXPECT_GT(failures, 0u);
        KcsoapRequestsDestroy(m);
    }
}

}  // namespace
