// The desktop the UI tests run on: the program's private Xvfb, openbox as
// its window manager, trayer as its tray, the private session bus, and
// python-dbusmock services on a private system bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include "Kel/Testing/KelTestQt.h"

namespace {

// Lets events run until the condition holds or the limit passes.
template <typename Condition>
bool WaitFor(Condition condition, int limitMs = 10000) {
    // The condition is tested before the clock, so one that already holds returns at once and one
    // that turns true during the last sleep still counts. The limit can be overrun by about one
    // sleep.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        // Sleeping through the event loop is what lets the awaited change arrive; a plain sleep
        // would leave window and tray events undelivered.
        QTest::qWait(20);
    }
    return true;
}

TEST(TWDesktopHarness, RunsOnItsOwnXServerAndHome) {
    KEL_TEST_QT_NEEDS_X11();
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_EQ(qgetenv("DISPLAY").toStdString(), keltest::QtXvfb()->Display());
    EXPECT_TRUE(qgetenv("HOME").contains("/home"));
    EXPECT_TRUE(qgetenv("XDG_CONFIG_HOME").startsWith(qgetenv("HOME")));
}

TEST(TWDesktopHarness, WindowManagerFramesAndActivatesWindows) {
    KEL_TEST_QT_NEEDS_X11();
    // Declared before the window, so the window is destroyed first.
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    if (!openbox.Running()) {
        GTEST_SKIP() << "openbox is not installed";
    }
    // A running process has not necessarily taken over the screen yet, so no window is shown
    // before this holds.
    ASSERT_TRUE(keltest::X11Peer::WaitForWindowManager());
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // On X11 activation is a request that is answered later, hence the wait instead of a direct
    // check.
    EXPECT_TRUE(WaitFor([&] { return window.isActiveWindow(); }));
    // A managed window is reparented into a frame: its frame is larger than it.
    EXPECT_TRUE(WaitFor([&] { return window.frameGeometry().height() > window.geometry().height(); }));
}

TEST(TWDesktopHarness, TrayerMakesATrayAvailable) {
    KEL_TEST_QT_NEEDS_X11();
    // Checked before trayer starts, so that the tray found afterwards can only have come from it.
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    keltest::X11Peer trayer("trayer", keltest::TrayerArgs());
    if (!trayer.Running()) {
        GTEST_SKIP() << "trayer is not installed";
    }
    EXPECT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
}

TEST(TWDesktopHarness, SessionBusIsPrivate) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    EXPECT_TRUE(qgetenv("DBUS_SESSION_BUS_ADDRESS").contains("unix:path=/tmp"));
    ASSERT_TRUE(bus.registerService("com.talvo.HarnessTest"));
    // Asks the bus for the name instead of relying on the result of the registration.
    EXPECT_TRUE(bus.interface()->isServiceRegistered("com.talvo.HarnessTest").value());
    bus.unregisterService("com.talvo.HarnessTest");
}

TEST(TWDesktopHarness, DbusMockServesLogindOnAPrivateSystemBus) {
    keltest::DbusBus system(keltest::DbusBus::System);
    // The mock and the connection below both need this address, so an empty one ends the test
    // here.
    ASSERT_FALSE(system.Address().empty());
    keltest::DbusMock logind(system, true, "logind", "org.freedesktop.login1");
    if (!logind.Ready()) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(system.Address()), "harness-system");
    {
        ASSERT_TRUE(bus.isConnected());
        // The interface and its reply live in the inner block, so they are gone before the named
        // connection is dropped.
        QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               bus);
        QDBusReply<QString> reply = manager.call("CanSuspend");
        // An error reply would also yield an empty string, so validity is checked first to tell
        // the two apart.
        ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
        EXPECT_FALSE(reply.value().isEmpty());
    }
    QDBusConnection::disconnectFromBus("harness-system");
}

}  // namespace
