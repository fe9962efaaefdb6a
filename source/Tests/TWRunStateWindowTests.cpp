// The run-state window: its texts per run state, its title, and its picture
// against the golden one (offscreen, Fusion, bundled fonts).
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>

#include "Kel/Testing/KelTestQt.h"
#include "source/Windows/TWRunStateWindow.h"

namespace {

TEST(TWRunStateWindow, TitleNamesTheLibraryAndTextsFollowTheState) {
    TWRunStateWindow window("fake");
    EXPECT_TRUE(window.windowTitle().contains("fake client library"));
    const QLabel *state = window.findChild<QLabel *>("TWRunStateState");
    const QLabel *detail = window.findChild<QLabel *>("TWRunStateDetail");
    ASSERT_NE(state, nullptr);
    ASSERT_NE(detail, nullptr);
    struct Case {
        int state;
        const char *name;
    };
    for (const Case &c : {Case{0, "not initialised"}, Case{1, "initialised"}, Case{3, "running"}, Case{4, "stopping"},
                          Case{9, "unknown"}}) {
        window.SetRunState(c.state, "detail");
        EXPECT_TRUE(state->text().contains(c.name)) << state->text().toStdString();
        EXPECT_TRUE(state->text().contains(QString("run state %1").arg(c.state)));
        EXPECT_EQ(detail->text(), "detail");
    }
}

TEST(TWRunStateWindow, LooksAsItsGolden) {
    TWRunStateWindow window("fake");
    QFile sheet(":/qss/default.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    window.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    window.SetRunState(3, "Last out-event: 202002 (0 bytes)");
    window.resize(480, 320);
    const QString fault = keltest::QtCompareGolden(window.grab().toImage(), "TWRunStateWindow");
    EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
}

}  // namespace
