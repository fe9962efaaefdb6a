// Keeping the display awake, sleep and wake, and the small queries, on
// private buses with python-dbusmock standing in for the screen saver and
// logind.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimeZone>
#include <QWidget>

#include <vector>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "Kel/Testing/KelTestSourcePath.h"
#include "source/Sharing/TWSharedScreen.h"
#include "source/linux/TWMacCocoaServices.h"
#include "source/linux/TWMacSysMonitor.h"

namespace {

// __FILE__ may be relative to the build folder (a shared compiler cache).
const QString kScreenSaverTemplate =
    QFileInfo(QString::fromStdString(KelTestSourcePath(__FILE__))).absolutePath() + "/dbusmock/screensaver.py";

// Keeps the notices as plain integers in arrival order, so a test can check both how many came and
// in what sequence.
struct Receiver : TWISystemEventReceiver {
    std::vector<int> notifications;
    void TWIEventNotification(TWISystemEventReceiverDefs::Notification_ n) override { notifications.push_back(n); }
};

// Calls a method on a bus given by address, through a connection of its own.
QDBusMessage Call(const keltest::DbusBus &bus, const QString &service, const QString &path, const QString &interface,
                  const QString &method, const QVariantList &args = {}) {
    // The connection's name comes from the method, so calls that follow one another with the same
    // method reuse it. That works because each call disconnects the name before returning:
    // connectToBus hands back the existing connection when a name is still registered, even if the
    // address given is that of another bus.
    const QString name = "tw-test-" + method;
    QDBusMessage reply;
    {
        // The inner scope destroys this connection object before the name is disconnected below;
        // Qt closes the connection only when no object refers to it any more.
        QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), name);
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        // Blocks until an answer or a timeout. A failure comes back as a message of type
        // ErrorMessage, so callers have to look at the type or the arguments.
        reply = connection.call(message);
    }
    QDBusConnection::disconnectFromBus(name);
    return reply;
}

// Returns the reply's arguments in the order the mock sends them, without naming them; the tests
// compare the whole vector, so the order matters.
std::vector<uint> Counts(const keltest::DbusBus &bus) {
    const QDBusMessage reply = Call(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                    "org.freedesktop.ScreenSaver", "Counts");
    std::vector<uint> counts;
    for (const QVariant &v : reply.arguments()) {
        counts.push_back(v.toUInt());
    }
    return counts;
}

int Inhibitors(const keltest::DbusBus &system) {
    const QDBusMessage reply = Call(system, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "ListInhibitors");
    // A failed call gives -1 and not 0, so a test waiting for no inhibitors can't be satisfied by
    // a bus that does not answer.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return -1;
    }
    // QtDBus has no ready type for an array of structures, so it delivers the value still
    // marshalled, to be walked by hand with matching begin and end calls.
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    int count = 0;
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // Extraction is by position: all six fields must be read, in this order and with these
        // types, although only the first and third values, what and who, are used...
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // Adds 1 when both comparisons hold and 0 otherwise, so inhibitors held by other programs
        // or for other reasons don't count.
        count += what == "idle" && who == "Quor";
    }
    list.endArray();
    return count;
}

class TWCocoaServicesTest : public ::testing::Test {
  protected:
    // The inhibition and the lease length are reached through static calls and outlast a test.
    // Waiting for 0 first keeps a lease still running from reaching into the next test; the long
    // lease is then put back for whichever test follows.
    void TearDown() override {
        EXPECT_TRUE(QTest::qWaitFor([] { return TWMacCocoaServices::ScreenSaverInhibition() == 0; }, 20000));
        TWMacCocoaServices::SetScreenSaverLeaseMs(60000);
    }
};

TEST_F(TWCocoaServicesTest, ReportsHoldTheScreenSaverInhibitionForALeaseThatEachRenews) {
    keltest::DbusBus session(keltest::DbusBus::Session);
    session.Use();
    ASSERT_TRUE(QFileInfo::exists(kScreenSaverTemplate)) << kScreenSaverTemplate.toStdString();
    keltest::DbusMock saver(session, false, kScreenSaverTemplate.toStdString(), "org.freedesktop.ScreenSaver");
    if (!saver.Ready()) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    // A lease no report outlives however slowly the test runs.
    TWMacCocoaServices::SetScreenSaverLeaseMs(60000);
    TWMacCocoaServices::DisableScreenSaver(nullptr, false);
    EXPECT_EQ(TWMacCocoaServices::ScreenSaverInhibition(), 0) << "false does nothing";
    TWMacCocoaServices::DisableScreenSaver(nullptr, true);
    EXPECT_EQ(TWMacCocoaServices::ScreenSaverInhibition(), 1);
    for (int i = 0; i < 3; ++i) {
        TWMacCocoaServices::DisableScreenSaver(nullptr, true);  // within the lease: renewed, not taken again
    }
    // Four reports with true have been made by now, one before the loop and three in it, yet the
    // first count is 1: renewing sends no further request to the service.
    EXPECT_EQ(Counts(session), (std::vector<uint>{1, 0, 0}));
    // The last report starts a short lease in place of the long one: the
    // inhibition ends with it, long before the first lease would have.
    TWMacCocoaServices::SetScreenSaverLeaseMs(400);
    TWMacCocoaServices::DisableScreenSaver(nullptr, true);
    // qWaitFor runs the event loop while it waits, so timers and bus messages of this thread are
    // still handled; a plain sleep would hold them up.
    ASSERT_TRUE(QTest::qWaitFor([] { return TWMacCocoaServices::ScreenSaverInhibition() == 0; }, 20000));
    EXPECT_EQ(Counts(session), (std::vector<uint>{1, 1, 7})) << "released with its cookie a lease after the last report";
}

// Only logind is mocked here and nothing offers the screen saver service on the private session
// bus, so the state is expected to be 2, where the test above gets 1.
TEST_F(TWCocoaServicesTest, WithoutAScreenSaverServiceLogindHoldsAnIdleInhibitor) {
    keltest::DbusBus session(keltest::DbusBus::Session);
    session.Use();
    keltest::DbusBus system(keltest::DbusBus::System);
    system.Use();
    keltest::DbusMock logind(system, true, "logind", "org.freedesktop.login1");
    if (!logind.Ready()) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    TWMacCocoaServices::SetScreenSaverLeaseMs(60000);
    TWMacCocoaServices::DisableScreenSaver(nullptr, true);
    EXPECT_EQ(TWMacCocoaServices::ScreenSaverInhibition(), 2);
    EXPECT_EQ(Inhibitors(system), 1);
    TWMacCocoaServices::SetScreenSaverLeaseMs(400);
    TWMacCocoaServices::DisableScreenSaver(nullptr, true);
    ASSERT_TRUE(QTest::qWaitFor([] { return TWMacCocoaServices::ScreenSaverInhibition() == 0; }, 20000));
    // The list is kept by another process and may still show the inhibitor just after the local
    // state has become 0, hence a wait and not a single check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Inhibitors(system) == 0; }, 20000));
}

TEST(TWMacSysMonitor, PrepareForSleepBecomesSleepAndWakeNotices) {
    keltest::DbusBus system(keltest::DbusBus::System);
    system.Use();
    keltest::DbusMock logind(system, true, "logind", "org.freedesktop.login1");
    if (!logind.Ready()) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    Receiver receiver;
    TWMacSysMonitor *monitor = TWMacCocoaServices::MonitorSleeps(&receiver);
    ASSERT_TRUE(monitor->IsMonitoring());
    for (bool sleeping : {true, false}) {
        // EmitSignal of the mock takes the signal's arguments as an array of variants. Building it
        // by hand with QDBusVariant elements gives exactly that type, here holding the one boolean
        // that the signature "b" announces.
        QDBusArgument args;
        args.beginArray(qMetaTypeId<QDBusVariant>());
        args << QDBusVariant(sleeping);
        args.endArray();
        const QDBusMessage reply =
            Call(system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
                 {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", QVariant::fromValue(args)});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The receiver keeps its notices between rounds: true brings the total to 1, then false to
        // 2. Waiting in each round means the sleep notice has arrived before the wake signal is
        // sent.
        const size_t expected = sleeping ? 1 : 2;
        EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.notifications.size() == expected; }, 5000));
    }
    // Sleep is reported as 0 and wake as 1.
    EXPECT_EQ(receiver.notifications, (std::vector<int>{0, 1}));
    // The test owns the monitor and deletes it while the receiver it reports to still exists.
    delete monitor;
}

TEST(TWMacSysMonitor, WithoutASystemBusNothingIsReported) {
    // The address names a socket path that should not exist, so connecting to the system bus fails
    // whatever the machine runs.
    keltest::QtEnvVar none("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    Receiver receiver;
    TWMacSysMonitor monitor;
    EXPECT_FALSE(monitor.StartMonitoring(&receiver));
    EXPECT_TRUE(receiver.notifications.empty());
}

TEST(TWMacCocoaServices, QueriesOfThisPlatform) {
    EXPECT_FALSE(TWMacCocoaServices::isHiDPI(nullptr));
    QWidget widget;
    widget.resize(50, 50);
    EXPECT_FALSE(TWMacCocoaServices::isHiDPI(&widget)) << "one device pixel per point in the tests";
    EXPECT_FALSE(TWMacCocoaServices::isOSXFullScreenSupported());
    // Where full screen is reported as unsupported, the toggle is expected to leave the widget as
    // it was.
    TWMacCocoaServices::toggleFullScreen(&widget);
    EXPECT_FALSE(TWMacCocoaServices::isFullScreen(&widget));
    EXPECT_GE(TWMacCocoaServices::GetNumScreens(), 1);
    ASSERT_NE(TWMacCocoaServices::GetTimezoneName(), nullptr);
    EXPECT_EQ(QByteArray(TWMacCocoaServices::GetTimezoneName()), QTimeZone::systemTimeZoneId());
}

// The record of a screen in device pixels and desktop coordinates; the scale
// of a screen is fixed when the program starts, so the scaled case runs in a
// copy of this program started with QT_SCREEN_SCALE_FACTORS=2.
TEST(TWMacCocoaServices, PopulateScreenDataDescribesAScreenInDevicePixels) {
    // The variable is set only for the copy. It selects the factor 2 there and also stops the copy
    // from starting another copy.
    const bool scaled = qEnvironmentVariableIsSet("TW_SCREEN_TEST_SCALED");
    if (!scaled) {
        // The filter must match this test's suite and name exactly. After a rename it would select
        // nothing, and a run without tests can still exit with 0, so the scaled case would pass
        // unchecked.
        const keltest::RunResult run = keltest::RunToEnd(
            {"/proc/self/exe", "--gtest_filter=TWMacCocoaServices.PopulateScreenDataDescribesAScreenInDevicePixels"},
            "", [] {
                keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(
                    {"TW_SCREEN_TEST_SCALED=1", "QT_SCREEN_SCALE_FACTORS=2"});
                // Both output streams are collected so that a failure inside the copy can be read
                // in this process's message.
                options.pipeStdout = true;
                options.stderrToStdout = true;
                return options;
            }());
        // The parent goes on after this check and runs the same expectations itself at factor 1.
        EXPECT_EQ(run.status, 0) << run.output;
    }
    const QScreen *primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const int factor = scaled ? 2 : 1;
    ASSERT_EQ(primary->devicePixelRatio(), factor);
    TWSharedScreen screen;
    TWMacCocoaServices::PopulateScreenData(0, &screen);
    EXPECT_EQ(screen.scaleFactor, static_cast<float>(factor));
    // Qt gives geometry in device-independent pixels. A display 1280 pixels wide has a width of
    // 640 at factor 2, and 640 * 2 gives 1280 again.
    EXPECT_EQ(screen.resolutionWidth, primary->geometry().width() * factor);
    EXPECT_EQ(screen.resolutionHeight, primary->geometry().height() * factor);
    // The logical size is not multiplied and comes from the available area, which leaves out
    // panels, whereas the resolution above covers the whole screen.
    EXPECT_EQ(screen.logicalWidth, static_cast<unsigned>(primary->availableGeometry().width()));
    EXPECT_EQ(screen.logicalHeight, static_cast<unsigned>(primary->availableGeometry().height()));
    EXPECT_EQ(screen.topLeft, primary->availableGeometry().topLeft());
    // Index 0 gives id 1, which tells a filled record from the untouched one below, whose id stays
    // 0.
    EXPECT_EQ(screen.id, 1u);
    EXPECT_EQ(screen.name, "desktop empty");
    // A copy does not carry the scale factor.
    const TWSharedScreen copy(screen);
    EXPECT_EQ(copy.scaleFactor, 0.0f);
    EXPECT_EQ(copy.resolutionWidth, screen.resolutionWidth);
    EXPECT_EQ(copy.topLeft, screen.topLeft);
    // No such screen, or no record: nothing changes.
    TWSharedScreen untouched;
    // The number of screens is one past the last valid index, and -1 is one below the first, so
    // both ends of the range are tried.
    TWMacCocoaServices::PopulateScreenData(TWMacCocoaServices::GetNumScreens(), &untouched);
    TWMacCocoaServices::PopulateScreenData(-1, &untouched);
    TWMacCocoaServices::PopulateScreenData(0, nullptr);
    EXPECT_EQ(untouched.id, 0u);
    EXPECT_EQ(untouched.resolutionWidth, 0);
}

TEST(TWSharedScreen, NamesAndScaleFactors) {
    TWSharedScreen screen;
    // With an empty name, the name is built from the sixth argument, 2, giving "Screen2". The
    // negative x is kept as it is: it places the screen to the left of the desktop's origin.
    screen.Init("", 1920, 1080, -1920, 0, 2, 1920, 1050);
    EXPECT_EQ(screen.name, "Screen2");
    EXPECT_EQ(screen.topLeft, QPoint(-1920, 0));
    // A second Init on the same object replaces the name, and a name that is given is used
    // unchanged, whatever the number.
    screen.Init("Left", 1, 1, 0, 0, 3, 1, 1);
    EXPECT_EQ(screen.name, "Left");
    // The results agree with whole-number division by 72 and a minimum of 1: 216 / 72 is 3, 100 /
    // 72 rounds down to 1, 143 falls just short of 2, and 0 still gives 1, so the factor is never
    // 0 here.
    const struct {
        unsigned a, b;
        int scale;
    } cases[] = {{72, 72, 1}, {144, 144, 2}, {100, 100, 1}, {0, 0, 1}, {216, 216, 3}, {143, 0, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(TWSharedScreen::GetScaleFactor(c.a, c.b), c.scale) << c.a << " " << c.b;
    }
}

}  // namespace
