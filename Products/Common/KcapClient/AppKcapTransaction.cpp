/*
 * Reads received KCAP messages, answers them and builds this side's own, all around one
 * transaction object that ties a client to a message and an optional response. Readers walk from
 * t->message down the parsed tree through small helpers that yield null as soon as a step is
 * missing. Responders build a second message under the transaction's identifier, attach it as
 * t->response and only then let the client send it. Creators build the message first and wrap it
 * in a transaction, which the caller passes to the matching send function.
 */
#include "Products/Common/KcapClient/AppKcapTransaction.h"

#include <new>
#include <string_view>

#include "Kel/Os/KelLog.h"
#include "Products/Common/KcapClient/KCAPEncoder.h"

namespace {

using Txn = AppKcapTransaction_;

// Fetched at each use instead of being cached, because the id is -1 until the client library has
// been initialised.
KelInt TransactionLog() { return AppKcapClientGetLog(); }

// Only this code counts as success when a response is read; a response with any other code is
// sorted by its reason code.
constexpr KCAP20ResponseCodeType kTxnCodeOk = 1;
constexpr KCAP20KeypressExtension kTxnKeyRemote = 1;

// Common root of the request readers. The result may be null and is handed straight to the
// KCAP20RequestSelectionGet calls, so the readers rely on those getters taking a null selection.
const KCAP20RequestSelection *GetRequestSelection(const Txn *t) {
    if (t == nullptr) {
        return nullptr;
    }
    const KCAP20RequestMessage *request = KCAP20MessageGetRequest(t->message);
    return request != nullptr ? KCAP20RequestMessageGetRequestSelection(request) : nullptr;
}

// Counterpart of GetRequestSelection for indications, with the same null result when the
// transaction or the indication is missing.
const KCAP20IndicationSelection *GetIndicationSelection(const Txn *t) {
    if (t == nullptr) {
        return nullptr;
    }
    const KCAP20IndicationMessage *indication = KCAP20MessageGetIndication(t->message);
    return indication != nullptr ? KCAP20IndicationMessageGetIndicationSelection(indication) : nullptr;
}

const KCAP20BindUserRequest *BindUserOf(const Txn *t) {
    return KCAP20RequestSelectionGetBindUser(GetRequestSelection(t));
}

const KCAP20UserProfileType *ProfileOf(const Txn *t) {
    const KCAP20BindUserRequest *bind = BindUserOf(t);
    return bind != nullptr ? KCAP20BindUserRequestGetUserProfile(bind) : nullptr;
}

const KCAP20MediaControlRequest *MediaControlOf(const Txn *t) {
    return KCAP20RequestSelectionGetMediaControl(GetRequestSelection(t));
}

// An event notification holds a choice of its own inside the request's choice, so two selections
// are passed: first the request kind, then the kind of event. The callers test the selector of the
// inner one.
const KCAP20EventNotifyRequestSelection *EventNotifyChoiceOf(const Txn *t) {
    const KCAP20EventNotifyRequest *notify = KCAP20RequestSelectionGetEventNotify(GetRequestSelection(t));
    return notify != nullptr ? KCAP20EventNotifyRequestGetEventNotifyRequestSelection(notify) : nullptr;
}

const KCAP20LectureModeRequestSelection *LectureChoiceOf(const Txn *t) {
    const KCAP20LectureModeRequest *lecture = KCAP20RequestSelectionGetLectureMode(GetRequestSelection(t));
    return lecture != nullptr ? KCAP20LectureModeRequestGetLectureModeRequestSelection(lecture) : nullptr;
}

// Gives the inner sequence, whose fields the JoinToLegacy readers take directly instead of through
// getters. Hence each of them must check this result for null before it forms a field address.
const KelXsdSequenceKCAP20JoinToLegacyRequest *JoinToLegacyOf(const Txn *t) {
    const KCAP20JoinToLegacyRequest *join = KCAP20RequestSelectionGetJoinToLegacy(GetRequestSelection(t));
    return join != nullptr ? KCAP20JoinToLegacyRequestGetS0(join) : nullptr;
}

// The camera command travels in an indication, so this walk starts at GetIndicationSelection and
// finds nothing in a request.
const KCAP20CameraCommandType *CameraCommandOf(const Txn *t) {
    const KCAP20RemoteControlIndication *remote = KCAP20IndicationSelectionGetRemoteControl(GetIndicationSelection(t));
    return remote != nullptr ? KCAP20RemoteControlIndicationGetCameraCommand(remote) : nullptr;
}

// The KCAP camera controls in schema order (None, TiltDown, ZoomIn,
// ViscaCommand, ZoomOut, TiltUp, PanLeft, PanRight), as this side's values.
constexpr AppKcapCameraControl_ kCameraFromKcap[] = {
    APPKCAP_CAMERA_CONTROL_NONE,     APPKCAP_CAMERA_CONTROL_TILT_DOWN, APPKCAP_CAMERA_CONTROL_ZOOM_IN,
    APPKCAP_CAMERA_CONTROL_VISCA,    APPKCAP_CAMERA_CONTROL_ZOOM_OUT,  APPKCAP_CAMERA_CONTROL_TILT_UP,
    APPKCAP_CAMERA_CONTROL_PAN_LEFT, APPKCAP_CAMERA_CONTROL_PAN_RIGHT,
};
// Bounds both directions of the mapping: the search in CameraToKcap and the check on a received
// value before it indexes the table.
constexpr KelUint kCameraKcapCount = sizeof kCameraFromKcap / sizeof kCameraFromKcap[0];

// Searches the receive table backwards, so both directions stay in step when an entry changes. The
// index found is the KCAP value: APPKCAP_CAMERA_CONTROL_VISCA sits at index 3 and is sent as 3.
// The search starts at 1 because index 0 is None, which is also the answer for a control that the
// table lacks.
KCAP20CameraControlType CameraToKcap(AppKcapCameraControl_ control) {
    for (KelUint i = 1; i < kCameraKcapCount; ++i) {
        if (kCameraFromKcap[i] == control) {
            return i;
        }
    }
    return 0;
}

// None, Mute, Pause, Unpause, Silence, Unmute.
constexpr AppKcapMediaCommand_ kCommandFromKcap[] = {
    APPKCAP_MEDIA_COMMAND_NONE,    APPKCAP_MEDIA_COMMAND_MUTE,    APPKCAP_MEDIA_COMMAND_PAUSE,
    APPKCAP_MEDIA_COMMAND_UNPAUSE, APPKCAP_MEDIA_COMMAND_SILENCE, APPKCAP_MEDIA_COMMAND_UNMUTE,
};
// None, Video, Application, Recording, Audio.
constexpr AppKcapMediaType_ kMediaTypeFromKcap[] = {
    APPKCAP_MEDIA_TYPE_NONE, APPKCAP_MEDIA_TYPE_VIDEO, APPKCAP_MEDIA_TYPE_APPLICATION, APPKCAP_MEDIA_TYPE_RECORDING,
    APPKCAP_MEDIA_TYPE_AUDIO,
};

// INVALID and NONE differ here: NONE means that the message carried 0, INVALID that the channel or
// its type is absent or the value lies past the table. A received 4 gives AUDIO, while 5 gives
// INVALID.
AppKcapMediaType_ MediaTypeOf(const KCAP20MediaChannelType *channel) {
    const KCAP20MediaType *type = channel != nullptr ? KCAP20MediaChannelTypeGetMediaType(channel) : nullptr;
    if (type == nullptr || *type >= sizeof kMediaTypeFromKcap / sizeof kMediaTypeFromKcap[0]) {
        return APPKCAP_MEDIA_TYPE_INVALID;
    }
    return kMediaTypeFromKcap[*type];
}

AppKcapMediaSourceType_ MediaSourceOf(const KCAP20MediaChannelType *channel) {
    const KCAP20MediaSourceType *source = channel != nullptr ? KCAP20MediaChannelTypeGetMediaSource(channel) : nullptr;
    // There is no table for sources: the received number is cast as it is. This depends on the
    // enumerators having the same numbers as the KCAP values and on INVALID coming after the last
    // real one, so reordering the enum would change what is reported.
    if (source == nullptr || *source >= APPKCAP_MEDIA_SOURCE_INVALID) {
        return APPKCAP_MEDIA_SOURCE_INVALID;
    }
    return static_cast<AppKcapMediaSourceType_>(*source);
}

// Finds one channel of a media control request. The index is checked against the vector size, so
// with two channels 0 and 1 give an element and 2 gives null. The pointer refers into the
// message's own vector and must not outlive it.
const KCAP20MediaChannelType *ChannelAt(const Txn *t, KelSizeT index) {
    const KCAP20MediaControlRequest *control = MediaControlOf(t);
    if (control == nullptr) {
        return nullptr;
    }
    const KelVector<KCAP20MediaChannelType> *channels = KCAP20MediaControlRequestGetMediaChannelConst(control);
    return channels != nullptr && index < KelVectorSize(channels) ? channels->begin + index : nullptr;
}

// Folds an optional flag into one number: true gives 0, false gives 1 and absent gives 2. Because
// true is 0, callers must compare the result with these numbers and not test it as a boolean.
KelUint32 TriState(const KelBool *value) {
    if (value == nullptr) {
        return 2;
    }
    return *value ? 0 : 1;
}

const char *TextOf(const KelString *s) { return s != nullptr ? KelStringGetCStr(s) : nullptr; }

// Builds the complete new response before touching the old one, so a failure leaves t->response as
// it was. The transaction and its client must be non-null; both callers check that first.
bool KCAPBuildResponse(Txn *t, AppKcapResponse_ response, const char *reasonText) {
    KelAllocator *a = AppKcapClientGetAllocator(t->client);
    auto *message = static_cast<KCAP20Message *>(KelAllocatorAllocate(a, sizeof(KCAP20Message)));
    if (message == nullptr) {
        return false;
    }
    if (KCAPEncoderResponseConstruct(message, t->identifier, response, reasonText, a) == nullptr) {
        // Construction failed, so only the raw block is given back, with the size it was allocated
        // with. KCAP20MessageDestroy is kept for messages that were fully constructed.
        KelAllocatorDeallocate(a, message, sizeof(KCAP20Message));
        return false;
    }
    // A response may already be attached if an earlier attempt was built but not sent. It is
    // released here, so that the transaction owns one response at a time.
    KCAP20MessageDestroy(t->response);
    t->response = message;
    return true;
}

// Shared body of the responders that need nothing beyond a code and a text; name is the public
// function's name for the log line. When this fails before the send, the transaction is still
// open, and the caller has to respond again or close it.
KelBool Respond(Txn *t, AppKcapResponse_ response, const char *reasonText, const char *name) {
    if (t == nullptr || t->client == nullptr) {
        return false;
    }
    if (!KCAPBuildResponse(t, response, reasonText)) {
        KEL_LOG_ERROR(TransactionLog(), "%s: Response build failed", name);
        return false;
    }
    return AppKcapClientSendResponse(t);
}

// Steps shared by the creators: allocate the message, build it, allocate
// and fill the transaction.
template <typename Build>
Txn *CreateOwn(AppKcapClient_ *client, AppKcapTransactionType_ type, Build &&build, const char *buildFailed,
                       const char *allocationFailed) {
    // The message and the transaction both come from the client's allocator. Without one, creation
    // stops before anything has been allocated, so there is nothing to undo.
    KelAllocator *a = AppKcapClientGetAllocator(client);
    if (a == nullptr) {
        return nullptr;
    }
    auto *message = static_cast<KCAP20Message *>(KelAllocatorAllocate(a, sizeof(KCAP20Message)));
    if (message == nullptr) {
        KEL_LOG_ERROR(TransactionLog(), "Allocation failed for request message");
        return nullptr;
    }
    // The build callable must return non-null only when the message is fully constructed. On null
    // just the block is freed, as in KCAPBuildResponse.
    if (build(message, a) == nullptr) {
        KEL_LOG_ERROR(TransactionLog(), "%s", buildFailed);
        KelAllocatorDeallocate(a, message, sizeof(KCAP20Message));
        return nullptr;
    }
    // The transaction is allocated last, so it only ever wraps a finished message.
    void *block = KelAllocatorAllocate(a, sizeof(Txn));
    if (block == nullptr) {
        KEL_LOG_ERROR(TransactionLog(), "%s", allocationFailed);
        // By now the message is constructed and may own further memory, so it has to be destroyed
        // and not merely deallocated.
        KCAP20MessageDestroy(message);
        return nullptr;
    }
    // Placement new fills the allocator's block, so the transaction must go back through that
    // allocator and not through delete. The values follow the member order of the struct; a member
    // added or moved there needs the same change here. From this point the transaction holds the
    // message.
    return new (block) Txn{client, 0, message, type, nullptr, nullptr};
}

}  // namespace

AppKcapTransactionId AppKcapTransactionGetIdentifier(const AppKcapTransaction_ *t) {
    return t != nullptr ? t->identifier : 0;
}

AppKcapTransactionType_ AppKcapTransactionGetType(const AppKcapTransaction_ *t) {
    return t != nullptr ? t->type : APPKCAP_TRANSACTION_NONE;
}

// Looks at the attached response, not at the received message. A response that lacks a response
// code is reported as NONE, the same as having no response.
AppKcapResponse_ AppKcapTransactionGetResponse(const AppKcapTransaction_ *t) {
    const KCAP20ResponseMessage *response = t != nullptr ? KCAP20MessageGetResponse(t->response) : nullptr;
    const KCAP20ResponseCodeType *code = response != nullptr ? KCAP20ResponseMessageGetResponseCode(response) : nullptr;
    if (code == nullptr) {
        return APPKCAP_RESPONSE_NONE;
    }
    if (*code == kTxnCodeOk) {
        return APPKCAP_RESPONSE_OK;
    }
    const char *reason = KCAP20ResponseMessageGetReasonCode(response);
    // The reason code is compared exactly, including case: "Unauthorized" gives UNAUTHORIZED,
    // while "unauthorized" or a missing reason code falls through to ERROR.
    if (reason != nullptr && std::string_view(reason) == "Unauthorized") {
        return APPKCAP_RESPONSE_UNAUTHORIZED;
    }
    if (reason != nullptr && std::string_view(reason) == "Invalid state") {
        return APPKCAP_RESPONSE_INVALID_STATE;
    }
    return APPKCAP_RESPONSE_ERROR;
}

// Returns the reason text, not the reason code that AppKcapTransactionGetResponse evaluates. The
// string belongs to t->response, so building another response on the same transaction invalidates
// the pointer even before the transaction ends.
const KelString *AppKcapTransactionGetReason(const AppKcapTransaction_ *t) {
    const KCAP20ResponseMessage *response = t != nullptr ? KCAP20MessageGetResponse(t->response) : nullptr;
    return response != nullptr ? KCAP20ResponseMessageGetReasonTextWithString_(response) : nullptr;
}

// The closers for the individual kinds forward to the same client function and do not check the
// transaction type.
KelBool AppKcapTransactionClose(AppKcapTransaction_ *t) { return AppKcapClientTransactionClose(t); }

const KelString *AppKcapBindUserTransactionGetUsername(const AppKcapTransaction_ *t) {
    const KCAP20BindUserRequest *bind = BindUserOf(t);
    return bind != nullptr ? KCAP20BindUserRequestGetUsernameWithString_(bind) : nullptr;
}

const KelString *AppKcapBindUserTransactionGetChallenge(const AppKcapTransaction_ *t) {
    const KCAP20BindUserRequest *bind = BindUserOf(t);
    return bind != nullptr ? KCAP20BindUserRequestGetChallengeWithString_(bind) : nullptr;
}

// The name sits in the user profile, one level below the request, so null can mean that the bind
// request, its profile or the name itself is missing.
const KelString *AppKcapBindUserTransactionGetDisplayName(const AppKcapTransaction_ *t) {
    const KCAP20UserProfileType *profile = ProfileOf(t);
    return profile != nullptr ? KCAP20UserProfileTypeGetDisplayNameWithString_(profile) : nullptr;
}

const KelString *AppKcapBindUserTransactionGetLanguage(const AppKcapTransaction_ *t) {
    const KCAP20UserProfileType *profile = ProfileOf(t);
    return profile != nullptr ? KCAP20UserProfileTypeGetLanguageWithString_(profile) : nullptr;
}

const KelUint *AppKcapBindUserTransactionGetBitrateLimit(const AppKcapTransaction_ *t,
                                                         AppKcapMediaSourceType_ mediaSource,
                                                         AppKcapMediaType_ mediaType) {
    const KCAP20UserProfileType *profile = ProfileOf(t);
    const KCAP20BirrateLimitSet *limits = profile != nullptr ? KCAP20UserProfileTypeGetBitrateLimits(profile) : nullptr;
    const KelVector<KCAP20BitrateLimitType> *list =
        limits != nullptr ? KCAP20BirrateLimitSetGetBitrateLimitConst(limits) : nullptr;
    if (list == nullptr) {
        return nullptr;
    }
    for (const KCAP20BitrateLimitType *limit = list->begin; limit != list->end; ++limit) {
        const KCAP20MediaChannelType *channel = KCAP20BitrateLimitTypeGetMediaChannel(limit);
        // An entry that lacks its source or type is skipped. Otherwise the helpers below would
        // turn the gap into INVALID, and a caller asking for INVALID would match an incomplete
        // entry. A value that is present but out of range still becomes INVALID and can match.
        if (channel == nullptr || KCAP20MediaChannelTypeGetMediaSource(channel) == nullptr ||
            KCAP20MediaChannelTypeGetMediaType(channel) == nullptr) {
            continue;
        }
        // The search stops at the first match. If two entries name the same source and type with
        // 512 and then 1024, the result points at 512.
        if (MediaSourceOf(channel) == mediaSource && MediaTypeOf(channel) == mediaType) {
            return KCAP20BitrateLimitTypeGetBitrate(limit);
        }
    }
    return nullptr;
}

// Copies the numbers instead of returning pointers, so the result stays usable after the
// transaction has ended. When it returns false, out has not been written.
KelBool AppKcapBindUserTransactionGetDSCPValues(const AppKcapTransaction_ *t, AppKcapDscpValues *out) {
    const KCAP20UserProfileType *profile = ProfileOf(t);
    const KCAP20DSCPValueSet *dscp = profile != nullptr ? KCAP20UserProfileTypeGetDSCPValues(profile) : nullptr;
    if (dscp == nullptr || out == nullptr) {
        return false;
    }
    // The positions are a contract with the callers, who see only an array; changing the order
    // here would silently swap traffic classes.
    out->values[0] = dscp->Signaling;
    out->values[1] = dscp->MediaVideo;
    out->values[2] = dscp->MediaAudio;
    out->values[3] = dscp->MediaData;
    out->values[4] = dscp->OAM;
    return true;
}

// Does not go through Respond, because the challenge response has to be put into the built message
// before it is sent.
KelBool AppKcapBindUserTransactionRespond(AppKcapTransaction_ *t, AppKcapResponse_ response, const char *reasonText,
                                          const char *challengeResponse) {
    if (t == nullptr || t->client == nullptr) {
        return false;
    }
    if (!KCAPBuildResponse(t, response, reasonText)) {
        KEL_LOG_ERROR(TransactionLog(), "AppKcapBindUserTransactionRespond: Response build failed");
        return false;
    }
    // On failure the response stays attached but unsent. A further attempt builds a new one, and
    // KCAPBuildResponse then releases this one.
    if (!KCAPEncoderSetBindUserChallengeResponse(t->response, challengeResponse,
                                                 AppKcapClientGetAllocator(t->client))) {
        KEL_LOG_ERROR(TransactionLog(), "AppKcapBindUserTransactionRespond: Failed setting challenge response");
        return false;
    }
    return AppKcapClientSendResponse(t);
}

KelBool AppKcapBindUserTransactionClose(AppKcapTransaction_ *t) { return AppKcapClientTransactionClose(t); }

KelBool AppKcapUnbindUserTransactionRespond(AppKcapTransaction_ *t, AppKcapResponse_ response,
                                            const char *reasonText) {
    return Respond(t, response, reasonText, "AppKcapUnbindUserTransactionRespond");
}

KelBool AppKcapUnbindUserTransactionClose(AppKcapTransaction_ *t) { return AppKcapClientTransactionClose(t); }

// False covers several cases: no keypress request, no extension element, or an extension other
// than kTxnKeyRemote. It therefore does not show that the transaction is a keypress.
KelBool AppKcapKeypressTransactionGetKeyExtension(const AppKcapTransaction_ *t) {
    const KCAP20KeypressRequest *key = KCAP20RequestSelectionGetKeypress(GetRequestSelection(t));
    const KCAP20KeypressExtension *extension = key != nullptr ? KCAP20KeypressRequestGetKeyExtension(key) : nullptr;
    return extension != nullptr && *extension == kTxnKeyRemote;
}

// Returned as a pointer so that an absent key code can be told apart from a key code of 0.
const KelUint *AppKcapKeypressTransactionGetKeyCode(const AppKcapTransaction_ *t) {
    const KCAP20KeypressRequest *key = KCAP20RequestSelectionGetKeypress(GetRequestSelection(t));
    return key != nullptr ? KCAP20KeypressRequestGetKeyCode(key) : nullptr;
}

KelBool AppKcapKeypressTransactionRespond(AppKcapTransaction_ *t, AppKcapResponse_ response, const char *reasonText) {
    return Respond(t, response, reasonText, "AppKcapKeypressTransactionRespond");
}

KelBool AppKcapKeypressTransactionClose(AppKcapTransaction_ *t) { return AppKcapClientTransactionClose(t); }

// Tests which event the notification carries. It is false for a null transaction and for other
// kinds of request, so it can be called before the kind is known.
KelBool AppKcapEventNotifyTransactionIsConferenceInfoUpdateType(const AppKcapTransaction_ *t) {
    const KCAP20EventNotifyRequestSelection *choice = EventNotifyChoiceOf(t);
    return choice != nullptr && choice->selector == KCAP20EVENTNOTIFYREQUESTSELECTION_conferenceInfoUpdate;
}

KelBool AppKcapEventNotifyTransactionIsFeccEndPointUpdateType(const AppKcapTransaction_ *t) {
    const KCAP20EventNotifyRequestSelection *choice = EventNotifyChoiceOf(t);
    return choice != nullptr && choice->selector == KCAP20EVENTNOTIFYREQUESTSELECTION_feccEndpointUpdate;
}

// The pointer gives three states: null when the update or its recording element is absent,
// otherwise the flag's true or false. Test the pointer before reading the value.
const KelBool *AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeRecording(const AppKcapTransaction_ *t) {
    const KCAP20ConferenceInfoUpdateType *info =
        KCAP20EventNotifyRequestSelectionGetConferenceInfoUpdate(EventNotifyChoiceOf(t));
    return info != nullptr ? KCAP20ConferenceInfoUpdateTypeGetRecording(info) : nullptr;
}

const KelBool *AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeWebcasting(const AppKcapTransaction_ *t) {
    const KCAP20ConferenceInfoUpdateType *info =
        KCAP20EventNotifyRequestSelectionGetConferenceInfoUpdate(EventNotifyChoiceOf(t));
    return info != nullptr ? KCAP20ConferenceInfoUpdateTypeGetWebcasting(info) : nullptr;
}

// The list stays inside the message; the caller may walk it but must not free or keep it.
const KelVector<KelString> *AppKcapEventNotifyTransactionGetFeccEndpointList(const AppKcapTransaction_ *t) {
    const KCAP20FeccEndpointListType *list =
        KCAP20EventNotifyRequestSelectionGetFeccEndpointUpdate(EventNotifyChoiceOf(t));
    return list != nullptr ? KCAP20FeccEndpointListTypeGetFeccEndpointUriConst(list) : nullptr;
}

KelBool AppKcapEventNotifyTransactionRespond(AppKcapTransaction_ *t, AppKcapResponse_ response,
                                             const char *reasonText) {
    return Respond(t, response, reasonText, "AppKcapEventNotifyTransactionRespond");
}

KelBool AppKcapEventNotifyTransactionClose(AppKcapTransaction_ *t) { return AppKcapClientTransactionClose(t); }

// Gives the upper bound for the index of the two channel readers below. It is 0 when there is no
// media control request as well as when the list is empty.
KelSizeT AppKcapMediaControlTransactionGetChannelListCount(const AppKcapTransaction_ *t) {
    const KCAP20MediaControlRequest *control = MediaControlOf(t);
    const KelVector<KCAP20MediaChannelType> *channels =
        control != nullptr ? KCAP20MediaControlRequestGetMediaChannelConst(control) : nullptr;
    return channels != nullptr ? KelVectorSize(channels) : 0;
}

AppKcapMediaCommand_ AppKcapMediaControlTransactionGetCommand(const AppKcapTransaction_ *t) {
    const KCAP20MediaControlRequest *control = MediaControlOf(t);
    const KCAP20MediaControlCommandType *command =
        control != nullptr ? KCAP20MediaControlRequestGetCommand(control) : nullptr;
    // The size check must come before the lookup, since the number comes from the received
    // message. A 4 gives SILENCE and a 6, one past the table, gives INVALID; an explicit 0 gives
    // NONE.
    if (command == nullptr || *command >= sizeof kCommandFromKcap / sizeof kCommandFromKcap[0]) {
        return APPKCAP_MEDIA_COMMAND_INVALID;
    }
    return kCommandFromKcap[*command];
}

// An index past the end becomes a null channel, which MediaTypeOf turns into INVALID, so a bad
// index and an unknown type look the same to the caller.
AppKcapMediaType_ AppKcapMediaControlTransactionGetChannelMediaType(const AppKcapTransaction_ *t, KelSizeT index) {
    return MediaTypeOf(ChannelAt(t, index));
}

AppKcapMediaSourceType_ AppKcapMediaControlTransactionGetChannelMediaSourceType(const AppKcapTransaction_ *t,
                                                                                KelSizeT index) {
    return MediaSourceOf(ChannelAt(t, index));
}

KelBool AppKcapMediaControlTransactionRespond(AppKcapTransaction_ *t, AppKcapResponse_ response,
                                              const char *reasonText) {
    return Respond(t, response, reasonText, "AppKcapMediaControlTransactionRespond");
}

KelBool AppKcapMediaControlTransactionClose(AppKcapTransaction_ *t) { return AppKcapClientTransactionClose(t); }

// The result is 2 both when there is no status update and when the update lacks its lecture
// element.
KelUint32 AppKcapLectureModeGetStage(const AppKcapTransaction_ *t) {
    const KCAP20LectureStatusUpdateType *status =
        KCAP20LectureModeRequestSelectionGetLectureStatusUpdate(LectureChoiceOf(t));
    return TriState(status != nullptr ? KCAP20LectureStatusUpdateTypeGetLecture(status) : nullptr);
}

const char *AppKcapLectureModeGetPresenterParticipantId(const AppKcapTransaction_ *t) {
    const KCAP20LectureStatusUpdateType *status =
        KCAP20LectureModeRequestSelectionGetLectureStatusUpdate(LectureChoiceOf(t));
    if (status == nullptr) {
        return nullptr;
    }
    const char *presenter = KCAP20LectureStatusUpdateTypeGetPresenterParticipantId(status);
    return presenter != nullptr ? presenter : "";
}

KelUint32 AppKcapLectureModeGetMuteAudio(const AppKcapTransaction_ *t) {
    const KCAP20LectureStatusUpdateType *status =
        KCAP20LectureModeRequestSelectionGetLectureStatusUpdate(LectureChoiceOf(t));
    return TriState(status != nullptr ? KCAP20LectureStatusUpdateTypeGetMuteAudioAttribute(status) : nullptr);
}

// Uses 0 for yes, like TriState, but has no value for absent: a null transaction or another kind
// of request also gives 1.
KelUint32 AppKcapLectureModeGetDismissed(const AppKcapTransaction_ *t) {
    const KCAP20LectureModeRequestSelection *choice = LectureChoiceOf(t);
    return choice != nullptr && choice->selector == KCAP20LECTUREMODEREQUESTSELECTION_userStatusUpdate ? 0 : 1;
}

KelBool AppKcapLectureModeTransactionRespond(AppKcapTransaction_ *t, AppKcapResponse_ response,
                                             const char *reasonText) {
    return Respond(t, response, reasonText, "AppKcapLectureModeTransactionRespond");
}

const char *AppKcapJoinToLegacyGetToken(const AppKcapTransaction_ *t) {
    const auto *join = JoinToLegacyOf(t);
    // The address of an embedded field is not null once join is set, so TextOf's null check does
    // not detect an empty element. The result is then whatever KelStringGetCStr gives for the
    // field; the five readers below work the same way.
    return join != nullptr ? TextOf(&join->Token) : nullptr;
}

const char *AppKcapJoinToLegacyGetPrefix(const AppKcapTransaction_ *t) {
    const auto *join = JoinToLegacyOf(t);
    return join != nullptr ? TextOf(&join->Prefix) : nullptr;
}

const char *AppKcapJoinToLegacyGetFromUserName(const AppKcapTransaction_ *t) {
    const auto *join = JoinToLegacyOf(t);
    return join != nullptr ? TextOf(&join->FromUserName) : nullptr;
}

const char *AppKcapJoinToLegacyGetFromExtNumber(const AppKcapTransaction_ *t) {
    const auto *join = JoinToLegacyOf(t);
    return join != nullptr ? TextOf(&join->FromExtNumber) : nullptr;
}

const char *AppKcapJoinToLegacyGetToExtension(const AppKcapTransaction_ *t) {
    const auto *join = JoinToLegacyOf(t);
    return join != nullptr ? TextOf(&join->ToExtension) : nullptr;
}

const char *AppKcapJoinToLegacyGetEndpointGuid(const AppKcapTransaction_ *t) {
    const auto *join = JoinToLegacyOf(t);
    return join != nullptr ? TextOf(&join->EndpointGuid) : nullptr;
}

// The source URI belongs to the indication message itself and not to the camera command, so it can
// be read even when the command is missing.
const char *AppKcapRemoteControlTransactionGetSourceUri(const AppKcapTransaction_ *t) {
    const KCAP20IndicationMessage *indication = t != nullptr ? KCAP20MessageGetIndication(t->message) : nullptr;
    return indication != nullptr ? KCAP20IndicationMessageGetSourceUri(indication) : nullptr;
}

AppKcapCameraControl_ AppKcapRemoteControlTransactionGetCameraControl(const AppKcapTransaction_ *t) {
    const KCAP20CameraCommandType *command = CameraCommandOf(t);
    const KCAP20CameraControlType *control = command != nullptr ? KCAP20CameraCommandTypeGetCameraContol(command) : nullptr;
    // An unknown or missing control becomes NONE, not an invalid marker as in the media readers,
    // so the caller cannot tell it from an explicit None. A received 6 gives PAN_LEFT; 8 is past
    // the table and gives NONE.
    if (control == nullptr || *control >= kCameraKcapCount) {
        return APPKCAP_CAMERA_CONTROL_NONE;
    }
    return kCameraFromKcap[*control];
}

const char *AppKcapRemoteControlTransactionGetCameraCommandId(const AppKcapTransaction_ *t) {
    const KCAP20CameraCommandType *command = CameraCommandOf(t);
    return command != nullptr ? KCAP20CameraCommandTypeGetCameraCommandId(command) : nullptr;
}

const char *AppKcapRemoteControlTransactionGetCameraCommandData(const AppKcapTransaction_ *t) {
    const KCAP20CameraCommandType *command = CameraCommandOf(t);
    return command != nullptr ? KCAP20CameraCommandTypeGetCameraCommandData(command) : nullptr;
}

KelBool AppKcapRemoteControlTransactionClose(AppKcapTransaction_ *t) { return AppKcapClientTransactionClose(t); }

// Adds to whatever out already holds and does not clear it: with "x" in out and the elements "ab"
// and "cd", the result is "xabcd".
KelBool AppKcapExtensionMessageTransactionGetMessage(const AppKcapTransaction_ *t, KelString *out) {
    const KCAP20ExtensionMessage *extension = t != nullptr ? KCAP20MessageGetExtension(t->message) : nullptr;
    const KelVector<KelString> *content = extension != nullptr ? KCAP20ExtensionMessageGetUnparsedConst(extension) : nullptr;
    if (content == nullptr || out == nullptr || KelVectorSize(content) == 0) {
        return false;
    }
    for (const KelString *s = content->begin; s != content->end; ++s) {
        if (KelStringAppend(out, s) == nullptr) {
            // The pieces appended before the failure remain in out, so after false its contents
            // may be partial.
            return false;
        }
    }
    return true;
}

KelBool AppKcapExtensionMessageTransactionClose(AppKcapTransaction_ *t) { return AppKcapClientTransactionClose(t); }

// The lambda captures the arguments by reference, which works because CreateOwn calls it before
// returning. The other creators rely on the same order.
AppKcapTransaction_ *AppKcapPublishCapabilitiesTransactionCreate(AppKcapClient_ *client,
                                                                 const char *cameraIdentifier) {
    return CreateOwn(
        client, APPKCAP_TRANSACTION_PUBLISHCAPABILITIES,
        [&](KCAP20Message *m, KelAllocator *a) {
            return KCAPEncoderPublishCapabilitiesRequestConstruct(m, cameraIdentifier, a);
        },
        "Error building publish capabilties request", "Allocation failed for publish capabilties transaction");
}

KelBool AppKcapPublishCapabilitiesTransactionRequest(AppKcapTransaction_ *t) { return AppKcapClientSendRequest(t); }

// The notify type goes to the encoder unchanged, unlike the camera control, which is translated
// first.
AppKcapTransaction_ *AppKcapEventSubscribeTransactionCreate(AppKcapClient_ *client,
                                                            AppKcapEventNotifyType_ notifyType, KelBool subscribe) {
    return CreateOwn(
        client, APPKCAP_TRANSACTION_EVENTSUBSCRIBE,
        [&](KCAP20Message *m, KelAllocator *a) {
            return KCAPEncoderEventSubscribeRequestConstruct(m, notifyType, subscribe, a);
        },
        "Error building event subscribe request", "Allocation failed for event subscribe transaction");
}

KelBool AppKcapEventSubscribeTransactionRequest(AppKcapTransaction_ *t) { return AppKcapClientSendRequest(t); }

AppKcapTransaction_ *AppKcapRemoteControlTransactionCreate(AppKcapClient_ *client, const char *sourceUri,
                                                           const char *destinationUri,
                                                           AppKcapCameraControl_ cameraControl,
                                                           const char *cameraCommandId,
                                                           const char *cameraCommandData) {
    return CreateOwn(
        client, APPKCAP_TRANSACTION_REMOTECONTROL,
        [&](KCAP20Message *m, KelAllocator *a) {
            // The encoder expects the KCAP number, so this side's control is translated here; one
            // that is not in the table goes out as 0.
            return KCAPEncoderRemoteControlIndicationConstruct(m, sourceUri, destinationUri, CameraToKcap(cameraControl),
                                                               cameraCommandId, cameraCommandData, a);
        },
        "Error building remote control request", "Allocation failed for remote control transaction");
}

// Remote control is built as an indication and so uses the client's indication sender. The sender
// has to fit the kind of message that the creator built.
KelBool AppKcapRemoteControlTransactionIndicate(AppKcapTransaction_ *t) { return AppKcapClientSendIndication(t); }

AppKcapTransaction_ *AppKcapExtensionMessageTransactionCreate(AppKcapClient_ *client, const char *text) {
    return CreateOwn(
        client, APPKCAP_TRANSACTION_EXTENSION,
        [&](KCAP20Message *m, KelAllocator *a) { return KCAPEncoderExtensionMessageConstruct(m, text, a); },
        "Error building extension message", "Allocation failed for extension message transaction");
}

// Extension messages have their own sender, separate from those for requests and indications.
KelBool AppKcapExtensionMessageTransactionSend(AppKcapTransaction_ *t) { return AppKcapClientSendExtension(t); }
