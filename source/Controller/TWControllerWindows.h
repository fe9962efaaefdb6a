// The windows the controller opens itself that belong to no other window: the
// network-loss warning and the SAML sign-in view (a Qt WebEngine view when
// built with it, else the desktop browser). The controller's slots of the same
// names call these. Main thread.
#ifndef SOURCE_TWCONTROLLERWINDOWS_H
#define SOURCE_TWCONTROLLERWINDOWS_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "source/Controller/TWControllerLogin.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Windows/TWKioskDeviceWarningWindow.h"

class TWControllerPrivate;

class TWControllerWindows : public QObject {
    Q_OBJECT

  public:
    // d: the controller's private part (the sign-in browser's web proxy).
    explicit TWControllerWindows(TWControllerPrivate *d, QObject *parent = nullptr);
    ~TWControllerWindows() override;

    // Shows the warning when the connection is lost or being restored, not
    // in a call and not already up; true when it was shown now.
    bool TriggerNetworkLossWarning(bool inCall, TWControllerPortalState portalState);
    // Hides and deletes the warning (later), if up.
    void DismissNetworkLossWarning();
    TWKioskDeviceWarningWindow *GetNetworkLossWarning() const { return networkLossWarning_; }

    // The SAML sign-in (kind 0) or sign-out (kind 1) page. newBrowser drops a
    // view that exists first. False when SAML sign-in is off or the address
    // is not a web address with a host.
    bool ShowSamlWindow(TWCustomizationManagerDefs::SamlUrl_ kind, bool newBrowser);
    void HideSamlWindow();
    // The view, while one exists (null without WebEngine).
    QWidget *GetSamlWindow() const { return samlView_; }

    // A certificate error of the sign-in page: logged, and allowed only when
    // it may be overridden and the chain verifies for the host against Qt's
    // default CA list (which holds the client library's bundle).
    static bool AcceptCertificateError(const QString &error, const QUrl &url, bool overridable,
                                       const QList<QSslCertificate> &chain);

  signals:
    // The user dismissed the network-loss warning.
    void NetworkLossWarningDismissed();

  private:
    TWControllerPrivate *d_;
    QPointer<TWKioskDeviceWarningWindow> networkLossWarning_;
    QPointer<QWidget> samlView_;
};

#endif
