/*
 * Builds the room PIN prompt and passes one join request back and forth with its receiver. Init
 * takes the request and shows why a PIN is needed; OnOk or closeEvent sets its mode and emits it
 * through SendRequest. The pointer request_ marks ownership: while it is set, this window must
 * send or delete the request, and it is cleared before each emit. OnOk does not close the window,
 * so a refused PIN can come back through Init into the same prompt.
 */
#include "source/Rooms/TWContactPinEntryWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/Login/TWLoginScreenReturnKeyHandler.h"
#include "source/Requests/TWRequestResponseCallJoinInvite.h"

namespace {

QString Tr(const char *key) { return QCoreApplication::translate("QTTW", key); }

// Does no escaping, so pass only the program's own texts, and show the result in a rich text
// label.
QString Red(const QString &text) { return "<span style=\"color:red\">" + text + "</span>"; }

}  // namespace

TWContactPinEntryWindow::TWContactPinEntryWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWContactPinEntryWindow");
    setWindowTitle(Tr("APP_STRINGS_ZOV_ROOM_PIN_REQUIRED"));
    setFixedSize(374, 210);

    auto *logo = new QLabel(this);
    logo->setObjectName("Logo80x80");
    logo->setFixedSize(80, 80);
    logo->setPixmap(QPixmap(":/images/TWWindow/logo80x80.png").scaled(logo->size(), Qt::KeepAspectRatio,
                                                                       Qt::SmoothTransformation));
    pinMessageLabel_ = new QLabel(this);
    pinMessageLabel_->setObjectName("pinMessageLabel");
    pinMessageLabel_->setWordWrap(true);
    // Rich text is set explicitly because Init puts strong tags around the room name.
    pinMessageLabel_->setTextFormat(Qt::RichText);
    pinMessageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    roomPinLabel_ = new QLabel(Tr("APP_STRINGS_ZOV_ROOM_PIN"), this);
    roomPinLabel_->setObjectName("roomPinLabel");
    roomPinLabel_->setTextFormat(Qt::RichText);
    lineEdit_ = new QLineEdit(this);
    lineEdit_->setObjectName("lineEdit");
    lineEdit_->setMaxLength(15);
    lineEdit_->setEchoMode(QLineEdit::Password);
    lineEdit_->setMaximumWidth(171);
    cancelButton_ = new QPushButton(Tr("APP_STRINGS_PDB_CANCEL"), this);
    cancelButton_->setObjectName("cancelButton");
    okButton_ = new QPushButton(Tr("APP_STRINGS_CDB_OK"), this);
    okButton_->setObjectName("okButton");
    for (QPushButton *button : {cancelButton_, okButton_}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumSize(129, 33);
        button->setAutoDefault(false);
    }

    auto *text = new QVBoxLayout();
    text->addWidget(pinMessageLabel_, 1);
    text->addWidget(roomPinLabel_);
    text->addWidget(lineEdit_);
    auto *top = new QHBoxLayout();
    top->setSpacing(16);
    top->addWidget(logo, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 22, 20, 8);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    // Return in the field is taken here (and not passed on).
    returnKeyHandler_ = new TWLoginScreenReturnKeyHandler(this);
    lineEdit_->installEventFilter(returnKeyHandler_);
    connect(returnKeyHandler_, &TWLoginScreenReturnKeyHandler::ReturnKeyPressed, this,
            &TWContactPinEntryWindow::OnReturnKeyPressed);
    connect(okButton_, &QPushButton::clicked, this, &TWContactPinEntryWindow::OnOk);
    connect(cancelButton_, &QPushButton::clicked, this, &TWContactPinEntryWindow::OnCancel);
}

// A request still held was never answered: nobody else has it.
TWContactPinEntryWindow::~TWContactPinEntryWindow() { delete request_; }

QString TWContactPinEntryWindow::GetMessageText() const { return pinMessageLabel_->text(); }

// Returns the label's source text, so an error comes back with its red span markup, not as the
// bare words.
QString TWContactPinEntryWindow::GetPinLabelText() const { return roomPinLabel_->text(); }

void TWContactPinEntryWindow::Init(TWRequestResponseCallJoinInvite *request) {
    // A prompt left unanswered for another join: its request goes with it.
    if (request_ != nullptr && request_ != request) {
        delete request_;
    }
    // The same request may come back while still held; the test above keeps it from being deleted
    // and then used.
    request_ = request;
    lineEdit_->clear();
    lineEdit_->setCursorPosition(0);
    // Undoes what OnOk left behind, so closing the reused window counts as a cancel again and OK
    // can be pressed.
    closingReason_ = 0;
    okButton_->setEnabled(true);
    // A null request still drops the held one and empties the field, but the labels keep their
    // earlier text.
    if (request == nullptr) {
        return;
    }
    // The room's name comes from the portal: shown as text, in bold.
    pinMessageLabel_->setText(
        Tr("APP_STRINGS_ZOV_ROOM_PIN_JOINING").arg("<strong>", request->contactDisplayName.toHtmlEscaped(), "</strong>"));
    roomPinLabel_->setText(Tr("APP_STRINGS_ZOV_ROOM_PIN"));
    // Any reason other than 1, 2 or 3 keeps the plain PIN label set just above.
    switch (request->failureReason) {
        case 1:
            roomPinLabel_->setText(Red(Tr("APP_STRINGS_ZOV_ROOM_PIN_GENERAL_ERROR")));
            break;
        case 2:
            // Reason 2 covers both the first request for a PIN and a wrong one. With askedRoom_
            // empty the label goes blank and the room is remembered; when reason 2 comes again,
            // the wrong-PIN text appears.
            roomPinLabel_->setText(Red(askedRoom_.isEmpty() ? QString() : Tr("APP_STRINGS_ZOV_ROOM_PIN_WRONG_PIN")));
            askedRoom_ = request->contactEntityId;
            break;
        case 3:
            roomPinLabel_->setText(Red(Tr("APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED")));
            break;
        default:
            break;
    }
    lineEdit_->setFocus();
}

void TWContactPinEntryWindow::OnOk() {
    if (request_ == nullptr) {
        return;
    }
    okButton_->setEnabled(false);
    closingReason_ = 1;
    request_->mode = kJoinWithPin;
    request_->roomPin = lineEdit_->text();
    // The request is the receiver's now (the bridge deletes it once
    // answered): a second Return sends nothing; a wrong-PIN answer brings
    // it back through Init.
    TWRequestResponseCallJoinInvite *request = request_;
    // Cleared before the emit because a directly connected receiver may run at once, and may
    // delete the request or call Init with it.
    request_ = nullptr;
    emit SendRequest(request);
}

void TWContactPinEntryWindow::OnReturnKeyPressed() {
    // Return on an empty field does nothing, whereas a click on OK sends even an empty PIN.
    if (!lineEdit_->text().isEmpty()) {
        OnOk();
    }
}

void TWContactPinEntryWindow::OnCancel() {
    // Forgets the asked room, so a later reason 2 counts as a first request again.
    ClearErrors();
    closingReason_ = 2;
    // The cancelled request is not sent here but in closeEvent, which the window's own close
    // control reaches too.
    close();
}

void TWContactPinEntryWindow::ClearErrors() { askedRoom_.clear(); }

void TWContactPinEntryWindow::closeEvent(QCloseEvent *event) {
    // After OK request_ is already null, so closing sends nothing more; with reason 0 or 2 a held
    // request goes back as cancelled.
    if (closingReason_ != 1 && request_ != nullptr) {
        TWRequestResponseCallJoinInvite *request = request_;
        // Sent once: the request is the receiver's now.
        request_ = nullptr;
        request->mode = kCancelPin;
        emit SendRequest(request);
    }
    TWControlledWindowWidget::closeEvent(event);
    // Accepted after the base has run, so the window closes even if the base ignored the event.
    event->accept();
}
