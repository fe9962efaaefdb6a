// A conference's data client and what travels on it: group and private
// chat, far-end camera commands as conference messages (pan, tilt, zoom and
// VISCA pass-through, both ways; a command for the local camera loops back
// to the user interface), and the conference's recording and webcasting.
//
// A URI is this endpoint's own only when its identity (the user part before
// "@", or the whole URI without one) equals the local participant's: user1
// never takes user10's commands or chat for its own.
//
// Threads: the senders on the event thread, the callbacks on the conference
// data client's threads, the requests on the caller's; one mutex guards the
// context (valid flag, client, control state, conference information) and
// is held while the client delivers, so the client never goes under a
// delivery.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPFECC_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPFECC_H

#include <mutex>

#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// A camera command's duration, ms.
inline constexpr KelUint kAppFeccCommandDuration = 330;
inline constexpr KelSizeT kAppFeccViscaLength = 256;

struct AppFecc_ {
    std::recursive_mutex mutex;
    bool valid = false;
    AppLogic_ *logic = nullptr;
    KelLocalParticipant *localParticipant = nullptr;
    KelCsConfClient confClient{};
    bool confClientBuilt = false;
    char localUri[257] = {};
    bool webcasting = false;
    bool recording = false;
    KelUint32 controlActive = 0;
    char controlledUri[257] = {};
    // The display name of a participant the call lists (name holds 128
    // bytes); false when none is found. Null: never found.
    KelBool (*participantName)(const char *uri, char *name, void *data) = nullptr;
    void *participantNameData = nullptr;
};

// The local identity of a URI equals the other's (see above).
KelBool AppFeccSameIdentity(const char *uri, const char *other);

// Builds the conference data client for the local participant (whose URI
// is localUri); false when it cannot be built (the context stays invalid).
KelBool AppFeccConfClientInit(AppFecc_ *fecc, AppLogic_ *logic, KelLocalParticipant *localParticipant,
                              const char *localUri);
// The client goes; the context is invalid until the next init.
void AppFeccEventSubscribeNotifyUninit(AppFecc_ *fecc);
// Conference generic data for the client (the local participant's callback).
void AppFeccGenericDataReceived(AppFecc_ *fecc, const char *from, const char *id, const char *text);

// 1 when sent, else 0.
KelUint32 AppFeccSendBroadcastTextMessage(AppFecc_ *fecc, const char *text);
KelUint32 AppFeccSendPrivateTextMessage(AppFecc_ *fecc, const TalvoClientInEventPrivateChat_ *record);
KelUint32 AppFeccSendCameraControl(AppFecc_ *fecc, const TalvoClientInEventControlCamera_ *record);
void AppFeccClearFeccControlState(AppFecc_ *fecc);

// 0 done, 2 a record of another size.
KelUint32 AppFeccOnGuiGetGeneralConferenceInfoRequest(AppFecc_ *fecc, void *record, KelUint32 size);

// The conference data client's callbacks (slots 2, 5, 6, 7 and 8).
void CameraDefaultControlStart(KelCsConfClient *client, void *fecc, const char *from, const KelString *cameraId,
                               const KelUint *pan, const KelUint *tilt, const KelUint *zoom, const KelUint *focus,
                               KelUint timeout);
void CameraViscaControlCommand(KelCsConfClient *client, void *fecc, const char *from, const KelString *cameraId,
                               const KelDataBuffer *data);
void CameraViscaControlResponse(KelCsConfClient *client, void *fecc, const char *from, const KelString *cameraId,
                                const KelDataBuffer *data);
void RecorderListChanged(KelCsConfClient *client, void *fecc, KelBool full,
                         const KelVector_KelCsConfDataParserRecorderType *recorders);
void TextMessageReceived(KelCsConfClient *client, void *fecc, const char *from, const KelString *text,
                         KelBool broadcast);

// Binds the context to the logic's conferences (null: unbinds): each
// conference's client is built once the join has built its local
// participant, takes the participant's generic data and goes just before
// the participant; senders' names come from the participant's remote
// participants. One context per process.
void AppFeccBind(AppFecc_ *fecc);

// The event thread's routing of in-events 1400, 2000 and 2001 (chat only
// while its portal feature is on, all in a joined conference); true when the
// event was one of them.
KelBool AppFeccOnEvent(AppFecc_ *fecc, const AppLogicEvent_ *event);

#endif
