/*
 * Tracks one network-loss warning and one embedded sign-in view, each through a guarded pointer
 * that turns null when its window is destroyed and that decides whether a request opens, reuses or
 * replaces a window. The sign-in path first checks that the feature is on and the address is
 * acceptable, then installs the web proxy, then loads the page; during the load the page calls
 * back for proxy credentials and certificate decisions. Without WebEngine the address goes to the
 * desktop browser and no view is kept.
 */
#include "source/Controller/TWControllerWindows.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QSslError>

#ifdef TALVO_WEBENGINE
#include <QAuthenticator>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#endif

#include "source/Application/TWApplication.h"
#include "source/Controller/TWControllerPrivate.h"
#include "source/Windows/TWKioskDeviceWarningWindow.h"
#include "source/linux/TWMacCocoaServices.h"
#include "source/linux/TWMacLaunchURL.h"

#ifdef TALVO_WEBENGINE
namespace {

// The sign-in page: certificate errors go through the controller's rule, the
// web proxy's credentials come from the controller's private part. They are
// offered once per load: a proxy that refuses them is not asked again with
// the same ones (the engine would retry them some thirty times, which can
// lock the user's proxy account); the page then shows the proxy's refusal.
class TWSamlPage : public QWebEnginePage {
  public:
    TWSamlPage(TWControllerPrivate *d, QObject *parent) : QWebEnginePage(parent), d_(d) {
        // Each new load may offer the credentials once more, so a reload after they were corrected
        // can succeed.
        connect(this, &QWebEnginePage::loadStarted, this, [this] { proxyAnswered_ = false; });
        connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
                [this](const QUrl &, QAuthenticator *authenticator, const QString &) {
                    if (proxyAnswered_) {
                        TW_LOG(TW_LOG_WARNING, "The web proxy refused the sign-in page's credentials");
                        *authenticator = QAuthenticator();  // no answer: the request fails
                        return;
                    }
                    proxyAnswered_ = true;
                    TW_LOG(TW_LOG_INFO, "The web proxy asks the sign-in page for its credentials");
                    // Read from the private part when the proxy asks, not when the page is built,
                    // so d_ must outlive the page.
                    authenticator->setUser(d_->webProxyUser);
                    authenticator->setPassword(d_->webProxyPassword);
                });
    }

  protected:
    bool certificateError(const QWebEngineCertificateError &error) override {
        // True lets the load go on despite the error; false rejects the certificate.
        return TWControllerWindows::AcceptCertificateError(error.errorDescription(), error.url(),
                                                           error.isOverridable(), error.certificateChain());
    }

  private:
    TWControllerPrivate *d_;
    bool proxyAnswered_ = false;
};

}  // namespace
#endif

TWControllerWindows::TWControllerWindows(TWControllerPrivate *d, QObject *parent) : QObject(parent), d_(d) {}

TWControllerWindows::~TWControllerWindows() {
    // Both windows are created without a parent, so nothing else in this class frees them;
    // deleting a pointer that is already null does nothing.
    delete networkLossWarning_.data();
    delete samlView_.data();
}

bool TWControllerWindows::TriggerNetworkLossWarning(bool inCall, TWControllerPortalState portalState) {
    if (inCall) {
        TW_LOG(TW_LOG_INFO, "I am in call and therefore I cant lose connectivity");
        return false;
    }
    if (portalState != TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
        portalState != TW_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY) {
        return false;
    }
    // The pointer stays set until DismissNetworkLossWarning runs or the window is destroyed, so
    // repeated triggers during one loss do not stack windows.
    if (networkLossWarning_ != nullptr) {
        return false;
    }
    networkLossWarning_ = new TWKioskDeviceWarningWindow();
    networkLossWarning_->SetText(TWCustomizationManager::GetCustomizedTranslated("APP_STRINGS_UTW_NETWORK_LOSS_WARNING"));
    networkLossWarning_->SetButtonText(QCoreApplication::translate("QTTW", "OK"));
    // Only relays the signal: this connection neither hides the window nor clears the pointer.
    connect(networkLossWarning_.data(), &TWKioskDeviceWarningWindow::Dismiss, this,
            &TWControllerWindows::NetworkLossWarningDismissed);
    // Shown beside what the user is doing, not over it: it asks for attention instead.
    networkLossWarning_->setAttribute(Qt::WA_ShowWithoutActivating);
    networkLossWarning_->show();
    TWMacCocoaServices::AlertTheUser();
    return true;
}

void TWControllerWindows::DismissNetworkLossWarning() {
    if (networkLossWarning_ != nullptr) {
        networkLossWarning_->hide();
        // Deferred, so this can be called from within the window's own Dismiss signal; clearing
        // the pointer right away lets the next loss open a new window before the old one is gone.
        networkLossWarning_->deleteLater();
        networkLossWarning_ = nullptr;
    }
}

bool TWControllerWindows::AcceptCertificateError(const QString &error, const QUrl &url, bool overridable,
                                                 const QList<QSslCertificate> &chain) {
    // Both values go into one arg call, so a "%2" inside the error text is not taken for a
    // placeholder.
    TW_LOG(TW_LOG_WARNING, QString("****SSl error**** %1 for %2").arg(error, url.toString()));
    if (!overridable || chain.isEmpty()) {
        return false;
    }
    // The engine's verdict is not simply overridden: the chain is checked again by Qt, host name
    // included. A chain that verifies for another host gives a non-empty list and is refused; only
    // an empty list accepts. An error that cannot be overridden never gets this far.
    const QList<QSslError> errors = QSslCertificate::verify(chain, url.host());
    if (!errors.isEmpty()) {
        TW_LOG(TW_LOG_WARNING, QString("The sign-in page's certificate is refused: %1").arg(errors.first().errorString()));
        return false;
    }
    TW_LOG(TW_LOG_INFO, "The sign-in page's certificate verifies against the trusted bundle");
    return true;
}

bool TWControllerWindows::ShowSamlWindow(TWCustomizationManagerDefs::SamlUrl_ kind, bool newBrowser) {
    if (!TWCustomizationManager::IsSAMLAuthenticationEnabled()) {
        return false;
    }
    TW_LOG(TW_LOG_INFO, "Showing embedded browser for saml login window");
    const QUrl url(*TWCustomizationManager::GetSamlUrl(kind));
    // Checked before an existing view is touched, so a refused address leaves that view as it was.
    if (!TWMacLaunchURL::IsAllowed(url, TWMacLaunchURL::Web)) {
        TW_LOG(TW_LOG_WARNING, "The SAML address is not a web address with a host: not opened");
        return false;
    }
#ifdef TALVO_WEBENGINE
    if (samlView_ != nullptr) {
        // Reuse shows the view with whatever page it holds; the address of this call is not
        // loaded. A caller that needs the other kind of page must pass newBrowser.
        if (!newBrowser) {
            samlView_->show();
            return true;
        }
        HideSamlWindow();
    }
    // Must be in place before the load below, whose requests go through the application's proxy.
    if (d_->webProxyEnabled) {
        TW_LOG(TW_LOG_INFO, "Proxy settings enabled for SAML window");
        // The host and port as the application's proxy; the credentials are
        // given when the proxy asks (proxyAuthenticationRequired).
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, d_->webProxyHost, d_->webProxyPort);
        QNetworkProxy::setApplicationProxy(proxy);
    }
    TW_LOG(TW_LOG_INFO, "New Saml window made visible");
    auto *view = new QWebEngineView();
    // Closing the window only hides it, so a later call without newBrowser can show the same view
    // again.
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    // The view does not take ownership in setPage; being its child is what deletes the page with
    // it.
    view->setPage(new TWSamlPage(d_, view));
    view->setWindowTitle("Quor");
    view->resize(800, 640);
    samlView_ = view;
    view->load(url);
    view->show();
#else
    (void)newBrowser;
    TW_LOG(TW_LOG_INFO, "The SAML page opens in the desktop browser");
    TWMacLaunchURL::LaunchURL(url.toString(), TWMacLaunchURL::Web);
#endif
    return true;
}

void TWControllerWindows::HideSamlWindow() {
    if (samlView_ != nullptr) {
        samlView_->hide();
        // Deleted at once, unlike the warning, so this must not run from a handler of the view or
        // its page.
        delete samlView_.data();
        samlView_ = nullptr;
    }
}
