// The window base on the test program's Xvfb under openbox, where the window
// manager places and frames windows: bounds come back by object name, a
// rectangle stored far off the screen comes back on it, and the shake ends
// where it began.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Widgets/TWWindowWidget.h"
#include "source/Tests/Support/TWOpenboxReady.h"

namespace {

// Each test gets its own openbox. Members are destroyed in reverse order, so openbox_ ends before
// home_ goes, and both outlive TearDown.
class TWWindowWidgetWmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KEL_TEST_QT_NEEDS_X11();
        TWApplication::CloseSettings();
        openbox_ = std::make_unique<keltest::X11Peer>("openbox", keltest::OpenboxArgs());
        // A missing window manager skips the test, since without one there is nothing to test
        // here; the later assertion is for one that runs but does not get windows shown.
        if (!openbox_->Running() || !keltest::X11Peer::WaitForWindowManager()) {
            GTEST_SKIP() << "openbox is not installed";
        }
        ASSERT_TRUE(TWWaitUntilWindowsAreShown());
    }
    void TearDown() override { TWApplication::CloseSettings(); }
    // Under a window manager moves and sizes take effect later, through events, so a single
    // comparison after show() could read a passing state. True as soon as the rectangle matches,
    // false after 20 seconds.
    static bool Settled(QWidget &window, const QRect &expected) {
        return QTest::qWaitFor([&] { return window.geometry() == expected; }, 20000);
    }
    keltest::QtHome home_;
    std::unique_ptr<keltest::X11Peer> openbox_;
};

TEST_F(TWWindowWidgetWmTest, BoundsComeBackByObjectNameAndOntoTheScreen) {
    // The first rectangle fits and must come back unchanged. For the second, an available area
    // 1920 pixels wide gives x = 1919 - 10 - 320 + 1 = 1590, with y kept at 140.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        QRect stored;
        QRect expected;
    } cases[] = {
        {QRect(120, 140, 320, 240), QRect(120, 140, 320, 240)},
        {QRect(5000, 140, 320, 240), QRect(area.right() - 10 - 320 + 1, 140, 320, 240)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.x());
        TWApplication::SetConfig("TWLoginWindow", "bounds", c.stored);
        TWWindowWidget window;
        window.setObjectName("TWLoginWindow");
        // Differs from the stored 320 x 240, so a match proves that the size was restored as well
        // as the position.
        window.resize(300, 200);
        window.show();
        EXPECT_TRUE(Settled(window, c.expected)) << c.stored.x() << ": at " << window.geometry().x() << ","
                                                 << window.geometry().y();
        EXPECT_TRUE(QTest::qWaitFor([&window] { return window.windowHandle()->isExposed(); }, 20000));
        window.hide();
        // geometry() leaves the frame out. If the frame's position were saved instead, the window
        // would shift by the frame's width and title height at each restore.
        EXPECT_EQ(TWApplication::GetConfig("TWLoginWindow", "bounds").toRect(), window.geometry());
    }
}

TEST_F(TWWindowWidgetWmTest, TheShakeEndsWhereItBegan) {
    TWWindowWidget window;
    window.persistBounds = false;
    window.setGeometry(QRect(200, 150, 300, 200));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&window] { return window.windowHandle()->isExposed(); }, 20000));
    // The shake starts from where the window is, so the window manager must have finished placing
    // it first.
    ASSERT_TRUE(Settled(window, QRect(200, 150, 300, 200)));
    window.Shake(0);
    EXPECT_TRUE(QTest::qWaitFor([&window] { return !window.IsShaking(); }, 20000));
    EXPECT_TRUE(Settled(window, QRect(200, 150, 300, 200))) << window.geometry().x();
}

}  // namespace
