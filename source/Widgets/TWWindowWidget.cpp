/*
 * Gives windows their common behaviour: remembered bounds, closing and minimising by shortcut,
 * activation, a restartable one-shot timer and a shake. The first show restores the stored bounds
 * and then moves the window onto a screen if needed; hiding and closing store them again under the
 * object name, so the name and persistBounds must be set before the first show. The shake runs as
 * a chain, each finished animation starting the next step until the last step frees it.
 */
#include "source/Widgets/TWWindowWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <climits>

#include "source/Application/TWApplication.h"
#include "source/linux/TWMacCocoaServices.h"

namespace {

// Each move is relative to where the step before it ended, and they add up to 0: from x 100 the
// window goes to 90, 110, 90, 110, 90 and back to 100.
const int kShakeOffsets[] = {-10, 20, -20, 20, -20, 10};
const int kScreenMargin = 10;

}  // namespace

TWWindowWidget::TWWindowWidget(QWidget *parent)
    : TWWidget(parent),
      closeShortcut_(new QShortcut(QKeySequence("Ctrl+W"), this, nullptr, nullptr, Qt::WindowShortcut)),
      minimiseShortcut_(new QShortcut(QKeySequence("Ctrl+M"), this, nullptr, nullptr, Qt::WindowShortcut)),
      delayedAndFiltered_(new QTimer()) {
    setWindowIcon(QIcon());
    connect(closeShortcut_, &QShortcut::activated, this, &TWWindowWidget::OnCommandWClicked);
    connect(minimiseShortcut_, &QShortcut::activated, this, &QWidget::showMinimized);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    delayedAndFiltered_->setSingleShot(true);
    connect(delayedAndFiltered_.data(), &QTimer::timeout, this, &TWWindowWidget::OnDelayedAndFiltered);
}

TWWindowWidget::~TWWindowWidget() {
    delete closeShortcut_;
    delete minimiseShortcut_;
    delayedAndFiltered_->stop();
    delayedAndFiltered_.reset();
    // A shake still running goes with its window.
    delete shakeAnimation_.data();
}

// Restarting drops a run still pending, so calls closer together than the interval end in one
// CbDelayedAndFiltered, counted from the last call.
void TWWindowWidget::StartDelayedAndFilteredTimer(unsigned intervalMs) {
    delayedAndFiltered_->stop();
    delayedAndFiltered_->setInterval(static_cast<int>(intervalMs));
    delayedAndFiltered_->start();
}

void TWWindowWidget::StopDelayedAndFilteredTimer() { delayedAndFiltered_->stop(); }

void TWWindowWidget::OnDelayedAndFiltered() { CbDelayedAndFiltered(); }

void TWWindowWidget::OnCommandWClicked() { ProcessCommandWClick(); }

void TWWindowWidget::ProcessCommandWClick() { close(); }

void TWWindowWidget::OnToggleOSXFullScreen() { emit ToggleOSXFullScreen(); }

void TWWindowWidget::ActivateAndRaise() {
    if (isMinimized()) {
        showNormal();
        QApplication::setActiveWindow(this);
        activateWindow();
    } else {
        // showNormal would undo the maximised state, so a visible maximised window is shown
        // maximised again.
        if (isVisible() && isMaximized()) {
            showMaximized();
        } else {
            showNormal();
        }
        activateWindow();
        QApplication::setActiveWindow(this);
    }
    raise();
}

void TWWindowWidget::MoveToDesktopCenter() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect full = screen->geometry();
    const QSize client = geometry().size();
    // An 800 by 600 window on a 1920 by 1080 screen goes to (560, 240).
    move(static_cast<int>((full.width() - client.width()) / 2.0), static_cast<int>((full.height() - client.height()) / 2.0));
}

QRect TWWindowWidget::GetPersistedBound() const {
    const QVariant stored = TWApplication::GetConfig(objectName(), "bounds");
    return stored.canConvert<QRect>() ? stored.toRect() : QRect();
}

void TWWindowWidget::RestoreWindowBounds() {
    if (!persistBounds) {
        return;
    }
    // The name is the settings key; SaveWindowBounds stores nothing for a window without one.
    if (objectName().isEmpty()) {
        MoveToDesktopCenter();
        return;
    }
    const QVariant stored = TWApplication::GetConfig(objectName(), "bounds");
    if (!stored.isValid()) {
        MoveToDesktopCenter();
        return;
    }
    const QRect bounds = stored.canConvert<QRect>() ? stored.toRect() : QRect();
    if (bounds.isValid()) {
        setGeometry(bounds);
    } else {
        // Unreadable: a window lying nowhere, centred by the first show.
        MoveToDesktopCenter();
    }
}

// Leaves alone a window lying wholly on one screen; any other, even one spanning two screens, is
// fitted into the nearest screen's available area.
void TWWindowWidget::BringOntoAScreen() {
    const QRect client = geometry();
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens) {
        if (screen->geometry().contains(client)) {
            return;
        }
    }
    // The screen nearest the window's centre.
    const QScreen *nearest = nullptr;
    long best = LONG_MAX;
    for (const QScreen *screen : screens) {
        const QRect area = screen->availableGeometry();
        const QPoint centre = client.center();
        // The distance is 0 along an axis where the centre lies within the area: centre (2000,
        // 500) against a right edge of 1919 gives dx 81 and dy 0. On a tie the earlier screen
        // wins, as only a smaller distance replaces it.
        const long dx = centre.x() < area.left() ? area.left() - centre.x()
                                                 : (centre.x() > area.right() ? centre.x() - area.right() : 0);
        const long dy = centre.y() < area.top() ? area.top() - centre.y()
                                                : (centre.y() > area.bottom() ? centre.y() - area.bottom() : 0);
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            nearest = screen;
        }
    }
    if (nearest == nullptr) {
        MoveToDesktopCenter();
        return;
    }
    const QRect area = nearest->availableGeometry().adjusted(kScreenMargin, kScreenMargin, -kScreenMargin, -kScreenMargin);
    QRect placed = client;
    // The minimum size is applied last and so wins over the area's size.
    placed.setSize(client.size().boundedTo(area.size()).expandedTo(minimumSize()));
    // With an area from 10 to 1909 and a width of 800, left is held between 10 and 1110, so a
    // window at 1500 moves to 1110 and ends at 1909.
    placed.moveLeft(qBound(area.left(), placed.left(), area.right() - placed.width() + 1));
    placed.moveTop(qBound(area.top(), placed.top(), area.bottom() - placed.height() + 1));
    setGeometry(placed);
}

void TWWindowWidget::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (boundsRestored_) {
        return;
    }
    RestoreWindowBounds();
    BringOntoAScreen();
    boundsRestored_ = true;
}

void TWWindowWidget::hideEvent(QHideEvent *event) {
    SaveWindowBounds();
    QWidget::hideEvent(event);
}

void TWWindowWidget::closeEvent(QCloseEvent *event) {
    SaveWindowBounds();
    QWidget::closeEvent(event);
}

void TWWindowWidget::SaveWindowBounds() {
    if (!persistBounds || objectName().isEmpty()) {
        return;
    }
    const QRect client = geometry();
    TW_LOG(TW_LOG_INFO, QString("Window %1 - X:%2 - Y:%3 - W:%4 - H:%5")
                            .arg(objectName())
                            .arg(client.x())
                            .arg(client.y())
                            .arg(client.width())
                            .arg(client.height()));
    // geometry() leaves out the frame, as setGeometry does, so a restored window does not drift by
    // the frame's width.
    TWApplication::SetConfig(objectName(), "bounds", client);
}

void TWWindowWidget::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    repaint();
}

void TWWindowWidget::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    event->accept();
}

void TWWindowWidget::Shake(int step) {
    if (step > 6) {
        return;
    }
    if (step == 6) {
        if (shakeAnimation_) {
            // This step is reached from the animation's own finished signal, so the animation must
            // not be deleted directly here.
            shakeAnimation_->deleteLater();
        }
        shakeAnimation_.clear();
        shakeStep_ = 0;
        return;
    }
    if (step == 0) {
        shakeStep_ = 0;
        delete shakeAnimation_.data();
        shakeAnimation_ = new QPropertyAnimation(this, "geometry");
        // Without a parent the animation is freed through shakeAnimation_: by a new step 0, by
        // step 6 or by the destructor.
        shakeAnimation_->setParent(nullptr);
        connect(shakeAnimation_.data(), &QPropertyAnimation::finished, this, &TWWindowWidget::OnShakeAnimationFinished);
        shakeAnimation_->setDuration(20);
    }
    if (!shakeAnimation_) {
        return;
    }
    const QRect from = geometry();
    shakeAnimation_->setStartValue(from);
    shakeAnimation_->setEndValue(from.translated(kShakeOffsets[step], 0));
    shakeAnimation_->start();
}

void TWWindowWidget::OnShakeAnimationFinished() {
    ++shakeStep_;
    Shake(shakeStep_);
}

void TWWindowWidget::EnableButton(QPushButton *button, bool enable) {
    if (button == nullptr) {
        return;
    }
    button->setEnabled(enable);
    button->setCursor(enable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TWWindowWidget::SetAlwaysOnTop(bool onTop) {
    // Changing the flags hides a visible window, so the caller has to show it again.
    setWindowFlags(onTop ? (windowFlags() | Qt::WindowStaysOnTopHint) : (windowFlags() & ~Qt::WindowStaysOnTopHint));
}

void TWWindowWidget::DisableScreenSaverWhileThisWindowLives(bool disable) {
    // False makes no call and so undoes nothing.
    if (disable) {
        TWMacCocoaServices::DisableScreenSaver(this, true);
    }
}
