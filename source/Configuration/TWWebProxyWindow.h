// The web proxy's credentials: opened when a sign-in or a guest room-link join
// failed because the proxy asks for them. It shows what the client library
// keeps, sends what the user types (remembered or only for this run), and
// when it hides gives the failed request back to the controller: marked 4
// after accepted credentials (sent again), 5 while none were accepted (a
// sign-in then fails as before); a guest join is always sent again.
// The window never owns the request: it reads as null once deleted elsewhere.
#ifndef SOURCE_TWWEBPROXYWINDOW_H
#define SOURCE_TWWEBPROXYWINDOW_H

#include <QPointer>

#include "source/Widgets/TWControlledWindowWidget.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TWRequestResponse;

class TWWebProxyWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    // request: the sign-in (a login it marks 5 at once) or guest-join copy that failed.
    TWWebProxyWindow(QWidget *parent, TWController *controller, TWRequestResponse *request);
    ~TWWebProxyWindow() override;

    // The request the window hands back when it hides (null once deleted).
    TWRequestResponse *GetRequest() const { return request_.data(); }
    // Holds request when the one held before is gone; false (nothing
    // changed) while another is still held.
    bool AdoptRequest(TWRequestResponse *request);

    QLineEdit *GetUsernameEdit() const { return usernameEdit_; }
    QLineEdit *GetPasswordEdit() const { return passwordEdit_; }
    QCheckBox *GetRememberMe() const { return rememberMe_; }
    QPushButton *GetApplyButton() const { return applyButton_; }
    QPushButton *GetCancelButton() const { return cancelButton_; }
    QLabel *GetStatusLabel() const { return statusLabel_; }

    // The status line after the first read: the proxy refused what it had.
    static const char *const kStatusText;

  signals:
    void SendRequest(TWRequestResponse *requestResponse);
    void WebProxyWindowDone(TWRequestResponse *requestResponse);

  public slots:
    void SendProxyConfigure();
    void CancelProxyConfigure();
    // A returned web-proxy record (the window deletes it): a set's result
    // (operation 1) or the stored credentials.
    void OnResult(TWRequestResponse *response);
    void OnGetProxySettings();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    // A held sign-in is not completed until credentials are accepted.
    void MarkHeldLogin(int subcode);

    QPointer<TWRequestResponse> request_;
    QLineEdit *usernameEdit_;
    QLineEdit *passwordEdit_;
    QCheckBox *rememberMe_;
    QPushButton *applyButton_;
    QPushButton *cancelButton_;
    QLabel *statusLabel_;
};

#endif
