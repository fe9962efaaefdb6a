/*
 * Keeps two menus, the tray's and the one titled "Quor", in step with the controller. Both show
 * the same set of actions, which is made once and wired to the controller's slots in
 * SetController. The controller's signals come back with the online, action and portal state; a
 * new layout clears and refills the tray menu, while the other menu only gains or loses single
 * entries. The last online state is kept because a later action state needs it to pick the layout.
 * Activate handles a click on the tray icon or a second start and chooses what to show.
 */
#include "source/Application/TWApplicationMenus.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"

namespace {

const char kIconOffline[] = ":/images/TalvoOffline.png";
const char kIconOnline[] = ":/images/TalvoOnline.png";
// Features: 1 and 4 are bits of the branded mask; 50 is always on.
const int kFeatureOnline = 1;
const int kFeatureLogin = 4;
const int kFeatureAlways = 50;
// A second start within this time after the user closed the contacts window
// does not bring it back.
const qint64 kChannelReopenMs = 5001;

bool Enabled(int feature) { return TWCustomizationManager::IsFeatureEnabled(feature); }

// Adds an entry the menu lacks, before the menu's closing Quit group (the
// separator given); one it holds keeps its place.
void AddOnce(QMenu *menu, QAction *action, QAction *closing) {
    if (menu->actions().contains(action)) {
        return;
    }
    // Login, added to About, Configuration, separator, quitSeparator_, Quit, lands just before
    // quitSeparator_. With a null separator, or one the menu lacks, the entry goes last.
    if (closing != nullptr && menu->actions().contains(closing)) {
        menu->insertAction(closing, action);
    } else {
        menu->addAction(action);
    }
}

// The states in which OnActionStateChanged trims the tray menu instead of rebuilding it. A new
// kind of call has to be listed here, or it would bring the signed-in layout with its log-out
// entry.
bool InCallState(TWControllerActionState state) {
    return state == TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM || state == TW_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL ||
           state == TW_CONTROLLER_ACTION_STATE_IN_ROOM || state == TW_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE;
}

}  // namespace

TWApplicationMenus::TWApplicationMenus(QObject *actionParent, QObject *parent)
    : QObject(parent), actionParent_(actionParent) {
    qRegisterMetaType<AppMenuState::Options>("AppMenuState::Options");
    // Popups without a parent: a menu is a window only while it is open.
    dockMenu_ = new QMenu();
    applicationMenu_ = new QMenu("Quor");
    now_ = [] { return QDateTime::currentDateTimeUtc(); };
    lastContactsClose_ = [this] {
        return controller_ != nullptr ? controller_->GetContactsWindowLastUserClose() : QDateTime();
    };
}

// The menus have no parent, so they are freed here; the actions belong to actionParent_ and live
// on. A tray icon showing dockMenu_ has to be gone first, since setContextMenu takes no ownership.
TWApplicationMenus::~TWApplicationMenus() {
    delete dockMenu_;
    delete applicationMenu_;
}

void TWApplicationMenus::CreateMenuActions() {
    // One action stands for the whole set. SetController and the three state slots call this, so
    // whichever comes first builds the actions and later calls do nothing.
    if (configurationAction != nullptr) {
        return;
    }
    auto make = [this](QAction::MenuRole role) {
        auto *action = new QAction(actionParent_);
        action->setMenuRole(role);
        return action;
    };
    configurationAction = make(QAction::TextHeuristicRole);
    aboutAction = make(QAction::TextHeuristicRole);
    loginAction = make(QAction::ApplicationSpecificRole);
    logoutAction = make(QAction::ApplicationSpecificRole);
    contactsAction = make(QAction::TextHeuristicRole);
    startMeetingAction = make(QAction::TextHeuristicRole);
    fullScreenAction = make(QAction::ApplicationSpecificRole);
    checkForUpdatesAction = make(QAction::TextHeuristicRole);
    manageAccountAction = make(QAction::TextHeuristicRole);
    quitAction = make(QAction::QuitRole);
    // An action of its own rather than addSeparator(), because it stands in both menus and marks
    // the place where AddOnce inserts.
    quitSeparator_ = new QAction(actionParent_);
    quitSeparator_->setSeparator(true);
    RetranslateActions();
    connect(checkForUpdatesAction, &QAction::triggered, this, [this] { emit CheckForUpdate(true); });
    // Where the desktop merges no application menu, About and Configuration
    // head the menu "Quor" for good.
    applicationMenu_->addAction(aboutAction);
    applicationMenu_->addAction(configurationAction);
    // While nothing stands between this separator and quitSeparator_, QMenu by default draws the
    // two as one.
    applicationMenu_->addSeparator();
    // Quitting closes both menus, as it closes a dock menu elsewhere.
    applicationMenu_->addAction(quitSeparator_);
    applicationMenu_->addAction(quitAction);
    ShowOfflineMenu();
}

void TWApplicationMenus::RetranslateActions() {
    if (configurationAction == nullptr) {
        return;
    }
    configurationAction->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_MWBT_CONFIGURATION"));
    aboutAction->setText(TWCustomizationManager::GetCustomizedTranslated("APP_STRINGS_MMM_ABOUT"));
    loginAction->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_TIM_LOGIN"));
    logoutAction->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_TIM_LOGOUT"));
    contactsAction->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_MM_CONTACTS"));
    startMeetingAction->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_TIM_START_MY_MEETING"));
    fullScreenAction->setText(QCoreApplication::translate("QTTW", "Toggle Full Screen"));
    // The key sequence is looked up like any other text, so a translation of it must still name
    // keys that QKeySequence can read.
    fullScreenAction->setShortcut(QKeySequence(QCoreApplication::translate("TWApplication", "Ctrl+Meta+F")));
    checkForUpdatesAction->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_TIM_CHECK_UPDATES"));
    manageAccountAction->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_TIM_MANAGE_ACCOUNT"));
    quitAction->setText(QCoreApplication::translate("QTTW", "Quit"));
    quitAction->setShortcut(QKeySequence::Quit);
}

void TWApplicationMenus::CloseDockMenu() {
    dockMenu_->addAction(quitSeparator_);
    dockMenu_->addAction(quitAction);
}

// Pass null before the old controller is deleted, as ~TWApplication and OnTerminate do, because
// Activate goes on using controller_ until then. Old connections are cut before new ones are made,
// so setting the same controller again does not make one click count twice.
void TWApplicationMenus::SetController(TWController *controller) {
    if (controller_ != nullptr) {
        disconnect(controller_, nullptr, this, nullptr);
        for (QAction *action : {configurationAction, aboutAction, loginAction, logoutAction, contactsAction,
                                startMeetingAction, fullScreenAction, manageAccountAction, quitAction}) {
            if (action != nullptr) {
                disconnect(action, nullptr, controller_, nullptr);
            }
        }
        // checkForUpdatesAction is absent from the list above because it reaches the controller
        // through this object's CheckForUpdate signal, which is cut here.
        disconnect(this, nullptr, controller_, nullptr);
    }
    controller_ = controller;
    if (controller == nullptr) {
        return;
    }
    CreateMenuActions();
    connect(configurationAction, &QAction::triggered, controller, &TWController::OnShowConfigurationWindow);
    connect(aboutAction, &QAction::triggered, controller, &TWController::OnShowConfigurationWindowWithAbout);
    connect(loginAction, &QAction::triggered, controller, &TWController::OnShowLoginWindow);
    connect(logoutAction, &QAction::triggered, controller, &TWController::OnSignOutRequested);
    connect(contactsAction, &QAction::triggered, controller,
            &TWController::OnShowFavoritesWindowAndForceForeground);
    connect(startMeetingAction, &QAction::triggered, controller, &TWController::OnStartConference);
    connect(fullScreenAction, &QAction::triggered, controller, &TWController::OnToggleFullScreen);
    connect(manageAccountAction, &QAction::triggered, controller, &TWController::OnManageAccount);
    // An orderly quit: a call is left first, and the application ends when
    // the bridge answers.
    connect(quitAction, &QAction::triggered, controller, &TWController::OnShutdownStart);
    connect(this, &TWApplicationMenus::CheckForUpdate, controller,
            qOverload<bool>(&TWController::OnCheckForUpdate));
    connect(controller, &TWController::SigMenuStatusChanged, this, &TWApplicationMenus::OnMenuStatusChanged);
    connect(controller, &TWController::ActionStateChanged, this, &TWApplicationMenus::OnActionStateChanged);
    connect(controller, &TWController::SigPortalStateChanged, this, &TWApplicationMenus::OnPortalStateChanged);
    connect(controller, &TWController::StartTrayIconLoginAnimation, this, &TWApplicationMenus::OnStartIconAnimation);
    connect(controller, &TWController::StopTrayIconLoginAnimation, this, &TWApplicationMenus::OnStopIconAnimation);
    connect(controller, &TWController::LanguageChanged, this, &TWApplicationMenus::RetranslateActions);
}

void TWApplicationMenus::FillMenuBar(QMenuBar *bar) {
    if (bar != nullptr) {
        bar->addMenu(applicationMenu_);
    }
}

void TWApplicationMenus::SetWindowIcon(const char *path) {
    windowIcon_ = path;
    QApplication::setWindowIcon(QIcon(path));
    // TWApplication takes its tray icon's path from this signal, which is sent at each call, even
    // when the path is unchanged.
    emit WindowIconChanged(windowIcon_);
}

void TWApplicationMenus::ShowOfflineMenu() {
    // clear() deletes the separators the menu made itself, while the shared actions survive
    // because their parent is actionParent_. It takes out Quit as well, so each layout has to end
    // with CloseDockMenu.
    dockMenu_->clear();
    if (Enabled(kFeatureAlways)) {
        dockMenu_->addAction(configurationAction);
    }
    dockMenu_->addAction(loginAction);
    if (Enabled(kFeatureLogin)) {
        AddOnce(applicationMenu_, loginAction, quitSeparator_);
    }
    applicationMenu_->removeAction(logoutAction);
    CloseDockMenu();
    SetWindowIcon(kIconOffline);
    loginAction->setEnabled(true);
}

// With feature 1 on, the tray menu reads manage account, separator, configuration, contacts, start
// meeting, log out, separator, quit. With it off, configuration, separator and quit remain.
void TWApplicationMenus::ShowOnlineMenu() {
    dockMenu_->clear();
    if (Enabled(kFeatureOnline)) {
        dockMenu_->addAction(manageAccountAction);
        dockMenu_->addSeparator();
    }
    if (Enabled(kFeatureAlways)) {
        dockMenu_->addAction(configurationAction);
    }
    if (Enabled(kFeatureOnline)) {
        dockMenu_->addAction(contactsAction);
        dockMenu_->addAction(startMeetingAction);
        dockMenu_->addAction(logoutAction);
        AddOnce(applicationMenu_, logoutAction, quitSeparator_);
    }
    applicationMenu_->removeAction(loginAction);
    CloseDockMenu();
    SetWindowIcon(kIconOnline);
    loginAction->setEnabled(false);
    for (QAction *action : {manageAccountAction, startMeetingAction, logoutAction, checkForUpdatesAction}) {
        action->setEnabled(true);
    }
    checkForUpdatesAction->setVisible(false);
}

// The layout differs from the online one in having no entries for contacts and for starting a
// meeting.
void TWApplicationMenus::ShowExternalLoginMenu() {
    dockMenu_->clear();
    if (Enabled(kFeatureOnline)) {
        dockMenu_->addAction(manageAccountAction);
        dockMenu_->addSeparator();
    }
    if (Enabled(kFeatureAlways)) {
        dockMenu_->addAction(configurationAction);
    }
    if (Enabled(kFeatureOnline)) {
        dockMenu_->addAction(checkForUpdatesAction);
        dockMenu_->addAction(logoutAction);
        AddOnce(applicationMenu_, logoutAction, quitSeparator_);
    }
    applicationMenu_->removeAction(loginAction);
    CloseDockMenu();
    SetWindowIcon(kIconOnline);
    checkForUpdatesAction->setVisible(false);
}

// The entries keep their places and are only greyed; log out, contacts, configuration and quit
// stay usable. ShowOnlineMenu later enables three of these four again, and ShowOfflineMenu the
// login.
void TWApplicationMenus::SetNetworkErrorState() {
    SetWindowIcon(kIconOnline);
    for (QAction *action : {loginAction, manageAccountAction, startMeetingAction, checkForUpdatesAction}) {
        if (action->isEnabled()) {
            action->setEnabled(false);
        }
    }
}

// The flags are tested one by one, portal login first: 9 is 8 + 1 and gives the online menu, 10 is
// 8 + 2 and gives the external one, 0 gives the offline one. A lone 8 names no kind of login and
// also ends in the offline menu.
void TWApplicationMenus::OnMenuStatusChanged(AppMenuState::Options state) {
    CreateMenuActions();
    TW_LOG(TW_LOG_DEBUG, QString("OnMenuStatusChanged (onlineState=%1)").arg(int(state)));
    if (state.testFlag(AppMenuState::PortalLogin)) {
        TW_LOG(TW_LOG_DEBUG, "OnMenuStatusChanged to online");
        ShowOnlineMenu();
    } else if (state.testFlag(AppMenuState::ExternalLogin)) {
        TW_LOG(TW_LOG_DEBUG, "OnMenuStatusChanged to external");
        ShowExternalLoginMenu();
    } else {
        TW_LOG(TW_LOG_DEBUG, "OnMenuStatusChanged to offline");
        ShowOfflineMenu();
    }
    onlineState_ = state;
}

void TWApplicationMenus::OnActionStateChanged(TWControllerActionState state) {
    CreateMenuActions();
    TW_LOG(TW_LOG_INFO, QString("Menu being changed because of action state =(%1) and online state=(%2)")
                            .arg(int(state))
                            .arg(int(onlineState_)));
    if (state == TW_CONTROLLER_ACTION_STATE_IDLE) {
        ShowOfflineMenu();
        return;
    }
    startMeetingAction->setEnabled(state == TW_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    if (InCallState(state)) {
        // Only the tray menu loses these entries; the other menu keeps what it has. Moving from
        // one call state to another runs this again, which is harmless: removing an absent action
        // does nothing, and AddOnce adds none twice.
        dockMenu_->removeAction(logoutAction);
        dockMenu_->removeAction(loginAction);
        if (Enabled(kFeatureOnline)) {
            AddOnce(applicationMenu_, fullScreenAction, quitSeparator_);
        }
        return;
    }
    // Also the way back from a call: the rebuild returns the log-out entry taken out above.
    // onlineState_ picks the layout because the action state does not tell how the user signed in.
    if (onlineState_.testFlag(AppMenuState::ExternalLogin)) {
        ShowExternalLoginMenu();
    } else {
        ShowOnlineMenu();
    }
}

void TWApplicationMenus::OnPortalStateChanged(TWControllerPortalState state) {
    CreateMenuActions();
    // Relies on the order of the enum: the states from the first name to the second, both
    // included, count as a network error, so a value added between them would too. Other states
    // leave the menus alone.
    if (state >= TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY && state <= TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP) {
        SetNetworkErrorState();
    }
}

void TWApplicationMenus::OnStartIconAnimation() {
    if (loginAction != nullptr) {
        // The action is shared, so this greys the login in both menus while the login animation
        // runs.
        loginAction->setEnabled(false);
    }
}

void TWApplicationMenus::OnStopIconAnimation() {
    if (loginAction != nullptr) {
        loginAction->setEnabled(true);
    }
}

// The first match decides: a running call, then the contacts window for a signed-in user, then the
// login window, and for a guest a sign-out. fromChannel matters only for the contacts window.
void TWApplicationMenus::Activate(QSystemTrayIcon::ActivationReason reason, bool fromChannel) {
    TW_LOG_USER(TW_LOG_INFO, "Double clicked the application icon");
    if (controller_ == nullptr) {
        TW_LOG_USER(TW_LOG_WARNING, "Controller isn't constructed yet. Ignoring application icon click");
        return;
    }
    const int action = controller_->GetActionState();
    const int portal = controller_->GetPortalState();
    if (reason == QSystemTrayIcon::DoubleClick) {
        TW_LOG(TW_LOG_INFO, QString("double click. Action=%1 Portal=%2 ").arg(action).arg(portal));
        if (controller_->AmIInCall()) {
            TW_LOG(TW_LOG_INFO, "Showing Call window");
            controller_->ShowCallWindowIfInCall();
            return;
        }
        // Waking from sleep is treated like being signed in, so the login window does not come up
        // while the connection is being restored.
        if (controller_->AmISignedIn() || portal == TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP) {
            TW_LOG(TW_LOG_INFO, "May be Showing favorites");
            bool show = true;
            if (fromChannel) {
                // Never recorded counts as just now; a close in the future too.
                const QDateTime closed = lastContactsClose_();
                // Closed at 12:00:00.000 and started again at 12:00:05.000 gives 5000, below 5001,
                // so the window stays away; one millisecond later it is shown. An invalid time
                // gives 0 and a close in the future a negative number, so both hold it back.
                const qint64 sinceClose = closed.isValid() ? closed.msecsTo(now_()) : 0;
                show = sinceClose >= kChannelReopenMs;
            }
            if (show) {
                TW_LOG(TW_LOG_INFO, "Showing favorites");
                controller_->OnShowFavoritesWindowAndForceForeground();
                return;
            }
        } else if (!controller_->AmIGuest()) {
            TW_LOG(TW_LOG_INFO, "Show login window");
            controller_->OnShowLoginWindow();
            return;
        } else {
            TW_LOG(TW_LOG_INFO, "Logging out as guest");
            controller_->OnSignOutRequested();
            return;
        }
    }
    // Reached for a reason other than DoubleClick, and for a second start whose contacts window
    // was held back.
    TW_LOG(TW_LOG_WARNING, QString("NO action is taken on double click. Action=%1 Portal=%2 ").arg(action).arg(portal));
}
