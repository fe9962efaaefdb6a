// Waits for openbox on the test program's Xvfb until it really manages
// windows, for tests that need a window manager to place and show theirs.
#ifndef SOURCE_TESTS_SUPPORT_TWOPENBOXREADY_H
#define SOURCE_TESTS_SUPPORT_TWOPENBOXREADY_H

#include <QTest>
#include <QWidget>
#include <QWindow>

#include "Kel/Testing/KelTestQt.h"

// openbox announces itself before it manages windows: a window mapped in
// between is never shown. A probe is shown again until it is; false when it
// never is.
inline bool TWWaitUntilWindowsAreShown() {
    QWidget probe;
    for (int attempt = 0; attempt < 10; ++attempt) {
        probe.show();
        const bool managed = QTest::qWaitFor([&probe] { return probe.windowHandle()->isExposed(); }, 2000);
        probe.hide();
        if (managed) {
            return true;
        }
    }
    return false;
}

// A window manager announced on the root window and showing windows.
inline bool TWWaitUntilOpenboxManages() {
    return keltest::X11Peer::WaitForWindowManager() && TWWaitUntilWindowsAreShown();
}

#endif
