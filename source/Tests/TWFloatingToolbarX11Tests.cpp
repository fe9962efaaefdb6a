// The floating toolbar over a call on the program's Xvfb with openbox: the
// share and toggle-share buttons between dividers, faded in over the video,
// each showing the picture of its state (not sharing, sharing; no share
// viewed, one viewed). The picture is kept as Tests/shots/TWFloatingToolbar-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Toolbars/TWFloatingToolbar.h"
#include "source/Toolbars/TWToolBarButton.h"
#include "source/Tests/Support/TWOpenboxReady.h"

extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

constexpr int kToolbarX11WaitMs = 20000;

void ToolbarX11Shot(const char *name) {
    QDir().mkpath("shots");
    QApplication::primaryScreen()->grabWindow(0).save(QString("shots/TWFloatingToolbar-%1.png").arg(name));
}

QColor ToolbarX11Pixel(QWidget *widget, QPoint at) {
    const QPoint global = widget->mapToGlobal(at);
    return QApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

TEST(FloatingToolbarX11, TheShareButtonsShowTheirStatesOverTheVideo) {
    KEL_TEST_QT_NEEDS_X11();
    keltest::X11Peer openbox("openbox", keltest::OpenboxArgs());
    ASSERT_TRUE(TWWaitUntilOpenboxManages());
    TWApplication::LoadLanguage("en");

    QWidget video;
    video.setWindowTitle("Quor - Weekly Review");
    QPalette black = video.palette();
    black.setColor(QPalette::Window, Qt::black);
    video.setPalette(black);
    video.setAutoFillBackground(true);
    video.setGeometry(40, 60, 800, 500);
    video.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&video, kToolbarX11WaitMs));

    TWFloatingToolbar toolbar(nullptr, 350, 59, false, false);
    toolbar.InsertDivider(1500, 1, QColor(178, 178, 178), true);
    TWToolBarButton *share = toolbar.AddButton(4, 8, ":images/toolbar/tb_share_off_reg.png",
                                               ":images/toolbar/tb_share_off_press.png", "Start Sharing");
    share->AddStateToButton(9, ":images/toolbar/tb_share_on_reg.png", ":images/toolbar/tb_share_on_press.png");
    TWToolBarButton *toggle = toolbar.AddButton(5, 11, ":images/toolbar/tb_toggle_off_reg.png",
                                                ":images/toolbar/tb_toggle_off_press.png", "Toggle Conference Shares");
    toggle->AddStateToButton(10, ":images/toolbar/tb_toggle_on_reg.png", ":images/toolbar/tb_toggle_on_press.png");
    toolbar.InsertDivider(1501, 1, QColor(178, 178, 178), true);
    // Centred 28 pixels above the video's bottom edge.
    const QRect frame = video.frameGeometry();
    toolbar.setGeometry(frame.x() + frame.width() / 2 - 175, video.geometry().bottom() - 59 - 28, 350, 59);
    toolbar.ShowToolbar(true, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toolbar, kToolbarX11WaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar.opacity() >= 0.9 - 1e-9; }, kToolbarX11WaitMs));

    // Not sharing, nothing viewed: grey outlines on white. Each paint reaches
    // the server before the grab asks for the screen (one connection).
    const QPoint shareCentre = share->geometry().center();
    const QPoint toggleFill = toggle->geometry().center() + QPoint(5, 3);  // inside the front rectangle
    const QColor offShare = ToolbarX11Pixel(&toolbar, shareCentre);
    ToolbarX11Shot("off");
    share->SetState(9);
    toggle->SetState(10);  // painted and sent to the server before the grab asks for the screen
    ToolbarX11Shot("on");
    // Sharing: the screen is filled green; one viewed: the front rectangle too.
    const QColor onShare = ToolbarX11Pixel(&toolbar, shareCentre + QPoint(-8, -6));
    EXPECT_GT(onShare.green(), 120) << onShare.name().toStdString();
    EXPECT_LT(onShare.red(), 80) << onShare.name().toStdString();
    const QColor onToggle = ToolbarX11Pixel(&toolbar, toggleFill);
    EXPECT_GT(onToggle.green(), 120) << onToggle.name().toStdString();
    EXPECT_NE(offShare, onShare);
}

}  // namespace
