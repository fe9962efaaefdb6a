/*
 * Shows and edits the settings of one room by sending requests and sorting the answers into its
 * fields. UpdateContact stores the room, showEvent sends a get for each setting, and OnResponse
 * routes each answer by its type. A snapshot of the PIN fields is taken as PIN answers arrive; the
 * difference from it, the number of answers still due and a length check together decide whether
 * Save is enabled. Link changes are sent at once, while PIN changes wait for Save. An answered
 * change leads to a fresh fetch as long as the window still holds a room, and closing drops that
 * room first.
 */
#include "source/Rooms/TWRoomDetailsWindow.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Widgets/TWImageButton.h"
#include "source/Widgets/TWIntValidator.h"
#include "source/Requests/TWRequestResponseRoomModeratorPinSetting.h"
#include "source/Requests/TWRequestResponseRoomPinSetting.h"
#include "source/Requests/TWRequestResponseRoomUrlSetting.h"
#include "source/Requests/TWRequestResponseRoomWebcastPinSetting.h"
#include "source/Requests/TWRequestResponseRoomWebcastUrlSetting.h"

namespace {

// Commands of a room setting request.
constexpr int kCommandSet = 0;
constexpr int kCommandRemove = 1;
constexpr int kCommandGet = 2;
constexpr int kMaxPinLength = 10;
// QLineEdit applies its maximum length to setText as well as to typing, so the link fields hold at
// most 128 characters.
constexpr int kMaxLinkLength = 128;
// Applies to PINs that are not empty; an empty field is valid and stands for removing the PIN.
constexpr int kMinPinLength = 3;

QString RoomTr(const char *key) { return QCoreApplication::translate("QTTW", key); }

QFont RoomFont(int pixels, int weight) {
    QFont font("Avenir LT Com");
    font.setPixelSize(pixels);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QLabel *RoomLabel(QWidget *parent, const char *name, int y) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(20, y, 274, 16);
    label->setFont(RoomFont(11, 50));
    return label;
}

// The pin flag decides two things at once: a PIN field is masked and can be typed in, a link field
// is readable but disabled, so that its text comes from ShowLink and ClearControls and not from
// the user.
QLineEdit *RoomEdit(QWidget *parent, const char *name, int y, int width, int maxLength, bool pin) {
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(20, y, width, 30);
    edit->setMaxLength(maxLength);
    edit->setEchoMode(pin ? QLineEdit::Password : QLineEdit::Normal);
    edit->setFont(RoomFont(13, 25));
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit->setStyleSheet("QLineEdit { color: #535353; }");
    edit->setEnabled(pin);
    return edit;
}

// An empty image name means that the button has no picture of its own for that state, as with the
// create and remove buttons. The object name is left unset.
TWImageButton *RoomButton(QWidget *parent, const QString &image, const QString &tapped, const QString &disabled,
                          const QRect &place) {
    auto *button = new TWImageButton(parent);
    button->Setup(image, tapped, disabled);
    button->setGeometry(place);
    button->setCursor(Qt::PointingHandCursor);
    // Without this a click could take the keyboard focus away from the PIN field being edited.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QFrame *Separator(QWidget *parent, const char *name, int y) {
    auto *line = new QFrame(parent);
    line->setObjectName(name);
    line->setGeometry(20, y, 274, 2);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// Builds the widgets first and fills them last: LocalizeUI and ClearControls use the label, field
// and button pointers without a check, so both must stay below the creation of the controls. No
// request goes out from here; that waits for showEvent.
TWRoomDetailsWindow::TWRoomDetailsWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWRoomDetailsWindow");
    setFixedSize(314, 559);
    // Qt::Window keeps this a window of its own although it has a parent, and CustomizeWindowHint
    // turns off the default decorations so that only the listed ones appear.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The selectors match object names, this window's and the content widget's, so renaming either
    // one loses its background.
    setStyleSheet("#TWRoomDetailsWindow, #Content_RoomDetails { background: #fcfcfc; }");
    setWindowTitle("Form");
    auto *content = new QWidget(this);
    content->setObjectName("Content_RoomDetails");
    content->setGeometry(0, 0, 314, 559);

    const QString copyImage = ":/images/btn_copy.png";
    const QString copyTapped = ":/images/btn_copy_tap.png";
    const QString copyDisabled = ":/images/btn_copy_disabled.png";
    const QString shortImage = ":/images/GuestLogin/login_btn_short.png";
    const QString shortTapped = ":/images/GuestLogin/login_btn_short_tap.png";
    const QString shortDisabled = ":/images/GuestLogin/login_btn_short_disabled.png";

    roomPinLabel_ = RoomLabel(content, "LabelRoomDetailsRoomPin", 24);
    roomPinEdit_ = RoomEdit(content, "EditRoomDetailsRoomPin", 44, 274, kMaxPinLength, true);
    roomLinkLabel_ = RoomLabel(content, "LabelRoomDetailsRoomLink", 90);
    roomLinkEdit_ = RoomEdit(content, "EditRoomDetailsRoomLink", 110, 196, kMaxLinkLength, false);
    copyRoomLink_ = RoomButton(content, copyImage, copyTapped, copyDisabled, QRect(222, 110, 72, 30));
    createRoomLink_ = RoomButton(content, ":/images/btn_new.png", "", "", QRect(20, 148, 26, 26));
    removeRoomLink_ = RoomButton(content, ":/images/btn_remove.png", "", "", QRect(54, 148, 26, 26));
    Separator(content, "line_2", 188);
    webcastPinLabel_ = RoomLabel(content, "LabelRoomDetailsWebcastPin", 204);
    webcastPinEdit_ = RoomEdit(content, "EditRoomDetailsWebcastPin", 224, 274, kMaxPinLength, true);
    webcastLinkLabel_ = RoomLabel(content, "labelRoomDetailsWebcastLink", 270);
    webcastLinkEdit_ = RoomEdit(content, "EditRoomDetailsWebcastLink", 290, 196, kMaxLinkLength, false);
    copyWebcastLink_ = RoomButton(content, copyImage, copyTapped, copyDisabled, QRect(222, 290, 72, 30));
    createWebcastLink_ = RoomButton(content, ":/images/btn_new.png", "", "", QRect(20, 328, 26, 26));
    removeWebcastLink_ = RoomButton(content, ":/images/btn_remove.png", "", "", QRect(54, 328, 26, 26));
    Separator(content, "line_3", 368);
    moderatorPinLabel_ = RoomLabel(content, "LabelRoomDetailsModeratorPin", 384);
    moderatorPinEdit_ = RoomEdit(content, "EditRoomDetailsModeratorPin", 404, 274, kMaxPinLength, true);
    Separator(content, "line_4", 454);
    cancelButton_ = RoomButton(content, shortImage, shortTapped, shortDisabled, QRect(20, 496, 133, 34));
    saveButton_ = RoomButton(content, shortImage, shortTapped, shortDisabled, QRect(161, 496, 133, 34));
    for (TWImageButton *copy : {copyRoomLink_, copyWebcastLink_}) {
        copy->setFont(RoomFont(12, 25));
        copy->setFontColor("#2090f0");
    }
    for (TWImageButton *button : {cancelButton_, saveButton_}) {
        button->setFont(RoomFont(15, 25));
    }

    // The empty deleter leaves ownership with the parent object: dropping the last shared pointer
    // does not delete the validator. One validator serves all three PIN fields.
    validator_ = QSharedPointer<TWIntValidator>(new TWIntValidator(this), [](TWIntValidator *) {
        // A child of the window: it goes with the window.
    });
    for (QLineEdit *pin : {roomPinEdit_, webcastPinEdit_, moderatorPinEdit_}) {
        pin->setValidator(validator_.data());
        // textEdited reports typing but not setText or clear, so filling a field from an answer
        // does not pass through OnDataChanged. ShowPin therefore updates the Save button itself.
        connect(pin, &QLineEdit::textEdited, this, &TWRoomDetailsWindow::OnDataChanged);
    }
    connect(createRoomLink_, &TWImageButton::clicked, this, &TWRoomDetailsWindow::OnCreateRoomLink);
    connect(removeRoomLink_, &TWImageButton::clicked, this, &TWRoomDetailsWindow::OnRemoveRoomLink);
    connect(copyRoomLink_, &TWImageButton::clicked, this, &TWRoomDetailsWindow::OnCopyRoomLink);
    connect(createWebcastLink_, &TWImageButton::clicked, this, &TWRoomDetailsWindow::OnCreateWebcastLink);
    connect(removeWebcastLink_, &TWImageButton::clicked, this, &TWRoomDetailsWindow::OnRemoveWebcastLink);
    connect(copyWebcastLink_, &TWImageButton::clicked, this, &TWRoomDetailsWindow::OnCopyWebcastLink);
    connect(cancelButton_, &TWImageButton::clicked, this, &TWRoomDetailsWindow::OnClickedClose);
    connect(saveButton_, &TWImageButton::clicked, this, &TWRoomDetailsWindow::OnSaveClicked);
    LocalizeUI();
    ClearControls();
    roomPinEdit_->setFocus();
}

QMessageBox *TWRoomDetailsWindow::GetOpenMessageBox() const { return messageBox_.data(); }

// Runs while the child widgets still exist, because QWidget deletes its children in its own
// destructor, later than this body. The fields let go of the shared validator before any of them
// is destroyed.
TWRoomDetailsWindow::~TWRoomDetailsWindow() {
    for (QLineEdit *pin : {roomPinEdit_, webcastPinEdit_, moderatorPinEdit_}) {
        pin->setValidator(nullptr);
    }
}

// Called from the constructor, where the virtual call resolves to this version, and again from
// UpdateContact. Tooltips are set separately, on each show.
void TWRoomDetailsWindow::LocalizeUI() {
    roomPinLabel_->setText(RoomTr("APP_STRINGS_UTW_ROOM_PIN"));
    roomLinkLabel_->setText(RoomTr("APP_STRINGS_UTW_ROOM_LINK"));
    webcastPinLabel_->setText(RoomTr("APP_STRINGS_UTW_WEBCAST_PIN"));
    webcastLinkLabel_->setText(RoomTr("APP_STRINGS_UTW_WEBCAST_LINK"));
    moderatorPinLabel_->setText(RoomTr("APP_STRINGS_UTW_MODERATOR_PIN"));
    cancelButton_->setText(RoomTr("APP_STRINGS_CASWB_CANCEL"));
    saveButton_->setText(RoomTr("APP_STRINGS_CASWB_SAVE"));
    copyRoomLink_->setText(RoomTr("APP_STRINGS_UTW_COPY"));
    copyWebcastLink_->setText(RoomTr("APP_STRINGS_UTW_COPY"));
}

void TWRoomDetailsWindow::SetTooltips() {
    copyRoomLink_->setToolTip(RoomTr("APP_STRINGS_UTW_COPY_LINK"));
    copyWebcastLink_->setToolTip(RoomTr("APP_STRINGS_UTW_COPY_LINK"));
    createRoomLink_->setToolTip(RoomTr("APP_STRINGS_UTW_CREATE_NEW"));
    createWebcastLink_->setToolTip(RoomTr("APP_STRINGS_UTW_CREATE_NEW"));
    removeRoomLink_->setToolTip(RoomTr("APP_STRINGS_UTW_REMOVE"));
    removeWebcastLink_->setToolTip(RoomTr("APP_STRINGS_UTW_REMOVE"));
}

// Only stores the room; the values are fetched when the window is shown. The id is compared with
// roomEntityId_ and not with contact_, because that id survives Close and a null contact. Passing
// the same room again keeps what the user has typed, while a different id empties the fields so
// that one room's values never stand under another's name.
void TWRoomDetailsWindow::UpdateContact(TWContact *contact) {
    if (contact == nullptr) {
        ClearControls();
        contact_.reset();
        LocalizeUI();
        return;
    }
    if (contact->entityId != roomEntityId_) {
        ClearControls();
    }
    // The copy is what lets the window keep working whatever happens to the caller's object.
    contact_ = QSharedPointer<TWContact>::create(*contact);
    roomEntityId_ = contact->entityId;
    LocalizeUI();
}

// The comparison is with the translated text, so it depends on the current language. Without a
// controller the stored display name is returned as it is.
QString TWRoomDetailsWindow::RoomDisplayName() const {
    if (contact_ == nullptr) {
        return QString();
    }
    if (contact_->displayName == RoomTr("APP_STRINGS_ROOMDTLS_MY_ROOM") && controller != nullptr) {
        return controller->GetLoggedDisplayName();
    }
    return contact_->displayName;
}

// Allocates the request and hands it to the caller, which passes it on through SendRequest;
// nothing here deletes it afterwards. The default branch builds the moderator PIN request, so a
// new setting type needs its own case or it would be sent as a moderator PIN.
TWRequestResponseRoomSetting *TWRoomDetailsWindow::NewRequest(int type, int command) const {
    TWRequestResponseRoomSetting *request = nullptr;
    switch (type) {
        case TW_REQUEST_TYPE_ROOM_URL_SETTING:
            request = new TWRequestResponseRoomUrlSetting();
            break;
        case TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING:
            request = new TWRequestResponseRoomWebcastUrlSetting();
            break;
        case TW_REQUEST_TYPE_ROOM_PIN:
            request = new TWRequestResponseRoomPinSetting();
            break;
        case TW_REQUEST_TYPE_ROOM_WEBCAST_PIN:
            request = new TWRequestResponseRoomWebcastPinSetting();
            break;
        default:
            request = new TWRequestResponseRoomModeratorPinSetting();
            break;
    }
    request->command = command;
    request->roomEntityId = contact_ != nullptr ? contact_->entityId : QString("");
    return request;
}

// Runs on each show and again after an answered change. The plain title is set before the check
// for a room, so a window without one gets a neutral title and sends nothing.
void TWRoomDetailsWindow::RepaintControls() {
    const QString title = RoomTr("APP_STRINGS_UTW_ROOM_DETAILS_TITLE");
    setWindowTitle(QString("%1").arg(title));
    if (contact_ == nullptr) {
        return;
    }
    setWindowTitle(QString("%1 - %2").arg(title, contact_->displayName));
    const QString name = RoomDisplayName();
    // Until the three PIN values are in, the fields do not hold the room's
    // PINs: a Save then would clear PINs the room has. (Set first: an answer
    // may come back before the requests are all out.)
    pinAnswersPending_ = 3;
    UpdateSaveButton();
    // Five requests go out but just the three PIN answers are counted, so a slow link answer does
    // not hold back Save. The order of sending does not matter, since OnResponse tells the answers
    // apart by type.
    for (int type : {TW_REQUEST_TYPE_ROOM_URL_SETTING, TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING,
                     TW_REQUEST_TYPE_ROOM_PIN, TW_REQUEST_TYPE_ROOM_MODERATOR_PIN, TW_REQUEST_TYPE_ROOM_WEBCAST_PIN}) {
        TWRequestResponseRoomSetting *get = NewRequest(type, kCommandGet);
        get->roomDisplayName = name;
        emit SendRequest(get);
    }
}

// Resets the fields and switches off the buttons that need an existing link; the create buttons
// are not touched. ShowLink turns remove and copy on again when a link arrives.
void TWRoomDetailsWindow::ClearControls() {
    for (QLineEdit *edit : {roomPinEdit_, roomLinkEdit_, webcastPinEdit_, webcastLinkEdit_, moderatorPinEdit_}) {
        edit->clear();
    }
    for (TWImageButton *button : {removeRoomLink_, copyRoomLink_, removeWebcastLink_, copyWebcastLink_}) {
        button->setEnabled(false);
    }
}

// Fetching at every show means that changes made elsewhere since the last one become visible.
void TWRoomDetailsWindow::showEvent(QShowEvent *event) {
    TWControlledWindowWidget::showEvent(event);
    SetTooltips();
    RepaintControls();
}

// Hiding empties the fields, so no PIN text stays behind in the hidden window. Anything that still
// needs the typed values must read them before the window closes.
void TWRoomDetailsWindow::hideEvent(QHideEvent *event) {
    TWControlledWindowWidget::hideEvent(event);
    ClearControls();
}

// A readable string and not a digest: with 1234 typed as the room PIN, no moderator PIN and a
// masked webcast PIN it gives "RoomPin=1234;ModeratorPin=;WebcastPin=@@@@;". It contains the typed
// PINs, so it should not be logged. Each value is inserted into its own piece, so text from one
// field can't act as a marker for the next.
QString TWRoomDetailsWindow::GetConfigurationHashKey() const {
    return QString("RoomPin=%1;").arg(roomPinEdit_->text()) +
           QString("ModeratorPin=%1;").arg(moderatorPinEdit_->text()) +
           QString("WebcastPin=%1;").arg(webcastPinEdit_->text());
}

// Compares contents and not a changed flag, so typing a PIN and then restoring the fetched text
// counts as no change.
bool TWRoomDetailsWindow::IsSomethingUncommitted() const { return GetConfigurationHashKey() != configurationHashKey_; }

void TWRoomDetailsWindow::UpdateCurrentHashMap() { configurationHashKey_ = GetConfigurationHashKey(); }

// Two characters in a field make the whole form invalid, three pass, and none passes as well
// because it asks for removal. The upper limit needs no test here, as the fields enforce it.
bool TWRoomDetailsWindow::IsDataValid() const {
    for (const QLineEdit *pin : {roomPinEdit_, moderatorPinEdit_, webcastPinEdit_}) {
        const int length = pin->text().size();
        if (length != 0 && length < kMinPinLength) {
            return false;
        }
    }
    return true;
}

// Decides what Save may send. "@@@@" gives false and is skipped, "1234" and "12@4" give true, and
// an empty text gives true because clearing a field is a real choice.
bool TWRoomDetailsWindow::DoesControlHaveRealValue(const QString &text) {
    if (text.isEmpty()) {
        return true;
    }
    for (const QChar c : text) {
        if (c != '@') {
            return true;
        }
    }
    return false;
}

// All three conditions are needed. With a fetched "@@@@", replacing it by 12 is a change but too
// short, so Save stays off; 123 turns it on, provided that no PIN answer is outstanding.
void TWRoomDetailsWindow::UpdateSaveButton() {
    saveButton_->setEnabled(pinAnswersPending_ == 0 && IsSomethingUncommitted() && IsDataValid());
}

void TWRoomDetailsWindow::OnDataChanged() { UpdateSaveButton(); }

// An empty value means that the room has no such link, so there is nothing to remove or copy and
// both buttons go off.
void TWRoomDetailsWindow::ShowLink(QLineEdit *edit, TWImageButton *remove, TWImageButton *copy, const QString &value) {
    edit->setText(value);
    remove->setEnabled(!value.isEmpty());
    copy->setEnabled(!value.isEmpty());
}

void TWRoomDetailsWindow::ShowPin(QLineEdit *edit, const QString &value) {
    // The placeholder is no number: the validator would refuse it.
    edit->setValidator(nullptr);
    edit->setText(value.left(kMaxPinLength));
    edit->setValidator(validator_.data());
    // The snapshot has to follow setText; taken earlier, the value just fetched would itself look
    // like an edit by the user.
    UpdateCurrentHashMap();
    // Counts 3, 2, 1, 0 as the answers arrive. The guard stops a surplus answer from making the
    // count negative, after which the test for zero in UpdateSaveButton would fail.
    if (pinAnswersPending_ > 0) {
        --pinAnswersPending_;
    }
    UpdateSaveButton();
}

// Takes ownership of the answer, so a new path out of this method must delete it too. The cast
// yields null for other kinds of answer as well as for a null pointer, and deleting null does
// nothing.
void TWRoomDetailsWindow::OnResponse(TWRequestResponse *response) {
    auto *setting = qobject_cast<TWRequestResponseRoomSetting *>(response);
    if (setting == nullptr) {
        delete response;
        return;
    }
    const int type = setting->GetRequestType();
    const bool get = setting->command == kCommandGet;
    switch (type) {
        case TW_REQUEST_TYPE_ROOM_URL_SETTING:
        case TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING: {
            // The answer to a create or remove is not displayed directly. A new fetch follows, and
            // its get answer brings the link into the field through ShowLink.
            if (!get) {
                RepaintControls();
                break;
            }
            const bool room = type == TW_REQUEST_TYPE_ROOM_URL_SETTING;
            ShowLink(room ? roomLinkEdit_ : webcastLinkEdit_, room ? removeRoomLink_ : removeWebcastLink_,
                     room ? copyRoomLink_ : copyWebcastLink_, setting->value);
            break;
        }
        case TW_REQUEST_TYPE_ROOM_PIN:
        case TW_REQUEST_TYPE_ROOM_MODERATOR_PIN:
        case TW_REQUEST_TYPE_ROOM_WEBCAST_PIN: {
            if (get) {
                QLineEdit *edit = type == TW_REQUEST_TYPE_ROOM_PIN             ? roomPinEdit_
                                  : type == TW_REQUEST_TYPE_ROOM_MODERATOR_PIN ? moderatorPinEdit_
                                                                               : webcastPinEdit_;
                ShowPin(edit, setting->value);
                break;
            }
            if (setting->command == kCommandSet && setting->GetErrorSubcode() != 0) {
                TW_LOG(TW_LOG_WARNING, QString("The portal refused a PIN of room %1").arg(setting->roomEntityId));
                // The pointer is a QPointer that becomes null when the box is destroyed, so a
                // non-null value means that an earlier box still exists. deleteLater puts off the
                // deletion until control is back in the event loop, in case that box is still
                // handling an event.
                if (messageBox_ != nullptr) {
                    messageBox_->deleteLater();
                }
                messageBox_ = new QMessageBox(QMessageBox::Warning, windowTitle(), RoomTr("APP_STRINGS_UTW_INVALID_PIN"),
                                              QMessageBox::Ok, this);
                messageBox_->setAttribute(Qt::WA_DeleteOnClose);
                // open() returns at once, so the refresh and the deletion of the answer below do
                // not wait for the user.
                messageBox_->open();
            }
            // Runs for accepted and refused changes alike, so that the fields go back to what the
            // portal holds. After Save the room has normally been dropped by Close, and then this
            // call goes no further than the title.
            RepaintControls();
            break;
        }
        default:
            break;
    }
    delete response;
}

// Must run before Close, because NewRequest reads the room's id from contact_ and hiding the
// window empties the fields. Fields holding "1234", nothing and "@@@@" lead to a set, a remove and
// no request at all.
void TWRoomDetailsWindow::SendUpdateRequest() {
    const struct {
        int type;
        QLineEdit *edit;
    } pins[] = {{TW_REQUEST_TYPE_ROOM_PIN, roomPinEdit_},
                {TW_REQUEST_TYPE_ROOM_MODERATOR_PIN, moderatorPinEdit_},
                {TW_REQUEST_TYPE_ROOM_WEBCAST_PIN, webcastPinEdit_}};
    for (const auto &pin : pins) {
        const QString text = pin.edit->text();
        // Sending the mask would make the run of "@" the new PIN.
        if (!DoesControlHaveRealValue(text)) {
            continue;
        }
        TWRequestResponseRoomSetting *request = NewRequest(pin.type, text.isEmpty() ? kCommandRemove : kCommandSet);
        request->value = text.isEmpty() ? QString() : text;
        emit SendRequest(request);
    }
}

// The slot is public and can be called without a click, so the enabled state is tested again here.
// It carries the rules for pending answers, changes and length.
void TWRoomDetailsWindow::OnSaveClicked() {
    if (!saveButton_->isEnabled()) {
        return;
    }
    SendUpdateRequest();
    Close();
}

void TWRoomDetailsWindow::OnClickedClose() { Close(); }

// The room goes before the window closes, so answers arriving later find no contact and do not
// start a new fetch. roomEntityId_ stays, for the comparison in UpdateContact.
void TWRoomDetailsWindow::Close() {
    contact_.reset();
    close();
}

// Also reached from a confirmation box that may outlive the room, hence the check.
void TWRoomDetailsWindow::SendLinkRequest(int type, int command) {
    if (contact_ == nullptr) {
        return;
    }
    TWRequestResponseRoomSetting *request = NewRequest(type, command);
    request->roomDisplayName = RoomDisplayName();
    emit SendRequest(request);
}

// No value is given with the set command; the new link is read back by the fetch that follows the
// answer.
void TWRoomDetailsWindow::OnCreateRoomLink() { SendLinkRequest(TW_REQUEST_TYPE_ROOM_URL_SETTING, kCommandSet); }

void TWRoomDetailsWindow::OnCreateWebcastLink() {
    SendLinkRequest(TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING, kCommandSet);
}

// Asks first and sends from the finished handler, since open() does not block. The box shares
// messageBox_ with the notice about a refused PIN, so each new box replaces the one before it.
void TWRoomDetailsWindow::ConfirmRemoval(int type) {
    if (messageBox_ != nullptr) {
        messageBox_->deleteLater();
    }
    messageBox_ = new QMessageBox(QMessageBox::Question, windowTitle(), RoomTr("APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE"),
                                  QMessageBox::Yes | QMessageBox::No, this);
    messageBox_->setAttribute(Qt::WA_DeleteOnClose);
    QMessageBox *box = messageBox_.data();
    // The handler captures its own box because messageBox_ may point to a newer one by then. With
    // this window as the context object, the connection ends when the window is destroyed. Any
    // result but Yes, including dismissing the box, sends nothing.
    connect(box, &QMessageBox::finished, this, [this, box, type](int) {
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes) {
            SendLinkRequest(type, kCommandRemove);
        }
    });
    box->open();
}

void TWRoomDetailsWindow::OnRemoveRoomLink() { ConfirmRemoval(TW_REQUEST_TYPE_ROOM_URL_SETTING); }

void TWRoomDetailsWindow::OnRemoveWebcastLink() { ConfirmRemoval(TW_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING); }

// Copies the text as displayed. The copy button is off while the field is empty, so a click does
// not overwrite the clipboard with nothing.
void TWRoomDetailsWindow::OnCopyRoomLink() { QGuiApplication::clipboard()->setText(roomLinkEdit_->text()); }

void TWRoomDetailsWindow::OnCopyWebcastLink() { QGuiApplication::clipboard()->setText(webcastLinkEdit_->text()); }

// Compares ids and not pointers, because contact_ is the window's own copy and never the caller's
// object. For the same room nothing happens, and unsaved typing stays in place.
void TWRoomDetailsWindow::OnRefreshContact(TWContact *contact) {
    if (contact == nullptr || contact_ == nullptr || contact->entityId != contact_->entityId) {
        Close();
    }
}
