// Reports of lost devices. A lost speaker, microphone or camera is reported
// only after a grace period (the configured lost-device report time) during
// which it may come back: then out-event 601 with its type, the kiosk state
// change when it is the kiosk device, and, when the caller says the
// selection changed and devices are not chosen by kiosk rule, out-event 602
// with the device selected in its place, looked at no earlier than 3 s after
// the loss. Each loss waits on a report thread of its own; the removed-device
// table (16 slots) notes devices that come back meanwhile.
//
// A report thread ends by queueing internal event 16 with its record; the
// event thread then calls AppDeviceReportThreadEnded, which frees it.
//
// Threads: the entry points from any thread; the table under the reports'
// device mutex. Waits are in 25 ms steps on the core's clock and end early
// when the library stops.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICEREPORTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPDEVICEREPORTS_H

#include <atomic>
#include <mutex>
#include <vector>

#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

inline constexpr KelUint32 kAppInternalEventDeviceReportThreadEnd = 16;
// Callback event 4: the system's default device of a type changed.
inline constexpr KelUint32 kAppCallbackEventOsDefaultDeviceSelectionChanged = 4;

struct AppOsDefaultDeviceChange_ {
    KelUint32 type;
    char name[128];
};
static_assert(sizeof(AppOsDefaultDeviceChange_) == 132);
inline constexpr KelUint32 kAppRemovedDeviceSlots = 16;
inline constexpr KelUint32 kAppSelectionLookDelayMs = 3000;  // 602 no earlier than this after the loss
inline constexpr KelUint32 kAppReportWaitStepMs = 25;
inline constexpr KelUint32 kAppSelectionMethodKiosk = 1;

struct AppRemovedDevice_ {
    KelBool inUse;
    KelUint32 type;
    char name[128];
    KelBool addedBack;
};

// What a device selection answers for a type.
enum AppSelectedDevice_ : KelUint32 {
    APP_SELECTED_NONE = 0,       // no device of the type is selected
    APP_SELECTED_NAMED = 1,      // selected, its name given
    APP_SELECTED_NO_NAME = 2,    // selected, but its name cannot be had
};

struct AppDeviceReports_;

struct AppDeviceReport_ {
    AppDeviceReports_ *owner;
    KelThread thread;
    KelUint32 type;
    char name[128];
    KelBool selectionChanged;
    KelTime lostAt;  // the waits count from the loss
};

struct AppDeviceReports_ {
    AppLogic_ *logic = nullptr;
    KelAllocator *allocator = nullptr;
    std::mutex deviceMutex;
    AppRemovedDevice_ removed[kAppRemovedDeviceSlots] = {};
    std::vector<AppDeviceReport_ *> threads;  // started and not yet ended (under deviceMutex)
    std::atomic<KelUint32> threadCount{0};    // names the threads
    // Sources: the configuration and the device selection by default.
    KelUint32 (*reportTimeMs)(void *data) = nullptr;
    KelUint32 (*selectionMethod)(void *data) = nullptr;
    KelUint32 (*selectedDevice)(KelUint32 type, char *name, KelSizeT size, void *data) = nullptr;
    KelBool (*isKioskDevice)(KelUint32 type, const char *name, void *data) = nullptr;
    void *sourceData = nullptr;
};

AppDeviceReports_ *AppDeviceReportsConstruct(AppDeviceReports_ *reports, AppLogic_ *logic, KelAllocator *allocator);
// Waits for the report threads still running (the library stops first, so
// they end within a wait step) and frees them.
void AppDeviceReportsDestruct(AppDeviceReports_ *reports);

// Starts the grace-period thread for a lost device; false when it could not.
KelBool ReportDeviceChangeAndSelectionChange(AppDeviceReports_ *reports, KelUint32 type, const char *name,
                                             KelBool selectionChanged);
KelInt32 ReportDeviceChangeAndSelectionChangeThreadEntry(KelThread *thread, void *record);
// Marks a lost device as back; true when it was still waiting to be reported.
KelBool UpdateDeviceRemovedDataWithDeviceAddedBack(AppDeviceReports_ *reports, KelUint32 type, const char *name);
void LogicReportKioskDeviceStateChange(AppDeviceReports_ *reports, KelUint32 type, KelUint32 change,
                                       const char *name);
// Called by the audio device lists: queues callback event 4 {type, name}.
KelBool TalvoClientReportOSDefaultDeviceChange(AppLogic_ *logic, KelUint32 type, const char *name);
// The event thread's part of internal event 16.
void AppDeviceReportThreadEnded(AppDeviceReports_ *reports, AppDeviceReport_ *record);

#endif
