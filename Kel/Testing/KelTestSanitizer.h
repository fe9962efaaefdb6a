// Which sanitizer a test program runs under, and KelTestAllocatorMayReturnNull.
//
// Lets a sanitizer's allocator return null for an impossible request (instead
// of aborting), for the lifetime of the object. Death-test children inherit it,
// so tests that drive heap exhaustion run the failing allocation in a child.
#ifndef KEL_TESTING_KELTESTSANITIZER_H
#define KEL_TESTING_KELTESTSANITIZER_H

#include <cstdlib>
#include <string>

// 1 in a ThreadSanitizer build whichever the compiler: GCC defines
// __SANITIZE_THREAD__, clang before 17 tells it only through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define KEL_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEL_TEST_UNDER_TSAN 1
#endif
#endif
#ifndef KEL_TEST_UNDER_TSAN
#define KEL_TEST_UNDER_TSAN 0
#endif

class KelTestAllocatorMayReturnNull {
  public:
    KelTestAllocatorMayReturnNull() {
        Add("ASAN_OPTIONS", &asan_);
        Add("TSAN_OPTIONS", &tsan_);
    }
    ~KelTestAllocatorMayReturnNull() {
        Restore("ASAN_OPTIONS", asan_);
        Restore("TSAN_OPTIONS", tsan_);
    }
    KelTestAllocatorMayReturnNull(const KelTestAllocatorMayReturnNull &) = delete;
    KelTestAllocatorMayReturnNull &operator=(const KelTestAllocatorMayReturnNull &) = delete;

  private:
    struct Saved {
        bool present = false;
        std::string value;
    };
    static void Add(const char *variable, Saved *saved) {
        const char *old = getenv(variable);
        saved->present = old != nullptr;
        saved->value = old ? old : "";
        std::string value = saved->value.empty() ? "allocator_may_return_null=1"
                                                 : saved->value + ":allocator_may_return_null=1";
        setenv(variable, value.c_str(), 1);
    }
    static void Restore(const char *variable, const Saved &saved) {
        if (saved.present) {
            setenv(variable, saved.value.c_str(), 1);
        } else {
            unsetenv(variable);
        }
    }
    Saved asan_;
    Saved tsan_;
};

#endif
