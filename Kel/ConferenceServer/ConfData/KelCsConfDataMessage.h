// Conference-data messages: the layer the store and the conference data
// client use instead of the generated accessors. It builds a message with the
// format version, reads and writes its text, sets and reads the subscription
// switch, and for each of the four tables (cameras, recorders, participants,
// routers) reads one item into plain values, appends one item from plain
// values, removes one, and tests, reads and adds the table itself. Messages
// and lists are built with the process-wide malloc allocator.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAMESSAGE_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAMESSAGE_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataParser.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Message kinds and item kinds, as numbered by the schema.
enum : KelUint {
    KELCSCONFDATA_MESSAGE_NOTIFY = 0,
    KELCSCONFDATA_MESSAGE_PUB = 1,
    KELCSCONFDATA_MESSAGE_SUB = 2,
    KELCSCONFDATA_MESSAGE_OTHER = 3,
};
enum : KelUint {
    KELCSCONFDATA_ITEM_REMOVE = 0,
    KELCSCONFDATA_ITEM_CHANGE = 1,
    KELCSCONFDATA_ITEM_ADD = 2,
    KELCSCONFDATA_ITEM_OTHER = 3,
};
enum : KelUint { KELCSCONFDATA_ONJOIN_DC = 0, KELCSCONFDATA_ONJOIN_ACTIVE = 1, KELCSCONFDATA_ONJOIN_CLEARED = 2 };

// Message. Constructed messages are destructed with
// KelCsConfDataParserMessageDestruct, parsed ones destroyed with
// KelCsConfDataParserMessageDestroy.
KelCsConfDataParserMessage *KelCsConfDataMessageConstruct(KelCsConfDataParserMessage *message, KelUint messageId,
                                                          KelUint messageType);
KelCsConfDataParserMessage *KelCsConfDataMessageCreateFromXml(const char *text, KelSizeT length);
// string is constructed and holds the document with its namespace; null
// (string destructed) on failure.
KelString *KelCsConfDataMessageEncodeToXml(KelString *string, const KelCsConfDataParserMessage *message);
const char *KelCsConfDataMessageGetVersion(const KelCsConfDataParserMessage *message);
KelUint KelCsConfDataMessageGetId(const KelCsConfDataParserMessage *message);
KelUint KelCsConfDataMessageGetType(const KelCsConfDataParserMessage *message);
KelBool KelCsConfDataMessageSubGetActivate(const KelCsConfDataParserMessage *message, KelBool *activate);
KelBool KelCsConfDataMessageSubAddActivate(KelCsConfDataParserMessage *message, KelBool activate);

// Participant texts: readers give a shared constant (never written) holding
// the number, 0 ("None") for a text not listed, null for a null text;
// writers give "Unknown" for a number not listed.
const KelUint *KelCsConfDataMessageClientTypePtr(const char *text);
const KelUint *KelCsConfDataMessageClearancePtr(const char *text);
const KelUint *KelCsConfDataMessageJobPtr(const char *text);
const char *KelCsConfDataMessageClientTypeStr(KelUint clientType);
const char *KelCsConfDataMessageClearanceStr(KelUint clearance);
const char *KelCsConfDataMessageJobStr(KelUint job);

// Camera lists. Text outputs point into the item (null while absent).
KelUint KelCsConfDataMessageCameraListGetNumCameras(const KelVector_KelCsConfDataParserCameraType *list);
KelBool KelCsConfDataMessageCameraListGetInfo(const KelVector_KelCsConfDataParserCameraType *list, KelUint index,
                                              KelUint *infoType, const char **altId, const char **cameraId,
                                              const char **cameraName, const char **cameraType,
                                              const char **cameraControl, const char **cameraSource,
                                              const char **cameraStatus, const char **participantUri);
KelBool KelCsConfDataMessageCameraListAdd(KelVector_KelCsConfDataParserCameraType *list, KelUint infoType,
                                          const char *altId, const char *cameraId, const char *cameraName,
                                          const char *cameraType, const char *cameraControl,
                                          const char *cameraSource, const char *cameraStatus,
                                          const char *participantUri);
KelBool KelCsConfDataMessageCameraListRemove(KelVector_KelCsConfDataParserCameraType *list, KelUint index);

// Recorder lists.
KelUint KelCsConfDataMessageRecorderListGetNumRecorders(const KelVector_KelCsConfDataParserRecorderType *list);
KelBool KelCsConfDataMessageRecorderListGetInfo(const KelVector_KelCsConfDataParserRecorderType *list, KelUint index,
                                                KelUint *infoType, const char **altId, const char **recorderId,
                                                const char **recorderName, const char **recorderType,
                                                const char **recorderControl, const char **recorderSource,
                                                const char **recorderStatus, const char **participantUri);
KelBool KelCsConfDataMessageRecorderListAdd(KelVector_KelCsConfDataParserRecorderType *list, KelUint infoType,
                                            const char *altId, const char *recorderId, const char *recorderName,
                                            const char *recorderType, const char *recorderControl,
                                            const char *recorderSource, const char *recorderStatus,
                                            const char *participantUri);
KelBool KelCsConfDataMessageRecorderListRemove(KelVector_KelCsConfDataParserRecorderType *list, KelUint index);

// Participant lists.
KelUint KelCsConfDataMessageParticipantListGetNumParticipants(
    const KelVector_KelCsConfDataParserParticipantType *list);
KelBool KelCsConfDataMessageParticipantListGetInfo(const KelVector_KelCsConfDataParserParticipantType *list,
                                                   KelUint index, KelUint *infoType, const char **altId,
                                                   const char **endpointId, const char **userId,
                                                   const KelUint **clientType, const KelUint **clearance,
                                                   const KelUint **job, const KelBool **videoBlocked,
                                                   const KelBool **audioBlocked, const KelBool **shareBlocked,
                                                   const char **participantUri);
KelBool KelCsConfDataMessageParticipantListAdd(KelVector_KelCsConfDataParserParticipantType *list, KelUint infoType,
                                               const char *altId, const char *endpointId, const char *userId,
                                               const KelUint *clientType, const KelUint *clearance,
                                               const KelUint *job, const KelBool *videoBlocked,
                                               const KelBool *audioBlocked, const KelBool *shareBlocked,
                                               const char *participantUri);
KelBool KelCsConfDataMessageParticipantListRemove(KelVector_KelCsConfDataParserParticipantType *list, KelUint index);

// Router lists: five on-join requests in the order video block, audio block,
// share block, video off, audio off, each an indication and an age.
KelUint KelCsConfDataMessageRouterListGetNumRouters(const KelVector_KelCsConfDataParserRouterType *list);
KelBool KelCsConfDataMessageRouterListGetInfo(
    const KelVector_KelCsConfDataParserRouterType *list, KelUint index, KelUint *infoType, const char **routerId,
    const KelUint **videoBlockIndication, const KelInt64 **videoBlockAge, const KelUint **audioBlockIndication,
    const KelInt64 **audioBlockAge, const KelUint **shareBlockIndication, const KelInt64 **shareBlockAge,
    const KelUint **videoOffIndication, const KelInt64 **videoOffAge, const KelUint **audioOffIndication,
    const KelInt64 **audioOffAge);
KelBool KelCsConfDataMessageRouterListAdd(
    KelVector_KelCsConfDataParserRouterType *list, KelUint infoType, const char *routerId,
    const KelUint *videoBlockIndication, const KelInt64 *videoBlockAge, const KelUint *audioBlockIndication,
    const KelInt64 *audioBlockAge, const KelUint *shareBlockIndication, const KelInt64 *shareBlockAge,
    const KelUint *videoOffIndication, const KelInt64 *videoOffAge, const KelUint *audioOffIndication,
    const KelInt64 *audioOffAge);
KelBool KelCsConfDataMessageRouterListRemove(KelVector_KelCsConfDataParserRouterType *list, KelUint index);

// Tables. Has: true when the message carries the table (its Full flag
// written through a non-null pointer). Get: the item list inside the message
// (valid as long as the message). Add: a copy of the caller's list with the
// Full flag; false when the message already carries that table.
KelBool KelCsConfDataMessageHasCameraTable(const KelCsConfDataParserMessage *message, KelBool *full);
KelBool KelCsConfDataMessageHasRecorderTable(const KelCsConfDataParserMessage *message, KelBool *full);
KelBool KelCsConfDataMessageHasParticipantTable(const KelCsConfDataParserMessage *message, KelBool *full);
KelBool KelCsConfDataMessageHasRouterTable(const KelCsConfDataParserMessage *message, KelBool *full);
KelBool KelCsConfDataMessageGetCameraTable(KelCsConfDataParserMessage *message,
                                           KelVector_KelCsConfDataParserCameraType **list);
KelBool KelCsConfDataMessageGetRecorderTable(KelCsConfDataParserMessage *message,
                                             KelVector_KelCsConfDataParserRecorderType **list);
KelBool KelCsConfDataMessageGetParticipantTable(KelCsConfDataParserMessage *message,
                                                KelVector_KelCsConfDataParserParticipantType **list);
KelBool KelCsConfDataMessageGetRouterTable(KelCsConfDataParserMessage *message,
                                           KelVector_KelCsConfDataParserRouterType **list);
KelBool KelCsConfDataMessageAddCameraTable(KelCsConfDataParserMessage *message, KelBool full,
                                           const KelVector_KelCsConfDataParserCameraType *list);
KelBool KelCsConfDataMessageAddRecorderTable(KelCsConfDataParserMessage *message, KelBool full,
                                             const KelVector_KelCsConfDataParserRecorderType *list);
KelBool KelCsConfDataMessageAddParticipantTable(KelCsConfDataParserMessage *message, KelBool full,
                                                const KelVector_KelCsConfDataParserParticipantType *list);
KelBool KelCsConfDataMessageAddRouterTable(KelCsConfDataParserMessage *message, KelBool full,
                                           const KelVector_KelCsConfDataParserRouterType *list);

#endif
