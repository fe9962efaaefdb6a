// The call window's toolbar pieces, offscreen: the conference clock (its
// texts, modes and placement, its timer following the toolbar's fades), the
// fades that a show or hide in the middle of the other cancels, the mute
// status toolbar (its icons and where it goes), the speaker and microphone
// slider panels (their geometry, the messages they send and the energy
// strip they draw), the status indicators' blinking, and the item-list
// rows' painting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "source/CallWindow/TWCallWindowWidget.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Toolbars/TWConferenceTimeWidget.h"
#include "source/Toolbars/TWFloatingToolbar.h"
#include "source/Toolbars/TWMuteStatusToolbar.h"
#include "source/Toolbars/TWToolBarButton.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemList.h"
#include "source/Toolbars/TWToolBarButtonDropDownItemListMenu.h"
#include "source/Toolbars/TWToolBarButtonDropDownMic.h"
#include "source/Toolbars/TWToolBarButtonDropDownVolume.h"
#include "source/Toolbars/TWToolbarTiming.h"
#include "source/Widgets/TWImageButton.h"

namespace {

// Drives each piece without a real user or real time: mouse events are sent to the widget by hand,
// blink and slider ticks are called directly, and the clock reads a replaceable `now`. Results are
// then read from signal spies, from the log or from the pixels of a grab. The fixture shortens the
// global fade times for each test and resets them afterwards, while the log keeps growing, so log
// checks compare counts before and after. The golden test also sets the application's style sheet,
// gathers its pictures first, compares them at the end and then clears the sheet.
constexpr int kToolbarsWaitMs = 10000;

// Short fades, so a test waits for their end and not for the real ones.
class Toolbars : public ::testing::Test {
  protected:
    // The reset comes before the overrides, so the timings not set here, such as the slider tick,
    // start from their defaults whatever ran earlier. The locale is fixed because the clock text
    // is compared as "2:05 PM", which would differ under another default locale.
    void SetUp() override {
        TWToolbarTimingReset();
        TWToolbarTimingGet().fadeInMs = 30;
        TWToolbarTimingGet().fadeOutMs = 30;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { TWToolbarTimingReset(); }
};

// Sends a release with no press before it, so a test using it shows that the release alone is
// enough. sendEvent delivers at once, which lets the event live on the stack and the caller check
// the result on its next line.
void ToolbarsRelease(QWidget &widget, Qt::MouseButton button) {
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

// Returns the message types in the order they were emitted, so a comparison checks the sequence as
// well as the content. The message must be the first argument of the spied signal.
std::vector<int> ToolbarsTypes(const QSignalSpy &spy) {
    std::vector<int> types;
    for (const QList<QVariant> &arguments : spy) {
        types.push_back(arguments.at(0).value<TWToolBarButtonMessage>().messageType);
    }
    return types;
}

// Counts the lines holding the text, not its occurrences: a line that has it twice counts once.
int ToolbarsLogCount(const std::string &text) {
    int count = 0;
    for (const std::string &line : TalvoClientFakeLogLines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// ---- Conference time widget ----

TEST_F(Toolbars, TheDurationReadsHoursMinutesAndSecondsAndNeverGoesNegative) {
    struct Case {
        qint64 seconds;
        const char *text;
    };
    // 3661 seconds is one hour, one minute and one second. At 100 hours the hours field widens to
    // three digits instead of rolling over into days, and -30 is held at zero.
    for (const Case &c : {Case{0, "00:00:00"}, Case{59, "00:00:59"}, Case{3661, "01:01:01"},
                          Case{100 * 3600, "100:00:00"}, Case{-30, "00:00:00"}}) {
        EXPECT_EQ(TWConferenceTimeWidget::DurationText(c.seconds).toStdString(), c.text) << c.seconds;
    }
    // The widget reads its own clock, from the conference's start.
    TWConferenceTimeWidget widget;
    const QDateTime start(QDate(2026, 12, 31), QTime(9, 0, 0));
    // Start time and clock are both fixed, so the elapsed time is exactly 3661 seconds however
    // slowly the test runs.
    widget.conferenceStartTime = start;
    widget.now = [start] { return start.addSecs(3661); };
    EXPECT_TRUE(widget.CurrentText().isEmpty()) << "blank in duration mode while stopped";
    widget.Start();
    EXPECT_EQ(widget.CurrentText().toStdString(), "01:01:01");
    // The elapsed time is now -90 seconds, which must read as zero through the widget just as it
    // does through DurationText.
    widget.now = [start] { return start.addSecs(-90); };  // the clock set back
    EXPECT_EQ(widget.CurrentText().toStdString(), "00:00:00");
    // Clock mode shows the time of `now` itself and not the time since the start, hence 14:05 in
    // the fixture's US locale.
    widget.mode = TW_CONFERENCE_TIME_WIDGET_MODE_CLOCK;
    widget.now = [] { return QDateTime(QDate(2026, 12, 31), QTime(14, 5, 0)); };
    EXPECT_EQ(widget.CurrentText().toStdString(), "2:05 PM");
}

TEST_F(Toolbars, AnyReleaseSwitchesTheModeAndReportsIt) {
    TWConferenceTimeWidget widget;
    widget.resize(widget.sizeHint());
    std::vector<int> changed;
    QObject::connect(&widget, &TWConferenceTimeWidget::ConferenceTimeWidgetChangd,
                     [&changed](TWConferenceTimeWidgetMode mode) { changed.push_back(mode); });
    widget.SetControlEnabled(false);  // even a disabled control switches
    // The first release goes from duration to clock and the second goes back, so both buttons are
    // shown to switch and the final mode is the one it began with.
    ToolbarsRelease(widget, Qt::RightButton);
    ToolbarsRelease(widget, Qt::LeftButton);
    EXPECT_EQ(changed, (std::vector<int>{TW_CONFERENCE_TIME_WIDGET_MODE_CLOCK, TW_CONFERENCE_TIME_WIDGET_MODE_DURATION}));
    EXPECT_EQ(widget.mode, TW_CONFERENCE_TIME_WIDGET_MODE_DURATION);
}

TEST_F(Toolbars, ThePictureAndTheTextAreCentredTogether) {
    TWConferenceTimeWidget widget;
    EXPECT_EQ(widget.sizeHint(), QSize(100, 47));
    // At 100 wide with a text 60 wide, u = 10.
    EXPECT_EQ(TWConferenceTimeWidget::PictureRect(100, 60), QRect(QPoint(-8, 5), QPoint(46, 51)));
    // A QRect made from two points includes both corners: this text area is 85 wide (30 to 114)
    // and 30 high (11 to 40), so it reaches past the widget's right edge at 100.
    EXPECT_EQ(TWConferenceTimeWidget::TextRect(100, 47, 60), QRect(QPoint(30, 11), QPoint(114, 40)));
    // Drawn: blank while stopped, the timer picture and the text once started.
    widget.resize(widget.sizeHint());
    // The start time is set before the first grab, so the blank picture comes from the clock being
    // stopped and not from a missing start.
    widget.conferenceStartTime = QDateTime::currentDateTime();
    const QImage stopped = widget.grab().toImage();
    int inked = 0;
    for (int y = 0; y < stopped.height(); ++y) {
        for (int x = 0; x < stopped.width(); ++x) {
            // A pixel counts as ink only if it is neither transparent nor the plain window colour,
            // since a grab may hold either where nothing was drawn.
            inked += qAlpha(stopped.pixel(x, y)) > 0 && stopped.pixelColor(x, y) != widget.palette().window().color();
        }
    }
    widget.Start();
    const QImage running = widget.grab().toImage();
    EXPECT_NE(running, stopped);
    EXPECT_EQ(inked, 0);
}

TEST_F(Toolbars, TheToolbarStartsTheClockWhenItFadesInAndStopsItWhenItFadesOut) {
    TWFloatingToolbar toolbar(nullptr, 716, 59, false, false);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-42);
    // Set before the insertion, because the new clock is expected to have the toolbar's start time
    // as soon as it is returned.
    toolbar.conferenceStartTime = start;
    TWConferenceTimeWidget *clock = toolbar.InsertConferenceTimeWidget();
    ASSERT_EQ(toolbar.GetConferenceTimeWidget(), clock);
    EXPECT_EQ(clock->conferenceStartTime, start);
    EXPECT_EQ(clock->toolTip(),
              QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_CLICK_TOGGLE_CONFERENCE_TIME_CLOCK"));
    EXPECT_TRUE(clock->isHidden());
    QSignalSpy changed(&toolbar, &TWFloatingToolbar::ConferenceTimeWidgetChangd);
    // The release puts the clock in clock mode and the toolbar passes the change on as its own
    // signal. Setting duration mode through the toolbar below therefore is a real change.
    ToolbarsRelease(*clock, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    toolbar.SetConferenceTimeWidgetMode(TW_CONFERENCE_TIME_WIDGET_MODE_DURATION);
    EXPECT_EQ(clock->mode, TW_CONFERENCE_TIME_WIDGET_MODE_DURATION);

    toolbar.ShowToolbar(false, 0);  // a plain show leaves the clock alone
    EXPECT_FALSE(clock->IsRunning());
    // Hidden again so that the faded show starts from a hidden toolbar. The checks that follow run
    // no event loop, so the clock must start and stop when a fade begins, not when it ends.
    toolbar.HideToolbar(false);
    toolbar.ShowToolbar(true, 0);
    EXPECT_TRUE(clock->IsRunning());
    EXPECT_TRUE(clock->isVisible());
    toolbar.HideToolbar(true);
    EXPECT_FALSE(clock->IsRunning());
}

// ---- Fades ----

TEST_F(Toolbars, AShowDuringTheFadeOutEndsVisibleAndAHideDuringTheFadeInEndsHidden) {
    TWFloatingToolbar toolbar(nullptr, 716, 59, false, false);
    QSignalSpy hidden(&toolbar, &TWFloatingToolbar::FloatingToolbarHidden);
    toolbar.ShowToolbar(false, 0);
    toolbar.HideToolbar(true);
    toolbar.ShowToolbar(true, 0);  // before the fade-out ended
    // Four fade times, 120 ms here, are enough for the fade-out to have finished and hidden the
    // toolbar if the show had not cancelled it. Without this wait the zero count below would prove
    // nothing.
    QTest::qWait(4 * TWToolbarTimingGet().fadeOutMs);
    EXPECT_TRUE(toolbar.IsShown());
    EXPECT_TRUE(toolbar.isVisible());
    EXPECT_EQ(hidden.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar.opacity() >= 0.9; }, kToolbarsWaitMs));

    toolbar.HideToolbar(false);
    toolbar.ShowToolbar(true, 0);
    toolbar.HideToolbar(true);  // before the fade-in ended
    // wait() needs an emission made after it is called, so a signal already sent by the plain hide
    // above cannot satisfy it.
    ASSERT_TRUE(hidden.wait(kToolbarsWaitMs));
    // Waits again after the toolbar is hidden, giving a fade-in that was still running time to
    // raise the opacity and fail the last check.
    QTest::qWait(4 * TWToolbarTimingGet().fadeInMs);
    EXPECT_FALSE(toolbar.isVisible());
    EXPECT_FALSE(toolbar.IsShown());
    EXPECT_LT(toolbar.opacity(), 0.1) << "the fade-in no longer raises it";
}

// ---- Mute status toolbar ----

TEST_F(Toolbars, TheMuteToolbarShowsAnIconPerMutedDeviceMicrophoneFirst) {
    // Runs through all eight combinations, with bit 0 for the microphone, bit 1 for the camera and
    // bit 2 for the speaker: 5 means microphone and speaker.
    for (int flags = 0; flags < 8; ++flags) {
        const bool microphone = flags & 1, camera = flags & 2, speaker = flags & 4;
        TWMuteStatusToolbar toolbar(nullptr, false, true);
        const int logged = ToolbarsLogCount("Creating mute status toolbar");
        toolbar.SetupMuteStatusToolbar(microphone, camera, speaker);
        std::vector<uint> ids;
        // The ids are looked up in the same order in which the expected list is filled, so flags 5
        // gives 15, 14 on both sides.
        for (uint id : {15u, 16u, 14u}) {
            if (TWToolBarButton *icon = toolbar.GetButton(id)) {
                ids.push_back(id);
                EXPECT_TRUE(icon->testAttribute(Qt::WA_TransparentForMouseEvents));
                EXPECT_TRUE(icon->isHidden()) << "until a faded show";
            }
        }
        std::vector<uint> expected;
        if (microphone) expected.push_back(15);
        if (camera) expected.push_back(16);
        if (speaker) expected.push_back(14);
        EXPECT_EQ(ids, expected) << flags;
        // The creation line is tied to the microphone and not to the toolbar having icons: flags 6
        // makes two icons and logs nothing.
        EXPECT_EQ(ToolbarsLogCount("Creating mute status toolbar") - logged, microphone ? 1 : 0) << flags;
        // Each icon takes 32 pixels, so flags 5 gives 64 and flags 0 gives an empty toolbar of
        // width 0.
        EXPECT_EQ(toolbar.GetToolbarWidth(), 32 * int(expected.size())) << flags;
    }
    const int logged = ToolbarsLogCount("Microphone muted= 1, Camera muted= 0, Speaker muted=1");
    TWMuteStatusToolbar toolbar(nullptr, false, true);
    toolbar.SetupMuteStatusToolbar(true, false, true);
    // The text is matched exactly, spacing included: the first two values have a space after the
    // equals sign and the last has none.
    EXPECT_EQ(ToolbarsLogCount("Microphone muted= 1, Camera muted= 0, Speaker muted=1"), logged + 1);
}

TEST_F(Toolbars, TheMuteToolbarStaysTenPixelsInsideTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        QPoint origin;
        QSize size;
        int width;
        QRect expected;
    };
    // In each case the toolbar's top is 20 below the window's, as in 100 to 120 and 40 to 60; only
    // the horizontal position is limited by the screen. With three icons the left edge is 1920 -
    // 10 - 96 = 1814.
    for (const Case &c : {
             // Off the right edge: moved left to 10 inside.
             Case{{1800, 100}, {400, 300}, 0, QRect(1910, 120, 0, 0)},
             // Off the left edge: moved right to 10 inside.
             Case{{20, 40}, {60, 300}, 0, QRect(10, 60, 0, 0)},
             // Three icons at the right edge end 10 inside, whole.
             Case{{1800, 100}, {220, 300}, 96, QRect(1814, 120, 96, 0)},
             Case{{500, 100}, {400, 300}, 96, QRect(800, 120, 96, 0)},
         }) {
        const QRect rect = TWMuteStatusToolbar::MuteStatusToolbarRect(c.origin, c.size, c.width, screen);
        EXPECT_EQ(rect.topLeft(), c.expected.topLeft()) << c.origin.x() << "," << c.origin.y();
        EXPECT_EQ(rect.width(), c.width);
        if (c.width > 0) {
            // QRect::right() is left + width - 1, so the third case gives 1814 + 96 - 1 = 1909,
            // exactly the limit of 1919 - 10.
            EXPECT_LE(rect.right(), screen.right() - 10);
        }
    }
}

TEST_F(Toolbars, APressOnTheMuteToolbarBringsTheCallWindowBack) {
    TWMuteStatusToolbar toolbar(nullptr, false, true);
    toolbar.SetupMuteStatusToolbar(true, true, true);
    int shown = 0;
    toolbar.pressed = [&shown] { ++shown; };
    toolbar.ShowToolbar(true, 0);
    QTest::mousePress(&toolbar, Qt::LeftButton, Qt::NoModifier, QPoint(40, 16));
    EXPECT_EQ(shown, 1);
    // Dragging does not move it.
    const QPoint before = toolbar.pos();
    // No release has followed the press above, so the button is still down as far as the toolbar
    // has been told.
    QTest::mouseMove(&toolbar, QPoint(60, 20));
    EXPECT_EQ(toolbar.pos(), before);
}

// ---- Slider panels ----

TEST_F(Toolbars, ASliderPanelIsANarrowPictureWithItsSliderAndCog) {
    TWToolBarButton button(7, 0, QString(), QString());
    TWToolBarButtonDropDownVolume panel(&button);
    EXPECT_EQ(panel.size(), QSize(58, 201));
    EXPECT_FALSE(panel.keepOnScreen);
    QSlider *slider = panel.GetSlider();
    EXPECT_EQ(slider->objectName().toStdString(), "EnergySlider");
    EXPECT_EQ(slider->geometry(), QRect(16, 28, 26, 123));
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 65535);
    EXPECT_EQ(slider->orientation(), Qt::Vertical);
    EXPECT_TRUE(slider->isHidden()) << "the speaker's knob is never shown";
    EXPECT_EQ(panel.GetConfigButton()->objectName().toStdString(), "SliderDropDownConfCogButton");
    // The parts fit together by their numbers: the slider ends at 28 + 123 = 151, where the cog
    // begins, and the cog ends at 181, leaving 20 rows of the 201 at the foot. Moving one means
    // moving the others.
    EXPECT_EQ(panel.GetConfigButton()->geometry(), QRect(0, 151, 58, 30));
}

TEST_F(Toolbars, TheSliderPanelsAskAndReportThroughMessages) {
    // The count that spaces out the gain queries belongs to the class and outlives a panel, so it
    // has to be reset for the first tick here to be the one that asks.
    TWToolBarButtonDropDownVolume::ResetGainRefresh();
    TWToolBarButton speakerButton(7, 0, QString(), QString());
    TWToolBarButton micButton(8, 0, QString(), QString());
    auto *speaker = new TWToolBarButtonDropDownVolume(&speakerButton);
    auto *mic = new TWToolBarButtonDropDownMic(&micButton);
    speakerButton.AddDropDown(speaker, true);
    micButton.AddDropDown(mic, true);
    // The spies listen to the buttons and not to the panels, so what they record has passed
    // through the forwarding that AddDropDown sets up and carries the button's id.
    QSignalSpy fromSpeaker(&speakerButton, &TWToolBarButton::SendDropDownMessage);
    QSignalSpy fromMic(&micButton, &TWToolBarButton::SendDropDownMessage);

    // Shown: the gain is asked for; the microphone also asks for its energy
    // at once; both tick while shown.
    speakerButton.ShowDropDown();
    micButton.ShowDropDown();
    EXPECT_EQ(ToolbarsTypes(fromSpeaker), (std::vector<int>{TW_TOOLBAR_MESSAGE_QUERY_SPEAKER_GAIN}));
    EXPECT_EQ(ToolbarsTypes(fromMic),
              (std::vector<int>{TW_TOOLBAR_MESSAGE_MICROPHONE_TICK, TW_TOOLBAR_MESSAGE_QUERY_MICROPHONE_GAIN}));
    EXPECT_TRUE(speaker->IsTicking());
    EXPECT_TRUE(mic->IsTicking());
    for (const QList<QVariant> &arguments : fromMic) {
        EXPECT_EQ(arguments.at(0).value<TWToolBarButtonMessage>().buttonId, 8u);
    }
    // The first speaker tick also asks for the volume, then every 100th.
    fromSpeaker.clear();
    // The ticks are called directly and no event loop runs meanwhile, so the panel's own timer
    // cannot add to them. Of 101 ticks the 1st and the 101st ask for the gain, which makes two
    // queries.
    for (int tick = 0; tick < 101; ++tick) {
        speaker->OnUpdateTimerTick();
    }
    std::vector<int> ticks = ToolbarsTypes(fromSpeaker);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), int(TW_TOOLBAR_MESSAGE_SPEAKER_TICK)), 101);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), int(TW_TOOLBAR_MESSAGE_QUERY_SPEAKER_GAIN)), 2);
    // Index 0 is the first tick's own message, so its query follows it directly.
    EXPECT_EQ(ticks[1], TW_TOOLBAR_MESSAGE_QUERY_SPEAKER_GAIN);

    // Moves: a drag to 0 sends the level; an answer equal to sliderValue sends nothing; the cog opens the
    // configuration.
    fromMic.clear();
    // sliderValue holds the level the panel already knows. Moving the slider to 300 matches it and
    // stays silent; moving to 0 differs and is sent, so the single message below must carry 0.
    mic->sliderValue = 300;
    mic->GetSlider()->setValue(300);
    mic->GetSlider()->setValue(0);
    ASSERT_EQ(fromMic.count(), 1);
    const auto level = fromMic.at(0).at(0).value<TWToolBarButtonMessage>();
    EXPECT_EQ(level.messageType, TW_TOOLBAR_MESSAGE_MICROPHONE_LEVEL);
    EXPECT_EQ(level.value, 0);
    mic->sliderValue = 900;  // the call window writes an answer: sliderValue first, then the slider
    mic->GetSlider()->setValue(900);
    // Still the one message from the drag. Were the slider moved before sliderValue was written,
    // the answer would be sent back as if the user had moved the knob.
    EXPECT_EQ(fromMic.count(), 1);
    speaker->GetConfigButton()->click();
    EXPECT_EQ(ToolbarsTypes(fromSpeaker).back(), TW_TOOLBAR_MESSAGE_OPEN_CONFIGURATION);

    // Hidden: the ticks stop, a due one included.
    micButton.RetractDropDown();
    EXPECT_FALSE(mic->IsTicking());
    fromMic.clear();
    // One and a half tick periods, so a timer that was still running would have sent at least one
    // tick by now.
    QTest::qWait(3 * TWToolbarTimingGet().sliderTickMs / 2);
    EXPECT_EQ(fromMic.count(), 0);
}

TEST_F(Toolbars, TheEnergyStripGrowsUpwardFromTheBottomOfTheGroove) {
    struct Case {
        double answer;
        int level;
        int top;  // first row of the strip; 150 when none
    };
    TWToolBarButton button(8, 0, QString(), QString());
    auto *mic = new TWToolBarButtonDropDownMic(&button);
    mic->Setup();
    // The level runs backwards: 100 is silence and 0 is full. The groove covers rows 30 to 150, so
    // level 50 fills its lower half from row 90, level 0 starts at 30 and level 100 leaves nothing
    // to draw.
    for (const Case &c : {Case{-48, 50, 90}, Case{-120, 100, 150}, Case{6, 0, 30}}) {
        mic->energyLevel = TWToolBarButtonDropDownSliderAndConfig::EnergyLevelFromAnswer(c.answer);
        EXPECT_EQ(mic->energyLevel, c.level) << c.answer;
        const QImage shot = mic->grab().toImage();
        // The groove's background is light grey; the strip is coloured.
        auto coloured = [&shot](int y) {
            // Column 29 is the middle of the slider, which starts at 16 and is 26 wide, so the
            // rounded sides do not matter. Grey has almost no saturation, which is what tells it
            // from the strip.
            const QColor pixel = shot.pixelColor(29, y);
            return pixel.saturation() > 60;
        };
        // Rounded ends: the rows next to the strip's top are left out.
        for (int y = 31; y < 148; ++y) {
            // With the top at 90, rows 89 to 92 are skipped, row 88 must still be grey and row 93
            // already coloured. The loop stays inside the groove's own ends for the same reason.
            if (y < c.top - 1 || y > c.top + 2) {
                EXPECT_EQ(coloured(y), y >= c.top) << "answer " << c.answer << " row " << y;
            }
        }
    }
}

TEST_F(Toolbars, TheMainToolbarStaysWhileASliderPanelIsOpen) {
    TWFloatingToolbar toolbar(nullptr, 716, 59, false, false);
    toolbar.setGeometry(100, 500, 716, 59);
    TWToolBarButton *volume = toolbar.AddButton(7, 0, QString(), QString(), "Volume");
    volume->AddDropDown(new TWToolBarButtonDropDownVolume(volume), true);
    toolbar.ShowToolbar(false, 5);
    volume->ShowDropDown();
    EXPECT_TRUE(toolbar.IsDropDownActive());
    // Time and pointer are passed in, so the test steps past the deadline without waiting. The
    // pointer at (0, 0) is outside the toolbar at (100, 500), which leaves the open panel as the
    // only thing keeping it shown.
    toolbar.CheckActivity(toolbar.GetActivityDeadline().addSecs(30), QPoint(0, 0));
    EXPECT_TRUE(toolbar.IsShown());
    volume->RetractDropDown();
    // The same check with only the panel closed now hides the toolbar. The deadline is read afresh
    // in case closing the panel moved it.
    toolbar.CheckActivity(toolbar.GetActivityDeadline().addSecs(30), QPoint(0, 0));
    EXPECT_FALSE(toolbar.IsShown());
}

// ---- Indicators ----

TEST_F(Toolbars, AnIndicatorBlinksItsStepsAndEndsVisible) {
    TWCallWindowWidget alarm(":images/call_icon_alarm_red.png", "Click for active alarms", nullptr, 400, false);
    EXPECT_EQ(alarm.sizeHint(), QSize(20, 20));
    alarm.show();
    alarm.Blink(7);
    int ticks = 0;
    // The limit of 20 ends the loop with a failed check, instead of a hang, if the blinking never
    // stops.
    while (alarm.IsBlinking() && ticks < 20) {
        alarm.OnTimerTick();
        ++ticks;
        if (ticks == 3) {
            // Had this call restarted the blink, the count would fall back and the loop would need
            // 3 + 8 = 11 ticks in place of the 8 checked below.
            alarm.Blink(7);  // a blink already running keeps its count
            EXPECT_EQ(alarm.GetBlinkCount(), 3);
        }
    }
    // Seven steps take eight ticks, the last one ending the blink with the picture drawn.
    EXPECT_EQ(ticks, 8);
    EXPECT_TRUE(alarm.IsImageDrawn());
    EXPECT_FALSE(alarm.IsBlinking());

    // Without a limit it blinks until hidden.
    alarm.Blink(0);
    for (int i = 0; i < 50; ++i) {
        alarm.OnTimerTick();
    }
    EXPECT_TRUE(alarm.IsBlinking());
    // Hiding both ends the endless blink and brings the picture back, so the next show cannot
    // begin in the blank half.
    alarm.hide();
    EXPECT_FALSE(alarm.IsBlinking());
    EXPECT_TRUE(alarm.IsImageDrawn());

    // A new picture is drawn from the next paint on; presses are reported.
    alarm.show();
    alarm.ReplaceImage(":images/call_icon_alarm_orange.png");
    const QImage shot = alarm.grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 4), alarm.GetImage().pixelColor(10, 4));
    QSignalSpy clicked(&alarm, &TWCallWindowWidget::Clicked);
    // The press alone must report; no release is sent.
    QTest::mousePress(&alarm, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

// ---- Item-list rows ----

class ToolbarsRows : public TWToolBarButtonDropDownItemList {
  public:
    explicit ToolbarsRows(bool icons) : TWToolBarButtonDropDownItemList(nullptr), icons_(icons) {}
    // Clears the list first, so running the setup again does not add the rows twice. The dashes
    // and equals signs in the texts choose how a row is drawn: centred, with a line on top or with
    // a line at the bottom.
    void SetupContent() override {
        menu->clear();
        menu->rowsHaveIcons = icons_;
        QPixmap icon(16, 16);
        // Black, so the icon counts as ink and shows up in the same search as the text.
        icon.fill(Qt::black);
        menu->addItem("-4-", QIcon());
        menu->addItem("Automatic", icons_ ? QIcon(icon) : QIcon());
        menu->addItem("Stop Viewing Share===", QIcon());
        menu->addItem("No Video Feed---", QIcon());
    }

  private:
    bool icons_;
};

// The first column, left of x, that holds dark text ink in the row.
int ToolbarsInkLeft(const QImage &shot, int row, int from) {
    // Rows are 25 high, and only rows 6 to 19 of each are searched, so that the separator lines at
    // the very top and bottom are not taken for text. The search goes column by column from `from`
    // and gives -1 when it finds nothing.
    for (int x = from; x < shot.width(); ++x) {
        for (int y = row * 25 + 6; y < row * 25 + 20; ++y) {
            if (qGray(shot.pixel(x, y)) < 160) {
                return x;
            }
        }
    }
    return -1;
}

TEST_F(Toolbars, ItemListRowsAreDrawnCentredIndentedAndWithTheirLines) {
    for (bool icons : {true, false}) {
        ToolbarsRows list(icons);
        list.Setup();
        // Fixed colours keep the ink threshold of 160 meaningful: this text colour has a grey
        // value of 99 and the background 255.
        list.menu->setStyleSheet("QListWidget { background: white; color: rgb(101, 104, 83); }");
        list.menu->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.resize(210, 4 * 25 + 30);  // the list takes the panel less its margins and pointer
        const QImage shot = list.menu->grab().toImage();
        // "Automatic" starts 5 pixels in, 35 when the rows carry icons (its icon at 7 left of it).
        const int automatic = ToolbarsInkLeft(shot, 1, icons ? 24 : 0);
        EXPECT_NEAR(automatic, icons ? 35 : 5, 2) << "icons " << icons;
        // "-4-" is centred on the row.
        const int left = ToolbarsInkLeft(shot, 0, 0);
        int right = -1;
        // Mirrors the search for the left edge. The break leaves only the inner loop; the `right <
        // 0` condition then ends the outer one.
        for (int x = shot.width() - 1; x >= 0 && right < 0; --x) {
            for (int y = 6; y < 20; ++y) {
                if (qGray(shot.pixel(x, y)) < 160) {
                    right = x;
                    break;
                }
            }
        }
        EXPECT_NEAR((left + right) / 2, shot.width() / 2, 3);
        // The "===" row has its line along its top, the "---" row 24 below its top.
        EXPECT_LT(qGray(shot.pixel(190, 50)), 200);
        // Row 2 spans 50 to 74 and row 3 spans 75 to 99, so this line is on the last pixel row of
        // the list. Column 190 is near the right edge, where a line reaches but the text must not.
        EXPECT_LT(qGray(shot.pixel(190, 75 + 24)), 200);
        EXPECT_GT(qGray(shot.pixel(190, 53)), 200);
        EXPECT_GT(qGray(shot.pixel(190, 95)), 200);
        EXPECT_GT(qGray(shot.pixel(190, 74)), 200) << "no line under the \"===\" row";
    }
}

// ---- Goldens: the pieces as a user sees them ----

// A grab of the toolbar composed on the grey a call window's video gives it.
QImage ToolbarsOnVideo(QWidget &widget) {
    // The grab can be partly transparent, so it is drawn over an opaque grey; the goldens then
    // hold the blended colours and not bare alpha values.
    QImage shot(widget.size(), QImage::Format_ARGB32);
    shot.fill(QColor(60, 60, 60));
    QPainter painter(&shot);
    painter.drawImage(0, 0, widget.grab().toImage());
    return shot;
}

TEST_F(Toolbars, GoldensOfTheMainToolbarTheMuteToolbarThePanelsAndTheIndicators) {
    QFile sheet(":/qss/default.qss");  // as the program sets it
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // The main toolbar: buttons between dividers and the clock in both modes.
    TWFloatingToolbar toolbar(nullptr, 716, 59, false, false);
    const QDateTime start(QDate(2026, 12, 31), QTime(9, 0, 0));
    toolbar.conferenceStartTime = start;
    toolbar.AddButton(4, 8, ":images/toolbar/tb_share_off_reg.png", ":images/toolbar/tb_share_off_press.png", "Share");
    toolbar.InsertDivider(1500, 1, QColor(178, 178, 178), true);
    TWConferenceTimeWidget *clock = toolbar.InsertConferenceTimeWidget();
    // 754 seconds is 12 minutes and 34 seconds, so the golden shows 00:12:34 on every run.
    clock->now = [start] { return start.addSecs(754); };
    toolbar.InsertDivider(1501, 1, QColor(178, 178, 178), true);
    toolbar.AddButton(5, 11, ":images/toolbar/tb_toggle_off_reg.png", ":images/toolbar/tb_toggle_off_press.png",
                      "Toggle");
    toolbar.resize(716, 59);
    toolbar.ShowToolbar(false, 0);
    // The show above is a plain one, which does not start the clock and is not relied on to reveal
    // the buttons, so both are done by hand.
    for (QWidget *child : toolbar.findChildren<TWToolBarButton *>()) {
        child->setVisible(true);
    }
    clock->Start();
    toolbar.setOpacity(0.9);
    struct Shot {
        QImage image;
        const char *golden;
    };
    std::vector<Shot> shots;
    shots.push_back({ToolbarsOnVideo(toolbar), "TWFloatingToolbar-duration"});
    // The duration picture is already stored as an image, so changing the mode now cannot affect
    // it.
    clock->mode = TW_CONFERENCE_TIME_WIDGET_MODE_CLOCK;
    clock->now = [] { return QDateTime(QDate(2026, 12, 31), QTime(14, 5, 0)); };
    shots.push_back({ToolbarsOnVideo(toolbar), "TWFloatingToolbar-clock"});

    // The mute toolbar with its three icons (drawn at full opacity once faded in).
    TWMuteStatusToolbar mute(nullptr, false, true);
    mute.SetupMuteStatusToolbar(true, true, true);
    // The icons stay hidden until a faded show, so a plain one would not do. The opacity is then
    // set directly, because no event loop runs here to carry the fade to its end.
    mute.ShowToolbar(true, 0);
    mute.setOpacity(0.9);
    shots.push_back({ToolbarsOnVideo(mute), "TWMuteStatusToolbar"});

    // Both slider panels at three energies, the microphone's with its knob.
    TWToolBarButton host(7, 0, QString(), QString());
    auto *speaker = new TWToolBarButtonDropDownVolume(&host);
    auto *mic = new TWToolBarButtonDropDownMic(&host);
    speaker->Setup();
    mic->Setup();
    mic->SetKnobVisible(true);
    // Written before the slider moves, as the call window does, so the panel takes the value as
    // known. 40000 of 65535 puts the knob about 61% of the way along.
    mic->sliderValue = 40000;
    mic->GetSlider()->setValue(40000);
    const struct {
        double energy;
        const char *speaker;
        const char *mic;
    } energies[] = {{-120, "TWToolBarButtonDropDownVolume-silent", "TWToolBarButtonDropDownMic-silent"},
                    {-48, "TWToolBarButtonDropDownVolume-half", "TWToolBarButtonDropDownMic-half"},
                    {6, "TWToolBarButtonDropDownVolume-full", "TWToolBarButtonDropDownMic-full"}};
    for (const auto &e : energies) {
        // Both panels get the same level, so their pictures in one round differ only by what each
        // panel draws itself.
        speaker->energyLevel = mic->energyLevel = TWToolBarButtonDropDownSliderAndConfig::EnergyLevelFromAnswer(e.energy);
        shots.push_back({ToolbarsOnVideo(*speaker), e.speaker});
        shots.push_back({ToolbarsOnVideo(*mic), e.mic});
    }

    // The four indicators, the alarm in both halves of a blink.
    QImage indicators(4 * 56 + 8, 56, QImage::Format_ARGB32);
    indicators.fill(QColor(60, 60, 60));
    {
        // The inner block ends the painter before the image is copied into the list of shots.
        QPainter painter(&indicators);
        int x = 4;
        for (const char *image : {":images/call_icon_secure.png", ":images/call_icon_recording.png",
                                  ":images/call_icon_webcasting.png", ":images/call_icon_alarm_red_large.png"}) {
            TWCallWindowWidget indicator(image, QString(), nullptr, 400, false);
            indicator.resize(indicator.sizeHint());
            painter.drawImage(x, 4, indicator.grab().toImage());
            x += 56;
        }
    }
    shots.push_back({indicators, "TWCallWindowWidget"});
    TWCallWindowWidget alarm(":images/call_icon_alarm_orange_large.png", QString(), nullptr, 400, false);
    alarm.resize(alarm.sizeHint());
    alarm.show();
    alarm.Blink(7);
    // The first tick of a blink hides the picture and the second brings it back, so two ticks give
    // both halves without waiting for the timer.
    alarm.OnTimerTick();
    EXPECT_FALSE(alarm.IsImageDrawn());
    shots.push_back({ToolbarsOnVideo(alarm), "TWCallWindowWidget-alarm-hidden"});
    alarm.OnTimerTick();
    shots.push_back({ToolbarsOnVideo(alarm), "TWCallWindowWidget-alarm-shown"});

    // Comparing last, and with EXPECT, lets one run report every picture that differs. An empty
    // string means a match.
    for (const Shot &shot : shots) {
        const QString difference = keltest::QtCompareGolden(shot.image, shot.golden);
        EXPECT_TRUE(difference.isEmpty()) << shot.golden << ": " << difference.toStdString();
    }
    // The sheet applies to the whole application, so leaving it set would change how the widgets
    // of later tests are drawn.
    qApp->setStyleSheet(QString());
}

}  // namespace
