#include "source/Windows/TWKioskDeviceWarningWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "source/Widgets/TWImageWidget.h"

TWKioskDeviceWarningWindow::TWKioskDeviceWarningWindow(QWidget *parent) : TWWindowWidget(parent) {
    form.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    connect(form.AbortOKActionButton, &QPushButton::clicked, this, &TWKioskDeviceWarningWindow::GoToDevices);
    form.TalvoLogo->Setup(":/images/FavoritesWindow/popup_talvo.png");
}

TWKioskDeviceWarningWindow::~TWKioskDeviceWarningWindow() = default;

void TWKioskDeviceWarningWindow::SetText(const QString &text) { form.OutgoingCallText->setText(text); }

void TWKioskDeviceWarningWindow::SetButtonText(const QString &text) {
    form.AbortOKActionButton->setText(text);
    disconnect(form.AbortOKActionButton, &QPushButton::clicked, this, &TWKioskDeviceWarningWindow::GoToDevices);
    connect(form.AbortOKActionButton, &QPushButton::clicked, this, &TWKioskDeviceWarningWindow::Dismiss,
            Qt::UniqueConnection);
}

QString TWKioskDeviceWarningWindow::GetText() const { return form.OutgoingCallText->text(); }

// Only its owner removes it.
void TWKioskDeviceWarningWindow::closeEvent(QCloseEvent *event) { event->ignore(); }

// Centred at every show, wherever the user left it.
void TWKioskDeviceWarningWindow::showEvent(QShowEvent *) { MoveToDesktopCenter(); }
