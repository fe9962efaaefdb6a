// Test support: the Xml module started for the test's lifetime, with a log
// listener that keeps what the Xml categories report. Header-only, so that
// the tests of modules built on Xml can use it too.
#ifndef KEL_XML_TESTS_KELXMLLOGCAPTURE_H
#define KEL_XML_TESTS_KELXMLLOGCAPTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Xml/KelXmlParser.h"

struct KelXmlLogLine {
    std::string level;     // "ERROR", "DEBUG", ...
    std::string category;  // the category's name
    std::string message;

    bool operator==(const KelXmlLogLine &) const = default;
};

inline void PrintTo(const KelXmlLogLine &line, std::ostream *os) {
    *os << line.level << "@" << line.category << " \"" << line.message << "\"";
}

// Starts the Xml module and registers a listener for the filter (for
// example "debug@KelXsdParser"); stops both when it goes.
class KelXmlLogCapture {
  public:
    explicit KelXmlLogCapture(const char *filter) {
        started_ = KelXmlInitialize();
        EXPECT_TRUE(started_);
        if (!started_) {
            return;
        }
        constructed_ = KelLogListenerConstruct(&listener_, Callback, this, KelMallocAllocatorGet()) != nullptr;
        EXPECT_TRUE(constructed_);
        if (constructed_) {
            EXPECT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(&listener_, filter, false)) << filter;
            registered_ = KelLogRegisterListener(&listener_);
            EXPECT_TRUE(registered_);
        }
    }
    ~KelXmlLogCapture() {
        if (registered_) {
            KelLogUnregisterListener(&listener_);
        }
        if (constructed_) {
            KelLogListenerDestruct(&listener_);
        }
        if (started_) {
            KelXmlUninitialize();
        }
    }
    KelXmlLogCapture(const KelXmlLogCapture &) = delete;
    KelXmlLogCapture &operator=(const KelXmlLogCapture &) = delete;

    const std::vector<KelXmlLogLine> &Lines() const { return lines_; }
    void Clear() { lines_.clear(); }
    // The lines of one level, in order.
    std::vector<std::string> Messages(const char *level) const {
        std::vector<std::string> out;
        for (const KelXmlLogLine &line : lines_) {
            if (line.level == level) {
                out.push_back(line.message);
            }
        }
        return out;
    }

  private:
    static void Callback(KelLogListener *listener, const KelLogRecord *record) {
        auto *self = static_cast<KelXmlLogCapture *>(KelLogListenerGetUserData(listener));
        const char *category = KelLogCategoryGetName(record->category);
        self->lines_.push_back({KelLogLevelGetName(record->level), category ? category : "",
                                record->message ? record->message : ""});
    }

    KelLogListener listener_{};
    std::vector<KelXmlLogLine> lines_;
    bool started_ = false;
    bool constructed_ = false;
    bool registered_ = false;
};

#endif
