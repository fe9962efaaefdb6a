// Floating windows: a shared window of a remote member shown in a top-level
// window of its own (video mode 4) instead of a tile. Resizing it asks the
// router for pictures of the new size; closing it docks the share back in
// the layout. Closing happens on the window's own event thread, where the
// window cannot be destroyed (destruction waits for that very dispatch): its
// last reference hands it to the renderer's reaper.
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Signaling/KelShowParameters.h"

namespace {

KelInt FloatingCategory() { return KelAppFrameworkGetLogCategory(); }

// Does nothing when the application set no callback. The parameters live on this stack frame and
// point at the window's own source copy, so the application may use them only during the call.
void FloatingForward(KelFloatingWindow *f, KelInt32 event, void *data) {
    KelAppRenderer *r = f->renderer;
    if (r->eventCallback != nullptr) {
        const KelAppRendererEventParams params{0, 0, 0, 2, &f->source};
        r->eventCallback(r, event, data, &params, r->userData);
    }
}

// Run by the reaper once the last reference is gone. The window goes first: its destruction waits
// for a running event handler, and that handler still reads the source and the renderer pointer.
// Only then can the source and the memory be released.
void FloatingDispose(void *what) {
    auto *f = static_cast<KelFloatingWindow *>(what);
    KelAppRenderer *r = f->renderer;
    KelWindowDestruct(&f->window);
    KelRemoteSourceDestruct(&f->source);
    KelAllocatorDeallocate(r->allocator, f, sizeof *f);
}

void FloatingOnEvent(KelWindow *window, KelInt32 event, void *data, void *user) {
    auto *f = static_cast<KelFloatingWindow *>(user);
    KelAppRenderer *r = f->renderer;
    if (event == KEL_WINDOW_EVENT_RESIZED) {
        const auto *resize = static_cast<const KelWindowResizeParams *>(data);
        // Steps of a resize still in progress are skipped, so the router gets one request per
        // finished resize rather than one per mouse move. An event without data counts as
        // finished.
        if (resize != nullptr && !resize->complete) {
            return;
        }
        const KelRectangle area = KelWindowGetClientArea(window);
        KelUint32 width = static_cast<KelUint32>(KelRectangleGetWidth(&area));
        KelUint32 height = static_cast<KelUint32>(KelRectangleGetHeight(&area));
        // An empty client area hides the source, and the next resize to a real size shows it again
        // through the code below.
        if (width == 0 || height == 0) {
            KEL_LOG_INFO(FloatingCategory(), "Window minimized. Shutting off source.");
            KelRemoteSourceHide(&f->source);
            return;
        }
        // A shared window's text wants more pixels than the window shows.
        if (KelRemoteSourceGetType(&f->source) == KEL_SOURCETYPE_APPLICATION) {
            // Multiplying before dividing keeps the precision: a 1280x720 client area asks for
            // 1920x1080, and a width of 101 asks for 151.
            width = width * 3 / 2;
            height = height * 3 / 2;
        } else if (r->resources.safeMode) {
            // Safe mode asks for half of each side, so 1280x720 becomes 640x360, a quarter of the
            // pixels. Shared windows are exempt because the branch above is taken first.
            width /= 2;
            height /= 2;
        }
        KEL_LOG_INFO(FloatingCategory(), "Window resized. Requesting new video size %ux%u.", width, height);
        KelShowParameters show;
        KelShowParametersConstruct(&show);
        KelShowParametersSetWindowSize(&show, width, height);
        KelRemoteSourceShow(&f->source, &show);
    } else if (event == KEL_WINDOW_EVENT_CLOSE) {
        KEL_LOG_INFO(FloatingCategory(), "Floating window closed. Docking the source.");
        // The window goes with its last reference, on the reaper's thread.
        KelAppRendererSetVideoMode(r, &f->source, kelAppVideoModeDocked);
        // f is still valid even if docking dropped the last reference: disposal starts by
        // destroying the window, which waits for this handler to return.
        FloatingForward(f, event, data);
    } else if (event >= 3 && event <= KEL_WINDOW_EVENT_WHEEL) {
        FloatingForward(f, event, data);
    }
}

}  // namespace

// Returns a window that is already shown and holds one reference, which the caller gives back with
// KelAppRendererFloatingRelease_. On failure it returns null with everything undone and
// floatingShare unchanged.
KelFloatingWindow *KelAppRendererFloatingCreate_(KelAppRenderer *r, KelRemoteSource *source, KelUint32 frameWidth,
                                                 KelUint32 frameHeight) {
    auto *f = static_cast<KelFloatingWindow *>(KelAllocatorAllocate(r->allocator, sizeof(KelFloatingWindow)));
    if (f == nullptr) {
        KEL_LOG_ERROR(FloatingCategory(), "KelAllocatorAllocate() returned error!");
        return nullptr;
    }
    KelRemoteParticipant p{nullptr};
    KelRemoteSourceGetParticipant(source, &p);
    // The name is obtained from the participant, so p is released only after the window has been
    // constructed with it. Without a participant or a name the title is empty.
    const char *name = p.impl != nullptr ? KelRemoteParticipantGetName(&p) : nullptr;
    // Source, count and renderer are set before the window is constructed, because the window
    // receives f as the user pointer of its handler and the handler reads these fields.
    KelRemoteSourceConstructCopy(&f->source, source);
    f->refs = 1;
    f->renderer = r;
    const bool made = KelWindowConstruct(&f->window, name != nullptr ? name : "", 1280, 720, FloatingOnEvent, f,
                                         r->allocator) != nullptr;
    if (p.impl != nullptr) {
        KelRemoteParticipantDestruct(&p);
    }
    // There is no window whose events could still be running, so the memory is freed here directly
    // instead of through the reaper.
    if (!made) {
        KelRemoteSourceDestruct(&f->source);
        KelAllocatorDeallocate(r->allocator, f, sizeof *f);
        return nullptr;
    }
    if (KelRemoteSourceGetType(source) == KEL_SOURCETYPE_APPLICATION) {
        KelWindowSetImageScaling(&f->window, KEL_WINDOW_SCALING_FIT);
    } else {
        KelWindowSetSharpenLevel(&f->window, 0);
    }
    // One side over the limit is enough: 1920x1080 still makes the window follow the picture,
    // while 1920x1200 leaves it at the 1280x720 it was constructed with.
    if (frameWidth > 1920 || frameHeight > 1080) {
        KEL_LOG_INFO(FloatingCategory(), "Actual frame of remote sharing window (%dx%d) is too big. Hence not using actual size",
                     static_cast<int>(frameWidth), static_cast<int>(frameHeight));
    } else {
        KelWindowSetResizing(&f->window, KEL_WINDOW_RESIZING_FOLLOW_PICTURE);
    }
    KelWindowShow(&f->window);
    r->floatingShare = true;
    return f;
}

// Each take needs its own release; the reference from creation counts as the first.
void KelAppRendererFloatingTake_(KelFloatingWindow *f) { ++f->refs; }

void KelAppRendererFloatingRelease_(KelAppRenderer *r, KelFloatingWindow *f) {
    if (--f->refs != 0) {
        return;
    }
    // Sent while f still belongs to this thread, since the event carries a pointer to f's source.
    // Its data is null, so a callback must check before reading it.
    FloatingForward(f, KEL_WINDOW_EVENT_CLOSE, nullptr);
    r->floatingShare = false;
    // Must stay the last step: from here on the reaper may free f at any time.
    KelAppWindowReaperPost(r->reaper, FloatingDispose, f);
}

KelBool KelAppRendererHaveFloatingContentsShare(KelAppRenderer *r) { return r->floatingShare; }

// Covers only shares docked in the layout; a share in its own window is reported by
// KelAppRendererHaveFloatingContentsShare instead.
KelBool KelAppRendererHaveContentsShare(KelAppRenderer *r) {
    KelMutexLocker locker(&r->videoLock);
    return r->dockedShareCount != 0;
}

KelBool KelAppRendererEventParamsIsMainWindow(const KelAppRendererEventParams *p) { return p->mainWindow != 0; }
KelBool KelAppRendererEventParamsIsFullScreen(const KelAppRendererEventParams *p) { return p->fullScreen != 0; }
KelUint32 KelAppRendererEventParamsGetMonitor(const KelAppRendererEventParams *p) { return p->monitor; }
KelUint32 KelAppRendererEventParamsGetItem(const KelAppRendererEventParams *p) { return p->item; }
KelAppRemoteSource *KelAppRendererEventParamsGetSource(const KelAppRendererEventParams *p) { return p->source; }

// Replaces the caller's list with the window shares of all remote participants. The list is
// cleared before the attachment is checked, so without a local participant the caller gets an
// empty list, not an old one.
void KelAppRendererGetWindowShareList(KelAppRenderer *r, KelAppRemoteSourceList *shares) {
    KelVector_KelRemoteSource *list = shares->items;
    KelVectorClear(list);
    // The attachment is read, and held, under the resource lock.
    KelAppRendererResourcesLocker locker(&r->resources);
    if (r->localParticipant == nullptr) {
        return;
    }
    KelVector_KelRemoteParticipant remotes;
    KelVectorConstructDefault(&remotes, r->allocator);
    KelLocalParticipantGetRemoteParticipants(r->localParticipant, &remotes);
    KelVector_KelRemoteSource sources;
    KelVectorConstructDefault(&sources, r->allocator);
    for (KelSizeT i = 0; i < KelVectorSize(&remotes); ++i) {
        // The vector is reused for every participant and emptied first, so none starts with the
        // sources of the one before.
        KelVectorClear(&sources);
        KelRemoteParticipantGetSources(KelVectorAt(&remotes, i), &sources);
        for (KelSizeT j = 0; j < KelVectorSize(&sources); ++j) {
            KelRemoteSource *source = KelVectorAt(&sources, j);
            if (KelRemoteSourceGetType(source) == KEL_SOURCETYPE_APPLICATION) {
                KelVectorPushBack(list, source);
            }
        }
    }
    KelVectorDestruct(&sources);
    KelVectorDestruct(&remotes);
}

void KelAppRendererGetParticipantList(KelAppRenderer *r, KelAppRemoteParticipantList *list) {
    KelVectorClear(list->items);
    KelAppRendererResourcesLocker locker(&r->resources);
    if (r->localParticipant != nullptr) {
        KelLocalParticipantGetRemoteParticipants(r->localParticipant, list->items);
    }
}

KelAppSourceStats *KelAppSourceStatsConstruct(KelAppSourceStats *stats) {
    *stats = KelAppSourceStats{};
    return stats;
}
KelAppSourceStats *KelAppSourceStatsConstructCopy(KelAppSourceStats *stats, const KelAppSourceStats *source) {
    *stats = *source;
    return stats;
}
KelAppSourceStats *KelAppSourceStatsAssign(KelAppSourceStats *stats, const KelAppSourceStats *source) {
    *stats = *source;
    return stats;
}
void KelAppSourceStatsDestruct(KelAppSourceStats *) {}
KelUint32 KelAppSourceStatsGetBytesReceived(const KelAppSourceStats *stats) { return stats->bytesReceived; }
KelUint32 KelAppSourceStatsGetReceivedFrameRate(const KelAppSourceStats *stats) { return stats->receivedFrameRate; }

// Returns false and leaves stats as it was when no participant is attached, the source is null or
// the statistics cannot be read. The resource lock is held throughout because the media session
// comes from the attached participant.
KelBool KelAppRendererGetSourceStats_(KelAppRenderer *r, const KelRemoteSource *source, KelAppSourceStats *stats) {
    KelAppRendererResourcesLocker locker(&r->resources);
    if (r->localParticipant == nullptr || source == nullptr) {
        return false;
    }
    KelClientReceiveStats received;
    KelClientReceiveStatsConstruct(&received);
    if (!KelRemoteSourceGetStats(source, KelLocalParticipantGetMediaSession_(r->localParticipant), &received)) {
        return false;
    }
    stats->bytesReceived = received.bytesReceived;
    stats->receivedFrameRate = received.receivedFrameRate;
    return true;
}
