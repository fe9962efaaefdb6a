// The kernel's sleep and wake-up on a 32-bit word, private to the process
// (Linux futex). Elsewhere the standard library's atomic wait stands in,
// with its own short spin.
#ifndef KEL_PLATFORM_KELPLATFORMFUTEX_H
#define KEL_PLATFORM_KELPLATFORMFUTEX_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// Sleeps while *word holds seen: returns at once when it no longer does, and
// otherwise when woken (or spuriously: callers check their condition again).
inline void KelPlatformFutexWait(std::atomic<uint32_t> *word, uint32_t seen) {
#if defined(__linux__)
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    word->wait(seen, std::memory_order_seq_cst);
#endif
}

// Wakes up to n threads asleep on word.
inline void KelPlatformFutexWake(std::atomic<uint32_t> *word, uint32_t n) {
#if defined(__linux__)
    const auto count = static_cast<int>(std::min<uint32_t>(n, INT_MAX));
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#else
    if (n == 1)
        word->notify_one();
    else
        word->notify_all();
#endif
}

#endif  // KEL_PLATFORM_KELPLATFORMFUTEX_H
