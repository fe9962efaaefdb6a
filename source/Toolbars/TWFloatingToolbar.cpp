/*
 * Keeps a row of buttons in a horizontal layout and runs the toolbar's fades and its idle hiding.
 * ShowToolbar sets a deadline, which mouse moves caught by an application-wide event filter push
 * forward; a 500 ms timer has CheckActivity compare it with the clock, and a missed deadline ends
 * in HideToolbar. The layout is itself the list of buttons, read anew by Buttons(), so there is no
 * second list to keep in step. The shown and hiding flags change when a fade starts, not when it
 * ends, and the opacity property is what the fades drive.
 */
#include "source/Toolbars/TWFloatingToolbar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSpacerItem>
#include <QTimer>

#include "source/Application/TWApplication.h"
#include "source/Widgets/TWImageResourceManager.h"
#include "source/Toolbars/TWToolBarButton.h"
#include "source/Toolbars/TWToolBarButtonDivider.h"

TWFloatingToolbar::TWFloatingToolbar(QWidget *parent, int width, int height, bool window, bool isBare)
    : TWWidget(parent), preferredSize(width, height), windowMode(window), bare(isBare) {
    if (windowMode) {
        setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint);
        setWindowTitle(QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_SELECT_SCREEN_TO_SHARE"));
    } else {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        setAttribute(Qt::WA_TranslucentBackground, true);
        // Showing the toolbar must not take the keyboard focus from the window the user is working
        // in.
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        setAttribute(Qt::WA_NoSystemBackground, true);
    }
    setAttribute(Qt::WA_MacNoShadow, true);
    buttonsLayout = new QHBoxLayout();
    buttonsLayout->setObjectName("buttonsLayout");
    buttonsLayout->setSpacing(0);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    setLayout(buttonsLayout);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!bare) {
        backgroundImage.load(":images/toolbar/floating_toolbar_bg.png");
    }
    setObjectName("TWFloatingToolbar");
    // A bare toolbar leaves activityTimer null, which is why HideToolbar and IsActivityTimerActive
    // test the pointer and ShowToolbar tests bare before starting it.
    if (!bare) {
        activityTimer = new QTimer(this);
        activityTimer->setInterval(500);
        connect(activityTimer, &QTimer::timeout, this, &TWFloatingToolbar::OnActivityTimeOut);
    }
    // The filter sits on the application because a move over a button is delivered to that button,
    // not to the toolbar. Window mode does without it, as CheckActivity never hides such a
    // toolbar.
    if (!windowMode) {
        qApp->installEventFilter(this);
    }
}

TWFloatingToolbar::~TWFloatingToolbar() {
    if (!windowMode) {
        qApp->removeEventFilter(this);
    }
    // Deleting a layout item does not delete its widget, so both are deleted here. A spacer has a
    // null widget, for which delete does nothing. Buttons taken out by Removebutton are not met
    // here; those still parented to the toolbar go with its other children.
    while (QLayoutItem *item = buttonsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Gives the buttons in row order. Spacers have no widget and widgets of another class fail the
// cast, so both drop out. The list is separate from the layout, so a caller may change the row
// while walking through it.
QList<TWToolBarButton *> TWFloatingToolbar::Buttons() const {
    QList<TWToolBarButton *> buttons;
    for (int i = 0; i < buttonsLayout->count(); ++i) {
        if (auto *button = qobject_cast<TWToolBarButton *>(buttonsLayout->itemAt(i)->widget())) {
            buttons.append(button);
        }
    }
    return buttons;
}

TWToolBarButton *TWFloatingToolbar::AddButton(uint buttonId, uint stateId, const QString &normalImage,
                                              const QString &pressedImage, const QString &toolTip) {
    auto *button = new TWToolBarButton(buttonId, stateId, normalImage, pressedImage);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    buttonsLayout->addWidget(button);
    button->setToolTip(toolTip);
    connect(button, &TWToolBarButton::ButtonClicked, this, &TWFloatingToolbar::OnButtonClicked);
    connect(button, &TWToolBarButton::SendDropDownMessage, this, &TWFloatingToolbar::OnSendDropDownMessage);
    connect(button, &TWToolBarButton::MouseIn, this, &TWFloatingToolbar::OnMouseIn);
    connect(button, &TWToolBarButton::MouseOut, this, &TWFloatingToolbar::OnMouseOut);
    connect(button, &TWToolBarButton::DropDownActive, this, &TWFloatingToolbar::OnDropDownActive);
    connect(button, &TWToolBarButton::DropDownInActive, this, &TWFloatingToolbar::OnDropDownInActive);
    // Qt keeps an explicitly hidden child hidden when its parent is shown. The animated branch of
    // ShowToolbar makes the buttons visible one by one; the plain branch leaves their visibility
    // alone.
    button->hide();
    return button;
}

void TWFloatingToolbar::InsertDivider(uint id, int width, const QColor &color, bool opaque) {
    auto *divider = new TWToolBarButtonDivider(id, width, color);
    divider->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    if (opaque) {
        // With this attribute Qt does not clear the area before painting, so the divider has to
        // fill all of its pixels itself.
        divider->setAttribute(Qt::WA_OpaquePaintEvent, true);
    }
    buttonsLayout->addWidget(divider);
}

void TWFloatingToolbar::AddSpacer() {
    buttonsLayout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    setLayout(buttonsLayout);
}

TWToolBarButton *TWFloatingToolbar::GetButton(uint buttonId) const {
    for (TWToolBarButton *button : Buttons()) {
        if (button->GetButtonId() == buttonId) {
            return button;
        }
    }
    return nullptr;
}

void TWFloatingToolbar::Removebutton(TWToolBarButton *button) {
    if (button == nullptr) {
        return;
    }
    for (int i = 0; i < buttonsLayout->count(); ++i) {
        auto *candidate = qobject_cast<TWToolBarButton *>(buttonsLayout->itemAt(i)->widget());
        // The match is by id, not by pointer: if two buttons share an id, the first in the row is
        // taken out whichever was passed. Returning at once matters too, since takeAt shifts the
        // indexes of the items behind it.
        if (candidate != nullptr && candidate->GetButtonId() == button->GetButtonId()) {
            delete buttonsLayout->takeAt(i);  // the item, not its widget
            return;
        }
    }
}

void TWFloatingToolbar::RetractAllDropDowns() {
    for (TWToolBarButton *button : Buttons()) {
        button->RetractDropDown();
    }
}

bool TWFloatingToolbar::IsActivityTimerActive() const { return activityTimer != nullptr && activityTimer->isActive(); }

void TWFloatingToolbar::ShowToolbar(bool animate, int seconds) {
    // Set before the test of shown, so a call for a toolbar already on screen just renews the
    // deadline and sends no second signal. For example, 5 seconds at 12:00:00 give 12:00:05, and
    // without mouse activity the first tick after that hides the toolbar.
    activityDeadline = QDateTime::currentDateTime().addSecs(seconds);
    // With 0 seconds activitySeconds keeps its former value, 5 at the start, which later
    // extensions of the deadline use.
    if (!bare && seconds > 0) {
        activitySeconds = seconds;
        activityTimer->start();
    }
    if (shown) {
        return;
    }
    if (animate) {
        hiding = false;
        shown = true;
        emit FloatingToolbarShown();
        TW_LOG(TW_LOG_DEBUG, "Emit floating toolbar shown");
        for (int i = 0; i < buttonsLayout->count(); ++i) {
            if (auto *button = qobject_cast<TWToolBarButton *>(buttonsLayout->itemAt(i)->widget())) {
                // The opacity is lowered with updates off and visibility comes last, so a button
                // does not flash up at its earlier opacity before the fade begins.
                button->blockSignals(true);
                button->setUpdatesEnabled(false);
                button->setOpacity(0.1);
                button->setUpdatesEnabled(true);
                button->blockSignals(false);
                button->setVisible(true);
            }
        }
        setOpacity(0.1);
        setVisible(true);
        repaint();
        // The animation writes the opacity property, so each step goes through setOpacity, which
        // passes the value on to the buttons and repaints.
        auto *fade = new QPropertyAnimation(this, "opacity", this);  // goes with a toolbar deleted mid-fade
        fade->setStartValue(0.1);
        // 0.9 is the resting opacity; the branch without animation sets the same value directly.
        fade->setEndValue(0.9);
        fade->setDuration(150);
        fade->setEasingCurve(QEasingCurve::Linear);
        connect(fade, &QPropertyAnimation::finished, this, &TWFloatingToolbar::OnShowToolbarbackgroundDone);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    setOpacity(0.9);
    setVisible(true);
    emit FloatingToolbarShown();
    hiding = false;
    shown = true;
}

void TWFloatingToolbar::HideToolbar(bool animate) {
    // The flag stays set after the toolbar has gone, until the next ShowToolbar clears it. Hiding
    // an already hidden toolbar a second time therefore ends here as well, and
    // FloatingToolbarHidden is not sent twice.
    if (hiding) {
        TW_LOG(TW_LOG_WARNING, "Hiding toolbar is called while another hiding process is taking place. ignoring");
        return;
    }
    if (activityTimer != nullptr) {
        activityTimer->stop();
    }
    hiding = true;
    shown = false;
    // With a fade, hide() and the signal wait for OnHideToolbarbackgroundDone, about 100 ms later;
    // without one, both have happened when this method returns.
    if (animate) {
        auto *fade = new QPropertyAnimation(this, "opacity", this);  // goes with a toolbar deleted mid-fade
        fade->setStartValue(0.9);
        fade->setEndValue(0.0);
        fade->setDuration(100);
        connect(fade, &QPropertyAnimation::finished, this, &TWFloatingToolbar::OnHideToolbarbackgroundDone);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    hide();
    emit FloatingToolbarHidden();
}

bool TWFloatingToolbar::IsToolbarActivated() const {
    if (isActiveWindow() || dropDownActive) {
        return true;
    }
    for (TWToolBarButton *button : Buttons()) {
        if (button->isActiveWindow()) {
            return true;
        }
    }
    return false;
}

void TWFloatingToolbar::setOpacity(double value) {
    for (TWToolBarButton *button : Buttons()) {
        // Buttons reach full opacity before the toolbar does: 0.4 gives them 0.5, 0.8 gives 1.0,
        // and the resting 0.9 passes 1.125.
        button->setOpacity(1.25 * value);  // drawn opaque from 0.8 on
        repaint();
    }
    opacity_ = value;
    repaint();
}

void TWFloatingToolbar::sethighlightRect(const QRect &rect) {
    highlightRect_ = rect;
    repaint();
}

void TWFloatingToolbar::OnButtonClicked(uint buttonId, uint stateId) { emit ButtonClicked(buttonId, stateId); }

void TWFloatingToolbar::OnSendDropDownMessage(TWToolBarButtonMessage message) { emit SendDropDownMessage(message); }

void TWFloatingToolbar::OnDropDownActive(TWToolBarButtonDropDown *) {
    // One flag serves the drop-downs of all the buttons. While it is set, CheckActivity extends
    // the deadline instead of hiding, and IsToolbarActivated answers true.
    dropDownActive = true;
    TW_LOG(TW_LOG_INFO, "DropDown active");
}

void TWFloatingToolbar::OnDropDownInActive(TWToolBarButtonDropDown *) {
    dropDownActive = false;
    TW_LOG(TW_LOG_INFO, "DropDown inactive");
}

void TWFloatingToolbar::OnMouseIn(TWToolBarButton *) {}

void TWFloatingToolbar::OnMouseOut(TWToolBarButton *) {}

void TWFloatingToolbar::OnShowToolbarbackgroundDone() {}

void TWFloatingToolbar::OnHideToolbarbackgroundDone() {
    hide();
    emit FloatingToolbarHidden();
}

void TWFloatingToolbar::OnDoneDestroyFadeout() {
    hide();
    // The deletion waits for the event loop, so this slot may run from a signal the toolbar itself
    // is still sending.
    deleteLater();
}

void TWFloatingToolbar::closeEvent(QCloseEvent *event) {
    if (windowMode) {
        emit FrameCloseButtonClicked();
        // An ignored close event makes Qt keep the window open; what follows is up to the receiver
        // of the signal.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool TWFloatingToolbar::eventFilter(QObject *watched, QEvent *event) {
    // The filter sees events of objects of many kinds, so the widget test must come before the
    // cast. Moves without a pressed button arrive just from widgets with mouse tracking, which
    // TWToolBarButton turns on.
    if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == this || isAncestorOf(widget)) {
            activityDeadline = QDateTime::currentDateTime().addSecs(activitySeconds);
        }
    }
    // False lets the event go on to its receiver; true would swallow mouse input for the whole
    // application.
    return false;
}

void TWFloatingToolbar::OnActivityTimeOut() { CheckActivity(QDateTime::currentDateTime(), QCursor::pos()); }

void TWFloatingToolbar::CheckActivity(const QDateTime &now, const QPoint &pointer) {
    if (activityDeadline >= now || windowMode) {
        return;
    }
    // The pointer resting over the toolbar keeps it, wherever the toolbar is.
    if (frameGeometry().contains(pointer) || dropDownActive) {
        // A pointer at rest sends no moves, so its position is checked here. At 12:00:10 with
        // activitySeconds at 5, the new deadline is 12:00:15.
        activityDeadline = now.addSecs(activitySeconds);
        return;
    }
    HideToolbar(false);
}

void TWFloatingToolbar::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    // The setting lives in a shared object, so each paint writes it anew for the display the
    // toolbar is on at that moment.
    TWImageResourceManager::Shared().highDpi = IsOnHighDPIDisplay() ? 1 : 0;
    QPainter painter(this);
    const QRect whole(0, 0, width(), height());
    if (!bare) {
        backgroundImage.draw(painter, whole, opacity_);
    }
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255));
    if (windowMode) {
        painter.drawRect(whole);
    } else {
        // Both corners belong to the rectangle. At 200 by 50 it runs from (5,5) to (194,42),
        // leaving 5 pixels free at the left, top and right and 7 at the bottom.
        painter.drawRect(QRect(QPoint(5, 5), QPoint(width() - 6, height() - 8)));
    }
}
