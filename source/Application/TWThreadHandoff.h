// Qt hands events between threads through its own (uninstrumented) locks,
// which ThreadSanitizer cannot see. Whoever posts to another thread calls
// TWHandoffRelease() first, and whoever handles a posted event calls
// TWHandoffAcquire() before reading what came with it (TWHandoffPost does
// both for one call); outside
// ThreadSanitizer builds both do nothing.
#ifndef SOURCE_TWTHREADHANDOFF_H
#define SOURCE_TWTHREADHANDOFF_H

// GCC says ThreadSanitizer through __SANITIZE_THREAD__, clang through
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define TW_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TW_UNDER_TSAN 1
#endif
#endif

#if defined(TW_UNDER_TSAN)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
inline char &TWHandoffToken() {
    static char token;
    return token;
}
inline void TWHandoffRelease() { __tsan_release(&TWHandoffToken()); }
inline void TWHandoffAcquire() { __tsan_acquire(&TWHandoffToken()); }
#else
inline void TWHandoffRelease() {}
inline void TWHandoffAcquire() {}
#endif

#include <QCoreApplication>
#include <QEvent>

#include <functional>

// A call run on the receiver's thread by its event() (which acquires first):
// everything the call carries is made before the release, and Qt's posting
// adds only its own bookkeeping.
class TWHandoffCall : public QEvent {
  public:
    explicit TWHandoffCall(std::function<void()> call) : QEvent(Type()), call_(std::move(call)) {}
    static QEvent::Type Type() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    void Run() { call_(); }

  private:
    std::function<void()> call_;
};

inline void TWHandoffPost(QObject *receiver, std::function<void()> call) {
    auto *event = new TWHandoffCall(std::move(call));
    TWHandoffRelease();
    QCoreApplication::postEvent(receiver, event);
}

#endif
