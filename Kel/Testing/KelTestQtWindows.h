// For tests of modules without Qt of their own whose libraries open Qt
// windows (the client library's debug dialogs): an application on Qt's
// offscreen platform made and pumped on the test's thread, and its top-level
// dialogs found and closed by title.
#ifndef KEL_TESTING_KELTESTQTWINDOWS_H
#define KEL_TESTING_KELTESTQTWINDOWS_H

#include <stdlib.h>

#include <functional>
#include <string>

// The offscreen platform keeps its screen objects past the application's
// end: what Qt allocates while it builds the application is Qt's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KEL_TEST_QT_WINDOWS_LSAN 1
#endif
#endif
#if !defined(KEL_TEST_QT_WINDOWS_LSAN) && defined(__SANITIZE_ADDRESS__)
#define KEL_TEST_QT_WINDOWS_LSAN 1
#endif
#ifdef KEL_TEST_QT_WINDOWS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// Qt last: its keyword macros (slots, signals) meet names of the core's headers.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTableWidget>

namespace keltest {

class OffscreenApplication {
  public:
    OffscreenApplication() {
        const char *old = getenv("QT_QPA_PLATFORM");
        saved_ = old != nullptr;
        if (saved_) {
            value_ = old;
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef KEL_TEST_QT_WINDOWS_LSAN
        __lsan_disable();
#endif
        application_ = new QApplication(argc_, argv_);
#ifdef KEL_TEST_QT_WINDOWS_LSAN
        __lsan_enable();
#endif
    }
    ~OffscreenApplication() {
        delete application_;
        if (saved_) {
            setenv("QT_QPA_PLATFORM", value_.c_str(), 1);
        } else {
            unsetenv("QT_QPA_PLATFORM");
        }
    }
    OffscreenApplication(const OffscreenApplication &) = delete;
    OffscreenApplication &operator=(const OffscreenApplication &) = delete;

    // Runs the application's events (closed windows' deletions among them)
    // until done holds; false after 10 s.
    static bool PumpUntil(const std::function<bool()> &done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 10000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return true;
    }
    // Whether a visible top-level dialog has this title.
    static bool Shown(const std::string &title) { return Find(title) != nullptr; }
    // The rows of the first table in that dialog; -1 without one.
    static int TableRows(const std::string &title) {
        QDialog *dialog = Find(title);
        auto *table = dialog != nullptr ? dialog->findChild<QTableWidget *>() : nullptr;
        return table != nullptr ? table->rowCount() : -1;
    }
    // Closes that dialog as its user would and waits until it is gone.
    static bool Close(const std::string &title) {
        QPointer<QDialog> dialog = Find(title);
        if (dialog.isNull()) {
            return false;
        }
        dialog->close();
        return PumpUntil([&] { return dialog.isNull(); });
    }

  private:
    static QDialog *Find(const std::string &title) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(w);
            if (dialog != nullptr && dialog->isVisible() && dialog->windowTitle().toStdString() == title) {
                return dialog;
            }
        }
        return nullptr;
    }

    int argc_ = 1;
    char program_[5] = "test";
    char *argv_[2] = {program_, nullptr};
    QApplication *application_ = nullptr;
    bool saved_ = false;
    std::string value_;
};

}  // namespace keltest

#endif
