// The application's view of a KCAP exchange: readers of what a received
// request, indication or extension carries (pointers into the message, valid
// until the transaction ends; absent values when an element on the path is
// missing), responders, and the creators and senders of this side's own
// messages. Every transaction is ended exactly once: by a successful
// responder or send, or by a close.
#ifndef PRODUCTS_COMMON_KCAPCLIENT_APPKCAPTRANSACTION_H
#define PRODUCTS_COMMON_KCAPCLIENT_APPKCAPTRANSACTION_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"
#include "Products/Common/KcapClient/AppKcapClient.h"

// DSCP values in the order Signaling, MediaVideo, MediaAudio, MediaData, OAM.
struct AppKcapDscpValues {
    KelUint32 values[5];
};

// ---- every transaction ----
AppKcapTransactionId AppKcapTransactionGetIdentifier(const AppKcapTransaction_ *transaction);
AppKcapTransactionType_ AppKcapTransactionGetType(const AppKcapTransaction_ *transaction);
// From the attached response: NONE without one; OK; for Error, UNAUTHORIZED
// or INVALID_STATE by ReasonCode, ERROR otherwise.
AppKcapResponse_ AppKcapTransactionGetResponse(const AppKcapTransaction_ *transaction);
const KelString *AppKcapTransactionGetReason(const AppKcapTransaction_ *transaction);
KelBool AppKcapTransactionClose(AppKcapTransaction_ *transaction);

// ---- BindUser ----
const KelString *AppKcapBindUserTransactionGetUsername(const AppKcapTransaction_ *transaction);
const KelString *AppKcapBindUserTransactionGetChallenge(const AppKcapTransaction_ *transaction);
const KelString *AppKcapBindUserTransactionGetDisplayName(const AppKcapTransaction_ *transaction);
const KelString *AppKcapBindUserTransactionGetLanguage(const AppKcapTransaction_ *transaction);
// The first BitrateLimit for that source and type decides (null when its
// Bitrate is absent or no entry matches).
const KelUint *AppKcapBindUserTransactionGetBitrateLimit(const AppKcapTransaction_ *transaction,
                                                         AppKcapMediaSourceType_ mediaSource,
                                                         AppKcapMediaType_ mediaType);
KelBool AppKcapBindUserTransactionGetDSCPValues(const AppKcapTransaction_ *transaction, AppKcapDscpValues *out);
KelBool AppKcapBindUserTransactionRespond(AppKcapTransaction_ *transaction, AppKcapResponse_ response,
                                          const char *reasonText, const char *challengeResponse);
KelBool AppKcapBindUserTransactionClose(AppKcapTransaction_ *transaction);

// ---- UnbindUser ----
KelBool AppKcapUnbindUserTransactionRespond(AppKcapTransaction_ *transaction, AppKcapResponse_ response,
                                            const char *reasonText);
KelBool AppKcapUnbindUserTransactionClose(AppKcapTransaction_ *transaction);

// ---- Keypress ----
KelBool AppKcapKeypressTransactionGetKeyExtension(const AppKcapTransaction_ *transaction);
const KelUint *AppKcapKeypressTransactionGetKeyCode(const AppKcapTransaction_ *transaction);
KelBool AppKcapKeypressTransactionRespond(AppKcapTransaction_ *transaction, AppKcapResponse_ response,
                                          const char *reasonText);
KelBool AppKcapKeypressTransactionClose(AppKcapTransaction_ *transaction);

// ---- EventNotify ----
KelBool AppKcapEventNotifyTransactionIsConferenceInfoUpdateType(const AppKcapTransaction_ *transaction);
KelBool AppKcapEventNotifyTransactionIsFeccEndPointUpdateType(const AppKcapTransaction_ *transaction);
const KelBool *AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeRecording(
    const AppKcapTransaction_ *transaction);
const KelBool *AppKcapEventNotifyTransactionGetConferenceInfoUpdateTypeWebcasting(
    const AppKcapTransaction_ *transaction);
const KelVector<KelString> *AppKcapEventNotifyTransactionGetFeccEndpointList(const AppKcapTransaction_ *transaction);
KelBool AppKcapEventNotifyTransactionRespond(AppKcapTransaction_ *transaction, AppKcapResponse_ response,
                                             const char *reasonText);
KelBool AppKcapEventNotifyTransactionClose(AppKcapTransaction_ *transaction);

// ---- MediaControl ----
KelSizeT AppKcapMediaControlTransactionGetChannelListCount(const AppKcapTransaction_ *transaction);
AppKcapMediaCommand_ AppKcapMediaControlTransactionGetCommand(const AppKcapTransaction_ *transaction);
AppKcapMediaType_ AppKcapMediaControlTransactionGetChannelMediaType(const AppKcapTransaction_ *transaction,
                                                                    KelSizeT index);
AppKcapMediaSourceType_ AppKcapMediaControlTransactionGetChannelMediaSourceType(const AppKcapTransaction_ *transaction,
                                                                                KelSizeT index);
KelBool AppKcapMediaControlTransactionRespond(AppKcapTransaction_ *transaction, AppKcapResponse_ response,
                                              const char *reasonText);
KelBool AppKcapMediaControlTransactionClose(AppKcapTransaction_ *transaction);

// ---- LectureMode (closed with AppKcapTransactionClose) ----
// 0 lecture, 1 not, 2 absent.
KelUint32 AppKcapLectureModeGetStage(const AppKcapTransaction_ *transaction);
// "" without PresenterParticipantId; null without a LectureStatusUpdate.
const char *AppKcapLectureModeGetPresenterParticipantId(const AppKcapTransaction_ *transaction);
// 0 true, 1 false, 2 absent.
KelUint32 AppKcapLectureModeGetMuteAudio(const AppKcapTransaction_ *transaction);
// 0 when the request is a UserStatusUpdate, 1 otherwise.
KelUint32 AppKcapLectureModeGetDismissed(const AppKcapTransaction_ *transaction);
KelBool AppKcapLectureModeTransactionRespond(AppKcapTransaction_ *transaction, AppKcapResponse_ response,
                                             const char *reasonText);

// ---- JoinToLegacy (no responder; closed with AppKcapTransactionClose) ----
const char *AppKcapJoinToLegacyGetToken(const AppKcapTransaction_ *transaction);
const char *AppKcapJoinToLegacyGetPrefix(const AppKcapTransaction_ *transaction);
const char *AppKcapJoinToLegacyGetFromUserName(const AppKcapTransaction_ *transaction);
const char *AppKcapJoinToLegacyGetFromExtNumber(const AppKcapTransaction_ *transaction);
const char *AppKcapJoinToLegacyGetToExtension(const AppKcapTransaction_ *transaction);
const char *AppKcapJoinToLegacyGetEndpointGuid(const AppKcapTransaction_ *transaction);

// ---- RemoteControl indication ----
const char *AppKcapRemoteControlTransactionGetSourceUri(const AppKcapTransaction_ *transaction);
AppKcapCameraControl_ AppKcapRemoteControlTransactionGetCameraControl(const AppKcapTransaction_ *transaction);
const char *AppKcapRemoteControlTransactionGetCameraCommandId(const AppKcapTransaction_ *transaction);
const char *AppKcapRemoteControlTransactionGetCameraCommandData(const AppKcapTransaction_ *transaction);
KelBool AppKcapRemoteControlTransactionClose(AppKcapTransaction_ *transaction);

// ---- Extension ----
// Appends every unparsed element's text, in order; false without any.
KelBool AppKcapExtensionMessageTransactionGetMessage(const AppKcapTransaction_ *transaction, KelString *out);
KelBool AppKcapExtensionMessageTransactionClose(AppKcapTransaction_ *transaction);

// ---- this side's messages: creators (null on failure) and senders (a null
// transaction is refused, so a failed creator's result passes straight on) ----
AppKcapTransaction_ *AppKcapPublishCapabilitiesTransactionCreate(AppKcapClient_ *client, const char *cameraIdentifier);
KelBool AppKcapPublishCapabilitiesTransactionRequest(AppKcapTransaction_ *transaction);
AppKcapTransaction_ *AppKcapEventSubscribeTransactionCreate(AppKcapClient_ *client,
                                                            AppKcapEventNotifyType_ notifyType, KelBool subscribe);
KelBool AppKcapEventSubscribeTransactionRequest(AppKcapTransaction_ *transaction);
// Camera controls outside 1 to 7 are sent as None.
AppKcapTransaction_ *AppKcapRemoteControlTransactionCreate(AppKcapClient_ *client, const char *sourceUri,
                                                           const char *destinationUri,
                                                           AppKcapCameraControl_ cameraControl,
                                                           const char *cameraCommandId,
                                                           const char *cameraCommandData);
KelBool AppKcapRemoteControlTransactionIndicate(AppKcapTransaction_ *transaction);
AppKcapTransaction_ *AppKcapExtensionMessageTransactionCreate(AppKcapClient_ *client, const char *text);
KelBool AppKcapExtensionMessageTransactionSend(AppKcapTransaction_ *transaction);

#endif
