/*
 * Builds a dialog holding the controls of both button sets, then lets SetMode pick the set to
 * show. Each button slot and the timer slot stores the result first and then closes, and
 * closeEvent leaves that result alone, so result() can be read once exec() returns. SetMode has to
 * run before the box is shown, because OK lies over parts of Yes and No. The self-confirm timer is
 * created with the box but runs only once SetMode starts it.
 */
#include "source/Windows/TWMessageBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "source/Application/TWCustomizationManager.h"

namespace {

// The key is looked up in the "QTTW" context when the button is built; with no translation loaded
// for it, Qt gives the key itself as the label.
QPushButton *MakeButton(QWidget *parent, const char *name, const QRect &geometry, const char *key) {
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(QCoreApplication::translate("QTTW", key));
    return button;
}

}  // namespace

TWMessageBox::TWMessageBox() : QDialog(nullptr) {
    setObjectName("TWMessageBox");
    resize(545, 167);
    setWindowTitle(QString());
    setAccessibleName("TWStartMyConferenceWindow");
    auto *layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *client = new QWidget(this);
    client->setObjectName("ClientArea");
    client->setAttribute(Qt::WA_StyledBackground);
    layout->addWidget(client);
    text_ = new QLabel(client);
    text_->setObjectName("MessageBoxTextLabel");
    text_->setGeometry(116, 10, 411, 75);
    QFont font("Arial", 13);
    text_->setFont(font);
    text_->setLayoutDirection(Qt::LeftToRight);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    accept_ = MakeButton(client, "acceptButton", QRect(160, 112, 129, 33), "APP_STRINGS_SC_YES");
    decline_ = MakeButton(client, "declineButton", QRect(298, 112, 129, 33), "APP_STRINGS_SC_NO");
    // OK spans x 232 to 361 and so covers parts of Yes (160 to 289) and No (298 to 427); SetMode
    // hides one side or the other.
    ok_ = MakeButton(client, "okButton", QRect(232, 112, 129, 33), "APP_STRINGS_CDB_OK");
    ok_->setFlat(false);
    auto *logo = new QWidget(client);
    logo->setObjectName("Logo80x80");
    logo->setGeometry(20, 22, 80, 80);
    logo->setAttribute(Qt::WA_StyledBackground);
    // A branding's own logo when one was downloaded.
    logo->setStyleSheet(QString("background-image: url(\"%1\")")
                            .arg(*TWCustomizationManager::GetActualLogoPath(TWCustomizationManagerDefs::Logo80x80)));
    connect(accept_, &QPushButton::clicked, this, &TWMessageBox::OnClickYes);
    connect(ok_, &QPushButton::clicked, this, &TWMessageBox::OnClickYes);
    connect(decline_, &QPushButton::clicked, this, &TWMessageBox::OnClickNo);
    setResult(0);
    setWindowIcon(QIcon());
    // The timer has no parent, so autoConfirm_ owns it. It is not single-shot and would fire every
    // interval, which is why OnClickOk stops it.
    autoConfirm_.reset(new QTimer());
    autoConfirm_->setInterval(kAutoConfirmMs);
    connect(autoConfirm_.data(), &QTimer::timeout, this, &TWMessageBox::OnClickOk);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
}

TWMessageBox::~TWMessageBox() {
    autoConfirm_->stop();
    autoConfirm_.reset();
}

void TWMessageBox::SetMode(TWMessageBoxMode_ mode) {
    switch (mode) {
    case TW_MESSAGEBOX_OK:
    case TW_MESSAGEBOX_DEVICES:
    case TW_MESSAGEBOX_AUTO_OK:
        accept_->hide();
        decline_->hide();
        ok_->show();
        if (mode == TW_MESSAGEBOX_DEVICES) {
            ok_->setText("Devices...");
        } else if (mode == TW_MESSAGEBOX_AUTO_OK) {
            // The wait counts from this call, not from when the box appears; an interval set
            // beforehand with SetAutoConfirmInterval applies in full.
            autoConfirm_->start();
        }
        break;
    case TW_MESSAGEBOX_YES_NO:
        accept_->show();
        decline_->show();
        ok_->hide();
        break;
    }
}

void TWMessageBox::SetText(const QString &text) {
    QString shown = text;
    // The escaped literal matches backslash, r, backslash, n: a typed Line1\r\nLine2 of 14
    // characters becomes 12 with a real break. Breaks that are already real pass unchanged.
    shown.replace("\\r\\n", "\r\n");
    text_->setText(shown);
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm());
}

void TWMessageBox::SetWordWrap(bool wrap) { text_->setWordWrap(wrap); }

void TWMessageBox::SetAlwaysOnTop(bool onTop) {
    if (onTop) {
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    }
}

void TWMessageBox::SetAutoConfirmInterval(int ms) { autoConfirm_->setInterval(ms); }

void TWMessageBox::OnClickYes() {
    setResult(1);
    close();
}

void TWMessageBox::OnClickNo() {
    setResult(0);
    close();
}

void TWMessageBox::OnClickOk() {
    autoConfirm_->stop();
    setResult(1);
    close();
}

// QDialog's own handler would reject the dialog and set the result to 0, losing the 1 that
// OnClickYes or OnClickOk stored just before close().
void TWMessageBox::closeEvent(QCloseEvent *event) { event->accept(); }
