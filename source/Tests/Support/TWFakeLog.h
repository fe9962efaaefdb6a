// What the client library's fake logged, for tests that check the calls the
// user interface made.
#ifndef SOURCE_TESTS_SUPPORT_TWFAKELOG_H
#define SOURCE_TESTS_SUPPORT_TWFAKELOG_H

#include <string>

#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"

// Whether a line the fake logged contains text.
inline bool TWFakeLogHas(const std::string &text) {
    for (const std::string &line : TalvoClientFakeLogLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

#endif
