/*
 * Keeps one process-wide record of media and device services and connects it to the application
 * logic through an event handler, a request handler, a media command handler and a set of
 * conference hooks. Events and requests are offered to the services in a fixed order until one
 * takes them. The conference hooks first do what the statistics, the pre-call tests or the
 * background need at that moment, then pass the call on to the camera control's own hooks, which
 * were saved before being replaced. Construct comes first, Start and Stop enclose the running
 * time, and Destruct undoes whatever was built, also after a construction that failed halfway.
 */
#include "Products/Client/ClientLib/Api/TalvoClientServices.h"

#include <string.h>

#include <optional>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Devices/AppDeviceLists.h"
#include "Products/Client/ClientLib/Logic/AppLogicConferenceHooks.h"
#include "Products/Client/ClientLib/Logic/AppLogicMediaCommand.h"
#include "Products/Client/ClientLib/Media/AppAlarms.h"
#include "Products/Client/ClientLib/Media/AppAudioVolume.h"
#include "Products/Client/ClientLib/Media/AppBackground.h"
#include "Products/Client/ClientLib/Media/AppCallFigures.h"
#include "Products/Client/ClientLib/Media/AppDeviceReports.h"
#include "Products/Client/ClientLib/Media/AppDeviceServices.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"
#include "Products/Client/ClientLib/Media/AppInCallSettings.h"
#include "Products/Client/ClientLib/Media/AppParticipantDetails.h"
#include "Products/Client/ClientLib/Media/AppPrecallTests.h"
#include "Products/Client/ClientLib/Media/AppSounds.h"
#include "Products/Client/ClientLib/Media/AppStatistics.h"
#include "Products/Client/ClientLib/Media/TalvoClientWindowList.h"

namespace {

// The services point at each other's members (the audio devices at the sounds, the statistics at
// the alarms) and the logic holds the record's address, so it is built in place and must not be
// copied or moved while in use. The Built flags tell the teardown which parts exist.
struct Services {
    AppSounds_ sounds;
    AppDeviceReports_ reports;
    AppDeviceServices_ devices;
    AppInCallSettings_ inCall;
    AppFecc_ fecc;
    AppBackground_ background;
    AppPrecallTests_ precall;
    // The call statistics: run from the join to the participant's end, the
    // echo-coupling watch of the chosen pair among them.
    AppAlarms_ alarms;
    AppStatistics_ statistics;
    bool statisticsBuilt = false;
    // The far-end camera control's conference hooks, passed on.
    AppLogicConferenceHooks_ feccHooks{};
    // Set when the conference client library initialised. While it is false, feccHooks stays all
    // null and the requests that need the camera control are not taken.
    bool feccBuilt = false;
    bool backgroundBuilt = false;
    bool soundsBuilt = false;
    bool reportsBuilt = false;
    bool devicesBuilt = false;
};

// One library per process: its services are the process's.
std::optional<Services> services;

// Returns true for a refused record too: the event was meant for the sounds, so no other handler
// should see it. A record longer than needed is accepted and its extra bytes are ignored.
KelBool PlaySound(Services *s, const AppLogicEvent_ *event) {
    if (event->data == nullptr || event->length < sizeof(TalvoClientInEventPlaySound_)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Sound in-event %u of %u bytes is refused", event->code, event->length);
        return true;
    }
    TalvoClientInEventPlaySound_ sound;
    // Copied out because the event's bytes carry no promise of the record's alignment.
    memcpy(&sound, event->data, sizeof sound);
    switch (event->code) {
    case TALVO_CLIENT_IN_EVENT_PLAY_SOUND:
        OnGuiPlaySound(&s->sounds, &sound);
        break;
    case TALVO_CLIENT_IN_EVENT_PLAY_RINGTONE:
        OnGuiPlayRingtone(&s->sounds, &sound);
        break;
    // The caller passes three codes only, so what is left here is the calling tone.
    default:
        OnGuiPlayCallingtone(&s->sounds, &sound);
        break;
    }
    return true;
}

// The first service that returns true ends the search, so the order decides who gets an event that
// two would accept. False tells the logic that none of the services took it.
KelBool OnServiceEvent(AppLogic_ *logic, const AppLogicEvent_ *event, void *data) {
    auto *s = static_cast<Services *>(data);
    if (AppDeviceServicesOnEvent(&s->devices, event)) {
        return true;
    }
    if (AppInCallSettingsOnEvent(&s->inCall, event)) {
        return true;
    }
    if (AppFeccOnEvent(&s->fecc, event)) {
        return true;
    }
    if (event->source == EVENT_SOURCE_GUI &&
        AppPrecallTestsOnInEvent(&s->precall, event->code, event->data, event->length)) {
        return true;
    }
    if (event->source == EVENT_SOURCE_GUI) {
        switch (event->code) {
        case TALVO_CLIENT_IN_EVENT_PLAY_SOUND:
        case TALVO_CLIENT_IN_EVENT_PLAY_RINGTONE:
        case TALVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE:
            return PlaySound(s, event);
        case TALVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND:
            if (s->backgroundBuilt) {
                AppBackgroundOnGuiSet(&s->background, event->data, event->length);
            }
            return true;
        case TALVO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT:
            TalvoClientWindowListGetApplicationWindowsExt(event->data, event->length, logic);
            return true;
        default:
            // An unknown event from the user interface ends here and does not reach the internal
            // codes below, whose numbers count only with the internal source.
            return false;
        }
    }
    if (event->source == EVENT_SOURCE_INTERNAL) {
        if (event->code == kAppInternalEventSoundThreadEnd) {
            AppSoundsThreadEnded(&s->sounds);
            return true;
        }
        if (event->code == kAppInternalEventSetBackgroundThreadEnd) {
            AppBackgroundThreadEnded(&s->background);
            return true;
        }
        if (event->code == kAppInternalEventDeviceReportThreadEnd) {
            AppDeviceReport_ *record = nullptr;
            // The event carries the address of the report, not the report itself: its data must be
            // exactly one pointer long, 8 bytes on a 64-bit system. With any other length the
            // event is still taken, but nothing is handed to the reports.
            if (event->data != nullptr && event->length == sizeof record) {
                memcpy(&record, event->data, sizeof record);
                AppDeviceReportThreadEnded(&s->reports, record);
            }
            return true;
        }
    }
    return false;
}

// The shareable windows, then the screens; a failed window list leaves
// the screens untouched.
KelUint32 GetWindowsAndDesktops(Services *s, void *data, KelUint32 length) {
    // Checked once for both halves, since the windows and the screens are written into the same
    // record.
    if (data == nullptr || length < sizeof(TalvoClientRequestGetWindowsAndDesktops_)) {
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    auto *record = static_cast<TalvoClientRequestGetWindowsAndDesktops_ *>(data);
    if (!TalvoClientWindowListGetApplicationWindows(record)) {
        return TALVO_CLIENT_REQUEST_RESULT_FAILED;
    }
    OnGuiGetLocalScreens(&s->devices.screenEvents, record);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// Private request 300702: the received video load of the last statistics
// pass (0 before any).
KelUint32 GetReceivedVideoLoad(Services *s, TalvoClientRequestPrivate_ *tunnel) {
    // The answer is one float, so with a 4-byte float a buffer of 3 bytes is refused and one of 4
    // or more is filled in its first 4 bytes.
    if (tunnel->data == nullptr || tunnel->dataSize < sizeof(float)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Request %u of %u bytes is refused: it needs %u",
                        static_cast<unsigned>(tunnel->requestType), static_cast<unsigned>(tunnel->dataSize),
                        static_cast<unsigned>(sizeof(float)));
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    // Without built statistics the request still succeeds, with a load of 0.
    const float load = s->statisticsBuilt ? s->statistics.receivedVideoLoad.load() : 0.0f;
    memcpy(tunnel->data, &load, sizeof load);
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

// True means the request was taken and *result holds its outcome, which may itself be an error
// code; false leaves the request to the caller. The volume requests are tried first, then the
// fixed codes, then the device, call figure and camera control services.
KelBool OnServiceRequest(AppLogic_ *logic, KelUint32 request, void *data, KelUint32 length, KelUint32 *result,
                         void *handlerData) {
    auto *s = static_cast<Services *>(handlerData);
    // Null tells the participant detail requests that there is no camera control; they are
    // answered all the same.
    AppFecc_ *fecc = s->feccBuilt ? &s->fecc : nullptr;
    if (AppAudioVolumeOnRequest(&s->devices.audio, s->devices.tests.microphoneTestRunning.load(), request, data, length,
                                result)) {
        return true;
    }
    switch (request) {
    case TALVO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT:
        *result = AppOnGuiGetParticipantDetailsAt(logic, fecc, data, length);
        return true;
    case TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS:
        *result = GetWindowsAndDesktops(s, data, length);
        return true;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT:
        *result = AppOnPrivateGetParticipantDetailsAt(logic, fecc, static_cast<TalvoClientRequestPrivate_ *>(data));
        return true;
    case TALVO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION:
        *result = GetReceivedVideoLoad(s, static_cast<TalvoClientRequestPrivate_ *>(data));
        return true;
    default:
        break;
    }
    // Only requests above this code carry the TalvoClientRequestPrivate_ record. The data of a
    // public request has another layout, so the cast must stay behind this check.
    if (request > TALVO_CLIENT_REQUEST_PRIVATE &&
        AppDeviceServicesOnPrivateRequest(&s->devices, static_cast<const TalvoClientRequestPrivate_ *>(data), result)) {
        return true;
    }
    // The call's figures for the statistics window.
    if (AppCallFiguresOnGuiRequest(logic, request, data, length, result)) {
        return true;
    }
    if (request > TALVO_CLIENT_REQUEST_PRIVATE &&
        AppCallFiguresOnPrivateRequest(logic, static_cast<const TalvoClientRequestPrivate_ *>(data), result)) {
        return true;
    }
    if (fecc == nullptr) {
        return false;
    }
    switch (request) {
    case TALVO_CLIENT_REQUEST_GET_FECC_LIST:
        *result = AppFeccOnGuiGetFeccListRequest(&s->fecc, data, length);
        return true;
    case TALVO_CLIENT_REQUEST_GET_CONFERENCE_INFO:
        *result = AppFeccOnGuiGetGeneralConferenceInfoRequest(&s->fecc, data, length);
        return true;
    default:
        return false;
    }
}

// The saved hook gets its own data pointer, not this record. It is null when the camera control
// was not built, hence the test here and in the other forwarding hooks.
void ServicesParticipantBuilt(AppLogic_ *logic, KelLocalParticipant *participant, const char *localUri, void *data) {
    const AppLogicConferenceHooks_ &fecc = static_cast<Services *>(data)->feccHooks;
    if (fecc.participantBuilt != nullptr) {
        fecc.participantBuilt(logic, participant, localUri, fecc.data);
    }
}

// The statistics read the participant's echo estimate: they have ended
// before it goes. An alarm of the call does not outlive it.
void ServicesParticipantEnding(AppLogic_ *logic, void *data) {
    auto *s = static_cast<Services *>(data);
    if (s->statisticsBuilt) {
        AppStatisticsJoin(&s->statistics);
        // Cleared after the join, so that a last statistics pass cannot raise the alarm again
        // behind it.
        ClearAlarm(&s->alarms, TALVO_CLIENT_ALARM_HIGH_CPU);
    }
    if (s->feccHooks.participantEnding != nullptr) {
        s->feccHooks.participantEnding(logic, s->feccHooks.data);
    }
}

void ServicesConferenceJoined(AppLogic_ *logic, void *data) {
    auto *s = static_cast<Services *>(data);
    // The running check keeps a second join notice from starting the statistics twice.
    if (s->statisticsBuilt && !s->statistics.running.load()) {
        AppDeviceServicesWatchEchoCoupling(&s->devices, &s->statistics);
        EnableAudioEchoCouplingMonitoring(&s->devices.echoCoupling);
        // The echo watch is connected before the start, so the first pass already finds it. A
        // failed start is only logged: the call goes on without statistics, and the camera control
        // still hears of the join.
        if (!AppStatisticsStart(&s->statistics)) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "StartStatistics() returned error!");
        }
    }
    if (s->feccHooks.conferenceJoined != nullptr) {
        s->feccHooks.conferenceJoined(logic, s->feccHooks.data);
    }
}

void ServicesJoinStarting(AppLogic_ *logic, void *data) {
    auto *s = static_cast<Services *>(data);
    // The tests stop before the camera control, or anything after this hook, goes on with the
    // join.
    AppPrecallTestsStopForJoin(&s->precall);
    if (s->feccHooks.joinStarting != nullptr) {
        s->feccHooks.joinStarting(logic, s->feccHooks.data);
    }
}

// The block is the building thread's until it returns: the background
// goes to its renderer from here.
void ServicesRoomFrameworkBuilt(AppLogic_ *logic, void *data) {
    auto *s = static_cast<Services *>(data);
    AppBackgroundApply(&s->background);
    if (s->feccHooks.roomFrameworkBuilt != nullptr) {
        s->feccHooks.roomFrameworkBuilt(logic, s->feccHooks.data);
    }
}

// The call's members and their video sources are the camera control's.
void ServicesParticipantsChanged(AppLogic_ *logic, void *data) {
    const AppLogicConferenceHooks_ &fecc = static_cast<Services *>(data)->feccHooks;
    if (fecc.participantsChanged != nullptr) {
        fecc.participantsChanged(logic, fecc.data);
    }
}

void ServicesVideoSourceChanged(AppLogic_ *logic, const char *uri, bool added, void *data) {
    const AppLogicConferenceHooks_ &fecc = static_cast<Services *>(data)->feccHooks;
    if (fecc.videoSourceChanged != nullptr) {
        fecc.videoSourceChanged(logic, uri, added, fecc.data);
    }
}

// Here data is the in-call settings, not the whole record as in the other handlers: it must match
// the pointer given to AppLogicSetMediaCommandHandler.
void OnMediaCommand(AppLogic_ *, const TalvoClientOutEventMediaControl_ *command, void *data) {
    AppInCallProcessMediaCommand(static_cast<AppInCallSettings_ *>(data), command);
}

}  // namespace

bool TalvoClientServicesConstruct(AppLogic_ *logic, KelAllocator *allocator) {
    // Creates the record in its final place; the addresses taken from it below hold until the
    // reset in Destruct.
    services.emplace();
    Services &s = *services;
    s.soundsBuilt = AppSoundsConstruct(&s.sounds, logic, allocator) != nullptr;
    // Each step runs only if the one before it succeeded, so the last flag stands for the whole
    // chain. If the reports fail, for example, soundsBuilt is true and the later flags are false,
    // and the teardown frees the sounds alone.
    s.reportsBuilt = s.soundsBuilt && AppDeviceReportsConstruct(&s.reports, logic, allocator) != nullptr;
    s.devicesBuilt = s.reportsBuilt && AppDeviceServicesConstruct(&s.devices, logic, &s.reports, allocator) != nullptr;
    s.backgroundBuilt =
        s.devicesBuilt && AppBackgroundConstruct(&s.background, logic, allocator) != nullptr;
    if (!s.backgroundBuilt) {
        TalvoClientServicesDestruct(logic);
        return false;
    }
    // A speaker chosen while a tone plays waits for the tone's hold on it.
    s.devices.audio.sounds = &s.sounds;
    AppPrecallTestsInit(&s.precall, logic, &s.devices.tests, &s.sounds, &s.devices.audio);
    AppInCallSettingsInit(&s.inCall, logic, &s.devices.audio, &s.devices.camera, &s.devices.cameraSelect);
    AppLogicSetMediaCommandHandler(OnMediaCommand, &s.inCall);
    // The camera control is optional: if this fails, construction goes on and still returns true.
    // The same holds for the statistics below.
    s.feccBuilt = KelCsConfClientInitialize();
    if (s.feccBuilt) {
        s.fecc.logic = logic;
        AppFeccBind(&s.fecc);
        // Read after AppFeccBind and before this file's hooks are set below. Read any later, the
        // saved hooks would be the forwarding functions themselves, and each would call itself
        // without end.
        s.feccHooks = AppLogicGetConferenceHooks();
    }
    s.alarms.logic = logic;
    s.statisticsBuilt = AppStatisticsConstruct(&s.statistics, logic, &s.alarms) != nullptr;
    // The initialiser follows the member order of the hooks record, where the data pointer is
    // third, between the function pointers. A new hook must be added at its member's position.
    const AppLogicConferenceHooks_ hooks{ServicesParticipantBuilt, ServicesParticipantEnding, &s,
                                         ServicesConferenceJoined, ServicesJoinStarting, ServicesRoomFrameworkBuilt,
                                         ServicesParticipantsChanged, ServicesVideoSourceChanged};
    AppLogicSetConferenceHooks(&hooks);
    // The handlers are set last, so no event or request reaches a service that is still being
    // built.
    logic->serviceHandler = OnServiceEvent;
    logic->serviceHandlerData = &s;
    logic->serviceRequestHandler = OnServiceRequest;
    logic->serviceRequestHandlerData = &s;
    return true;
}

void TalvoClientServicesStart(AppLogic_ *logic) {
    // Does nothing after a failed construction, which leaves no record behind.
    if (!services || !services->devicesBuilt) {
        return;
    }
    AppDeviceServicesStart(&services->devices);
    // Device lists stored in an older text format are upgraded once.
    AppLogicValidateDeviceList(&services->devices.managers, logic->allocator);
}

void TalvoClientServicesStop(AppLogic_ *) {
    if (services) {
        // The device tests hold the capturer's microphone and self view:
        // released before the logic takes the framework block down.
        AppPrecallTestsStop(&services->precall);
        AppSpeakerTestEnd(&services->precall.speaker);
    }
    // The services stay built after this; only Destruct frees them.
    if (services && services->devicesBuilt) {
        AppDeviceServicesStop(&services->devices);
    }
}

// Also called by a failing construction, so it relies on the flags and not on everything being
// there. The handlers are taken back first, before any service goes, and a call without a record
// ends after that.
void TalvoClientServicesDestruct(AppLogic_ *logic) {
    logic->serviceHandler = nullptr;
    logic->serviceHandlerData = nullptr;
    logic->serviceRequestHandler = nullptr;
    logic->serviceRequestHandlerData = nullptr;
    AppLogicSetMediaCommandHandler(nullptr, nullptr);
    if (!services) {
        return;
    }
    AppLogicSetConferenceHooks(nullptr);
    AppSpeakerTestEnd(&services->precall.speaker);
    if (services->statisticsBuilt) {
        // The devices hold a pointer to the statistics, so it is withdrawn before the statistics
        // are destroyed.
        AppDeviceServicesWatchEchoCoupling(&services->devices, nullptr);
        AppStatisticsDestruct(&services->statistics);
        services->statisticsBuilt = false;
    }
    if (services->feccBuilt) {
        // Unbound first, then its subscriptions end, and the conference client library they use
        // goes last.
        AppFeccBind(nullptr);
        AppFeccEventSubscribeNotifyUninit(&services->fecc);
        KelCsConfClientUninitialize();
    }
    // From here on the order is the reverse of construction: the devices were given the reports
    // and the sounds, so both must outlive them.
    if (services->backgroundBuilt) {
        AppBackgroundDestruct(&services->background);
    }
    if (services->devicesBuilt) {
        AppDeviceServicesDestruct(&services->devices);
    }
    if (services->reportsBuilt) {
        AppDeviceReportsDestruct(&services->reports);
    }
    if (services->soundsBuilt) {
        AppSoundsDestruct(&services->sounds);
    }
    services.reset();
}
