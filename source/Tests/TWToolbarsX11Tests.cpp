// The call window's toolbar pieces on the program's Xvfb with openbox: a
// parentless indicator is shaped to its picture, so the window below shows
// just outside it; an indicator and the mute toolbar made transient for a
// full-screen window stay above it; and the call window's four toolbars
// with their panels, kept as Tests/shots/TWToolbars-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/CallWindow/TWCallWindowWidget.h"
#include "source/Tests/Support/TWOpenboxReady.h"
#include "source/Toolbars/TWFloatingToolbar.h"
#include "source/Toolbars/TWMuteStatusToolbar.h"
#include "source/Toolbars/TWToolBarButton.h"
#include "source/Toolbars/TWToolBarButtonDropDownMic.h"
#include "source/Toolbars/TWToolBarButtonDropDownVolume.h"

// The ThreadSanitizer runtime looks this hook up by its plain C name at startup, hence the extern
// "C". The option keeps it quiet about calls made from libraries that were built without its
// instrumentation. In a build without ThreadSanitizer nothing calls it.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

// An upper limit, not a delay: the waits return as soon as their condition holds, so only a
// failing run takes the full 20 seconds.
constexpr int kToolbarsX11WaitMs = 20000;

// Window id 0 grabs from the root window, so the colour is what the screen really shows at that
// point, whichever window it belongs to. Grabbing the widget itself could not tell whether another
// window covers it or shows beside it.
QColor ToolbarsX11Pixel(QPoint global) {
    return QApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

// The path is relative to the working directory. The result of the save is not checked, so a
// picture that cannot be written does not fail the test.
void ToolbarsX11Shot(const char *name) {
    QDir().mkpath("shots");
    QApplication::primaryScreen()->grabWindow(0).save(QString("shots/TWToolbars-%1.png").arg(name));
}

// A window filled with one colour, as the call window's video would be.
class ToolbarsX11Backdrop : public QWidget {
  public:
    ToolbarsX11Backdrop(const QColor &colour, const QRect &geometry) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
        setAutoFillBackground(true);
        setWindowTitle("Quor - Weekly Review");
        setGeometry(geometry);
    }
};

TEST(ToolbarsX11, AParentlessIndicatorIsShapedToItsPicture) {
    KEL_TEST_QT_NEEDS_X11();
    // Pure blue has neither red nor green in it, so a high green value can come only from the
    // indicator and a high blue one with little green only from this window.
    ToolbarsX11Backdrop below(QColor(0, 0, 255), QRect(100, 100, 300, 200));
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below, kToolbarsX11WaitMs));
    TWCallWindowWidget secure(":images/call_icon_secure.png", "Using secure connection", nullptr, 0, false);
    // The 48 x 48 square lies wholly within the blue window, which covers x 100 to 399 and y 100
    // to 299, so whatever the shape leaves out has blue behind it.
    secure.setGeometry(200, 150, 48, 48);
    secure.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&secure, kToolbarsX11WaitMs));
    QTest::qWait(50);
    // Inside the round picture its green; in the square's corner, outside the
    // circle, the blue window below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ToolbarsX11Pixel(secure.mapToGlobal(QPoint(24, 6))).green() > 120; },
                                kToolbarsX11WaitMs));
    // Read only after the green has appeared, when the picture is known to be on the screen. For a
    // circle of radius 24 about (24, 24), the point (1, 1) is about 32.5 away and so outside,
    // while (24, 6) is 18 away and inside.
    const QColor corner = ToolbarsX11Pixel(secure.mapToGlobal(QPoint(1, 1)));
    EXPECT_GT(corner.blue(), 200) << corner.name().toStdString();
    EXPECT_LT(corner.green(), 60) << corner.name().toStdString();
}

TEST(ToolbarsX11, IndicatorsAndTheMuteToolbarStayAboveAFullScreenCallWindow) {
    KEL_TEST_QT_NEEDS_X11();
    // Declared before the windows, so it is destroyed after them and the window manager runs for
    // as long as they exist. The full-screen state and the stacking tested here are its work,
    // hence the wait before the first window is shown.
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWApplication::LoadLanguage("en");
    ToolbarsX11Backdrop call(Qt::black, QRect(100, 100, 640, 360));
    call.showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&call, kToolbarsX11WaitMs));
    // Exposure can come before the window manager has resized the window, so the full size is
    // waited for separately. The rectangle ties the test to a 1920 x 1080 screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return call.geometry() == QRect(0, 0, 1920, 1080); }, kToolbarsX11WaitMs))
        << call.geometry().x() << "," << call.geometry().y() << " " << call.geometry().width() << "x"
        << call.geometry().height();
    call.activateWindow();

    TWCallWindowWidget alarm(":images/call_icon_alarm_red_large.png", "Click for active alarms", nullptr, 400, false);
    TWMuteStatusToolbar mute(nullptr, false, true);
    mute.SetupMuteStatusToolbar(true, false, true);
    for (QWidget *widget : {static_cast<QWidget *>(&alarm), static_cast<QWidget *>(&mute)}) {
        // A widget has no QWindow until its native window is created, and winId() forces that;
        // without it windowHandle() would be null here. The transient parent is set before the
        // first show, so the window manager knows the relation when the window appears. The call
        // window's own handle exists because it is already shown.
        widget->winId();
        widget->windowHandle()->setTransientParent(call.windowHandle());
    }
    alarm.move(60, 60);
    alarm.show();
    mute.setGeometry(1700, 40, mute.GetToolbarWidth(), 32);
    mute.ShowToolbar(true, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alarm, kToolbarsX11WaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mute, kToolbarsX11WaitMs));
    // This is the actual trial: the full-screen window is activated and raised after the two small
    // ones were shown. Only their transient relation to it should keep them on top.
    call.activateWindow();
    call.raise();
    // Both still show over the black full-screen window.
    QColor red, icon;
    // Black has no red, so a red value over 150 at both points means that neither widget is
    // covered. mapToGlobal follows the windows to wherever the window manager put them. The
    // colours are kept outside the lambda so that a failure prints the last ones read.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            red = ToolbarsX11Pixel(alarm.mapToGlobal(QPoint(24, 36)));
            icon = ToolbarsX11Pixel(mute.mapToGlobal(QPoint(16, 28)));
            return red.red() > 150 && icon.red() > 150;
        },
        kToolbarsX11WaitMs))
        << red.name().toStdString() << " " << icon.name().toStdString();
    ToolbarsX11Shot("full-screen");
}

// The call window's four toolbars (main, screen share, lecture status and
// mute status) with their slider panels, for a user's look.
TEST(ToolbarsX11, TheFourToolbarsOfTheCallWindow) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWApplication::LoadLanguage("en");
    ToolbarsX11Backdrop call(QColor(40, 40, 40), QRect(0, 0, 1280, 720));
    call.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&call, kToolbarsX11WaitMs));

    TWFloatingToolbar main(nullptr, 716, 59, false, false);
    // An hour back, so the duration starts at 01:00:00. The check further down compares just
    // "01:", since the minutes and seconds go on counting while the test waits.
    main.conferenceStartTime = QDateTime::currentDateTime().addSecs(-3600);
    TWToolBarButton *volume = main.AddButton(7, 0, ":images/toolbar/tb_share_off_reg.png",
                                             ":images/toolbar/tb_share_off_press.png", "Volume");
    main.InsertDivider(1500, 1, QColor(178, 178, 178), true);
    main.InsertConferenceTimeWidget();
    main.InsertDivider(1501, 1, QColor(178, 178, 178), true);
    TWToolBarButton *mic = main.AddButton(8, 0, ":images/toolbar/tb_toggle_off_reg.png",
                                          ":images/toolbar/tb_toggle_off_press.png", "Microphone");
    auto *speakerPanel = new TWToolBarButtonDropDownVolume(volume);
    auto *micPanel = new TWToolBarButtonDropDownMic(mic);
    volume->AddDropDown(speakerPanel, true);
    mic->AddDropDown(micPanel, true);
    // Centred on the 1280 pixel wide backdrop: 282 + 716 + 282 = 1280. The lecture toolbar is
    // placed the same way with 368 + 544 + 368.
    main.setGeometry(282, 600, 716, 59);

    TWFloatingToolbar share(nullptr, 350, 59, true, false);
    share.AddButton(4, 8, ":images/toolbar/tb_share_on_reg.png", ":images/toolbar/tb_share_on_press.png", "Stop");
    share.setGeometry(900, 80, 350, 59);
    TWFloatingToolbar lecture(nullptr, 544, 59, false, true);
    lecture.setGeometry(368, 20, 544, 59);
    TWMuteStatusToolbar mute(nullptr, false, true);
    mute.SetupMuteStatusToolbar(true, true, true);
    mute.setGeometry(1100, 20, mute.GetToolbarWidth(), 32);

    // The cast gives the braced list one element type, which the loop needs; the other three
    // pointers already have it.
    for (TWFloatingToolbar *toolbar : {&main, &share, &lecture, static_cast<TWFloatingToolbar *>(&mute)}) {
        toolbar->ShowToolbar(true, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, kToolbarsX11WaitMs));
    }
    // Waits for the toolbar to be nearly opaque, so that the picture does not show it half faded.
    // The 1e-9 allows for a floating-point sum that ends just below 0.9.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.opacity() >= 0.9 - 1e-9; }, kToolbarsX11WaitMs));
    ASSERT_NE(main.GetConferenceTimeWidget(), nullptr);
    EXPECT_TRUE(main.GetConferenceTimeWidget()->IsRunning());
    EXPECT_EQ(main.GetConferenceTimeWidget()->CurrentText().left(3).toStdString(), "01:");
    QCursor::setPos(mic->mapToGlobal(mic->rect().center()));
    mic->ShowDropDown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(micPanel, kToolbarsX11WaitMs));
    micPanel->SetKnobVisible(true);
    // The level is written straight into the field, so the update() after it asks for the repaint.
    // The short wait then runs the event loop, which lets the new level be painted before the
    // screen is grabbed.
    micPanel->energyLevel = 40;
    micPanel->update();
    QTest::qWait(50);
    EXPECT_TRUE(main.IsDropDownActive());
    ToolbarsX11Shot("four");
}

}  // namespace
