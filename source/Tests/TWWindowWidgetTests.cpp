// The window base offscreen (one 800 x 600 screen): bounds (the client
// rectangle) kept under the object name, moves placing the frame, windows
// that would lie off every screen brought onto one, the shake, the
// shortcuts' slots and the restartable timer.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Widgets/TWWindowWidget.h"

namespace {

// Counts the calls of the delayed-timer hook and sets name and persistence before the first show,
// which is when the base looks for stored bounds.
class Window : public TWWindowWidget {
  public:
    explicit Window(const QString &name, bool persist = true) {
        setObjectName(name);
        persistBounds = persist;
        resize(300, 200);
    }
    int delayed = 0;

  protected:
    void CbDelayedAndFiltered() override { ++delayed; }
};

class TWWindowWidgetTest : public ::testing::Test {
  protected:
    // The settings are closed on both sides of a test so that none carries over an open store.
    // home_ is a member, so it exists before SetUp and is destroyed after TearDown, and the
    // closing happens while it is still there.
    void SetUp() override { TWApplication::CloseSettings(); }
    void TearDown() override { TWApplication::CloseSettings(); }
    static QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }
    // On the 800 x 600 screen a 300 x 200 window comes to (250, 200).
    static QPoint Centred(QSize size) {
        return QPoint((Screen().width() - size.width()) / 2, (Screen().height() - size.height()) / 2);
    }
    keltest::QtHome home_;
};

TEST_F(TWWindowWidgetTest, BoundsAreSavedOnHideAndRestoredByObjectNameOnTheFirstShow) {
    {
        // Nothing is stored yet under this name, so the first show centres the window. The block
        // ends its life before the second window of the same name reads what the hide saved.
        Window window("TWLoginWindow");
        window.show();
        EXPECT_EQ(window.pos(), Centred(window.size()));
        window.setGeometry(QRect(40, 50, 320, 240));
        window.hide();
    }
    EXPECT_EQ(TWApplication::GetConfig("TWLoginWindow", "bounds").toRect(), QRect(40, 50, 320, 240));
    Window again("TWLoginWindow");
    EXPECT_EQ(again.GetPersistedBound(), QRect(40, 50, 320, 240));
    again.show();
    EXPECT_EQ(again.geometry(), QRect(40, 50, 320, 240));
    // Later shows keep the place the window has.
    again.hide();
    // Moved while hidden, and away from the saved (40, 50): a base that restored on every show
    // would put the window back there.
    again.move(60, 70);
    again.show();
    EXPECT_EQ(again.pos(), QPoint(60, 70));
}

TEST_F(TWWindowWidgetTest, WindowsWithoutANameOrWithoutPersistenceKeepNothing) {
    // Planted so that a wrong restore would show, as the window would jump to (30, 30), and a
    // wrong save too, as this rectangle would be overwritten.
    TWApplication::SetConfig("TWPopOver", "bounds", QRect(30, 30, 300, 200));
    {
        Window nameless("");
        // Persistence is on here but there is no name to look up, so the show centres the window
        // and drops the move to (5, 5). The window without persistence below keeps its position
        // instead.
        nameless.move(5, 5);
        nameless.show();
        EXPECT_EQ(nameless.pos(), Centred(nameless.size()));
        nameless.close();
    }
    {
        Window popOver("TWPopOver", false);
        popOver.move(100, 110);
        popOver.show();
        // Not restored, and on a screen: left where it is.
        EXPECT_EQ(popOver.pos(), QPoint(100, 110));
        popOver.close();
    }
    EXPECT_EQ(TWApplication::GetConfig("TWPopOver", "bounds").toRect(), QRect(30, 30, 300, 200));
    EXPECT_FALSE(TWApplication::ExistConfig("", "bounds"));
}

// Stored rectangles no screen holds fully come back on the nearest screen,
// 10 pixels inside its available area.
TEST_F(TWWindowWidgetTest, ARectangleOffEveryScreenComesBackInsideTheNearestOne) {
    // QRect::right() and bottom() are the last pixel inside, hence the + 1 in the cases. If the
    // available area is the full 800 x 600, the first case gives x = 799 - 10 - 300 + 1 = 490: the
    // window covers 490 to 789 and 10 pixels stay free. The third gives y = 599 - 10 - 200 + 1 =
    // 390, and the last 780 x 580 at (10, 10).
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        QRect stored;
        QRect expected;
    } cases[] = {
        {QRect(5000, 100, 300, 200), QRect(area.right() - 10 - 300 + 1, 100, 300, 200)},
        {QRect(-400, -300, 300, 200), QRect(area.left() + 10, area.top() + 10, 300, 200)},
        {QRect(700, 550, 300, 200), QRect(area.right() - 10 - 300 + 1, area.bottom() - 10 - 200 + 1, 300, 200)},
        // Larger than the screen: it shrinks to fit.
        {QRect(0, 0, 5000, 4000), area.adjusted(10, 10, -10, -10)},
    };
    for (const auto &c : cases) {
        // Stored before the window exists, and anew for each case, because closing the previous
        // window saved its corrected bounds under the same name.
        TWApplication::SetConfig("TWFavoritesWindow", "bounds", c.stored);
        Window window("TWFavoritesWindow");
        window.show();
        EXPECT_EQ(window.geometry(), c.expected) << c.stored.x() << "," << c.stored.y();
        window.close();
    }
}

TEST_F(TWWindowWidgetTest, TheShakeEndsWhereItBegan) {
    Window window("TWShaken", false);
    window.setGeometry(QRect(200, 150, 300, 200));
    window.show();
    window.Shake(0);
    // Still shaking when the call has returned: the movement runs from the event loop, which the
    // wait below keeps going.
    EXPECT_TRUE(window.IsShaking());
    EXPECT_TRUE(QTest::qWaitFor([&window] { return !window.IsShaking(); }, 20000));
    EXPECT_EQ(window.geometry(), QRect(200, 150, 300, 200));
}

TEST_F(TWWindowWidgetTest, TheTimerRestartsAndTheSlotsDoTheirWork) {
    Window window("TWTimed", false);
    window.StartDelayedAndFilteredTimer(100);
    // The second start replaces the first, so one call is expected, not two. The 250 ms after it
    // leave room for a second firing of a 100 ms timer to show up.
    window.StartDelayedAndFilteredTimer(100);
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window.delayed > 0; }, 20000));
    QTest::qWait(250);
    EXPECT_EQ(window.delayed, 1);
    window.StartDelayedAndFilteredTimer(50);
    window.StopDelayedAndFilteredTimer();
    // Three times the interval, so a timer that was not stopped would have fired by now.
    QTest::qWait(150);
    EXPECT_EQ(window.delayed, 1);

    window.show();
    EXPECT_TRUE(window.isVisible());
    window.OnCommandWClicked();
    EXPECT_FALSE(window.isVisible());

    // A null button has to be accepted without effect; reaching the next line is the check.
    TWWindowWidget::EnableButton(nullptr, true);
    QPushButton button;
    TWWindowWidget::EnableButton(&button, false);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
    TWWindowWidget::EnableButton(&button, true);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);

    // The window is hidden by now, so this checks the flag alone and not the stacking on the
    // screen.
    window.SetAlwaysOnTop(true);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    window.SetAlwaysOnTop(false);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
}

}  // namespace
