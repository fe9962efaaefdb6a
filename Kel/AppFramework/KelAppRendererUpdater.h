// The renderer's update runner: an update runs its phases on the calling
// thread; a request made while one runs (on this thread, from a callback, or
// on another) is merged into the pending mask and served by the running
// update before it returns, so phases never overlap and no request is lost.
#ifndef KEL_APPFRAMEWORK_KELAPPRENDERERUPDATER_H
#define KEL_APPFRAMEWORK_KELAPPRENDERERUPDATER_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

// Update mask bits, run in this order.
enum : KelUint32 {
    kelAppUpdateSourceOrder = 1,
    kelAppUpdateSnap = 2,
    kelAppUpdateGeometry = 4,
    kelAppUpdateTiles = 8,
    kelAppUpdateResources = 16,
    kelAppUpdateAll = 0xFFFFFFFFu,
};

// Runs the phases of one mask (the caller picks the bits in order).
using KelAppRendererUpdatePhases = void (*)(void *user, KelUint32 mask);

struct KelAppRendererUpdater {
    KelMutex lock;
    KelUint32 updateMask;  // deferred requests
    KelBool running;
    KelAppRendererUpdatePhases phases;
    void *user;
};

// Null when the lock cannot be made.
KelAppRendererUpdater *KelAppRendererUpdaterConstruct(KelAppRendererUpdater *updater, KelAppRendererUpdatePhases phases,
                                                      void *user);
void KelAppRendererUpdaterDestruct(KelAppRendererUpdater *updater);
// Runs an update with mask, or defers it into the running one. True when
// this call ran the phases.
KelBool KelAppRendererUpdaterRun(KelAppRendererUpdater *updater, KelUint32 mask);

#endif
