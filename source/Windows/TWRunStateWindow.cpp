/*
 * Stacks a logo, a state line and a detail line in the middle of a small window. The constructor
 * ends by showing state 0, and each later SetRunState call replaces both lines, so no earlier
 * detail is kept.
 */
#include "source/Windows/TWRunStateWindow.h"

#include <QPixmap>
#include <QVBoxLayout>

TWRunStateWindow::TWRunStateWindow(const QString &library, QWidget *parent)
    : QWidget(parent), state_(new QLabel(this)), detail_(new QLabel(this)) {
    setObjectName("TWRunStateWindow");
    setWindowTitle(tr("Talvo Desktop (on the %1 client library)").arg(library));
    auto *logo = new QLabel(this);
    logo->setObjectName("TWRunStateLogo");
    logo->setPixmap(QPixmap(":/images/TWWindow/logging_logo.png"));
    logo->setAlignment(Qt::AlignCenter);
    state_->setObjectName("TWRunStateState");
    state_->setAlignment(Qt::AlignCenter);
    detail_->setObjectName("TWRunStateDetail");
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    // This stretch and the equal one after the labels share the spare height, which keeps the
    // three labels centred vertically when the window grows.
    layout->addStretch(1);
    layout->addWidget(logo);
    layout->addWidget(state_);
    layout->addWidget(detail_);
    layout->addStretch(1);
    resize(480, 320);
    SetRunState(0, QString());
}

void TWRunStateWindow::SetRunState(int state, const QString &detail) {
    // State 3 reads "Client library: running (run state 3)" when untranslated. The number is shown
    // as well, so that a value without a name, such as 7, can still be told apart behind
    // "unknown".
    state_->setText(tr("Client library: %1 (run state %2)").arg(RunStateName(state)).arg(state));
    detail_->setText(detail);
}

QString TWRunStateWindow::RunStateName(int state) {
    switch (state) {
    case 0:
        return tr("not initialised");
    case 1:
        return tr("initialised");
    case 2:
        return tr("starting");
    case 3:
        return tr("running");
    case 4:
        return tr("stopping");
    default:
        return tr("unknown");
    }
}
