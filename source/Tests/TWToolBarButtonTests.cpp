// The toolbar button, offscreen: a click cycles through the enabled states
// and reports the state now shown (the state's own picture is drawn), the
// drop-down opens from the arrow and its messages leave stamped with the
// button's id, the panel is placed above the button and kept on the screen,
// the badge, and the divider.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "source/Toolbars/TWToolBarButton.h"
#include "source/Toolbars/TWToolBarButtonDivider.h"
#include "source/Toolbars/TWToolBarButtonDropDown.h"

namespace {

QString ToolBarPicture(const QTemporaryDir &dir, const QString &name, QColor colour) {
    QImage image(QSize(40, 40), QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

QColor ToolBarPixel(QWidget &widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

void ToolBarHover(QWidget &widget) {
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&widget, &enter);
}

// A panel of a fixed size that the test makes speak.
class ToolBarTestPanel : public TWToolBarButtonDropDown {
  public:
    ToolBarTestPanel() : TWToolBarButtonDropDown(nullptr) {}
    void Setup() override { resize(200, 100); }
    void Say(int value) {
        TWToolBarButtonMessage message;
        message.type = TW_TOOLBAR_MESSAGE_LIST_SELECTION;
        message.value = value;
        emit SendMessage(message);
    }
};

TEST(ToolBarButton, AClickCyclesToTheNextEnabledStateAndShowsAndReportsIt) {
    QTemporaryDir dir;
    const QColor red(200, 0, 0), green(0, 200, 0), blue(0, 0, 200);
    TWToolBarButton button(4, 1, ToolBarPicture(dir, "a.png", red), ToolBarPicture(dir, "a-press.png", red));
    button.AddStateToButton(2, ToolBarPicture(dir, "b.png", green), ToolBarPicture(dir, "b-press.png", green));
    button.AddStateToButton(3, ToolBarPicture(dir, "c.png", blue), ToolBarPicture(dir, "c-press.png", blue));
    button.EnableState(false, 2);
    button.resize(40, 40);
    button.show();
    QSignalSpy clicked(&button, &TWToolBarButton::ButtonClicked);

    // Not cycling: the state shown is the one reported.
    ToolBarHover(button);
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.takeFirst(), (QList<QVariant>{4u, 1u}));

    // Cycling: the disabled state is passed over, and after the last
    // enabled one the first comes back even when it is disabled.
    button.SetCycleStatesOnClick(true);
    button.EnableState(false, 1);
    struct Step {
        uint reported;
        QColor shown;
    };
    for (const Step &s : {Step{3, blue}, Step{1, red}, Step{3, blue}}) {
        QTest::mouseClick(&button, Qt::LeftButton);
        ASSERT_EQ(clicked.count(), 1);
        EXPECT_EQ(clicked.takeFirst().at(1).toUInt(), s.reported);
        EXPECT_EQ(ToolBarPixel(button, QPoint(20, 20)), s.shown) << s.reported;
    }
    // A release on the right and bottom edges still clicks; past them it does not.
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(clicked.count(), 1);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(41, 20));
    EXPECT_EQ(clicked.count(), 1);
    // A disabled control does nothing.
    clicked.clear();
    const uint shown = button.GetStateId();
    button.SetControlEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(button.GetStateId(), shown);
    // Without the pointer over it the state moves but nothing is reported.
    button.SetControlEnabled(true);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_NE(button.GetStateId(), shown);
}

TEST(ToolBarButton, AStateIsChosenByItsIdOrItsPlace) {
    TWToolBarButton button(8, 17, QString(), QString());
    button.AddStateToButton(18, QString(), QString());
    button.AddStateToButton(19, QString(), QString());
    button.AddStateToButton(18, QString(), QString());  // a second 18: never found by id
    struct Case {
        bool byIndex;
        uint value;
        bool accepted;
        uint state;
        uint index;
    };
    for (const Case &c : {Case{false, 19, true, 19, 2}, Case{false, 18, true, 18, 1}, Case{false, 99, false, 18, 1},
                          Case{true, 3, true, 18, 3}, Case{true, 4, false, 18, 3}, Case{true, 0, true, 17, 0}}) {
        EXPECT_EQ(c.byIndex ? button.SetStateIndex(c.value) : button.SetState(c.value), c.accepted) << c.value;
        EXPECT_EQ(button.GetStateId(), c.state) << c.value;
        EXPECT_EQ(button.GetStateIndex(), c.index) << c.value;
    }
    button.EnableState(false, 19);
    EXPECT_EQ(button.GetNextActiveState(0), 1u);
    EXPECT_EQ(button.GetNextActiveState(1), 3u);
    EXPECT_EQ(button.GetNextActiveState(3), 0u);
    // IncrementState cycles only on a cycling button.
    button.IncrementState();
    EXPECT_EQ(button.GetStateIndex(), 0u);
    button.SetCycleStatesOnClick(true);
    button.IncrementState();
    EXPECT_EQ(button.GetStateIndex(), 1u);
}

TEST(ToolBarButton, ThePanelOpensFromTheArrowAndItsMessagesCarryTheButtonsId) {
    qRegisterMetaType<TWToolBarButtonMessage>();
    TWToolBarButton button(5, 11, QString(), QString());
    button.setGeometry(300, 400, 59, 59);  // room above it for the panel
    button.show();
    ToolBarHover(button);
    button.AddDropDown(nullptr, true);  // refused
    EXPECT_EQ(button.GetDropDown(), nullptr);

    ToolBarTestPanel panel;
    panel.show();
    button.AddDropDown(&panel, true);
    EXPECT_FALSE(panel.isVisible());
    QSignalSpy clicked(&button, &TWToolBarButton::ButtonClicked);
    QSignalSpy messages(&button, &TWToolBarButton::SendDropDownMessage);

    // A press on the arrow opens the panel; its release clicks nothing.
    const QPoint arrow = TWToolBarButton::ArrowArea().center();
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, arrow);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(button.IsDropdownVisible());
    EXPECT_EQ(panel.height(), 120);  // its content and the pointer's rows
    EXPECT_EQ(clicked.count(), 0);
    // A press elsewhere clicks.
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(clicked.count(), 1);

    panel.Say(2);
    ASSERT_EQ(messages.count(), 1);
    const auto message = messages.takeFirst().at(0).value<TWToolBarButtonMessage>();
    EXPECT_EQ(message.buttonId, 5u);
    EXPECT_EQ(message.value, 2);

    // Toggling: a shown panel retracts; retract-only on a retracted one does nothing.
    EXPECT_TRUE(button.ShowOrRetractDropDown(false));
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(button.ShowOrRetractDropDown(true));
    EXPECT_TRUE(button.ShowOrRetractDropDown(false));
    EXPECT_TRUE(panel.isVisible());
    // A panel that hid itself: the next toggle only forgets it, the one after shows it.
    panel.hide();
    EXPECT_TRUE(button.ShowOrRetractDropDown(false));
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(button.ShowOrRetractDropDown(false));
    EXPECT_TRUE(panel.isVisible());
    button.RetractDropDown();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(button.IsDropdownVisible());
}

TEST(ToolBarButton, APanelHangsAboveItsButtonAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1920, 1040);
    struct Case {
        const char *what;
        QPoint anchor;
        QSize panel;
        bool keepOnScreen;
        QRect geometry;
        int arrowOffset;
    };
    for (const Case &c : {
             Case{"room", QPoint(500, 900), QSize(200, 120), true, QRect(401, 772, 200, 120), 0},
             Case{"left edge", QPoint(50, 900), QSize(200, 120), true, QRect(0, 772, 200, 120), -49},
             Case{"right edge", QPoint(1900, 900), QSize(200, 120), true, QRect(1720, 772, 200, 120), 81},
             Case{"wider than the screen", QPoint(960, 900), QSize(2000, 120), true, QRect(0, 772, 1920, 120), 1},
             Case{"wider, left as it is", QPoint(960, 900), QSize(2000, 120), false, QRect(-39, 772, 2000, 120), 0},
             Case{"above the top", QPoint(500, 100), QSize(200, 300), true, QRect(401, 0, 200, 92), 0},
             Case{"above the top, left as it is", QPoint(500, 100), QSize(200, 300), false,
                  QRect(401, -208, 200, 300), 0},
         }) {
        const TWToolBarButton::DropDownPlacement placement =
            TWToolBarButton::PlaceDropDown(c.anchor, c.panel, screen, c.keepOnScreen);
        EXPECT_EQ(placement.geometry, c.geometry) << c.what;
        EXPECT_EQ(placement.arrowOffset, c.arrowOffset) << c.what;
    }
}

TEST(ToolBarButton, TheBadgeCountsToNineAndShowsOnlyOnAnOpaqueButton) {
    struct Case {
        int value;
        const char *text;
        int shift;
    };
    for (const Case &c : {Case{1, "1", 0}, Case{9, "9", 0}, Case{10, "9+", 2}, Case{250, "9+", 2}}) {
        int shift = -1;
        EXPECT_EQ(TWToolBarButton::BadgeText(c.value, &shift), c.text);
        EXPECT_EQ(shift, c.shift) << c.value;
    }
    TWToolBarButton button(0, 1, QString(), QString());
    button.resize(40, 40);
    button.SetBadgeOriginXY(QPoint(20, 5));
    const QPoint inside(23, 12);  // in the circle, left of the number
    for (int value : {3, 0, -1}) {
        button.SetBadgeValue(value);
        EXPECT_EQ(button.IsBadgeVisible(), value > 0) << value;
    }
    button.ShowBadge(true);  // shown even at 0
    EXPECT_EQ(ToolBarPixel(button, inside), QColor(255, 0, 0));
    button.setOpacity(0.85);  // a toolbar fading in
    EXPECT_NE(ToolBarPixel(button, inside), QColor(255, 0, 0));
}

TEST(ToolBarButton, ADividerIsALineBetweenGroups) {
    TWToolBarButtonDivider divider(1500, 1, QColor(178, 178, 178));
    EXPECT_EQ(divider.sizeHint(), QSize(3, 47));
    divider.resize(3, 59);
    const QImage picture = divider.grab().toImage();
    EXPECT_EQ(picture.pixelColor(1, 6), QColor(178, 178, 178));
    EXPECT_EQ(picture.pixelColor(1, 50), QColor(178, 178, 178));
    EXPECT_NE(picture.pixelColor(1, 51), QColor(178, 178, 178));
    EXPECT_NE(picture.pixelColor(1, 5), QColor(178, 178, 178));
}

}  // namespace
