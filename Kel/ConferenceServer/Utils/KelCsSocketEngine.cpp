/*
 * Runs a socket engine on a thread of its own, which loops until the stop flag is set. Stop sets
 * the flag, wakes the engine and joins the thread, and only then may the engine be destructed.
 */
#include "Kel/ConferenceServer/Utils/KelCsSocketEngine.h"

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"

namespace {

KelInt32 SocketEngineBody(KelThread *, void *userData) {
    auto *engine = static_cast<KelCsSocketEngine *>(userData);
    while (!engine->stop.load()) {
        KelSocketEngineExecute(&engine->engine, KEL_TIME_INFINITE);
    }
    return 0;
}

}  // namespace

KelBool KelCsSocketEngineConstruct(KelCsSocketEngine *engine, const char *threadName, KelInt threadPriority) {
    if (KelSocketEngineConstruct(&engine->engine, KelMallocAllocatorGet()) == nullptr) {
        return false;
    }
    // Set before the thread starts, since the body reads the flag at once.
    engine->stop.store(false);
    engine->joined = false;
    if (KelThreadConstruct(&engine->thread, threadName, threadPriority, 0, SocketEngineBody, engine) == nullptr) {
        KelSocketEngineDestruct(&engine->engine);
        return false;
    }
    if (!KelThreadStart(&engine->thread)) {
        KelThreadDestruct(&engine->thread);
        KelSocketEngineDestruct(&engine->engine);
        return false;
    }
    return true;
}

void KelCsSocketEngineStop(KelCsSocketEngine *engine) {
    // The exchange lets only the first caller go on to join.
    if (engine->stop.exchange(true)) {
        return;
    }
    // The engine waits without a time limit, so the flag alone would go unnoticed; it is set first
    // so that the woken loop sees it.
    KelSocketEngineUserWakeup(&engine->engine);
    KelThreadJoin(&engine->thread);
    KelThreadDestruct(&engine->thread);
    engine->joined = true;
}

void KelCsSocketEngineDestruct(KelCsSocketEngine *engine) {
    KelCsSocketEngineStop(engine);
    KelSocketEngineDestruct(&engine->engine);
}
