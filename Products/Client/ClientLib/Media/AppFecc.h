// A conference's data client and what travels on it: group and private
// chat, far-end camera commands as conference messages (pan, tilt, zoom and
// VISCA pass-through, both ways; a command for the local camera loops back
// to the user interface), and the conference's recording and webcasting.
//
// Beside it a KCAP client of its own ("ConfInfoUpdate") talks over the local
// participant's generic data "Camera" (and the conference's "Recording"):
// the server's FECC endpoint updates and conference-info updates come in on
// it, and after an endpoint update camera commands go out on it as
// remote-control indications until the conference data reports a change of
// its camera list. Both channels feed one list of the remote participants
// whose cameras this endpoint may steer (at most 24, never the local one),
// sorted by their place in the layout, whose count goes to the user
// interface as out-event 2100.
//
// A URI is this endpoint's own only when its identity (the user part before
// "@", or the whole URI without one) equals the local participant's: user1
// never takes user10's commands or chat for its own.
//
// Threads: the senders on the event thread, the callbacks on the conference
// data client's threads, the KCAP events and sends on the KCAP client's
// thread, the requests on the caller's; one mutex guards the context (valid
// flag, clients, camera mode, reply channel, controllable list, control
// state, conference information) and is held while the client delivers, so
// the client never goes under a delivery. The KCAP client is stopped without
// it (its thread takes it), and its sends leave the mutex before they reach
// the participant, which outlives the KCAP thread.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPFECC_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPFECC_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"
#include "Kel/Os/KelTimer.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Common/KcapClient/AppKcapClient.h"

// A camera command's duration, ms.
inline constexpr KelUint kAppFeccCommandDuration = 330;
inline constexpr KelSizeT kAppFeccViscaLength = 256;
// Entries of the controllable list; the index that says "none controlled".
inline constexpr KelUint32 kAppFeccMaxParticipants = 24;
// The KCAP client's reply channels.
inline constexpr KelInt32 kAppFeccReplyCamera = 1;     // participant generic data "Camera"
inline constexpr KelInt32 kAppFeccReplyRecording = 2;  // conference generic data "Recording"

// What the call knows of a remote participant.
struct AppFeccParticipantInfo_ {
    bool hasVideo = false;                // one of its sources is video
    KelInt32 userIndex = 24;              // its place in the layout; 24 unplaced
    char name[128] = {};                  // display name, "" none
};

// A participant of the conference data, as the details need it.
struct AppFeccParticipantEntry_ {
    bool readable = false;
    std::string identifier;  // the participant's identifier text
    std::string uri;
    bool hasType = false;
    KelUint type = 0;  // its client type: 1 guest, 2 recorder, 3 legacy, 4 control
    KelUint value = 0;  // its clearance
    bool hasValue = false;
    bool flags[3] = {};  // video, share and audio blocked
};

// The participants whose cameras may be steered.
struct AppFeccParticipantList_ {
    bool initialised = false;
    KelUint32 count = 0;
    char uris[kAppFeccMaxParticipants][257] = {};
    bool privacy[kAppFeccMaxParticipants] = {};  // sends no video
};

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

    // The KCAP channel.
    AppKcapClient_ *kcapClient = nullptr;
    bool kcapCameraMode = false;  // commands go as KCAP indications
    KelInt32 replyChannel = 0;
    AppFeccParticipantList_ list;
    // The configuration's FECC settings, read at each init: steer others'
    // cameras (take camera lists, subscribe) and offer the local camera.
    bool feccController = false;
    bool feccEndpoint = false;
    // The KCAP client's timers (its request expiry); null: no KCAP channel.
    KelTimerManager *kcapTimers = nullptr;
    // The remote participant whose URI is uri, written out exactly; false
    // when the call has none. Null: none is ever found.
    KelBool (*participantFind)(const char *uri, AppFeccParticipantInfo_ *info, void *data) = nullptr;
    void *participantFindData = nullptr;
    // The local participant's generic data send (the real one by default).
    KelInt (*sendParticipantData)(KelLocalParticipant *participant, const char *id, const char *data,
                                  KelSizeT length) = KelLocalParticipantSendGenericData;
    // Pins (action 100) or sets the video mode (action 0) of the first video
    // source of the remote participant whose URI is uri, mode a renderer
    // video mode; true when done. Null: never done.
    KelBool (*participantVideoMode)(const char *uri, KelUint32 action, KelUint32 mode, void *data) = nullptr;
    void *participantVideoModeData = nullptr;

    // The participant map (under mapMutex, taken after the mutex): the
    // conference data's participants, identifier -> {identifier, URI}, and
    // URI -> index.
    std::mutex mapMutex;
    std::vector<AppFeccParticipantEntry_> mapParticipants;
    std::map<std::string, std::pair<std::string, std::string>> propertyMap;
    std::map<std::string, KelSizeT> indexMap;
    // Queues an in-event for the logic (the real queue by default).
    KelBool (*queueGuiEvent)(KelUint32 code, const void *data, KelUint32 length, AppLogic_ *logic) = AppLogicOnGuiEvent;
};

// The local identity of a URI equals the other's (see above).
KelBool AppFeccSameIdentity(const char *uri, const char *other);

// Builds the conference data client for the local participant (whose URI
// is localUri) and, with kcapTimers set, the KCAP client; false when the
// conference data client cannot be built (the context stays invalid). A
// KCAP client that cannot be built leaves the context invalid too.
KelBool AppFeccConfClientInit(AppFecc_ *fecc, AppLogic_ *logic, KelLocalParticipant *localParticipant,
                              const char *localUri);
// The clients go; the context is invalid until the next init.
void AppFeccEventSubscribeNotifyUninit(AppFecc_ *fecc);
// Once the conference is joined: publishes the local camera (FECC endpoint
// setting) and subscribes to FECC endpoint updates (controller setting).
void AppFeccSubscribeNotifyFeccEvent(AppFecc_ *fecc);
// The local participant's generic data "Camera" (a KCAP message).
KelBool AppFeccParticipantDataReceived(AppFecc_ *fecc, const char *text, KelSizeT length);
// Conference generic data for the client (the local participant's callback).
void AppFeccGenericDataReceived(AppFecc_ *fecc, const char *from, const char *id, const char *text);

// 1 when sent, else 0.
KelUint32 AppFeccSendBroadcastTextMessage(AppFecc_ *fecc, const char *text);
KelUint32 AppFeccSendPrivateTextMessage(AppFecc_ *fecc, const TalvoClientInEventPrivateChat_ *record);
KelUint32 AppFeccSendCameraControl(AppFecc_ *fecc, const TalvoClientInEventControlCamera_ *record);
void AppFeccClearFeccControlState(AppFecc_ *fecc);
// Makes uri the participant shown in the camera-control view (or clears it).
void AppFeccSetControlled(AppFecc_ *fecc, const char *uri);
// In-event 1401: pins a participant's video (action 100) or sets how it is
// shown (action 0; mode 2 also makes it the controlled participant, another
// mode clears the control); raises 2102 and returns 1 on success, else 0.
inline constexpr KelUint32 kAppFeccActionSetVideoMode = 0;
inline constexpr KelUint32 kAppFeccActionPin = 100;
KelUint32 AppFeccSetParticipantVideoMode(AppFecc_ *fecc, const TalvoClientInEventSetParticipantVideoMode_ *record);

// The one place that rebuilds the controllable list (uris null: empty);
// raises 2104 when the controlled participant left it and 2100 in a call.
void ProcessFeccList(AppFecc_ *fecc, const char *const *uris, KelSizeT count);
KelUint32 getControllableFeccCount(AppFecc_ *fecc);
// A participant's video source went (privacy 1) or came (0).
void AppFeccUpdatePrivacyModeFeccList(AppFecc_ *fecc, const char *uri, bool privacy);

// 0 done, 1 not now (not in a joined call), 2 a record of another size.
KelUint32 AppFeccOnGuiGetFeccListRequest(AppFecc_ *fecc, void *record, KelUint32 size);
KelUint32 AppFeccOnGuiGetGeneralConferenceInfoRequest(AppFecc_ *fecc, void *record, KelUint32 size);

// The participant map: rebuilt from the conference data (portal feature 15
// only) whenever its participants change; the URI of an identifier copied
// into uri (false when none); a details record filled from it (false when
// nothing was filled). keepKinds: recorder (2) and legacy (3) participants
// keep their kinds, else every known kind is 1. A guest's display name that
// does not end with the guest tag yet is renamed (in-event 3000).
void UpdateParticipantMap(AppFecc_ *fecc);
KelBool GetParticipantUri(AppFecc_ *fecc, const char *identifier, char *uri, KelSizeT size);
KelBool AppFeccFillParticipantsDetailsFromUri(AppFecc_ *fecc, const char *uri,
                                              TalvoClientRequestParticipantDetails_ *details, bool keepKinds);
// The URIs of a participants result are the logic's own (request 101503
// fills them): nothing is added here.
void AppFeccFillParticipantsUri(TalvoClientRequestParticipants_ *participants);
void ParticipantListChanged(KelCsConfClient *client, void *fecc, KelBool full,
                            const KelVector_KelCsConfDataParserParticipantType *participants);

// The KCAP channel's own: builds and starts the client (mutex held), and
// sends a camera command as a remote-control indication (mutex held; 1 sent).
KelBool AppFeccKcapBuild(AppFecc_ *fecc);
KelUint32 AppFeccSendKcapCameraControl(AppFecc_ *fecc, const char *target,
                                       const TalvoClientInEventControlCamera_ *record);

// Raises out-event 2103: the conference's recording (kind 1) or webcasting
// (kind 0) is on or off.
void AppFeccRaiseInfo(AppLogic_ *logic, KelUint32 kind, bool on);
// Raises out-event 2101 (the data texts cut to their fields).
void AppFeccRaiseCamera(AppLogic_ *logic, const char *from, KelUint32 command, const char *data1, KelSizeT length1,
                        const char *data2, KelSizeT length2);

// The conference data client's callbacks (slots 1, 2, 5, 6, 7 and 8).
void CameraListChanged(KelCsConfClient *client, void *fecc, KelBool full,
                       const KelVector_KelCsConfDataParserCameraType *cameras);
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
// participants. The conference's renderer reports to it: a remote video
// source coming or going takes its participant out of or into privacy in
// the camera list, and each participant coming or going rebuilds the
// participant map. One context per process.
void AppFeccBind(AppFecc_ *fecc);

// The event thread's routing of in-events 1400, 1401, 2000 and 2001 (chat only
// while its portal feature is on, all in a joined conference); true when the
// event was one of them.
KelBool AppFeccOnEvent(AppFecc_ *fecc, const AppLogicEvent_ *event);

#endif
