/*
 * Shows a text with one button and reports its end through Dismiss, whether the button was pressed
 * or the window closed. The flag dismissed_ links the two ways, so a close that follows a press
 * does not emit Dismiss again.
 */
#include "source/Windows/TWKioskDeviceWarningWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TWKioskDeviceWarningWindow::TWKioskDeviceWarningWindow(QWidget *parent) : TWWindowWidget(parent) {
    setObjectName("TWKioskDeviceWarningWindow");
    setWindowTitle("Quor");
    persistBounds = false;
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setMinimumWidth(320);
    button_ = new QPushButton(this);
    button_->setDefault(true);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(button_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addWidget(text_);
    layout->addLayout(buttons);
    connect(button_, &QPushButton::clicked, this, [this] {
        // Set before the signals, because a directly connected slot may close the window while
        // they are still being emitted.
        dismissed_ = true;
        emit GoToDevices();
        emit Dismiss();
    });
}

TWKioskDeviceWarningWindow::~TWKioskDeviceWarningWindow() = default;

void TWKioskDeviceWarningWindow::SetText(const QString &text) {
    text_->setText(text);
    // The label wraps, so a new text can need another height.
    adjustSize();
}

void TWKioskDeviceWarningWindow::SetButtonText(const QString &text) { button_->setText(text); }

QString TWKioskDeviceWarningWindow::GetText() const { return text_->text(); }

void TWKioskDeviceWarningWindow::closeEvent(QCloseEvent *event) {
    TWWindowWidget::closeEvent(event);
    // Closed by the user: the warning is dismissed as by its button.
    if (event->isAccepted() && !dismissed_) {
        emit Dismiss();
    }
}
