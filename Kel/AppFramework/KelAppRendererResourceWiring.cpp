// The renderer's resource wiring: what the resource state needs of the
// renderer (its hooks, run with the resource lock held), the resource phase
// of an update, the periodic check on the media path, the probe for one more
// stream, and the resource and CPU settings the application makes.
#include "Kel/AppFramework/KelAppRenderer.h"

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"

namespace {

KelInt WiringCategory() { return KelAppFrameworkGetLogCategory(); }

// The CPU's decoding budget: the monitor's decoding rate / 100 × its share.
KelUint32 RendererCpuPixelRate(const KelResourceMonitor *monitor) {
    const KelUint64 rate = KelResourceMonitorGetDecodingRate(monitor) / 100 * KelResourceMonitorGetDecodingCpuPct(monitor);
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<KelUint32>(rate);
}

KelUint32 RendererHundredths(KelUint32 rate, KelUint32 unit) {
    return static_cast<KelUint32>(KelUint64{rate % unit} * 100 / unit);
}

// ---- what the resource state needs of the renderer (run with the resource lock held) ----
KelAppRenderer *ResourceRenderer(void *user) { return static_cast<KelAppRenderer *>(user); }

KelBool ResourceHookAttached(void *user) { return ResourceRenderer(user)->localParticipant != nullptr; }

void ResourceHookSetMaxReceiveBandwidth(void *user, KelUint32 bitRate) {
    if (KelLocalParticipant *lp = ResourceRenderer(user)->localParticipant) {
        KelLocalParticipantSetMaxReceiveBandwidth(lp, bitRate);
    }
}

// Runs with the resource lock left; the attachment is read under it, and a
// detach waits for this send to end before the participant can go.
void ResourceHookSendSelectedListSize(void *user, KelUint32 n) {
    KelAppRenderer *r = ResourceRenderer(user);
    KelLocalParticipant *lp;
    {
        KelMutexLocker locker(&r->resources.lock);
        lp = r->localParticipant;
    }
    if (lp != nullptr) {
        KelLocalParticipantSetSelectedListSize(lp, n);
    }
}

void ResourceHookSendShow(void *user, const KelShowParameters *entries, KelUint32 windows) {
    if (KelLocalParticipant *lp = ResourceRenderer(user)->localParticipant) {
        KelLocalParticipantShowSelected_(lp, nullptr, nullptr, true, entries, std::min(windows, kelAppShowEntries),
                                         true);
    }
}

void ResourceHookUpdate(void *user, KelUint32 mask) { KelAppRendererUpdate(ResourceRenderer(user), mask); }

KelUint32 ResourceHookSourceWindowCount(void *user) { return ResourceRenderer(user)->view.sourceWindowCount; }

KelBool ResourceHookSelfViewInLayout(void *user) {
    KelAppRenderer *r = ResourceRenderer(user);
    KelMutexLocker locker(&r->videoLock);
    return r->order.previewInLayout;
}

// The dynamic range's windows, 0 while the main window has no area. Under the video lock.
KelUint32 RendererWindowsInUse(KelAppRenderer *r) {
    const KelRectangle area = KelWindowGetClientArea(&r->view.main);
    if (KelRectangleGetWidth(&area) <= 0 || KelRectangleGetHeight(&area) <= 0) {
        return 0;
    }
    return r->order.dynamicEnd > r->order.dynamicStart ? r->order.dynamicEnd - r->order.dynamicStart : 0;
}

KelUint32 ResourceHookWindowsInUse(void *user) {
    KelAppRenderer *r = ResourceRenderer(user);
    KelMutexLocker locker(&r->videoLock);
    return RendererWindowsInUse(r);
}

KelAppRendererWindowSize RendererTileSize(KelAppRenderer *r, KelUint32 tile) {
    if (tile >= kelAppLayoutTiles) {
        return {0, 0, 0};
    }
    const KelRectangle rect = KelWindowGetPosition(&r->view.tiles[tile]);
    return {static_cast<KelUint32>(std::max(0, KelRectangleGetWidth(&rect))),
            static_cast<KelUint32>(std::max(0, KelRectangleGetHeight(&rect))), r->view.ranks[tile]};
}

// The static tiles' sources are asked for at their tiles' sizes (or
// automatically while no dynamic window is in use), the dynamic windows'
// sizes and ranks given back. The router is asked after the video lock is left.
KelUint32 ResourceHookAllocateWindows(void *user, KelAppRendererWindowSize *out, KelUint32 capacity) {
    KelAppRenderer *r = ResourceRenderer(user);
    struct StaticAsk {
        KelRemoteSource source;
        KelAppRendererWindowSize size;  // 0 × 0: automatically
        bool share;
        const char *name;
    };
    std::vector<StaticAsk> asks;
    KelUint32 n = 0;
    {
        KelMutexLocker locker(&r->videoLock);
        const KelUint32 inUse = RendererWindowsInUse(r);
        const auto count = static_cast<KelUint32>(r->lists->layoutList.size());
        for (KelUint32 i = 0; i < count; ++i) {
            KelAppVideo *v = r->lists->layoutList[i];
            KelMutexLocker vl(&v->lock);
            if (KelAppLayoutIsStaticPosition(&r->order, i)) {
                StaticAsk ask{{nullptr}, {0, 0, 0}, static_cast<bool>(v->layout.windowShare), v->layout.name};
                if (inUse != 0 && v->layout.staticTile < r->view.sourceWindowCount) {
                    ask.size = RendererTileSize(r, v->layout.staticTile);
                }
                KelRemoteSourceConstructCopy(&ask.source, &v->source);
                asks.push_back(ask);
            } else if (i >= r->order.dynamicStart && i < r->order.dynamicEnd && n < inUse && n < capacity) {
                out[n++] = RendererTileSize(r, v->layout.dynamicTile);
            }
        }
    }
    for (StaticAsk &ask : asks) {
        if (ask.size.width != 0 && ask.size.height != 0) {
            KelShowParameters show;
            KelShowParametersConstruct(&show);
            show.flags = KEL_SHOWPARAMETERS_WINDOWSIZE;
            show.windowWidth = ask.share ? ask.size.width * 3 / 2 : ask.size.width;
            show.windowHeight = ask.share ? ask.size.height * 3 / 2 : ask.size.height;
            if (!ask.share && r->resources.safeMode) {
                show.windowWidth /= 2;
                show.windowHeight /= 2;
            }
            KEL_LOG_INFO(WiringCategory(), "%s on: %s (%u x %u) Pixel Scale = %d", ask.share ? "app" : "video",
                         ask.name, show.windowWidth, show.windowHeight, 1);
            KelRemoteSourceShow(&ask.source, &show);
        } else {
            KEL_LOG_INFO(WiringCategory(), "%s off: %s", ask.share ? "app" : "video", ask.name);
            KelRemoteSourceShowAuto(&ask.source);
        }
        KelRemoteSourceDestruct(&ask.source);
    }
    return n;
}

void ResourceHookRenderInfo(void *user, KelUint32 kind, const KelAppRendererParticipantLimitParams *params) {
    KelAppRenderer *r = ResourceRenderer(user);
    if (r->renderInfo != nullptr) {
        r->renderInfo(r, kind, params, r->userData);
    }
}

KelUint32 ResourceHookCpuUsageChange(void *user, const KelAppCpuUsageImpactInfo *info) {
    KelAppRenderer *r = ResourceRenderer(user);
    return r->cpuUsageChange != nullptr ? r->cpuUsageChange(r, info, r->userData) : kelAppCpuActionNothing;
}

}  // namespace

namespace {

// Copies the layout's pinned and docked counts into the resource state and
// runs then under the resource lock (the counts are read first: the resource
// lock is never taken inside the video lock).
template <typename Then>
void WithLayoutCounts(KelAppRenderer *r, Then then) {
    KelUint32 pinned, docked;
    {
        KelMutexLocker locker(&r->videoLock);
        pinned = r->pinnedCount;
        docked = r->dockedShareCount;
    }
    KelAppRendererResourcesLocker locker(&r->resources);
    r->resources.pinnedCount = pinned;
    r->resources.dockedShareCount = docked;
    then();
}

}  // namespace

// Asks the router for the selected-list size with the layout's pinned and
// docked counts.
void KelAppRendererRequestSelectedListSize_(KelAppRenderer *r) {
    WithLayoutCounts(r, [r] { KelAppRendererResourcesSetSelectedParticipantListSize(&r->resources); });
}

void KelAppRendererPhaseResources_(KelAppRenderer *r) {
    WithLayoutCounts(r, [r] {
        // A layout change always tells the router its windows.
        KelAppRendererResourcesUpdateShow(&r->resources, true);
    });
}

namespace {

// The resource check with the attached participant's audio rate, under the resource lock.
void RendererRunResourceCheck(KelAppRenderer *r) {
    const auto now = static_cast<KelInt64>(KelTimeGetCurrentMonotonicTime());
    KelAppRendererResourcesLocker locker(&r->resources);
    KelLocalParticipant *lp = r->localParticipant;
    KelAppRendererResourcesCheck(&r->resources, now,
                                 lp != nullptr ? KelLocalParticipantGetRecvBitRate(lp, KEL_SOURCETYPE_AUDIO) : 0);
}

// On the reaper: the check the media path handed over. A renderer being
// destroyed runs what its reaper still holds after its view stopped.
void RendererResourceCheckJob(void *what) {
    auto *r = static_cast<KelAppRenderer *>(what);
    KelAppRendererResourcesLocker locker(&r->resources);
    r->resourceCheckPosted = false;
    if (KelAppRendererViewIsRunning(&r->view)) {
        RendererRunResourceCheck(r);
    }
}

}  // namespace

// The periodic part of the media path: the receive bandwidth averaged and,
// once the check's interval has passed, the check handed to the reaper. A
// frame comes on a decoder's thread holding the decoder's lock: what the
// check sends to the router and the conference must not run there (see the
// lock order in KelAppRenderer.h). Nothing here sends: no size is asked
// under this hold, so its release sends none.
void KelAppRendererResourceCheck_(KelAppRenderer *r) {
    const auto now = static_cast<KelInt64>(KelTimeGetCurrentMonotonicTime());
    KelAppRendererResourcesLocker locker(&r->resources);
    KelLocalParticipant *lp = r->localParticipant;
    if (lp != nullptr) {
        KelAppRendererResourcesAverageReceiveBandwidth(
            &r->resources, now, KelClientMediaSessionGetAvailableRecvBandwidth(KelLocalParticipantGetMediaSession_(lp)));
    }
    if (r->resourceCheckPosted || r->reaper == nullptr || !KelAppRendererResourcesCheckDue(&r->resources, now)) {
        return;
    }
    r->resourceCheckPosted = true;
    KelAppWindowReaperPost(r->reaper, RendererResourceCheckJob, r);
}

// A new video source may be worth probing the link for one more stream.
void KelAppRendererProbe_(KelAppRenderer *r) {
    KelAppRendererResourcesLocker locker(&r->resources);
    if (r->localParticipant == nullptr) {
        return;
    }
    KelVector_KelRemoteParticipant remotes;
    KelVectorConstructDefault(&remotes, r->allocator);
    KelLocalParticipantGetRemoteParticipants(r->localParticipant, &remotes);
    const auto count = static_cast<KelUint32>(KelVectorSize(&remotes));
    KelVectorDestruct(&remotes);
    KelAppRendererResourcesProbe(&r->resources, count);
}

// The resource state with the renderer's hooks, the CPU budget and machine
// class from the monitor, and the first decode limits.
bool KelAppRendererResourcesBuild_(KelAppRenderer *r, const KelResourceMonitor *monitor) {
    KelAppRendererResourceHooks hooks{};
    hooks.user = r;
    hooks.attached = ResourceHookAttached;
    hooks.setMaxReceiveBandwidth = ResourceHookSetMaxReceiveBandwidth;
    hooks.sendSelectedListSize = ResourceHookSendSelectedListSize;
    hooks.sendShow = ResourceHookSendShow;
    hooks.update = ResourceHookUpdate;
    hooks.sourceWindowCount = ResourceHookSourceWindowCount;
    hooks.selfViewInLayout = ResourceHookSelfViewInLayout;
    hooks.windowsInUse = ResourceHookWindowsInUse;
    hooks.allocateWindows = ResourceHookAllocateWindows;
    hooks.renderInfo = ResourceHookRenderInfo;
    hooks.cpuUsageChange = nullptr;  // until the application registers one
    const KelUint32 cpuPixelRate =
        monitor != nullptr ? RendererCpuPixelRate(monitor) : 1000000000u;
    if (KelAppRendererResourcesConstruct(&r->resources, r->maxParticipants, cpuPixelRate,
                                         monitor != nullptr ? KelResourceMonitorGetNumProcessors(monitor) : 0,
                                         monitor != nullptr ? KelResourceMonitorGetScore(monitor) : 0,
                                         &hooks) == nullptr) {
        return false;
    }
    KEL_LOG_INFO(WiringCategory(),
                 "Initial CPU based maximum video decoding is limited to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u "
                 "720p@30 = %u.%02u 1080p@30 (%u pix/sec)",
                 cpuPixelRate / kelAppPixelRate360p30, RendererHundredths(cpuPixelRate, kelAppPixelRate360p30),
                 cpuPixelRate / kelAppPixelRate540p30, RendererHundredths(cpuPixelRate, kelAppPixelRate540p30),
                 cpuPixelRate / kelAppPixelRate720p30, RendererHundredths(cpuPixelRate, kelAppPixelRate720p30),
                 cpuPixelRate / kelAppPixelRate1080p30, RendererHundredths(cpuPixelRate, kelAppPixelRate1080p30),
                 cpuPixelRate);
    return true;
}

void KelAppRendererRegisterCpuUsageChangeCallback(KelAppRenderer *r, KelAppRendererCpuUsageChangeCallback fn) {
    KelAppRendererResourcesLocker locker(&r->resources);
    r->cpuUsageChange = fn;
    r->resources.hooks.cpuUsageChange = fn != nullptr ? ResourceHookCpuUsageChange : nullptr;
}

void KelAppRendererSetMaxParticipants(KelAppRenderer *r, KelUint32 count) {
    KelAppRendererResourcesSetMaxParticipants(&r->resources, count);
    KelAppRendererResourcesLocker locker(&r->resources);
    r->maxParticipants = r->resources.maxParticipants;
}
void KelAppRendererSetMaxDecodeRate(KelAppRenderer *r, KelUint32 pixelRate) {
    KelAppRendererResourcesSetMaxDecodeRate(&r->resources, pixelRate);
}
void KelAppRendererSetDecodeRate_(KelAppRenderer *r, KelUint32 pixelRate) {
    KelAppRendererResourcesSetDecodeRate_(&r->resources, pixelRate);
}
void KelAppRendererUpdateResources_(KelAppRenderer *r, const KelResourceMonitor *monitor) {
    if (monitor != nullptr) {
        KelAppRendererResourcesSetDecodeRate_(&r->resources, RendererCpuPixelRate(monitor));
    }
}
void KelAppRendererResetReceiveBandwidth(KelAppRenderer *r, KelUint32 bitRate) {
    KelAppRendererResourcesResetReceiveBandwidth(&r->resources, bitRate);
}
void KelAppRendererRecalculateCpuPixelRatePerStream(KelAppRenderer *r, KelUint32 encodePixelRate,
                                                    KelBool limitedBandwidth, KelBool screenShare, KelBool appShare) {
    KelAppRendererResourcesRecalculateCpuPixelRatePerStream(&r->resources, encodePixelRate, limitedBandwidth,
                                                            screenShare, appShare);
}
void KelAppRendererControlResourceMonitoring(KelAppRenderer *r, KelBool cpuDisabled, KelBool rxDisabled) {
    KelAppRendererResourcesControlResourceMonitoring(&r->resources, cpuDisabled, rxDisabled);
}
void KelAppRendererSetMinimumRemoteSourceBw(KelAppRenderer *r, KelUint32 bitRate) {
    KelAppRendererResourcesSetMinimumRemoteSourceBw(&r->resources, bitRate);
}
void KelAppRendererSetTemporalSpatialPreference(KelAppRenderer *r, KelUint32 preference) {
    KelAppRendererResourcesSetTemporalSpatialPreference(&r->resources, preference);
}
void KelAppRendererEnableSafeMode_(KelAppRenderer *r, KelBool on) {
    KelAppRendererResourcesEnableSafeMode_(&r->resources, on);
}
void KelAppRendererSetHighEndSystem_(KelAppRenderer *r, KelBool on) {
    KelAppRendererResourcesSetHighEndSystem_(&r->resources, on);
}
void KelAppRendererSetUseDefaultPixelRate_(KelAppRenderer *r, KelBool on) {
    KelAppRendererResourcesSetUseDefaultPixelRate_(&r->resources, on);
}
void KelAppRendererRefreshDecodeStreams(KelAppRenderer *r) { KelAppRendererRequestSelectedListSize_(r); }
KelUint32 KelAppRendererSetCpuResourceManagerConfiguration(KelAppRenderer *r,
                                                           const KelAppCpuResourceManagerConfiguration *config) {
    return KelAppRendererResourcesSetCpuResourceManagerConfiguration(&r->resources, config);
}
void KelAppRendererSetResourceManagerCurrentCpuUsage(KelAppRenderer *r, KelUint32 percent) {
    KelAppRendererResourcesSetResourceManagerCurrentCpuUsage(&r->resources, percent);
}
