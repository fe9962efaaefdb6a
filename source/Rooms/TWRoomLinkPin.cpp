/*
 * Prompts for a room PIN and turns it into a new join request, sent through the SendRequest
 * signal. SetFields stores the link and picks the wording, showEvent empties the field, and
 * OnTextEdited enables Done while there is text. Done and Enter both end in OnJoin, which builds a
 * guest or a user request from the stored fields. The flag freshAttempt_ carries over from one
 * prompt to the next: OnJoin and OnClose clear it, so the next SetFields shows the red text unless
 * SetFreshLinkAttempt(true) is called first.
 */
#include "source/Rooms/TWRoomLinkPin.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Login/TWFancyGuestPlaceHolderLineEdit.h"
#include "source/Widgets/TWImageButton.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"

namespace {

constexpr int kMaxPinLength = 15;

// A key without a translation comes back unchanged, so the key itself would show on screen.
QString PinTr(const char *key) { return QCoreApplication::translate("QTTW", key); }

QFont PinFont() {
    QFont font("Avenir LT Com", 18, 25);
    // Replaces the point size given to the constructor, so the text is 18 pixels high whatever the
    // screen's DPI, matching the fixed pixel layout.
    font.setPixelSize(18);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

TWImageButton *PinButton(QWidget *parent, const QRect &place) {
    auto *button = new TWImageButton(parent);
    button->Setup(":/images/GuestLogin/login_btn_short.png", ":/images/GuestLogin/login_btn_short_tap.png",
                  ":/images/GuestLogin/login_btn_short_disabled.png");
    button->setGeometry(place);
    // A click on the button leaves the keyboard focus in the PIN field.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(PinFont());
    return button;
}

QString PinLog(const char *text, bool flag) { return QString(text).arg(flag ? 1 : 0); }

}  // namespace

TWRoomLinkPin::TWRoomLinkPin(QWidget *parent, TWController *controller) : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWRoomLinkPin");
    // Children sit at fixed coordinates, so this size and theirs must change together: the label
    // takes 10 + 335 + 10 = 355 across, and the buttons end at 100 + 34 = 134 of the 155 down.
    setFixedSize(355, 155);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    auto *layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(this);
    content->setObjectName("Content_GuestLogin");
    content->setMinimumSize(0, 0);
    content->setMaximumSize(5000, 5000);
    // The selector names the object, so the background stays off the child widgets; it must match
    // the object name set above.
    content->setStyleSheet("#Content_GuestLogin {\nbackground: #fcfcfc;\n}");
    layout->addWidget(content);

    pinLabel_ = new QLabel(content);
    pinLabel_->setObjectName("pinLabel");
    // The width of the window: the wrong-PIN text fits on one line.
    pinLabel_->setGeometry(10, 10, 335, 33);
    pinLabel_->setTextFormat(Qt::AutoText);
    pinLabel_->setAlignment(Qt::AlignCenter);
    pinLabel_->setWordWrap(true);
    pinLabel_->setFont(PinFont());
    pinEdit_ = new TWFancyGuestPlaceHolderLineEdit(content);
    pinEdit_->setObjectName("pinEdit");
    pinEdit_->setGeometry(40, 50, 274, 37);
    pinEdit_->setMaxLength(kMaxPinLength);
    pinEdit_->setEchoMode(QLineEdit::Password);
    pinEdit_->setStyleSheet("QLineEdit {color : #535353; }");
    pinEdit_->SetPlaceHolderLabelActive(true);
    pinEdit_->setPlaceholderText(PinTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_ROOM_PIN_PLACEHOLDER"));
    pinEdit_->setFont(PinFont());

    cancelButton_ = PinButton(content, QRect(30, 100, 133, 34));
    cancelButton_->setText(PinTr("APP_STRINGS_CASWB_CANCEL"));
    doneButton_ = PinButton(content, QRect(190, 100, 133, 34));
    doneButton_->setText(PinTr("APP_STRINGS_UTW_ROOM_LINK_DONE_BUTTON"));
    doneButton_->setEnabled(false);
    connect(cancelButton_, &TWImageButton::clicked, this, &TWRoomLinkPin::OnClose);
    connect(doneButton_, &TWImageButton::clicked, this, &TWRoomLinkPin::OnJoin);
    connect(pinEdit_, &QLineEdit::textEdited, this, &TWRoomLinkPin::OnTextEdited);
    connect(pinEdit_, &QLineEdit::returnPressed, this, &TWRoomLinkPin::OnPressedEnter);

    persistBounds = false;
    // Needs pinLabel_ to exist, and comes before the title below because it sets a title of its
    // own. SetFields later puts the portal there.
    LocalizeUI();
    setWindowTitle("Talvo");
}

TWRoomLinkPin::~TWRoomLinkPin() = default;

void TWRoomLinkPin::LocalizeUI() {
    setWindowTitle("Form");
    pinLabel_->setText(PinTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_ROOM_PIN"));
}

// Setting focus on a widget that already has it sends no focus event, so the focus goes to Cancel
// and back. Cancel accepts focus just for this hop and then returns to NoFocus, as PinButton set
// it.
void TWRoomLinkPin::RefocusPinEdit() {
    cancelButton_->setFocusPolicy(Qt::StrongFocus);
    cancelButton_->setFocus();
    pinEdit_->setFocus();
    cancelButton_->setFocusPolicy(Qt::NoFocus);
}

void TWRoomLinkPin::SetFields(const QString &portal, const QString &roomKey, const QString &joinName, bool isGuest,
                              TWWindowWidget *) {
    portal_ = portal;
    roomKey_ = roomKey;
    joinName_ = joinName;
    isGuest_ = isGuest;
    // Example: the first prompt is plain, Done clears the flag, and if the PIN is refused the next
    // call lands in the red branch.
    if (freshAttempt_) {
        pinLabel_->setText(PinTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_ROOM_PIN"));
        pinLabel_->setStyleSheet("");
    } else {
        pinLabel_->setText(PinTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_ROOM_PIN_AGAIN"));
        pinLabel_->setStyleSheet("color: red;");
        RefocusPinEdit();
        // Makes the next keystroke restore the field's look in OnTextEdited. The label stays red
        // until SetFields runs again.
        errorShown_ = true;
        Shake(0);
    }
    setWindowTitle(portal);
}

void TWRoomLinkPin::showEvent(QShowEvent *event) {
    TWControlledWindowWidget::showEvent(event);
    MoveToDesktopCenter();
    pinEdit_->setFocus();
    pinEdit_->clear();
    // clear() does not emit textEdited, so OnTextEdited will not run and Done has to be disabled
    // by hand.
    doneButton_->setEnabled(false);
}

void TWRoomLinkPin::OnTextEdited(const QString &) {
    // Runs for the first keystroke after a refused PIN only, as the flag is dropped at the end of
    // the block.
    if (errorShown_) {
        pinEdit_->setStyleSheet(
            "QLineEdit {color : #535353;border-image: url(:/images/GuestLogin/login_guest_input.png) 5 5 5 5 stretch "
            "stretch;}");
        // Unpolish and polish make the style apply the new sheet to the field afresh.
        style()->unpolish(pinEdit_);
        style()->polish(pinEdit_);
        RefocusPinEdit();
        errorShown_ = false;
    }
    if (!pinEdit_->text().isEmpty() && pinEdit_->hasFocus()) {
        pinEdit_->OnFocusOutTimerTick();
    }
    doneButton_->setEnabled(!pinEdit_->text().isEmpty());
}

void TWRoomLinkPin::OnPressedEnter() {
    // Enter reaches this slot even while Done is disabled, so the empty case is checked here too.
    if (!pinEdit_->text().isEmpty()) {
        OnJoin();
    }
}

void TWRoomLinkPin::OnJoin() {
    if (pinEdit_->text().isEmpty()) {
        return;
    }
    // Cleared before sending, so a prompt that comes back for this join counts as a repeat.
    freshAttempt_ = false;
    // Without a controller the join goes out with no sharing and nothing muted.
    TWController::JoinPreferences choices{false, false, false, false};
    if (controller != nullptr) {
        choices = controller->GetJoinPreferences();
    }
    TWRequestResponse *join = nullptr;
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
    // joinName_ fills a different field in each kind of request: guestName for a guest, userName
    // for a user.
    if (isGuest_) {
        auto *guest = new TWRequestResponseJoinLinkAsGuest();
        guest->portalAddress = portal_;
        guest->roomKey = roomKey_;
        guest->guestName = joinName_;
        guest->roomPin = pinEdit_->text();
        guest->versionChecked = true;
        guest->instantShare = choices.instantShare;
        guest->muteCamera = muteCamera = choices.muteCamera;
        guest->muteMicrophone = muteMicrophone = choices.muteMicrophone;
        guest->muteSpeaker = muteSpeaker = choices.muteSpeaker;
        join = guest;
    } else {
        auto *user = new TWRequestResponseJoinLinkAsUser();
        user->portalAddress = portal_;
        user->roomKey = roomKey_;
        user->roomPin = pinEdit_->text();
        user->userName = joinName_;
        // The user is signed in already, so this join asks for no sign-in of its own.
        user->signInFirst = false;
        user->samlUser = false;
        user->instantShare = choices.instantShare;
        user->muteCamera = muteCamera = choices.muteCamera;
        user->muteMicrophone = muteMicrophone = choices.muteMicrophone;
        user->muteSpeaker = muteSpeaker = choices.muteSpeaker;
        join = user;
    }
    TW_LOG(TW_LOG_INFO, PinLog("muteCamera when sending pin=%1", muteCamera));
    TW_LOG(TW_LOG_INFO, PinLog("muteMicrophone =%1", muteMicrophone));
    TW_LOG(TW_LOG_INFO, PinLog("muteSpeaker =%1", muteSpeaker));
    // The request is handed over by pointer; this method neither keeps nor deletes it. The field's
    // text was read into it above, so clearing afterwards loses nothing.
    emit SendRequest(join);
    // The PIN is not kept once sent.
    pinEdit_->clear();
    close();
}

void TWRoomLinkPin::OnClose() {
    freshAttempt_ = false;
    // Only a guest link sends a request on Cancel, one with just its action set; for a user link
    // the window simply closes.
    if (isGuest_) {
        auto *cancel = new TWRequestResponseJoinLinkAsGuest();
        cancel->action = 1;
        emit SendRequest(cancel);
    }
    pinEdit_->clear();
    close();
}
