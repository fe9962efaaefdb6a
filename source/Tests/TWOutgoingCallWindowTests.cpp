// The outgoing call window and the join failure texts, offscreen: the button
// hidden (not disabled) until its delay, the ring at once and then at every
// period, Cancel Call silencing the window without closing it, a decline that
// outlasts the no-response time, the no-response end, closing stopping the
// ring, the callee shown as text, names cut without splitting a character,
// and the sentence for every join failure reason.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Windows/TWErrorMessage.h"
#include "source/Windows/TWOutgoingCallWindow.h"

namespace {

constexpr int kOutgoingWaitMs = 10000;

QString OutgoingTr(const char *key) { return QCoreApplication::translate("QTTW", key); }

class OutgoingCall : public ::testing::Test {
  protected:
    void SetUp() override {
        TWApplication::LoadLanguage("en");
        TWOutgoingCallTimingGet() = TWOutgoingCallTiming{40, 80, 400};
    }
    void TearDown() override { TWOutgoingCallTimingGet() = TWOutgoingCallTiming(); }
    // A window that counts its rings.
    std::unique_ptr<TWOutgoingCallWindow> Window() {
        auto window = std::make_unique<TWOutgoingCallWindow>();
        window->playRing = [this] { ++rings; };
        return window;
    }
    int rings = 0;
};

TEST_F(OutgoingCall, TheCancelButtonShowsAfterItsDelayAndTheRingStartsWithTheText) {
    auto window = Window();
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->size(), QSize(428, 222));
    QPushButton *button = window->Form().AbortOKActionButton;
    EXPECT_TRUE(button->isHidden());
    EXPECT_TRUE(button->isEnabled()) << "hidden, not disabled";
    EXPECT_EQ(button->text().toStdString(), "Cancel Call");
    EXPECT_EQ(rings, 0) << "silent until its text is set";
    window->show();
    window->SetText("Calling Ann");
    EXPECT_EQ(rings, 1);
    EXPECT_TRUE(window->IsRinging());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rings >= 3; }, kOutgoingWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, kOutgoingWaitMs));
    const int before = rings;
    window->SetText("Calling Ann");  // again: one ring at once, the period restarted
    EXPECT_EQ(rings, before + 1);
}

TEST_F(OutgoingCall, CancelCallSilencesTheWindowAndLeavesClosingToItsOpener) {
    auto window = Window();
    window->show();
    window->SetText("Calling Ann");
    window->OnTimerToEnableCancel();
    QSignalSpy aborting(window.get(), &TWOutgoingCallWindow::AbortingCall);
    QTest::mouseClick(window->Form().AbortOKActionButton, Qt::LeftButton);
    EXPECT_EQ(aborting.count(), 1);
    EXPECT_FALSE(window->IsRinging());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Form().OutgoingCallText->text().toStdString(), "Calling Ann");
    // The bar stopped: no no-response end follows.
    QTest::qWait(2 * TWOutgoingCallTimingGet().noResponseMs);
    EXPECT_TRUE(window->Form().ProgressBar->isVisible());
    EXPECT_EQ(aborting.count(), 1);
}

TEST_F(OutgoingCall, ADeclineOutlastsTheNoResponseTimeAndNoResponseEndsWithOk) {
    auto declined = Window();
    declined->calleeName = "<b>Bartholomew Quintus</b>";
    declined->show();
    declined->SetText("Calling x");
    declined->SetDeclined();
    const QString text = declined->Form().OutgoingCallText->text();
    EXPECT_EQ(text.toStdString(), "<b>Bartholome... has declined the call");
    EXPECT_EQ(declined->Form().OutgoingCallText->textFormat(), Qt::PlainText);
    EXPECT_FALSE(declined->IsRinging());
    EXPECT_FALSE(declined->Form().ProgressBar->isVisible());
    EXPECT_EQ(declined->Form().OutgoingCallText->pos(), QPoint(30, 96));

    auto silent = Window();
    silent->calleeName = "Ann";
    silent->show();
    silent->SetText("Calling Ann");
    QSignalSpy aborting(silent.get(), &TWOutgoingCallWindow::AbortingCall);
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent->Form().ProgressBar->isHidden(); }, kOutgoingWaitMs));
    EXPECT_EQ(silent->Form().OutgoingCallText->text().toStdString(), "No Response - Ann");
    EXPECT_EQ(declined->Form().OutgoingCallText->text(), text) << "the decline is kept past the bar's time";
    EXPECT_FALSE(silent->IsRinging());
    QPushButton *ok = silent->Form().AbortOKActionButton;
    EXPECT_EQ(ok->text().toStdString(), "OK");
    ok->show();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(silent->isVisible());
    EXPECT_EQ(aborting.count(), 0) << "OK sends nothing";
}

TEST_F(OutgoingCall, ClosingStopsTheRing) {
    auto window = Window();
    window->show();
    window->SetText("Calling Ann");
    window->close();
    EXPECT_FALSE(window->IsRinging());
    const int after = rings;
    QTest::qWait(4 * TWOutgoingCallTimingGet().ringMs);
    EXPECT_EQ(rings, after);
}

TEST_F(OutgoingCall, GoldensRingingDeclinedAndNoResponse) {
    QFile sheet(":/qss/default.qss");  // as the program sets it
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    struct Shot {
        const char *golden;
        int end;  // 0 ringing, 1 declined, 2 no response
    };
    for (const Shot &shot : {Shot{"TWOutgoingCallWindow-ringing", 0}, Shot{"TWOutgoingCallWindow-declined", 1},
                             Shot{"TWOutgoingCallWindow-no-response", 2}}) {
        auto window = Window();
        window->calleeName = "Ann Lindqvist";
        window->SetText("Calling " + *TWOutgoingCallWindow::DisplayableString(window->calleeName, 26));
        window->OnTimerToEnableCancel();
        if (shot.end == 1) {
            window->SetDeclined();
        } else if (shot.end == 2) {
            window->OnTimeout();
        } else {
            window->findChild<QProgressBar *>("ProgressBar")->setValue(12);
        }
        window->show();
        const QString difference = keltest::QtCompareGolden(window->grab().toImage(), shot.golden);
        EXPECT_TRUE(difference.isEmpty()) << shot.golden << ": " << difference.toStdString();
    }
    qApp->setStyleSheet(QString());
}

TEST(OutgoingCallNames, NamesAreCutToTheirLimitWithoutSplittingACharacter) {
    struct Case {
        QString text;
        unsigned limit;
        QString expected;
    };
    const QString pair = QString::fromUtf8("\xF0\x9F\x99\x82");  // one character, two UTF-16 units
    for (const Case &c : {
             Case{"Sixteen chars ok", 16, "Sixteen chars ok"},
             Case{"Seventeen chars x", 16, "Seventeen cha..."},
             Case{QString(26, 'a'), 26, QString(26, 'a')},
             Case{QString(30, 'b'), 26, QString(23, 'b') + "..."},
             Case{QString(12, 'c') + pair + "dddd", 16, QString(12, 'c') + "..."},
             Case{QString(11, 'c') + pair + "dddd", 16, QString(11, 'c') + pair + "..."},
         }) {
        EXPECT_EQ(TWOutgoingCallWindow::DisplayableString(c.text, c.limit)->toStdString(), c.expected.toStdString());
    }
}

TEST(JoinFailureTexts, EachReasonHasItsSentence) {
    TWApplication::LoadLanguage("en");
    for (int reason : {0, 6, -1}) {
        const QSharedPointer<QString> text = TWErrorMessage::CallJoinInviteErrorString(TWJoinFailureReeason_(reason));
        ASSERT_FALSE(text.isNull());
        EXPECT_TRUE(text->isEmpty()) << reason;
    }
    EXPECT_EQ(*TWErrorMessage::CallJoinInviteErrorString(TW_JOIN_FAILURE_FAILED),
              *TWErrorMessage::CallJoinInviteErrorString(TW_JOIN_FAILURE_GENERAL));
    EXPECT_EQ(TWErrorMessage::CallJoinInviteErrorString(TW_JOIN_FAILURE_FAILED)->toStdString(),
              "Joining the meeting failed. Please try again later");
    EXPECT_EQ(TWErrorMessage::CallJoinInviteErrorString(TW_JOIN_FAILURE_WRONG_PIN)->toStdString(),
              "Incorrect PIN. Please enter the correct PIN and try again.");
    EXPECT_EQ(TWErrorMessage::CallJoinInviteErrorString(TW_JOIN_FAILURE_ROOM_LOCKED)->toStdString(),
              "The meeting you tried joining is locked. Please contact the room owner or an administrator.");
    EXPECT_EQ(TWErrorMessage::CallJoinInviteErrorString(TW_JOIN_FAILURE_ROOM_UNAVAILABLE)->toStdString(),
              "Joining the meeting failed (meeting unavailable). Please try again later.");
    EXPECT_NE(OutgoingTr("APP_STRINGS_ZOV_ABORT_CALL").toStdString(), "APP_STRINGS_ZOV_ABORT_CALL");
}

}  // namespace
