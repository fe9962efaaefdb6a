/*
 * Offers a kevent-style queue on top of epoll: changes go in, and readiness comes back as separate
 * read and write records. epoll holds one registration per descriptor, so a table indexed by
 * descriptor keeps both interests and their udata; ApplyChange merges a change into the slot and
 * Apply carries the new mask to the kernel. KelPlatformEventQueueWait applies its changes first,
 * then splits each kernel record by the slot's mask. The table and scratch list have no lock, so
 * callers must serialise the calls that use them on one queue; pwait2State is shared by all
 * queues.
 */
#include "Platform/KelPlatformEventQueue.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

// What the queue believes the kernel holds for one descriptor.
struct KelPlatformEventQueueSlot_ {
    void *udata[2];  // read, write
    // Zero means no registration is believed to exist, which is also how a freshly grown slot
    // reads.
    uint8_t mask;    // bit 0 read, bit 1 write
};

namespace {

constexpr uint8_t kReadBit = 1;
constexpr uint8_t kWriteBit = 2;
constexpr size_t kInitialSlots = 64;
// Size of the on-stack list that lets a wait go on when the heap list could not be allocated.
constexpr size_t kFallbackEvents = 16;
constexpr int64_t kNanosPerSecond = 1000000000;

// 0 unknown, 1 epoll_pwait2 works, 2 it does not (ENOSYS). Written once by
// whichever thread first finds out; any thread may read it.
std::atomic<int> pwait2State{0};

// EPOLLRDHUP is requested with read interest so that a peer's half close can be reported as
// KEL_PLATFORM_EV_EOF. EPOLLERR and EPOLLHUP aren't requested because epoll reports them
// regardless.
uint32_t EpollMaskFor(uint8_t mask) {
    uint32_t events = 0;
    if (mask & kReadBit) {
        events |= EPOLLIN | EPOLLRDHUP;
    }
    if (mask & kWriteBit) {
        events |= EPOLLOUT;
    }
    return events;
}

// Makes the kernel's registration of fd match newMask, given that the queue
// believed it to be oldMask. 0 or an errno value. *gone is set when the
// kernel turned out to hold no registration at all.
int Apply(int epollFd, int fd, uint8_t oldMask, uint8_t newMask, bool *gone) {
    *gone = false;
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    // Only the descriptor travels through the kernel. One kernel record can serve both directions,
    // each with its own udata, so those pointers stay in the slot.
    ev.data.u64 = static_cast<uint64_t>(static_cast<uint32_t>(fd));
    if (newMask == 0) {
        if (epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, &ev) == 0) {
            return 0;
        }
        const int err = errno;
        *gone = err == ENOENT || err == EBADF;
        return err;
    }
    ev.events = EpollMaskFor(newMask);
    // A nonzero old mask suggests a live registration, so MOD is tried first; with a zero mask the
    // code goes straight to ADD.
    if (oldMask != 0) {
        if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) == 0) {
            return 0;
        }
        if (errno != ENOENT && errno != EBADF) {
            return errno;
        }
        // Forgotten, or closed and the number reused: register afresh.
        *gone = true;
    }
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0) {
        *gone = false;
        return 0;
    }
    // EEXIST means the kernel holds a registration the slot didn't know of; its events are
    // overwritten.
    if (errno == EEXIST && epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) == 0) {
        *gone = false;
        return 0;
    }
    // If MOD found no registration and ADD failed as well, gone is still true here and tells the
    // caller that its slot is out of date.
    return errno;
}

bool GrowSlots(KelPlatformEventQueue *q, size_t needed) {
    if (needed <= q->slotCount) {
        return true;
    }
    // Doubles from the present size: descriptor 200 needs 201 slots, so an empty table goes 64,
    // 128, 256.
    size_t count = q->slotCount ? q->slotCount : kInitialSlots;
    while (count < needed) {
        // Checked before doubling so that neither the count nor the byte size computed from it can
        // wrap.
        if (count > SIZE_MAX / 2 / sizeof(KelPlatformEventQueueSlot_)) {
            return false;
        }
        count *= 2;
    }
    auto *slots = static_cast<KelPlatformEventQueueSlot_ *>(
        q->memory.allocate(q->memory.context, count * sizeof(KelPlatformEventQueueSlot_)));
    // The old table hasn't been touched yet, so a failed allocation leaves the queue as it was.
    if (!slots) {
        return false;
    }
    if (q->slotCount) {
        std::memcpy(slots, q->slots, q->slotCount * sizeof(KelPlatformEventQueueSlot_));
        q->memory.deallocate(q->memory.context, q->slots, q->slotCount * sizeof(KelPlatformEventQueueSlot_));
    }
    // The new part must be zeroed, since ApplyChange reads the mask of a descriptor it has never
    // seen before.
    std::memset(slots + q->slotCount, 0, (count - q->slotCount) * sizeof(KelPlatformEventQueueSlot_));
    q->slots = slots;
    q->slotCount = count;
    return true;
}

// Room for n kernel records in the scratch list; keeps the old list when it
// cannot grow.
void GrowEpollEvents(KelPlatformEventQueue *q, size_t n) {
    // The list never shrinks. Its contents aren't copied on growth because each wait fills it
    // anew.
    if (n <= q->epollEventCapacity || n > SIZE_MAX / sizeof(struct epoll_event)) {
        return;
    }
    void *events = q->memory.allocate(q->memory.context, n * sizeof(struct epoll_event));
    if (!events) {
        return;
    }
    if (q->epollEvents) {
        q->memory.deallocate(q->memory.context, q->epollEvents, q->epollEventCapacity * sizeof(struct epoll_event));
    }
    q->epollEvents = events;
    q->epollEventCapacity = n;
}

// Applies one change; 0 or the errno value for its error record.
int ApplyChange(KelPlatformEventQueue *q, const KelPlatformEvent *change) {
    // A forget clears both directions, so its filter isn't checked. The flags must equal
    // KEL_PLATFORM_EV_FORGET exactly for this path.
    if (change->flags != KEL_PLATFORM_EV_FORGET && change->filter != KEL_PLATFORM_EVFILT_READ && change->filter != KEL_PLATFORM_EVFILT_WRITE) {
        return EINVAL;
    }
    // ident is as wide as a pointer; the range check has to precede the cast to int.
    if (change->ident > static_cast<uintptr_t>(INT_MAX)) {
        return EBADF;
    }
    const int fd = static_cast<int>(change->ident);
    const int index = change->filter == KEL_PLATFORM_EVFILT_READ ? 0 : 1;
    const uint8_t bit = index == 0 ? kReadBit : kWriteBit;
    if (change->flags == KEL_PLATFORM_EV_FORGET) {
        // Bookkeeping only: the kernel's registration went with Forget.
        if (static_cast<size_t>(fd) < q->slotCount) {
            q->slots[fd] = KelPlatformEventQueueSlot_{{nullptr, nullptr}, 0};
        }
        return 0;
    }
    const bool add = (change->flags & KEL_PLATFORM_EV_ADD) != 0;
    const bool del = (change->flags & KEL_PLATFORM_EV_DELETE) != 0;
    // Exactly one of add and delete must be set; both or neither is refused.
    if (add == del) {
        return EINVAL;
    }
    if (del) {
        if (static_cast<size_t>(fd) >= q->slotCount || !(q->slots[fd].mask & bit)) {
            return ENOENT;
        }
        KelPlatformEventQueueSlot_ *slot = &q->slots[fd];
        // Removing read from mask 3 leaves 2, which Apply turns into a MOD; removing it from mask
        // 1 leaves 0, which becomes a DEL.
        const uint8_t newMask = static_cast<uint8_t>(slot->mask & ~bit);
        bool gone = false;
        const int err = Apply(q->epollFd, fd, slot->mask, newMask, &gone);
        // A registration the kernel no longer holds (forgotten, or the
        // descriptor closed) is deleted already.
        if (err != 0 && !gone) {
            return err;
        }
        slot->mask = newMask;
        slot->udata[index] = nullptr;
        return 0;
    }
    // The slot must exist before the kernel is told, because the wait loop drops records for
    // descriptors beyond the table.
    if (!GrowSlots(q, static_cast<size_t>(fd) + 1)) {
        return ENOMEM;
    }
    KelPlatformEventQueueSlot_ *slot = &q->slots[fd];
    // Adding a direction that is already set keeps the mask and replaces its udata below.
    const uint8_t newMask = static_cast<uint8_t>(slot->mask | bit);
    bool gone = false;
    const int err = Apply(q->epollFd, fd, slot->mask, newMask, &gone);
    if (err != 0) {
        // With no kernel registration left, the other direction is lost too, so the whole slot is
        // cleared and the next add starts with ADD. On other errors the slot keeps its earlier
        // state.
        if (gone) {
            slot->mask = 0;
            slot->udata[0] = slot->udata[1] = nullptr;
        }
        return err;
    }
    slot->mask = newMask;
    slot->udata[index] = change->udata;
    return 0;
}

int64_t MonotonicNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// Waits up to timeoutNs (-1: no limit) with the best call available.
int EpollWait(int epollFd, struct epoll_event *events, int maxEvents, int64_t timeoutNs) {
    // Relaxed order is enough: the value stands alone and publishes no other data. Threads that
    // probe at the same time merely repeat the test.
    if (pwait2State.load(std::memory_order_relaxed) != 2) {
        struct timespec ts;
        struct timespec *tsp = nullptr;
        if (timeoutNs >= 0) {
            ts.tv_sec = static_cast<time_t>(timeoutNs / kNanosPerSecond);
            ts.tv_nsec = static_cast<long>(timeoutNs % kNanosPerSecond);
            tsp = &ts;
        }
        const int n = epoll_pwait2(epollFd, events, maxEvents, tsp, nullptr);
        // Any result but ENOSYS, even a failure such as EINTR, shows that the call exists, so it
        // is handed back as the answer.
        if (n >= 0 || errno != ENOSYS) {
            pwait2State.store(1, std::memory_order_relaxed);
            return n;
        }
        pwait2State.store(2, std::memory_order_relaxed);
    }
    int ms = -1;
    if (timeoutNs >= 0) {
        // Rounds up: 1 ns becomes 1 ms and 1500000 ns becomes 2 ms. Rounding down would turn the
        // last fraction of a millisecond into a zero timeout and make the wait loop spin until the
        // deadline.
        const int64_t rounded = timeoutNs / 1000000 + (timeoutNs % 1000000 != 0 ? 1 : 0);
        ms = rounded > INT_MAX ? INT_MAX : static_cast<int>(rounded);
    }
    return epoll_pwait(epollFd, events, maxEvents, ms, nullptr);
}

}  // namespace

// Allocates nothing itself; the slot table and event list come with first use. The callbacks are
// copied into the queue, but their context must stay valid until KelPlatformEventQueueDestruct has
// run.
int KelPlatformEventQueueConstruct(KelPlatformEventQueue *queue, const KelPlatformEventQueueMemory *memory) {
    std::memset(queue, 0, sizeof *queue);
    queue->memory = *memory;
    queue->epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (queue->epollFd < 0) {
        const int err = errno;
        queue->epollFd = -1;
        return err;
    }
    return 0;
}

// The deallocator is given each block's size, so the counts are reset only after both blocks are
// returned. The queue ends empty with epollFd at -1, so a repeated call finds nothing to release.
void KelPlatformEventQueueDestruct(KelPlatformEventQueue *queue) {
    if (queue->epollFd >= 0) {
        close(queue->epollFd);
        queue->epollFd = -1;
    }
    if (queue->slots) {
        queue->memory.deallocate(queue->memory.context, queue->slots,
                                 queue->slotCount * sizeof(KelPlatformEventQueueSlot_));
    }
    if (queue->epollEvents) {
        queue->memory.deallocate(queue->memory.context, queue->epollEvents,
                                 queue->epollEventCapacity * sizeof(struct epoll_event));
    }
    queue->slots = nullptr;
    queue->slotCount = 0;
    queue->epollEvents = nullptr;
    queue->epollEventCapacity = 0;
}

// Carries on past a failed change as long as its error fits in the list. With room for one record
// and failures in the first and third of three changes, the first is recorded, the second is
// applied and the third's error is returned. Changes made before such a return stay in force.
int KelPlatformEventQueueApply(KelPlatformEventQueue *queue, const KelPlatformEvent *changes, int changeCount,
                               KelPlatformEvent *errors, int errorCapacity, int *errorCount) {
    *errorCount = 0;
    if (changeCount < 0 || errorCapacity < 0) {
        return EINVAL;
    }
    for (int i = 0; i < changeCount; ++i) {
        const int err = ApplyChange(queue, &changes[i]);
        if (err == 0) {
            continue;
        }
        if (*errorCount == errorCapacity) {
            return err;
        }
        // The record begins as a copy of the change, so the caller can match it by ident, filter
        // and udata.
        KelPlatformEvent *record = &errors[(*errorCount)++];
        *record = changes[i];
        record->flags = KEL_PLATFORM_EV_ERROR;
        record->fflags = 0;
        record->data = err;
    }
    return 0;
}

int KelPlatformEventQueueWait(KelPlatformEventQueue *queue, const KelPlatformEvent *changes, int changeCount,
                              KelPlatformEvent *events, int eventCapacity, const struct timespec *timeout,
                              int *eventCount) {
    *eventCount = 0;
    if (changeCount < 0 || eventCapacity < 0 ||
        (timeout && (timeout->tv_sec < 0 || timeout->tv_nsec < 0 || timeout->tv_nsec >= kNanosPerSecond))) {
        return EINVAL;
    }
    int count = 0;
    // The event list doubles as the error list: error records take the front and readiness
    // follows. The tally stays in a local, so a failed return here leaves *eventCount at 0.
    const int applied = KelPlatformEventQueueApply(queue, changes, changeCount, events, eventCapacity, &count);
    if (applied != 0) {
        return applied;
    }
    *eventCount = count;
    if (count == eventCapacity) {
        return 0;  // no room: like kevent with no event list, no wait
    }

    // A wait that already has error records to report does not sleep.
    int64_t timeoutNs = -1;
    if (count > 0) {
        timeoutNs = 0;
    } else if (timeout) {
        // The cap keeps the product plus the nanoseconds within int64_t; a longer timeout waits
        // without limit.
        const int64_t maxSeconds = INT64_MAX / kNanosPerSecond - 1;
        timeoutNs = timeout->tv_sec > maxSeconds ? -1 : timeout->tv_sec * kNanosPerSecond + timeout->tv_nsec;
    }
    // Fixed before the first wait, so that further rounds of the loop share one end time instead
    // of starting the full timeout again.
    const int64_t deadline = timeoutNs > 0 ? MonotonicNow() + timeoutNs : 0;

    // Failure to grow is tolerated: the wait then takes fewer records at a time, from the earlier
    // list or the one on the stack.
    GrowEpollEvents(queue, static_cast<size_t>(eventCapacity - count));
    struct epoll_event fallback[kFallbackEvents];
    struct epoll_event *kernelEvents = fallback;
    size_t kernelCapacity = kFallbackEvents;
    if (queue->epollEventCapacity > kernelCapacity) {
        kernelEvents = static_cast<struct epoll_event *>(queue->epollEvents);
        kernelCapacity = queue->epollEventCapacity;
    }
    const size_t room = static_cast<size_t>(eventCapacity - count);
    // At least 1, as epoll requires, because a full event list has already returned above.
    const int maxEvents = static_cast<int>(room < kernelCapacity ? room : kernelCapacity);

    for (;;) {
        const int n = EpollWait(queue->epollFd, kernelEvents, maxEvents, timeoutNs);
        if (n < 0) {
            if (count > 0) {
                *eventCount = count;
                return 0;  // report the failed changes; the next wait sees the readiness
            }
            return errno;
        }
        const int first = count;
        for (int i = 0; i < n && count < eventCapacity; ++i) {
            const int fd = static_cast<int>(kernelEvents[i].data.u64);
            if (static_cast<size_t>(fd) >= queue->slotCount) {
                continue;
            }
            const KelPlatformEventQueueSlot_ *slot = &queue->slots[fd];
            const uint32_t e = kernelEvents[i].events;
            // Errors and hangups concern both directions: with mask 3, EPOLLIN and EPOLLHUP
            // together yield a read and a write record, each marked KEL_PLATFORM_EV_EOF.
            // EPOLLRDHUP alone marks only the read record.
            const bool failed = (e & (EPOLLERR | EPOLLHUP)) != 0;
            // The slot's mask decides what is reported, so a descriptor whose slot was cleared
            // yields no record even if the kernel still names it.
            if ((slot->mask & kReadBit) && (e & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP))) {
                KelPlatformEvent *r = &events[count++];
                r->ident = static_cast<uintptr_t>(fd);
                r->filter = KEL_PLATFORM_EVFILT_READ;
                r->flags = (failed || (e & EPOLLRDHUP)) ? KEL_PLATFORM_EV_EOF : 0;
                r->fflags = 0;
                r->data = 0;
                r->udata = slot->udata[0];
            }
            // Without room the write record waits for the next call: the
            // registration is level-triggered, so the kernel reports it again.
            if ((slot->mask & kWriteBit) && (e & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && count < eventCapacity) {
                KelPlatformEvent *r = &events[count++];
                r->ident = static_cast<uintptr_t>(fd);
                r->filter = KEL_PLATFORM_EVFILT_WRITE;
                r->flags = failed ? KEL_PLATFORM_EV_EOF : 0;
                r->fflags = 0;
                r->data = 0;
                r->udata = slot->udata[1];
            }
        }
        if (count > first || timeoutNs == 0) {
            *eventCount = count;
            return 0;
        }
        // Nothing to report: either the time ran out (possibly early, when a
        // millisecond timeout was cut to INT_MAX) or the kernel named only
        // descriptors that were forgotten meanwhile. Wait for what is left.
        if (timeoutNs > 0) {
            // Measured against the fixed deadline. A wait without limit skips this block, keeps -1
            // and simply waits again.
            const int64_t left = deadline - MonotonicNow();
            if (left <= 0) {
                *eventCount = count;
                return 0;
            }
            timeoutNs = left;
        }
    }
}

// Touches only the kernel's registration. The slot keeps its mask and udata until a
// KEL_PLATFORM_EV_FORGET change clears them or a later add or delete finds the registration gone.
int KelPlatformEventQueueForget(KelPlatformEventQueue *queue, int fd) {
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    return epoll_ctl(queue->epollFd, EPOLL_CTL_DEL, fd, &ev) == 0 ? 0 : errno;
}

// Uses the answer an earlier wait or probe left behind, and otherwise tests the call on a
// temporary epoll descriptor. If that descriptor can't be created the result is false but nothing
// is stored, so a later call tries again.
bool KelPlatformEventQueueHasNanosecondTimeouts(void) {
    int state = pwait2State.load(std::memory_order_relaxed);
    if (state == 0) {
        const int fd = epoll_create1(EPOLL_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        struct epoll_event ev;
        struct timespec zero = {0, 0};
        // Nothing is registered and the timeout is zero, so the probe returns at once.
        const int n = epoll_pwait2(fd, &ev, 1, &zero, nullptr);
        state = (n < 0 && errno == ENOSYS) ? 2 : 1;
        pwait2State.store(state, std::memory_order_relaxed);
        close(fd);
    }
    return state == 1;
}

// Acts on all queues in the process. Passing false returns the state to unknown rather than to
// working, so the next wait or query finds out afresh.
void KelPlatformEventQueueForceMillisecondTimeouts_(bool force) {
    pwait2State.store(force ? 2 : 0, std::memory_order_relaxed);
}
