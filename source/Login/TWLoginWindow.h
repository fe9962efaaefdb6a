// The sign-in window: the user picks or types the portal, types user name
// and password and starts or cancels a sign-in; the window sends the login
// request, shows progress with a spinner and a coloured status line, and
// handles the answers the controller routes back. While the address is
// typed it asks the portal, after a quiet spell, for its login type and its
// forgot-password link; certificate (CAC) portals need no credentials. It
// fills its fields from the login history and carries the application's
// menu bar above its form.
#ifndef SOURCE_TWLOGINWINDOW_H
#define SOURCE_TWLOGINWINDOW_H

#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QTimer>

#include "source/Application/TWLanguage.h"
#include "source/Widgets/TWControlledWindowWidget.h"

class QMenuBar;
class QPropertyAnimation;
class TWBusySpinner;
class TWController;
class TWLoginInfoCache;
class TWLoginScreenReturnKeyHandler;
class TWRequestResponse;
class TWRequestResponseBuddyList;
class TWRequestResponseLogin;
class Ui_TWLoginWindow;

enum TWLoginWindowStatusBarTextMode_ {
    TW_LOGIN_STATUS_NOT_SIGNED_IN = 0,
    TW_LOGIN_STATUS_WELCOME = 1,
    TW_LOGIN_STATUS_WRONG_CREDENTIALS = 2,
    TW_LOGIN_STATUS_CONNECTING = 3,
    TW_LOGIN_STATUS_CANCELLED = 4,
    TW_LOGIN_STATUS_TIMEOUT = 5,
    TW_LOGIN_STATUS_CONNECTED = 6,
    TW_LOGIN_STATUS_SECURE_SERVER = 7,
    TW_LOGIN_STATUS_INTERNAL_ERROR = 10,
    TW_LOGIN_STATUS_SERVER_UNREACHABLE = 11,
    TW_LOGIN_STATUS_PORTAL_ERROR = 12,
    TW_LOGIN_STATUS_FAILED = 13,
    TW_LOGIN_STATUS_UNTRUSTED_ROOT = 14,
    TW_LOGIN_STATUS_SIGNED_OUT = 15,  // the library ended the sign-in: signedOutReason_ says why
};

class TWLoginWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWLoginWindow(TWWindowWidget *parent, TWLoginInfoCache *cache, TWController *controller);
    ~TWLoginWindow() override;

    void PopulateFieldsFromLoginCache();
    void CleanUpForNextUse(bool showWelcome);
    // Refills the fields for a failed sign-in and shows its status.
    void IndicateAnError(TWRequestResponseLogin *request);
    void AnimateLogo();
    void LocalizeUI() override;
    void UpdateStatusBarText(int mode);
    int GetStatusMode() const { return statusMode_; }
    // The status line's rich text for a mode.
    // reason: the words after the signed-out status (TW_LOGIN_STATUS_SIGNED_OUT).
    static QString StatusText(int mode, const QString &reason = QString());
    // The address of the forgot-password request for a typed portal.
    static QString ForgotPasswordAddress(const QString &typed);
    // Expands $NAME references from the environment, stopping at the first
    // unset or empty one.
    static QString expand_environment_variables(const QString &text);

    QString GetServer() const;
    int GetButtonState() const { return buttonState_; }
    int GetPortalLoginType() const { return portalLoginType_; }
    unsigned GetRequestInFlight() const { return requestInFlight_; }
    bool GetStayOpen() const { return stayOpen_; }
    void SetStayOpen(bool stayOpen) { stayOpen_ = stayOpen; }
    const QSet<QString> &GetCertificatePortals() const { return certificatePortals_; }
    void ReadFromPersistent();
    // The window's menu bar, for the controller to fill.
    QMenuBar *GetMenuBar() const { return menuBar_; }
    Ui_TWLoginWindow *GetForm() const { return ui_; }
    TWBusySpinner *GetSpinner() const { return spinner_; }

  signals:
    void SendRequest(TWRequestResponse *requestResponse);
    void StartTrayIconLoginAnimation();
    void StopTrayIconLoginAnimation();
    void InitialBuddies(TWRequestResponseBuddyList *buddyListRespons);

  public slots:
    void OnCloseButton();
    void OnLoginOrCancelButton();
    void OnAnimationFinished();
    void OnLoginTimeout();
    void OnReturnKeyPressed();
    void OnResponse(TWRequestResponse *response);
    void OnServerIndexChanged(int currentIndex);
    void OnCapsLockTimerTick();
    void OnServerTextEdited(QString text);
    void OnDataChanged();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void CbDelayedAndFiltered() override;

  private:
    void ShowLoginButton();
    void ShowCancelButton();
    void DisplayCredentials(bool show);
    void EnableUserEditControls(bool enable);
    void EnableUserControl(bool enable);
    void ArmTimeoutTimer();
    void DisarmTimeoutTimer();
    bool ValidateEntries() const;
    bool ShouldButtonBeEnabled() const;
    void setFocusOnNextEmptyField();
    void StartAnimation();
    void StopAnimation();
    void Login();
    void CancelLogin();
    void LoginTimedout();
    void DitchLoginRequest();
    void UpdatePortalState(bool clearPassword);
    void UpdateStaticText();
    void UpdateFieldsForLoginCacheRow(int row);
    void OnReceivedUrl(TWRequestResponse *answer);
    void OnReceivedPortalType(TWRequestResponse *answer);
    void HandleLoginAnswer(TWRequestResponseLogin *answer);
    void InsertCachedInfo(const QString &portal, int type);
    void SaveToPersistent();
    void SetForgotPasswordGrey();

    TWController *controller_;
    Ui_TWLoginWindow *ui_;
    QMenuBar *menuBar_;
    int buttonState_ = 0;
    QPointer<QPropertyAnimation> buttonAnimation_;
    QRect loginButtonGeometry_;
    TWBusySpinner *spinner_;
    QTimer loginTimeout_;
    TWLoginScreenReturnKeyHandler *returnKeyHandler_;
    unsigned requestInFlight_ = 0;
    QPointer<TWLoginInfoCache> cache_;
    bool capsLockShown_ = false;
    QTimer capsLockTimer_;
    int statusMode_ = TW_LOGIN_STATUS_NOT_SIGNED_IN;
    QString signedOutReason_;  // why the library ended the last sign-in
    int portalLoginType_ = 0;
    QSet<QString> certificatePortals_;
    bool stayOpen_ = false;
};

#endif
