/*
 * Runs posted function and pointer pairs on one thread, in the order posted. Post adds to the
 * queue and signals wake; Drain waits on idle, which the thread signals when nothing is queued or
 * running. Destroy sets stopping and joins before freeing the record the thread uses.
 */
#include "Kel/AppFramework/KelAppWindowReaper.h"

#include <pthread.h>

#include <new>
#include <system_error>

namespace {

void ReaperRun(KelAppWindowReaper *reaper) {
    pthread_setname_np(pthread_self(), "KelApp Reaper");
    std::unique_lock<std::mutex> locker(reaper->lock);
    for (;;) {
        reaper->wake.wait(locker, [reaper] { return reaper->stopping || !reaper->queue.empty(); });
        // The queue is tested rather than stopping, so entries left at shutdown still run.
        if (reaper->queue.empty()) {
            return;  // stopping with nothing left
        }
        const auto [dispose, what] = reaper->queue.front();
        reaper->queue.pop_front();
        // Counts the entry now missing from the queue, so Drain keeps waiting for it while the
        // lock is released.
        ++reaper->running;
        // Released so that a disposal can itself post more work.
        locker.unlock();
        dispose(what);
        locker.lock();
        --reaper->running;
        if (reaper->queue.empty() && reaper->running == 0) {
            reaper->idle.notify_all();
        }
    }
}

}  // namespace

KelAppWindowReaper *KelAppWindowReaperCreate(void) {
    auto *reaper = new (std::nothrow) KelAppWindowReaper{};
    if (reaper == nullptr) {
        return nullptr;
    }
    try {
        reaper->thread = std::thread(ReaperRun, reaper);
    } catch (const std::system_error &) {
        delete reaper;
        return nullptr;
    }
    return reaper;
}

void KelAppWindowReaperDestroy(KelAppWindowReaper *reaper) {
    {
        std::lock_guard<std::mutex> locker(reaper->lock);
        reaper->stopping = true;
    }
    reaper->wake.notify_all();
    reaper->thread.join();
    delete reaper;
}

void KelAppWindowReaperPost(KelAppWindowReaper *reaper, KelAppWindowReaperFunc dispose, void *what) {
    {
        std::lock_guard<std::mutex> locker(reaper->lock);
        reaper->queue.emplace_back(dispose, what);
    }
    reaper->wake.notify_one();
}

void KelAppWindowReaperDrain(KelAppWindowReaper *reaper) {
    std::unique_lock<std::mutex> locker(reaper->lock);
    reaper->idle.wait(locker, [reaper] { return reaper->queue.empty() && reaper->running == 0; });
}
