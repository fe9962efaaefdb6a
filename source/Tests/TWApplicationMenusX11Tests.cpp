// The menus as a user sees them, on the program's own Xvfb with openbox: the
// menu "Quor" opened from a window's menu bar and the tray menu, signed in
// and in a call. The pictures are kept as Tests/shots/TWApplicationMenus-*.png.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Application/TWApplicationMenus.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWOpenboxReady.h"

namespace {

void Shoot(const char *name) {
    QDir().mkpath("shots");
    QApplication::primaryScreen()->grabWindow(0).save(QString("shots/TWApplicationMenus-%1.png").arg(name));
}

TEST(TWApplicationMenusX11, QuorMenuAndTrayMenuOpenWhereTheUserLooks) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWApplication::LoadLanguage("en");
    TWCustomizationManager features;
    QObject owner;
    TWController controller(new TWFakeKCP());
    TWApplicationMenus menus(&owner);
    menus.SetController(&controller);
    emit controller.SigMenuStatusChanged(AppMenuState::Options(9));
    controller.SetActionState(TW_CONTROLLER_ACTION_STATE_IN_ROOM);

    QMainWindow window;
    window.setWindowTitle("Quor");
    window.setCentralWidget(new QLabel("  A window with the menu bar"));
    window.resize(420, 260);
    window.move(40, 40);
    menus.FillMenuBar(window.menuBar());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    // Opened as a click on the bar's title opens it.
    window.menuBar()->setActiveAction(window.menuBar()->actions()[0]);
    QMenu *quor = menus.GetApplicationMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quor->isVisible(); }, 20000));
    QTest::qWait(200);
    Shoot("quor");
    // Under the bar, holding every entry.
    EXPECT_GE(quor->geometry().top(), window.menuBar()->mapToGlobal(QPoint(0, 0)).y());
    EXPECT_EQ(quor->actions().size(), 7);  // Quit closes it, after a separator
    quor->hide();

    QMenu *tray = menus.GetDockMenu();
    tray->popup(QPoint(300, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray->isVisible(); }, 20000));
    QTest::qWait(200);
    Shoot("tray");
    EXPECT_EQ(tray->actions().size(), 7);  // in a call Logout leaves the tray; Quit stays
    tray->hide();
}

}  // namespace
