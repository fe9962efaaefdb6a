// The call set-up windows, offscreen: the outgoing call window (its button
// hidden, not disabled, until its delay, the ring at once and at every
// period, Cancel Call silencing it without closing it, a decline that
// outlasts the no-response time, the no-response end, the callee shown as
// text, names cut on a whole character), the join failure texts, the status
// window (newest first with its icon, device losses, Close emptying it),
// the joining window's loader and button, and the warning window the user
// cannot close; with goldens of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Rooms/TWContactPinEntryWindow.h"
#include "source/Requests/TWRequestResponseUserMessage.h"
#include "source/Widgets/TWImageWidget.h"
#include "source/Windows/TWErrorMessage.h"
#include "source/Windows/TWKioskDeviceWarningWindow.h"
#include "source/Windows/TWOutgoingCallWindow.h"
#include "source/Windows/TWStatusWindow.h"
#include "source/Windows/TWWorkingIndicationAndCancelWindow.h"

namespace {

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds, so the full ten
// seconds are spent only when a test is about to fail.
constexpr int kOutgoingWaitMs = 10000;

// translate() hands back the key itself when the loaded language has no entry for it, and the last
// check of JoinFailureTexts relies on that.
QString OutgoingTr(const char *key) { return QCoreApplication::translate("QTTW", key); }

// Runs the outgoing window on a shortened clock and counts its rings. googletest builds a new
// fixture for each test, so the count starts at 0 every time.
class OutgoingCall : public ::testing::Test {
  protected:
    void SetUp() override {
        TWApplication::LoadLanguage("en");
        // The timing is shared state behind a reference and is set before a window exists, so that
        // the button delay, the ring period and the no-response end all pass within a short test.
        TWOutgoingCallTimingGet() = TWOutgoingCallTiming{40, 80, 400};
    }
    // The shared timing outlives the fixture. Without this reset, later tests in the same process
    // would run with the shortened times.
    void TearDown() override { TWOutgoingCallTimingGet() = TWOutgoingCallTiming(); }
    // A window that counts its rings.
    std::unique_ptr<TWOutgoingCallWindow> Window() {
        // The ring callback is set before the caller can reach SetText, so the very first ring is
        // counted. It captures the fixture, so a window must not outlive its test; as locals of
        // the test body, the windows are destroyed first.
        auto window = std::make_unique<TWOutgoingCallWindow>();
        window->playRing = [this] { ++rings; };
        return window;
    }
    // One count for all windows of a test: two windows ringing at the same time add to the same
    // number.
    int rings = 0;
};

TEST_F(OutgoingCall, TheCancelButtonShowsAfterItsDelayAndTheRingStartsWithTheText) {
    auto window = Window();
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->size(), QSize(428, 222));
    QPushButton *button = window->Form().AbortOKActionButton;
    // isHidden() is asked because the window is not shown yet: isVisible() would be false for any
    // child here, while isHidden() is true only for a widget that is itself hidden.
    EXPECT_TRUE(button->isHidden());
    EXPECT_TRUE(button->isEnabled()) << "hidden, not disabled";
    EXPECT_EQ(button->text().toStdString(), "Cancel Call");
    EXPECT_EQ(rings, 0) << "silent until its text is set";
    window->show();
    window->SetText("Calling Ann");
    EXPECT_EQ(rings, 1);
    EXPECT_TRUE(window->IsRinging());
    // The first ring came straight from SetText, so reaching three needs two more from the timer,
    // which shows that it repeats rather than firing once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rings >= 3; }, kOutgoingWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, kOutgoingWaitMs));
    // Read directly before the second SetText with no event loop in between, so a timer ring
    // cannot slip in and the difference of one is the immediate ring alone.
    const int before = rings;
    window->SetText("Calling Ann");  // again: one ring at once, the period restarted
    EXPECT_EQ(rings, before + 1);
}

TEST_F(OutgoingCall, CancelCallSilencesTheWindowAndLeavesClosingToItsOpener) {
    auto window = Window();
    window->show();
    window->SetText("Calling Ann");
    // Calling the timer's slot directly brings the button up without waiting for its delay, so the
    // click below does not depend on timing.
    window->OnTimerToEnableCancel();
    QSignalSpy aborting(window.get(), &TWOutgoingCallWindow::AbortingCall);
    QTest::mouseClick(window->Form().AbortOKActionButton, Qt::LeftButton);
    // The click reports the wish to abort and stops the ring, but the window stays up with its
    // text unchanged; whoever receives AbortingCall has to close it.
    EXPECT_EQ(aborting.count(), 1);
    EXPECT_FALSE(window->IsRinging());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Form().OutgoingCallText->text().toStdString(), "Calling Ann");
    // The bar stopped: no no-response end follows.
    QTest::qWait(2 * TWOutgoingCallTimingGet().noResponseMs);
    // The no-response end hides the bar, as the next test shows, so a bar still visible after
    // twice that time proves that the end did not run. The abort count staying at one rules out a
    // second signal.
    EXPECT_TRUE(window->Form().ProgressBar->isVisible());
    EXPECT_EQ(aborting.count(), 1);
}

// Two windows run side by side. The declined one is started first, so by the time the silent one
// reaches its no-response end the declined one's time has passed as well, and its text can be
// checked without another wait.
TEST_F(OutgoingCall, ADeclineOutlastsTheNoResponseTimeAndNoResponseEndsWithOk) {
    auto declined = Window();
    // The name tests two things at once: it is longer than the limit for this sentence, and it
    // holds markup that a label could take for rich text.
    declined->calleeName = "<b>Bartholomew Quintus</b>";
    declined->show();
    declined->SetText("Calling x");
    declined->SetDeclined();
    const QString text = declined->Form().OutgoingCallText->text();
    // The cut keeps 13 units, "<b>" plus the ten letters "Bartholome", and adds three dots, which
    // makes 16 for the name. The tag is counted and shown like other text.
    EXPECT_EQ(text.toStdString(), "<b>Bartholome... has declined the call");
    // QLabel guesses the format by default and might render the tag as bold type, so the label has
    // to be set to plain text explicitly.
    EXPECT_EQ(declined->Form().OutgoingCallText->textFormat(), Qt::PlainText);
    EXPECT_FALSE(declined->IsRinging());
    EXPECT_FALSE(declined->Form().ProgressBar->isVisible());
    EXPECT_EQ(declined->Form().OutgoingCallText->pos(), QPoint(30, 96));

    auto silent = Window();
    silent->calleeName = "Ann";
    silent->show();
    silent->SetText("Calling Ann");
    QSignalSpy aborting(silent.get(), &TWOutgoingCallWindow::AbortingCall);
    // The hidden bar serves as the sign that the no-response end has run; the texts and the ring
    // are checked only after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent->Form().ProgressBar->isHidden(); }, kOutgoingWaitMs));
    EXPECT_EQ(silent->Form().OutgoingCallText->text().toStdString(), "No Response - Ann");
    EXPECT_EQ(declined->Form().OutgoingCallText->text(), text) << "the decline is kept past the bar's time";
    EXPECT_FALSE(silent->IsRinging());
    QPushButton *ok = silent->Form().AbortOKActionButton;
    EXPECT_EQ(ok->text().toStdString(), "OK");
    // Shown by hand so that the click does not depend on whether the button's delay has already
    // brought it up.
    ok->show();
    QTest::mouseClick(ok, Qt::LeftButton);
    // The same button that leaves the window open while the call rings closes it once the call has
    // ended, and then no AbortingCall is emitted, since there is no call left to abort.
    EXPECT_FALSE(silent->isVisible());
    EXPECT_EQ(aborting.count(), 0) << "OK sends nothing";
}

TEST_F(OutgoingCall, ClosingStopsTheRing) {
    auto window = Window();
    window->show();
    window->SetText("Calling Ann");
    window->close();
    EXPECT_FALSE(window->IsRinging());
    // Taken after close(), so rings made while the window was open do not matter. The wait spans
    // four ring periods, enough for a timer left running to raise the count.
    const int after = rings;
    QTest::qWait(4 * TWOutgoingCallTimingGet().ringMs);
    EXPECT_EQ(rings, after);
}

// One picture for each way the window can look. The states are set by direct calls instead of
// waiting, so the pictures do not depend on the clock.
TEST_F(OutgoingCall, GoldensRingingDeclinedAndNoResponse) {
    QFile sheet(":/qss/default.qss");  // as the program sets it
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    // The style sheet applies to the whole application, so it is cleared again at the end;
    // otherwise the tests that follow would be drawn with it.
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    struct Shot {
        const char *golden;
        int end;  // 0 ringing, 1 declined, 2 no response
    };
    for (const Shot &shot : {Shot{"TWOutgoingCallWindow-ringing", 0}, Shot{"TWOutgoingCallWindow-declined", 1},
                             Shot{"TWOutgoingCallWindow-no-response", 2}}) {
        auto window = Window();
        window->calleeName = "Ann Lindqvist";
        // The calling text allows the name 26 units, more than the 16 seen in the decline. "Ann
        // Lindqvist" has 13 and therefore appears whole.
        window->SetText("Calling " + *TWOutgoingCallWindow::DisplayableString(window->calleeName, 26));
        // Without this the button would still be waiting for its delay and would be missing from
        // the pictures.
        window->OnTimerToEnableCancel();
        if (shot.end == 1) {
            window->SetDeclined();
        } else if (shot.end == 2) {
            window->OnTimeout();
        } else {
            // The bar moves with time, so it is pinned to a fixed value for the picture. No event
            // loop runs between here and the grab that could let a timer move it on.
            window->findChild<QProgressBar *>("ProgressBar")->setValue(12);
        }
        window->show();
        // The comparison returns a description of the difference, and an empty string means that
        // the picture matches.
        const QString difference = keltest::QtCompareGolden(window->grab().toImage(), shot.golden);
        EXPECT_TRUE(difference.isEmpty()) << shot.golden << ": " << difference.toStdString();
    }
    qApp->setStyleSheet(QString());
}

// The limit counts UTF-16 units and includes the three dots, so a name that is too long keeps at
// most limit minus three units. A name exactly at the limit stays whole.
TEST(OutgoingCallNames, NamesAreCutToTheirLimitWithoutSplittingACharacter) {
    struct Case {
        QString text;
        unsigned limit;
        QString expected;
    };
    // The pair decides where the cut falls. After twelve letters it takes units 13 and 14, so a
    // cut at 13 would split it; it is dropped whole and 12 + 3 = 15 units remain. After eleven
    // letters it ends at unit 13 and is kept, giving exactly 16.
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
    // Values without a sentence give an empty string and not a null pointer, so a caller may
    // dereference the result without checking it first.
    for (int reason : {0, 6, -1}) {
        const QSharedPointer<QString> text = TWErrorMessage::CallJoinInviteErrorString(TWJoinFailureReeason_(reason));
        ASSERT_FALSE(text.isNull());
        EXPECT_TRUE(text->isEmpty()) << reason;
    }
    // Two different reasons share one sentence, so the text alone does not tell which of them
    // occurred.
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
    // A missing entry would come back as the key itself, so any other result proves that the
    // language holds this text.
    EXPECT_NE(OutgoingTr("APP_STRINGS_ZOV_ABORT_CALL").toStdString(), "APP_STRINGS_ZOV_ABORT_CALL");
}

}  // namespace

namespace {

// Builds a device-loss notice on the heap. The tests pass it to OnAppendMessage and do not delete
// it; the window takes it over.
TWRequestResponse *StatusLost(const char *name, const char *replacement, int noAlternative) {
    auto *notice = new TWRequestResponseGetOrUpdateConfiguration();
    notice->ConfigurationType = TW_CONFIGURATION_TYPE_DEVICE_SELECTION_CHANGED;
    notice->DeviceLostName = name;
    notice->DeviceReplacementName = replacement;
    notice->DeviceLostNoAlternative = noAlternative;
    return notice;
}

// The cast lets the tests pass plain numbers, among them one the window does not show. In the
// checks below, 0 gives the camera line, 1 the microphone line and 2 the connection line.
TWRequestResponse *StatusUser(int kind) {
    return new TWRequestResponseUserMessage(TWUserMessageDefs::UserMessageType_(kind));
}

// Whether the row's icon is the warning's (it is the reddest of the two).
bool StatusWarningIcon(QListWidget *list, int row) {
    // QIcon has no comparison of its own, so both icons are drawn at the same 16 by 16 size and
    // compared as images.
    const QImage icon = list->item(row)->icon().pixmap(16, 16).toImage();
    const QImage warning = QIcon(":/images/status_icon_warning.png").pixmap(16, 16).toImage();
    return icon == warning;
}

TEST(StatusWindow, ItsFormIsTheOneUsersKnow) {
    TWApplication::LoadLanguage("en");
    TWStatusWindow window(nullptr, nullptr);
    EXPECT_EQ(window.objectName().toStdString(), "TWStatusWindow");
    EXPECT_EQ(window.size(), QSize(500, 200));
    EXPECT_EQ(window.minimumSize(), QSize(500, 200));
    // The minimum and maximum width are equal and the heights differ, so the window can grow by 50
    // pixels downwards but not sideways.
    EXPECT_EQ(window.maximumSize(), QSize(500, 250));
    EXPECT_EQ(window.Form().listStatus->geometry(), QRect(21, 21, 449, 117));
    EXPECT_TRUE(window.Form().listStatus->wordWrap());
    EXPECT_EQ(window.Form().StatusWindowCancelButton->geometry(), QRect(370, 150, 100, 25));
    EXPECT_EQ(window.Form().StatusWindowCancelButton->text().toStdString(), "Close");
    EXPECT_EQ(window.windowTitle().trimmed().toStdString(), "Status");
}

TEST(StatusWindow, TheNewestLineComesFirstWithItsIcon) {
    TWApplication::LoadLanguage("en");
    TWStatusWindow window(nullptr, nullptr);
    window.OnAppendMessage(StatusUser(2));
    window.OnAppendMessage(StatusUser(0));
    // Kind 0 was appended last and is therefore first in the list; kind 2 has moved down to the
    // second row.
    EXPECT_EQ(window.GetLines(), (QStringList{"Error trying to start camera. Please verify that camera is not being "
                                              "used by another application.",
                                              "Message: Failed to connect (error 1001)"}));
    EXPECT_TRUE(StatusWarningIcon(window.GetList(), 0));
    EXPECT_TRUE(StatusWarningIcon(window.GetList(), 1));

    // Device losses, with the information icon; an empty replacement is none.
    window.OnAppendMessage(StatusLost("USB Cam", "Built-in Cam", 0));
    // This loss has the no-alternative flag set and the next one does not, yet both lead to the
    // same sentence: an empty replacement name is enough to ask the user to choose.
    window.OnAppendMessage(StatusLost("Headset", "", 1));
    window.OnAppendMessage(StatusLost("Dock Mic", "", 0));
    EXPECT_EQ(window.GetLines().mid(0, 3), (QStringList{"Dock Mic was lost. Please select an alternative.",
                                                        "Headset was lost. Please select an alternative.",
                                                        "USB Cam was lost. Using Built-in Cam instead."}));
    EXPECT_FALSE(StatusWarningIcon(window.GetList(), 0));

    // A kind it does not show adds nothing (and is freed: LeakSanitizer), and so does null.
    window.OnAppendMessage(StatusUser(7));
    // A plain request of an unrelated type, to show that the window checks what it is given before
    // reading it as a message.
    window.OnAppendMessage(new TWRequestResponse(TW_REQUEST_TYPE_QUIT));
    window.OnAppendMessage(nullptr);
    // Two user messages and three losses make five; the last three calls added no row.
    EXPECT_EQ(window.GetLines().size(), 5);
}

TEST(StatusWindow, CloseEmptiesItSoAReopenedWindowShowsOnlyNewLines) {
    TWApplication::LoadLanguage("en");
    TWStatusWindow window(nullptr, nullptr);
    window.show();
    window.OnAppendMessage(StatusUser(3));
    window.OnAppendMessage(StatusUser(4));
    QTest::mouseClick(window.Form().StatusWindowCancelButton, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.GetLines().isEmpty());
    // Appended while the window is hidden: the line must be kept for the next show, and the lines
    // from before Close must not return with it.
    window.OnAppendMessage(StatusUser(1));
    window.show();
    EXPECT_EQ(window.GetLines().size(), 1);
    EXPECT_TRUE(window.GetLines().first().startsWith("Error trying to start microphone"));
}

TEST(StatusWindow, GoldenWithThreeLines) {
    TWApplication::LoadLanguage("en");
    QFile sheet(":/qss/default.qss");  // as the program sets it
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    TWStatusWindow window(nullptr, nullptr);
    // Appended from the bottom row up, since each new line goes on top: the camera line ends as
    // the first row, with the device loss below it.
    window.OnAppendMessage(StatusUser(4));
    window.OnAppendMessage(StatusLost("USB Cam", "Built-in Cam", 0));
    window.OnAppendMessage(StatusUser(0));
    window.show();
    const QString difference = keltest::QtCompareGolden(window.grab().toImage(), "TWStatusWindow");
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    qApp->setStyleSheet(QString());
}

}  // namespace

namespace {

TEST(WorkingWindow, TheLoaderTurnsAndEveryClickIsReported) {
    TWApplication::LoadLanguage("en");
    TWWorkingIndicationAndCancelWindow window;
    EXPECT_EQ(window.size(), QSize(357, 397));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.Form().loaderImage->geometry(), QRect(150, 200, 57, 57));
    EXPECT_EQ(window.Form().Message->geometry(), QRect(16, 274, 323, 33));
    EXPECT_EQ(window.Form().AbortOKActionButton->geometry(), QRect(122, 336, 120, 40));
    EXPECT_EQ(window.GetButton()->text().toStdString(), "Cancel");
    EXPECT_TRUE(window.IsTurning());
    EXPECT_FALSE(window.persistBounds);
    // Each step adds 15 degrees, so 23 steps reach 345 and the 24th returns to 0. The slot is
    // called directly and the event loop does not run, so the window's own timer cannot add a step
    // in between.
    for (int step = 1; step < 24; ++step) {
        window.OnLoaderImageRotation();
        EXPECT_EQ(window.GetRotationAngle(), 15 * step);
    }
    window.OnLoaderImageRotation();
    EXPECT_EQ(window.GetRotationAngle(), 0) << "never 360";
    QSignalSpy clicked(&window, &TWWorkingIndicationAndCancelWindow::ButtonClicked);
    window.GetButton()->click();
    window.GetButton()->click();
    // Two clicks give two signals, so the window neither disables its button after the first nor
    // swallows a repeat.
    EXPECT_EQ(clicked.count(), 2);
}

TEST(WarningWindow, TheUserCannotCloseItAndItsButtonLeadsToTheDevicesUntilReRouted) {
    TWApplication::LoadLanguage("en");
    TWKioskDeviceWarningWindow window;
    EXPECT_EQ(window.minimumSize(), QSize(400, 228));
    EXPECT_EQ(window.maximumSize(), QSize(400, 229));
    EXPECT_EQ(window.windowTitle().toStdString(), "Kiosk Mode Alert");
    EXPECT_EQ(window.GetButton()->text().toStdString(), "Devices...");
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.Form().OutgoingCallText->textFormat(), Qt::PlainText);
    window.show();
    // Neither close() nor the usual closing shortcut may hide the window. The program's own hide()
    // still works, as used right after this.
    window.close();
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(window.isVisible());
    // Centred at every show, wherever it was moved.
    window.hide();
    window.move(3, 3);
    window.show();
    // Checks only that the window left the place it was moved to; the exact centre depends on the
    // screen the test runs on.
    EXPECT_NE(window.pos(), QPoint(3, 3));

    QSignalSpy devices(&window, &TWKioskDeviceWarningWindow::GoToDevices);
    QSignalSpy dismiss(&window, &TWKioskDeviceWarningWindow::Dismiss);
    window.GetButton()->click();
    EXPECT_EQ(devices.count(), 1);
    EXPECT_EQ(dismiss.count(), 0);
    // Changing the button to OK also changes where its click goes: Dismiss is emitted from now on,
    // and the GoToDevices count stays at one.
    window.SetButtonText("OK");
    window.GetButton()->click();
    EXPECT_EQ(devices.count(), 1);
    EXPECT_EQ(dismiss.count(), 1);
}

TEST(PinWindow, ItsFormAndItsThreePrompts) {
    TWApplication::LoadLanguage("en");
    QFile sheet(":/qss/default.qss");  // as the program sets it
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    TWContactPinEntryWindow window(nullptr, nullptr);
    EXPECT_EQ(window.minimumSize(), QSize(374, 210));
    EXPECT_EQ(window.maximumSize(), QSize(374, 210));
    EXPECT_EQ(window.windowTitle().toStdString(), "Room PIN Required");
    EXPECT_EQ(window.GetPinField()->geometry(), QRect(110, 120, 171, 22));
    EXPECT_EQ(window.GetPinField()->maxLength(), 15);
    EXPECT_EQ(window.GetPinField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.GetOkButton()->geometry(), QRect(190, 170, 129, 33));
    EXPECT_EQ(window.GetCancelButton()->geometry(), QRect(60, 170, 129, 33));
    // The order matters. The first two entries carry the same reason, 2, yet expect different
    // pictures: the window remembers that it has already asked, so the repeat reads as a wrong
    // PIN. All three must therefore go through the same window.
    const struct {
        int reason;
        const char *golden;
    } prompts[] = {{2, "TWContactPinEntryWindow-first"}, {2, "TWContactPinEntryWindow-wrong"},
                   {3, "TWContactPinEntryWindow-locked"}};
    for (const auto &prompt : prompts) {
        auto *request = new TWRequestResponseCallJoinInvite();
        TWContact room;
        room.displayName = "<i>Blue</i> Room";
        room.entityId = "room-7";
        request->AddContact(room);
        request->failureReason = prompt.reason;
        window.Init(request);
        window.show();
        // The room's name is put into a rich text message, so its angle brackets have to arrive
        // escaped or the name would be shown as formatting.
        EXPECT_TRUE(window.GetMessageText().contains("&lt;i&gt;Blue&lt;/i&gt; Room")) << "the room's name as text";
        EXPECT_EQ(keltest::QtCompareGolden(window.grab().toImage(), prompt.golden).toStdString(), "");
    }
    qApp->setStyleSheet(QString());
}

TEST(CallSetUpGoldens, JoiningAndTheWarningInBothModes) {
    TWApplication::LoadLanguage("en");
    QFile sheet(":/qss/default.qss");  // as the program sets it
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    TWWorkingIndicationAndCancelWindow joining;
    joining.SetMessageText(QString::fromUtf8("Joining\u2026"));
    // Five steps turn the loader to 75 degrees, a fixed angle that is clearly not the starting
    // one, so the picture also shows that the image is really rotated.
    for (int i = 0; i < 5; ++i) {
        joining.OnLoaderImageRotation();
    }
    joining.show();
    EXPECT_EQ(keltest::QtCompareGolden(joining.grab().toImage(), "TWWorkingIndicationAndCancelWindow").toStdString(),
              "");
    TWKioskDeviceWarningWindow kiosk;
    kiosk.SetText("Kiosk mode device USB Camera has been lost. Awaiting its recovery, you may select another device "
                  "by clicking the button below.");
    kiosk.show();
    EXPECT_EQ(keltest::QtCompareGolden(kiosk.grab().toImage(), "TWKioskDeviceWarningWindow-devices").toStdString(), "");
    TWKioskDeviceWarningWindow network;
    network.SetText(QString::fromUtf8("Network connection lost. Quor will attempt to reconnect\u2026"));
    // Sets the second mode: with this text the button dismisses the warning instead of leading to
    // the devices, as WarningWindow checks.
    network.SetButtonText("OK");
    network.show();
    EXPECT_EQ(keltest::QtCompareGolden(network.grab().toImage(), "TWKioskDeviceWarningWindow-dismiss").toStdString(),
              "");
    qApp->setStyleSheet(QString());
}

}  // namespace
