// The logic's devices: the core camera, microphone and speaker managers
// started with the device callbacks, the screen manager with the screen
// callbacks, the device-selection manager brought in line with them, the
// logic's copies of the lists, and the event thread's routing of the device
// and network events (callback events 1 to 6), the speaker manager's restart
// (private in-event 201502), screen events (internal events 33 to 35)
// and the camera's delayed changes (internal events 18 and 19) to their
// handlers.
//
// Life: built with the logic (its managers report what they find without
// queueing until the build ends, then every change is queued), started and
// stopped with it (screen events are taken only while started), freed after
// it stopped. A manager the feature control disables is not built: that
// kind has no devices. Without a sound server or a display the lists stay
// empty.
//
// What the media framework does with a device (detaching a removed one,
// applying a selection, restarting the preview, resetting the call's echo
// suppressor) comes through the hooks of the event records (events,
// screenEvents, listEvents); the list events' hooks are set here, to the
// logic's framework block through the audio and camera records; without a
// block those steps find nothing, and a camera choice is only found among
// the core's cameras. The built managers are the process's current ones
// (AppDeviceManagersGetCurrent) from construction to destruction.
//
// Threads: construct, start, stop and destruct on the thread that starts and
// stops the library; AppDeviceServicesOnEvent on the event thread; the
// callbacks on the managers' threads.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICESERVICES_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICESERVICES_H

#include "Kel/Ui/KelScreenManager.h"
#include "Products/Client/ClientLib/Media/AppAudioSelect.h"
#include "Products/Client/ClientLib/Media/AppCameraControl.h"
#include "Products/Client/ClientLib/Media/AppCameraSelect.h"
#include "Products/Client/ClientLib/Media/AppDeviceEvents.h"
#include "Products/Client/ClientLib/Media/AppDeviceListEvents.h"
#include "Products/Client/ClientLib/Media/AppDeviceTests.h"
#include "Products/Client/ClientLib/Media/AppLocalDevices.h"
#include "Products/Client/ClientLib/Media/AppNetworkEvents.h"
#include "Products/Client/ClientLib/Media/AppScreenEvents.h"

struct AppDeviceServices_ {
    AppLogic_ *logic = nullptr;
    KelAllocator *allocator = nullptr;
    KelVideoCapturerManager cameras{};
    KelAudioCapturerManager microphones{};
    KelAudioPlaybackManager speakers{};
    KelScreenManager screens{};
    AppDeviceManagers_ managers{};  // the built ones, null for the others
    bool deviceManagerReady = false;
    bool uiReady = false;
    bool screensBuilt = false;
    bool selectionReady = false;
    AppDeviceEvents_ events;
    AppScreenEvents_ screenEvents;
    AppDeviceListEvents_ listEvents;
    AppLocalDevices_ local;
    AppCameraControl_ camera;
    // The speaker, microphone and camera choices applied to the logic's
    // framework block (bound to it at construction).
    AppAudioSettings_ audio;
    AppCameraSelect_ cameraSelect;
    AppNetworkEvents_ network;
    bool networkBuilt = false;
    // The echo coupling of the chosen pair, watched by the statistics the
    // logic runs (none until AppDeviceServicesWatchEchoCoupling).
    AppEchoCoupling_ echoCoupling;
    // The microphone and camera tests on the logic's framework block.
    AppDeviceTests_ tests;
};

// Builds and starts the managers of the kinds the feature control leaves
// on, the screen manager, and brings the device-selection manager in line.
// reports: the lost-device reports (built before). Null when the core
// device or screen modules cannot start (nothing is left built).
AppDeviceServices_ *AppDeviceServicesConstruct(AppDeviceServices_ *services, AppLogic_ *logic,
                                               AppDeviceReports_ *reports, KelAllocator *allocator);
// The logic started: screen events are taken and the screen list read; the
// network interfaces are watched.
void AppDeviceServicesStart(AppDeviceServices_ *services);
// The logic is stopping: screen and network events are no longer taken.
void AppDeviceServicesStop(AppDeviceServices_ *services);
void AppDeviceServicesDestruct(AppDeviceServices_ *services);

// The statistics record (null: none) that watches the echo coupling of the
// chosen speaker and microphone; its coupling is read from the participant
// of the logic's framework block while the capturer has a microphone.
void AppDeviceServicesWatchEchoCoupling(AppDeviceServices_ *services, AppStatistics_ *statistics);

// Private requests 302520 (the camera list with each camera's state, into
// the caller's record; its result) and 302521 (the camera the caller's
// record picks becomes the choice: -1 none; an entry already chosen, past
// the caller's count or suspended changes nothing). False for another
// request; 2 (untouched) for a record shorter than its 3884 bytes.
KelBool AppDeviceServicesOnPrivateRequest(AppDeviceServices_ *services, const TalvoClientRequestPrivate_ *request,
                                          KelUint32 *result);

// The speaker manager stopped and started again with the device callback
// (private in-event 201502): its list events replayed; the speakers stay
// the same objects throughout.
void AppDeviceServicesRestartSpeakerManager(AppDeviceServices_ *services);

// The event thread's routing; true when the event was a device or screen
// event (handled, or refused with a WARNING when its data is short).
KelBool AppDeviceServicesOnEvent(AppDeviceServices_ *services, const AppLogicEvent_ *event);

#endif
