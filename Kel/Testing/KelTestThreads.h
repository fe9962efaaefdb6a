// Test threads that are joined on every path out of a test, an ASSERT that
// returns early included (a std::thread destroyed while joinable ends the
// whole program), and waits that fail only when the awaited work has stopped
// moving, not when a busy machine makes it slow.
#ifndef KEL_TESTING_KELTESTTHREADS_H
#define KEL_TESTING_KELTESTTHREADS_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace keltest {

// Holds a test's threads. Join() is the normal end; when the holder goes with
// threads still running, it first runs the release action (set the threads'
// stop flag, open their gate: whatever makes them finish), then joins them.
class Threads {
  public:
    Threads() = default;
    explicit Threads(std::function<void()> release) : release_(std::move(release)) {}
    ~Threads() {
        if (Running() && release_) {
            release_();
        }
        Join();
    }
    Threads(const Threads &) = delete;
    Threads &operator=(const Threads &) = delete;

    void SetRelease(std::function<void()> release) { release_ = std::move(release); }

    template <typename F>
    void Start(F &&body) {
        threads_.emplace_back(std::forward<F>(body));
    }
    // Joins every thread started so far.
    void Join() {
        for (std::thread &t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
        threads_.clear();
    }
    bool Running() const {
        for (const std::thread &t : threads_) {
            if (t.joinable()) {
                return true;
            }
        }
        return false;
    }
    size_t Size() const { return threads_.size(); }

  private:
    std::function<void()> release_;
    std::vector<std::thread> threads_;
};

// How long awaited work may go without moving before a wait gives up. Long
// enough that only a hang reaches it, short enough that the test reports the
// hang itself before the test runner's own timeout kills it.
inline constexpr std::chrono::seconds kStallLimit{120};

// The pause between two looks of a wait: the first looks only yield, so
// work that ends within microseconds is seen at once; then the pause doubles
// up to two milliseconds, so a waiting test leaves the processor to the work
// it waits for (many tests wait at once when ctest runs them in parallel, and
// spinning waiters starved the servers and threads they waited for).
class WaitBackoff {
  public:
    void Pause() {
        if (rounds_ < kYieldRounds) {
            ++rounds_;
            std::this_thread::yield();
            return;
        }
        std::this_thread::sleep_for(pause_);
        pause_ = std::min(pause_ * 2, kLongestPause);
    }

  private:
    static constexpr int kYieldRounds = 64;
    static constexpr std::chrono::microseconds kLongestPause{2000};
    int rounds_ = 0;
    std::chrono::microseconds pause_{50};
};

// Looks (pausing between looks, see WaitBackoff) until done() holds. progress(), when given, returns a
// value that changes whenever the awaited work moves on (a counter of rounds,
// of callbacks run); the wait then fails only after kStallLimit without any
// change, however long the whole takes. Without it the wait fails after
// kStallLimit in all.
inline bool WaitFor(const std::function<bool()> &done, const std::function<long long()> &progress = {}) {
    auto lastMove = std::chrono::steady_clock::now();
    long long last = progress ? progress() : 0;
    WaitBackoff backoff;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (progress) {
            const long long current = progress();
            if (current != last) {
                last = current;
                lastMove = now;
            }
        }
        if (now - lastMove > kStallLimit) {
            return done();
        }
        backoff.Pause();
    }
    return true;
}

}  // namespace keltest

#endif
