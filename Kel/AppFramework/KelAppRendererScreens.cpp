// The screens the tiles live on: a window group of full-screen windows, one
// a monitor, or the default group of the main window alone. A change only requests a group; the next
// layout moves the tiles there and lets the old group go.
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/AppFramework/KelAppRendererPreview.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt ScreensCategory() { return KelAppFrameworkGetLogCategory(); }

// The index of window in the current group (0 when it is not there).
KelUint32 ScreenIndex(KelAppRenderer *r, const KelWindow *window) {
    // A group that is requested but not yet current is not searched, so until the layout switches
    // over its windows also report index 0.
    KelMutexLocker locker(&r->groupLock);
    const KelAfWindowGroup *group = r->currentGroup;
    for (KelUint32 i = 0; group != nullptr && i < group->windowCount; ++i) {
        if (&group->windows[i] == window) {
            return i;
        }
    }
    return 0;
}

void OnFullScreenWindowEvent(KelWindow *window, KelInt32 event, void *data, void *user) {
    auto *r = static_cast<KelAppRenderer *>(user);
    if (event >= 2 && event <= 8) {
        // ScreenIndex has left the group lock by the time the callback is called, so application
        // code does not run under it.
        if (r->eventCallback != nullptr) {
            const KelAppRendererEventParams params{1, 1, ScreenIndex(r, window), 0, nullptr};
            r->eventCallback(r, event, data, &params, r->userData);
        }
    } else if (event == KEL_WINDOW_EVENT_ANIMATION_TIMER) {
        KelAppRendererDrawBackground(r, window);
    }
}

using ScreenMaker = KelWindow *(*)(KelAppRenderer *r, KelWindow *window, KelUint32 index, const void *how);

// A group (one reference) of count windows made by make, each with the
// background; null, with nothing left, when one cannot be made.
KelAfWindowGroup *ScreensMake(KelAppRenderer *r, KelUint32 count, ScreenMaker make, const void *how) {
    // Both blocks are asked for before either is checked, so the failure branch frees whichever
    // one was obtained. On success the group owns the window array, and its last release destructs
    // the windows and frees the array by the same count.
    auto *windows = static_cast<KelWindow *>(KelAllocatorAllocate(r->allocator, sizeof(KelWindow) * count));
    auto *group = static_cast<KelAfWindowGroup *>(KelAllocatorAllocate(r->allocator, sizeof(KelAfWindowGroup)));
    if (windows == nullptr || group == nullptr) {
        KEL_LOG_ERROR(ScreensCategory(), "KelAllocatorAllocate() returned error!");
        if (windows != nullptr) {
            KelAllocatorDeallocate(r->allocator, windows, sizeof(KelWindow) * count);
        }
        if (group != nullptr) {
            KelAllocatorDeallocate(r->allocator, group, sizeof *group);
        }
        return nullptr;
    }
    for (KelUint32 i = 0; i < count; ++i) {
        if (make(r, &windows[i], i, how) == nullptr) {
            // Only windows 0 to i-1 exist here. When the third one fails (i = 2), windows 1 and 0
            // are destructed in that order and windows[2] is left alone, as it was never made.
            while (i > 0) {
                KelWindowDestruct(&windows[--i]);
            }
            KelAllocatorDeallocate(r->allocator, windows, sizeof(KelWindow) * count);
            KelAllocatorDeallocate(r->allocator, group, sizeof *group);
            return nullptr;
        }
        KelAppRendererApplyBackground_(r, &windows[i]);
    }
    *group = KelAfWindowGroup{1, r, count, windows, true};
    return group;
}

KelWindow *MakeFullScreen(KelAppRenderer *r, KelWindow *window, KelUint32 index, const void *how) {
    const auto *monitors = static_cast<const KelUint32 *>(how);
    // With monitors {2, 0}, window 0 goes to monitor 2 and window 1 to monitor 0. Without a list,
    // window i goes to monitor i.
    const KelInt monitor = static_cast<KelInt>(monitors != nullptr ? monitors[index] : index);
    return KelWindowConstructFullScreen_(window, monitor, "Talvo", OnFullScreenWindowEvent, r, r->allocator);
}

}  // namespace

KelUint32 KelAppRendererEnableFullScreen(KelAppRenderer *r, KelUint32 monitorCount, const KelUint32 *monitors) {
    // A count of 0 means one window for each monitor present. A list passed along with it is still
    // indexed, so it must have an entry for each of them.
    const KelUint32 count = monitorCount != 0 ? monitorCount : static_cast<KelUint32>(KelWindowGetNumMonitors_());
    KelAfWindowGroup *group = count != 0 ? ScreensMake(r, count, MakeFullScreen, monitors) : nullptr;
    if (group == nullptr) {
        return 0;
    }
    // The reference made by ScreensMake is handed over here, so the group must not be released
    // again.
    KelAppRendererChangeWindowGroup(r, group);
    return count;
}

void KelAppRendererDisableFullScreen(KelAppRenderer *r) {
    KelAfWindowGroup *group;
    {
        KelMutexLocker locker(&r->groupLock);
        group = r->defaultGroup;
        // KelAppRendererChangeWindowGroup uses up one reference of its caller, so the default
        // group needs an extra one for the trip.
        ++group->refs;
    }
    KelAppRendererChangeWindowGroup(r, group);
}

void KelAppRendererChangeWindowGroup(KelAppRenderer *r, KelAfWindowGroup *group) {
    KelAfWindowGroup *old;
    bool wasDefault;
    {
        KelMutexLocker locker(&r->groupLock);
        // This reference belongs to requestedGroup. The caller's own keeps the group alive through
        // the calls below, even if another change replaces the request meanwhile, and is given
        // back at the end.
        ++group->refs;
        old = r->requestedGroup;
        r->requestedGroup = group;
        wasDefault = old == r->defaultGroup;
    }
    // Releasing takes the group lock itself and may destruct windows, so it comes after the block.
    // The old group lives on while it is still the current one or a preview holds it.
    KelAppRendererGroupRelease_(r, old);
    // The main window is never destructed by a group release, so it has to be hidden when its
    // group is left. If the default group is requested again, the loop below shows it once more.
    if (wasDefault) {
        KelWindowHide(&r->view.main);
    }
    KelAppRendererMovePreviewToGroup_(r, group);
    KelAppRendererCalcNumPreferred(r);
    KelAppRendererUpdate(r, kelAppUpdateGeometry | kelAppUpdateTiles | kelAppUpdateResources);
    KEL_LOG_DEBUG(ScreensCategory(), "Calling Renderer update");
    for (KelUint32 i = 0; i < group->windowCount; ++i) {
        KelWindowShow(&group->windows[i]);
    }
    KelAppRendererGroupRelease_(r, group);
}

void KelAppRendererSetForcePreferredToPrimary_(KelAppRenderer *r, KelBool on) {
    {
        KelMutexLocker locker(&r->layoutLock);
        r->forcePreferredToPrimary = on;
    }
    KelAppRendererUpdate(r, kelAppUpdateGeometry | kelAppUpdateTiles | kelAppUpdateResources);
}
