/*
 * Builds outgoing KCAP messages from the inside out: the innermost record first, then a selection
 * that holds it, then the request, response or indication around that, and last the root in
 * storage supplied by the caller. Each child is destructed as soon as its parent has been tried,
 * on success and failure alike, so no stage leaves an earlier one behind. Requests share their
 * outer steps through EncoderWrapRequest, while the other kinds do their own. Requests and
 * indications are built with id 0, and the two id setters at the end replace it in the finished
 * message. Builders return null on failure.
 */
#include "Products/Common/KcapClient/KCAPEncoder.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStringVector.h"
#include "Products/Common/KcapClient/AppKcapClientLog.h"

namespace {

KelInt EncoderLog() { return AppKcapClientGetLog(); }

// The response record has just these two outcomes here, so every failure is sent as 0 and the
// reason code has to tell one failure from another.
constexpr KCAP20ResponseCodeType kKcapCodeError = 0;
constexpr KCAP20ResponseCodeType kKcapCodeOk = 1;
constexpr KCAP20EventNotifyType kKcapNotifyConferenceInfo = 1;
constexpr KCAP20EventNotifyType kKcapNotifyFeccEndpoint = 2;

// The innermost steps of every request: selection, request message with id
// 0, message selection, root. Destroys selection in every case.
KCAP20Message *EncoderWrapRequest(KCAP20Message *message, KCAP20RequestSelection *selection,
                                  KelAllocator *allocator, const char *requestFailed, const char *selectionFailed,
                                  const char *rootFailed) {
    KCAP20RequestMessage request;
    // The outcome is saved in a flag so that selection can be destructed once, before the branch,
    // for both paths. The same pattern is used at each level in this file, and it means a child
    // must not be touched after its parent has been built.
    const bool haveRequest = KCAP20RequestMessageConstruct(&request, 0, selection, allocator) != nullptr;
    KCAP20RequestSelectionDestruct(selection);
    if (!haveRequest) {
        KEL_LOG_ERROR(EncoderLog(), "%s", requestFailed);
        return nullptr;
    }
    KCAP20MessageSelection top;
    const bool haveTop = KCAP20MessageSelectionConstructRequest(&top, &request, allocator) != nullptr;
    KCAP20RequestMessageDestruct(&request);
    if (!haveTop) {
        KEL_LOG_ERROR(EncoderLog(), "%s", selectionFailed);
        return nullptr;
    }
    // The result is message itself or null as the root constructor reports it. The selection
    // beneath is released before that result is looked at, so a failed root leaks nothing.
    KCAP20Message *built = KCAP20MessageConstruct(message, &top, allocator);
    KCAP20MessageSelectionDestruct(&top);
    if (built == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "%s", rootFailed);
    }
    return built;
}

}  // namespace

// Gives the reason code that goes with a response. The plain error reads None, while success and
// any value not listed give an empty string rather than null, so the result can be handed straight
// to the setter.
const char *ResponseCodeToReasonCode(AppKcapResponse_ response) {
    switch (response) {
        case APPKCAP_RESPONSE_ERROR:
            return "None";
        case APPKCAP_RESPONSE_UNAUTHORIZED:
            return "Unauthorized";
        case APPKCAP_RESPONSE_INVALID_STATE:
            return "Invalid state";
        default:
            return "";
    }
}

// Builds a response to the request with the given id. UNAUTHORIZED, for example, becomes code 0
// with the reason code Unauthorized, and OK becomes code 1 with an empty reason code. A null
// reasonText leaves the reason text unset, whereas an empty one is still set. A null message or
// allocator gives null without a log entry. For a bind, the challenge response is added afterwards
// by KCAPEncoderSetBindUserChallengeResponse.
KCAP20Message *KCAPEncoderResponseConstruct(KCAP20Message *message, AppKcapTransactionId requestId,
                                            AppKcapResponse_ response, const char *reasonText,
                                            KelAllocator *allocator) {
    if (message == nullptr || allocator == nullptr) {
        return nullptr;
    }
    KCAP20ResponseMessage body;
    const KCAP20ResponseCodeType code = response == APPKCAP_RESPONSE_OK ? kKcapCodeOk : kKcapCodeError;
    // A record whose constructor failed is not destructed. Once it has succeeded, every later exit
    // has to destruct it.
    if (KCAP20ResponseMessageConstruct(&body, requestId, code, allocator) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "Response message construct failed");
        return nullptr;
    }
    // The reason code is set for success too. The text is tried only if the code went in, and
    // either failure shares the one clean-up below.
    if (KCAP20ResponseMessageSetReasonCode(&body, ResponseCodeToReasonCode(response)) == nullptr ||
        (reasonText != nullptr && KCAP20ResponseMessageSetReasonText(&body, reasonText) == nullptr)) {
        KEL_LOG_ERROR(EncoderLog(), "Response message construct failed");
        KCAP20ResponseMessageDestruct(&body);
        return nullptr;
    }
    KCAP20MessageSelection top;
    const bool haveTop = KCAP20MessageSelectionConstructResponse(&top, &body, allocator) != nullptr;
    KCAP20ResponseMessageDestruct(&body);
    if (!haveTop) {
        KEL_LOG_ERROR(EncoderLog(), "MessageSelection construct failed for response");
        return nullptr;
    }
    KCAP20Message *built = KCAP20MessageConstruct(message, &top, allocator);
    KCAP20MessageSelectionDestruct(&top);
    if (built == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "Message construct failed for response");
    }
    return built;
}

// Adds the bind-user part to a response that has already been built, so it must follow
// KCAPEncoderResponseConstruct. It changes the message in place and returns false if the message
// holds no response or a step fails. It doesn't destroy the message on failure; that stays with
// the caller.
KelBool KCAPEncoderSetBindUserChallengeResponse(KCAP20Message *message, const char *challengeResponse,
                                                KelAllocator *allocator) {
    // The getter hands out a const pointer, and the cast is what allows the response inside the
    // caller's non-const message to be changed.
    auto *response = const_cast<KCAP20ResponseMessage *>(KCAP20MessageGetResponse(message));
    if (response == nullptr || challengeResponse == nullptr || allocator == nullptr) {
        return false;
    }
    KCAP20BindUserResponse bind;
    if (KCAP20BindUserResponseConstruct(&bind, allocator) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "Failed to construct BindUser");
        return false;
    }
    if (KCAP20BindUserResponseSetChallengeResponse(&bind, challengeResponse) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "Could not set challenge response");
        // The setter failed on a constructed record, so it is released here; the shared release
        // further down isn't reached on this path.
        KCAP20BindUserResponseDestruct(&bind);
        return false;
    }
    KCAP20ResponseSelection selection;
    const bool haveSelection = KCAP20ResponseSelectionConstructBindUser(&selection, &bind, allocator) != nullptr;
    KCAP20BindUserResponseDestruct(&bind);
    if (!haveSelection) {
        KEL_LOG_ERROR(EncoderLog(), "Failed to construct BindUser selection");
        return false;
    }
    // Attaches the selection to the response within the message. The local selection is released
    // either way, and the flag becomes the return value.
    const bool set = KCAP20ResponseMessageSetResponseSelection(response, &selection) != nullptr;
    KCAP20ResponseSelectionDestruct(&selection);
    if (!set) {
        KEL_LOG_ERROR(EncoderLog(), "Failed to set BindUser selection");
    }
    return set;
}

// Announces one controllable camera. The identifier passes through five nested records, camera,
// capability, publish choice, publish request and request selection, before the shared wrapper
// adds the outer layers. Each level logs its own failure text, so the log shows how far the
// nesting got.
KCAP20Message *KCAPEncoderPublishCapabilitiesRequestConstruct(KCAP20Message *message, const char *cameraIdentifier,
                                                              KelAllocator *allocator) {
    if (message == nullptr || cameraIdentifier == nullptr || allocator == nullptr) {
        return nullptr;
    }
    KCAP20ControllableCameraType camera;
    if (KCAP20ControllableCameraTypeConstruct(&camera, cameraIdentifier, allocator) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "ControllableCameraType construct failed");
        return nullptr;
    }
    KCAP20ControllableCameraCapabilityType capability;
    // The capability takes a pointer and a count, so the single camera is passed as an array of
    // one.
    const bool haveCapability =
        KCAP20ControllableCameraCapabilityTypeConstruct(&capability, &camera, 1, allocator) != nullptr;
    KCAP20ControllableCameraTypeDestruct(&camera);
    if (!haveCapability) {
        KEL_LOG_ERROR(EncoderLog(), "ControllableCameraCapabilityType construct failed");
        return nullptr;
    }
    KCAP20PublishRequestSelection publishChoice;
    const bool haveChoice =
        KCAP20PublishRequestSelectionConstructControllableCameraCapability(&publishChoice, &capability, allocator) !=
        nullptr;
    KCAP20ControllableCameraCapabilityTypeDestruct(&capability);
    if (!haveChoice) {
        KEL_LOG_ERROR(EncoderLog(),
                      "PublishCapabilitySelectionConstructControllableCameraCapability construct failed");
        return nullptr;
    }
    KCAP20PublishRequest publish;
    const bool havePublish = KCAP20PublishRequestConstruct(&publish, &publishChoice, allocator) != nullptr;
    KCAP20PublishRequestSelectionDestruct(&publishChoice);
    if (!havePublish) {
        KEL_LOG_ERROR(EncoderLog(), "PublishCapabilitiesRequest construct failed");
        return nullptr;
    }
    KCAP20RequestSelection selection;
    const bool haveSelection =
        KCAP20RequestSelectionConstructPublishCapabilities(&selection, &publish, allocator) != nullptr;
    KCAP20PublishRequestDestruct(&publish);
    if (!haveSelection) {
        KEL_LOG_ERROR(EncoderLog(), "Request selection construct failed for PublishCapabilities");
        return nullptr;
    }
    // Ownership of selection ends here: the wrapper destructs it whatever happens, so destructing
    // it again in this function would release it twice.
    return EncoderWrapRequest(message, &selection, allocator, "Request message construct failed for PublishCapabilities",
                              "MessageSelection construct failed for PublishCapabilitiesRequest",
                              "Message construct failed for PublishCapabilitiesRequest");
}

// Asks to start or stop receiving one kind of event. The subscribe flag goes into the record
// unchanged, so both directions share this builder.
KCAP20Message *KCAPEncoderEventSubscribeRequestConstruct(KCAP20Message *message, AppKcapEventNotifyType_ notifyType,
                                                         KelBool subscribe, KelAllocator *allocator) {
    if (message == nullptr || allocator == nullptr) {
        return nullptr;
    }
    // Set in both accepted branches before it is read. An unknown kind returns before any record
    // has been constructed, so there is nothing to release.
    KCAP20EventNotifyType eventType;
    if (notifyType == APPKCAP_EVENT_NOTIFY_CONFERENCE_INFO_UPDATE) {
        eventType = kKcapNotifyConferenceInfo;
    } else if (notifyType == APPKCAP_EVENT_NOTIFY_FECC_ENDPOINT_UPDATE) {
        eventType = kKcapNotifyFeccEndpoint;
    } else {
        KEL_LOG_ERROR(EncoderLog(), "Unknown event requested to subscribe");
        return nullptr;
    }
    KCAP20EventSubscribeRequest request;
    if (KCAP20EventSubscribeRequestConstruct(&request, eventType, subscribe, allocator) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "EventSubscribeRequest construct failed");
        return nullptr;
    }
    KCAP20RequestSelection selection;
    const bool haveSelection = KCAP20RequestSelectionConstructEventSubscribe(&selection, &request, allocator) != nullptr;
    KCAP20EventSubscribeRequestDestruct(&request);
    if (!haveSelection) {
        KEL_LOG_ERROR(EncoderLog(), "Request selection construct failed for EventSubscribe");
        return nullptr;
    }
    return EncoderWrapRequest(message, &selection, allocator, "Request message construct failed for EventSubscribe",
                              "MessageSelection construct failed for EventSubscribeRequest",
                              "Message construct failed for EventSubscribeRequest");
}

// Builds a camera control indication, which carries source and destination URIs and therefore
// takes its own outer layers instead of EncoderWrapRequest. Both URIs are required. The command id
// and data are optional, and null leaves the field out. The cameraControl value is passed on
// without a range check here.
KCAP20Message *KCAPEncoderRemoteControlIndicationConstruct(KCAP20Message *message, const char *sourceUri,
                                                           const char *destinationUri,
                                                           KCAP20CameraControlType cameraControl,
                                                           const char *cameraCommandId, const char *cameraCommandData,
                                                           KelAllocator *allocator) {
    if (message == nullptr || sourceUri == nullptr || destinationUri == nullptr || allocator == nullptr) {
        return nullptr;
    }
    KCAP20CameraCommandType command;
    if (KCAP20CameraCommandTypeConstruct(&command, cameraControl, allocator) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "CameraCommand construct failed for RemoteControl");
        return nullptr;
    }
    // The null test comes first, so a missing id skips the setter and isn't taken for a failure.
    // The data below is treated the same way.
    if (cameraCommandId != nullptr && KCAP20CameraCommandTypeSetCameraCommandId(&command, cameraCommandId) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "CameraCommandId construct failed for RemoteControl");
        KCAP20CameraCommandTypeDestruct(&command);
        return nullptr;
    }
    if (cameraCommandData != nullptr &&
        KCAP20CameraCommandTypeSetCameraCommandData(&command, cameraCommandData) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "CameraCommandData construct failed for RemoteControl");
        KCAP20CameraCommandTypeDestruct(&command);
        return nullptr;
    }
    KCAP20RemoteControlIndication remote;
    const bool haveRemote = KCAP20RemoteControlIndicationConstruct(&remote, &command, allocator) != nullptr;
    KCAP20CameraCommandTypeDestruct(&command);
    if (!haveRemote) {
        KEL_LOG_ERROR(EncoderLog(), "Indication construct failed for RemoteControl");
        return nullptr;
    }
    KCAP20IndicationSelection selection;
    const bool haveSelection = KCAP20IndicationSelectionConstructRemoteControl(&selection, &remote, allocator) != nullptr;
    KCAP20RemoteControlIndicationDestruct(&remote);
    if (!haveSelection) {
        KEL_LOG_ERROR(EncoderLog(), "Indication selection construct failed for RemoteControl");
        return nullptr;
    }
    KCAP20IndicationMessage indication;
    // The 0 is the indication id, to be replaced through KCAPEncoderSetIndicationId.
    const bool haveIndication =
        KCAP20IndicationMessageConstruct(&indication, sourceUri, destinationUri, 0, &selection, allocator) != nullptr;
    KCAP20IndicationSelectionDestruct(&selection);
    if (!haveIndication) {
        KEL_LOG_ERROR(EncoderLog(), "Indication message construct failed for RemoteControl");
        return nullptr;
    }
    KCAP20MessageSelection top;
    const bool haveTop = KCAP20MessageSelectionConstructIndication(&top, &indication, allocator) != nullptr;
    KCAP20IndicationMessageDestruct(&indication);
    if (!haveTop) {
        KEL_LOG_ERROR(EncoderLog(), "MessageSelection construct failed for RemoteControlIndication");
        return nullptr;
    }
    KCAP20Message *built = KCAP20MessageConstruct(message, &top, allocator);
    KCAP20MessageSelectionDestruct(&top);
    if (built == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "Message construct failed for RemoteControlIndication");
    }
    return built;
}

// Wraps the caller's text as the one entry in an extension message's list of unparsed strings. The
// text isn't checked for being well-formed here. There is no id to set afterwards, as extensions
// pass through neither of the id setters.
KCAP20Message *KCAPEncoderExtensionMessageConstruct(KCAP20Message *message, const char *text,
                                                    KelAllocator *allocator) {
    if (message == nullptr || text == nullptr || allocator == nullptr) {
        return nullptr;
    }
    KelString copy;
    if (KelStringConstructCStr(&copy, text, allocator) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "KelStringConstructCStr returned error");
        return nullptr;
    }
    KelVector<KelString> list;
    KelVectorConstructDefault(&list, allocator);
    // The push is tried only if the reserve worked. The temporary string is released straight
    // after, in both cases, so from here on the list alone carries the text.
    const bool listed = KelVectorReserve(&list, 2) && KelVectorPushBack(&list, &copy);
    KelStringDestruct(&copy);
    if (!listed) {
        KEL_LOG_ERROR(EncoderLog(), "KelVectorPushBack returned error");
        KelVectorDestruct(&list);
        return nullptr;
    }
    KCAP20ExtensionMessage extension;
    // The list is already alive at this point, so this failure has to release it, though not the
    // extension that was never constructed.
    if (KCAP20ExtensionMessageConstruct(&extension, allocator) == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "Extension message construct failed for RemoteControl");
        KelVectorDestruct(&list);
        return nullptr;
    }
    // The list is finished with once the setter returns, so it is released before the outcome is
    // checked. The extension then needs releasing on failure.
    const bool haveContent = KCAP20ExtensionMessageSetUnparsedWithString_(&extension, &list) != nullptr;
    KelVectorDestruct(&list);
    if (!haveContent) {
        KEL_LOG_ERROR(EncoderLog(), "KCAP20ExtensionMessageSetUnparsedWithString_ returned error");
        KCAP20ExtensionMessageDestruct(&extension);
        return nullptr;
    }
    KCAP20MessageSelection top;
    const bool haveTop = KCAP20MessageSelectionConstructExtension(&top, &extension, allocator) != nullptr;
    KCAP20ExtensionMessageDestruct(&extension);
    if (!haveTop) {
        KEL_LOG_ERROR(EncoderLog(), "MessageSelection construct failed for ExtensionMessage");
        return nullptr;
    }
    KCAP20Message *built = KCAP20MessageConstruct(message, &top, allocator);
    KCAP20MessageSelectionDestruct(&top);
    if (built == nullptr) {
        KEL_LOG_ERROR(EncoderLog(), "Message construct failed for ExtensionMessage");
    }
    return built;
}

// Replaces the 0 that EncoderWrapRequest put in, so a request can be built first and numbered
// later. It returns false when the message holds no request, which leaves other kinds of message
// unchanged, or when the setter fails.
KelBool KCAPEncoderSetRequestId(KCAP20Message *message, AppKcapTransactionId id) {
    auto *request = const_cast<KCAP20RequestMessage *>(KCAP20MessageGetRequest(message));
    return request != nullptr && KCAP20RequestMessageSetRequestID(request, id) != nullptr;
}

// The counterpart for indications: after KCAPEncoderRemoteControlIndicationConstruct the id is 0,
// and passing 7 here makes it 7. A message without an indication gives false, so the two setters
// can't be swapped for one another.
KelBool KCAPEncoderSetIndicationId(KCAP20Message *message, AppKcapTransactionId id) {
    auto *indication = const_cast<KCAP20IndicationMessage *>(KCAP20MessageGetIndication(message));
    return indication != nullptr && KCAP20IndicationMessageSetIndicationID(indication, id) != nullptr;
}
