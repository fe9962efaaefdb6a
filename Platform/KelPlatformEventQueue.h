// A kevent-shaped readiness queue over epoll.
//
// Each descriptor has two independent filters, read and write, each with its
// own user data. Changes (add or delete one filter) are handed to the wait
// call and applied, in order, before it waits; the wait then returns one
// record per ready (descriptor, filter), the read record before the write
// record of the same descriptor. Registrations are level-triggered: a filter
// that stays ready is returned by every wait.
//
// Differences from epoll that callers can rely on:
// - A descriptor with no filter left is taken out of the epoll set, so hang-up
//   and error conditions (which epoll reports whatever the mask) never make a
//   wait return for a descriptor nobody listens to.
// - Error and hang-up are reported on every registered filter of the
//   descriptor, with KEL_PLATFORM_EV_EOF set; a half-close by the peer
//   (EPOLLRDHUP) only on the read filter, like the peer's end of file.
// - A change that fails produces a record with KEL_PLATFORM_EV_ERROR and the
//   error number in data; when no room is left for it the wait fails with
//   that error number and the changes after it are not applied.
//
// epoll keeps a registration for as long as any duplicate of the descriptor
// is open, also after the caller closed its own; callers therefore open their
// descriptors close-on-exec and call KelPlatformEventQueueForget when they
// stop listening, before they close the descriptor.
#ifndef KEL_PLATFORM_KELPLATFORMEVENTQUEUE_H
#define KEL_PLATFORM_KELPLATFORMEVENTQUEUE_H

#include <time.h>

#include <cstddef>
#include <cstdint>

// Filters (the numbers kqueue uses).
inline constexpr int16_t KEL_PLATFORM_EVFILT_READ = -1;
inline constexpr int16_t KEL_PLATFORM_EVFILT_WRITE = -2;

// Flags of changes and returned records.
inline constexpr uint16_t KEL_PLATFORM_EV_ADD = 0x0001;     // change: register (or update user data)
inline constexpr uint16_t KEL_PLATFORM_EV_DELETE = 0x0002;  // change: unregister
// change: drop the queue's record of a descriptor whose registration
// KelPlatformEventQueueForget already took out of the kernel's set; it never
// reaches the kernel, so it may name a descriptor that is closed by now.
inline constexpr uint16_t KEL_PLATFORM_EV_FORGET = 0x0010;
inline constexpr uint16_t KEL_PLATFORM_EV_ERROR = 0x4000;   // record: the change failed, data = errno
inline constexpr uint16_t KEL_PLATFORM_EV_EOF = 0x8000;     // record: hang-up, error or peer end of file

struct KelPlatformEvent {
    uintptr_t ident;  // the descriptor
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;  // always 0
    intptr_t data;    // errno in error records, else 0
    void *udata;
};

// Memory for the descriptor table, so that callers can route it through
// their own allocator. allocate returns null on failure; deallocate gets the
// size that was allocated.
struct KelPlatformEventQueueMemory {
    void *(*allocate)(void *context, size_t size);
    void (*deallocate)(void *context, void *block, size_t size);
    void *context;
};

struct KelPlatformEventQueueSlot_;

struct KelPlatformEventQueue {
    int epollFd;
    KelPlatformEventQueueMemory memory;
    KelPlatformEventQueueSlot_ *slots;  // indexed by descriptor
    size_t slotCount;
    void *epollEvents;                  // scratch for the kernel's answer
    size_t epollEventCapacity;
};

// 0 or an errno value. The epoll descriptor is close-on-exec.
int KelPlatformEventQueueConstruct(KelPlatformEventQueue *queue, const KelPlatformEventQueueMemory *memory);
void KelPlatformEventQueueDestruct(KelPlatformEventQueue *queue);

// Like the platform's own calls, every operation here that can fail returns
// 0 or an errno value.

// Applies changes[0 .. changeCount) in order, writing an error record for each
// that fails to errors and their number to *errorCount. 0, or the errno
// value of a failed change that found no room left in errors (the changes
// after it are then not applied).
int KelPlatformEventQueueApply(KelPlatformEventQueue *queue, const KelPlatformEvent *changes, int changeCount,
                               KelPlatformEvent *errors, int errorCapacity, int *errorCount);

// Applies changes[0 .. changeCount) and then waits until a filter is ready or
// the timeout (null: none; zero: do not sleep) has passed. Writes the records
// to events (at most eventCapacity; error records of failed changes come
// first) and their number to *eventCount. 0, or an errno value (EINTR when a
// signal interrupted the wait; a failed change's own when no room was left
// for its record). Only one thread at a time may call Apply or Wait.
int KelPlatformEventQueueWait(KelPlatformEventQueue *queue, const KelPlatformEvent *changes, int changeCount,
                              KelPlatformEvent *events, int eventCapacity, const struct timespec *timeout,
                              int *eventCount);

// Takes the descriptor out of the kernel's set at once, from any thread, also
// while another thread waits. The queue's own record of the descriptor stays
// until an EV_FORGET change (or an EV_DELETE for each of its filters, which
// then succeeds quietly) is applied. Returns 0 or an errno value (ENOENT when
// the descriptor was not in the set, EBADF when it is closed).
int KelPlatformEventQueueForget(KelPlatformEventQueue *queue, int fd);

// Whether the wait can sleep with nanosecond precision (epoll_pwait2);
// otherwise timeouts are rounded up to whole milliseconds.
bool KelPlatformEventQueueHasNanosecondTimeouts(void);

// Test seam: true makes every wait use the millisecond call, false goes back
// to finding out which call the kernel has.
void KelPlatformEventQueueForceMillisecondTimeouts_(bool force);

#endif
