#include <gtest/gtest.h>

#include "Kel/Testing/KelTestSkipCode.h"

// Mesa's GLX loads its driver at the first context and keeps a path that
// realpath resolved into memory of its own, unloading the driver without
// freeing it: a leak of the driver loader, reached from whichever test first
// draws. With the fast unwinder the unloaded driver's frames have no names,
// so the leak is known by the call that made it (our own code hands realpath
// a buffer of its own).
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char *__lsan_default_suppressions() { return "leak:realpath\n"; }

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Sanitizers and several threads make fork-only death tests unreliable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return KelTestResultOrSkipCode(RUN_ALL_TESTS());
}
