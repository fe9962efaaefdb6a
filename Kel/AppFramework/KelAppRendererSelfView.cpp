// The renderer's self view: the preview window in its modes (covering the
// call window, picture in picture, a tile of the layout, a window of its
// own), its position, and the local camera's pictures shown there; and the
// window groups the tiles and a preview live in.
#include "Kel/AppFramework/KelAppRendererPreview.h"

#include <new>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

KelInt PreviewCategory() { return KelAppFrameworkGetLogCategory(); }

// ---- window groups (references under the window-group lock) ----
KelAfWindowGroup *GroupTake(KelAppRenderer *r, KelAfWindowGroup *const *which) {
    KelMutexLocker locker(&r->groupLock);
    // The caller passes the address of the renderer's pointer, not its value, so that the pointer
    // is read under the same lock that raises the count. Read earlier, it could name a group that
    // was released in between.
    KelAfWindowGroup *group = *which;
    ++group->refs;
    return group;
}

void GroupRelease(KelAppRenderer *r, KelAfWindowGroup *group) {
    {
        KelMutexLocker locker(&r->groupLock);
        if (--group->refs != 0) {
            return;
        }
    }
    // The windows are destructed after the lock is left, since window event handlers take that
    // lock too. The default group does not own its window: the main window is part of the
    // renderer's view, and only the group record is freed.
    if (group->ownsWindows) {
        for (KelUint32 i = 0; i < group->windowCount; ++i) {
            KelWindowDestruct(&group->windows[i]);
        }
        KelAllocatorDeallocate(r->allocator, group->windows, sizeof(KelWindow) * group->windowCount);
    }
    KelAllocatorDeallocate(r->allocator, group, sizeof *group);
}

// The index of window in the group, 0 when it is not one of them.
KelUint32 GroupIndexOf(const KelAfWindowGroup *group, const KelWindow *window) {
    for (KelUint32 i = 0; i < group->windowCount; ++i) {
        if (&group->windows[i] == window) {
            return i;
        }
    }
    return 0;
}

// ---- preview windows (references under the preview lock) ----
void PreviewDispose(void *what) {
    auto *p = static_cast<KelAfPreviewWindow *>(what);
    KelAppRenderer *r = p->renderer;
    // The preview is a child of one of its group's windows, so it goes first: releasing the group
    // may destruct that parent. The renderer pointer was copied out because the record holding it
    // is freed last.
    KelWindowDestruct(&p->window);
    if (p->group != nullptr) {
        GroupRelease(r, p->group);
    }
    KelAllocatorDeallocate(r->allocator, p, sizeof *p);
}

KelAfPreviewWindow *PreviewTake(KelAppRenderer *r) {
    KelMutexLocker locker(&r->selfView.lock);
    KelAfPreviewWindow *p = r->selfView.window;
    // Null means there is no preview window, as when the self view is a tile of the layout. Every
    // other result must be paired with a PreviewRelease.
    if (p != nullptr) {
        ++p->refs;
    }
    return p;
}

// The last reference may go on the preview's own event thread (the
// application changing the mode from a click on it): the reaper destroys it.
void PreviewRelease(KelAppRenderer *r, KelAfPreviewWindow *p) {
    {
        KelMutexLocker locker(&r->selfView.lock);
        if (--p->refs != 0) {
            return;
        }
    }
    KelAppWindowReaperPost(r->reaper, PreviewDispose, p);
}

// Where a preview of mode 0 or 1 goes in its parent.
KelRectangle PreviewPlace(KelAppRenderer *r, KelWindow *parent, KelUint32 mode, KelInt *scaling) {
    const KelRectangle area = KelWindowGetClientArea(parent);
    const KelInt32 width = KelRectangleGetWidth(&area), height = KelRectangleGetHeight(&area);
    *scaling = KEL_WINDOW_SCALING_FIT;
    if (mode == kelAppPreviewPictureInPicture) {
        KelUint32 position;
        {
            KelMutexLocker locker(&r->selfView.lock);
            position = r->selfView.pipPosition;
        }
        return KelAppPreviewPipRectangle(width, height, position);
    }
    if (width == 1024 && height == 768) {
        // A 4:3 screen shows the self view as 16:9 cropped at the sides.
        *scaling = KEL_WINDOW_SCALING_FILL;
        // The four numbers are edges, not a size: 1152 + 128 = 1280 wide and 744 - 24 = 720 high,
        // which is 16:9. On the 1024 x 768 area, 128 pixels are cut off at the left and at the
        // right, and 24 stay free above and below.
        return KelRectangle{-128, 24, 1152, 744};
    }
    return area;
}

// The window of the group that holds a preview: the first or the last.
KelWindow *PreviewParentIn(KelAppRenderer *r, const KelAfWindowGroup *group) {
    bool first;
    {
        KelMutexLocker locker(&r->selfView.lock);
        first = r->selfView.onFirstScreen;
    }
    // In a group of three the choice is window 0 or window 2; with a single window both are the
    // same. The group must have at least one window, which holds for the default group and for
    // those KelAppRendererEnableFullScreen makes.
    return &group->windows[first ? 0 : group->windowCount - 1];
}

void PreviewOnEvent(KelWindow *window, KelInt32 event, void *data, void *user) {
    auto *p = static_cast<KelAfPreviewWindow *>(user);
    KelAppRenderer *r = p->renderer;
    if (event < KEL_WINDOW_EVENT_CLOSE || event > KEL_WINDOW_EVENT_WHEEL || r->eventCallback == nullptr) {
        return;
    }
    KelUint32 mode;
    {
        KelMutexLocker locker(&r->selfView.lock);
        mode = r->selfView.mode;
    }
    // Pointer events of a picture in picture are told in its parent's coordinates.
    KelWindowMouseParams mouse{};
    // The parameters are copied so that the window's own data stays unchanged. With the preview at
    // (1020, 572), a click at (10, 5) inside it is told as (1030, 577). The copy lives on this
    // stack frame, so the application can use the pointer only during the callback.
    if (event >= KEL_WINDOW_EVENT_BUTTON_DOWN && mode == kelAppPreviewPictureInPicture && data != nullptr) {
        mouse = *static_cast<const KelWindowMouseParams *>(data);
        const KelRectangle origin = KelWindowGetPosition(window);
        mouse.x += origin.minX;
        mouse.y += origin.minY;
        data = &mouse;
    }
    KelAppRendererEventParams params{0, 0, 0, 1, nullptr};
    if (p->group != nullptr) {
        // KelAppRendererMovePreviewToGroup_ changes group and parent together under this lock, so
        // the parent is looked up in the group it belongs to. A separate preview has no group and
        // keeps the zeros. The lock is left before the application is called.
        KelMutexLocker locker(&r->groupLock);
        params.mainWindow = 1;
        params.fullScreen = p->group != r->defaultGroup;
        params.monitor = GroupIndexOf(p->group, p->parent);
    }
    r->eventCallback(r, event, data, &params, r->userData);
}

// A preview of mode 0, 1 or 3 (one reference), hidden; null on failure.
KelAfPreviewWindow *PreviewCreate(KelAppRenderer *r, KelUint32 mode) {
    auto *p = static_cast<KelAfPreviewWindow *>(KelAllocatorAllocate(r->allocator, sizeof(KelAfPreviewWindow)));
    if (p == nullptr) {
        KEL_LOG_ERROR(PreviewCategory(), "KelAllocatorAllocate() returned error!");
        return nullptr;
    }
    // These fields are set before the window is constructed, because PreviewOnEvent gets this
    // record as its user data and reads them.
    p->refs = 1;
    p->renderer = r;
    p->group = nullptr;
    p->parent = nullptr;
    if (mode == kelAppPreviewSeparate) {
        if (KelWindowConstruct(&p->window, "Preview", 400, 300, PreviewOnEvent, p, r->allocator) == nullptr) {
            KelAllocatorDeallocate(r->allocator, p, sizeof *p);
            return nullptr;
        }
        return p;
    }
    // The requested group is used, not the current one, so a preview made between a screen change
    // and the next layout already opens where the tiles are going. The reference belongs to the
    // preview and is given back in PreviewDispose.
    p->group = GroupTake(r, &r->requestedGroup);
    p->parent = PreviewParentIn(r, p->group);
    KelInt scaling;
    const KelRectangle rect = PreviewPlace(r, p->parent, mode, &scaling);
    // A picture in picture follows its corner when the parent grows.
    KelUint32 anchor = 0;
    if (mode == kelAppPreviewPictureInPicture) {
        KelUint32 position;
        {
            KelMutexLocker locker(&r->selfView.lock);
            position = r->selfView.pipPosition;
        }
        // Right corners follow the parent's width and bottom corners its height, so bottom right
        // gets both flags. Top left gets none, as its distance to the parent's origin does not
        // change.
        if (position == kelAppPreviewTopRight || position == kelAppPreviewBottomRight) {
            anchor |= KEL_WINDOW_ANCHOR_FOLLOW_HORIZONTAL;
        }
        if (position == kelAppPreviewBottomLeft || position == kelAppPreviewBottomRight) {
            anchor |= KEL_WINDOW_ANCHOR_FOLLOW_VERTICAL;
        }
    }
    if (KelWindowConstructChild(&p->window, p->parent, &rect, anchor, false, PreviewOnEvent, p, r->allocator) ==
        nullptr) {
        // No window exists yet, so the record is freed directly instead of going through the
        // reaper; only the group reference has to be returned first.
        GroupRelease(r, p->group);
        KelAllocatorDeallocate(r->allocator, p, sizeof *p);
        return nullptr;
    }
    KelWindowHide(&p->window);
    if (mode == kelAppPreviewFullWindow) {
        KelWindowSetImageScaling(&p->window, scaling);
    }
    KelWindowMoveToFront(&p->window);
    return p;
}

// Puts a preview of mode 0 or 1 where its mode wants it in its parent.
void PreviewReposition(KelAppRenderer *r, KelAfPreviewWindow *p, KelUint32 mode) {
    // A separate preview has no parent. The mode is tested as well because callers read it apart
    // from taking the preview, and it may have changed in between.
    if (p->parent == nullptr || (mode != kelAppPreviewFullWindow && mode != kelAppPreviewPictureInPicture)) {
        return;
    }
    KelInt scaling;
    const KelRectangle rect = PreviewPlace(r, p->parent, mode, &scaling);
    KelWindowSetPosition(&p->window, &rect);
}

bool PreviewInCurrentGroup(KelAppRenderer *r, const KelAfPreviewWindow *p) {
    KelMutexLocker locker(&r->groupLock);
    // After a screen change the preview is moved to the requested group at once, so this stays
    // false until the layout has made that group current.
    return p->group != nullptr && p->group == r->currentGroup;
}

KelUint32 PreviewMode(KelAppRenderer *r) {
    KelMutexLocker locker(&r->selfView.lock);
    return r->selfView.mode;
}

bool PreviewParticipantAttached(KelAppRenderer *r) {
    // The local participant is read under the resource lock, not the self-view lock. Leaving the
    // locker may also send a selected-list size that was waiting.
    KelAppRendererResourcesLocker locker(&r->resources);
    return r->localParticipant != nullptr;
}

}  // namespace

KelRectangle KelAppPreviewPipRectangle(KelInt32 width, KelInt32 height, KelUint32 position) {
    KelRectangle rect;
    // A fifth of each side is the starting box, then the shape is made 16:9. For 1280 x 720 at the
    // bottom right that is 256 x 144, placed at x = 1280 - 256 - 4 = 1020 and y = 720 - 144 - 4 =
    // 572. KelRectangleConstruct takes a position and a size, unlike the edges in the braces of
    // PreviewPlace.
    KelRectangleConstruct(&rect, 0, 0, width / 5, height / 5);
    KelRectangleResizeToAspectRatio(&rect, 16, 9, true);
    const KelInt32 w = KelRectangleGetWidth(&rect), h = KelRectangleGetHeight(&rect);
    // A value that is none of the named corners makes both flags false and so lands at the bottom
    // right.
    const bool left = position == kelAppPreviewTopLeft || position == kelAppPreviewBottomLeft;
    const bool top = position == kelAppPreviewTopLeft || position == kelAppPreviewTopRight;
    KelRectangleConstruct(&rect, left ? 4 : width - w - 4, top ? 4 : height - h - 4, w, h);
    return rect;
}

bool KelAppRendererPreviewBuild_(KelAppRenderer *r) {
    if (KelMutexConstruct(&r->selfView.lock) == nullptr) {
        return false;
    }
    if (KelMutexConstruct(&r->groupLock) == nullptr) {
        KelMutexDestruct(&r->selfView.lock);
        return false;
    }
    r->selfView.enabled = false;
    r->selfView.mode = kelAppPreviewInLayout;
    r->selfView.onFirstScreen = false;
    r->selfView.pipPosition = kelAppPreviewBottomRight;
    r->selfView.window = nullptr;
    r->hasBackground = false;
    r->backgroundScaling = kelAppBackgroundFill;
    // The default group is the default, the requested and the current one.
    auto *group = static_cast<KelAfWindowGroup *>(KelAllocatorAllocate(r->allocator, sizeof(KelAfWindowGroup)));
    // The reaper is created only when the group was allocated, so one null test covers both
    // failures. Whatever was made before, the two locks included, is undone by hand, because a
    // failed build leaves nothing to destruct.
    r->reaper = group != nullptr ? KelAppWindowReaperCreate() : nullptr;
    if (r->reaper == nullptr) {
        if (group != nullptr) {
            KelAllocatorDeallocate(r->allocator, group, sizeof *group);
        } else {
            KEL_LOG_ERROR(PreviewCategory(), "KelAllocatorAllocate() returned error!");
        }
        KelMutexDestruct(&r->groupLock);
        KelMutexDestruct(&r->selfView.lock);
        return false;
    }
    *group = KelAfWindowGroup{3, r, 1, &r->view.main, false};
    // Each of these three pointers stands for one of the group's three references, and
    // KelAppRendererPreviewDestruct_ gives them back one by one. The group is marked as not owning
    // its window.
    r->defaultGroup = group;
    r->requestedGroup = group;
    r->currentGroup = group;
    return true;
}

void KelAppRendererPreviewDestruct_(KelAppRenderer *r) {
    KelAfPreviewWindow *p;
    {
        // The preview is detached under the lock and then released, so that its last reference
        // reaches the reaper before the reaper is destroyed.
        KelMutexLocker locker(&r->selfView.lock);
        p = r->selfView.window;
        r->selfView.window = nullptr;
    }
    if (p != nullptr) {
        PreviewRelease(r, p);
    }
    // Windows handed to the reaper go before the windows they live in.
    KelAppWindowReaperDestroy(r->reaper);
    r->reaper = nullptr;
    KelAfWindowGroup *requested, *current;
    {
        // The reaper had to finish before this point: disposing of a preview releases its group,
        // which needs the group lock and changes the counts checked below.
        KelMutexLocker locker(&r->groupLock);
        requested = r->requestedGroup;
        current = r->currentGroup;
        r->requestedGroup = nullptr;
        r->currentGroup = nullptr;
    }
    GroupRelease(r, requested);
    GroupRelease(r, current);
    KelAppRendererBackgroundDestruct_(r);
    // Only the reference of defaultGroup itself may be left. A preview or a caller still holding
    // the group would show up here as a higher count, so no other use of the renderer may be under
    // way.
    KEL_ASSERT(r->defaultGroup->refs == 1);
    GroupRelease(r, r->defaultGroup);
    r->defaultGroup = nullptr;
    KelMutexDestruct(&r->groupLock);
    KelMutexDestruct(&r->selfView.lock);
}

KelBool KelAppRendererPreviewInLayout_(KelAppRenderer *r) {
    KelMutexLocker locker(&r->selfView.lock);
    return r->selfView.enabled && r->selfView.mode == kelAppPreviewInLayout;
}

void KelAppRendererRepositionPreview_(KelAppRenderer *r) {
    KelAfPreviewWindow *p = PreviewTake(r);
    if (p == nullptr) {
        return;
    }
    // Only a preview inside the main window is affected when that window is moved or resized; one
    // on a full-screen window keeps its place.
    if (p->parent == &r->view.main) {
        PreviewReposition(r, p, PreviewMode(r));
    }
    PreviewRelease(r, p);
}

void KelAppRendererRaisePreview_(KelAppRenderer *r) {
    KelAfPreviewWindow *p = PreviewTake(r);
    if (p == nullptr) {
        return;
    }
    if (PreviewInCurrentGroup(r, p)) {
        KelWindowMoveToFront(&p->window);
    }
    PreviewRelease(r, p);
}

void KelAppRendererSetPreviewMode(KelAppRenderer *r, KelUint32 mode) {
    if (mode > kelAppPreviewSeparate) {
        return;
    }
    const KelUint32 old = PreviewMode(r);
    if (mode == old) {
        return;
    }
    KelAfPreviewWindow *made = nullptr;
    if (mode != kelAppPreviewInLayout) {
        // The window is made without the self-view lock, which PreviewCreate takes itself for the
        // screen and the corner. Making it before anything is changed also means that a failure
        // leaves the old mode and preview in place.
        made = PreviewCreate(r, mode);
        if (made == nullptr) {
            KEL_LOG_ERROR(PreviewCategory(), "Failed to create the preview window for mode %u", mode);
            return;
        }
    }
    KelAfPreviewWindow *replaced = nullptr;
    bool installed = false, show = false;
    {
        KelMutexLocker locker(&r->selfView.lock);
        // Another caller may have changed the mode meanwhile: its preview stays.
        if (r->selfView.mode == old) {
            // Ownership changes hands here: the one reference of the new preview passes to
            // selfView.window, and the reference that pointer held passes to this function, which
            // releases it below.
            replaced = r->selfView.window;
            r->selfView.window = made;
            r->selfView.mode = mode;
            installed = true;
            show = made != nullptr && r->selfView.enabled;
        }
    }
    if (!installed) {
        // Another mode change won, so the window made here was never shown or published and is
        // simply released.
        if (made != nullptr) {
            PreviewRelease(r, made);
        }
        return;
    }
    if (show) {
        KelWindowShow(&made->window);
        KelWindowMoveToFront(&made->window);
    }
    // Only a change into or out of the layout mode adds or removes a tile. Going from full window
    // to picture in picture leaves the tiles as they are and needs no new layout.
    if (mode == kelAppPreviewInLayout || old == kelAppPreviewInLayout) {
        KelAppRendererCalcNumPreferred(r);
        KelAppRendererUpdate(r, kelAppUpdateAll);
        KEL_LOG_DEBUG(PreviewCategory(), "Calling Renderer update");
    }
    // The old preview goes last, after the new one is on screen. It is hidden first because the
    // reaper destructs it later, on its own time.
    if (replaced != nullptr) {
        KelWindowHide(&replaced->window);
        PreviewRelease(r, replaced);
    }
    // Whether the self view takes a tile counts in the selected-list size, so the router is asked
    // again, provided there is a participant to ask through.
    if (PreviewParticipantAttached(r)) {
        KelAppRendererRequestSelectedListSize_(r);
    }
}

KelUint32 KelAppRendererGetPreviewMode(KelAppRenderer *r) { return PreviewMode(r); }

void KelAppRendererEnablePreview(KelAppRenderer *r, KelBool on) {
    KelAfPreviewWindow *p;
    KelUint32 mode;
    {
        KelMutexLocker locker(&r->selfView.lock);
        if (r->selfView.enabled == on) {
            return;
        }
        r->selfView.enabled = on;
        // Mode and window are read in the same locked section as the switch, so the branches below
        // see a matching pair. The extra reference keeps the window alive once the lock is left.
        mode = r->selfView.mode;
        p = r->selfView.window;
        if (p != nullptr) {
            ++p->refs;
        }
    }
    if (p != nullptr) {
        if (on) {
            KelWindowShow(&p->window);
            KelWindowMoveToFront(&p->window);
        } else {
            KelWindowHide(&p->window);
        }
        PreviewRelease(r, p);
    } else if (mode == kelAppPreviewInLayout) {
        // In this mode there is no window to show or hide; the self view's tile comes or goes with
        // the next layout.
        KelAppRendererCalcNumPreferred(r);
        KelAppRendererUpdate(r, kelAppUpdateAll);
        KEL_LOG_DEBUG(PreviewCategory(), "Calling Renderer update");
    }
    if (PreviewParticipantAttached(r)) {
        KelAppRendererRequestSelectedListSize_(r);
    }
}

void KelAppRendererSetPreviewMonitor(KelAppRenderer *r, KelBool onFirstScreen) {
    {
        KelMutexLocker locker(&r->selfView.lock);
        // The choice is stored in every mode, so a preview created later opens on the right screen
        // even if nothing moves now.
        r->selfView.onFirstScreen = onFirstScreen;
    }
    const KelUint32 mode = PreviewMode(r);
    if (mode != kelAppPreviewFullWindow && mode != kelAppPreviewPictureInPicture) {
        return;
    }
    KelAfPreviewWindow *p = PreviewTake(r);
    if (p == nullptr) {
        return;
    }
    KelWindow *parent = PreviewParentIn(r, p->group);
    // The parent is changed before the preview is placed, because the rectangle is worked out from
    // the parent's client area and two monitors may differ in size.
    if (parent != p->parent) {
        KelWindowSetParent(&p->window, parent);
        p->parent = parent;
    }
    PreviewReposition(r, p, mode);
    KelWindowMoveToFront(&p->window);
    PreviewRelease(r, p);
}

void KelAppRendererSetPreviewPipPosition(KelAppRenderer *r, KelUint32 position) {
    if (position > kelAppPreviewBottomRight) {
        return;
    }
    {
        KelMutexLocker locker(&r->selfView.lock);
        // The corner is kept in every mode and used when a picture in picture is next created;
        // only one that is showing now is moved at once.
        r->selfView.pipPosition = position;
    }
    if (PreviewMode(r) != kelAppPreviewPictureInPicture) {
        return;
    }
    if (KelAfPreviewWindow *p = PreviewTake(r)) {
        PreviewReposition(r, p, kelAppPreviewPictureInPicture);
        PreviewRelease(r, p);
    }
}

KelBool KelAppRendererUpdatePreview(KelAppRenderer *r, const KelVideoFrame *frame) {
    if (frame == nullptr) {
        return false;
    }
    KelAfPreviewWindow *p;
    {
        KelMutexLocker locker(&r->selfView.lock);
        // Pictures that arrive while the self view is off are dropped with false. Otherwise the
        // reference taken here holds the window through the rendering, which runs without the
        // lock.
        if (!r->selfView.enabled) {
            return false;
        }
        p = r->selfView.window;
        if (p != nullptr) {
            ++p->refs;
        }
    }
    KelWindow *target = nullptr;
    if (p != nullptr) {
        target = &p->window;
    } else {
        // The tile after the source tiles, while the layout has one.
        const KelUint32 tile = r->view.sourceWindowCount;
        // With 3 source tiles the self view is tile 3, which needs a windowCount of at least 4. If
        // the layout has no such tile, the picture is not shown and the result is false.
        if (tile < kelAppLayoutTiles && tile < r->view.windowCount) {
            target = &r->view.tiles[tile];
        }
    }
    KelBool rendered = false;
    if (target != nullptr) {
        if (r->view.allowLetterBox) {
            // The height may be negative, so its magnitude is compared. A 480 x 640 or a square
            // picture is fitted whole, while 1280 x 720, or 1280 x -720, fills the window. The
            // scaling is set only when it differs, as this runs for each picture.
            const KelInt32 height = frame->height < 0 ? -frame->height : frame->height;
            const KelInt scaling = frame->width <= height ? KEL_WINDOW_SCALING_FIT : KEL_WINDOW_SCALING_FILL;
            if (KelWindowGetImageScaling(target) != scaling) {
                KelWindowSetImageScaling(target, scaling);
            }
        }
        rendered = KelWindowRenderImage(target, frame);
    }
    if (p != nullptr) {
        PreviewRelease(r, p);
    }
    return rendered;
}

KelWindow *KelAppRendererGetPreviewWindow_(KelAppRenderer *r) {
    KelMutexLocker locker(&r->selfView.lock);
    // No reference is taken, so the pointer is good only as long as the preview is not replaced by
    // a mode change or destroyed with the renderer.
    return r->selfView.window != nullptr ? &r->selfView.window->window : nullptr;
}

void KelAppRendererGroupRelease_(KelAppRenderer *r, KelAfWindowGroup *group) { GroupRelease(r, group); }

void KelAppRendererDrainWindows_(KelAppRenderer *r) { KelAppWindowReaperDrain(r->reaper); }

void KelAppRendererSetVideoWindowPosition(KelAppRenderer *r, const KelRectangle *rect) {
    if (rect == nullptr) {
        return;
    }
    // The main window is moved first: the preview's place and the preferred number of streams are
    // worked out again afterwards, and the preview's place depends on the new client area.
    KelWindowSetPosition(&r->view.main, rect);
    KelAppRendererRepositionPreview_(r);
    KelAppRendererCalcNumPreferred(r);
    KelAppRendererUpdate(r, kelAppUpdateGeometry | kelAppUpdateTiles | kelAppUpdateResources);
    KEL_LOG_DEBUG(PreviewCategory(), "Calling Renderer update");
}

void KelAppRendererMovePreviewToGroup_(KelAppRenderer *r, KelAfWindowGroup *group) {
    KelAfPreviewWindow *p = PreviewTake(r);
    if (p == nullptr) {
        return;
    }
    // A separate preview has no group and stays where it is; one already in this group needs
    // nothing.
    if (p->group != nullptr && p->group != group) {
        // The parent is chosen before the group lock is taken, because PreviewParentIn takes the
        // self-view lock and the two are not nested here.
        KelWindow *parent = PreviewParentIn(r, group);
        KelAfWindowGroup *left = p->group;
        {
            KelMutexLocker locker(&r->groupLock);
            ++group->refs;
            p->group = group;
            p->parent = parent;
        }
        KelWindowSetParent(&p->window, parent);
        PreviewReposition(r, p, PreviewMode(r));
        KelWindowMoveToFront(&p->window);
        // The old group is released only now that the preview has left its window: this may be the
        // last reference, and it would destruct the former parent.
        GroupRelease(r, left);
    }
    PreviewRelease(r, p);
}
