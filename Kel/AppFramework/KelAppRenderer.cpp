/*
 * Turns what the local participant reports about remote participants, sources, selection and media
 * into window tiles, played audio and application callbacks. Each video or shared-window source
 * has a counted record, hung on the engine's source as user data and guarded by the video lock;
 * each participant has counted data under a lock of its own. The records sit in pinned, dynamic
 * and static lists. An update runs the phases picked by a mask, which order those lists into one
 * layout, size the windows and assign the tiles. Frames take another path, from the media hook
 * through the record to its tile or floating window, and are refused while the view is stopped.
 */
#include "Kel/AppFramework/KelAppRenderer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <new>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"

namespace {

KelInt RendererCategory() { return KelAppFrameworkGetLogCategory(); }

KelAppRenderer *RendererOf(KelLocalParticipant *lp) {
    return static_cast<KelAppRenderer *>(KelLocalParticipantGetAppRenderer_(lp));
}

KelAppVideo *RendererVideoOf(const KelRemoteSource *source) {
    // Null before the source's record is attached and after the source is removed. Callers read it
    // under the video lock and take a reference before leaving that lock if they go on using the
    // record.
    return static_cast<KelAppVideo *>(KelRemoteSourceGetUserData(source));
}

// ---- participant data (refs under the participant-data lock) ----
KelAppParticipantData *RendererDataTake(KelAppRenderer *r, const KelRemoteParticipant *p) {
    // Lookup and count happen in one hold of the lock, so the data cannot be freed between them by
    // a participant leaving on another thread. Each non-null result needs one RendererDataRelease.
    KelMutexLocker locker(&r->participantDataLock);
    auto *data = static_cast<KelAppParticipantData *>(KelRemoteParticipantGetUserData(p));
    if (data != nullptr) {
        ++data->refs;
    }
    return data;
}

// Drops one reference. The last one destructs the video source handle, if there is one, and frees
// the data. The count starts at 1 for the participant's user data, so data is normally freed when
// the participant leaves and no one else still uses it.
void RendererDataRelease(KelAppRenderer *r, KelAppParticipantData *data) {
    KelMutexLocker locker(&r->participantDataLock);
    if (--data->refs == 0) {
        if (data->videoSource.impl != nullptr) {
            KelRemoteSourceDestruct(&data->videoSource);
        }
        KelAllocatorDeallocate(r->allocator, data, sizeof *data);
    }
}

// ---- source records (refs under the video lock) ----
KelAppVideo *RendererVideoCreate(KelAppRenderer *r, KelRemoteSource *source, KelUint32 mode, KelUint32 refs,
                                 const char *participantName) {
    // The caller chooses the first count: 1 covers just the reference held by the source's user
    // data, 2 adds one for a caller that goes on using the record and releases it itself.
    auto *v = static_cast<KelAppVideo *>(KelAllocatorAllocate(r->allocator, sizeof(KelAppVideo)));
    if (v == nullptr) {
        KEL_LOG_ERROR(RendererCategory(), "KelAllocatorAllocate() returned error!");
        return nullptr;
    }
    if (KelMutexConstruct(&v->lock) == nullptr) {
        // The mutex is the only part that can fail after the allocation, so only the memory has to
        // be given back.
        KelAllocatorDeallocate(r->allocator, v, sizeof *v);
        return nullptr;
    }
    // A new record has no selection position, no static or dynamic tile and a frame size of 0 by
    // 0. The selection position is filled in later by RendererPhaseOrder.
    v->layout = KelAppLayoutSource{participantName, KelRemoteSourceGetType(source) == KEL_SOURCETYPE_APPLICATION,
                                   kelAppLayoutNotSelected, 0, kelAppLayoutNoTile, kelAppLayoutNoTile, 0, 0, nullptr};
    v->mode = mode;
    v->inDynamicList = false;
    KelRemoteSourceConstructCopy(&v->source, source);
    v->refs = refs;
    v->floating = nullptr;
    return v;
}


// The last release destructs the record's own mutex, so a caller must not hold v->lock when its
// reference may be the last one. Callers may already hold the video lock; it is then locked a
// second time by the same thread.
void RendererVideoRelease(KelAppRenderer *r, KelAppVideo *v) {
    KelMutexLocker locker(&r->videoLock);
    if (--v->refs == 0) {
        KelRemoteSourceDestruct(&v->source);
        KelMutexDestruct(&v->lock);
        KelAllocatorDeallocate(r->allocator, v, sizeof *v);
    }
}

// Appends with a reference (under the video lock).
void RendererListAdd(KelAppRenderer *r, std::vector<KelAppVideo *> *list, KelAppVideo *v) {
    KelMutexLocker locker(&r->videoLock);
    list->push_back(v);
    ++v->refs;
    // Only window shares in the dynamic list are counted. The number goes to the layout ordering
    // and tells KelAppRendererOnSelectionChange_ whether a share takes up a tile.
    if (list == &r->lists->dynamic && v->layout.windowShare) {
        ++r->dockedShareCount;
    }
}

// Erases the first equal entry (and from the layout list); whether one was found.
bool RendererListRemove(KelAppRenderer *r, std::vector<KelAppVideo *> *list, KelAppVideo *v) {
    // The video lock is held here when RendererVideoRelease locks it again below, so this code
    // depends on a mutex that one thread can lock more than once.
    KelMutexLocker locker(&r->videoLock);
    const auto it = std::find(list->begin(), list->end(), v);
    if (it == list->end()) {
        return false;
    }
    list->erase(it);
    // The layout list holds plain pointers without references. Its entry has to go together with
    // the list's reference, or it could point to a freed record until the next ordering.
    const auto shown = std::find(r->lists->layoutList.begin(), r->lists->layoutList.end(), v);
    if (shown != r->lists->layoutList.end()) {
        r->lists->layoutList.erase(shown);
    }
    if (list == &r->lists->dynamic && v->layout.windowShare && r->dockedShareCount > 0) {
        --r->dockedShareCount;
    }
    // Comes last because it may free v, and the share count above still reads v->layout.
    RendererVideoRelease(r, v);
    return true;
}

void RendererReleaseList(KelAppRenderer *r, std::vector<KelAppVideo *> *list) {
    // Does not touch the layout list, so the caller clears that one first; see
    // KelAppRendererDestruct.
    KelMutexLocker locker(&r->videoLock);
    for (KelAppVideo *v : *list) {
        RendererVideoRelease(r, v);
    }
    list->clear();
}

// Locks the records of the shown sources while tiles change, so a frame
// never sees a half-changed tile. It unlocks the records it locked, even
// when the layout list changed meanwhile. The caller holds the video lock.
class RendererTileLocks {
  public:
    // The copy takes no references. The records stay alive because the caller holds the video
    // lock, which another thread would need in order to drop the last reference.
    explicit RendererTileLocks(KelAppRenderer *r) : locked_(r->lists->layoutList) {
        // One order for every update (by address), whatever the layout's order.
        std::sort(locked_.begin(), locked_.end(), std::less<KelAppVideo *>());
        for (KelAppVideo *v : locked_) {
            KelMutexLock(&v->lock);
        }
    }
    ~RendererTileLocks() {
        for (KelAppVideo *v : locked_) {
            KelMutexUnlock(&v->lock);
        }
    }
    RendererTileLocks(const RendererTileLocks &) = delete;
    RendererTileLocks &operator=(const RendererTileLocks &) = delete;

  private:
    std::vector<KelAppVideo *> locked_;
};

bool RendererCalcNumPreferred(KelAppRenderer *r);
KelAfWindowGroup *RendererLayTiles(KelAppRenderer *r);

// ---- the update phases ----
void RendererPhaseOrder(KelAppRenderer *r) {
    // Asked before the video lock is taken, so the preview lock is not held together with it.
    const KelBool previewInLayout = KelAppRendererPreviewInLayout_(r);  // the preview lock is a leaf
    KelMutexLocker locker(&r->videoLock);
    std::vector<KelAppLayoutSource *> pinned, dynamic, statics;
    // Selection changes are written to the participant's data, not to the source record, so they
    // are copied across here before each ordering. A source whose participant has no data keeps
    // its former values and is still listed.
    auto collect = [r](const std::vector<KelAppVideo *> &from, std::vector<KelAppLayoutSource *> *to) {
        for (KelAppVideo *v : from) {
            KelRemoteParticipant p;
            KelRemoteSourceGetParticipant(&v->source, &p);
            if (KelAppParticipantData *data = p.impl != nullptr ? RendererDataTake(r, &p) : nullptr) {
                KelMutexLocker vl(&v->lock);
                v->layout.selectionPosition = data->selectionPosition;
                v->layout.leftPositionZero = data->leftPositionZero;
                RendererDataRelease(r, data);
            }
            if (p.impl != nullptr) {
                KelRemoteParticipantDestruct(&p);
            }
            to->push_back(&v->layout);
        }
    };
    collect(r->lists->pinned, &pinned);
    collect(r->lists->dynamic, &dynamic);
    collect(r->lists->statics, &statics);
    // One slot for every entry of the three lists: 1 pinned, 3 dynamic and 1 static source give 5
    // slots.
    std::vector<KelAppLayoutSource *> layout(pinned.size() + dynamic.size() + statics.size());
    KelAppLayoutOrderSources(pinned.data(), static_cast<KelUint32>(pinned.size()), dynamic.data(),
                             static_cast<KelUint32>(dynamic.size()), statics.data(),
                             static_cast<KelUint32>(statics.size()), r->dockedShareCount, previewInLayout, layout.data(),
                             &r->order);
    // The list is rebuilt from scratch and takes no references; the pinned, dynamic and static
    // lists keep the records alive.
    r->lists->layoutList.clear();
    for (KelAppLayoutSource *s : layout) {
        // The layout view is the record's first member.
        r->lists->layoutList.push_back(reinterpret_cast<KelAppVideo *>(s));
    }
}

void RendererPhaseGeometry(KelAppRenderer *r) {
    // The locks taken for the tiles are released when this returns, before the preview is raised
    // and the old group is given up.
    KelAfWindowGroup *left = RendererLayTiles(r);
    // Tiles shown or moved may cover a preview sitting on the main window.
    KelAppRendererRaisePreview_(r);
    // The screens the tiles left go (with their windows) once no lock is held.
    if (left != nullptr) {
        KelAppRendererGroupRelease_(r, left);
    }
}

// Lays the tiles out on the current group's screens, after moving them to
// the requested group; returns the reference to the group they left (null
// when they stayed).
KelAfWindowGroup *RendererLayTiles(KelAppRenderer *r) {
    // The locks nest in this order: video lock, record locks by address, layout lock, group lock.
    // Code that needs several of them has to keep to it, or two threads can block each other.
    KelMutexLocker locker(&r->videoLock);
    RendererTileLocks tiles(r);
    KelMutexLocker layout(&r->layoutLock);
    KelAfWindowGroup *left = nullptr;
    KelAfWindowGroup *group;
    {
        // Only this phase changes the current group, under the video lock.
        KelMutexLocker groups(&r->groupLock);
        // On a change the current group's reference moves to left, for the caller to release, and
        // the new current group gets a reference of its own.
        if (r->requestedGroup != r->currentGroup) {
            left = r->currentGroup;
            r->currentGroup = r->requestedGroup;
            ++r->currentGroup->refs;
        }
        group = r->currentGroup;
    }
    if (left != nullptr) {
        // Every tile is moved to the first screen of the new group before the old group can be
        // released, so no tile remains the child of a window that may go away. homes records the
        // parent for RendererTileScreen.
        for (KelUint32 i = 0; i < kelAppLayoutTiles; ++i) {
            KelWindowSetParent(&r->view.tiles[i], &group->windows[0]);
            r->view.homes[i] = &group->windows[0];
        }
    }
    // With nothing to show, the counts are cleared and every tile hidden without asking for a
    // layout. left is still returned, because the caller has to release that reference.
    if (r->order.windowCount == 0) {
        r->view.windowCount = 0;
        r->view.sourceWindowCount = 0;
        for (KelWindow &tile : r->view.tiles) {
            KelWindowHide(&tile);
        }
        return left;
    }
    if (!KelAppRendererViewApplyScreens(&r->view, &r->maker, group->windows, group->windowCount,
                                        r->order.windowCount, r->order.sourceWindowCount, r->preferredCount,
                                        r->options.equalSizeMode, r->forcePreferredToPrimary)) {
        // A missing layout is only logged; the function still returns left so that the reference
        // is not lost.
        KEL_LOG_ERROR(RendererCategory(), "No layout for %u windows", r->order.windowCount);
    }
    return left;
}

// The main window's size snapped to the layout of the tiles in use: a
// top-level window that snaps its own size is resized, a child one asks the
// application through the snap-resize callback.
void RendererPhaseSnap(KelAppRenderer *r) {
    // The inputs are copied under one lock at a time, so the resize at the end runs with none of
    // these locks held.
    KelUint32 windows, preferred;
    {
        KelMutexLocker locker(&r->videoLock);
        windows = r->order.windowCount;
        preferred = r->preferredCount;
    }
    {
        // Full-screen windows keep their size.
        KelMutexLocker locker(&r->groupLock);
        if (r->currentGroup != r->defaultGroup) {
            return;
        }
    }
    KelUint32 width, height;
    {
        KelMutexLocker locker(&r->layoutLock);
        // There is nothing to snap when the window is maximised, when no tile is in use, or when
        // nobody could carry out the resize: the window does not snap itself and no callback is
        // registered.
        if (r->zoomed || (!r->resizable && r->snapResize == nullptr) || windows == 0) {
            return;
        }
        const KelRectangle area = KelWindowGetClientArea(&r->view.main);
        // Clamped before the cast, because a negative extent would become a huge unsigned one: -5
        // gives 0 here, not 4294967291.
        width = static_cast<KelUint32>(std::max(0, KelRectangleGetWidth(&area)));
        height = static_cast<KelUint32>(std::max(0, KelRectangleGetHeight(&area)));
        // No side is being dragged, so both direction arguments are 0, where
        // KelAppRendererSnapResize passes the signs of the change. The limits are a minimum of 125
        // by 0 and a maximum of 10000 by 10000, and both direction flags are off.
        KelLayoutMakerSnapResize(&r->maker, windows, preferred, &width, &height, 0, 0, 125, 0, 10000, 10000, false,
                                 false);
        r->snappedWidth = width;
        r->snappedHeight = height;
    }
    // Done after the layout lock is released: a resize event ends up in RendererOnMainWindowEvent,
    // which takes that lock, and the callback is application code.
    if (r->resizable) {
        KelWindowSetClientArea(&r->view.main, static_cast<KelInt32>(width), static_cast<KelInt32>(height));
    } else if (r->snapResize != nullptr) {
        r->snapResize(r, width, height, r->userData);
    }
}

void RendererPhaseTiles(KelAppRenderer *r) {
    // Filled under the locks and worked through after they are released. Each entry owns a
    // reference, which the loop further down drops.
    std::vector<KelRemoteParticipant> placed;  // participants of the video sources placed in tiles
    {
        KelMutexLocker locker(&r->videoLock);
        RendererTileLocks tiles(r);
        std::vector<KelAppLayoutSource *> layout;
        for (KelAppVideo *v : r->lists->layoutList) {
            layout.push_back(&v->layout);
        }
        std::vector<KelAppLayoutTileChange> changes(layout.size());
        // Works on a copy, because records may have left the layout list since the last ordering.
        // If the order says 5 sources and 4 source windows but 3 records remain, both numbers
        // become 3 here, while r->order stays as it was.
        KelAppLayoutOrder order = r->order;
        order.count = static_cast<KelUint32>(layout.size());
        order.sourceWindowCount = std::min(order.sourceWindowCount, order.count);
        KelAppLayoutAssignTiles(&order, layout.data(), r->view.ranks, r->preferredCount, r->options.equalSizeMode,
                                changes.data());
        // changes, layout and the layout list share one index, so entry i is the same source in
        // all three.
        for (KelUint32 i = 0; i < order.count; ++i) {
            if (changes[i].what == kelAppLayoutTileAssigned || changes[i].what == kelAppLayoutTileMoved) {
                KEL_LOG_INFO(RendererCategory(), "%s shown in window %u", layout[i]->name, changes[i].tile);
            }
            KelAppVideo *v = r->lists->layoutList[i];
            // Only the sources within the source windows count as placed. Window shares are passed
            // over, so their participants are not synchronised on account of the share.
            if (i < order.sourceWindowCount && !v->layout.windowShare) {
                KelRemoteParticipant p{nullptr};
                KelRemoteSourceGetParticipant(&v->source, &p);
                if (p.impl != nullptr) {
                    placed.push_back(p);
                }
            }
        }
    }
    // The self-view tile after the source tiles shows the camera as it comes.
    if (const KelUint32 self = r->view.sourceWindowCount; self < kelAppLayoutTiles) {
        // Source tiles come first, so with 3 source windows tiles 0 to 2 show sources and tile 3
        // is set up here. When the source windows use up every tile there is no such tile and the
        // step is skipped.
        KelWindowSetImageScaling(&r->view.tiles[self], KEL_WINDOW_SCALING_FILL);
        KelWindowSetSharpenLevel(&r->view.tiles[self], 0);
        KelWindowSetRenderDelay(&r->view.tiles[self], 0);
    }
    // The placed pictures play in step with their participants' audio.
    for (KelRemoteParticipant &p : placed) {
        // The last argument is false here, while RendererSynchronize passes true on the media
        // path. A failure is only logged and the other participants are still handled.
        if (!KelAppRendererSynchronizeAudioVideo_(r, &p, false)) {
            KEL_LOG_INFO(RendererCategory(), "Failed apply video delay to avoid lip sync");
        }
        KelRemoteParticipantDestruct(&p);
    }
    bool labels;
    {
        KelMutexLocker locker(&r->labelLock);
        // The flag is copied so that KelAppRendererSetLabels_ runs without the label lock held by
        // this function.
        labels = r->labelsEnabled;
    }
    if (labels) {
        KelAppRendererSetLabels_(r);
    }
}

// Runs the phases named in mask, in a fixed order whatever bits are set. The order comes first
// because the snap, geometry and tile phases read the counts it leaves. The snap precedes the
// geometry so that tiles are laid out for the snapped size, and the geometry precedes the tiles so
// that sources are assigned to windows already laid out.
void RendererPhases(void *user, KelUint32 mask) {
    auto *r = static_cast<KelAppRenderer *>(user);
    if ((mask & kelAppUpdateSourceOrder) != 0) {
        RendererPhaseOrder(r);
    }
    if ((mask & kelAppUpdateSnap) != 0) {
        RendererPhaseSnap(r);
    }
    if ((mask & kelAppUpdateGeometry) != 0) {
        RendererPhaseGeometry(r);
    }
    if ((mask & kelAppUpdateTiles) != 0) {
        RendererPhaseTiles(r);
    }
    if ((mask & kelAppUpdateResources) != 0) {
        KelAppRendererPhaseResources_(r);
    }
}

// ---- window events ----
void RendererForward(KelAppRenderer *r, KelInt32 event, void *data, const KelAppRendererEventParams &params) {
    if (r->eventCallback != nullptr) {
        r->eventCallback(r, event, data, &params, r->userData);
    }
}

void RendererOnMainWindowEvent(KelWindow *, KelInt32 event, void *data, void *user) {
    auto *r = static_cast<KelAppRenderer *>(user);
    if (event == 0) {
        const auto *resize = static_cast<const KelWindowResizeParams *>(data);
        // An event without resize data counts as a finished resize.
        const bool complete = resize == nullptr || resize->complete;
        if (resize != nullptr) {
            KelMutexLocker locker(&r->layoutLock);
            // RendererPhaseSnap reads this and leaves a maximised window's size alone.
            r->zoomed = resize->maximized;
        }
        KelAppRendererRepositionPreview_(r);
        RendererCalcNumPreferred(r);
        // While the size is still changing only the geometry is redone; tiles and resources follow
        // once it is complete. The snap phase is in neither mask, since it would set the window's
        // size again in answer to a resize.
        KelAppRendererUpdate(r, complete ? kelAppUpdateGeometry | kelAppUpdateTiles | kelAppUpdateResources
                                         : kelAppUpdateGeometry);
        KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update");
    } else if (event >= 2 && event <= 8) {
        RendererForward(r, event, data, KelAppRendererEventParams{1, 0, 0, 0, nullptr});
    } else if (event == KEL_WINDOW_EVENT_ANIMATION_TIMER) {
        KelAppRendererDrawBackground(r, &r->view.main);
    }
}

// The screen a tile is on: whether it is a full-screen one, and its index
// in the current group (0 when the tile's parent is not there).
KelAppRendererEventParams RendererTileScreen(KelAppRenderer *r, KelWindow *tile) {
    // The defaults stand for a tile that cannot be matched: the monitor stays 0 unless the loop
    // finds the tile's parent among the current group's windows.
    KelAppRendererEventParams params{1, 0, 0, 0, nullptr};
    KelMutexLocker locker(&r->groupLock);
    const KelAfWindowGroup *group = r->currentGroup;
    params.fullScreen = group != r->defaultGroup;
    for (KelUint32 i = 0; i < group->windowCount; ++i) {
        // The range test comes before the subtraction that yields the tile's index. If tile is
        // &tiles[2] and homes[2] is &windows[1], the monitor is 1. homes is loaded atomically
        // because RendererLayTiles writes it after it has left the group lock.
        if (tile >= r->view.tiles && tile < r->view.tiles + kelAppLayoutTiles &&
            &group->windows[i] == r->view.homes[tile - r->view.tiles].load()) {
            params.monitor = i;
        }
    }
    return params;
}

// Events 3 and 4 go to the application with just the screen data. Events 5 to 8 are matched to the
// source shown in the tile as well. Others are ignored.
void RendererOnChildWindowEvent(KelWindow *window, KelInt32 event, void *data, void *user) {
    auto *r = static_cast<KelAppRenderer *>(user);
    KelAppRendererEventParams params = RendererTileScreen(r, window);
    if (event == 3 || event == 4) {
        RendererForward(r, event, data, params);
    } else if (event >= 5 && event <= 8) {
        // The windows lie in one array, so the pointer difference is the tile number to compare
        // with each record's static and dynamic tile.
        const auto tile = static_cast<KelUint32>(window - r->view.tiles);
        KelAppVideo *found = nullptr;
        {
            KelMutexLocker locker(&r->videoLock);
            for (KelAppVideo *v : r->lists->layoutList) {
                KelMutexLocker vl(&v->lock);
                if (v->layout.staticTile == tile || v->layout.dynamicTile == tile) {
                    found = v;
                    // This reference keeps the record alive through the callback below, which runs
                    // without the video lock.
                    ++v->refs;
                    break;
                }
            }
        }
        // The application sees the pointer in the main window's coordinates.
        KelWindowMouseParams mouse{};
        if (data != nullptr) {
            // The event is changed in a local copy and the original stays as it came. A pointer at
            // (10, 5) in a tile placed at (320, 180) is reported as (330, 185). The copy lives
            // only until this function returns.
            mouse = *static_cast<const KelWindowMouseParams *>(data);
            const KelRectangle origin = KelWindowGetPosition(window);
            mouse.x += origin.minX;
            mouse.y += origin.minY;
            data = &mouse;
        }
        // item is 2 when a source was found in the tile and 1 when the tile is empty.
        // params.source points into the record, so the application can count on it only during the
        // callback.
        params.item = found != nullptr ? 2 : 1;
        params.source = found != nullptr ? &found->source : nullptr;
        RendererForward(r, event, data, params);
        if (found != nullptr) {
            RendererVideoRelease(r, found);
        }
    }
}

// ---- the hooks on the local participant ----
void RendererHookJoined(KelLocalParticipant *lp, KelRemoteParticipant *p, void *) {
    // The renderer is read back from the local participant, where RendererInstallHooks stored it.
    // When none is stored the event is dropped; the other hooks that do work test for this in the
    // same way.
    if (KelAppRenderer *r = RendererOf(lp)) {
        KelAppRendererOnRemoteParticipantJoined_(r, p);
    }
}
void RendererHookLeft(KelLocalParticipant *lp, KelRemoteParticipant *p, void *) {
    if (KelAppRenderer *r = RendererOf(lp)) {
        KelAppRendererOnRemoteParticipantLeft_(r, p);
    }
}
// Registered along with the others, but an updated participant needs no work in the renderer.
void RendererHookUpdated(KelLocalParticipant *, KelRemoteParticipant *, void *) {}
void RendererHookSourceAdded(KelLocalParticipant *lp, KelRemoteParticipant *p, KelRemoteSource *s, void *) {
    if (KelAppRenderer *r = RendererOf(lp)) {
        KelAppRendererOnRemoteSourceAdded_(r, p, s);
    }
}
void RendererHookSourceRemoved(KelLocalParticipant *lp, KelRemoteParticipant *p, KelRemoteSource *s, void *) {
    if (KelAppRenderer *r = RendererOf(lp)) {
        KelAppRendererOnRemoteSourceRemoved_(r, p, s);
    }
}
void RendererHookSelection(KelLocalParticipant *lp, KelRemoteParticipant *participants, const KelUint32 *oldPositions,
                           const KelUint32 *newPositions, KelUint32 changes, KelUint32 selectedCount, void *) {
    if (KelAppRenderer *r = RendererOf(lp)) {
        KelAppRendererOnSelectionChange_(r, participants, oldPositions, newPositions, changes, selectedCount);
    }
}
void RendererHookMedia(KelLocalParticipant *lp, KelRemoteSource *s, KelMediaFrame *frame, void *) {
    if (KelAppRenderer *r = RendererOf(lp)) {
        KelAppRendererOnReceivedMedia_(r, s, frame);
    }
}

void RendererHookDecoderCreated(KelLocalParticipant *lp, KelRemoteSource *, KelDecoder *decoder, void *) {
    if (KelAppRenderer *r = RendererOf(lp)) {
        KelAppRendererOnDecoderCreated_(r, decoder);
    }
}

// Stores the participant, its local participant and its audio processing object, then registers
// the hooks. The construction and KelAppRendererAttachParticipant_ share it. Without a local
// participant only the pointers are stored and no hook is registered.
void RendererInstallHooks(KelAppRenderer *r, KelAppParticipant *participant) {
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(participant);
    {
        // The resource hooks read the attachment under the resource lock.
        KelAppRendererResourcesLocker locker(&r->resources);
        r->participant = participant;
        r->localParticipant = lp;
    }
    r->aes = KelAppParticipantGetAudioAes(participant);
    {
        KelMutexLocker locker(&r->playback.lock);
        // The playback has its own copy of the pointer under its own lock, so both copies have to
        // be changed together, as KelAppRendererDetachParticipant_ also does.
        r->playback.aes = r->aes;
    }
    if (lp == nullptr) {
        return;
    }
    // Set before any callback is registered, because a hook that finds no renderer here ignores
    // its event.
    KelLocalParticipantSetAppRenderer_(lp, r);
    KelLocalParticipantRegisterDecoderCreatedCallback(lp, RendererHookDecoderCreated);
    KelLocalParticipantRegisterReceivedMediaCallback(lp, RendererHookMedia);
    KelLocalParticipantRegisterSelectionChangeCallback(lp, RendererHookSelection);
    KelLocalParticipantRegisterParticipantAddedCallback(lp, RendererHookJoined);
    KelLocalParticipantRegisterParticipantRemovedCallback(lp, RendererHookLeft);
    KelLocalParticipantRegisterParticipantUpdatedCallback(lp, RendererHookUpdated);
    KelLocalParticipantRegisterSourceAddedCallback(lp, RendererHookSourceAdded);
    KelLocalParticipantRegisterSourceRemovedCallback(lp, RendererHookSourceRemoved);
    KelLocalParticipantEnableAutoRecvBandwidth(lp);
    KelLocalParticipantSetSelfViewPolicy(lp, 2);
}

// A video source of this participant sits in a static tile of the layout
// (pinned or static), found by the participant's URI.
bool RendererPinnedInStaticTile(KelAppRenderer *r, const KelRemoteParticipant *p) {
    // Without a URI there is nothing to compare, so the participant counts as not pinned.
    const KelUri *uri = KelRemoteParticipantGetUri(p);
    if (uri == nullptr) {
        return false;
    }
    KelMutexLocker locker(&r->videoLock);
    const auto count = static_cast<KelUint32>(r->lists->layoutList.size());
    for (KelUint32 i = 0; i < count; ++i) {
        KelAppVideo *v = r->lists->layoutList[i];
        // i is the position in the layout list, and r->order decides whether that position is a
        // static one. Dynamic positions and window shares are passed over.
        if (v->layout.windowShare || !KelAppLayoutIsStaticPosition(&r->order, i)) {
            continue;
        }
        bool inStaticTile;
        {
            KelMutexLocker vl(&v->lock);
            inStaticTile = v->layout.staticTile != kelAppLayoutNoTile;
        }
        KelRemoteParticipant owner{nullptr};
        KelRemoteSourceGetParticipant(&v->source, &owner);
        if (owner.impl == nullptr) {
            continue;
        }
        const KelUri *ownerUri = KelRemoteParticipantGetUri(&owner);
        // ownerUri comes from owner, so the comparison is finished before owner is destructed. Two
        // participants without a URI never match.
        const bool same = inStaticTile && ownerUri != nullptr && KelUriEqual(ownerUri, uri);
        KelRemoteParticipantDestruct(&owner);
        if (same) {
            return true;
        }
    }
    return false;
}

// The automatic preferred count from the layout as the last source order
// left it; true when it changed.
bool RendererCalcNumPreferred(KelAppRenderer *r) {
    KelMutexLocker locker(&r->videoLock);
    // With a fixed count nothing is calculated and the result is false, as for an unchanged count.
    // Construction turns the automatic mode on when it is given -1.
    if (!r->autoPreferred) {
        return false;
    }
    std::vector<KelAppLayoutSource *> layout;
    for (KelAppVideo *v : r->lists->layoutList) {
        layout.push_back(&v->layout);
    }
    KelAppLayoutOrder order = r->order;
    // The list may have become shorter since the order was made, so the copied order gets the
    // number of records really listed.
    order.count = static_cast<KelUint32>(layout.size());
    const KelUint32 count = KelAppLayoutCalcNumPreferred(
        &order, layout.data(), static_cast<KelInt64>(KelTimeGetCurrentMonotonicTime()));
    if (count == r->preferredCount) {
        return false;
    }
    r->preferredCount = count;
    KEL_LOG_INFO(RendererCategory(), "Auto num preferred = %u", count);
    return true;
}

// The media path's synchronisation of the frame's participant (at most once in 3 s).
void RendererSynchronize(KelAppRenderer *r, KelRemoteSource *source) {
    KelRemoteParticipant p{nullptr};
    KelRemoteSourceGetParticipant(source, &p);
    if (p.impl == nullptr) {
        return;
    }
    if (!KelAppRendererSynchronizeAudioVideo_(r, &p, true)) {
        KEL_LOG_INFO(RendererCategory(), "Failed to apply video delay to avoid lip sync");
    }
    KelRemoteParticipantDestruct(&p);
}

// A null participant gives the empty string, so the log calls can use this for a participant that
// may be absent.
const char *RendererName(const KelRemoteParticipant *p) { return p != nullptr ? KelRemoteParticipantGetName(p) : ""; }

}  // namespace

namespace {

// The common construction; parentView null: a top-level window of width × height.
KelAppRenderer *RendererConstruct(KelAppRenderer *renderer, void *parentView, const KelRectangle *rect,
                                  KelInt32 width, KelInt32 height, const KelAppRenderer2dLayoutOptions *options,
                                  KelUint32 maxParticipants, KelInt32 preferredParticipants,
                                  KelResourceMonitor *monitor, KelAppRendererRenderInfoCallback renderInfo,
                                  KelAppParticipant *participant, void *userData, KelAllocator *allocator) {
    KelAppRenderer *r = renderer;
    // The plain fields are set first, so that the parts built further down, which are given r, do
    // not see them uninitialised.
    r->order = KelAppLayoutOrder{};
    r->dockedShareCount = 0;
    r->pinnedCount = 0;
    r->pinnedParticipantSelected = false;
    r->conferenceMode = false;
    r->participant = nullptr;
    r->localParticipant = nullptr;
    r->aes = nullptr;
    r->participantAdded = nullptr;
    r->participantRemoved = nullptr;
    r->sourceAdded = nullptr;
    r->sourceRemoved = nullptr;
    r->windowShareAdded = nullptr;
    r->windowShareRemoved = nullptr;
    r->eventCallback = nullptr;
    r->renderInfo = renderInfo;
    r->cpuUsageChange = nullptr;
    r->resourceCheckPosted = false;
    r->interpolation = false;
    r->forcePreferredToPrimary = false;
    r->floatingShare = false;
    r->lists = new (std::nothrow) KelAppRendererLists;
    if (r->lists == nullptr) {
        KEL_LOG_ERROR(RendererCategory(), "KelAllocatorAllocate() returned error!");
        // Nothing else has been constructed at this point, so there is nothing to undo.
        return nullptr;
    }
    r->allocator = allocator;
    r->userData = userData;
    // Never more than the selection has slots for, whatever the caller asks.
    r->maxParticipants = std::min<KelUint32>(maxParticipants, kelAppSelectionSlots);
    r->participantLimit = r->maxParticipants;
    // -1 asks for the automatic count, which starts at 0. 3 gives a fixed count of 3, and another
    // negative value such as -2 gives a fixed count of 0.
    r->autoPreferred = preferredParticipants == -1;
    r->preferredCount = preferredParticipants < 0 ? 0 : static_cast<KelUint32>(preferredParticipants);
    KelAppRenderer2dLayoutOptionsConstructCopy(&r->options, options);
    KelAppRendererSelectionConstruct(&r->selection);
    r->speaker = nullptr;
    r->zoomed = false;
    // Only a top-level window with snapping turned on resizes itself. A child window relies on the
    // snap-resize callback instead.
    r->resizable = parentView == nullptr && options->sizeSnappingMode;
    r->snapResize = nullptr;
    r->snappedWidth = static_cast<KelUint32>(std::max(0, width));
    r->snappedHeight = static_cast<KelUint32>(std::max(0, height));
    r->labelsEnabled = false;
    snprintf(r->overlayText, sizeof r->overlayText, "%s", "Self View");
    memset(r->overlayTextColour, 250, 3);
    memset(r->overlayBackColour, 50, 3);
    r->hasSystemFont = false;
    // Counts the parts constructed so far, so that a failure can undo exactly those. A new part
    // needs a ++step here and a matching line below, with every later threshold moved up by one.
    int step = 0;
    // The chain stops at the first part that fails. ++step is never zero here, so it only counts
    // and does not end the chain.
    bool ok = KelMutexConstruct(&r->labelLock) != nullptr && ++step &&
              KelMutexConstruct(&r->speakerLock) != nullptr && ++step &&
              KelMutexConstruct(&r->videoLock) != nullptr && ++step &&
              KelMutexConstruct(&r->participantDataLock) != nullptr && ++step &&
              KelMutexConstruct(&r->selectionLock) != nullptr && ++step &&
              KelMutexConstruct(&r->layoutLock) != nullptr && ++step &&
              KelLayoutMakerConstruct(&r->maker, options->aspectWidth, options->aspectHeight,
                                      options->maxHorizontalCropPercentage, options->maxVerticalCropPercentage,
                                      options->equalSizeMode, options->strictMode, options->sizeSnappingMode,
                                      allocator) != nullptr &&
              ++step && KelAppRendererUpdaterConstruct(&r->updater, RendererPhases, r) != nullptr && ++step &&
              KelAppAudioPlaybackConstruct(&r->playback, nullptr, allocator) != nullptr && ++step &&
              KelAppRendererPreviewBuild_(r) && ++step &&
              KelAppRendererViewConstructIn(&r->view, parentView, rect, width, height, RendererOnMainWindowEvent,
                                            RendererOnChildWindowEvent, r, allocator) != nullptr &&
              ++step && KelAppRendererResourcesBuild_(r, monitor) && ++step;
    // Undoes the parts in reverse order of construction. If the playback fails, step is 8: the
    // updater (step > 7), the layout maker and the six locks are destructed, while the playback
    // (step > 8) and all that follows it are not touched.
    if (!ok) {
        if (step > 10) KelAppRendererViewDestruct(&r->view);
        if (step > 9) KelAppRendererPreviewDestruct_(r);
        if (step > 8) KelAppAudioPlaybackDestruct(&r->playback);
        if (step > 7) KelAppRendererUpdaterDestruct(&r->updater);
        if (step > 6) KelLayoutMakerDestruct(&r->maker);
        if (step > 5) KelMutexDestruct(&r->layoutLock);
        if (step > 4) KelMutexDestruct(&r->selectionLock);
        if (step > 3) KelMutexDestruct(&r->participantDataLock);
        if (step > 2) KelMutexDestruct(&r->videoLock);
        if (step > 1) KelMutexDestruct(&r->speakerLock);
        if (step > 0) KelMutexDestruct(&r->labelLock);
        delete r->lists;
        return nullptr;
    }
    // Media flow only once a join starts the renderer.
    KelAppRendererViewStop(&r->view);
    if (participant != nullptr) {
        // The hooks come last, because the engine may call them from the moment they are
        // registered and they use the parts built above.
        RendererInstallHooks(r, participant);
    }
    return r;
}

}  // namespace

KelAppRenderer *KelAppRendererConstruct(KelAppRenderer *renderer, KelInt32 width, KelInt32 height,
                                        const KelAppRenderer2dLayoutOptions *options, KelUint32 maxParticipants,
                                        KelInt32 preferredParticipants, KelResourceMonitor *monitor,
                                        KelAppRendererRenderInfoCallback renderInfo, KelAppParticipant *participant,
                                        void *userData, KelAllocator *allocator) {
    return RendererConstruct(renderer, nullptr, nullptr, width, height, options, maxParticipants,
                             preferredParticipants, monitor, renderInfo, participant, userData, allocator);
}

KelAppRenderer *KelAppRendererConstructChild(KelAppRenderer *renderer, void *parentView, const KelRectangle *rect,
                                             const KelAppRenderer2dLayoutOptions *options, KelUint32 maxParticipants,
                                             KelInt32 preferredParticipants, KelResourceMonitor *monitor,
                                             KelAppRendererRenderInfoCallback renderInfo,
                                             KelAppParticipant *participant, void *userData,
                                             KelAllocator *allocator) {
    // Both are required, because a null parentView would make RendererConstruct build a top-level
    // window. Nothing in renderer has been touched on this path.
    if (parentView == nullptr || rect == nullptr) {
        return nullptr;
    }
    return RendererConstruct(renderer, parentView, rect, KelRectangleGetWidth(rect), KelRectangleGetHeight(rect),
                             options, maxParticipants, preferredParticipants, monitor, renderInfo, participant,
                             userData, allocator);
}

// Tears the renderer down in an order that matters. The view is stopped first, so that
// KelAppRendererOnReceivedMedia_ refuses further frames. Windows, preview and resources go before
// the records, and the locks are destructed near the end because the earlier steps still take
// them.
void KelAppRendererDestruct(KelAppRenderer *r) {
    KelAppRendererViewStop(&r->view);
    KelAppRendererSetSpeakers(r, nullptr, false, 0);
    KelAppRendererPreviewDestruct_(r);
    KelAppRendererViewDestruct(&r->view);
    KelAppRendererResourcesDestruct(&r->resources);
    {
        KelMutexLocker locker(&r->selectionLock);
        KelAppRendererSelectionDestruct(&r->selection);
    }
    // Holds bare pointers, so it is emptied before the lists below drop the references that keep
    // the records alive.
    r->lists->layoutList.clear();
    RendererReleaseList(r, &r->lists->pinned);
    RendererReleaseList(r, &r->lists->dynamic);
    RendererReleaseList(r, &r->lists->statics);
    KelAppAudioPlaybackDestruct(&r->playback);
    KelAppRendererUpdaterDestruct(&r->updater);
    KelLayoutMakerDestruct(&r->maker);
    KelMutexDestruct(&r->layoutLock);
    KelMutexDestruct(&r->selectionLock);
    KelMutexDestruct(&r->participantDataLock);
    KelMutexDestruct(&r->videoLock);
    KelMutexDestruct(&r->speakerLock);
    // The font exists only when this flag is set; construction starts with it false.
    if (r->hasSystemFont) {
        KelFontDestruct(&r->systemFont);
    }
    KelMutexDestruct(&r->labelLock);
    delete r->lists;
}

KelBool KelAppRendererCalcNumPreferred(KelAppRenderer *r) { return RendererCalcNumPreferred(r); }

void KelAppRendererStart(KelAppRenderer *r) { KelAppRendererViewStart(&r->view); }
// Reset and Stop do the same: they stop the view and leave the source lists, pins and attached
// participant as they are, so KelAppRendererStart can carry on from there.
void KelAppRendererReset(KelAppRenderer *r) { KelAppRendererViewStop(&r->view); }
void KelAppRendererStop(KelAppRenderer *r) { KelAppRendererViewStop(&r->view); }

KelBool KelAppRendererAttachParticipant_(KelAppRenderer *r, KelAppParticipant *participant) {
    // One participant at a time: the current one has to be detached first, and a refused call
    // changes nothing.
    if (r->participant != nullptr) {
        return false;
    }
    RendererInstallHooks(r, participant);
    // r->aes was set by RendererInstallHooks just above, so this resets the object of the new
    // participant.
    if (r->aes != nullptr) {
        KelAudioAESReset(r->aes);
    }
    return true;
}

void KelAppRendererOnDecoderCreated_(KelAppRenderer *r, KelDecoder *decoder) {
    // Interpolation is set on a decoder when it is created, and only while the switch is on.
    if (!r->interpolation || decoder == nullptr) {
        return;
    }
    const char *mime = KelMediaGetCodecMimeTypeCStr(&decoder->media);
    // An exact, case-sensitive match, so a decoder with another MIME type or with none is left
    // alone.
    if (mime != nullptr && strcmp(mime, "H264-SVC") == 0) {
        KelH264SvcDecoderSetInterpolationType(decoder, 1);
    }
}

// Takes effect for decoders created from now on; existing decoders are not changed.
void KelAppRendererEnableInterpolation_(KelAppRenderer *r, KelBool on) { r->interpolation = on; }
// This setting and the next are accepted and have no effect.
void KelAppRendererSetDirectXVsyncPolling_(KelAppRenderer *, KelBool) {}
void KelAppRendererSetDirectXCpuColorConversion_(KelAppRenderer *, KelBool) {}

void KelAppRendererRegisterSnapResizeCallback(KelAppRenderer *r, KelAppRendererSnapResizeCallback fn) {
    // RendererPhaseSnap tests the callback under the same lock.
    KelMutexLocker locker(&r->layoutLock);
    r->snapResize = fn;
}

// Snaps a size proposed during a resize, written back through width and height, and returns the
// new height. When no tile is in use it returns 0 and leaves the proposal unchanged.
KelUint32 KelAppRendererSnapResize(KelAppRenderer *r, KelUint32 *width, KelUint32 *height, KelUint32 currentWidth,
                                   KelUint32 currentHeight, KelUint32 minWidth, KelUint32 minHeight,
                                   KelUint32 maxWidth, KelUint32 maxHeight, KelUint32 direction) {
    KelUint32 windows, preferred;
    {
        KelMutexLocker locker(&r->videoLock);
        windows = r->order.windowCount;
        preferred = r->preferredCount;
    }
    if (windows == 0) {
        return 0;
    }
    // The side being dragged grows or shrinks the way the proposal moved it.
    const auto sign = [](KelUint32 proposed, KelUint32 current) {
        // Compares instead of subtracting, because the values are unsigned and 600 - 640 would
        // wrap. 800 proposed against 640 gives 1, 600 against 640 gives -1, and equal sizes give
        // 0.
        return proposed > current ? 1 : proposed < current ? -1 : 0;
    };
    KelMutexLocker locker(&r->layoutLock);
    // direction sets at most one of the last two flags: 0 the first, 1 the second, and any other
    // value neither.
    KelLayoutMakerSnapResize(&r->maker, windows, preferred, width, height, sign(*width, currentWidth),
                             sign(*height, currentHeight), minWidth, minHeight, maxWidth, maxHeight, direction == 0,
                             direction == 1);
    r->snappedWidth = *width;
    r->snappedHeight = *height;
    return *height;
}

// Forgets the participant and clears what the tiles last drew. False means that none was attached.
// Both copies of the audio processing pointer are cleared, so that the playback does not keep
// using an object of the former participant.
KelBool KelAppRendererDetachParticipant_(KelAppRenderer *r) {
    if (r->participant == nullptr) {
        return false;
    }
    {
        // The resource hooks read the attachment under this lock, so a hook that gets the lock
        // after this block finds null.
        KelAppRendererResourcesLocker locker(&r->resources);
        r->participant = nullptr;
        r->localParticipant = nullptr;
        KelAppRendererResourcesWaitForSend_(&r->resources);
    }
    r->aes = nullptr;
    {
        KelMutexLocker locker(&r->playback.lock);
        r->playback.aes = nullptr;
    }
    // Only tiles that ever drew need clearing. The others hold no graphics
    // context yet: a clear would build one for each of them, all at once,
    // just before the renderer is usually destroyed.
    for (KelWindow &tile : r->view.tiles) {
        if (KelWindowHasQueuedDrawing_(&tile)) {
            KelWindowClear(&tile);
        }
    }
    return true;
}

void KelAppRendererOnConnected_(KelAppRenderer *r, KelBool conferenceMode) {
    // The first resource check comes one interval after the connection.
    KelAppRendererResourcesOnConnected(&r->resources, static_cast<KelInt64>(KelTimeGetCurrentMonotonicTime()));
    // Read when a source is added. Outside conference mode audio is shown at once and video goes
    // to a static tile; in conference mode a video waits for the participant's selection.
    r->conferenceMode = conferenceMode;
}

void KelAppRendererOnJoined_(KelAppRenderer *r) {
    if (r->localParticipant == nullptr) {
        return;
    }
    // The call is given one byte less than the array has. The last byte therefore stays 0 and the
    // caption text is terminated even if the identifier fills the rest.
    char id[257] = {};
    if (KelLocalParticipantGetConferenceId(r->localParticipant, id, sizeof id - 1)) {
        KelWindowSetCaption(&r->view.main, id);
    }
    KelAppRendererRequestSelectedListSize_(r);
    KelLocalParticipantSetNumberOfLoudestSpeakers(r->localParticipant, 3);
}

// Puts the caption, resource state and layout back for the next call. The pinned, dynamic and
// static lists are not emptied here; a record leaves them when its source is removed or the
// renderer is destructed.
void KelAppRendererOnLeft_(KelAppRenderer *r) {
    KelWindowSetCaption(&r->view.main, "Conference");
    {
        KelAppRendererResourcesLocker locker(&r->resources);
        KelLocalParticipant *lp = r->localParticipant;
        // Without a local participant there is no bandwidth to read, so 0 is passed together with
        // the false flag.
        KelAppRendererResourcesOnLeft(&r->resources, lp != nullptr,
                                      lp != nullptr ? KelLocalParticipantGetMaxReceiveBandwidth(lp) : 0);
    }
    KelMutexLocker locker(&r->videoLock);
    // Holds the locks of the shown records while the layout is emptied, so a frame being drawn
    // finishes first. The locks are released from the guard's own copy, which is why clearing the
    // layout list below does not disturb them.
    RendererTileLocks tiles(r);
    r->lists->layoutList.clear();
    r->order = KelAppLayoutOrder{};
    r->view.sourceWindowCount = 0;
    r->view.windowCount = 0;
    r->floatingShare = false;
    r->view.allowLetterBox = true;
    r->pinnedCount = 0;
    r->pinnedParticipantSelected = false;
}

// A null function turns a callback off, here and in the registrations below, because the pointer
// is tested before each call.
void KelAppRendererRegisterParticipantAddedCallback(KelAppRenderer *r, KelAppRendererParticipantCallback fn) {
    r->participantAdded = fn;
}
void KelAppRendererRegisterParticipantRemovedCallback(KelAppRenderer *r, KelAppRendererParticipantCallback fn) {
    r->participantRemoved = fn;
}
void KelAppRendererRegisterParticipantRemoteSourceAddCallback(KelAppRenderer *r, KelAppRendererSourceCallback fn) {
    r->sourceAdded = fn;
}
void KelAppRendererRegisterParticipantRemoteSourceRemovedCallback(KelAppRenderer *r,
                                                                  KelAppRendererSourceCallback fn) {
    r->sourceRemoved = fn;
}
// With no function registered a new window share is docked. Otherwise the function's return value
// is the mode the share gets.
void KelAppRendererRegisterWindowShareAddedCallback(KelAppRenderer *r, KelAppRendererWindowShareAddedCallback fn) {
    r->windowShareAdded = fn;
}
void KelAppRendererRegisterWindowShareRemovedCallback(KelAppRenderer *r,
                                                      KelAppRendererWindowShareRemovedCallback fn) {
    r->windowShareRemoved = fn;
}
void KelAppRendererRegisterEventCallback(KelAppRenderer *r, KelAppRendererEventCallback fn) { r->eventCallback = fn; }
void KelAppRendererUpdate(KelAppRenderer *r, KelUint32 mask) { KelAppRendererUpdaterRun(&r->updater, mask); }

// Moves a source to another mode: its record changes lists, a floating window is made or given up,
// and the whole layout is updated. The floating window is returned only when this call made one.
// Null can also mean an unknown source, an unchanged mode, a failure or simply another mode.
KelFloatingWindow *KelAppRendererSetVideoMode(KelAppRenderer *r, KelRemoteSource *source, KelUint32 mode) {
    if (mode > kelAppVideoModeFloating) {
        return nullptr;
    }
    KelAppVideo *v = nullptr;
    {
        KelMutexLocker locker(&r->videoLock);
        // The lookup and the new reference share one hold of the video lock, because
        // KelAppRendererOnRemoteSourceRemoved_ detaches the record under that lock.
        v = RendererVideoOf(source);
        if (v == nullptr) {
            return nullptr;
        }
        ++v->refs;
    }
    KelUint32 old, frameWidth, frameHeight;
    {
        KelMutexLocker vl(&v->lock);
        old = v->mode;
        frameWidth = v->layout.frameWidth;
        frameHeight = v->layout.frameHeight;
    }
    if (mode == old) {
        RendererVideoRelease(r, v);
        return nullptr;
    }
    KelFloatingWindow *made = nullptr;
    if (mode == kelAppVideoModeFloating) {
        // Made before anything is changed and without a lock held here. If it fails, the record
        // keeps its old mode and lists.
        made = KelAppRendererFloatingCreate_(r, source, frameWidth, frameHeight);
        if (made == nullptr) {
            RendererVideoRelease(r, v);
            return nullptr;
        }
    }
    KelFloatingWindow *left = nullptr;
    {
        // Mode, tiles and floating window change in one hold of the record lock. A frame reads the
        // floating window under that lock, so it goes either to the old place or to the new one.
        KelMutexLocker vl(&v->lock);
        v->mode = mode;
        v->layout.staticTile = kelAppLayoutNoTile;
        v->layout.dynamicTile = kelAppLayoutNoTile;
        if (old == kelAppVideoModeFloating) {
            // Only taken out here. The window is released further down, after the record lock has
            // been left.
            left = v->floating;
            v->floating = nullptr;
        }
        if (made != nullptr) {
            v->floating = made;
        }
    }
    const bool share = v->layout.windowShare;
    // Takes the record out of the list of its old mode. A docked video is not handled here,
    // because its place in the dynamic list depends on the participant's selection.
    if (old == kelAppVideoModeStatic) {
        RendererListRemove(r, &r->lists->statics, v);
    } else if (old == kelAppVideoModePinned) {
        RendererListRemove(r, &r->lists->pinned, v);
    } else if (old == kelAppVideoModeDocked && share) {
        RendererListRemove(r, &r->lists->dynamic, v);
    }
    // Only hiding a source and docking a share make a request to the engine here. A video that is
    // pinned or made static just changes lists.
    if (mode == kelAppVideoModeHidden) {
        KelRemoteSourceHide(source);
    } else if (mode == kelAppVideoModeDocked && share) {
        RendererListAdd(r, &r->lists->dynamic, v);
        KelRemoteSourceShowAuto(source);
    } else if (mode == kelAppVideoModePinned) {
        RendererListAdd(r, &r->lists->pinned, v);
    } else if (mode == kelAppVideoModeStatic) {
        RendererListAdd(r, &r->lists->statics, v);
    }
    // inDynamicList says that the participant is selected, even while the video is hidden. Hiding
    // takes such a video out of the dynamic list and leaving hidden mode puts it back. Going from
    // docked to static keeps the dynamic entry, so the record is then in two lists.
    if (!share && v->inDynamicList) {
        if (mode == kelAppVideoModeHidden) {
            RendererListRemove(r, &r->lists->dynamic, v);
        } else if (old == kelAppVideoModeHidden) {
            RendererListAdd(r, &r->lists->dynamic, v);
        }
    }
    RendererVideoRelease(r, v);
    if (left != nullptr) {
        KelAppRendererFloatingRelease_(r, left);
    }
    RendererCalcNumPreferred(r);
    KelAppRendererUpdate(r, kelAppUpdateAll);
    KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update");
    // Docked shares take a tile from the selected participants, so a share's change of mode calls
    // for a new list size.
    if (share) {
        KelAppRendererRequestSelectedListSize_(r);
    }
    return made;
}

// Pins or unpins a video source, counting the pins and remembering whether a pinned participant
// was also selected. False means the source is no video, has no record or is already in this mode.
KelBool KelAppRendererPinVideo(KelAppRenderer *r, KelRemoteSource *source, KelUint32 mode) {
    if (KelRemoteSourceGetType(source) != KEL_SOURCETYPE_VIDEO) {
        return false;
    }
    KelAppVideo *v = nullptr;
    KelUint32 old;
    {
        KelMutexLocker locker(&r->videoLock);
        v = RendererVideoOf(source);
        if (v == nullptr) {
            return false;
        }
        // The mode is compared and replaced in one hold of both locks, so of two equal calls at
        // the same time only one goes on. No reference has been taken on the paths that return
        // false.
        KelMutexLocker vl(&v->lock);
        old = v->mode;
        if (old == mode) {
            return false;
        }
        ++v->refs;
        v->mode = mode;
    }
    bool pinnedChanged = false;
    bool hide = false;
    {
        KelMutexLocker locker(&r->videoLock);
        if (old == kelAppVideoModePinned) {
            const bool listed = RendererListRemove(r, &r->lists->pinned, v);
            if (r->pinnedCount != 0) {
                --r->pinnedCount;
                pinnedChanged = true;
            }
            // An unpinned video is hidden unless a selection arrived while it was pinned, for then
            // it may still have to be shown as a dynamic source.
            hide = listed && !r->pinnedParticipantSelected;
        } else if (old == kelAppVideoModeDocked) {
            // Does nothing when the video is not in the dynamic list, as for a participant who is
            // not selected.
            RendererListRemove(r, &r->lists->dynamic, v);
        }
        if (mode == kelAppVideoModePinned) {
            RendererListAdd(r, &r->lists->pinned, v);
            ++r->pinnedCount;
            pinnedChanged = true;
        } else if (mode == kelAppVideoModeDocked && r->pinnedParticipantSelected) {
            // While a video is pinned, KelAppRendererOnSelectionChange_ leaves the dynamic list
            // alone and only sets this flag. Going back to docked uses the flag up and adds the
            // dynamic entry that was skipped then.
            r->pinnedParticipantSelected = false;
            RendererListAdd(r, &r->lists->dynamic, v);
        }
        KelMutexLocker vl(&v->lock);
        // The old tiles no longer fit the new mode; the update below assigns tiles again.
        v->layout.staticTile = kelAppLayoutNoTile;
        v->layout.dynamicTile = kelAppLayoutNoTile;
    }
    // The router is asked with no renderer lock held.
    if (hide) {
        KelRemoteSourceHide(source);
    }
    if (mode == kelAppVideoModePinned) {
        KelRemoteSourceShowAuto(source);
    }
    RendererVideoRelease(r, v);
    RendererCalcNumPreferred(r);
    KelAppRendererUpdate(r, kelAppUpdateAll);
    KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update");
    if (pinnedChanged) {
        KelAppRendererRequestSelectedListSize_(r);
    }
    return true;
}

KelUint32 KelAppRendererSetAudioPlaybackVolume(KelAppRenderer *r, KelUint32 volume) {
    return KelAppAudioPlaybackSetVolume(&r->playback, volume);
}
KelUint32 KelAppRendererGetAudioPlaybackVolume(KelAppRenderer *r) { return KelAppAudioPlaybackGetVolume(&r->playback); }
KelInt KelAppRendererGetEnergy(KelAppRenderer *r) { return KelAppAudioPlaybackGetEnergy(&r->playback); }

KelUint32 KelAppRendererGetVideoMode(KelAppRenderer *r, const KelRemoteSource *source) {
    KelMutexLocker locker(&r->videoLock);
    const KelAppVideo *v = RendererVideoOf(source);
    // A source without a record is reported as hidden.
    return v != nullptr ? v->mode : kelAppVideoModeHidden;
}

KelUint32 KelAppRendererGetSourceTile(KelAppRenderer *r, const KelRemoteSource *source) {
    KelMutexLocker locker(&r->videoLock);
    KelAppVideo *v = RendererVideoOf(source);
    if (v == nullptr) {
        return kelAppLayoutNoTile;
    }
    KelMutexLocker vl(&v->lock);
    const KelUint32 limit = r->view.sourceWindowCount;
    // A tile counts only while it lies within the source windows in use, and the static tile wins
    // over the dynamic one. With a limit of 4, static tile 2 gives 2, while static tile 5 and
    // dynamic tile 1 give 1.
    return v->layout.staticTile < limit    ? v->layout.staticTile
           : v->layout.dynamicTile < limit ? v->layout.dynamicTile
                                           : kelAppLayoutNoTile;
}

void KelAppRendererGetSelectedParticipantList_(KelAppRenderer *r, KelVector_KelRemoteParticipant *list) {
    KelMutexLocker locker(&r->selectionLock);
    // The list is emptied first, so the result replaces what the caller had in it.
    KelVectorClear(list);
    KelAppRendererSelectionGetList(&r->selection, list);
}

void KelAppRendererOnRemoteParticipantJoined_(KelAppRenderer *r, KelRemoteParticipant *participant) {
    // The data starts with one reference, which belongs to the participant's user data. If the
    // allocation fails the application is still told of the participant, and later lookups find
    // null and skip the data.
    auto *data = static_cast<KelAppParticipantData *>(KelAllocatorAllocate(r->allocator, sizeof(KelAppParticipantData)));
    if (data == nullptr) {
        KEL_LOG_ERROR(RendererCategory(), "KelAllocatorAllocate() returned error!");
    } else {
        *data = KelAppParticipantData{kelAppLayoutNotSelected, 0, {nullptr}, false,
                                      static_cast<KelInt64>(KelTimeGetCurrentMonotonicTime()), 1};
        KelMutexLocker locker(&r->participantDataLock);
        KelRemoteParticipantSetUserData(participant, data);
    }
    if (r->participantAdded != nullptr) {
        r->participantAdded(r, participant, r->userData);
    }
    KelAppRendererResourcesReportDecodeLimit(&r->resources);
}

void KelAppRendererOnRemoteParticipantLeft_(KelAppRenderer *r, KelRemoteParticipant *participant) {
    // The application is told first, while the participant's data is still attached.
    if (r->participantRemoved != nullptr) {
        r->participantRemoved(r, participant, r->userData);
    }
    KelAppParticipantData *data = RendererDataTake(r, participant);
    if (data == nullptr) {
        KEL_LOG_INFO(RendererCategory(), "KelAppParticipantData is NULL");
        return;
    }
    {
        KelMutexLocker locker(&r->participantDataLock);
        KelRemoteParticipantSetUserData(participant, nullptr);
        // Two releases: one for RendererDataTake above and one for the reference of the user data
        // just cleared. The count goes from 1 to 2 and then down to 0, unless another thread still
        // holds the data, in which case that thread frees it.
        RendererDataRelease(r, data);
        RendererDataRelease(r, data);
    }
    KelAppRendererResourcesReportDecodeLimit(&r->resources);
}

// Creates what a new source needs and tells the application first. A shared window gets a record
// and the mode the application picks, audio gets a player, and a video gets a record and possibly
// a place in the layout. Sources of other types are only reported.
void KelAppRendererOnRemoteSourceAdded_(KelAppRenderer *r, KelRemoteParticipant *participant,
                                        KelRemoteSource *source) {
    const KelSourceType type = KelRemoteSourceGetType(source);
    const char *name = RendererName(participant);
    KEL_LOG_INFO(RendererCategory(), "Adding remote source: %s (%s)", name, KelSourceTypeToStr(type));
    if (r->sourceAdded != nullptr) {
        r->sourceAdded(r, type, source, r->userData);
    }
    if (type == KEL_SOURCETYPE_APPLICATION) {
        // Starts hidden on purpose: KelAppRendererSetVideoMode returns early when the mode does
        // not change, so a share that started as docked would never enter the dynamic list.
        KelAppVideo *v = RendererVideoCreate(r, source, kelAppVideoModeHidden, 1, name);
        if (v == nullptr) {
            return;
        }
        {
            KelMutexLocker locker(&r->videoLock);
            KelRemoteSourceSetUserData(source, v);
        }
        const KelUint32 mode =
            r->windowShareAdded != nullptr ? r->windowShareAdded(r, source, r->userData) : kelAppVideoModeDocked;
        if (mode != kelAppVideoModeHidden) {
            KelAppRendererSetVideoMode(r, source, mode);
        }
        return;
    }
    if (type == KEL_SOURCETYPE_AUDIO) {
        // The local endpoint's own audio is not played.
        if (!KelRemoteParticipantIsLocal(participant)) {
            KelAppRendererAddAudioPlayer_(r, participant, source);
            // In conference mode the audio source is not asked for here.
            if (!r->conferenceMode) {
                KelRemoteSourceShow(source, nullptr);
            }
        }
        return;
    }
    if (type != KEL_SOURCETYPE_VIDEO) {
        return;
    }
    // Two references: one for the source's user data and one for this function, dropped at its
    // end. The second keeps the record usable if the source is removed meanwhile.
    KelAppVideo *v = RendererVideoCreate(r, source, kelAppVideoModeDocked, 2, name);
    if (v == nullptr) {
        return;
    }
    {
        KelMutexLocker locker(&r->videoLock);
        KelRemoteSourceSetUserData(source, v);
    }
    KelAppRendererProbe_(r);
    if (KelAppParticipantData *data = RendererDataTake(r, participant)) {
        bool selected = false;
        {
            KelMutexLocker locker(&r->participantDataLock);
            // Only the first video source becomes the participant's video. A further one has its
            // record but does not enter the dynamic list here.
            if (!data->hasVideo) {
                KelRemoteSourceConstructCopy(&data->videoSource, source);
                data->hasVideo = true;
                // The selection can arrive before the video. KelAppRendererOnSelectionChange_ then
                // had no record to list, so the record is added below instead.
                selected = data->selectionPosition != kelAppLayoutNotSelected;
            }
        }
        if (selected) {
            {
                KelMutexLocker vl(&v->lock);
                v->inDynamicList = true;
            }
            RendererListAdd(r, &r->lists->dynamic, v);
            KelAppRendererUpdate(r, kelAppUpdateAll);
            KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update");
        }
        RendererDataRelease(r, data);
    }
    if (!r->conferenceMode) {
        // Outside conference mode the video also gets a static place, without waiting for a
        // selection.
        KelAppRendererSetVideoMode(r, source, kelAppVideoModeStatic);
    }
    RendererVideoRelease(r, v);
}

// Undoes what adding the source set up. The application is told first, while the record is still
// attached. Then the participant's video is replaced if this was it, the record is detached and
// taken out of its lists, and the layout is updated if the source had a tile.
void KelAppRendererOnRemoteSourceRemoved_(KelAppRenderer *r, KelRemoteParticipant *participant,
                                          KelRemoteSource *source) {
    const KelSourceType type = KelRemoteSourceGetType(source);
    KEL_LOG_INFO(RendererCategory(), "Removing remote source: %s (%s)", RendererName(participant),
                 KelSourceTypeToStr(type));
    if (r->sourceRemoved != nullptr) {
        r->sourceRemoved(r, type, source, r->userData);
    }
    if (type == KEL_SOURCETYPE_AUDIO) {
        if (!KelRemoteParticipantIsLocal(participant)) {
            KelAppRendererRemoveAudioPlayer_(r, source);
        }
        return;
    }
    if (type == KEL_SOURCETYPE_APPLICATION) {
        if (r->windowShareRemoved != nullptr) {
            r->windowShareRemoved(r, source, r->userData);
        }
    } else if (type == KEL_SOURCETYPE_VIDEO) {
        if (KelAppParticipantData *data = RendererDataTake(r, participant)) {
            KelMutexLocker locker(&r->participantDataLock);
            if (data->hasVideo && KelRemoteSourceEqual(&data->videoSource, source)) {
                // The next video source still listed takes its place.
                KelRemoteSourceDestruct(&data->videoSource);
                data->videoSource.impl = nullptr;
                data->hasVideo = false;
                KelVector_KelRemoteSource sources;
                KelVectorConstructDefault(&sources, r->allocator);
                KelRemoteParticipantGetSources(participant, &sources);
                for (KelSizeT i = 0; i < KelVectorSize(&sources); ++i) {
                    KelRemoteSource *other = KelVectorAt(&sources, i);
                    // The source being removed is skipped explicitly, in case the participant
                    // still lists it.
                    if (KelRemoteSourceGetType(other) == KEL_SOURCETYPE_VIDEO && !KelRemoteSourceEqual(other, source)) {
                        KelRemoteSourceConstructCopy(&data->videoSource, other);
                        data->hasVideo = true;
                        break;
                    }
                }
                KelVectorDestruct(&sources);
            }
            RendererDataRelease(r, data);
        }
    } else {
        return;
    }
    KelAppVideo *v = nullptr;
    bool shown = false, inDynamic = false;
    KelUint32 mode = kelAppVideoModeHidden;
    KelFloatingWindow *floating = nullptr;
    {
        KelMutexLocker locker(&r->videoLock);
        v = RendererVideoOf(source);
        if (v == nullptr) {
            return;
        }
        // From here on lookups find no record. The reference that belonged to the user data passes
        // to this function, which drops it at the end; a frame under way holds one of its own.
        KelRemoteSourceSetUserData(source, nullptr);
        KelMutexLocker vl(&v->lock);
        // Mode, tiles and floating window are read before they are reset in the same hold of the
        // lock, since the steps below need the old values.
        shown = v->layout.staticTile != kelAppLayoutNoTile || v->layout.dynamicTile != kelAppLayoutNoTile;
        inDynamic = v->inDynamicList;
        mode = v->mode;
        floating = v->floating;
        v->floating = nullptr;
        v->mode = kelAppVideoModeHidden;
        v->layout.staticTile = kelAppLayoutNoTile;
        v->layout.dynamicTile = kelAppLayoutNoTile;
        v->layout.frameWidth = 0;
        v->layout.frameHeight = 0;
    }
    if (mode == kelAppVideoModeStatic) {
        RendererListRemove(r, &r->lists->statics, v);
    } else if (mode == kelAppVideoModePinned) {
        RendererListRemove(r, &r->lists->pinned, v);
    } else if (mode == kelAppVideoModeDocked && v->layout.windowShare) {
        RendererListRemove(r, &r->lists->dynamic, v);
    }
    // A hidden video of a selected participant has this flag set without being in the list;
    // RendererListRemove then finds nothing and changes nothing.
    if (inDynamic) {
        RendererListRemove(r, &r->lists->dynamic, v);
    }
    if (shown) {
        KEL_LOG_INFO(RendererCategory(), "%s removed from layout", RendererName(participant));
        // A source without a tile leaves the picture unchanged, so no update is run for it.
        KelAppRendererUpdate(r, kelAppUpdateAll);
    }
    if (floating != nullptr) {
        KelAppRendererFloatingRelease_(r, floating);
    }
    RendererVideoRelease(r, v);
}

// Applies a change of the selected participants. The three arrays run in parallel with changes
// entries, and kelAppLayoutNotSelected as a position means outside the selection. Each entry
// updates the participant's data, moves its video into or out of the dynamic list and is stored in
// the selection. At the end the numbers decide how much of the layout is redone.
void KelAppRendererOnSelectionChange_(KelAppRenderer *r, KelRemoteParticipant *participants,
                                      const KelUint32 *oldPositions, const KelUint32 *newPositions, KelUint32 changes,
                                      KelUint32 selectedCount) {
    KelUint32 shownTotal, participantLimit, docked, pinned;
    {
        KelMutexLocker locker(&r->videoLock);
        docked = r->dockedShareCount;
        pinned = r->pinnedCount;
        // Docked shares count as one tile however many there are. With 6 source windows, 1 pinned
        // video and 2 docked shares, 2 are taken and 4 are left for the selection. If more are
        // taken than there are windows the result is 0, since the unsigned difference would wrap.
        const KelUint32 taken = pinned + (docked != 0 ? 1 : 0);
        const KelUint32 windows = r->view.sourceWindowCount;
        shownTotal = windows > taken ? windows - taken : 0;
    }
    {
        KelAppRendererResourcesLocker locker(&r->resources);
        participantLimit = r->resources.participantLimit;
    }
    if (changes == 0 && selectedCount != shownTotal) {
        KEL_LOG_INFO(RendererCategory(),
                     "Total remote participants changed to = %u from = %u. Max allowed = %u. Docked App = %u",
                     selectedCount, shownTotal, participantLimit, docked);
    }
    KelUint32 pinnedSelected = 0;
    {
        // Held for the whole loop, with the video and participant-data locks taken inside it. Code
        // that holds either of those must therefore not take the selection lock.
        KelMutexLocker selection(&r->selectionLock);
        for (KelUint32 i = 0; i < changes; ++i) {
            KelRemoteParticipant *p = &participants[i];
            KelAppParticipantData *data = RendererDataTake(r, p);
            if (data == nullptr) {
                KEL_LOG_INFO(RendererCategory(), "KelAppParticipantData is NULL");
                continue;
            }
            KelAppVideo *v = nullptr;
            KelRemoteSource video{nullptr};
            {
                KelMutexLocker locker(&r->participantDataLock);
                data->selectionPosition = newPositions[i];
                if (oldPositions[i] == 0) {
                    // The time at which the participant left position 0. RendererPhaseOrder copies
                    // it into the layout sources.
                    data->leftPositionZero = static_cast<KelInt64>(KelTimeGetCurrentMonotonicTime());
                }
                if (data->hasVideo) {
                    // A second handle, so that the source stays valid after the participant-data
                    // lock is left and its record can be looked up under the video lock.
                    KelRemoteSourceConstructCopy(&video, &data->videoSource);
                }
            }
            if (oldPositions[i] == 0) {
                if (selectedCount == shownTotal) {
                    KEL_LOG_INFO(RendererCategory(),
                                 "Total remote participants remain at = %u previous = %u. Max allowed = %u. Docked App "
                                 "= %u. Loudest Speaker is %s",
                                 selectedCount, shownTotal, participantLimit, docked, RendererName(p));
                } else {
                    KEL_LOG_INFO(RendererCategory(),
                                 "Total remote participants changed to = %u from = %u. Max allowed = %u. Docked App = "
                                 "%u. Loudest Speaker is %s",
                                 selectedCount, shownTotal, participantLimit, docked, RendererName(p));
                }
            }
            // The video lock is never taken inside the participant-data lock.
            if (video.impl != nullptr) {
                KelMutexLocker videoLocker(&r->videoLock);
                v = RendererVideoOf(&video);
                if (v != nullptr) {
                    ++v->refs;
                }
            }
            if (video.impl != nullptr) {
                KelRemoteSourceDestruct(&video);
            }
            // A move within the selection, such as from 3 to 1, matches neither of the
            // dynamic-list branches below. The list keeps its order and the new position reaches
            // the layout through the participant's data.
            if (v != nullptr && oldPositions[i] != newPositions[i]) {
                if (RendererPinnedInStaticTile(r, p)) {
                    // A pinned participant keeps its static tile; the dynamic list is left alone.
                    {
                        KelMutexLocker locker(&r->videoLock);
                        r->pinnedParticipantSelected = true;
                    }
                    ++pinnedSelected;
                    const KelUri *uri = KelRemoteParticipantGetUri(p);
                    char uriText[256] = {};
                    if (uri != nullptr) {
                        const char *user = KelUriGetName(uri);
                        // Written as user@host, or as the host alone without a user name. Missing
                        // parts become empty text, and a longer result is cut to 255 characters.
                        snprintf(uriText, sizeof uriText, "%s%s%s", user != nullptr ? user : "",
                                 user != nullptr ? "@" : "", KelUriGetHost(uri) != nullptr ? KelUriGetHost(uri) : "");
                    }
                    KEL_LOG_INFO(RendererCategory(),
                                 "Ignoring the pinned remote participant (name = %s & URI = %s) from dynamic remote "
                                 "participant list",
                                 RendererName(p), uriText);
                } else if (oldPositions[i] == kelAppLayoutNotSelected && !v->inDynamicList) {
                    // A hidden video is only marked as selected. KelAppRendererSetVideoMode adds
                    // it to the dynamic list when it stops being hidden.
                    if (v->mode != kelAppVideoModeHidden) {
                        RendererListAdd(r, &r->lists->dynamic, v);
                    }
                    KelMutexLocker vl(&v->lock);
                    v->inDynamicList = true;
                } else if (newPositions[i] == kelAppLayoutNotSelected && v->inDynamicList) {
                    if (v->mode != kelAppVideoModeHidden) {
                        RendererListRemove(r, &r->lists->dynamic, v);
                    }
                    KelMutexLocker vl(&v->lock);
                    if (v->layout.dynamicTile != kelAppLayoutNoTile) {
                        KEL_LOG_INFO(RendererCategory(), "%s removed from window %u", RendererName(p),
                                     v->layout.dynamicTile);
                    }
                    // Clearing the tile and the frame size makes the record start afresh if the
                    // participant is selected again.
                    v->layout.dynamicTile = kelAppLayoutNoTile;
                    v->layout.frameWidth = 0;
                    v->layout.frameHeight = 0;
                    v->inDynamicList = false;
                }
            }
            // Participants who left the selection are not stored. Their old slots are either
            // overwritten by others or lie beyond the count set after the loop.
            if (newPositions[i] != kelAppLayoutNotSelected) {
                KelAppRendererSelectionStore(&r->selection, newPositions[i], p);
            }
            if (v != nullptr) {
                RendererVideoRelease(r, v);
            }
            RendererDataRelease(r, data);
        }
        // Set after all positions are stored and under the same lock, so
        // KelAppRendererGetSelectedParticipantList_ never sees new entries with the old count.
        KelAppRendererSelectionSetCount(&r->selection, selectedCount);
    }
    if (pinnedSelected != 0) {
        KelAppRendererRequestSelectedListSize_(r);
    }
    // Whether the layout's order must be redone: not when the router only
    // changed who fills the same number of dynamic tiles.
    const KelUint32 room = participantLimit > pinned ? participantLimit - pinned : 0;
    KelUint32 mask;
    // With a limit of 6 and 1 pinned, room is 5. If 5 were shown, 5 selected gives 27 and 4
    // selected gives 255. If 6 were shown, more than the room, the mask is 255. If 3 were shown, 3
    // selected gives 27 and any other number 255.
    if (shownTotal == room) {
        if (selectedCount < room) {
            mask = 255;
            KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update for all 1");
        } else {
            mask = 27;
            KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update for all except layout 1");
        }
    } else if (room < shownTotal) {
        mask = 255;
        KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update for all 2");
    } else if (selectedCount == shownTotal) {
        mask = 27;
        KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update for  except layout 2");
    } else {
        mask = 255;
        KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update for all 3");
    }
    // Calculated before the update, because the geometry and tile phases read the preferred count.
    RendererCalcNumPreferred(r);
    KelAppRendererUpdate(r, mask);
    KEL_LOG_DEBUG(RendererCategory(), "Calling Renderer update with %u", mask);
}

// Takes one frame of a source to the audio playback, its tile or its floating window, and returns
// whether it was played or drawn. Frames are refused while the view is stopped, for unknown source
// types and for video sources without a record.
KelBool KelAppRendererOnReceivedMedia_(KelAppRenderer *r, KelRemoteSource *source, KelMediaFrame *frame) {
    if (!KelAppRendererViewIsRunning(&r->view)) {
        return false;
    }
    // The check is driven by incoming media, so it is not reached from here while no frames arrive
    // or the view is stopped.
    KelAppRendererResourceCheck_(r);
    const KelUint32 type = KelMediaFrameGetSourceType(frame);
    if (type == KEL_SOURCETYPE_AUDIO) {
        // Audio frames begin with the media frame head.
        const KelBool played = KelAppRendererPlayAudioFrame_(r, source, reinterpret_cast<KelAudioFrame *>(frame));
        RendererSynchronize(r, source);
        return played;
    }
    if (type != KEL_SOURCETYPE_VIDEO && type != KEL_SOURCETYPE_APPLICATION) {
        return false;
    }
    KelAppVideo *v = nullptr;
    {
        KelMutexLocker locker(&r->videoLock);
        v = RendererVideoOf(source);
        if (v == nullptr) {
            return false;
        }
        // The reference lets the video lock go before the picture is drawn, so drawing one source
        // does not hold up work on the others.
        ++v->refs;
    }
    KelBool rendered = false;
    // Decoded video frames begin with the media frame head.
    const auto *video = reinterpret_cast<const KelVideoFrame *>(frame);
    KelFloatingWindow *floating = nullptr;
    {
        KelMutexLocker vl(&v->lock);
        floating = v->floating;
        if (floating != nullptr) {
            // The window gets its own reference under the record lock and is drawn after that lock
            // is released. A change of mode may take it out of the record meanwhile without ending
            // it under this frame.
            KelAppRendererFloatingTake_(floating);
            v->layout.frameWidth = static_cast<KelUint32>(video->width);
            // The height may be negative, and the layout needs the size without the sign: -720 is
            // stored as 720.
            v->layout.frameHeight = static_cast<KelUint32>(video->height < 0 ? -video->height : video->height);
        } else {
            // Drawn with the record lock held, so RendererTileLocks waits for this picture before
            // the tiles change.
            rendered = KelAppRendererViewRenderFrame(&r->view, &v->layout, video);
        }
    }
    if (floating != nullptr) {
        // The window follows the first picture's size, then keeps what the user makes of it.
        rendered = KelWindowRenderImage(&floating->window, video);
        KelWindowSetResizing(&floating->window, KEL_WINDOW_RESIZING_FREE);
        KelAppRendererFloatingRelease_(r, floating);
    }
    RendererVideoRelease(r, v);
    RendererSynchronize(r, source);
    return rendered;
}

// Gives code outside this unnamed namespace the counted access to participant data. Each non-null
// result has to be paired with KelAppRendererParticipantDataRelease_ on the same renderer, whose
// lock and allocator the data uses.
KelAppParticipantData *KelAppRendererParticipantDataTake_(KelAppRenderer *r, const KelRemoteParticipant *p) {
    return RendererDataTake(r, p);
}
void KelAppRendererParticipantDataRelease_(KelAppRenderer *r, KelAppParticipantData *data) {
    RendererDataRelease(r, data);
}
