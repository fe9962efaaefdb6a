// The message box offscreen with the program's style sheet: each mode's
// buttons and results, the self-confirmation, the text, and goldens of the
// OK and Yes/No boxes.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <functional>

#include "Kel/Testing/KelTestQt.h"
#include "source/Windows/TWMessageBox.h"

namespace {

// Runs the message box in its different modes, checking which buttons each one offers, what exec()
// returns, how the text is prepared and how the box looks. The style sheet and the English
// translation are installed once on the application, before the first test, and every box built
// afterwards picks them up. Each case then makes its own box, sets the mode and text, and finds
// the buttons by object name.
class TWMessageBoxTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite. The translator is static because installTranslator keeps only
    // a pointer to it, so a local one would be gone before the first test.
    static void SetUpTestSuite() {
        QFile sheet(":/qss/default.qss");
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
        static QTranslator english;
        ASSERT_TRUE(english.load(":/translation/qttw_en.qm"));
        QCoreApplication::installTranslator(&english);
    }
    static QPushButton *Button(TWMessageBox &box, const char *name) {
        return box.findChild<QPushButton *>(name);
    }
};

// Each row acts on a box while exec() is running, or leaves it alone, and compares the result.
// Closing gives 0 even for an OK box, so 1 means a confirmation.
TEST_F(TWMessageBoxTest, EachModeShowsItsButtonsAndGivesItsResult) {
    const struct {
        const char *what;
        TWMessageBoxMode_ mode;
        bool yesNo;
        std::function<void(TWMessageBox &)> act;  // null: nobody acts
        int result;
    } cases[] = {
        {"OK pressed", TW_MESSAGEBOX_OK, false, [](TWMessageBox &b) { Button(b, "okButton")->click(); }, 1},
        {"Yes pressed", TW_MESSAGEBOX_YES_NO, true, [](TWMessageBox &b) { Button(b, "acceptButton")->click(); }, 1},
        {"No pressed", TW_MESSAGEBOX_YES_NO, true, [](TWMessageBox &b) { Button(b, "declineButton")->click(); }, 0},
        {"closed by the window's control", TW_MESSAGEBOX_YES_NO, true, [](TWMessageBox &b) { b.close(); }, 0},
        {"closing an OK box", TW_MESSAGEBOX_OK, false, [](TWMessageBox &b) { b.close(); }, 0},
        {"left alone in mode 3", TW_MESSAGEBOX_AUTO_OK, false, nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TWMessageBox box;
        // Shortens the wait before mode 3 confirms itself. That row has no action, so this is what
        // lets its exec() return soon.
        box.SetAutoConfirmInterval(50);
        box.SetMode(c.mode);
        box.SetText("Leave the meeting?");
        // The box is not shown yet, so isVisible() would be false for all the buttons;
        // isVisibleTo() tells whether a button would appear along with the box.
        EXPECT_EQ(Button(box, "acceptButton")->isVisibleTo(&box), c.yesNo);
        EXPECT_EQ(Button(box, "declineButton")->isVisibleTo(&box), c.yesNo);
        EXPECT_EQ(Button(box, "okButton")->isVisibleTo(&box), !c.yesNo);
        if (c.act) {
            // exec() blocks, so the action is queued first and runs from the loop inside exec().
            // The captured references stay valid because exec() returns within this same round.
            QTimer::singleShot(0, &box, [&box, &c] { c.act(box); });
        }
        EXPECT_EQ(box.exec(), c.result);
        EXPECT_EQ(box.result(), c.result);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST_F(TWMessageBoxTest, TheTextTheTitleAndTheDevicesMode) {
    TWMessageBox box;
    // The text holds backslashes and letters, not control characters; SetText turns them into a
    // real carriage return and line feed.
    box.SetText("First line\\r\\nSecond line");
    EXPECT_EQ(box.findChild<QLabel *>("MessageBoxTextLabel")->text(), "First line\r\nSecond line");
    EXPECT_EQ(box.windowTitle(), "Quor");
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    box.SetMode(TW_MESSAGEBOX_DEVICES);
    EXPECT_EQ(Button(box, "okButton")->text(), "Devices...");
    // A mode number without a case of its own falls back to the single OK button.
    box.SetMode(static_cast<TWMessageBoxMode_>(7));
    EXPECT_TRUE(Button(box, "okButton")->isVisibleTo(&box));
    EXPECT_FALSE(Button(box, "acceptButton")->isVisibleTo(&box));
}

TEST_F(TWMessageBoxTest, TheBoxesLookAsTheyShould) {
    const struct {
        const char *golden;
        TWMessageBoxMode_ mode;
        const char *text;
    } cases[] = {
        {"TWMessageBox-ok", TW_MESSAGEBOX_OK, "The meeting has ended."},
        {"TWMessageBox-yesno", TW_MESSAGEBOX_YES_NO, "Do you want to leave the meeting?\\r\\nOthers stay connected."},
    };
    for (const auto &c : cases) {
        TWMessageBox box;
        box.SetMode(c.mode);
        box.SetText(c.text);
        box.show();
        const QString difference = keltest::QtCompareGolden(box.grab().toImage(), c.golden);
        EXPECT_TRUE(difference.isEmpty()) << c.golden << ": " << difference.toStdString();
        box.hide();
    }
}

}  // namespace
