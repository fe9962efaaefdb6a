// The floating toolbar, offscreen: shown for some seconds of inactivity and
// hidden after them unless the pointer rests on it or a drop-down is open,
// fading in and out, a second hide refused while one runs, its buttons'
// clicks and drop-down messages passed on, and the window-mode toolbar that
// stays when its close button is pressed.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "Kel/Testing/KelTestQt.h"
#include "source/Toolbars/TWFloatingToolbar.h"
#include "source/Toolbars/TWToolBarButton.h"
#include "source/Toolbars/TWToolBarButtonDropDown.h"

namespace {

constexpr int kFloatingWaitMs = 20000;

TWToolBarButton *FloatingAdd(TWFloatingToolbar &toolbar, uint id, uint state) {
    return toolbar.AddButton(id, state, QString(), QString(), QString("tip %1").arg(id));
}

TEST(FloatingToolbar, ShowingKeepsItForSomeSecondsOfInactivity) {
    struct Case {
        bool bare;
        int seconds;
        bool timer;
        int keptSeconds;
    };
    for (const Case &c : {Case{false, 0, false, 5}, Case{false, 4, true, 4}, Case{true, 4, false, 5}}) {
        TWFloatingToolbar toolbar(nullptr, 716, 59, false, c.bare);
        QSignalSpy shown(&toolbar, &TWFloatingToolbar::FloatingToolbarShown);
        const QDateTime before = QDateTime::currentDateTime();
        toolbar.ShowToolbar(false, c.seconds);
        EXPECT_TRUE(toolbar.isVisible());
        EXPECT_TRUE(toolbar.IsShown());
        EXPECT_EQ(shown.count(), 1);
        EXPECT_EQ(toolbar.IsActivityTimerActive(), c.timer) << c.seconds << " bare " << c.bare;
        EXPECT_EQ(toolbar.GetActivitySeconds(), c.keptSeconds);
        EXPECT_GE(toolbar.GetActivityDeadline(), before.addSecs(c.seconds));
        // Shown again: only the deadline moves.
        toolbar.ShowToolbar(false, 2);
        EXPECT_EQ(shown.count(), 1);
    }
}

TEST(FloatingToolbar, ItHidesAfterTheDeadlineUnlessThePointerRestsOnItOrADropDownIsOpen) {
    TWFloatingToolbar toolbar(nullptr, 716, 59, false, false);
    toolbar.setGeometry(100, 500, 716, 59);
    QSignalSpy hidden(&toolbar, &TWFloatingToolbar::FloatingToolbarHidden);
    toolbar.ShowToolbar(false, 4);
    const QDateTime deadline = toolbar.GetActivityDeadline();
    const QPoint away(10, 10);
    const QPoint over = toolbar.frameGeometry().center();

    toolbar.CheckActivity(deadline.addSecs(-1), away);  // not yet
    EXPECT_TRUE(toolbar.IsShown());
    toolbar.CheckActivity(deadline.addSecs(1), over);  // the pointer rests on it
    EXPECT_TRUE(toolbar.IsShown());
    EXPECT_EQ(toolbar.GetActivityDeadline(), deadline.addSecs(5));
    toolbar.OnDropDownActive(nullptr);  // a drop-down is open
    toolbar.CheckActivity(deadline.addSecs(6), away);
    EXPECT_TRUE(toolbar.IsShown());
    EXPECT_EQ(hidden.count(), 0);
    toolbar.OnDropDownInActive(nullptr);
    toolbar.CheckActivity(deadline.addSecs(20), away);
    EXPECT_FALSE(toolbar.IsShown());
    EXPECT_FALSE(toolbar.isVisible());
    EXPECT_FALSE(toolbar.IsActivityTimerActive());
    EXPECT_EQ(hidden.count(), 1);

    // A window-mode toolbar never hides by itself.
    TWFloatingToolbar window(nullptr, 350, 59, true, false);
    window.ShowToolbar(false, 4);
    window.CheckActivity(window.GetActivityDeadline().addSecs(60), away);
    EXPECT_TRUE(window.IsShown());
}

TEST(FloatingToolbar, ItFadesInAndOutAndRefusesASecondHideMeanwhile) {
    TWFloatingToolbar toolbar(nullptr, 716, 59, false, false);
    TWToolBarButton *button = FloatingAdd(toolbar, 9, 21);
    EXPECT_FALSE(button->isVisibleTo(&toolbar));  // hidden until a faded show
    toolbar.ShowToolbar(false, 0);
    EXPECT_FALSE(button->isVisibleTo(&toolbar));  // a plain show leaves it hidden
    toolbar.HideToolbar(false);

    QSignalSpy hidden(&toolbar, &TWFloatingToolbar::FloatingToolbarHidden);
    toolbar.ShowToolbar(true, 0);
    EXPECT_TRUE(button->isVisible());
    EXPECT_DOUBLE_EQ(button->opacity(), 0.125);
    // The fade ends at 0.9, the buttons drawn opaque (1.125).
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar.opacity() >= 0.9 - 1e-9; }, kFloatingWaitMs));
    EXPECT_DOUBLE_EQ(button->opacity(), 1.25 * toolbar.opacity());

    toolbar.HideToolbar(true);
    toolbar.HideToolbar(false);  // refused: still fading out
    EXPECT_TRUE(toolbar.isVisible());
    ASSERT_TRUE(hidden.wait(kFloatingWaitMs));
    EXPECT_FALSE(toolbar.isVisible());
    EXPECT_EQ(hidden.count(), 1);
    // A hide after a finished hide is refused until the next show.
    toolbar.HideToolbar(false);
    EXPECT_EQ(hidden.count(), 1);
}

class FloatingTestPanel : public TWToolBarButtonDropDown {
  public:
    FloatingTestPanel() : TWToolBarButtonDropDown(nullptr) {}
    void Setup() override { resize(120, 60); }
    void Say(int value) {
        TWToolBarButtonMessage message;
        message.type = TW_TOOLBAR_MESSAGE_LIST_SELECTION;
        message.value = value;
        emit SendMessage(message);
    }
};

TEST(FloatingToolbar, ItsButtonsClicksAndMessagesGoOnToTheOwner) {
    qRegisterMetaType<TWToolBarButtonMessage>();
    TWFloatingToolbar toolbar(nullptr, 716, 59, false, false);
    toolbar.setGeometry(40, 400, 716, 59);
    TWToolBarButton *participants = FloatingAdd(toolbar, 0, 1);
    toolbar.InsertDivider(1500, 1, QColor(178, 178, 178), true);
    TWToolBarButton *share = FloatingAdd(toolbar, 4, 8);
    TWToolBarButton *fullScreen = FloatingAdd(toolbar, 3, 6);
    toolbar.AddSpacer();
    EXPECT_EQ(toolbar.GetButton(4), share);
    EXPECT_EQ(toolbar.GetButton(1500)->GetButtonId(), 1500u);  // dividers are buttons too
    EXPECT_EQ(toolbar.GetButton(77), nullptr);
    EXPECT_EQ(share->toolTip(), "tip 4");
    // Taken out of the row, the button is the caller's to hide and delete.
    fullScreen->hide();
    toolbar.Removebutton(fullScreen);
    EXPECT_EQ(toolbar.GetButton(3), nullptr);
    std::unique_ptr<TWToolBarButton> owned(fullScreen);

    FloatingTestPanel panel;
    share->AddDropDown(&panel, false);
    toolbar.ShowToolbar(true, 0);
    QSignalSpy clicked(&toolbar, &TWFloatingToolbar::ButtonClicked);
    QSignalSpy messages(&toolbar, &TWFloatingToolbar::SendDropDownMessage);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(participants, &enter);
    QTest::mouseClick(participants, Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.takeFirst(), (QList<QVariant>{0u, 1u}));
    panel.Say(3);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.takeFirst().at(0).value<TWToolBarButtonMessage>().buttonId, 4u);

    // A shown panel counts as activity; retracting every panel hides it.
    share->ShowDropDown();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(toolbar.IsDropDownActive());
    EXPECT_TRUE(toolbar.IsToolbarActivated());
    toolbar.RetractAllDropDowns();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(toolbar.IsDropDownActive());
}

TEST(FloatingToolbar, AWindowModeToolbarReportsItsCloseButtonAndStays) {
    TWFloatingToolbar toolbar(nullptr, 350, 59, true, false);
    EXPECT_TRUE(toolbar.windowFlags() & Qt::Window);
    EXPECT_FALSE(toolbar.windowFlags() & Qt::FramelessWindowHint);
    QSignalSpy closed(&toolbar, &TWFloatingToolbar::FrameCloseButtonClicked);
    toolbar.ShowToolbar(false, 0);
    EXPECT_FALSE(toolbar.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(toolbar.isVisible());
}

}  // namespace
