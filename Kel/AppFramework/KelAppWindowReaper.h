// Runs work handed off the thread that met it, on a thread of its own. A
// window must not be destroyed on the thread that delivers its events:
// destruction waits for the event dispatch in progress, which is the
// caller's own. A window whose last reference may go in its own event
// handler (a floating share window closed by the user, a preview replaced
// from the application's event callback) is handed to the reaper instead.
// The renderer also hands it the resource check its media path finds due.
#ifndef KEL_APPFRAMEWORK_KELAPPWINDOWREAPER_H
#define KEL_APPFRAMEWORK_KELAPPWINDOWREAPER_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "Kel/Utils/KelTypes.h"

using KelAppWindowReaperFunc = void (*)(void *what);

struct KelAppWindowReaper {
    std::mutex lock;  // a leaf: the disposals run without it
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::pair<KelAppWindowReaperFunc, void *>> queue;
    KelUint32 running;  // disposals taken from the queue and not yet done
    bool stopping;
    std::thread thread;
};

// Null when the thread cannot be started.
KelAppWindowReaper *KelAppWindowReaperCreate(void);
// Runs what is still queued, then ends the thread and frees the record.
void KelAppWindowReaperDestroy(KelAppWindowReaper *reaper);
// Queues dispose(what) for the reaper's thread.
void KelAppWindowReaperPost(KelAppWindowReaper *reaper, KelAppWindowReaperFunc dispose, void *what);
// Waits until everything queued before or during the wait has been disposed
// of. Not from a disposal.
void KelAppWindowReaperDrain(KelAppWindowReaper *reaper);

#endif
