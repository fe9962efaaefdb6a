/*
 * Builds the window's labels and button once and afterwards only rewrites their texts. Three
 * strings, for the name, the user and the portal, are the shared state: InitWithServer fills them,
 * CleanUpForNextUse empties them, and UpdateTexts shows them together with the inherited portal
 * and action states. Changes of sign-in, portal state, action state and language therefore all end
 * in UpdateTexts. The controller pointer may be null and is tested before each use.
 */
#include "source/Contacts/TWFavoritesWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponse.h"
#include "source/Requests/TWRequestResponseBuddyList.h"
#include "source/Requests/TWRequestResponseLogin.h"

namespace {

// The context and key must match the translation files: translate() returns the key itself when it
// finds no translation, so a missing text shows up in the window as its key.
QString FavoritesText(const char *key) { return QCoreApplication::translate("QTTW", key); }

}  // namespace

TWFavoritesWindow::TWFavoritesWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWFavoritesWindow");
    setAttribute(Qt::WA_QuitOnClose, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(10);
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName("FavoritesWindowMenuBar");
    // Keeps the menu bar inside the window, also on desktops that would otherwise move it to a
    // global menu bar.
    menuBar_->setNativeMenuBar(false);
    layout->setMenuBar(menuBar_);

    nameLabel_ = new QLabel(this);
    nameLabel_->setObjectName("FavoritesDisplayName");
    // Names come from the account, so they are shown letter by letter; with Qt's automatic format
    // a name containing tags could be laid out as rich text.
    nameLabel_->setTextFormat(Qt::PlainText);
    QFont nameFont = nameLabel_->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    nameFont.setBold(true);
    nameLabel_->setFont(nameFont);
    userLabel_ = new QLabel(this);
    userLabel_->setObjectName("FavoritesUser");
    userLabel_->setTextFormat(Qt::PlainText);
    userLabel_->setWordWrap(true);
    connectionLabel_ = new QLabel(this);
    connectionLabel_->setObjectName("FavoritesConnection");
    connectionLabel_->setTextFormat(Qt::PlainText);
    startMeetingButton_ = new QPushButton(this);
    startMeetingButton_->setObjectName("FavoritesStartMeeting");
    startMeetingButton_->setAutoDefault(true);
    // Connects a signal to a signal: the window makes no request itself, and whoever listens to
    // StartConference decides what a click does.
    connect(startMeetingButton_, &QPushButton::clicked, this, &TWFavoritesWindow::StartConference);
    contactsLabel_ = new QLabel(this);
    contactsLabel_->setObjectName("FavoritesContacts");
    contactsLabel_->setTextFormat(Qt::PlainText);
    contactsLabel_->setWordWrap(true);
    contactsLabel_->setAlignment(Qt::AlignCenter);
    contactsLabel_->setStyleSheet("color: gray;");

    layout->addWidget(nameLabel_);
    layout->addWidget(userLabel_);
    layout->addWidget(connectionLabel_);
    layout->addSpacing(6);
    layout->addWidget(startMeetingButton_, 0, Qt::AlignLeft);
    layout->addWidget(contactsLabel_, 1);
    resize(320, 420);
    // Has to come last, because it writes into the button and the labels made above.
    LocalizeUI();
}

void TWFavoritesWindow::CleanUpForNextUse() {
    displayName_.clear();
    userName_.clear();
    portal_.clear();
    UpdateTexts();
}

// Fills each field in two steps: first from the sign-in, then from the controller's logged-in data
// where that is not empty. With "A" from the sign-in, an empty logged-in name leaves "A" and a
// logged-in "B" replaces it. A field for which neither source has a value keeps what it held,
// except that a given sign-in overwrites all three, even with empty strings.
void TWFavoritesWindow::InitWithServer(TWRequestResponseLogin *login) {
    if (login != nullptr) {
        displayName_ = login->m_strDisplayName;
        userName_ = login->m_strUsername;
        portal_ = login->m_strPortal.trimmed();
    }
    if (controller != nullptr) {
        // The logged-in data is the newer (a display name can come after the
        // sign-in's answer) and holds the portal as signed in to.
        const QString name = controller->GetLoggedDisplayName();
        const QString portal = controller->GetLoggedPortal();
        const QString user = controller->GetLoggedUsername();
        displayName_ = name.isEmpty() ? displayName_ : name;
        portal_ = portal.isEmpty() ? portal_ : portal;
        userName_ = user.isEmpty() ? userName_ : user;
    }
    SetWindowTitle();
    UpdateTexts();
}

// Also updates the stored name and its label, so a display name that arrives late is taken over by
// a call to this method alone.
void TWFavoritesWindow::SetWindowTitle() {
    if (controller != nullptr && !controller->GetLoggedDisplayName().isEmpty()) {
        displayName_ = controller->GetLoggedDisplayName();
        nameLabel_->setText(displayName_);
    }
    const QString who = displayName_.isEmpty() ? FavoritesText("APP_STRINGS_UTW_MM_CONTACTS") : displayName_;
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm() + " - " + who);
}

void TWFavoritesWindow::ProcessInitialFavorites(TWRequestResponseBuddyList *) {}

QString TWFavoritesWindow::GetUserText() const { return userLabel_->text(); }

QString TWFavoritesWindow::GetConnectionText() const { return connectionLabel_->text(); }

bool TWFavoritesWindow::IsStartMeetingEnabled() const { return startMeetingButton_->isEnabled(); }

// Takes over each response it gets except a room lock, which other windows may still have to read;
// a sender must not use any other response after this call.
void TWFavoritesWindow::OnResponse(TWRequestResponse *response) {
    // The controller reads and deletes a room-lock answer after every window saw it.
    if (response == nullptr || response->GetRequestType() == TW_REQUEST_TYPE_ROOM_LOCK) {
        return;
    }
    TW_LOG(TW_LOG_INFO, QString("The contacts window does not take answers of type %1 yet")
                            .arg(int(response->GetRequestType())));
    delete response;
}

void TWFavoritesWindow::closeEvent(QCloseEvent *event) {
    // Spontaneous means that the window system sent the event, as when the user clicks the close
    // button. A close() made by the program leaves the flag and the recorded time alone.
    if (event->spontaneous()) {
        userClosed_ = true;
        if (controller != nullptr) {
            controller->SetContactsWindowLastUserClose(QDateTime::currentDateTimeUtc());
        }
    }
    TWControlledWindowWidget::closeEvent(event);
}

// The argument is not used: UpdateTexts reads the inherited portalState, so that member must
// already hold the new state when this is called.
void TWFavoritesWindow::PortalStateChanged(TWControllerPortalState) { UpdateTexts(); }

void TWFavoritesWindow::ActionStateChanged(TWControllerActionState) { UpdateTexts(); }

void TWFavoritesWindow::LocalizeUI() {
    startMeetingButton_->setText(FavoritesText("APP_STRINGS_TIM_START_MY_MEETING"));
    contactsLabel_->setText(FavoritesText("APP_STRINGS_UTW_FAV_CONTACTS_NOT_AVAILABLE"));
    SetWindowTitle();
    UpdateTexts();
}

void TWFavoritesWindow::UpdateTexts() {
    nameLabel_->setText(displayName_.isEmpty() ? userName_ : displayName_);
    // Both values go into one arg() call, which replaces the markers in a single pass. With two
    // chained calls, a user name containing "%2" would have the portal put into it.
    userLabel_->setText(
        FavoritesText("APP_STRINGS_UTW_FAV_USER_AT_PORTAL").arg(userName_, portal_));
    switch (portalState) {
        case TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE:
        case TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE:
            connectionLabel_->setText(FavoritesText("APP_STRINGS_CASWST_USING_SECURE_CONNECTION"));
            break;
        case TW_CONTROLLER_PORTAL_STATE_LOGGED_IN:
        case TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN:
            connectionLabel_->setText(FavoritesText("APP_STRINGS_UTW_FAV_CONNECTION_NOT_SECURE"));
            break;
        case TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY:
        case TW_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY:
        case TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY:
        case TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP:
            connectionLabel_->setText(FavoritesText("APP_STRINGS_UTW_FAV_CONNECTION_RESTORING"));
            break;
        // Takes in the states before, during and after a sign-in that have no text of their own
        // above.
        default:
            connectionLabel_->setText(FavoritesText("APP_STRINGS_CASWST_NOT_SIGNED_IN"));
            break;
    }
    // As the menus do: the own meeting starts from the signed-in idle state only.
    startMeetingButton_->setEnabled(actionState == TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN &&
                                    TWCustomizationManager::IsFeatureEnabled(1));
}
