// A socket engine on a thread of its own: the thread runs the engine's
// execute step without a time limit until stopped, so every socket,
// transport and framer callback of the sockets on the engine runs there.
// Stop must not be called from that thread (it joins it).
#ifndef KEL_CONFERENCESERVER_UTILS_KELCSSOCKETENGINE_H
#define KEL_CONFERENCESERVER_UTILS_KELCSSOCKETENGINE_H

#include <atomic>

#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Utils/KelTypes.h"

struct KelCsSocketEngine {
    KelSocketEngine engine;  // on the process-wide malloc allocator
    KelThread thread;
    std::atomic<bool> stop;
    KelBool joined;
};

// Builds the engine and starts its thread; false frees what was built.
KelBool KelCsSocketEngineConstruct(KelCsSocketEngine *engine, const char *threadName, KelInt threadPriority);
// Stops, then destroys the engine.
void KelCsSocketEngineDestruct(KelCsSocketEngine *engine);
// Ends the thread and joins it; a second call does nothing.
void KelCsSocketEngineStop(KelCsSocketEngine *engine);
inline KelSocketEngine *KelCsSocketEngineGetSocketEngine(KelCsSocketEngine *engine) { return &engine->engine; }

#endif
