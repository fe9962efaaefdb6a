// The framework block: the media framework's objects one conference (or a
// device test) needs, built when first needed and kept between calls: the
// CPU resource monitor, the capturer, the renderer (the conference window),
// and, while a join has built them, the application participant and the
// conference's own transports.
//
// Threads: built and destroyed on the event thread or the join thread; the
// logic's call sequence keeps them from running at the same time.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICFRAMEWORK_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICFRAMEWORK_H

#include <atomic>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/AppFramework/KelResourceMonitor.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyTcpTransport.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyUdpTransport.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsTransport.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyTransport.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"

// The conference's own transports: media and signalling, each on a loop of
// its own, registered in place of the framework's plain "UDP" and "TCP".
// Media is UDP, or TCP under a web proxy and/or the proxy server; signalling
// is TCP under the same tunnels, with TLS on top when secured.
struct AppConferenceTransports_ {
    KelSocketTimerLoop mediaLoop;
    KelSocketTimerLoop signalingLoop;
    KelUdpTransport mediaUdp;
    KelTcpTransport mediaTcp;
    KelTcpTransport signalingTcp;
    KelCsWebProxyTransport mediaWebProxy;
    KelCsWebProxyTransport signalingWebProxy;
    KelCsTalvoProxyUdpTransport mediaProxy;
    KelCsTalvoProxyTcpTransport signalingProxy;
    KelCsTlsTransport signalingTls;
    KelBool signalingTlsBuilt;
    KelBool mediaWebProxyBuilt;
    KelBool mediaProxyBuilt;
    KelBool signalingWebProxyBuilt;
    KelBool signalingProxyBuilt;
    KelTransport *mediaTop;
    KelTransport *signalingTop;
    KelBool mediaUsesTcp;
    KelBool mediaBuilt;
    KelBool signalingBuilt;
    KelBool viaProxy;
    KelBool viaWebProxy;
};

struct AppFramework_ {
    KelResourceMonitor monitor;  // first: the block's address is the monitor's
    void *window;  // the user interface's window the call window is inside; null: a window of its own
    KelAppParticipant participant;  // null until a join builds it
    KelAppCapturer capturer;
    KelAppRenderer renderer;
    KelBool secured;
    // Protects the media of a secured conference; built with its
    // participant, destroyed after the participant and its transports.
    SrtpFactory srtpFactory;
    KelBool srtpFactoryBuilt;
    // bit/s, -1 none; set on the event thread and by requests, read by requests.
    std::atomic<KelInt32> maxSendRate;
    std::atomic<KelInt32> maxRecvRate;
    KelUint32 cameraPreference;  // the video preference the camera was last chosen under
    AppConferenceTransports_ transports;
};

inline AppFramework_ *AppFrameworkOf(AppLogic_ *logic) { return static_cast<AppFramework_ *>(logic->appObjects.load()); }

// Builds a new block (destroying the old one); false, with out-event 100
// (33 or 42) and nothing left, on failure. Initialises the media
// framework's module the first time.
KelBool CreateKelAppObj(AppLogic_ *logic);
// The size of the renderer's top-level window: the video rectangle's right
// less left and bottom less top; 640 by 360 where that is not positive.
void AppLogicVideoWindowSize(AppLogic_ *logic, KelInt32 *width, KelInt32 *height);
// Internal event 25 on the event thread: action 7 refreshes the renderer's
// decode streams, 1 to 6 go to the capturer as its encode recommendation,
// 9 clears the CPU alarms (7, 8, 9, 4). For every action but 9 out-event
// 2720 tells the ten cuts (40 bytes) and the alarms they call for are
// raised: 7 (receive frame rate; level 2 for the strongest cut), 8
// (receive resolution; 2 for half), 9 (received sources; 2 for a cut of
// more than half the participant limit), 4 (send frame rate). Data shorter
// than the report is ignored.
void AppLogicOnCpuUsageImpact(AppLogic_ *logic, const void *data, KelUint32 length);
void DestroyKelAppObj(AppLogic_ *logic);
// Private request 301800 (under the framework mutex): with a framework
// block, the audio debug dialog shows its current speaker and microphone.
// The dialog is the logic's, built on first use on the requesting thread
// (the user interface's) and destructed with the logic.
void AppLogicShowAudioDebugWindow(AppLogic_ *logic);
// After the block's speaker or microphone changed, or before the block goes
// (event thread, under the framework mutex): the dialog reads only devices
// that are in use.
void AppLogicAudioDebugDialogFollowDevices(AppLogic_ *logic);
// When the logic goes (before AppLogicDestruct, on the thread that stops the
// library): closes and destructs the dialog.
void AppLogicAudioDebugDialogDestruct(AppLogic_ *logic);
// Internal event 38 and the framework-start worker's end (event thread):
// before a call, a block built in another window than the user
// interface's current one goes; the next build uses the new window.
void AppLogicFrameworkWindowChanged(AppLogic_ *logic);
// Private in-event 200500 on a room system (others only log): the call
// window's tiles go full screen on the monitors of the record, or back to
// the call window for none. The choice is kept for later blocks; applied to
// the current one, private out-event 250003 {1} follows.
void SetMonitors(AppLogic_ *logic, const TalvoClientPrivateInEventSetMonitors_ *monitors);
// Whether the user interface hears of window shares of its own (in-events
// 4011 and 4010): kept for the next block and applied to the current one.
void EnableShareEvents(AppLogic_ *logic, KelBool enable);
// With a framework block, the renderer's overlay label (the self view's
// text) in light grey on dark grey.
void AppLogicSetOverlayLabelInfo(AppLogic_ *logic, const char *text);
// The framework-start worker's body: a block built unless one exists (a
// join may have built it meanwhile); 250006 in room-system mode.
void StartFramework(AppLogic_ *logic);
// In-event 1500: the framework started on its own worker thread
// ("AppLogicStartFwThread") unless one already runs; internal event 11 at
// its end, whose handler joins and releases it (AppLogicStartFwThreadEnded).
void AppLogicStartFwThread(AppLogic_ *logic);
void AppLogicStartFwThreadEnded(AppLogic_ *logic);
// The seven configured DSCP values; true when any is set.
KelBool LogicGetIpPrecedence(AppLogic_ *logic, KelAppParticipantIpPrecedence *precedence);
// Detaches capturer and renderer and releases the participant with its
// transports; the block's limits and proxy flags are reset.
void DestroyKelAppParticipant(AppLogic_ *logic);
// At the logic's stop: the block and the media framework's module go.
void AppLogicFrameworkStop(AppLogic_ *logic);

// The device choices applied to the block (a join, the user's settings),
// set by the library's device services from construction to destruction;
// null: none applied. Each answers the core index chosen, 30 for none.
inline constexpr KelUint32 kAppFrameworkNoDevice = 30;
struct AppFrameworkDeviceOps_ {
    KelUint32 (*selectSpeaker)(void *data);
    KelUint32 (*selectMic)(void *data);
    KelUint32 (*selectCamera)(void *data);
    void (*startAudioCapture)(void *data);
    // The user's echo cancellation and gain control, stored and carried out
    // on the microphone (the own echo suppressor, gain control and noise
    // suppressor switched by the configured method).
    void (*setAudioSetting)(KelBool echoCancellation, KelBool gainControl, void *data);
    // index (-1: none) made the selection's camera and applied, the self
    // view started again on it when one runs; the core index, 30 for none.
    KelUint32 (*setVideoCaptureDevice)(KelInt32 index, void *data);
    // From the logic's copies of the device lists: whether the named camera
    // is suspended, whether the named microphone offers the system's voice
    // processing, and the real device behind a speaker (1) or microphone (2)
    // (false, the text untouched, when it is not there).
    KelBool (*cameraDisabled)(const char *name, void *data);
    KelBool (*voiceProcessingSupported)(const char *name, void *data);
    KelBool (*physicalDeviceName)(KelUint32 kind, const char *name, char physicalName[128], void *data);
    // Starts capturer's share of the screen whose identifier is screenId
    // (the services' screen manager knows the screens); false when no screen
    // has it or the share does not start. Then: that share has stopped.
    KelBool (*startScreenShare)(KelAppCapturer *capturer, const char *screenId, void *data);
    void (*screenShareStopped)(void *data);
    // The user's microphone and camera tests outside a call: started (false
    // when refused or failed; the framework block built when missing) and
    // stopped (false when none ran).
    KelBool (*startMicrophoneTest)(void *data);
    KelBool (*stopMicrophoneTest)(void *data);
    KelBool (*startCameraTest)(void *data);
    KelBool (*stopCameraTest)(void *data);
    // The chosen speaker, microphone or echo cancellation changed: the
    // echo-coupling watch, when it runs, follows the new pair.
    void (*echoCouplingUpdate)(void *data);
    void *data;
};
void AppFrameworkSetDeviceOps(const AppFrameworkDeviceOps_ *ops);
const AppFrameworkDeviceOps_ *AppFrameworkGetDeviceOps(void);
// The two screen-share entries of the ops; without ops no screen can be shared.
KelBool AppLogicStartScreenShare(KelAppCapturer *capturer, const char *screenId);
void AppLogicScreenShareStopped(void);
// The camera choice applied to the block under the logic's video
// preference, which the block remembers; 30 when there is none (or no
// device services).
KelUint32 AppFrameworkSelectCamera(AppLogic_ *logic);

#endif
