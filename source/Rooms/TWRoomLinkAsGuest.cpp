/*
 * Collects what is needed to join a room from a link, emits it as a single join request and
 * closes. SetFields supplies the portal, room key and known names before the window is shown, and
 * showEvent then arranges the controls. Three flags steer this: alreadyLoggedIn_ hides the input
 * fields, userMode_ chooses between a guest name and a name with password, and authFailed_ asks
 * for one showing with an error message. Join turns the same flags into a guest or a user request.
 * The mute choices are read from the configuration, can be changed here and travel with either
 * request.
 */
#include "source/Rooms/TWRoomLinkAsGuest.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QStyle>
#include <QUrl>

#include "source/Application/TWApplication.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Login/TWFancyGuestPlaceHolderLineEdit.h"
#include "source/Login/TWGuestLoginButton.h"
#include "source/Widgets/TWImageButton.h"
#include "source/Widgets/TWImageWidget.h"
#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/linux/TWMacLaunchURL.h"

namespace {

constexpr int kMaxFieldLength = 64;
const QRect kWelcomePlace(70, 145, 181, 55);
const QRect kWelcomeErrorPlace(45, 145, 255, 55);
// Wider than the 330 pixel window on purpose: from -90 with a width of 511 its middle lies at
// about 165, half the window's width, so the centred text appears centred in the window.
const QRect kPromptPlace(-90, 175, 511, 55);
// Guest mode shows the name in the lower slot alone. User mode moves the name to the upper slot
// and puts the password in the lower one.
const QRect kUpperField(30, 225, 274, 37);
const QRect kLowerField(30, 275, 274, 37);
// Lies wholly outside the window: its right edge is at -400 + 274 = -126. The password field
// slides in from here and back out to it.
const QRect kParkedPassword(-400, 275, 274, 37);
const QRect kConnectPlace(30, 325, 273, 34);
// Higher up than the usual place, in the space left free when the input fields are hidden.
const QRect kConnectSignedInPlace(30, 230, 273, 34);
const char *const kFieldStyle = "QLineEdit {color : #535353; }";
const char *const kWelcomeStyle = "QLabel {color : #535353; }";
const char *const kMuteImages = ":images/FavoritesWindow-4-2014/PopoverMute/";

QString LinkTr(const char *key) { return QCoreApplication::translate("QTTW", key); }

// The 15 in the constructor is a point size that setPixelSize replaces; the weight of 25 stays in
// force.
QFont LinkFont(int pixels) {
    QFont font("Avenir LT Com", 15, 25);
    font.setPixelSize(pixels);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The group is the parent of the animation, so deleting the group frees it too. Equal start and
// end rectangles are allowed and simply hold the widget at that place for the duration.
QPropertyAnimation *Slide(QWidget *widget, int ms, const QRect &from, const QRect &to, QObject *group) {
    auto *slide = new QPropertyAnimation(widget, "geometry", group);
    slide->setDuration(ms);
    slide->setEasingCurve(QEasingCurve::Linear);
    slide->setStartValue(from);
    slide->setEndValue(to);
    return slide;
}

}  // namespace

// Creates the controls in their guest arrangement. LocalizeUI and ShowMuteButtons come last: the
// first writes to labels that must exist already, and the second loads the stored mute settings
// and creates the three mute buttons.
TWRoomLinkAsGuest::TWRoomLinkAsGuest(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWRoomLinkAsGuest");
    setFixedSize(330, 530);
    setStyleSheet("#Content_GuestLogin {\nbackground: #fcfcfc;\n}");
    auto *layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(this);
    content->setObjectName("Content_GuestLogin");
    content->setFixedSize(330, 530);
    layout->addWidget(content);

    welcomeLabel_ = new QLabel(content);
    welcomeLabel_->setObjectName("LabelWelcome");
    welcomeLabel_->setGeometry(kWelcomePlace);
    promptLabel_ = new QLabel(content);
    promptLabel_->setObjectName("LabelEnterYourName");
    promptLabel_->setGeometry(kPromptPlace);
    for (QLabel *label : {welcomeLabel_, promptLabel_}) {
        label->setTextFormat(Qt::AutoText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(LinkFont(15));
    }
    welcomeLabel_->setStyleSheet(kWelcomeStyle);
    promptLabel_->setStyleSheet("QLabel {color : #535353; background: rgba(255, 255, 0, 5);padding:0; margin:0; }");
    usernameEdit_ = new TWFancyGuestPlaceHolderLineEdit(content);
    usernameEdit_->setObjectName("usernameEdit");
    usernameEdit_->setGeometry(kLowerField);
    passwordEdit_ = new TWFancyGuestPlaceHolderLineEdit(content);
    passwordEdit_->setObjectName("passwordEdit");
    passwordEdit_->setEchoMode(QLineEdit::Password);
    for (TWFancyGuestPlaceHolderLineEdit *field : {usernameEdit_, passwordEdit_}) {
        field->setMaxLength(kMaxFieldLength);
        field->setFont(LinkFont(15));
        field->setStyleSheet(kFieldStyle);
        // Both slots react to typing and run in the order in which they are connected, the Connect
        // button first. setText does not emit textEdited, so code that fills a field has to update
        // the button itself.
        connect(field, &QLineEdit::textEdited, this, &TWRoomLinkAsGuest::OnDataChanged);
        connect(field, &QLineEdit::textEdited, this, &TWRoomLinkAsGuest::OnTextEdited);
        connect(field, &QLineEdit::returnPressed, this, &TWRoomLinkAsGuest::OnPressedEnter);
    }
    setTabOrder(usernameEdit_, passwordEdit_);
    loginModesLabel_ = new QLabel(content);
    loginModesLabel_->setObjectName("LoginModes");
    loginModesLabel_->setGeometry(15, 475, 311, 41);
    loginModesLabel_->setTextFormat(Qt::AutoText);
    loginModesLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);

    setWindowTitle("Talvo");
    // Adds to the existing flags instead of replacing them. Changing flags hides a widget that is
    // already visible, so this belongs before the first show.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    shareCheckbox_ = new QCheckBox(LinkTr("APP_STRINGS_UTW_SHARE_SCREEN_UPON_CONNECTION"), this);
    shareCheckbox_->setObjectName("ShareScreenCheckbox");
    QFont shareFont = LinkFont(16);
    shareFont.setWeight(QFont::Thin);
    shareCheckbox_->setFont(shareFont);
    shareCheckbox_->setGeometry(30, 410, 273, 27);
    // clicked comes from the user's action and not from setChecked, so ticking the box in code
    // would not change the mute choices.
    connect(shareCheckbox_, &QCheckBox::clicked, this, &TWRoomLinkAsGuest::OnShareCheckboxClicked);
    shareCheckbox_->setVisible(TWCustomizationManager::IsStartShareEnabled());

    logo_ = new TWImageWidget(this);
    logo_->Setup(":/images/GuestLogin/talvo_logo_vertical.png");
    logo_->setGeometry(80, 50, 164, 60);
    logo_->show();

    usernameEdit_->setPlaceholderText(LinkTr("APP_STRINGS_EXTERNALLINK_NAME"));
    connectButton_ = new TWGuestLoginButton(this);
    connectButton_->SetButtonText(LinkTr("APP_STRINGS_UTW_CONNECT"));
    connectButton_->setGeometry(kConnectPlace);
    connect(connectButton_, &TWGuestLoginButton::clicked, this, &TWRoomLinkAsGuest::OnJoinClicked);
    connectButton_->SetEnabled(false);
    connectButton_->show();

    // Starts hidden and left of the window, since guest mode comes first. showEvent or the mode
    // switch gives the field its working place.
    passwordEdit_->setGeometry(-400, 10, 354, 54);
    passwordEdit_->setPlaceholderText(LinkTr("APP_STRINGS_LOGIN_PASSWORD"));
    passwordEdit_->hide();
    loginModesLabel_->setFont(LinkFont(12));
    // QLabel opens links itself only when told to. Here a click on the anchor just raises the
    // signal, and the link works as a button for changing the mode.
    connect(loginModesLabel_, &QLabel::linkActivated, this, &TWRoomLinkAsGuest::OnLoginModesChanged);
    LocalizeUI();
    ShowMuteButtons(false);
}

TWRoomLinkAsGuest::~TWRoomLinkAsGuest() = default;

// Sets the guest wording whatever the mode. SetloginModeLabel must run afterwards to bring the
// prompt and the link back in line with userMode_.
void TWRoomLinkAsGuest::LocalizeUI() {
    setWindowTitle("Form");
    promptLabel_->setText(LinkTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_DISPLAY_NAME"));
    welcomeLabel_->setText(LinkTr("APP_STRINGS_UTW_WELCOME"));
    loginModesLabel_->setText(LinkTr("APP_STRINGS_UTW_ALREADY_REGISTERED"));
}

// Keeps the host alone, without scheme, port or path. QUrl finds no host in an address written
// without a scheme, and the result is then empty.
QString TWRoomLinkAsGuest::GetCleanPortalName() const { return QUrl(portal_).host(); }

// Spaces count as input, as nothing is trimmed. The signed-in layout is judged by the name field
// too, although it is hidden there, so that field must have been filled, as SetFields does with
// the display name.
bool TWRoomLinkAsGuest::ShouldActionButtonsBeEnabled() const {
    if (userMode_) {
        return !usernameEdit_->text().isEmpty() && !passwordEdit_->text().isEmpty();
    }
    return !usernameEdit_->text().isEmpty();
}

// Call this before showing the window, because showEvent reads the values stored here. After a
// failed sign-in the mode and the password are kept, so the user can correct them and try again;
// otherwise the window returns to guest mode with no password.
void TWRoomLinkAsGuest::SetFields(const QString &portal, const QString &roomKey, const QString &loggedDisplayName,
                                  const QString &loggedUsername, bool authFailed) {
    portal_ = portal;
    roomKey_ = roomKey;
    loggedDisplayName_ = loggedDisplayName;
    loggedUsername_ = loggedUsername;
    authFailed_ = authFailed;
    if (!authFailed) {
        userMode_ = false;
        passwordEdit_->clear();
    }
    SetloginModeLabel();
    setWindowTitle(portal);
    // An empty display name leaves the field alone, so a name typed earlier survives.
    if (!loggedDisplayName.isEmpty()) {
        usernameEdit_->setText(loggedDisplayName);
    }
    // SetloginModeLabel has already set the button, but before the name was filled in, so the
    // state is worked out once more.
    connectButton_->SetEnabled(ShouldActionButtonsBeEnabled());
}

// Brings the prompt, placeholder, focus and link into line with userMode_. The link names the mode
// that a click would lead to, so in user mode it offers the guest login. It moves and hides
// nothing; geometry is left to showEvent and OnLoginModesChanged.
void TWRoomLinkAsGuest::SetloginModeLabel() {
    // The name goes into rich text below, so characters such as < and & must be escaped or they
    // would be taken as markup.
    const QString portalName = GetCleanPortalName().toHtmlEscaped();
    QString link;
    if (userMode_) {
        link = "<a href=\"http://changeModes\">" + LinkTr("APP_STRINGS_UTW_ROOM_LINK_LOGIN_AS_GUEST") + "</a>";
        QString prompt = LinkTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_CREDENTIALS");
        // A translation may lack the marker. QString::arg would then insert nothing and print a
        // warning, so the text is used as it stands.
        if (prompt.contains("%1")) {
            prompt = prompt.arg("<span style=\"font-family: Avenir LT Com 95 Black;font-weight: bold;\"><br>" +
                                portalName + "</span><br>");
        }
        promptLabel_->setText(prompt);
        usernameEdit_->setPlaceholderText(LinkTr("APP_STRINGS_SETTINGS_WEBPROXY_USERNAME_TITLE"));
        usernameEdit_->SetPlaceHolderLabelActive(true);
        // The cursor goes where input is still missing: to the name if it is empty, otherwise
        // straight to the password.
        if (usernameEdit_->text().isEmpty()) {
            usernameEdit_->setFocus();
        } else {
            passwordEdit_->setFocus();
        }
    } else {
        QString registered = LinkTr("APP_STRINGS_UTW_ROOM_LINK_ALREADY_HAVE_AN_ACCOUNT");
        if (registered.contains("%1")) {
            registered = registered.arg("<br><span style=\"font-size: 22;\">" + portalName + " </span>");
        }
        // The address only makes the text clickable; OnLoginModesChanged does not look at it.
        link = "<a href=\"http://changeModes\">" + registered + "</a>";
        promptLabel_->setText(LinkTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_DISPLAY_NAME"));
        usernameEdit_->setPlaceholderText(LinkTr("APP_STRINGS_EXTERNALLINK_NAME"));
        usernameEdit_->SetPlaceHolderLabelActive(false);
        usernameEdit_->setFocus();
    }
    loginModesLabel_->setText(link);
    connectButton_->SetEnabled(ShouldActionButtonsBeEnabled());
}

// Arranges the window for one showing. The error branch changes the labels and leaves the fields
// where they were, while the normal branch places everything again from the flags, undoing what an
// earlier error or mode switch left behind.
void TWRoomLinkAsGuest::showEvent(QShowEvent *event) {
    if (authFailed_) {
        SetloginModeLabel();
        promptLabel_->hide();
        welcomeLabel_->setText(LinkTr("APP_STRINGS_UTW_ROOM_LINK_AUTH_FAIL"));
        welcomeLabel_->setStyleSheet("color: red;");
        welcomeLabel_->setGeometry(kWelcomeErrorPlace);
        // Tells OnTextEdited that the fields must be restyled at the next edit.
        errorShown_ = true;
        Shake(0);
        // The failure is used up by one showing; if the window is shown again without a new
        // SetFields, it appears in its normal form.
        authFailed_ = false;
    } else {
        welcomeLabel_->setText(LinkTr("APP_STRINGS_UTW_WELCOME"));
        welcomeLabel_->setStyleSheet(kWelcomeStyle);
        welcomeLabel_->setGeometry(kWelcomePlace);
        promptLabel_->setGeometry(kPromptPlace);
        promptLabel_->show();
        // Comes before the branches below because they override some of what it sets, such as the
        // prompt text.
        SetloginModeLabel();
        // A signed-in user has nothing to type, so just the greeting and the Connect button
        // remain, with the button moved up from 325 to 230.
        if (alreadyLoggedIn_) {
            loginModesLabel_->hide();
            welcomeLabel_->setText(LinkTr("APP_STRINGS_UTW_WELCOME_BACK"));
            promptLabel_->hide();
            usernameEdit_->hide();
            passwordEdit_->hide();
            connectButton_->setGeometry(kConnectSignedInPlace);
            setFixedSize(330, 530);
        } else {
            setFixedSize(330, 530);
            connectButton_->setGeometry(kConnectPlace);
            if (userMode_) {
                promptLabel_->setText(LinkTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_CREDENTIALS"));
                usernameEdit_->setGeometry(kUpperField);
                passwordEdit_->setGeometry(kLowerField);
                passwordEdit_->show();
            } else {
                passwordEdit_->hide();
                usernameEdit_->setGeometry(kLowerField);
                promptLabel_->setText(LinkTr("APP_STRINGS_UTW_ROOM_LINK_PROMPT_DISPLAY_NAME"));
            }
            usernameEdit_->setEnabled(true);
            usernameEdit_->show();
            // With SAML sign-in enabled the link for switching modes is not offered in this
            // layout.
            loginModesLabel_->setVisible(!TWCustomizationManager::IsSAMLAuthenticationEnabled());
        }
    }
    TWControlledWindowWidget::showEvent(event);
    // Centring comes last, when the fixed size for this showing has been set.
    MoveToDesktopCenter();
}

void TWRoomLinkAsGuest::OnDataChanged() { connectButton_->SetEnabled(ShouldActionButtonsBeEnabled()); }

// The text itself is not used, so OnLoginModesChanged can call this with an empty string. The
// restyling happens once per error, and both fields are reset whichever was edited.
void TWRoomLinkAsGuest::OnTextEdited(const QString &) {
    if (errorShown_) {
        for (TWFancyGuestPlaceHolderLineEdit *field : {usernameEdit_, passwordEdit_}) {
            field->setStyleSheet(
                "QLineEdit {color : #535353;border-image: url(:/images/GuestLogin/login_guest_input.png) 5 5 5 5 "
                "stretch stretch;}");
            // Unpolishing and polishing again makes the style work out the field's look afresh
            // from the new sheet.
            style()->unpolish(field);
            style()->polish(field);
        }
        errorShown_ = false;
    }
    for (TWFancyGuestPlaceHolderLineEdit *field : {usernameEdit_, passwordEdit_}) {
        // At most one field passes this test in a call, since just one widget can have the focus.
        if (!field->text().isEmpty() && field->hasFocus()) {
            field->OnFocusOutTimerTick();
        }
    }
}

// Switches between guest and user mode, or with SAML sign-in opens the login page and sends the
// join at once without changing the mode. userMode_ holds the old mode until the animations are
// set up, so the branches below describe leaving that mode.
void TWRoomLinkAsGuest::OnLoginModesChanged() {
    welcomeLabel_->setText(LinkTr("APP_STRINGS_UTW_WELCOME"));
    welcomeLabel_->setStyleSheet(kWelcomeStyle);
    if (!userMode_ && TWCustomizationManager::IsSAMLAuthenticationEnabled()) {
        // Through the checked opener: only a web address with a host is opened.
        TWMacLaunchURL::LaunchURL(*TWCustomizationManager::GetSamlUrl(TWCustomizationManagerDefs::SamlUrlLogin));
        JoinAsSAMLUser();
        return;
    }
    auto *group = new QParallelAnimationGroup(this);
    // Start and end are the same, which puts the label back from the wider error place to its
    // normal one.
    group->addAnimation(Slide(welcomeLabel_, 97, kWelcomePlace, kWelcomePlace, group));
    group->addAnimation(Slide(promptLabel_, 97, kPromptPlace, kPromptPlace, group));
    if (userMode_) {
        group->addAnimation(Slide(usernameEdit_, 150, kUpperField, kLowerField, group));
        QPropertyAnimation *away = Slide(passwordEdit_, 180, kLowerField, kParkedPassword, group);
        // Hiding waits for the end of the slide; done at once, the field would vanish without
        // moving.
        connect(away, &QPropertyAnimation::finished, passwordEdit_, &QWidget::hide);
        group->addAnimation(away);
        usernameEdit_->setText(loggedDisplayName_);
    } else {
        group->addAnimation(Slide(usernameEdit_, 150, kLowerField, kUpperField, group));
        // The field must be visible before it slides in, because guest mode keeps it hidden.
        passwordEdit_->show();
        group->addAnimation(Slide(passwordEdit_, 180, kParkedPassword, kLowerField, group));
        // Each mode has its own default: the account name here and the display name for guests.
        // What was typed in the field before the switch is replaced.
        usernameEdit_->setText(loggedUsername_);
        passwordEdit_->clear();
    }
    group->addAnimation(Slide(connectButton_, 150, kConnectPlace, kConnectPlace, group));
    // The group deletes itself when it stops and takes the slides with it, so no pointer to it is
    // kept.
    group->start(QAbstractAnimation::DeleteWhenStopped);
    // Flipped only after the slides are chosen and before SetloginModeLabel, which has to read the
    // new mode.
    userMode_ = !userMode_;
    SetloginModeLabel();
    connectButton_->SetEnabled(ShouldActionButtonsBeEnabled());
    OnTextEdited(QString());
}

// An existing sign-in wins over userMode_. It joins as a user without waiting for a login, while
// typed credentials ask for the sign-in to come first.
void TWRoomLinkAsGuest::Join(bool withInstantShare) {
    if (alreadyLoggedIn_) {
        OnJoinAsUser(withInstantShare, false);
    } else if (userMode_) {
        OnJoinAsUser(withInstantShare, true);
    } else {
        OnJoin(withInstantShare);
    }
}

// Asks the button's own flag, the one that SetEnabled controls throughout this class, so a click
// on a button that is switched off starts nothing.
void TWRoomLinkAsGuest::OnJoinClicked() {
    if (!connectButton_->IsButtonEnabled()) {
        return;
    }
    Join(shareCheckbox_->isChecked());
}

// Passes false for sharing, so the checkbox is read for the Connect button alone. If input is
// missing in user mode, the focus moves to the first empty field: with a name but no password,
// Enter leads to the password. In guest mode nothing happens, as the name is the sole input.
void TWRoomLinkAsGuest::OnPressedEnter() {
    if (ShouldActionButtonsBeEnabled()) {
        Join(false);
        return;
    }
    if (userMode_) {
        if (usernameEdit_->text().isEmpty()) {
            usernameEdit_->setFocus();
        } else if (passwordEdit_->text().isEmpty()) {
            passwordEdit_->setFocus();
        }
    }
}

void TWRoomLinkAsGuest::OnJoin(bool withInstantShare) {
    auto *join = new TWRequestResponseJoinLinkAsGuest();
    join->portalAddress = portal_;
    join->roomKey = roomKey_;
    join->guestName = usernameEdit_->text();
    // This window does not ask for a PIN, so the request leaves with a null one.
    join->roomPin = QString();
    join->instantShare = withInstantShare;
    join->muteCamera = cameraMuted_;
    join->muteMicrophone = micMuted_;
    join->muteSpeaker = speakerMuted_;
    emit SendRequest(join);
    close();
}

// Serves three cases through its flags: typed credentials wait for the login, a signed-in user
// sets neither flag, and a SAML join sets samlLogin alone. The name and password are copied from
// the fields in every case, even when the fields are hidden.
void TWRoomLinkAsGuest::SendUserJoin(bool withInstantShare, bool waitForLogin, bool samlLogin) {
    auto *join = new TWRequestResponseJoinLinkAsUser();
    join->portalAddress = portal_;
    join->roomKey = roomKey_;
    join->roomPin = QString();
    join->userName = usernameEdit_->text();
    join->password = passwordEdit_->text();
    join->signInFirst = waitForLogin;
    join->samlUser = samlLogin;
    join->instantShare = withInstantShare;
    join->muteCamera = cameraMuted_;
    join->muteMicrophone = micMuted_;
    join->muteSpeaker = speakerMuted_;
    // The request is complete before it is emitted, and this class does not touch it again. The
    // window closes without waiting for the outcome.
    emit SendRequest(join);
    close();
}

void TWRoomLinkAsGuest::OnJoinAsUser(bool withInstantShare, bool waitForLogin) {
    SendUserJoin(withInstantShare, waitForLogin, false);
}

void TWRoomLinkAsGuest::JoinAsSAMLUser() { SendUserJoin(false, false, true); }

void TWRoomLinkAsGuest::RetrieveMuteButtonsState() {
    cameraMuted_ = TWApplication::GetConfig("callPref", "cameraMute").toBool();
    micMuted_ = TWApplication::GetConfig("callPref", "micMute").toBool();
    speakerMuted_ = TWApplication::GetConfig("callPref", "speakerMute").toBool();
}

// Writes one setting and not all three. The share checkbox can force the other two on for this
// join, and saving them as well would replace the user's stored preferences.
void TWRoomLinkAsGuest::PersistMuteButtonsState(int button) {
    switch (button) {
        case MuteCamera:
            TWApplication::SetConfig("callPref", "cameraMute", cameraMuted_);
            break;
        case MuteMicrophone:
            TWApplication::SetConfig("callPref", "micMute", micMuted_);
            break;
        case MuteSpeaker:
            TWApplication::SetConfig("callPref", "speakerMute", speakerMuted_);
            break;
        default:
            break;
    }
}

// With keepChoices false the stored settings replace the current flags; with true the flags are
// drawn as they are. A caller that has just changed a flag must pass true, or the change may be
// lost before it is shown.
void TWRoomLinkAsGuest::ShowMuteButtons(bool keepChoices) {
    if (!keepChoices) {
        RetrieveMuteButtonsState();
    }
    struct Button {
        // Points at the member that holds the button, so the loop can store a newly created button
        // there.
        TWImageButton **button;
        const char *name;
        void (TWRoomLinkAsGuest::*slot)();
        bool muted;
        const char *mutedImage;
        const char *onImage;
        const char *mutedTip;
        const char *onTip;
        QRect place;
    };
    // The table is rebuilt on each call because its muted column copies the flags as they are at
    // that moment.
    const Button buttons[] = {
        {&cameraButton_, "muteCameraButton", &TWRoomLinkAsGuest::OnClickMuteCamera, cameraMuted_, "tb_camera_useroff",
         "tb_camera_on", "APP_STRINGS_UTW_CAMERA_OFF_UPON_CONNECTION", "APP_STRINGS_UTW_CAMERA_ON_UPON_CONNECTION",
         QRect(185, 440, 30, 30)},
        {&micButton_, "muteMicButton", &TWRoomLinkAsGuest::OnClickMuteMic, micMuted_, "tb_mic_user_mute", "tb_mic_on",
         "APP_STRINGS_UTW_MIC_OFF_UPON_CONNECTION", "APP_STRINGS_UTW_MIC_ON_UPON_CONNECTION", QRect(225, 440, 30, 30)},
        {&speakerButton_, "muteSpeakerButton", &TWRoomLinkAsGuest::OnClickMuteSpeaker, speakerMuted_,
         "tb_volume_mute", "tb_volume_on", "APP_STRINGS_UTW_SPEAKER_OFF_UPON_CONNECTION",
         "APP_STRINGS_UTW_SPEAKER_ON_UPON_CONNECTION", QRect(265, 440, 34, 30)},
    };
    for (const Button &b : buttons) {
        // Buttons are created on the first call and reused later. The connection belongs in this
        // branch: made again on each call, one click would flip the flag several times.
        if (*b.button == nullptr) {
            *b.button = new TWImageButton(this);
            (*b.button)->setObjectName(b.name);
            connect(*b.button, &TWImageButton::clicked, this, b.slot);
            (*b.button)->setCursor(Qt::PointingHandCursor);
            (*b.button)->setFocusPolicy(Qt::NoFocus);
        }
        // The parts form a common stem, for example the folder plus "tb_mic_on", to which
        // "_reg.png" and "_press.png" are added for the two looks of the button.
        const QString image = QString(kMuteImages) + (b.muted ? b.mutedImage : b.onImage);
        (*b.button)->Setup(image + "_reg.png", image + "_press.png");
        (*b.button)->setToolTip(LinkTr(b.muted ? b.mutedTip : b.onTip));
        (*b.button)->setGeometry(b.place);
        (*b.button)->show();
        (*b.button)->repaint();
    }
}

// The flag is flipped first because both saving and redrawing read it. The other two mute slots
// follow the same order.
void TWRoomLinkAsGuest::OnClickMuteCamera() {
    cameraMuted_ = !cameraMuted_;
    PersistMuteButtonsState(MuteCamera);
    ShowMuteButtons(true);
}

void TWRoomLinkAsGuest::OnClickMuteMic() {
    micMuted_ = !micMuted_;
    PersistMuteButtonsState(MuteMicrophone);
    ShowMuteButtons(true);
}

void TWRoomLinkAsGuest::OnClickMuteSpeaker() {
    speakerMuted_ = !speakerMuted_;
    PersistMuteButtonsState(MuteSpeaker);
    ShowMuteButtons(true);
}

// Sharing mutes all three devices for this join without saving that. Someone whose stored settings
// mute the camera alone sees everything muted on ticking the box, and on clearing it gets back
// just the muted camera. A mute button clicked in between does save its own new state.
void TWRoomLinkAsGuest::OnShareCheckboxClicked() {
    if (shareCheckbox_->isChecked()) {
        cameraMuted_ = true;
        micMuted_ = true;
        speakerMuted_ = true;
        ShowMuteButtons(true);
    } else {
        ShowMuteButtons(false);
    }
}
