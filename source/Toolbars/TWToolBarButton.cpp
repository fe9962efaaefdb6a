/*
 * Runs an image button that steps through a list of states, each with its own pair of images, and
 * that can carry a drop-down panel, a number badge and a flash timer. The states own the images,
 * and paintEvent lends the current pair to the image button base at each draw, so changing the
 * state takes an index and a repaint. stateId and stateIndex describe the same state and must
 * change together. A left click first advances the state and then reports the new id; on the
 * arrow, the press opens the panel and the release does nothing.
 */
#include "source/Toolbars/TWToolBarButton.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include "source/Application/TWApplication.h"
#include "source/Toolbars/TWToolBarButtonDropDown.h"

TWToolBarButton::TWToolBarButton(uint id, uint state, const QString &normalImage, const QString &pressedImage)
    : TWImageButton(nullptr),
      buttonId(id),
      stateId(state),
      flashState(new TWToolBarButtonFlashState(normalImage, pressedImage)) {
    if (!normalImage.isEmpty() && !pressedImage.isEmpty()) {
        Setup(normalImage, pressedImage);
    }
    // The first state is added even when the image paths are empty, so the list is never empty and
    // paintEvent can index it without a test. The list holds pointers, so adding states later does
    // not move the earlier ones.
    states.push_back(std::make_unique<TWToolBarButtonState>(state, normalImage, pressedImage));
    setAttribute(Qt::WA_MouseTracking, true);
}

TWToolBarButton::~TWToolBarButton() {
    // The image button must not draw from the states' images once they go.
    Setup(static_cast<TWImage *>(nullptr), nullptr, nullptr);
}

void TWToolBarButton::AddStateToButton(uint id, const QString &normalImage, const QString &pressedImage) {
    states.push_back(std::make_unique<TWToolBarButtonState>(id, normalImage, pressedImage));
}

// Picks the first state with that id; an unknown id changes nothing and gives false. A disabled
// state can be chosen this way, as enabled counts just for the click cycle.
bool TWToolBarButton::SetState(uint id) {
    for (uint i = 0; i < states.size(); ++i) {
        if (states[i]->stateId == id) {
            stateId = id;
            stateIndex = i;
            repaint();
            return true;
        }
    }
    return false;
}

bool TWToolBarButton::SetStateIndex(uint index) {
    if (index >= states.size()) {
        return false;
    }
    stateIndex = index;
    stateId = states[index]->stateId;
    repaint();
    return true;
}

// Disabling the current state does not leave it: the button stays there until the state is next
// changed. An unknown id is ignored.
void TWToolBarButton::EnableState(bool enable, uint id) {
    for (auto &state : states) {
        if (state->stateId == id) {
            state->enabled = enable;
            TW_LOG(TW_LOG_DEBUG, QString(enable ? "Enabling tool bar state %1" : "Disabling tool bar state %1").arg(id));
            return;
        }
    }
}

// Looks only behind index and falls back to 0. With three states of which the middle one is
// disabled, 0 leads to 2 and 2 leads to 0.
uint TWToolBarButton::GetNextActiveState(uint index) const {
    for (uint i = index + 1; i < states.size(); ++i) {
        if (states[i]->enabled) {
            return i;
        }
    }
    return 0;
}

void TWToolBarButton::AdvanceState() {
    // With fewer than two states there is nothing to step to. No repaint happens here;
    // mouseReleaseEvent does it after calling this.
    if (!cycleStatesOnClick || states.size() < 2) {
        return;
    }
    // After the last enabled state the first comes back, enabled or not.
    stateIndex = GetNextActiveState(stateIndex);
    stateId = states[stateIndex]->stateId;
}

void TWToolBarButton::IncrementState() { AdvanceState(); }

void TWToolBarButton::AddDropDown(TWToolBarButtonDropDown *panel, bool showArrow) {
    if (panel == nullptr) {
        TW_LOG(TW_LOG_ERROR, "Error: Null DropDown provided");
        return;
    }
    // The panel is just remembered: the button neither becomes its parent here nor deletes it in
    // its destructor.
    dropDown = panel;
    dropDown->hide();
    // Messages take the way through OnDropDownMessage to get this button's id; the two signals
    // below are passed on unchanged.
    connect(dropDown, &TWToolBarButtonDropDown::SendMessage, this, &TWToolBarButton::OnDropDownMessage);
    connect(dropDown, &TWToolBarButtonDropDown::DropDownActive, this, &TWToolBarButton::DropDownActive);
    connect(dropDown, &TWToolBarButtonDropDown::DropDownInActive, this, &TWToolBarButton::DropDownInActive);
    if (showArrow) {
        setupCompositeImage(":images/toolbar/tb_arrow_reg.png", ":images/toolbar/tb_arrow_press.png", ArrowArea());
    }
}

// Works on global coordinates and touches no widget. The anchor is the middle of the button's top
// edge. The panel is centred above it, then shifted sideways, or cut with keepOnScreen, where it
// leaves the available area.
TWToolBarButton::DropDownPlacement TWToolBarButton::PlaceDropDown(const QPoint &anchor, const QSize &panel,
                                                                  const QRect &available, bool keepOnScreen) {
    // Leaves 8 free rows above the button. For an anchor at (500,800) and a panel of 200 by 120,
    // bottom is 791, top 672, left 401 and right 600.
    const int bottom = anchor.y() - 9;
    const int top = bottom - panel.height() + 1;
    int left = int(anchor.x() - panel.width() * 0.5 + 1.0);
    int right = left + panel.width() - 1;
    DropDownPlacement placement;
    placement.geometry = QRect(QPoint(left, top), QPoint(right, bottom));
    if (available.contains(placement.geometry)) {
        return placement;
    }
    // Taken before the shift, so that the arrow can still point at the button. With the screen
    // ending at 1279, an anchor at x 1250 and a panel 200 wide, the panel moves from 1151 to 1080,
    // the centre stays 1251 and arrowOffset becomes 71.
    const int centre = int(left + panel.width() * 0.5);
    if (panel.width() <= available.width()) {
        int shift = 0;
        if (left < available.left()) {
            shift = available.left() - left;
        } else if (right > available.right()) {
            shift = available.right() - right;
        }
        left += shift;
        right += shift;
    } else if (keepOnScreen) {
        // A panel wider than the screen cannot be shifted into it, so it is narrowed to the full
        // available width; without keepOnScreen it hangs over.
        left = available.left();
        right = available.right();
    }
    int newTop = top;
    if (newTop < available.top() && keepOnScreen) {
        // The bottom stays where it is, so the panel gets shorter instead of sliding down over the
        // button. With top at -30, bottom at 89 and the screen starting at 0, its height drops
        // from 120 to 90.
        newTop = available.top();
    }
    placement.geometry = QRect(QPoint(left, newTop), QPoint(right, bottom));
    placement.arrowOffset = int(centre - (left + placement.geometry.width() * 0.5));
    return placement;
}

void TWToolBarButton::ShowDropDown() {
    if (dropDown == nullptr) {
        return;
    }
    dropDownShown = true;
    // Runs before the size is read, so any size it gives the panel counts in the placing.
    dropDown->Setup();
    // The pointer's rows below the panel.
    dropDown->resize(dropDown->width(), dropDown->height() + 20);
    const QPoint anchor = mapToGlobal(QPoint(int(width() * 0.5), 0));
    // The screen is the one under the pointer, not the one the button's window is on.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    const DropDownPlacement placement = PlaceDropDown(anchor, dropDown->size(), available, dropDown->keepOnScreen);
    // Set before show(), so the first paint already has the right arrow position.
    dropDown->arrowOffset = placement.arrowOffset;
    dropDown->setGeometry(placement.geometry);
    dropDown->show();
}

bool TWToolBarButton::ShowOrRetractDropDown(bool retractOnly) {
    // The flag decides, not the visibility. If the panel was hidden in some other way, this call
    // clears the flag and opens nothing. False comes back just when retractOnly finds nothing to
    // retract.
    if (dropDown != nullptr && dropDownShown) {
        if (dropDown->isVisible()) {
            dropDown->hide();
        }
        dropDownShown = false;
        return true;
    }
    if (retractOnly) {
        return false;
    }
    ShowDropDown();
    return true;
}

void TWToolBarButton::RetractDropDown() {
    if (dropDown != nullptr && dropDown->isVisible()) {
        dropDown->hide();
    }
    dropDownShown = false;
}

void TWToolBarButton::OnDropDownMessage(TWToolBarButtonMessage message) {
    // The message is a copy, so stamping it leaves the panel's own untouched; receivers tell by
    // the id which button it came from.
    message.buttonId = buttonId;
    emit SendDropDownMessage(message);
}

void TWToolBarButton::ShowBadge(bool show) {
    badgeVisible = show;
    repaint();
}

void TWToolBarButton::SetBadgeValue(int value) {
    badgeValue = value;
    // Zero and negative values hide the badge. This overrides an earlier ShowBadge, and a later
    // ShowBadge overrides this.
    badgeVisible = value > 0;
    repaint();
}

// shift must not be null. 7 gives "7" and 0; 12 gives "9+" and 2, which moves the wider text 2
// pixels to the left in the badge.
QString TWToolBarButton::BadgeText(int value, int *shift) {
    *shift = value > 9 ? 2 : 0;
    return value > 9 ? QString("9+") : QString::number(value);
}

void TWToolBarButton::setFlashOn(const char *firstImage, const char *secondImage, int interval) {
    flashState->flashing = true;
    flashState->SetImages(firstImage, secondImage);
    flashState->interval = interval == 0 ? 500 : interval;
    // Each shot runs OnFlash once, which orders the next. With the button as receiver, a pending
    // shot lapses when the button is destroyed.
    QTimer::singleShot(flashState->interval, this, &TWToolBarButton::OnFlash);
}

void TWToolBarButton::setFlashOn(void *context) {
    flashState->flashing = true;
    // The caller must pass a TWToolBarButtonFlashState or null, as the cast cannot check it. Null
    // keeps the present images and takes 500 ms.
    const auto *other = static_cast<const TWToolBarButtonFlashState *>(context);
    if (other == nullptr) {
        flashState->interval = 500;
    } else {
        // The byte arrays need names: the pointers handed to SetImages point into them and must
        // stay valid during the call.
        const QByteArray first = other->firstImagePath.toUtf8();
        const QByteArray second = other->secondImagePath.toUtf8();
        flashState->SetImages(first.constData(), second.constData());
        flashState->interval = other->interval == 0 ? 500 : other->interval;
    }
    QTimer::singleShot(flashState->interval, this, &TWToolBarButton::OnFlash);
}

void TWToolBarButton::setFlashOff() {
    // The pending shot is not cancelled. It fires once more, and OnFlash sees the cleared flag and
    // orders no further one.
    flashState->flashing = false;
    repaint();
}

void TWToolBarButton::OnFlash() {
    if (!flashState->flashing) {
        repaint();
        return;
    }
    flashState->phase = (flashState->phase + 1) % 2;
    repaint();
    QTimer::singleShot(flashState->interval, this, &TWToolBarButton::OnFlash);
}

void TWToolBarButton::SetButtonText(const QString &text) {
    buttonText = text;
    if (textLabel != nullptr) {
        QFont font("Avenir LT Com");
        font.setPixelSize(19);
        font.setWeight(25);
        font.setStyleStrategy(QFont::PreferAntialias);
        textLabel->setFont(font);
        textLabel->setStyleSheet("QLabel {color : #535353;}");
        textLabel->setText(text);
        textLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        textLabel->setWordWrap(true);
        textLabel->setTextFormat(Qt::PlainText);
    }
    repaint();
}

QSize TWToolBarButton::getTextExtent(const QString &text) const {
    QFont font("Avenir LT Com");
    font.setPixelSize(15);
    font.setWeight(0);
    font.setStyleStrategy(QFont::PreferAntialias);
    const QFontMetrics metrics(font);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

bool TWToolBarButton::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const int tipWidth = QFontMetrics(QToolTip::font()).horizontalAdvance(toolTip());
        const int y = mapToGlobal(parentWidget() != nullptr ? pos() : QPoint(0, 0)).y() - 35;
        // Centres the tip on the pointer: for a text 80 pixels wide and a pointer at x 500 it is
        // asked for at 460. Returning true afterwards keeps Qt's default tip from showing as well.
        QToolTip::showText(QPoint(int(help->globalPos().x() - tipWidth * 0.5), y), toolTip(), this);
        return true;
    }
    return QAbstractButton::event(event);
}

void TWToolBarButton::mousePressEvent(QMouseEvent *event) {
    TW_LOG(TW_LOG_DEBUG, QString("reached release event - button id - %1").arg(buttonId));
    if (!controlEnabled) {
        TW_LOG(TW_LOG_DEBUG, QString("control disabled - button id - %1").arg(buttonId));
        return;
    }
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // Returns before the base class sees the press, so opening the panel does not count as
        // pressing the button.
        if (dropDown != nullptr && ArrowArea().contains(event->pos())) {
            ShowDropDown();
            return;
        }
        TWImageButton::mousePressEvent(event);
        repaint();
        return;
    }
    TWImageButton::mousePressEvent(event);
}

void TWToolBarButton::mouseReleaseEvent(QMouseEvent *event) {
    TW_LOG(TW_LOG_DEBUG, "reached release event");
    if (!controlEnabled) {
        TW_LOG(TW_LOG_DEBUG, QString("control disabled - button id - %1").arg(buttonId));
        return;
    }
    if (event->button() != Qt::LeftButton) {
        TWImageButton::mouseReleaseEvent(event);
        return;
    }
    // Letting go outside the button drops the click: the state stays and no signal is sent.
    if (!IsPointInside(event->pos().x(), event->pos().y())) {
        TW_LOG(TW_LOG_DEBUG, "not under mouse");
        return;
    }
    TW_LOG(TW_LOG_DEBUG, "under mouse");
    // The release after a press on the arrow only opened the panel.
    if (dropDown != nullptr && ArrowArea().contains(event->pos())) {
        return;
    }
    TW_LOG(TW_LOG_DEBUG, "reached release event - left button");
    event->accept();
    // Must come before the signal, which carries the new state. A cycling button with the states 1
    // and 2, clicked while in 1, reports 2.
    AdvanceState();
    TWImageButton::mouseReleaseEvent(event);
    repaint();
    if (hovered) {
        TW_LOG(TW_LOG_DEBUG, "reached release event - left button - Hover, emitting!");
        emit ButtonClicked(buttonId, stateId);
    }
}

void TWToolBarButton::enterEvent(QEvent *event) {
    TWImageButton::enterEvent(event);
    hovered = true;
    repaint();
    emit MouseIn(this);
}

void TWToolBarButton::leaveEvent(QEvent *event) {
    TWImageButton::leaveEvent(event);
    hovered = false;
    repaint();
    emit MouseOut(this);
}

void TWToolBarButton::paintEvent(QPaintEvent *event) {
    const TWToolBarButtonState &state = *states[stateIndex];
    // The base gets bare pointers and the states keep the images, which is why the destructor
    // takes the pointers back. Setting them at each paint is what makes SetState and AdvanceState
    // take effect.
    Setup(state.normalImage.get(), state.pressedImage.get(), nullptr);
    TWImageButton::paintEvent(event);
    QPainter painter(this);
    // During a fade the badge stays away until the button is nearly opaque.
    if (badgeVisible && opacity() > 0.85) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QBrush(Qt::white), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(QColor(255, 0, 0));
        painter.drawEllipse(QRect(badgeOrigin, badgeOrigin + QPoint(14, 14)));
        QFont font("Arial");
        font.setWeight(25);
        font.setPixelSize(10);
        painter.setFont(font);
        int shift = 0;
        const QString text = BadgeText(badgeValue, &shift);
        const int x = badgeOrigin.x();
        const int y = badgeOrigin.y();
        // With the badge at x 20, a single digit starts at 25 and "9+" at 23.
        painter.drawText(QRect(QPoint(x + 5 - shift, y + 1), QPoint(x + 14 - shift, y + 10)),
                         int(Qt::TextSingleLine) | int(Qt::AlignLeft | Qt::AlignTop), text);
        // Brings back the pen and font, so the button text below is not drawn with the badge's.
        painter.restore();
    }
    if (textLabel != nullptr) {
        // Keeps 50 pixels free at each side: a button 200 wide with its label at x 0 gets a text
        // area from 50 to 149. At a width of 100 or less no room is left.
        const QRect area(QPoint(textLabel->x() + 50, textLabel->y()),
                         QPoint(textLabel->x() + width() - 1 - 50, textLabel->y() + height() - 1));
        painter.drawText(area, int(Qt::AlignCenter) | int(Qt::TextWordWrap), buttonText);
    }
}
