// The network-loss warning on the program's own Xvfb with openbox: it comes
// up beside the window the user works in without taking its focus, and asks
// for attention (the window manager's demands-attention state, as xprop
// reads it). Its picture is kept as Tests/shots/TWControllerWindows-network-loss.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerWindows.h"
#include "source/Windows/TWKioskDeviceWarningWindow.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWOpenboxReady.h"

namespace {

std::string WindowState(WId window) {
    const std::string xprop = KelTestFindProgram("xprop");
    keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment({"DISPLAY=" + keltest::QtXvfb()->Display()});
    return keltest::RunToEnd({xprop, "-id", std::to_string(window), "_NET_WM_STATE"}, "", options).output;
}

TEST(TWControllerWindowsX11, NetworkLossWarningAsksForAttention) {
    KEL_TEST_QT_NEEDS_X11();
    ASSERT_FALSE(KelTestFindProgram("xprop").empty());
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWApplication::LoadLanguage("en");
    QLabel working("  The window the user works in");
    working.resize(360, 200);
    working.move(60, 60);
    working.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&working, 20000));
    // A request made while openbox still settles the window may be dropped: ask again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            working.activateWindow();
            return QTest::qWaitForWindowActive(&working, 1000);
        },
        20000));

    TWController controller(new TWFakeKCP());
    controller.GetLogin()->SetPortalState(TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
    controller.OnTriggerNetworkLossWindow();
    TWKioskDeviceWarningWindow *warning = controller.GetWindows()->GetNetworkLossWarning();
    ASSERT_NE(warning, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(warning, 20000));
    std::string state;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            state = WindowState(warning->winId());
            return state.find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
        },
        20000))
        << state;
    EXPECT_TRUE(working.isActiveWindow());
    QTest::qWait(200);
    QDir().mkpath("shots");
    QApplication::primaryScreen()->grabWindow(0).save("shots/TWControllerWindows-network-loss.png");
}

}  // namespace
