// The program's tray icon on the test program's Xvfb: with an XEmbed tray
// (trayer) the icon docks there, with a StatusNotifierWatcher on the session
// bus it registers an item; on a desktop without any tray the program says
// so once and runs on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <chrono>
#include <string>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"

namespace {

keltest::PeerOptions QuorOptions() {
    keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(
        {"ASAN_OPTIONS=detect_leaks=0", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + keltest::QtXvfb()->Display()});
    options.pipeStdout = true;
    options.stderrToStdout = true;
    return options;
}

// The program's output up to the line that says it runs (empty when it never does).
std::string StartAndRead(keltest::Peer &quor) {
    std::string seen;
    std::string line;
    if (!quor.Start(TALVO_QUOR_PATH, {}, QuorOptions())) {
        return seen;
    }
    while (quor.ReadLine(&line, std::chrono::seconds(60))) {
        seen += line + "\n";
        if (line.find("Quor runs on the") != std::string::npos) {
            break;
        }
    }
    return seen;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(TWTray, WithoutATrayTheProgramWarnsOnceAndRuns) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::QtHome home;
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    keltest::Peer quor;
    const std::string seen = StartAndRead(quor);
    EXPECT_NE(seen.find("Quor runs on the"), std::string::npos) << seen;
    EXPECT_EQ(Count(seen, "No Tray Area Available"), 1u) << seen;
    EXPECT_EQ(seen.find("The tray icon is shown"), std::string::npos) << seen;
    EXPECT_FALSE(quor.Ended());
    quor.Terminate();
}

TEST(TWTray, AnXEmbedTrayGetsTheIcon) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::QtHome home;
    keltest::X11Peer trayer("trayer", keltest::TrayerArgs());
    if (!trayer.Running()) {
        GTEST_SKIP() << "trayer is not installed";
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
    keltest::Peer quor;
    const std::string seen = StartAndRead(quor);
    EXPECT_NE(seen.find("Quor runs on the"), std::string::npos) << seen;
    EXPECT_NE(seen.find("The tray icon is shown"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("No Tray Area Available"), std::string::npos) << seen;
    // The screen as a user sees it: the run-state window and the tray strip.
    // The tray strip (trayer's 120 x 32 at the top right) shows the icon's green.
    QImage screen;
    const auto iconDocked = [&screen] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (int y = 0; y < 32; ++y) {
            for (int x = screen.width() - 120; x < screen.width(); ++x) {
                const QColor c = screen.pixelColor(x, y);
                if (c.green() > 120 && c.green() > c.red() + 60 && c.green() > c.blue() + 30) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(iconDocked, 20000));
    QDir().mkpath("shots");
    screen.save("shots/TWTray-xembed.png");
    quor.Terminate();
}

// A StatusNotifierWatcher (python-dbusmock) on the program's private session
// bus, with a host registered: Qt shows the icon as a StatusNotifierItem.
TEST(TWTray, AStatusNotifierWatcherGetsTheItem) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::QtHome home;
    const char kWatcher[] = "org.kde.StatusNotifierWatcher";
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    keltest::Peer mock;
    keltest::PeerOptions options;
    options.quietStderr = true;
    options.pipeStdout = true;  // its call log, a few lines
    ASSERT_TRUE(mock.Start("/usr/bin/python3", {"-m", "dbusmock", kWatcher, "/StatusNotifierWatcher", kWatcher}, options));
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    if (!QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(kWatcher).value() || mock.Ended(); }, 20000) ||
        mock.Ended()) {
        GTEST_SKIP() << "python3-dbusmock did not come up";
    }
    const auto mockCall = [&](const char *method, const QList<QVariant> &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, "/StatusNotifierWatcher",
                                                           "org.freedesktop.DBus.Mock", method);
        call.setArguments(arguments);
        return bus.call(call, QDBus::Block, 10000);
    };
    ASSERT_NE(mockCall("AddProperty", {kWatcher, "IsStatusNotifierHostRegistered", QVariant::fromValue(QDBusVariant(true))})
                  .type(),
              QDBusMessage::ErrorMessage);
    ASSERT_NE(mockCall("AddProperty", {kWatcher, "ProtocolVersion", QVariant::fromValue(QDBusVariant(0))}).type(),
              QDBusMessage::ErrorMessage);
    ASSERT_NE(mockCall("AddMethod", {kWatcher, "RegisterStatusNotifierItem", "s", "", ""}).type(),
              QDBusMessage::ErrorMessage);
    keltest::Peer quor;
    const std::string seen = StartAndRead(quor);
    EXPECT_NE(seen.find("The tray icon is shown"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("No Tray Area Available"), std::string::npos) << seen;
    const auto registered = [&] {
        const QDBusMessage reply = mockCall("GetMethodCalls", {"RegisterStatusNotifierItem"});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return false;
        }
        const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
        calls.beginArray();
        const bool any = !calls.atEnd();
        calls.endArray();
        return any;
    };
    EXPECT_TRUE(QTest::qWaitFor(registered, 20000));
    quor.Terminate();
    mock.Terminate();
}

}  // namespace
