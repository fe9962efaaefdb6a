/*
 * Turns the screen manager's callbacks into queued internal events, keeps a bounded copy of the
 * screen list and tracks which screen is shared. The callbacks pass no screen data on;
 * UpdateLocalScreenList reads the list afresh and OnGuiGetLocalScreens serves requests from the
 * copy, both under screenListMutex. The shared identifier takes a separate path:
 * AppScreenEventsStartShare records it, and LogicOnScreenRemovedEvent clears it under sharedMutex
 * before it stops the share. AppScreenEventsInit must come before the callbacks, which reach the
 * logic through the events structure.
 */
#include "Products/Client/ClientLib/Media/AppScreenEvents.h"

#include <stdlib.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

bool ScreenEventsOn(const AppScreenEvents_ *e) {
    return e->screenEventsEnabled.load() && AppLogicLibraryStarted(e->logic);
}

// No data goes with the event, so its handler cannot tell which screen it was about and has to
// work from the whole list.
bool QueueScreenEvent(AppScreenEvents_ *e, KelUint32 code) {
    return OnEvent(EVENT_SOURCE_INTERNAL, code, nullptr, 0, e->logic);
}

// A rectangle as the request gives it: the origin at left/top and the
// extent as a distance, so a rectangle stored right to left still has a
// positive size.
TalvoClientBounds_ BoundsOf(const KelRectangle &r) {
    // With minX 100 and maxX 40 the result has origin 100 and width 60: the stored minX stays the
    // origin even when it is the larger edge.
    return {r.minX, r.minY, abs(r.minX - r.maxX), abs(r.minY - r.maxY)};
}

}  // namespace

void AppScreenEventsInit(AppScreenEvents_ *events, AppLogic_ *logic, KelScreenManager *manager) {
    events->logic = logic;
    events->manager = manager;
    events->getScreens = KelScreenManagerGetScreens;
}

void AppScreenEventsSetSharedScreen(AppScreenEvents_ *events, const char *id) {
    std::lock_guard<std::mutex> lock(events->sharedMutex);
    events->sharedScreenId = id != nullptr ? id : "";
    // Derived from the identifier under the same lock, so the flag and the identifier cannot
    // disagree for anyone who reads them under sharedMutex.
    events->screenShareActive = !events->sharedScreenId.empty();
}

KelBool AppScreenEventsStartShare(AppScreenEvents_ *events, KelAppCapturer *capturer, const char *id) {
    if (events->manager == nullptr) {
        return false;
    }
    KelString wanted;
    if (KelStringConstructCStr(&wanted, id, events->logic->allocator) == nullptr) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "KelStringConstructCStr Failed");
        return false;
    }
    // A copy, taken under the manager's lock: the manager's own screen may
    // go with its next pass, and the capturer is started without that lock.
    KelScreen screen;
    bool found = false;
    {
        KelMutexLocker lock(&events->manager->mutex);
        const KelScreen *known = KelScreenManagerFindScreenConst(events->manager, &wanted);
        // screen is constructed only when found becomes true, which is why the early return below
        // does not destruct it.
        found = known != nullptr && KelScreenConstructCopy(&screen, known) != nullptr;
    }
    KelStringDestruct(&wanted);
    if (!found) {
        return false;
    }
    const bool started = KelAppCapturerStartScreenShare(capturer, nullptr, &screen);
    KelScreenDestruct(&screen);
    if (started) {
        // Recorded only after the share has started, so a failed start leaves the earlier record
        // as it was.
        AppScreenEventsSetSharedScreen(events, id);
    }
    return started;
}

void LogicOnScreenAddedEvent(KelScreenManager *, KelScreen *, void *data) {
    auto *e = static_cast<AppScreenEvents_ *>(data);
    // The enabled check comes first: while screen events are off nothing is queued and nothing is
    // logged, so the warning stands for a refused event only.
    if (ScreenEventsOn(e) && !QueueScreenEvent(e, kAppInternalEventScreenAdded)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to send internal screen added event");
    }
}

void LogicOnScreenChangedEvent(KelScreenManager *, KelScreen *, KelUint32, void *data) {
    auto *e = static_cast<AppScreenEvents_ *>(data);
    if (ScreenEventsOn(e) && !QueueScreenEvent(e, kAppInternalEventScreenChanged)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to send internal screen changed event");
    }
}

void LogicOnScreenRemovedEvent(KelScreenManager *, KelScreen *screen, void *data) {
    auto *e = static_cast<AppScreenEvents_ *>(data);
    if (!ScreenEventsOn(e)) {
        return;
    }
    // Queued before the share is looked at, so the removal is announced whether or not the screen
    // was shared, and a refused event does not keep the share from being stopped.
    if (!QueueScreenEvent(e, kAppInternalEventScreenRemoved)) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "Failed to send internal screen removed event");
    }
    if (e->stopScreenShare == nullptr || e->logic->state.load() != APP_STATE_JOINED || screen == nullptr) {
        return;
    }
    {
        // Comparing and clearing under one lock lets only one removal of a shared screen get past
        // this block. The lock ends before the hook is called: std::mutex is not recursive, so a
        // hook that came back to AppScreenEventsSetSharedScreen would otherwise block for good.
        std::lock_guard<std::mutex> lock(e->sharedMutex);
        if (e->sharedScreenId.empty() || e->sharedScreenId != KelStringGetCStr(&screen->id)) {
            return;
        }
        e->sharedScreenId.clear();
        e->screenShareActive = false;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s", "Screen being shared is disconnected - stop sharing");
    e->stopScreenShare(e->frameworkData);
    AppLogicSendOutEvent(e->logic, TALVO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED, nullptr, 0);
}

void UpdateLocalScreenList(AppScreenEvents_ *e) {
    if (!e->screenEventsEnabled.load() || e->getScreens == nullptr) {
        return;
    }
    KelVector_KelScreen screens;
    KelVectorConstructDefault(&screens, e->logic->allocator);
    // The manager fills a local vector first, so requests that read the copy wait only while
    // entries are copied, not while the manager is asked.
    if (e->getScreens(e->manager, &screens)) {
        const KelInt app = AppLogicCategory();
        std::lock_guard<std::mutex> lock(e->screenListMutex);
        e->count = 0;
        KEL_LOG_DEBUG(app, "KelScreen - Number of screens %d", static_cast<int>(KelVectorSize(&screens)));
        // With 20 screens the log line above says 20, while the copy holds the first 16.
        for (KelSizeT i = 0; i < KelVectorSize(&screens) && e->count < kAppLocalScreensMax; ++i) {
            const KelScreen *s = KelVectorAt(&screens, i);
            AppLocalScreen_ &d = e->screens[e->count++];
            d.bounds = s->bounds;
            d.workArea = s->workArea;
            KelStrLCpy(d.id, KelStringGetCStr(&s->id), sizeof d.id);
            KelStrLCpy(d.name, KelStringGetCStr(&s->name), sizeof d.name);
            d.horizontalDensity = s->horizontalPixelDensity;
            d.verticalDensity = s->verticalPixelDensity;
            d.primary = s->primary;
            KEL_LOG_DEBUG(app, "KelScreen index = %d, (%s, %s)", static_cast<int>(i), d.id, d.name);
        }
    }
    KelVectorDestruct(&screens);
}

KelBool OnGuiGetLocalScreens(AppScreenEvents_ *e, TalvoClientRequestGetWindowsAndDesktops_ *record) {
    if (!e->screenEventsEnabled.load()) {
        // Only the count is written; the arrays keep what the caller left in them, so they may be
        // read only up to numDesktops.
        record->numDesktops = 0;
        return true;
    }
    std::lock_guard<std::mutex> lock(e->screenListMutex);
    record->numDesktops = e->count;
    for (KelUint32 i = 0; i < e->count; ++i) {
        const AppLocalScreen_ &s = e->screens[i];
        KelStrLCpy(record->desktopIds[i], s.id, sizeof record->desktopIds[i]);
        KelStrLCpy(record->desktopNames[i], s.name, sizeof record->desktopNames[i]);
        record->desktopDensities[i] = {s.horizontalDensity, s.verticalDensity, s.primary != 0, {}};
        record->desktopBounds[i] = BoundsOf(s.bounds);
        record->desktopWorkAreas[i] = BoundsOf(s.workArea);
    }
    return true;
}
