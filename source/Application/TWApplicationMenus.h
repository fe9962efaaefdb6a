// The actions the user reaches outside any window, in two menus: the menu
// "Quor", which goes into the menu bars of the windows that have one
// (FillMenuBar), and the tray icon's context menu (the dock menu). Which
// entries are present and enabled follows the online state, the action state
// and the portal state the controller reports. Also the activation rule: what
// a click on the tray icon or a second start of the program brings forward.
// Main thread.
#ifndef SOURCE_TWAPPLICATIONMENUS_H
#define SOURCE_TWAPPLICATIONMENUS_H

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

#include "source/Application/TWAppMenuState.h"
#include "source/Controller/TWControllerDefs.h"
#include "source/Controller/TWControllerLogin.h"

class QAction;
class QMenu;
class QMenuBar;
class TWController;

class TWApplicationMenus : public QObject {
    Q_OBJECT

  public:
    // The actions are children of actionParent (the application object);
    // the menus belong to this object.
    explicit TWApplicationMenus(QObject *actionParent, QObject *parent = nullptr);
    ~TWApplicationMenus() override;

    // Creates the actions (once) and builds the offline menus.
    void CreateMenuActions();
    // Connects the actions to the controller's slots and the controller's
    // state signals to the menus. Null leaves them unconnected (an
    // activation is then ignored with a warning).
    void SetController(TWController *controller);
    // Adds the menu "Quor" to the bar (one menu serves every bar).
    void FillMenuBar(QMenuBar *bar);

    QMenu *GetDockMenu() const { return dockMenu_; }
    QMenu *GetApplicationMenu() const { return applicationMenu_; }
    AppMenuState::Options GetOnlineState() const { return onlineState_; }
    void SetOnlineState(AppMenuState::Options state) { onlineState_ = state; }
    // The window icon last set (":/images/TalvoOffline.png" or "...Online.png").
    QString GetWindowIconPath() const { return windowIcon_; }

    // Rebuild the menus for a state.
    void ShowOfflineMenu();
    void ShowOnlineMenu();
    void ShowExternalLoginMenu();
    // Disables what needs the servers; the menus are not rebuilt.
    void SetNetworkErrorState();

    // The activation rule. fromChannel: another instance asked (a contacts
    // window the user closed less than 5 s ago then stays closed).
    void Activate(QSystemTrayIcon::ActivationReason reason, bool fromChannel);
    // What the rule reads for the time; tests give a fixed clock. Default:
    // the current UTC time, and the controller's last user close of the
    // contacts window (null: never recorded).
    void SetClock(std::function<QDateTime()> now) { now_ = std::move(now); }
    void SetLastContactsCloseSource(std::function<QDateTime()> lastClose) { lastContactsClose_ = std::move(lastClose); }

    QAction *configurationAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *loginAction = nullptr;
    QAction *logoutAction = nullptr;
    QAction *contactsAction = nullptr;
    QAction *startMeetingAction = nullptr;
    QAction *fullScreenAction = nullptr;
    QAction *checkForUpdatesAction = nullptr;
    QAction *manageAccountAction = nullptr;
    // Last in both menus, after a separator: the controller's orderly quit.
    QAction *quitAction = nullptr;

  signals:
    // Check for Updates was chosen (a manual check).
    void CheckForUpdate(bool manual);
    // The window icon changed: the tray icon follows it.
    void WindowIconChanged(QString path);

  public slots:
    void OnMenuStatusChanged(AppMenuState::Options state);
    void OnActionStateChanged(TWControllerActionState state);
    void OnPortalStateChanged(TWControllerPortalState state);
    void OnStartIconAnimation();
    void OnStopIconAnimation();
    // Takes the texts of the current language again.
    void RetranslateActions();

  private:
    void SetWindowIcon(const char *path);
    // Ends a rebuilt tray menu with the separator and Quit.
    void CloseDockMenu();

    QObject *actionParent_;
    TWController *controller_ = nullptr;
    QMenu *dockMenu_ = nullptr;
    QMenu *applicationMenu_ = nullptr;
    QAction *quitSeparator_ = nullptr;
    AppMenuState::Options onlineState_;
    QString windowIcon_;
    std::function<QDateTime()> now_;
    std::function<QDateTime()> lastContactsClose_;
};

#endif
