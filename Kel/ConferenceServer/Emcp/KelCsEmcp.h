#ifndef KEL_CONFERENCESERVER_EMCP_KELCSEMCP_H
#define KEL_CONFERENCESERVER_EMCP_KELCSEMCP_H

// The manager signalling message model: the process-wide protocol version and
// compatibility mode, one builder per message of the five families (commands
// and acknowledgements from the manager, responses and notifications from the
// endpoint, the message error from either side) and the parsed message with
// its typed getters. Builders fill caller storage with one whole document and
// leave nothing behind on failure; getters hand out pointers into the parsed
// document, valid until KelCsEmcpMessageDestruct.

#include "Kel/ConferenceServer/Emcp/KelCsEmcpParserSchema.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Message types: the content selector of the document.
enum : KelUint {
    kelCsEmcpTypeCommand = 1,
    kelCsEmcpTypeResponse = 2,
    kelCsEmcpTypeNotification = 3,
    kelCsEmcpTypeAcknowledgement = 4,
    kelCsEmcpTypeError = 5,
};

// The compatibility modes: 0 speaks the current protocol, 214 and 204 older
// managers (the old Join form; 204 also sends no ConnCheck).
enum : KelUint {
    kelCsEmcpModeCurrent = 0,
    kelCsEmcpMode214 = 214,
    kelCsEmcpMode204 = 204,
};

KelBool KelCsEmcpInitialize(void);
void KelCsEmcpUninitialize(void);
KelInt KelCsEmcpGetLog(void);
const char *KelCsEmcpGetVersion(void);
const KelString *KelCsEmcpGetVersionStr(void);
void KelCsEmcpGetVersionNums(KelUint *major, KelUint *minor, KelUint *patch, KelUint *build);
KelBool KelCsEmcpVersionStrToNums(const KelString *version, KelUint *major, KelUint *minor, KelUint *patch,
                                  KelUint *build);
KelBool KelCsEmcpVersionCheck(const KelString *version);
KelBool KelCsEmcpSetCompatibilityMode(KelUint mode);
KelUint KelCsEmcpGetCompatibilityMode(void);
KelBool KelCsEmcpOverrideVersionStr(KelUint selector);

// A received command's connection and message number, through which it is answered.
struct KelCsEmcpRequest {
    void *connection;
    KelUint messageId;
};
KelCsEmcpRequest *KelCsEmcpRequestConstruct(KelCsEmcpRequest *request, void *connection, KelUint messageId);

// ---- Builders: output storage, idNum, sender id, then the message's values ----

// Commands
KelString *KelCsEmcpConnectCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                            const KelString *epId);
KelString *KelCsEmcpStartUpdatesCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId);
KelString *KelCsEmcpJoinConfCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                             const KelString *conferenceId, const KelString *displayName,
                                             KelBool resume, const KelString *routerId,
                                             const KelString *routerAddress, const KelString *routerInfo,
                                             const KelDataBuffer *appInfo);
KelString *KelCsEmcpLeaveConfCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId);
KelString *KelCsEmcpStartRingCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                              const KelString *source, KelUint duration,
                                              const KelDataBuffer *ringInfo);
KelString *KelCsEmcpStopRingCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId);
KelString *KelCsEmcpStartAlertCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                               const KelString *target, const KelDataBuffer *alertInfo);
KelString *KelCsEmcpStopAlertCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                              KelCsEmcpParserStopAlertReasonType reason);
KelString *KelCsEmcpEndpointStatusCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId);
KelString *KelCsEmcpAppMsgCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                           const KelDataBuffer *appMsg);
KelString *KelCsEmcpResetCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                          KelCsEmcpParserResetReasonType resetOption);

// Responses
KelString *KelCsEmcpConnectResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                             KelBool connectOk);
KelString *KelCsEmcpStartUpdatesResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                  KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpJoinConfResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                              KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpLeaveConfResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                               KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpStartRingResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                               KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpStopRingResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                              KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpStartAlertResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpStopAlertResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                               KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpEndpointStatusResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                    const KelString *conferenceId, const KelString *routerId,
                                                    KelBool ringing, KelCsEmcpParserLastRingReasonType lastRing,
                                                    KelBool alerting, KelCsEmcpParserLastAlertReasonType lastAlert);
KelString *KelCsEmcpAppMsgResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                            KelCsEmcpParserResultCodeType resultCode,
                                            const KelDataBuffer *resultData);
KelString *KelCsEmcpResetResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                           KelCsEmcpParserResultCodeType resultCode);

// Notifications
KelString *KelCsEmcpJoinNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                              const KelString *sysVersion, const KelString *localAddress,
                                              const KelString *sessionId, const KelString *endpointName,
                                              const KelString *locationTag, const KelString *externalAddress,
                                              KelUint heartbeatTimeout);
KelString *KelCsEmcpExitNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId);
KelString *KelCsEmcpHeartbeatNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId);
KelString *KelCsEmcpEndpointChangedNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                         const KelString *conferenceId, const KelString *routerId,
                                                         KelBool ringing, KelCsEmcpParserLastRingReasonType lastRing,
                                                         KelBool alerting,
                                                         KelCsEmcpParserLastAlertReasonType lastAlert);
KelString *KelCsEmcpAppEventNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                  const KelDataBuffer *appEventMsg);
KelString *KelCsEmcpConnCheckNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId);

// Acknowledgements
KelString *KelCsEmcpJoinAcknowledgementConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                 KelCsEmcpParserRejectCodeType rejectCode,
                                                 const KelString *sysVersion, const KelString *sessionId,
                                                 const KelString *participantId);
KelString *KelCsEmcpExitAcknowledgementConstruct(KelString *out, KelUint idNum, const KelString *senderId);
KelString *KelCsEmcpHeartbeatAcknowledgementConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                      KelCsEmcpParserHeartbeatStatusType status);
KelString *KelCsEmcpEndpointChangedAcknowledgementConstruct(KelString *out, KelUint idNum,
                                                            const KelString *senderId,
                                                            KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpAppEventAcknowledgementConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                     KelCsEmcpParserResultCodeType resultCode);
KelString *KelCsEmcpConnCheckAcknowledgementConstruct(KelString *out, KelUint idNum, const KelString *senderId);

// The message error, from either side.
KelString *KelCsEmcpErrorConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                   KelCsEmcpParserMessageErrorType errVal);

// ---- The parsed message ----

struct KelCsEmcpMessage {
    KelCsEmcpParserMessage *document;  // owned; null after KelCsEmcpMessageDestruct
    const KelCsEmcpParserContent *content;
    const KelString *version;
    const KelString *senderId;
    const KelUint *messageId;
    KelUint type;           // kelCsEmcpType...
    KelUint kind;           // the family's selector; the error value for type 5
    const void *element;    // the family's choice record; null for type 5
};

KelCsEmcpMessage *KelCsEmcpMessageConstruct(KelCsEmcpMessage *message, const char *text, KelSizeT length);
void KelCsEmcpMessageDestruct(KelCsEmcpMessage *message);
KelBool KelCsEmcpMessageGetInfo(const KelCsEmcpMessage *message, const KelString **version,
                                const KelString **senderId, KelUint *messageId, KelUint *type);

// Commands
KelBool KelCsEmcpMessageGetCommandConnect(const KelCsEmcpMessage *m, const KelString **epId);
KelBool KelCsEmcpMessageGetCommandStartUpdates(const KelCsEmcpMessage *m);
KelBool KelCsEmcpMessageGetCommandJoinConf(const KelCsEmcpMessage *m, const KelString **conferenceId,
                                           const KelString **displayName, KelBool *resume,
                                           const KelString **routerId, const KelString **routerAddress,
                                           const KelString **routerInfo, const KelDataBuffer **appInfo);
KelBool KelCsEmcpMessageGetCommandLeaveConf(const KelCsEmcpMessage *m);
KelBool KelCsEmcpMessageGetCommandStartRing(const KelCsEmcpMessage *m, const KelString **source,
                                            KelUint *duration, const KelDataBuffer **ringInfo);
KelBool KelCsEmcpMessageGetCommandStopRing(const KelCsEmcpMessage *m);
KelBool KelCsEmcpMessageGetCommandStartAlert(const KelCsEmcpMessage *m, const KelString **target,
                                             const KelDataBuffer **alertInfo);
KelBool KelCsEmcpMessageGetCommandStopAlert(const KelCsEmcpMessage *m, KelCsEmcpParserStopAlertReasonType *reason);
KelBool KelCsEmcpMessageGetCommandEndpointStatus(const KelCsEmcpMessage *m);
KelBool KelCsEmcpMessageGetCommandAppMsg(const KelCsEmcpMessage *m, const KelDataBuffer **appMsg);
KelBool KelCsEmcpMessageGetCommandReset(const KelCsEmcpMessage *m, KelCsEmcpParserResetReasonType *resetType);

// Responses
KelBool KelCsEmcpMessageGetResponseConnect(const KelCsEmcpMessage *m, KelBool *connectOk);
KelBool KelCsEmcpMessageGetResponseStartUpdates(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetResponseJoinConf(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetResponseLeaveConf(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetResponseStartRing(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetResponseStopRing(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetResponseStartAlert(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetResponseStopAlert(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetResponseReset(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetResponseEndpointStatus(const KelCsEmcpMessage *m, const KelString **conferenceId,
                                                  const KelString **routerId, KelBool *ringing,
                                                  KelCsEmcpParserLastRingReasonType *lastRing, KelBool *alerting,
                                                  KelCsEmcpParserLastAlertReasonType *lastAlert);
KelBool KelCsEmcpMessageGetResponseAppMsg(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code,
                                          const KelDataBuffer **resultData);

// Notifications
KelBool KelCsEmcpMessageGetNotificationJoin(const KelCsEmcpMessage *m, const KelString **sysVersion,
                                            const KelString **localAddress, const KelString **sessionId,
                                            const KelString **endpointName, const KelString **locationTag,
                                            const KelString **externalAddress, KelUint *heartbeatTimeout);
KelBool KelCsEmcpMessageGetNotificationExit(const KelCsEmcpMessage *m);
KelBool KelCsEmcpMessageGetNotificationHeartbeat(const KelCsEmcpMessage *m);
KelBool KelCsEmcpMessageGetNotificationEndpointChanged(const KelCsEmcpMessage *m, const KelString **conferenceId,
                                                       const KelString **routerId, KelBool *ringing,
                                                       KelCsEmcpParserLastRingReasonType *lastRing,
                                                       KelBool *alerting,
                                                       KelCsEmcpParserLastAlertReasonType *lastAlert);
KelBool KelCsEmcpMessageGetNotificationAppEvent(const KelCsEmcpMessage *m, const KelDataBuffer **appEventMsg);
KelBool KelCsEmcpMessageGetNotificationConnCheck(const KelCsEmcpMessage *m);

// Acknowledgements
KelBool KelCsEmcpMessageGetAcknowledgementJoin(const KelCsEmcpMessage *m, KelCsEmcpParserRejectCodeType *rejectCode,
                                               const KelString **sysVersion, const KelString **sessionId,
                                               const KelString **participantId);
KelBool KelCsEmcpMessageGetAcknowledgementExit(const KelCsEmcpMessage *m);
KelBool KelCsEmcpMessageGetAcknowledgementHeartbeat(const KelCsEmcpMessage *m,
                                                    KelCsEmcpParserHeartbeatStatusType *status);
KelBool KelCsEmcpMessageGetAcknowledgementEndpointChanged(const KelCsEmcpMessage *m,
                                                          KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetAcknowledgementAppEvent(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code);
KelBool KelCsEmcpMessageGetAcknowledgementConnCheck(const KelCsEmcpMessage *m);

#endif
