// Runs a call on the application's (Qt's) thread: at once when already
// there, else posted as an event to a receiver living there, and waited for
// when asked. Qt hands the event over through its own locks, which
// ThreadSanitizer does not see (Qt is not instrumented): the event, with the
// call in it, is made before the hand-over is released to it, and the
// receiver acquires before it runs the call; a waited call releases back.
#ifndef KEL_UI_QT_KELQTAPPLICATIONTHREAD_H
#define KEL_UI_QT_KELQTAPPLICATIONTHREAD_H

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define KEL_QT_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEL_QT_UNDER_TSAN 1
#endif
#endif

#if defined(KEL_QT_UNDER_TSAN)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
inline void KelQtHandOffRelease(void *token) { __tsan_release(token); }
inline void KelQtHandOffAcquire(void *token) { __tsan_acquire(token); }
#else
inline void KelQtHandOffRelease(void *) {}
inline void KelQtHandOffAcquire(void *) {}
#endif

// One call posted to the application's thread.
class KelQtHandOffEvent : public QEvent {
  public:
    KelQtHandOffEvent(std::function<void()> call, QSemaphore *done)
        : QEvent(Type()), call_(std::move(call)), done_(done) {}
    static QEvent::Type Type() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    void Run() {
        call_();
        if (done_ != nullptr) {
            KelQtHandOffRelease(done_);
            done_->release();
        }
    }

  private:
    std::function<void()> call_;
    QSemaphore *done_;
};

// The application thread's receiver of posted calls (made on first use).
class KelQtHandOffReceiver : public QObject {
  public:
    static KelQtHandOffReceiver *Get() {
        static KelQtHandOffReceiver *receiver = [] {
            auto *made = new KelQtHandOffReceiver();
            made->moveToThread(QCoreApplication::instance()->thread());
            return made;
        }();
        return receiver;
    }
    bool event(QEvent *event) override {
        KelQtHandOffAcquire(event);  // before anything of the event is read
        if (event->type() != KelQtHandOffEvent::Type()) {
            return QObject::event(event);
        }
        static_cast<KelQtHandOffEvent *>(event)->Run();
        return true;
    }
};

template <typename Fn>
void KelQtOnApplicationThread(QObject *, bool wait, Fn fn) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        fn();
        return;
    }
    QSemaphore done;
    auto *event = new KelQtHandOffEvent(std::move(fn), wait ? &done : nullptr);
    KelQtHandOffRelease(event);
    QCoreApplication::postEvent(KelQtHandOffReceiver::Get(), event);
    if (wait) {
        done.acquire();
        KelQtHandOffAcquire(&done);
    }
}

#endif
