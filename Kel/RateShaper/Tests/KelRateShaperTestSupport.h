// Shared by the rate-control tests: the log module with this module's
// categories, and the test clock.
#ifndef KEL_RATESHAPER_TESTS_KELRATESHAPERTESTSUPPORT_H
#define KEL_RATESHAPER_TESTS_KELRATESHAPERTESTSUPPORT_H

#include <gtest/gtest.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Kel/RateShaper/KelAba.h"
#include "Kel/Testing/KelTestLogCapture.h"

#include <string>

namespace keltest {

inline constexpr KelTime kMs = 1000000;
inline constexpr KelTime kSec = 1000000000;
inline constexpr KelTime kT0 = 1000 * kSec;

// Some line's message contains part.
inline bool Logged(const LogCapture &log, const std::string &part) {
    for (const LogCapture::Line &line : log.Lines()) {
        if (line.message.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline KelBool StartAba() { return KelLogInitialize() && KelAbaInitialize(); }
inline void StopAba() {
    KelAbaUninitialize();
    KelLogUninitialize();
}

// The monotonic clock under the test's hand for the life of the record.
struct TestClock {
    explicit TestClock(KelTime start = kT0) { KelTimeSetTestClock_(true, start); }
    ~TestClock() { KelTimeSetTestClock_(false, 0); }
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;
    KelTime Now() const { return KelTimeGetCurrentMonotonicTime(); }
    KelTime Advance(KelTime d) { return KelTimeAdvanceTestClock_(d); }
};

}  // namespace keltest

#endif
