// A log listener that keeps the records its filter lets through, for tests
// that check what a module reports. It keeps the log module (and the malloc
// allocator its listener uses) started while it exists, and can keep one more
// module started around it (for instance the Xml module, whose categories only
// exist while it runs). Records may arrive on any thread.
#ifndef KEL_TESTING_KELTESTLOGCAPTURE_H
#define KEL_TESTING_KELTESTLOGCAPTURE_H

#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace keltest {

// The printable part of a record: level name ("ERROR", "DEBUG", ...),
// category name and message.
struct LogText {
    std::string level;
    std::string category;
    std::string message;

    bool operator==(const LogText &) const = default;
};

inline void PrintTo(const LogText &text, std::ostream *os) {
    *os << text.level << "@" << text.category << " \"" << text.message << "\"";
}

class LogCapture {
  public:
    struct Line {
        KelLogLevel level;
        std::string levelName;
        std::string category;
        std::string function;
        std::string message;
    };

    // filter: a listener filter string such as "debug@KelTimer". start/stop,
    // when given, are a module's initialiser and uninitialiser, called first
    // and last.
    explicit LogCapture(const char *filter, KelBool (*start)(void) = nullptr, void (*stop)(void) = nullptr)
        : stop_(stop) {
        moduleStarted_ = start == nullptr || start();
        EXPECT_TRUE(moduleStarted_);
        logStarted_ = KelLogInitialize();
        mallocStarted_ = logStarted_ && KelMallocAllocatorInitialize();
        EXPECT_TRUE(mallocStarted_);
        if (!mallocStarted_) {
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
    ~LogCapture() {
        if (registered_) {
            KelLogUnregisterListener(&listener_);
        }
        if (constructed_) {
            KelLogListenerDestruct(&listener_);
        }
        if (mallocStarted_) {
            KelMallocAllocatorUninitialize();
        }
        if (logStarted_) {
            KelLogUninitialize();
        }
        if (moduleStarted_ && stop_ != nullptr) {
            stop_();
        }
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<Line> Lines() const {
        std::lock_guard<CaptureMutex> lock(mutex_);
        return lines_;
    }
    std::vector<LogText> Texts() const {
        std::lock_guard<CaptureMutex> lock(mutex_);
        std::vector<LogText> out;
        for (const Line &line : lines_) {
            out.push_back({line.levelName, line.category, line.message});
        }
        return out;
    }
    // The messages of one level ("ERROR", ...), in order.
    std::vector<std::string> Messages(const char *levelName) const {
        std::lock_guard<CaptureMutex> lock(mutex_);
        std::vector<std::string> out;
        for (const Line &line : lines_) {
            if (line.levelName == levelName) {
                out.push_back(line.message);
            }
        }
        return out;
    }
    // Lines whose message starts with prefix.
    std::vector<Line> Find(const std::string &prefix) const {
        std::lock_guard<CaptureMutex> lock(mutex_);
        std::vector<Line> found;
        for (const Line &line : lines_) {
            if (line.message.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Lines whose message is exactly message.
    size_t Count(const std::string &message) const {
        std::lock_guard<CaptureMutex> lock(mutex_);
        size_t n = 0;
        for (const Line &line : lines_) {
            n += line.message == message;
        }
        return n;
    }
    void Clear() {
        std::lock_guard<CaptureMutex> lock(mutex_);
        lines_.clear();
    }

  private:
    static void Callback(KelLogListener *listener, const KelLogRecord *record) {
        auto *self = static_cast<LogCapture *>(KelLogListenerGetUserData(listener));
        const char *level = KelLogLevelGetName(record->level);
        const char *category = KelLogCategoryGetName(record->category);
        std::lock_guard<CaptureMutex> lock(self->mutex_);
        self->lines_.push_back({record->level, level ? level : "", category ? category : "",
                                record->function ? record->function : "", record->message ? record->message : ""});
    }

    // std::mutex ends without pthread_mutex_destroy, so ThreadSanitizer
    // takes a capture's mutex on the stack to live on after the capture, and
    // a mutex another test later builds at the same address to be the same
    // one: their lock orders joined into a cycle no program has. This one
    // tells it when it ends.
    class CaptureMutex {
      public:
        CaptureMutex() = default;
        ~CaptureMutex() { pthread_mutex_destroy(&mutex_); }
        CaptureMutex(const CaptureMutex &) = delete;
        CaptureMutex &operator=(const CaptureMutex &) = delete;
        void lock() { pthread_mutex_lock(&mutex_); }
        void unlock() { pthread_mutex_unlock(&mutex_); }

      private:
        pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    };

    void (*stop_)(void);
    KelLogListener listener_{};
    mutable CaptureMutex mutex_;
    std::vector<Line> lines_;
    bool moduleStarted_ = false;
    bool logStarted_ = false;
    bool mallocStarted_ = false;
    bool constructed_ = false;
    bool registered_ = false;
};

}  // namespace keltest

#endif
