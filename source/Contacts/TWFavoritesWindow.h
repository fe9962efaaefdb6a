// The contacts window, shown once the user is signed in. Until the contact
// list, the search bar and the room details exist it is a stand-in with the
// window's interface: it says who is signed in to which portal and over
// what kind of connection, starts the user's own meeting, carries the
// application's menu bar (log out, configuration, about) and records when
// the user closed it (the activation rule reads that time). The answers
// routed to it are dropped.
#ifndef SOURCE_TWFAVORITESWINDOW_H
#define SOURCE_TWFAVORITESWINDOW_H

#include <QString>

#include "source/Widgets/TWControlledWindowWidget.h"
#include "source/Application/TWLanguage.h"

class QLabel;
class QMenuBar;
class QPushButton;
class TWController;
class TWRequestResponse;
class TWRequestResponseBuddyList;
class TWRequestResponseLogin;

class TWFavoritesWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWFavoritesWindow(QWidget *parent, TWController *controller);

    // Forgets what the last sign-in showed.
    void CleanUpForNextUse();
    // Takes the signed-in user and portal from the sign-in (null: from the
    // controller's logged-in data).
    void InitWithServer(TWRequestResponseLogin *login);
    // "<product> - <the signed-in user's display name>" ("Contacts" without
    // one); the name shown follows the controller's logged-in name.
    void SetWindowTitle();
    // Takes the first contact list after a sign-in (not kept: the list is
    // shown once the contacts model exists).
    void ProcessInitialFavorites(TWRequestResponseBuddyList *list);

    // Set when the user closes the window; the controller clears it when it
    // shows the window again.
    bool GetUserClosed() const { return userClosed_; }
    void SetUserClosed(bool closed) { userClosed_ = closed; }

    QMenuBar *GetMenuBar() const { return menuBar_; }
    QString GetUserText() const;
    QString GetConnectionText() const;
    bool IsStartMeetingEnabled() const;

  signals:
    void SendRequest(TWRequestResponse *request);
    void ShowConfiguration();
    void ShowPreferences();
    void StartConference();
    void CheckForUpdates(bool manual);

  public slots:
    // Answers routed to the contacts window; the stand-in drops them.
    void OnResponse(TWRequestResponse *response);

  protected:
    void closeEvent(QCloseEvent *event) override;
    void PortalStateChanged(TWControllerPortalState state) override;
    void ActionStateChanged(TWControllerActionState state) override;
    void LocalizeUI() override;

  private:
    void UpdateTexts();

    QMenuBar *menuBar_ = nullptr;
    QLabel *nameLabel_ = nullptr;
    QLabel *userLabel_ = nullptr;
    QLabel *connectionLabel_ = nullptr;
    QLabel *contactsLabel_ = nullptr;
    QPushButton *startMeetingButton_ = nullptr;
    QString displayName_;
    QString userName_;
    QString portal_;
    bool userClosed_ = false;
};

#endif
