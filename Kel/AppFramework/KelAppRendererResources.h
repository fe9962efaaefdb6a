// The renderer's resource allocation: how much video it can decode and
// receive, and what it asks the router for. Three budgets in pixels per
// second limit decoding: the user's (from the configured maximum receive
// bandwidth), the CPU's (from the resource monitor's rating) and the
// bandwidth's (from the averaged receive bandwidth); the smallest gives the
// number of viewable streams, the participant limit reported to the
// application and the selected-list size asked of the router. Each dynamic
// tile gets a show-parameter entry (size, frame rate, pixel rate, bit rate),
// cut by the CPU manager's measures, sent to the router when it changed
// enough. The periodic resource check also runs the CPU manager.
//
// The record is the renderer's resource state under its resource lock (a
// recursive mutex, taken by every operation here). What it needs of the
// renderer (the router, the layout, the application's callbacks) comes
// through the hooks, which run with the lock held, except the selected-list
// size: it is computed under the lock and sent once the lock is left (the
// conference delivers its reports holding its notify lock, and they reach
// this lock; a size request delivers under that same lock). Times are the
// caller's clock in nanoseconds.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERERRESOURCES_H
#define KEL_APPFRAMEWORK_KELAPPRENDERERRESOURCES_H

#include "Kel/AppFramework/KelAppCpuResourceManager.h"
#include <thread>

#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Signaling/KelShowParameters.h"
#include "Kel/Utils/KelTypes.h"

// Pixel-rate units of the log texts.
inline constexpr KelUint32 kelAppPixelRate360p30 = 6912000;
inline constexpr KelUint32 kelAppPixelRate540p30 = 15552000;
inline constexpr KelUint32 kelAppPixelRate720p30 = 27648000;
inline constexpr KelUint32 kelAppPixelRate1080p30 = 62208000;
// An unknown or unlimited bandwidth.
inline constexpr KelUint32 kelAppUnknownBandwidth = 100000000;
// What the media session reports when it has no measurement.
inline constexpr KelUint32 kelAppMissingBandwidth = 0xFFFFFFFFu;

inline constexpr KelUint32 kelAppShowEntries = 16;
inline constexpr KelUint32 kelAppMaxTiles = 18;

// Update mask of a resource change (the show parameters are recomputed).
inline constexpr KelUint32 kelAppRendererUpdateResources = 16;

// The render-info callback's kinds and reasons.
enum : KelUint32 {
    kelAppRendererInfoParticipantLimit = 0,
    kelAppRendererInfoViewableStreams = 1,
};
enum : KelUint32 {
    kelAppLimitReasonUser = 0,
    kelAppLimitReasonCpu = 1,
    kelAppLimitReasonBandwidth = 2,
};

struct KelAppRendererParticipantLimitParams {
    KelUint32 limit;
    KelUint32 reason;
};
inline KelUint32 KelAppRendererParticipantLimitParamsGetLimit(const KelAppRendererParticipantLimitParams *p) {
    return p->limit;
}
inline KelUint32 KelAppRendererParticipantLimitParamsGetReason(const KelAppRendererParticipantLimitParams *p) {
    return p->reason;
}

// A dynamic window as the show parameters see it: its size in pixels (tile
// size × the window's pixel scale factor) and its layout rank.
struct KelAppRendererWindowSize {
    KelUint32 width;
    KelUint32 height;
    KelUint32 rank;
};

// What the resource state needs of the renderer; every member may be null.
struct KelAppRendererResourceHooks {
    void *user;
    // A participant is attached (the router can be asked).
    KelBool (*attached)(void *user);
    void (*setMaxReceiveBandwidth)(void *user, KelUint32 bitRate);
    void (*sendSelectedListSize)(void *user, KelUint32 n);
    void (*sendShow)(void *user, const KelShowParameters *entries, KelUint32 windowsInUse);
    // A layout update with the mask.
    void (*update)(void *user, KelUint32 mask);
    // Tiles that show sources.
    KelUint32 (*sourceWindowCount)(void *user);
    // The self view takes a tile of the layout.
    KelBool (*selfViewInLayout)(void *user);
    // The dynamic windows in use.
    KelUint32 (*windowsInUse)(void *user);
    // Asks the router for the static tiles' sources and gives the dynamic
    // windows in use (at most capacity); returns their number.
    KelUint32 (*allocateWindows)(void *user, KelAppRendererWindowSize *out, KelUint32 capacity);
    void (*renderInfo)(void *user, KelUint32 kind, const KelAppRendererParticipantLimitParams *params);
    KelAppCpuUsageChangeCallback cpuUsageChange;
};

struct KelAppRendererResources {
    KelMutex lock;
    KelUint32 lockDepth;  // the owner's holds of lock (taken through KelAppRendererResourcesLock)
    // The selected-list size waiting to be sent. One thread at a time sends,
    // with the lock left, until no newer size waits; sent is signalled when
    // it stops.
    KelUint32 listSize;
    KelBool listSizePending;
    KelBool listSizeSending;
    std::thread::id listSizeSender;
    KelCondition sent;
    KelAppRendererResourceHooks hooks;
    // decode budgets (pixels per second)
    KelUint32 userPixelRate;
    KelUint32 cpuPixelRate;
    KelUint32 bandwidthPixelRate;
    KelUint32 cpuPixelRatePerStream;
    KelUint32 decodeLimit;      // all bits set: none yet
    KelUint32 maxParticipants;  // at most 16
    KelUint32 viewableStreams;  // all bits set: none yet
    KelUint32 participantLimit;
    KelUint32 minSourceBandwidth;
    // receive bandwidth (bit/s)
    KelUint32 averageRecvBandwidth;
    KelUint32 maxRecvBandwidth;
    KelUint32 audioRecvBitRate;
    KelUint32 showBaseline;
    KelInt64 lastAverage;
    KelInt64 lastCheck;
    KelBool averaged;  // the first averaging happened
    KelBool showSent;
    // show parameters
    KelShowParameters show[kelAppShowEntries];
    KelShowParameters lastSent[kelAppShowEntries];
    KelUint32 requestedDynamicWindows;
    KelBool temporalPreferenceChanged;
    KelUint32 temporalPreference;  // 0 spatial, else temporal
    KelBool safeMode;
    KelBool unequalDynamicWindows;
    KelBool highEnd;
    KelBool useDefaultPixelRate;
    KelUint32 pinnedCount;
    KelUint32 dockedShareCount;
    KelBool cpuMonitoringDisabled;
    KelBool rxMonitoringDisabled;
    KelAppCpuResourceManager cpu;
};

// The defaults; cpuPixelRate from the resource monitor, processors and score
// for the CPU manager's machine class. Computes the first decode limits. Null
// when the lock cannot be made.
KelAppRendererResources *KelAppRendererResourcesConstruct(KelAppRendererResources *res, KelUint32 maxParticipants,
                                                          KelUint32 cpuPixelRate, KelUint32 processors,
                                                          KelUint32 score, const KelAppRendererResourceHooks *hooks);
void KelAppRendererResourcesDestruct(KelAppRendererResources *res);

// The resource lock, counted: the last release sends the selected-list size
// that waits (with the lock left). Every holder of the lock that may ask for
// the size takes it this way.
void KelAppRendererResourcesLock(KelAppRendererResources *res);
void KelAppRendererResourcesUnlock(KelAppRendererResources *res);
// Holding the lock once: waits until no other thread is sending the size (so
// that a participant being detached is no longer used).
void KelAppRendererResourcesWaitForSend_(KelAppRendererResources *res);

class KelAppRendererResourcesLocker {
  public:
    explicit KelAppRendererResourcesLocker(KelAppRendererResources *res) : res_(res) {
        KelAppRendererResourcesLock(res_);
    }
    ~KelAppRendererResourcesLocker() { KelAppRendererResourcesUnlock(res_); }
    KelAppRendererResourcesLocker(const KelAppRendererResourcesLocker &) = delete;
    KelAppRendererResourcesLocker &operator=(const KelAppRendererResourcesLocker &) = delete;

  private:
    KelAppRendererResources *res_;
};

// ---- settings from the application ----
void KelAppRendererResourcesSetMaxParticipants(KelAppRendererResources *res, KelUint32 count);
void KelAppRendererResourcesSetMaxDecodeRate(KelAppRendererResources *res, KelUint32 pixelRate);
void KelAppRendererResourcesSetDecodeRate_(KelAppRendererResources *res, KelUint32 pixelRate);
void KelAppRendererResourcesResetReceiveBandwidth(KelAppRendererResources *res, KelUint32 bitRate);
void KelAppRendererResourcesRecalculateCpuPixelRatePerStream(KelAppRendererResources *res, KelUint32 encodePixelRate,
                                                             KelBool limitedBandwidth, KelBool screenShare,
                                                             KelBool appShare);
void KelAppRendererResourcesControlResourceMonitoring(KelAppRendererResources *res, KelBool cpuDisabled,
                                                      KelBool rxDisabled);
void KelAppRendererResourcesSetMinimumRemoteSourceBw(KelAppRendererResources *res, KelUint32 bitRate);
void KelAppRendererResourcesSetTemporalSpatialPreference(KelAppRendererResources *res, KelUint32 preference);
void KelAppRendererResourcesEnableSafeMode_(KelAppRendererResources *res, KelBool on);
void KelAppRendererResourcesSetHighEndSystem_(KelAppRendererResources *res, KelBool on);
void KelAppRendererResourcesSetUseDefaultPixelRate_(KelAppRendererResources *res, KelBool on);
void KelAppRendererResourcesRefreshDecodeStreams(KelAppRendererResources *res);
KelUint32 KelAppRendererResourcesSetCpuResourceManagerConfiguration(
    KelAppRendererResources *res, const KelAppCpuResourceManagerConfiguration *config);
void KelAppRendererResourcesSetResourceManagerCurrentCpuUsage(KelAppRendererResources *res, KelUint32 percent);

// ---- limits ----
// Recomputes the limits (force: even when the decode limit is unchanged);
// true when they changed.
KelBool KelAppRendererResourcesUpdateDecodeLimits(KelAppRendererResources *res, KelBool force);
// Recomputes and, when they changed (with apply: when the viewable streams
// changed), asks the router for the new selected-list size and updates the
// layout; true when it applied them.
KelBool KelAppRendererResourcesUpdateDecodeLimitsAndApply(KelAppRendererResources *res, KelBool apply, KelBool force);
// After a participant joins or leaves: reports the viewable streams when below the maximum.
void KelAppRendererResourcesReportDecodeLimit(KelAppRendererResources *res);
// Asks the router for the selected-list size (sent when the lock is left,
// before this returns unless the caller holds the lock or another thread is
// sending); returns the size asked (0 when refused).
KelUint32 KelAppRendererResourcesSetSelectedParticipantListSize(KelAppRendererResources *res);

// ---- the media path ----
// Averages the available receive bandwidth (at most once a second).
void KelAppRendererResourcesAverageReceiveBandwidth(KelAppRendererResources *res, KelInt64 now, KelUint32 available);
// The bandwidth budget from the average; true when the limits were applied.
KelBool KelAppRendererResourcesOnReceiveBandwidthChange(KelAppRendererResources *res, KelBool force);
// Raises the average to probe for one more stream when a video source is added.
void KelAppRendererResourcesProbe(KelAppRendererResources *res, KelUint32 remoteParticipants);
// Whether the periodic check would run at now (its interval has passed).
KelBool KelAppRendererResourcesCheckDue(KelAppRendererResources *res, KelInt64 now);
// The periodic check (every ResourceMonWindowSize seconds): bandwidth, CPU,
// and the show parameters when either acted. True when it ran.
KelBool KelAppRendererResourcesCheck(KelAppRendererResources *res, KelInt64 now, KelUint32 audioRecvBitRate);
// Recomputes the show parameters; true when they are to be sent.
KelBool KelAppRendererResourcesComputeShowParameters(KelAppRendererResources *res, KelBool force);
// Recomputes and sends them when they are to be sent and a participant is attached.
KelBool KelAppRendererResourcesUpdateShow(KelAppRendererResources *res, KelBool force);

// ---- call life ----
// A call connected: the first check comes one interval after now.
void KelAppRendererResourcesOnConnected(KelAppRendererResources *res, KelInt64 now);
// A call ended: the session's maximum receive bandwidth (when one was
// attached) is re-evaluated, then every default is restored.
void KelAppRendererResourcesOnLeft(KelAppRendererResources *res, KelBool attached, KelUint32 sessionMaxRecvBandwidth);

#endif
