// Qt hands events between threads through its own (uninstrumented) locks,
// which ThreadSanitizer cannot see. Whoever posts to another thread calls
// TWHandoffRelease() first, and whoever handles a posted event calls
// TWHandoffAcquire() before reading what came with it; outside
// ThreadSanitizer builds both do nothing.
#ifndef SOURCE_TWTHREADHANDOFF_H
#define SOURCE_TWTHREADHANDOFF_H

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
inline char &TWHandoffToken() {
    static char token;
    return token;
}
inline void TWHandoffRelease() { __tsan_release(&TWHandoffToken()); }
inline void TWHandoffAcquire() { __tsan_acquire(&TWHandoffToken()); }
#else
inline void TWHandoffRelease() {}
inline void TWHandoffAcquire() {}
#endif

#endif
