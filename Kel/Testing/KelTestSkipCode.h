// The exit code of a test program all of whose tests that ran were skipped,
// and what the programs' mains return: ctest registers it as the suites'
// SKIP_RETURN_CODE (cmake/KelGTestSuitesAdd.cmake), so a suite that tested
// nothing is counted as skipped, not passed.
#ifndef KEL_TESTING_KELTESTSKIPCODE_H
#define KEL_TESTING_KELTESTSKIPCODE_H

#include <gtest/gtest.h>

inline constexpr int kelTestSkipReturnCode = 77;

// RUN_ALL_TESTS's result, or the skip code when it passed and every test
// that ran was skipped.
inline int KelTestResultOrSkipCode(int result) {
    const ::testing::UnitTest *unit = ::testing::UnitTest::GetInstance();
    if (result == 0 && unit->test_to_run_count() > 0 && unit->skipped_test_count() == unit->test_to_run_count()) {
        return kelTestSkipReturnCode;
    }
    return result;
}

#endif
