// Sleep and wake end to end: logind (python-dbusmock on a private system bus)
// announces PrepareForSleep, the controller's sleep monitor passes it on, and
// the portal state shows "restoring from sleep" until the shortened wake delay
// gives the old state back, unless the state changed meanwhile.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerPrivate.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWFakeLog.h"

namespace {

// logind's PrepareForSleep with the argument, through a connection of its own.
bool EmitPrepareForSleep(const keltest::DbusBus &bus, bool sleeping) {
    const QString name = "keltest-wake";
    bool sent = false;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), name);
        QDBusArgument args;
        args.beginArray(qMetaTypeId<QDBusVariant>());
        args << QDBusVariant(sleeping);
        args.endArray();
        QDBusMessage message = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                              "org.freedesktop.DBus.Mock", "EmitSignal");
        message << "org.freedesktop.login1.Manager" << "PrepareForSleep" << "b" << QVariant::fromValue(args);
        sent = connection.call(message, QDBus::Block, 20000).type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(name);
    return sent;
}

TEST(TWControllerWake, LogindSleepAndWakeRestoreThePortalState) {
    keltest::DbusBus system(keltest::DbusBus::System);
    system.Use();
    keltest::DbusMock logind(system, true, "logind", "org.freedesktop.login1");
    if (!logind.Ready()) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    struct Case {
        TWControllerPortalState before;
        bool changeMeanwhile;
        TWControllerPortalState after;
    };
    const std::vector<Case> cases = {
        {TW_CONTROLLER_PORTAL_STATE_LOGGED_IN, false, TW_CONTROLLER_PORTAL_STATE_LOGGED_IN},
        {TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, true, TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.before));
        TWControllerTimingReset();
        TWControllerTimingGet().wakeUpDelayMs = 300;
        TalvoClientFakeReset();
        TWController controller(new TWFakeKCP());
        controller.StartUp();
        controller.GetLogin()->SetPortalState(c.before);
        // The states as they pass (a short delay may end before a poll would look).
        std::vector<int> states;
        QObject::connect(&controller, &TWController::SigPortalStateChanged, [&](TWControllerPortalState state) {
            states.push_back(state);
            if (state == TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP && c.changeMeanwhile) {
                // Before the wake delay's end: a zero timer always expires first.
                QTimer::singleShot(0, &controller, [&controller] {
                    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY);
                });
            }
        });
        ASSERT_TRUE(EmitPrepareForSleep(system, true));
        ASSERT_TRUE(QTest::qWaitFor([] { return TWFakeLogHas("System going to sleep"); }, 20000));
        EXPECT_TRUE(states.empty());
        ASSERT_TRUE(EmitPrepareForSleep(system, false));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return TWFakeLogHas("Wake up from sleep handling should be complete by now"); }, 20000));
        EXPECT_EQ(states, (std::vector<int>{TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP, c.after}));
        EXPECT_EQ(controller.GetPortalState(), c.after);
    }
    TWControllerTimingReset();
}

}  // namespace
