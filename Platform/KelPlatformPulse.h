// The process's one PulseAudio connection: a pa_threaded_mainloop and its
// context, shared by every microphone, speaker and device list.
//
// Threads and locks: PulseAudio calls every callback (stream reads and
// writes, operation results, subscription events) on the mainloop thread
// with the mainloop lock held. Any other thread takes the lock
// (KelPlatformPulseLock) around its pa_* calls and may wait for a result
// with KelPlatformPulseWait / KelPlatformPulseWaitOperation, which release
// the lock while they sleep. Nothing on the mainloop thread waits.
//
// Without a server the connection stays down: KelPlatformPulseConnect
// returns false, the context is null, and every caller treats that as "no
// devices". Each KelPlatformPulseConnect tries again, so a server that
// appears later is found by the next scan or start.
#ifndef PLATFORM_KELPLATFORMPULSE_H
#define PLATFORM_KELPLATFORMPULSE_H

#include <pulse/pulseaudio.h>

// Counted: the first acquire starts the mainloop thread; the last release
// disconnects and stops it. False only when the mainloop cannot be made.
bool KelPlatformPulseAcquire(void);
void KelPlatformPulseRelease(void);

// Connects unless connected; waits (not on the mainloop thread) until the
// context is ready or has failed. True when ready.
bool KelPlatformPulseConnect(void);

void KelPlatformPulseLock(void);
void KelPlatformPulseUnlock(void);
// Under the lock: the ready context, or null.
pa_context *KelPlatformPulseContext(void);
bool KelPlatformPulseInLoopThread(void);
// Under the lock, off the mainloop thread: sleeps until a callback signals.
void KelPlatformPulseWait(void);
// On the mainloop thread: wakes the waiters.
void KelPlatformPulseSignal(void);
// Under the lock, off the mainloop thread: waits until op is done or the
// context fails, then releases it. False for a null op or a failed context.
bool KelPlatformPulseWaitOperation(pa_operation *op);

// Subscription events (sources, sinks, the server) go to every listener, on
// the mainloop thread with the lock held. At most eight listeners.
using KelPlatformPulseListener = void (*)(void *userData, pa_subscription_event_type_t event, uint32_t index);
bool KelPlatformPulseAddListener(KelPlatformPulseListener listener, void *userData);
void KelPlatformPulseRemoveListener(KelPlatformPulseListener listener, void *userData);

// RAII form of the lock for the back ends.
class KelPlatformPulseLocker {
  public:
    KelPlatformPulseLocker() { KelPlatformPulseLock(); }
    ~KelPlatformPulseLocker() { KelPlatformPulseUnlock(); }
    KelPlatformPulseLocker(const KelPlatformPulseLocker &) = delete;
    KelPlatformPulseLocker &operator=(const KelPlatformPulseLocker &) = delete;
};

#endif
