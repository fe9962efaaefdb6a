// The request object of TW_REQUEST_TYPE_LOGIN: the credentials the login
// window sends, and what the bridge fills in while the sign-in goes on (the
// user's details, the kind of sign-in, the portal's banners).
#ifndef SOURCE_TWREQUESTRESPONSELOGIN_H
#define SOURCE_TWREQUESTRESPONSELOGIN_H

#include <stdint.h>

#include <QReadWriteLock>
#include <QString>

#include <memory>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseLoginWelcomeBanner;

// The failure subcode of a sign-in that the library ended by signing out
// (its error detail then holds TWLoginSignedOutReason of the cause).
inline constexpr TWResponseErrorSubCode_ kTWLoginSignedOutSubcode = 18;
// Why the library signed out, by the cause of its SIGNED_OUT record, in
// words for the login window.
QString TWLoginSignedOutReason(uint32_t cause);

class TWRequestResponseLogin : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseLogin(const QString &userName = QString(), const QString &password = QString(),
                                    const QString &portal = QString(), bool autoLogin = false,
                                    bool unrequested = false);
    // A copy with an identifier of its own (the banner is shared); the user
    // name, password and portal are trimmed.
    TWRequestResponseLogin(const TWRequestResponseLogin &other);
    ~TWRequestResponseLogin() override;

    std::shared_ptr<TWRequestResponseLoginWelcomeBanner> GetBanner() const;
    void SetBanner(std::shared_ptr<TWRequestResponseLoginWelcomeBanner> banner);

    QString m_strUsername;
    QString m_strPassword;
    QString m_strPortal;
    bool m_bAutoLogin;
    bool m_bUnrequested;
    // Ask for the portal history once the first contact list has arrived.
    bool m_bRefreshHistory = false;
    // The login logic started this sign-in itself (a room link).
    bool m_bInternalLogin = false;
    // Log in although the server's identity was not verified.
    bool m_bIgnoreServerIdentity = false;
    // A smart-card login needs both flags and a certificate identifier.
    bool m_bSmartCard = false;
    bool m_bSmartCardChosen = false;
    QString m_strCertificateId;
    int32_t m_iCertificateIndex = 0;

    // Filled by the bridge.
    bool m_bExternal = false;  // the bridge made this request itself
    bool m_bShowLoginOption = false;
    uint32_t m_uSignInType = 3;
    bool m_bGuest = false;
    bool m_bSecure = false;
    QString m_strErrorDetail;
    QString m_strTenant;
    QString m_strDisplayName;
    QString m_strEndpointId;
    QString m_strPortalService;
    uint32_t m_uOrigin = 0;  // 1 external login started, 2 subscription
    bool m_bLoginBannerEnabled = false;
    bool m_bWelcomeBannerEnabled = false;
    bool m_bBannerAcknowledged = false;

  private:
    mutable QReadWriteLock bannerLock_;
    std::shared_ptr<TWRequestResponseLoginWelcomeBanner> banner_;
};

#endif
