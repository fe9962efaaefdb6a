// What the capturer's test programs share: the framework started around the
// whole program, and an application participant listening on loopback (ports
// the system chooses) for a capturer to attach to.
#ifndef KEL_APPFRAMEWORK_TESTS_KELAPPCAPTURERTESTSUPPORT_H
#define KEL_APPFRAMEWORK_TESTS_KELAPPCAPTURERTESTSUPPORT_H

#include <gtest/gtest.h>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/Testing/KelTestAppLoopbackParticipant.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace kelapptest {

// Starts the framework before the program's first test and stops it after
// the last; each source registers one with AddGlobalTestEnvironment.
class FrameworkEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(KelAppFrameworkInitialize()); }
    void TearDown() override { KelAppFrameworkUninitialize(); }
};

// Ends what a capturer test built: the capturer (when built), then the
// participant it may be attached to (when there is one).
inline void DestructCapturerAndParticipant(KelAppCapturer *capturer, bool built, KelAppParticipant *participant) {
    if (built) {
        KelAppCapturerDestruct(capturer);
    }
    if (*participant != nullptr) {
        KelAppParticipantDestruct(participant);
    }
}

// A microphone record over the core's audio capturer by id (not started);
// stopped and destructed at the end of the scope.
struct TestMic {
    KelAudioCapturer c;
    bool built = false;
    explicit TestMic(const char *id) {
        KelAllocator *a = KelMallocAllocatorGet();
        KelString name, ident, maker;
        KelStringConstructCStr(&name, id, a);
        KelStringConstructCStr(&ident, id, a);
        KelStringConstructCStr(&maker, "", a);
        built = KelAudioCapturerConstruct(&c, &name, &ident, &maker, nullptr, false, false, a) != nullptr;
        KelStringDestruct(&maker);
        KelStringDestruct(&ident);
        KelStringDestruct(&name);
    }
    ~TestMic() {
        if (built) {
            KelAudioCapturerStop(&c);
            KelAudioCapturerDestruct(&c);
        }
    }
    TestMic(const TestMic &) = delete;
    TestMic &operator=(const TestMic &) = delete;
};

}  // namespace kelapptest

#endif
