// The capturer's shares: an application window or a screen, each sent as a
// local source of type 2 at a few pictures a second, its bit rate following
// the picture size; a shared window that closes ends its share and tells the
// application.
#include <cstdlib>
#include <new>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt ShareCategory() { return KelAppFrameworkGetLogCategory(); }

// Allocates the record, creates it in place and then builds its local source, undoing the finished
// steps if a later one fails. The participant must exist already, which ShareClaim has checked.
KelAppCapturerShareInfo *ShareNew(KelAppCapturer *c, const char *name) {
    auto *share = static_cast<KelAppCapturerShareInfo *>(
        KelAllocatorAllocate(c->allocator, sizeof(KelAppCapturerShareInfo)));
    if (share == nullptr) {
        return nullptr;
    }
    new (share) KelAppCapturerShareInfo();
    share->capturer = c;
    if (KelLocalSourceConstruct(&share->localSource, KEL_SOURCETYPE_APPLICATION, name, share, c->localParticipant,
                                c->allocator) == nullptr) {
        share->~KelAppCapturerShareInfo();
        KelAllocatorDeallocate(c->allocator, share, sizeof(KelAppCapturerShareInfo));
        return nullptr;
    }
    return share;
}

// Accepts null so that ShareLaunch can clean up after a record that was never built. The local
// source is a member of the record and has to be destructed before the record's memory goes.
void ShareFree(KelAppCapturer *c, KelAppCapturerShareInfo *share) {
    if (share == nullptr) {
        return;
    }
    KelLocalSourceDestruct(&share->localSource);
    share->~KelAppCapturerShareInfo();
    KelAllocatorDeallocate(c->allocator, share, sizeof(KelAppCapturerShareInfo));
}

// Built at the first window share and kept for later ones until
// KelAppCapturerDestroyShareCapturers_. This runs without the lock; the starting state set by
// ShareClaim keeps a second window start out meanwhile.
bool ShareBuildWindowCapturer(KelAppCapturer *c) {
    if (c->windowCapturer != nullptr) {
        return true;
    }
    auto *w = static_cast<KelWindowCapturer *>(KelAllocatorAllocate(c->allocator, sizeof(KelWindowCapturer)));
    if (w == nullptr) {
        return false;
    }
    if (KelWindowCapturerConstruct(w, c->allocator) == nullptr) {
        KelAllocatorDeallocate(c->allocator, w, sizeof(KelWindowCapturer));
        return false;
    }
    // Stored after construction has succeeded, so windowCapturer is either null or fully built.
    c->windowCapturer = w;
    return true;
}

bool ShareBuildDesktopCapturer(KelAppCapturer *c) {
    if (c->desktopCapturer != nullptr) {
        return true;
    }
    auto *d = static_cast<KelDesktopCapturer *>(KelAllocatorAllocate(c->allocator, sizeof(KelDesktopCapturer)));
    if (d == nullptr) {
        return false;
    }
    new (d) KelDesktopCapturer();
    if (KelDesktopCapturerConstruct(d, c->allocator) == nullptr) {
        // The record was created in place above, so its destructor has to run before the memory is
        // returned.
        d->~KelDesktopCapturer();
        KelAllocatorDeallocate(c->allocator, d, sizeof(KelDesktopCapturer));
        return false;
    }
    c->desktopCapturer = d;
    return true;
}

// A window share whose window closed keeps its record until the window
// capturer is stopped: that capturer's thread may still hold it.
void ShareReapClosedWindow(KelAppCapturer *c) {
    KelAppCapturerShareInfo *share;
    {
        KelMutexLocker lock(&c->lock);
        share = c->windowShare;
        // A share that is still running has closed unset and is left alone, which makes this
        // harmless to call before each start.
        if (share == nullptr || !share->closed.load()) {
            return;
        }
        // Taken out of the capturer under the lock, so two callers cannot both free the same
        // record.
        c->windowShare = nullptr;
    }
    // Called without the lock, because the window event handler takes the same lock. The record is
    // freed after the stop.
    KelWindowCapturerStop(c->windowCapturer);
    ShareFree(c, share);
}

// The frame path shared by windows and screens.
KelBool ShareSample(KelVideoFrame *frame, KelAppCapturerShareInfo *share) {
    // A frame for a closed share is dropped, yet the result is still true, as for a frame that was
    // sent.
    if (share == nullptr || share->closed.load()) {
        return true;
    }
    // Width and height can be negative, so the bit rate is worked out from their magnitudes.
    const KelUint32 w = static_cast<KelUint32>(std::abs(KelVideoFrameGetWidth(frame)));
    const KelUint32 h = static_cast<KelUint32>(std::abs(KelVideoFrameGetHeight(frame)));
    // Recomputed on a size change alone: going from 1280 x 720 to 1920 x 1080 sets a new rate
    // once, and further frames of that size skip this. The new limit is in place before the first
    // frame of the new size is sent.
    if (w != share->lastWidth || h != share->lastHeight) {
        const KelUint32 rate = KelAppCapturerShareBitRate_(w, h);
        KelLocalSourceSetMaxBitRate(&share->localSource, static_cast<KelInt32>(rate));
        share->bitRate = rate;
        share->lastWidth = w;
        share->lastHeight = h;
        KelAppCapturerShareTooBig_(w, h);
    }
    KelLocalSourceSendFrameEx(&share->localSource, KelVideoFrameGetBase(frame));
    return true;
}

// What tells a window share from a screen share inside the capturer.
struct ShareKind {
    // Pointers to members: capturer->*kind.state is windowShareState for kWindowShare and
    // screenShareState for kScreenShare, so one set of functions serves both kinds.
    std::atomic<KelUint32> KelAppCapturer::*state;
    KelAppCapturerShareInfo *KelAppCapturer::*share;
    KelUint32 KelAppCapturer::*fps;
    const char *name;       // "Window" or "Screen", as the log names the share
    const char *stateName;  // the state's name in the log
    const char *starter;    // the capturer's start function in the log
};

constexpr ShareKind kWindowShare = {&KelAppCapturer::windowShareState, &KelAppCapturer::windowShare,
                                    &KelAppCapturer::windowShareFps,   "Window",
                                    "appState",                       "KelWindowCapturerStart"};
constexpr ShareKind kScreenShare = {&KelAppCapturer::screenShareState, &KelAppCapturer::screenShare,
                                    &KelAppCapturer::desktopShareFps,  "Screen",
                                    "desktopState",                   "KelDesktopCapturerStart"};

// Moves a stopped share of kind to starting and gives its rate; false when
// it is not stopped or there is no participant to share with.
bool ShareClaim(KelAppCapturer *capturer, const ShareKind &kind, KelUint32 *fps) {
    // Test and change happen under one lock, so of two simultaneous starts one gets the share and
    // the other sees it as running.
    KelMutexLocker lock(&capturer->lock);
    if ((capturer->*kind.state).load() != KEL_APPCAPTURER_STOPPED) {
        KEL_LOG_INFO(ShareCategory(), "%s share start - %s is already running", kind.name, kind.stateName);
        return false;
    }
    // The state has not been touched yet, so this return leaves the share stopped.
    if (capturer->localParticipant == nullptr) {
        return false;
    }
    // The rate is copied along with this change, so a later call to the rate setter applies from
    // the next start.
    capturer->*kind.state = KEL_APPCAPTURER_STARTING;
    *fps = capturer->*kind.fps;
    return true;
}

// Shows share (null: it could not be built) to the participant and starts
// its capturer with start; whatever fails is undone and the share freed.
// The share of kind ends running on success, stopped otherwise.
template <typename Start>
bool ShareLaunch(KelAppCapturer *capturer, const ShareKind &kind, KelAppCapturerShareInfo *share, Start start) {
    // A null share skips every start step but still reaches the end, where the state goes from
    // starting back to stopped.
    bool ok = share != nullptr;
    if (ok) {
        {
            KelMutexLocker lock(&capturer->lock);
            capturer->ownApplicationEncoder = true;
        }
        ok = KelLocalParticipantAddLocalSource_(capturer->localParticipant, &share->localSource) == 0;
        if (!ok) {
            KEL_LOG_INFO(ShareCategory(), "%s share start - local source share failed", kind.name);
        }
    }
    if (ok) {
        {
            // The record is stored before start(), since samples carrying it can arrive from then
            // on.
            KelMutexLocker lock(&capturer->lock);
            capturer->*kind.share = share;
        }
        ok = start();
        if (!ok) {
            // The participant must let go of the source before ShareFree destructs it below.
            KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &share->localSource);
            KEL_LOG_INFO(ShareCategory(), "%s share start - %s failed", kind.name, kind.starter);
        }
    }
    KelMutexLocker lock(&capturer->lock);
    if (!ok) {
        // Cleared and freed under the lock, so KelAppCapturerGetWindowShareStats_, which holds it
        // while reading the share, cannot meet a freed record.
        capturer->*kind.share = nullptr;
        ShareFree(capturer, share);
    }
    // Set last and under the same lock, so the next start can claim the share after the cleanup is
    // complete.
    capturer->*kind.state = ok ? KEL_APPCAPTURER_RUNNING : KEL_APPCAPTURER_STOPPED;
    return ok;
}

// Ends a stopping share of kind whose capturer has stopped.
void ShareEnd(KelAppCapturer *capturer, const ShareKind &kind, KelAppCapturerShareInfo *share) {
    // The caller has set the stopping state and stopped the capturer, so no more samples use the
    // record. The source leaves the participant first, without the lock, and the record is freed
    // after that.
    KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &share->localSource);
    KelMutexLocker lock(&capturer->lock);
    capturer->*kind.share = nullptr;
    ShareFree(capturer, share);
    capturer->*kind.state = KEL_APPCAPTURER_STOPPED;
    KEL_LOG_INFO(ShareCategory(), "%s share is stopped", kind.name);
}

}  // namespace

KelBool OnWindowCapturerSample(KelWindowCapturer *, KelVideoFrame *frame, void *share) {
    // The untyped pointer is the share record given to KelWindowCapturerStart.
    return ShareSample(frame, static_cast<KelAppCapturerShareInfo *>(share));
}

KelBool OnDesktopCapturerSample(KelDesktopCapturer *, KelVideoFrame *frame, void *share) {
    return ShareSample(frame, static_cast<KelAppCapturerShareInfo *>(share));
}

// Ends the share when its window is gone, but neither stops the window capturer nor frees the
// record, because that capturer may still be using it. ShareReapClosedWindow does both later.
void OnWindowCapturerWindowEvent(KelWindowCapturer *, KelUint32 event, KelUint32, KelUint32, void *record) {
    auto *share = static_cast<KelAppCapturerShareInfo *>(record);
    if (event != KEL_WINDOW_CAPTURER_EVENT_GONE || share == nullptr) {
        return;
    }
    KelAppCapturer *c = share->capturer;
    KEL_LOG_INFO(ShareCategory(), "Shared application window was closed");
    bool ended = false;
    {
        KelMutexLocker lock(&c->lock);
        // If a stop has already begun, the state is no longer running and the stopping call
        // removes the source. Comparing the record also keeps an event for an older share from
        // ending a newer one.
        if (c->windowShareState.load() == KEL_APPCAPTURER_RUNNING && c->windowShare == share) {
            c->windowShareState = KEL_APPCAPTURER_STOPPING;
            ended = true;
        }
    }
    if (ended) {
        // Set before the source is removed, so ShareSample drops frames that arrive from here on.
        share->closed = true;
        KelLocalParticipantRemoveLocalSource_(c->localParticipant, &share->localSource);
        KelMutexLocker lock(&c->lock);
        // The state is stopped while windowShare still points to the closed record; the next
        // start, stop or destroy collects it.
        c->windowShareState = KEL_APPCAPTURER_STOPPED;
    }
    KelAppCapturerInfoCallback callback;
    void *userData;
    {
        // The callback and its data are copied as a pair under the lock and used after its
        // release, so the application may call capturer functions that take the lock.
        KelMutexLocker lock(&c->lock);
        callback = c->infoCallback;
        userData = c->userData;
    }
    // Also reached when ended is false, so the application hears of the closed window even if a
    // stop was under way.
    if (callback != nullptr) {
        callback(c, KEL_APPCAPTURER_INFO_WINDOW_CLOSED, nullptr, userData);
    }
}

KelBool KelAppCapturerStartWindowShare(KelAppCapturer *capturer, KelWindowCapturerWindowId window, const char *name) {
    // Must come before the claim: a closed share already counts as stopped, and a new start would
    // overwrite the pointer to its record.
    ShareReapClosedWindow(capturer);
    KelUint32 fps;
    if (!ShareClaim(capturer, kWindowShare, &fps)) {
        return false;
    }
    // A failed build passes null on to ShareLaunch instead of returning, as the state is already
    // starting and has to be put back.
    KelAppCapturerShareInfo *share = ShareBuildWindowCapturer(capturer) ? ShareNew(capturer, name) : nullptr;
    return ShareLaunch(capturer, kWindowShare, share, [&] {
        // The last number before the record is the interval, 1000000000 / fps: 200000000 for a
        // rate of 5, 33333333 for 30. A rate of 0 would divide by zero, which the setters prevent
        // by refusing it.
        return KelWindowCapturerStart(capturer->windowCapturer, window, OnWindowCapturerSample,
                                      OnWindowCapturerWindowEvent, 1, 1000000000 / fps, share);
    });
}

void KelAppCapturerStopWindowShare(KelAppCapturer *capturer) {
    KelAppCapturerShareInfo *share;
    {
        KelMutexLocker lock(&capturer->lock);
        if (capturer->windowShareState.load() != KEL_APPCAPTURER_RUNNING) {
            KEL_LOG_INFO(ShareCategory(), "Window share is not stopped because the state is %u",
                         capturer->windowShareState.load());
        } else {
            capturer->windowShareState = KEL_APPCAPTURER_STOPPING;
        }
        share = capturer->windowShareState.load() == KEL_APPCAPTURER_STOPPING ? capturer->windowShare : nullptr;
    }
    if (share == nullptr) {
        // A window that closed by itself has already ended the share, so what remains is its
        // record.
        ShareReapClosedWindow(capturer);
        return;
    }
    // Has to precede ShareEnd, which frees the record the capturer's callbacks receive.
    KelWindowCapturerStop(capturer->windowCapturer);
    ShareEnd(capturer, kWindowShare, share);
}

KelBool KelAppCapturerStartScreenShare(KelAppCapturer *capturer, const void *, const KelScreen *screen) {
    // Checked before the claim, so a null screen leaves the state as it was.
    if (screen == nullptr) {
        KEL_LOG_WARNING(ShareCategory(), "Screen share start - Invalid paramater");
        return false;
    }
    KelUint32 fps;
    if (!ShareClaim(capturer, kScreenShare, &fps)) {
        return false;
    }
    // As with windows, a null from either step still goes through ShareLaunch to reset the state.
    KelAppCapturerShareInfo *share = ShareBuildDesktopCapturer(capturer) ? ShareNew(capturer, "Desktop") : nullptr;
    return ShareLaunch(capturer, kScreenShare, share, [&] {
        return KelDesktopCapturerStart(capturer->desktopCapturer, screen, OnDesktopCapturerSample, 1,
                                       1000000000 / fps, share);
    });
}

void KelAppCapturerStopScreenShare(KelAppCapturer *capturer) {
    KelAppCapturerShareInfo *share;
    {
        KelMutexLocker lock(&capturer->lock);
        if (capturer->screenShareState.load() != KEL_APPCAPTURER_RUNNING) {
            KEL_LOG_INFO(ShareCategory(), "Screen share is not stopped because the state is %u",
                         capturer->screenShareState.load());
            return;
        }
        // Set under the same lock as the test above, so a second simultaneous stop finds the state
        // changed and returns.
        capturer->screenShareState = KEL_APPCAPTURER_STOPPING;
        share = capturer->screenShare;
    }
    // Called without the lock, and before ShareEnd frees the record that samples carry.
    KelDesktopCapturerStop(capturer->desktopCapturer);
    ShareEnd(capturer, kScreenShare, share);
}

// Frees the two capturers kept between shares. Running shares have to be stopped first, as only
// the record of a closed window is cleaned up here.
void KelAppCapturerDestroyShareCapturers_(KelAppCapturer *capturer) {
    // Comes first because it still needs the window capturer, which it stops.
    ShareReapClosedWindow(capturer);
    if (capturer->windowCapturer != nullptr) {
        KelWindowCapturerDestruct(capturer->windowCapturer);
        KelAllocatorDeallocate(capturer->allocator, capturer->windowCapturer, sizeof(KelWindowCapturer));
        // With both pointers reset, a second call does nothing and a later share builds a new
        // capturer.
        capturer->windowCapturer = nullptr;
    }
    if (capturer->desktopCapturer != nullptr) {
        KelDesktopCapturerDestruct(capturer->desktopCapturer);
        // Matches the in-place creation in ShareBuildDesktopCapturer.
        capturer->desktopCapturer->~KelDesktopCapturer();
        KelAllocatorDeallocate(capturer->allocator, capturer->desktopCapturer, sizeof(KelDesktopCapturer));
        capturer->desktopCapturer = nullptr;
    }
}

void KelAppCapturerSetWindowShareFps(KelAppCapturer *capturer, KelUint32 fps) {
    // Values outside 1 to 30 are ignored, not clamped: 0 or 31 leaves the current rate. A running
    // share keeps its interval, since the rate is read when a share starts.
    if (capturer == nullptr || fps < 1 || fps > 30) {
        return;
    }
    KelMutexLocker lock(&capturer->lock);
    if (fps != capturer->windowShareFps) {
        capturer->windowShareFps = fps;
        KEL_LOG_INFO(ShareCategory(), "Window share FPS is set to %d bps", static_cast<int>(fps));
    }
}

void KelAppCapturerSetDesktopShareFps(KelAppCapturer *capturer, KelUint32 fps) {
    // Refusing 0 here also protects the division by the rate in KelAppCapturerStartScreenShare.
    if (capturer == nullptr || fps < 1 || fps > 30) {
        return;
    }
    KelMutexLocker lock(&capturer->lock);
    if (fps != capturer->desktopShareFps) {
        capturer->desktopShareFps = fps;
        KEL_LOG_INFO(ShareCategory(), "Desktop share FPS is set to %d bps", static_cast<int>(fps));
    }
}

KelBool KelAppCapturerGetWindowShareStats_(KelAppCapturer *capturer, KelAppCapturerStats *stats) {
    // Held to the end, so the share cannot be freed while its source and encoder are read.
    KelMutexLocker lock(&capturer->lock);
    KelAppCapturerShareInfo *share = capturer->windowShare;
    // The state test also rejects a closed window's share, whose record may still be stored. stats
    // is left untouched in that case.
    if (capturer->windowShareState.load() != KEL_APPCAPTURER_RUNNING || share == nullptr) {
        return false;
    }
    *stats = KelAppCapturerStats{};
    KelClientSendStats send{};
    // Without source statistics the bit rate stays 0, and the call still succeeds.
    if (KelLocalSourceGetStats(&share->localSource, &send)) {
        stats->sendBitRate = send.sendBitRate;
    }
    // The encoder figures likewise stay 0 when no such encoder is found for the share.
    if (KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(share->encoder)) {
        stats->encodeFrameRate = KelH264SvcEncoderPlugInGetInputFrameRate(share->encoder);
        stats->sendFrameRate = KelH264SvcEncoderPlugInGetOutputFps(plugIn);
        stats->iFramesSent = KelH264SvcEncoderPlugInGetIFramesSent(plugIn);
    }
    return true;
}
