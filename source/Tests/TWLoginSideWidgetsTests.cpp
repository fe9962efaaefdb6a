// The login side's small widgets, offscreen: the green popover button (its
// size rules, clicks on its margin and its text, the disabled look) with the
// guest-login button, and the fancy line edit's floating placeholder (shown
// when the focused field is empty, hidden by typing and by leaving).
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>

#include "Kel/Testing/KelTestQt.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Widgets/TWClickableLabel.h"
#include "source/Login/TWFancyGuestPlaceHolderLineEdit.h"
#include "source/Widgets/TWFancyPlaceHolderLineEdit.h"
#include "source/Login/TWGuestLoginButton.h"
#include "source/Widgets/TWImage.h"
#include "source/Login/TWLoginTiming.h"
#include "source/Contacts/TWPopoverButton.h"

namespace {

// Upper limit for the waits that poll. They end as soon as their condition holds, so only a
// failing test takes the full 20 seconds.
constexpr int kWaitMs = 20000;

// Builds a button in four ways and checks one layout rule: the text sits at (10, 5) in the button,
// 20 pixels narrower and 10 lower in height. A 273 by 34 button thus gives a 253 by 24 text.
TEST(TWPopoverButton, SizesFollowTheTextAndTheMinimum) {
    QWidget parent;
    parent.resize(600, 400);
    parent.show();  // a hidden widget learns of its resizing only when shown
    const QString longText = "Join the weekly engineering review meeting now";
    const QSize longExtent = TWPopoverButton::getTextExtent(longText);
    // The short text's field is 320 wide (340 less 20). Unless the long text is wider than that,
    // its case could not tell growing with the text from keeping the minimum.
    ASSERT_GT(longExtent.width(), 320);
    const struct {
        const char *name;
        // A function, so that each button is built in its own turn of the loop, under a parent
        // that is already shown.
        std::function<TWPopoverButton *()> make;
        QRect button;
        QRect label;
    } cases[] = {
        {"short text at a point", [&] { return new TWPopoverButton(&parent, QPoint(7, 9), "Call", "Call"); },
         QRect(7, 9, 340, 40), QRect(10, 5, 320, 30)},
        {"long text at a point", [&] { return new TWPopoverButton(&parent, QPoint(0, 0), longText, longText); },
         QRect(0, 0, longExtent.width() + 20, std::max(40, longExtent.height() + 10)),
         QRect(10, 5, longExtent.width(), std::max(40, longExtent.height() + 10) - 10)},
        {"rectangle as the minimum", [&] { return new TWPopoverButton(&parent, QRect(30, 325, 273, 34), "Join", "Join"); },
         QRect(30, 325, 273, 34), QRect(10, 5, 253, 24)},
        {"empty button placed, then a text", [&] {
             // Here the geometry comes before the text, and setting the text must leave the placed
             // rectangle as it was.
             auto *button = new TWPopoverButton(&parent);
             button->setGeometry(31, 214, 340, 40);
             button->SetButtonText("Join as guest");
             return button;
         },
         QRect(31, 214, 340, 40), QRect(10, 5, 320, 30)},
    };
    for (const auto &c : cases) {
        // Deleting a child takes it off its parent's list, so the button can go at the end of each
        // turn without the parent deleting it again.
        std::unique_ptr<TWPopoverButton> button(c.make());
        button->show();
        EXPECT_EQ(button->geometry(), c.button) << c.name;
        EXPECT_EQ(button->GetLabel()->geometry(), c.label) << c.name;
        EXPECT_EQ(button->GetLabel()->alignment(), Qt::AlignCenter) << c.name;
        // Resizing keeps the text 20 pixels narrower than the button, as high as it was.
        button->resize(button->width() + 50, button->height() + 20);
        // For the 273 by 34 button: it becomes 323 by 54, the text 303 wide but still 24 high.
        EXPECT_EQ(button->GetLabel()->width(), button->width() - 20) << c.name;
        EXPECT_EQ(button->GetLabel()->height(), c.label.height()) << c.name;
    }
    // A larger minimum grows a placed button.
    TWPopoverButton button(&parent, QPoint(0, 0), "Call", "Call");
    // This button is on the stack and declared after its parent, so it is destroyed first and the
    // parent never deletes it.
    button.SetMinimumSize(QSize(400, 50));
    EXPECT_EQ(button.geometry(), QRect(0, 0, 400, 50));
}

TEST(TWPopoverButton, ClicksOnTheMarginAndOnTheTextUnlessDisabled) {
    QWidget window;
    window.resize(400, 100);
    auto *button = new TWGuestLoginButton(&window);
    button->setGeometry(10, 10, 340, 40);
    button->SetButtonText("Join");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The spy is not cleared between steps, so each count below is the running total since here.
    QSignalSpy clicks(button, &TWPopoverButton::clicked);
    // The margin point lies left of and above the text, so the button itself gets the event. The
    // second point is in the label's own coordinates, since those events go straight to the label.
    const QPoint margin(3, 3);
    const QPoint text = button->GetLabel()->rect().center();

    QTest::mousePress(button, Qt::LeftButton, {}, margin);
    EXPECT_TRUE(button->IsPressed());
    QTest::mouseRelease(button, Qt::LeftButton, {}, margin);
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(clicks.count(), 1);
    // The text takes its own press (the button shows no pressed look) and clicks on release.
    QTest::mousePress(button->GetLabel(), Qt::LeftButton, {}, text);
    EXPECT_FALSE(button->IsPressed());
    QTest::mouseRelease(button->GetLabel(), Qt::LeftButton, {}, text);
    EXPECT_EQ(clicks.count(), 2);
    // Leaving clears the pressed look.
    QTest::mousePress(button, Qt::LeftButton, {}, margin);
    QEvent leave(QEvent::Leave);
    // sendEvent delivers before it returns and does not take the event over, so a stack event will
    // do and the look can be checked at once.
    QApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->IsPressed());
    QTest::mouseRelease(button, Qt::LeftButton, {}, margin);
    // The release still counts as a click although leaving had cleared the pressed look: the click
    // does not depend on IsPressed().
    EXPECT_EQ(clicks.count(), 3);

    button->SetEnabled(false);
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(button->GetLabel()->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton, {}, margin);
    QTest::mouseClick(button->GetLabel(), Qt::LeftButton, {}, text);
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(clicks.count(), 3);
    button->SetEnabled(true);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(button->GetLabel(), Qt::LeftButton, {}, text);
    EXPECT_EQ(clicks.count(), 4);

    // A null extra image is refused and said.
    button->SetCustomImage(nullptr, QRect(0, 0, 10, 10));
    EXPECT_TRUE(TWFakeLogHas("Null image"));
}

TEST(TWPopoverButton, LooksAsItShould) {
    // The golden images contain drawn text, so the bundled fonts are loaded before a button is
    // made; other fonts would change the pixels.
    keltest::QtLoadBundledFonts();
    const struct {
        const char *golden;
        bool enabled;
        bool pressed;
    } cases[] = {
        {"TWGuestLoginButton-normal", true, false},
        {"TWGuestLoginButton-pressed", true, true},
        {"TWGuestLoginButton-disabled", false, false},
    };
    for (const auto &c : cases) {
        QWidget window;
        window.setObjectName("frame");
        // The selector names the frame alone, so the white background is not inherited by the
        // button's own style.
        window.setStyleSheet("#frame { background: #ffffff; }");
        // The 273 by 34 button at (10, 10) leaves a border of 10 pixels on each side.
        window.resize(293, 54);
        auto *button = new TWGuestLoginButton(&window);
        button->setGeometry(10, 10, 273, 34);
        button->SetMinimumSize(QSize(273, 34));
        button->SetButtonText("Join Meeting");
        button->SetEnabled(c.enabled);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (c.pressed) {
            // Pressed and not released, so that the look lasts until the grab. The point is on the
            // margin because a press on the text shows no pressed look.
            QTest::mousePress(button, Qt::LeftButton, {}, QPoint(2, 2));
        }
        const QString difference = keltest::QtCompareGolden(window.grab().toImage(), c.golden);
        EXPECT_TRUE(difference.isEmpty()) << c.golden << ": " << difference.toStdString();
    }
}

// A window with the field under test and a second one to move the focus to. The tip's delays are
// cut to milliseconds through settings shared by the whole program, so they are reset before and
// after each test.
class FancyLineEdit : public ::testing::Test {
  protected:
    void SetUp() override {
        TWLoginTimingReset();
        TWLoginTimingGet().placeholderTipMs = 30;
        TWLoginTimingGet().placeholderTipHideMs = 10;
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        field = new TWFancyPlaceHolderLineEdit(window.get());
        other = new QLineEdit(window.get());
        layout->addWidget(field);
        layout->addWidget(other);
        window->resize(360, 90);
        field->setPlaceholderText("Display name");
        window->show();
        // A widget has the focus only while its window is active, and the tip depends on focus, so
        // the tests must not begin before activation.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        window.reset();
        TWLoginTimingReset();
    }
    // Asks both the field's own state and the label on screen, so a disagreement between them
    // counts as not shown.
    bool TipShown() const { return field->IsTipShown() && field->GetTipLabel()->isVisible(); }

    std::unique_ptr<QWidget> window;
    // Both fields belong to the window and are deleted with it.
    TWFancyPlaceHolderLineEdit *field = nullptr;
    QLineEdit *other = nullptr;
};

TEST_F(FancyLineEdit, TheTipFollowsFocusAndText) {
    // The focus goes elsewhere first, so that the next line is a real change of focus even if
    // activation had already given it to the field.
    other->setFocus();
    field->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(TipShown(), kWaitMs);
    EXPECT_EQ(field->GetTipLabel()->text(), "Display name");
    QDir().mkpath("shots");
    window->grab().save("shots/TWFancyPlaceHolderLineEdit.png");  // to look at
    QTest::keyClick(field, Qt::Key_Z);
    EXPECT_FALSE(TipShown());
    // Deleting the last character brings it back at once.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(TipShown());
    other->setFocus();
    EXPECT_FALSE(TipShown());
    // Not shown on coming back while the field holds text.
    field->setText("Zoe");
    field->setFocus();
    // That nothing appears cannot be polled for: 100 ms is over three times the 30 ms tip delay,
    // so a tip that was due would be up by now.
    QTest::qWait(100);
    EXPECT_FALSE(TipShown());
}

TEST_F(FancyLineEdit, SwitchedOffTheTipNeverShows) {
    field->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(TipShown(), kWaitMs);
    field->SetPlaceHolderLabelActive(false);
    EXPECT_FALSE(TipShown());
    // Typing and deleting is what brings the tip back at once in the test above; switched off, it
    // must not.
    QTest::keyClick(field, Qt::Key_Z);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::qWait(100);
    EXPECT_FALSE(TipShown());
    field->SetPlaceHolderLabelActive(true);
    // The field is still empty and focused, so switching on is enough to bring the tip back,
    // without a new change of focus.
    QTRY_VERIFY_WITH_TIMEOUT(TipShown(), kWaitMs);
}

TEST_F(FancyLineEdit, TheTipEndsTenPixelsInsideTheField) {
    const QRect shortTip = field->calcPlaceHolderLabelRect();
    // QRect::right() is the last column inside, left + width - 1. In a field 340 wide the tip ends
    // at column 329, leaving 330 to 339 free.
    EXPECT_EQ(shortTip.right(), field->width() - 11);
    EXPECT_EQ(shortTip.top(), field->height() / 2 - shortTip.height() / 2);
    const QFontMetrics metrics(field->GetTipLabel()->font());
    // Measured with the tip's own font, which need not be the field's; the tip is 8 pixels wider
    // than its text.
    EXPECT_EQ(shortTip.width(), metrics.size(Qt::TextSingleLine, "Display name").width() + 8);
    field->setPlaceholderText("Display name shown to the others");
    const QRect longTip = field->calcPlaceHolderLabelRect();
    EXPECT_GT(longTip.width(), shortTip.width());
    EXPECT_EQ(longTip.right(), field->width() - 11);
    // The label has already moved to the new rectangle: changing the text needs no separate
    // geometry call.
    EXPECT_EQ(field->GetTipLabel()->geometry(), longTip);
    EXPECT_EQ(field->placeholderText(), "Display name shown to the others");
    field->resize(field->width() + 40, field->height());
    field->UpdatePlaceholderTipGeometry();
    EXPECT_EQ(field->GetTipLabel()->geometry().right(), field->width() - 11);
}

TEST_F(FancyLineEdit, TheGuestFieldsFrameFollowsTheFocus) {
    auto *guest = new TWFancyGuestPlaceHolderLineEdit(window.get());
    window->layout()->addWidget(guest);
    guest->setFocus();
    // The window is already shown, so the layout shows the added field only from the event loop,
    // and the focus asked for above arrives then.
    QTRY_VERIFY_WITH_TIMEOUT(guest->hasFocus(), kWaitMs);
    EXPECT_TRUE(guest->styleSheet().contains("login_guest_input_active.png"));
    other->setFocus();
    // This name is not part of the active picture's name, so the check fails if the frame did not
    // change.
    EXPECT_TRUE(guest->styleSheet().contains("login_guest_input.png"));
    EXPECT_FALSE(guest->styleSheet().contains("active"));
}

}  // namespace
