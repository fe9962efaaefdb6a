/*
 * Merges overlapping requests by claiming the running flag under the lock, calling the phases
 * callback with the lock released, and checking the pending mask under the lock again before
 * giving the flag up.
 */
#include "Kel/AppFramework/KelAppRendererUpdater.h"

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"

KelAppRendererUpdater *KelAppRendererUpdaterConstruct(KelAppRendererUpdater *updater, KelAppRendererUpdatePhases phases,
                                                      void *user) {
    if (KelMutexConstruct(&updater->lock) == nullptr) {
        return nullptr;
    }
    updater->updateMask = 0;
    updater->running = false;
    updater->phases = phases;
    updater->user = user;
    return updater;
}

void KelAppRendererUpdaterDestruct(KelAppRendererUpdater *updater) { KelMutexDestruct(&updater->lock); }

KelBool KelAppRendererUpdaterRun(KelAppRendererUpdater *updater, KelUint32 mask) {
    {
        KelMutexLocker locker(&updater->lock);
        if (updater->running) {
            updater->updateMask |= mask;
            KEL_LOG_INFO(KelAppFrameworkGetLogCategory(), "Deferring update");
            return false;
        }
        KEL_ASSERT(updater->updateMask == 0);
        updater->running = true;
    }
    for (;;) {
        updater->phases(updater->user, mask);
        // Testing the mask and clearing running happen in one lock hold, so a request either lands
        // in the mask or finds running false. Requests 1 and 8 made during a pass give one more
        // pass with mask 9.
        KelMutexLocker locker(&updater->lock);
        if (updater->updateMask == 0) {
            updater->running = false;
            return true;
        }
        mask = updater->updateMask;
        updater->updateMask = 0;
    }
}
