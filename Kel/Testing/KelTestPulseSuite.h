// A test suite over one private PulseAudio server (KelTestPulseServer.h):
// a fixture derives from WithPulseServer<Base> instead of Base. The server
// starts before the suite's first test and stops after its last; every test
// is skipped, with the reason, when it could not start.
#ifndef KEL_TESTING_KELTESTPULSESUITE_H
#define KEL_TESTING_KELTESTPULSESUITE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestPulseServer.h"

namespace keltest {

template <typename Base>
class WithPulseServer : public Base {
  protected:
    using Base::Base;

    static void SetUpTestSuite() {
        server_ = new PulseServer;
        serverUp_ = server_->Start(&why_);
    }
    static void TearDownTestSuite() {
        server_->Stop();
        delete server_;
        server_ = nullptr;
    }
    // Skips the test when there is no server, else Base's set-up (a fixture
    // that goes on after it returns when IsSkipped()).
    void SetUp() override {
        if (!serverUp_) {
            GTEST_SKIP() << why_;
        }
        Base::SetUp();
    }

    static bool Pactl(const std::vector<std::string> &args, std::string *out = nullptr) {
        return server_->Pactl(args, out);
    }

    static inline PulseServer *server_ = nullptr;
    static inline bool serverUp_ = false;
    static inline std::string why_;
};

}  // namespace keltest

#endif
