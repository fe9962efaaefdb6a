// The login window's Caps Lock warning on the test program's Xvfb: the
// indicator read through XKB follows Caps Lock pressed with xdotool, and
// shows only while a credential field has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/Login/TWCapsLock.h"
#include "source/Login/TWLoginWindow.h"
#include "source/Login/TWLoginWindowForm.h"

namespace {

constexpr int kWaitMs = 20000;

bool PressCapsLock() {
    keltest::Peer tool;
    keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment({"DISPLAY=" + keltest::QtXvfb()->Display()});
    options.quietStderr = true;
    return tool.Start(KelTestFindProgram("xdotool"), {"key", "Caps_Lock"}, options) &&
           tool.ExitStatus(std::chrono::seconds(20)) == 0;
}

TEST(TWLoginWindowCapsLock, TheWarningFollowsTheIndicatorWhileAFieldHasFocus) {
    KEL_TEST_QT_NEEDS_X11();
    if (KelTestFindProgram("xdotool").empty()) {
        GTEST_SKIP() << "needs xdotool";
    }
    // A window manager gives the window the focus.
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(keltest::X11Peer::WaitForWindowManager());
    TWLoginWindow window(nullptr, nullptr, nullptr);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kWaitMs));
    Ui_TWLoginWindow *ui = window.GetForm();
    ui->PasswordEdit->setFocus();
    ASSERT_FALSE(TWCapsLockIsOn());
    QWidget *warning = ui->upperCaseWarning;
    EXPECT_TRUE(warning->isHidden());

    ASSERT_TRUE(PressCapsLock());
    ASSERT_TRUE(QTest::qWaitFor([] { return TWCapsLockIsOn(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !warning->isHidden(); }, kWaitMs));
    // Focus away from the credentials: hidden while Caps Lock stays on.
    ui->ServerCombo->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return warning->isHidden(); }, kWaitMs));
    ui->UsernameEdit->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !warning->isHidden(); }, kWaitMs));

    ASSERT_TRUE(PressCapsLock());
    ASSERT_TRUE(QTest::qWaitFor([] { return !TWCapsLockIsOn(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return warning->isHidden(); }, kWaitMs));
}

}  // namespace
