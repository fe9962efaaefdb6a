// The screen manager's callbacks on the logic's side and the logic's copy of
// the screen list that requests read. A screen added, removed or changed
// queues internal event 33, 34 or 35 (whose handler refreshes the copy);
// when the removed screen is the one being shared in a call, the share stops
// at once and out-event 2851 tells the user. Everything here waits for the
// logic to be started (screenEventsEnabled) and the library to run.
//
// The capturer's screen share is reached through the stop hook, which the
// logic sets once its framework block exists.
//
// Threads: the callbacks run on the screen manager's thread; the copy is
// written by the event thread and read by request calls, under the list
// mutex; the shared screen's identifier under its own mutex.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPSCREENEVENTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPSCREENEVENTS_H

#include <atomic>
#include <mutex>
#include <string>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/Ui/KelScreenManager.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

inline constexpr KelUint32 kAppInternalEventScreenAdded = 33;
inline constexpr KelUint32 kAppInternalEventScreenRemoved = 34;
inline constexpr KelUint32 kAppInternalEventScreenChanged = 35;
inline constexpr KelUint32 kAppLocalScreensMax = 16;

struct AppLocalScreen_ {
    KelRectangle bounds;  // left, top, right, bottom
    KelRectangle workArea;
    char id[128];
    char name[128];
    KelUint32 horizontalDensity;
    KelUint32 verticalDensity;
    KelBool primary;
};

struct AppScreenEvents_ {
    AppLogic_ *logic = nullptr;
    KelScreenManager *manager = nullptr;
    std::atomic<bool> screenEventsEnabled{false};
    std::mutex screenListMutex;
    KelUint32 count = 0;
    AppLocalScreen_ screens[kAppLocalScreensMax] = {};
    // The screen being shared (empty: none) and whether a share runs.
    std::mutex sharedMutex;
    std::string sharedScreenId;
    bool screenShareActive = false;
    // Stops the capturer's screen share; null while there is no framework.
    void (*stopScreenShare)(void *data) = nullptr;
    void *frameworkData = nullptr;
    // The screens as the manager reports them (a seam; the manager by default).
    KelBool (*getScreens)(KelScreenManager *manager, KelVector_KelScreen *out) = nullptr;
};

void AppScreenEventsInit(AppScreenEvents_ *events, AppLogic_ *logic, KelScreenManager *manager);
// The screen being shared (set by the share requests); null or "" for none.
void AppScreenEventsSetSharedScreen(AppScreenEvents_ *events, const char *id);

// Starts capturer's share of the manager's screen with that identifier and
// records it as the one shared; false when no screen has it or the share
// does not start.
KelBool AppScreenEventsStartShare(AppScreenEvents_ *events, KelAppCapturer *capturer, const char *id);

void LogicOnScreenAddedEvent(KelScreenManager *manager, KelScreen *screen, void *events);
void LogicOnScreenRemovedEvent(KelScreenManager *manager, KelScreen *screen, void *events);
void LogicOnScreenChangedEvent(KelScreenManager *manager, KelScreen *screen, KelUint32 changes, void *events);

// Refreshes the copy from the manager (at most 16 screens); nothing changes
// when the manager cannot answer.
void UpdateLocalScreenList(AppScreenEvents_ *events);
// Fills the screen part of the request's record; always true.
KelBool OnGuiGetLocalScreens(AppScreenEvents_ *events, TalvoClientRequestGetWindowsAndDesktops_ *record);

#endif
