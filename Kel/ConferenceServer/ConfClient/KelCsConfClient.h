// The conference data client: one local participant's end of the two
// conference-wide data channels. It keeps the conference data store current
// from the router's "ConfData" notifies and tells the application what
// changed, delivers "ConfMsg" commands (camera control, VISCA, chat, media
// off) through a table of callbacks, and publishes the endpoint's cameras and
// recorders and sends its commands through the call engine. Items arrive on
// the signalling thread; sends may come from any thread. One recursive lock
// guards the store and the message numbers; callbacks run without it.
#ifndef KEL_CONFERENCESERVER_CONFCLIENT_KELCSCONFCLIENT_H
#define KEL_CONFERENCESERVER_CONFCLIENT_KELCSCONFCLIENT_H

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataStore.h"
#include "Kel/ConferenceServer/ConfMsg/KelCsConfMsg.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUri.h"

struct KelCsConfClient;

// Slot 0 gets items of any other identifier; slots 1 to 11 the client's
// user data. from is the sender, null for the conference's router. Pointers
// are valid during the call only.
struct KelCsConfClientCallbacks {
    void (*relayGenericData)(KelLocalParticipant *localParticipant, const char *from, const char *id,
                             const char *text, void *itemUserData);
    void (*cameraListChanged)(KelCsConfClient *client, void *userData, KelBool full,
                              const KelVector_KelCsConfDataParserCameraType *cameras);
    void (*cameraControlStart)(KelCsConfClient *client, void *userData, const char *from, const KelString *cameraId,
                               const KelUint *pan, const KelUint *tilt, const KelUint *zoom, const KelUint *focus,
                               KelUint timeout);
    void (*cameraControlContinue)(KelCsConfClient *client, void *userData, const char *from,
                                  const KelString *cameraId);
    void (*cameraControlStop)(KelCsConfClient *client, void *userData, const char *from, const KelString *cameraId);
    void (*viscaCommand)(KelCsConfClient *client, void *userData, const char *from, const KelString *cameraId,
                         const KelDataBuffer *data);
    void (*viscaResponse)(KelCsConfClient *client, void *userData, const char *from, const KelString *cameraId,
                          const KelDataBuffer *data);
    void (*recorderListChanged)(KelCsConfClient *client, void *userData, KelBool full,
                                const KelVector_KelCsConfDataParserRecorderType *recorders);
    void (*textReceived)(KelCsConfClient *client, void *userData, const char *from, const KelString *text,
                         KelBool broadcast);
    void (*participantListChanged)(KelCsConfClient *client, void *userData, KelBool full,
                                   const KelVector_KelCsConfDataParserParticipantType *participants);
    void (*routerListChanged)(KelCsConfClient *client, void *userData, KelBool full,
                              const KelVector_KelCsConfDataParserRouterType *routers);
    void (*mediaOffReceived)(KelCsConfClient *client, void *userData, const char *from, KelUint stream, KelBool off);
};

// What the client uses of the call engine; the real one by default, a fake
// in tests (KelCsConfClientSetCallEngine_).
struct KelCsConfClientCallEngine {
    const KelUri *(*getUri)(const KelLocalParticipant *localParticipant);
    // 0 sent, 2 not in a joined conference, 3 the conference cannot send.
    KelInt (*sendConferenceGenericData)(KelLocalParticipant *localParticipant, const KelRemoteParticipant *remote,
                                        const char *id, const char *text);
    // out with one reference added, or null.
    KelRemoteParticipant *(*findRemoteParticipant)(KelLocalParticipant *localParticipant, KelRemoteParticipant *out,
                                                   const KelUri *uri);
    void (*releaseRemoteParticipant)(KelRemoteParticipant *remote);
};

struct KelCsConfClient {
    KelMutex lock;
    KelLocalParticipant *localParticipant;
    KelString participantUri;
    KelString altId;
    KelCsConfData store;
    KelUint nextConfDataNumber;
    KelUint nextConfMsgNumber;
    KelCsConfClientCallbacks callbacks;
    void *userData;
    const KelCsConfClientCallEngine *engine;
};

// Camera control bits published and read back.
enum : KelUint { KELCSCONFCLIENT_CONTROL_CAMERA = 1, KELCSCONFCLIENT_CONTROL_VISCA = 2 };

KelBool KelCsConfClientInitialize(void);
void KelCsConfClientUninitialize(void);
KelInt KelCsConfClientGetLog(void);

// Replaces the call engine of clients constructed afterwards (null: the real one).
void KelCsConfClientSetCallEngine_(const KelCsConfClientCallEngine *engine);

KelCsConfClient *KelCsConfClientConstruct(KelCsConfClient *client, KelLocalParticipant *localParticipant,
                                          const KelCsConfClientCallbacks *callbacks, void *userData);
void KelCsConfClientDestruct(KelCsConfClient *client);
void KelCsConfClientReset(KelCsConfClient *client);

// The local participant's generic-data callback hands every item here.
void KelCsConfClientGenericDataReceived(KelCsConfClient *client, KelLocalParticipant *localParticipant,
                                        const char *from, const char *id, const char *text, void *itemUserData);

// Publishing to the whole conference ("ConfData").
KelBool KelCsConfClientCameraPublish(KelCsConfClient *client, KelBool full, const KelString *cameraId,
                                     const KelString *cameraName, const KelString *cameraType, KelUint controls,
                                     const KelString *cameraSource, KelUint status);
KelBool KelCsConfClientCameraUpdate(KelCsConfClient *client, const KelString *cameraId, const KelString *cameraName,
                                    const KelString *cameraType, const KelUint *controls,
                                    const KelString *cameraSource, const KelUint *status);
KelBool KelCsConfClientCameraRemove(KelCsConfClient *client, const KelString *cameraId);
KelBool KelCsConfClientCameraRemoveAll(KelCsConfClient *client);
KelBool KelCsConfClientRecorderPublish(KelCsConfClient *client, KelBool full, const KelString *recorderId,
                                       const KelString *recorderName, const KelString *recorderType, KelUint control,
                                       const KelString *recorderSource, KelUint status);
KelBool KelCsConfClientRecorderUpdate(KelCsConfClient *client, const KelString *recorderId,
                                      const KelString *recorderName, const KelString *recorderType,
                                      const KelUint *control, const KelString *recorderSource, const KelUint *status);
KelBool KelCsConfClientRecorderRemove(KelCsConfClient *client, const KelString *recorderId);
KelBool KelCsConfClientRecorderRemoveAll(KelCsConfClient *client);

// Conference messages ("ConfMsg"); destination a participant URI, or null
// for everyone where the command allows it.
KelBool KelCsConfClientCameraDefaultControlStart(KelCsConfClient *client, const char *destination,
                                                 const KelString *cameraId, const KelUint *pan, const KelUint *tilt,
                                                 const KelUint *zoom, const KelUint *focus, KelUint timeout);
KelBool KelCsConfClientCameraDefaultControlContinue(KelCsConfClient *client, const char *destination,
                                                    const KelString *cameraId);
KelBool KelCsConfClientCameraDefaultControlStop(KelCsConfClient *client, const char *destination,
                                                const KelString *cameraId);
KelBool KelCsConfClientCameraViscaControlCommand(KelCsConfClient *client, const char *destination,
                                                 const KelString *cameraId, const KelDataBuffer *data);
KelBool KelCsConfClientCameraViscaControlResponse(KelCsConfClient *client, const char *destination,
                                                  const KelString *cameraId, const KelDataBuffer *data);
KelBool KelCsConfClientTextMessageSend(KelCsConfClient *client, const char *destination, const KelString *text);
KelBool KelCsConfClientParticipantBlockMedia(KelCsConfClient *client, const char *destination, KelUint stream,
                                             KelBool block);
KelBool KelCsConfClientParticipantMediaOff(KelCsConfClient *client, const char *destination, KelUint stream,
                                           KelBool off);
KelBool KelCsConfClientConfMsgSend(KelCsConfClient *client, const char *destination,
                                   const KelCsConfMsgParserMessage *message);

// Reading the store (under the lock).
KelBool KelCsConfClientCameraGetList(KelCsConfClient *client, KelVector_KelCsConfDataParserCameraType *list);
KelBool KelCsConfClientRecorderGetList(KelCsConfClient *client, KelVector_KelCsConfDataParserRecorderType *list);
KelBool KelCsConfClientParticipantGetList(KelCsConfClient *client,
                                          KelVector_KelCsConfDataParserParticipantType *list);
KelBool KelCsConfClientRouterGetList(KelCsConfClient *client, KelVector_KelCsConfDataParserRouterType *list);
void KelCsConfClientRecorderGetSummary(KelCsConfClient *client, KelBool *recording, KelBool *webcasting);
void KelCsConfClientRouterGetSummary(KelCsConfClient *client, KelBool *videoBlockOnJoin, KelBool *audioBlockOnJoin,
                                     KelBool *shareBlockOnJoin, KelBool *videoOffOnJoin, KelBool *audioOffOnJoin);
void KelCsConfClientParticipantGetLocalInfo(KelCsConfClient *client, KelUint *clearance, KelUint *job,
                                            KelBool *videoBlocked, KelBool *audioBlocked, KelBool *shareBlocked);

// Reading one entry of a caller's list copy (no lock).
KelBool KelCsConfClientCameraListGetInfo(const KelVector_KelCsConfDataParserCameraType *list, KelUint index,
                                         KelUint *infoType, const char **altId, const char **cameraId,
                                         const char **cameraName, const char **cameraType, KelBool *hasControls,
                                         KelUint *controls, const char **cameraSource, KelBool *hasStatus,
                                         KelUint *status, const char **participantUri);
KelBool KelCsConfClientRecorderListGetInfo(const KelVector_KelCsConfDataParserRecorderType *list, KelUint index,
                                           KelUint *infoType, const char **altId, const char **recorderId,
                                           const char **recorderName, const char **recorderType,
                                           KelBool *hasControls, KelUint *controls, const char **recorderSource,
                                           KelBool *hasStatus, KelUint *status, const char **participantUri);
KelBool KelCsConfClientParticipantListGetInfo(const KelVector_KelCsConfDataParserParticipantType *list,
                                              KelUint index, KelUint *infoType, const char **altId,
                                              const char **endpointId, const char **userId,
                                              const KelUint **clientType, const KelUint **clearance,
                                              const KelUint **job, const KelBool **videoBlocked,
                                              const KelBool **shareBlocked, const KelBool **audioBlocked,
                                              const char **participantUri);
KelBool KelCsConfClientRouterListGetInfo(const KelVector_KelCsConfDataParserRouterType *list, KelUint index,
                                         KelUint *infoType, const char **routerId,
                                         const KelUint **videoBlockOnJoin, const KelUint **audioBlockOnJoin,
                                         const KelUint **shareBlockOnJoin, const KelUint **videoOffOnJoin,
                                         const KelUint **audioOffOnJoin);

// The alternative id of a URI: its authority up to the first ":" or "@".
KelBool KelCsRouterConstructAltIdFromUri(KelString *altId, const KelUri *uri);
// The control bits of a CameraControl text.
KelUint KelCsConfClientCameraControlBits(const char *text);

#endif
