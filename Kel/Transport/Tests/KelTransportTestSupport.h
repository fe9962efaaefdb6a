// Shared pieces of the transport tests: a fixture that runs the log module
// with the transport categories and keeps what is logged.
#ifndef KEL_TRANSPORT_TESTS_KELTRANSPORTTESTSUPPORT_H
#define KEL_TRANSPORT_TESTS_KELTRANSPORTTESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Transport/KelTransportLog.h"

struct KelTransportLogLine {
    KelLogLevel level;
    std::string message;
};

class KelTransportLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelLogInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        ASSERT_TRUE(KelTransportLogInit());
        // Passing this as user data is how the static Callback finds its fixture. The level filter
        // is set before registering, so no record arrives unfiltered.
        ASSERT_NE(KelLogListenerConstruct(&listener, Callback, this, KelMallocAllocatorGet()), nullptr);
        ASSERT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(&listener, "all@KelTransport", false));
        ASSERT_TRUE(KelLogRegisterListener(&listener));
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the listener stops receiving before it is destructed, and the
        // allocator it was built with goes after it.
        KelLogUnregisterListener(&listener);
        KelLogListenerDestruct(&listener);
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
    }

    // Restricts what the listener receives ("error@KelTransport", "none", ...).
    void Filter(const char *filter) { ASSERT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(&listener, filter, false)); }

    // Lines at the level whose text starts with prefix.
    std::vector<std::string> Lines(KelLogLevel level, const std::string &prefix = "") const {
        std::vector<std::string> found;
        for (const KelTransportLogLine &l : lines) {
            // A prefix is enough, so tests can leave out a changing tail such as a port number.
            // The empty default matches each line of the level, and a message shorter than the
            // prefix does not match.
            if (l.level == level && l.message.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(l.message);
            }
        }
        return found;
    }

    std::vector<KelTransportLogLine> lines;

  private:
    static void Callback(KelLogListener *l, const KelLogRecord *r) {
        auto *self = static_cast<KelTransportLogTest *>(KelLogListenerGetUserData(l));
        // A null message is stored as "", because a std::string cannot be built from a null
        // pointer.
        self->lines.push_back({r->level, r->message != nullptr ? r->message : ""});
    }

    KelLogListener listener;
};

#endif
