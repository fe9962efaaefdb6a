#include "Platform/KelPlatformEventQueue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

struct CountingMemory {
    KelPlatformEventQueueMemory memory{&Allocate, &Deallocate, this};
    size_t live = 0;
    int failFrom = -1;  // allocation number (0-based) from which every allocation fails
    int calls = 0;

    static void *Allocate(void *context, size_t size) {
        auto *self = static_cast<CountingMemory *>(context);
        if (self->failFrom >= 0 && self->calls++ >= self->failFrom) {
            return nullptr;
        }
        self->live += size;
        return std::malloc(size);
    }
    static void Deallocate(void *context, void *block, size_t size) {
        static_cast<CountingMemory *>(context)->live -= size;
        std::free(block);
    }
};

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fd)); }
    ~Pair() {
        for (int f : fd) {
            if (f >= 0) {
                close(f);
            }
        }
    }
    void Close(int i) {
        close(fd[i]);
        fd[i] = -1;
    }
};

// Puts the pair's first descriptor at the given free number.
int MoveTo(Pair *p, int number) {
    if (p->fd[0] != number) {
        if (dup3(p->fd[0], number, O_CLOEXEC) != number) {
            return -1;
        }
        close(p->fd[0]);
        p->fd[0] = number;
    }
    return number;
}

KelPlatformEvent Change(int fd, int16_t filter, uint16_t flags, void *udata = nullptr) {
    KelPlatformEvent e;
    std::memset(&e, 0, sizeof e);
    e.ident = static_cast<uintptr_t>(fd);
    e.filter = filter;
    e.flags = flags;
    e.udata = udata;
    return e;
}

const timespec kZero = {0, 0};

class EventQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0, KelPlatformEventQueueConstruct(&q, &mem.memory)); }
    void TearDown() override {
        KelPlatformEventQueueDestruct(&q);
        EXPECT_EQ(0u, mem.live);
        KelPlatformEventQueueForceMillisecondTimeouts_(false);
    }
    // The record for (fd, filter) among the first n, or null.
    const KelPlatformEvent *Find(int n, int fd, int16_t filter) {
        for (int i = 0; i < n; ++i) {
            if (events[i].ident == static_cast<uintptr_t>(fd) && events[i].filter == filter) {
                return &events[i];
            }
        }
        return nullptr;
    }
    // The number of records, or -1 with errno set to the error.
    int Wait(const KelPlatformEvent *changes, int n, const timespec *timeout = &kZero) {
        int count = 0;
        const int err = KelPlatformEventQueueWait(&q, changes, n, events, capacity, timeout, &count);
        if (err != 0) {
            errno = err;
            return -1;
        }
        return count;
    }
    // Whether the kernel still holds a registration for fd.
    bool InKernelSet(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        return epoll_ctl(q.epollFd, EPOLL_CTL_MOD, fd, &ev) == 0 || errno != ENOENT;
    }

    CountingMemory mem;
    KelPlatformEventQueue q;
    KelPlatformEvent events[8];
    int capacity = 8;
    int a = 0, b = 0;  // user data
};

TEST_F(EventQueueTest, OneRecordPerFilterReadBeforeWriteLevelTriggered) {
    Pair p;
    KelPlatformEvent changes[] = {Change(p.fd[0], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_ADD, &b),
                                  Change(p.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a)};
    ASSERT_EQ(1, Wait(changes, 2));  // only writable so far
    EXPECT_EQ(KEL_PLATFORM_EVFILT_WRITE, events[0].filter);
    EXPECT_EQ(&b, events[0].udata);
    EXPECT_EQ(0, events[0].flags);

    ASSERT_EQ(1, write(p.fd[1], "x", 1));
    for (int round = 0; round < 2; ++round) {  // stays ready until read
        ASSERT_EQ(2, Wait(nullptr, 0));
        EXPECT_EQ(KEL_PLATFORM_EVFILT_READ, events[0].filter);
        EXPECT_EQ(static_cast<uintptr_t>(p.fd[0]), events[0].ident);
        EXPECT_EQ(&a, events[0].udata);
        EXPECT_EQ(KEL_PLATFORM_EVFILT_WRITE, events[1].filter);
        EXPECT_EQ(&b, events[1].udata);
    }
    // With room for one record the write record comes in the next call.
    capacity = 1;
    ASSERT_EQ(1, Wait(nullptr, 0));
    EXPECT_EQ(KEL_PLATFORM_EVFILT_READ, events[0].filter);
    capacity = 8;

    // Re-adding replaces the user data; deleting one filter keeps the other.
    KelPlatformEvent update[] = {Change(p.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &b),
                                 Change(p.fd[0], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_DELETE)};
    ASSERT_EQ(1, Wait(update, 2));
    EXPECT_EQ(KEL_PLATFORM_EVFILT_READ, events[0].filter);
    EXPECT_EQ(&b, events[0].udata);
    EXPECT_TRUE(InKernelSet(p.fd[0]));
}

TEST_F(EventQueueTest, LastDeletionLeavesTheKernelSetSoHangUpCannotSpin) {
    Pair p;
    KelPlatformEvent add = Change(p.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a);
    ASSERT_EQ(0, Wait(&add, 1));
    p.Close(1);
    ASSERT_EQ(1, Wait(nullptr, 0));
    EXPECT_EQ(KEL_PLATFORM_EV_EOF, events[0].flags);
    EXPECT_EQ(&a, events[0].udata);

    KelPlatformEvent del = Change(p.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_DELETE);
    ASSERT_EQ(0, Wait(&del, 1));
    EXPECT_FALSE(InKernelSet(p.fd[0]));
    // The hang-up is still there but nobody listens: the wait sleeps its time.
    const timespec t = {0, 20 * 1000 * 1000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Wait(nullptr, 0, &t));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST_F(EventQueueTest, HangUpAndHalfCloseReachTheRegisteredFilters) {
    // Peer gone: error/hang-up on every registered filter, with EOF.
    Pair gone;
    Pair writeOnly;
    Pair halfClosed;
    KelPlatformEvent changes[] = {
        Change(gone.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a),
        Change(gone.fd[0], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_ADD, &b),
        Change(halfClosed.fd[0], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_ADD, &b),
    };
    ASSERT_EQ(2, Wait(changes, 3));  // both sockets writable
    gone.Close(1);
    ASSERT_EQ(0, shutdown(halfClosed.fd[1], SHUT_WR));
    const int n = Wait(nullptr, 0);
    ASSERT_EQ(3, n);
    const KelPlatformEvent *r = Find(n, gone.fd[0], KEL_PLATFORM_EVFILT_READ);
    const KelPlatformEvent *w = Find(n, gone.fd[0], KEL_PLATFORM_EVFILT_WRITE);
    ASSERT_TRUE(r && w);
    EXPECT_LT(r, w);  // read before write
    EXPECT_EQ(KEL_PLATFORM_EV_EOF, r->flags);
    EXPECT_EQ(KEL_PLATFORM_EV_EOF, w->flags);
    // A half-close only ends the peer's data: the write filter sees no EOF.
    const KelPlatformEvent *h = Find(n, halfClosed.fd[0], KEL_PLATFORM_EVFILT_WRITE);
    ASSERT_TRUE(h);
    EXPECT_EQ(0, h->flags);

    KelPlatformEvent both[] = {Change(halfClosed.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a),
                               Change(halfClosed.fd[0], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_DELETE),
                               Change(gone.fd[0], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_DELETE)};
    const int m = Wait(both, 3);
    ASSERT_EQ(2, m);  // gone's read and the half-closed socket's read
    h = Find(m, halfClosed.fd[0], KEL_PLATFORM_EVFILT_READ);
    ASSERT_TRUE(h);
    EXPECT_EQ(KEL_PLATFORM_EV_EOF, h->flags);

    // Write-only registration on a socket whose peer is gone.
    KelPlatformEvent clear[] = {Change(gone.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_DELETE),
                                Change(halfClosed.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_DELETE),
                                Change(writeOnly.fd[0], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_ADD, &b)};
    ASSERT_EQ(1, Wait(clear, 3));
    writeOnly.Close(1);
    ASSERT_EQ(1, Wait(nullptr, 0));
    EXPECT_EQ(KEL_PLATFORM_EVFILT_WRITE, events[0].filter);
    EXPECT_EQ(KEL_PLATFORM_EV_EOF, events[0].flags);
}

TEST_F(EventQueueTest, FailedChangesBecomeErrorRecordsAndDoNotSleep) {
    Pair p;
    int closedFd = dup(p.fd[0]);
    close(closedFd);
    KelPlatformEvent changes[] = {
        Change(p.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_DELETE, &a),  // never added
        Change(closedFd, KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &b),
        Change(p.fd[0], -9, KEL_PLATFORM_EV_ADD, &a),
        Change(p.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a),  // fine
    };
    // No timeout: the error records are reported without sleeping.
    ASSERT_EQ(3, Wait(changes, 4, nullptr));
    const int expected[] = {ENOENT, EBADF, EINVAL};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(KEL_PLATFORM_EV_ERROR, events[i].flags) << i;
        EXPECT_EQ(expected[i], events[i].data) << i;
        EXPECT_EQ(changes[i].udata, events[i].udata) << i;
        EXPECT_EQ(changes[i].ident, events[i].ident) << i;
    }
    EXPECT_TRUE(InKernelSet(p.fd[0]));

    // Without room for the error record the call fails with its error.
    capacity = 0;
    KelPlatformEvent bad = Change(p.fd[1], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_DELETE);
    errno = 0;
    EXPECT_EQ(-1, Wait(&bad, 1));
    EXPECT_EQ(ENOENT, errno);

    // The descriptor table cannot grow: ENOMEM.
    capacity = 8;
    mem.failFrom = 0;
    KelPlatformEvent far = Change(p.fd[1] + 4096, KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a);
    int high = fcntl(p.fd[1], F_DUPFD_CLOEXEC, p.fd[1] + 4096);
    ASSERT_GE(high, 0);
    far.ident = static_cast<uintptr_t>(high);
    ASSERT_EQ(1, Wait(&far, 1));
    EXPECT_EQ(ENOMEM, events[0].data);
    close(high);
}

TEST_F(EventQueueTest, ForgetDropsTheRegistrationWhileADuplicateLives) {
    Pair p;
    KelPlatformEvent add[] = {Change(p.fd[0], KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a),
                              Change(p.fd[0], KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_ADD, &b)};
    ASSERT_EQ(1, Wait(add, 2));
    const int duplicate = dup(p.fd[0]);
    ASSERT_GE(duplicate, 0);
    EXPECT_EQ(0, KelPlatformEventQueueForget(&q, p.fd[0]));
    EXPECT_EQ(ENOENT, KelPlatformEventQueueForget(&q, p.fd[0]));
    p.Close(0);
    ASSERT_EQ(1, write(p.fd[1], "x", 1));
    // Nothing is reported for the closed number although its file lives on,
    // and the deletions the caller submits afterwards succeed quietly.
    KelPlatformEvent del[] = {Change(static_cast<int>(add[0].ident), KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_DELETE),
                              Change(static_cast<int>(add[0].ident), KEL_PLATFORM_EVFILT_WRITE,
                                     KEL_PLATFORM_EV_DELETE)};
    EXPECT_EQ(0, Wait(del, 2));

    // The number is free again; a new descriptor there registers normally.
    Pair fresh;
    const int reused = MoveTo(&fresh, static_cast<int>(add[0].ident));
    ASSERT_EQ(static_cast<int>(add[0].ident), reused);
    ASSERT_EQ(1, write(fresh.fd[1], "y", 1));
    KelPlatformEvent again = Change(reused, KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &b);
    ASSERT_EQ(1, Wait(&again, 1));
    EXPECT_EQ(&b, events[0].udata);
    close(duplicate);
}

// The synchronous removal a listener's owner makes before closing: Forget
// takes the registration out at once, and the EV_FORGET applied afterwards
// (after the close, even after the number is reused) only drops the record,
// so it can neither fail nor touch the new descriptor's registration.
TEST_F(EventQueueTest, ForgetChangeNeverReachesTheKernel) {
    Pair p;
    const int number = p.fd[0];
    KelPlatformEvent add[] = {Change(number, KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a),
                              Change(number, KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_ADD, &b)};
    int errors = -1;
    ASSERT_EQ(0, KelPlatformEventQueueApply(&q, add, 2, events, capacity, &errors));
    EXPECT_EQ(0, errors);
    EXPECT_EQ(0, KelPlatformEventQueueForget(&q, number));
    p.Close(0);

    // Reused and registered by its new owner before the old record is dropped.
    Pair fresh;
    ASSERT_EQ(number, MoveTo(&fresh, number));
    ASSERT_EQ(1, write(fresh.fd[1], "y", 1));
    KelPlatformEvent changes[] = {Change(number, 0, KEL_PLATFORM_EV_FORGET),
                                  Change(number, KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &b)};
    ASSERT_EQ(1, Wait(changes, 2));
    EXPECT_EQ(KEL_PLATFORM_EVFILT_READ, events[0].filter);
    EXPECT_EQ(&b, events[0].udata);
    EXPECT_TRUE(InKernelSet(number));

    // A failed change that finds no room for its record names its error.
    KelPlatformEvent bad = Change(number, KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_DELETE);
    EXPECT_EQ(ENOENT, KelPlatformEventQueueApply(&q, &bad, 1, events, 0, &errors));
    EXPECT_EQ(0, errors);
    EXPECT_EQ(0, KelPlatformEventQueueApply(&q, &bad, 1, events, capacity, &errors));
    ASSERT_EQ(1, errors);
    EXPECT_EQ(KEL_PLATFORM_EV_ERROR, events[0].flags);
    EXPECT_EQ(ENOENT, events[0].data);
}

TEST_F(EventQueueTest, ClosedWithoutDeletionThenNumberReused) {
    Pair p;
    const int number = p.fd[0];
    KelPlatformEvent add = Change(number, KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &a);
    ASSERT_EQ(0, Wait(&add, 1));
    p.Close(0);  // the kernel drops the registration with the last descriptor
    Pair fresh;
    const int reused = MoveTo(&fresh, number);
    ASSERT_EQ(number, reused);
    ASSERT_EQ(1, write(fresh.fd[1], "y", 1));
    KelPlatformEvent again[] = {Change(number, KEL_PLATFORM_EVFILT_WRITE, KEL_PLATFORM_EV_ADD, &b),
                                Change(number, KEL_PLATFORM_EVFILT_READ, KEL_PLATFORM_EV_ADD, &b)};
    ASSERT_EQ(2, Wait(again, 2));
    EXPECT_EQ(KEL_PLATFORM_EVFILT_READ, events[0].filter);
    EXPECT_EQ(&b, events[0].udata);
    EXPECT_EQ(KEL_PLATFORM_EVFILT_WRITE, events[1].filter);
}

TEST_F(EventQueueTest, TimeoutsInBothPrecisions) {
    for (bool millis : {false, true}) {
        KelPlatformEventQueueForceMillisecondTimeouts_(millis);
        const timespec t = {0, 2500 * 1000};  // 2.5 ms: the millisecond call rounds up
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, Wait(nullptr, 0, &t));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2500)) << millis;
        // Invalid timeouts are refused.
        const timespec bad = {0, 1000000000};
        errno = 0;
        EXPECT_EQ(-1, Wait(nullptr, 0, &bad));
        EXPECT_EQ(EINVAL, errno);
    }
    KelPlatformEventQueueForceMillisecondTimeouts_(false);
    EXPECT_TRUE(KelPlatformEventQueueHasNanosecondTimeouts());  // kernel 5.11 and later
}

}  // namespace
