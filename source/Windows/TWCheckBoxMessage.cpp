/*
 * Both ways of confirming the notice, a click on OK and the auto-hide timeout, end in OnClickOk,
 * which stops the timer, stores the user's choice when the box is ticked and closes the dialog.
 * The timer is built in the constructor but stays idle until SetAutoHide(true) starts it, so by
 * default the notice waits for the user.
 */
#include "source/Windows/TWCheckBoxMessage.h"

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "source/Application/TWApplication.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Widgets/TWImageWidget.h"

TWCheckBoxMessage::TWCheckBoxMessage(TWCheckBoxMessageDefs::Operation_ operation, const QString &text,
                                     const QString &checkText)
    : QDialog(nullptr), operation_(operation) {
    setObjectName("TWCheckBoxMessage");
    setFixedSize(400, 400);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    okButton_ = new QPushButton(QCoreApplication::translate("QTTW", "APP_STRINGS_CDB_OK"), this);
    okButton_->setObjectName("okButton");
    okButton_->setGeometry(140, 320, 129, 33);
    okButton_->setCursor(Qt::PointingHandCursor);
    okButton_->setDefault(true);
    checkDoNotPrompt_ = new QCheckBox(this);
    checkDoNotPrompt_->setObjectName("checkDoNotPrompt");
    checkDoNotPrompt_->setGeometry(18, 366, 361, 27);
    labelText_ = new QLabel(this);
    labelText_->setObjectName("labelText");
    labelText_->setGeometry(20, 146, 361, 156);
    labelText_->setFrameShape(QFrame::Panel);
    labelText_->setFrameShadow(QFrame::Sunken);
    labelText_->setAlignment(Qt::AlignCenter);
    labelText_->setWordWrap(true);
    // Shown as text: a portal's room name in it is no markup.
    labelText_->setTextFormat(Qt::PlainText);
    logo_ = new TWImageWidget(this);
    logo_->setObjectName("Logo");
    logo_->setGeometry(58, 32, 282, 93);

    // SetText writes into labelText_, so it can run only once the label exists.
    SetText(text);
    checkDoNotPrompt_->setText(checkText);
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm());
    QFont font("Avenir LT Com");
    font.setPixelSize(16);
    font.setStyleStrategy(QFont::PreferAntialias);
    for (QWidget *widget : {static_cast<QWidget *>(okButton_), static_cast<QWidget *>(checkDoNotPrompt_),
                            static_cast<QWidget *>(labelText_)}) {
        widget->setFont(font);
    }
    logo_->Setup(":/images/TWWindow/popup_talvo.png");
    connect(okButton_, &QPushButton::clicked, this, &TWCheckBoxMessage::OnClickOk);
    // Set while the dialog is still hidden: Qt hides a visible window when its flags change, and
    // it then has to be shown again.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // The timer has no QObject parent; the shared pointer alone owns it and deletes it with the
    // dialog.
    autoHide_ = QSharedPointer<QTimer>::create();
    autoHide_->setInterval(kAutoHideMs);
    connect(autoHide_.data(), &QTimer::timeout, this, &TWCheckBoxMessage::OnClickOk);
}

TWCheckBoxMessage::~TWCheckBoxMessage() = default;

void TWCheckBoxMessage::SetText(const QString &text) {
    // replace() edits in place, so it works on a copy. Typed a\r\nb, six characters, becomes four:
    // a, carriage return, line feed, b. GetText returns this converted form.
    QString shown = text;
    labelText_->setText(shown.replace("\\r\\n", "\r\n"));
}

QString TWCheckBoxMessage::GetText() const { return labelText_->text(); }

void TWCheckBoxMessage::SetAutoHide(bool autoHide) {
    if (autoHide) {
        autoHide_->start();
    }
}

void TWCheckBoxMessage::SetAlwaysOnTop(bool onTop) {
    setWindowFlags(onTop ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags());
}

void TWCheckBoxMessage::OnClickOk() {
    // The timer repeats, and close() by itself only hides the dialog, so a timer left running
    // would call this slot again 4000 ms later.
    autoHide_->stop();
    // SettingKey answers with the multiple-shares key for any value but 0, so without this check
    // an operation of 2 would silence the wrong notice.
    if (checkDoNotPrompt_->isChecked() && (operation_ == TWCheckBoxMessageDefs::ScheduledRoomWarning ||
                                           operation_ == TWCheckBoxMessageDefs::MultipleShares)) {
        TWApplication::SetConfig("general", TWCheckBoxMessageDefs::SettingKey(operation_), 0);
    }
    close();
}
