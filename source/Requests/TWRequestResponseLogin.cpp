/*
 * Builds and copies sign-in requests and words the reasons for a sign-out. The plain fields are
 * public and unguarded, while the banner sits behind a read-write lock and is reached through its
 * getter and setter. A copy is a separate request that shares the source's banner object:
 * replacing the banner in one leaves the other alone, but a change inside the banner shows in
 * both.
 */
#include "source/Requests/TWRequestResponseLogin.h"

#include "source/Requests/TWRequestResponseLoginWelcomeBanner.h"

// Cause 0 and causes above 4 get the general text of the default case.
QString TWLoginSignedOutReason(uint32_t cause) {
    switch (cause) {
        case 1:
            return "You signed out.";
        case 2:
            return "The server signed you out.";
        case 3:
            return "The server did not confirm the sign-in.";
        case 4:
            return "The portal refused this computer's sign-in.";
        default:
            return "The sign-in could not be completed.";
    }
}

TWRequestResponseLogin::TWRequestResponseLogin(const QString &userName, const QString &password, const QString &portal,
                                               bool autoLogin, bool unrequested)
    : TWRequestResponse(TW_REQUEST_TYPE_LOGIN),
      m_strUsername(userName),
      m_strPassword(password),
      m_strPortal(portal),
      m_bAutoLogin(autoLogin),
      m_bUnrequested(unrequested) {}

// The base is built afresh and the lock is new; a field added to the class must be added here too,
// or copies lose it. Trimming cuts the ends only: " ann lee " becomes "ann lee".
TWRequestResponseLogin::TWRequestResponseLogin(const TWRequestResponseLogin &other)
    : TWRequestResponse(TW_REQUEST_TYPE_LOGIN),
      m_strUsername(other.m_strUsername.trimmed()),
      m_strPassword(other.m_strPassword.trimmed()),
      m_strPortal(other.m_strPortal.trimmed()),
      m_bAutoLogin(other.m_bAutoLogin),
      m_bUnrequested(other.m_bUnrequested),
      m_bRefreshHistory(other.m_bRefreshHistory),
      m_bInternalLogin(other.m_bInternalLogin),
      m_bIgnoreServerIdentity(other.m_bIgnoreServerIdentity),
      m_bSmartCard(other.m_bSmartCard),
      m_bSmartCardChosen(other.m_bSmartCardChosen),
      m_strCertificateId(other.m_strCertificateId),
      m_iCertificateIndex(other.m_iCertificateIndex),
      m_bExternal(other.m_bExternal),
      m_bShowLoginOption(other.m_bShowLoginOption),
      m_uSignInType(other.m_uSignInType),
      m_bGuest(other.m_bGuest),
      m_bSecure(other.m_bSecure),
      m_strErrorDetail(other.m_strErrorDetail),
      m_strTenant(other.m_strTenant),
      m_strDisplayName(other.m_strDisplayName),
      m_strEndpointId(other.m_strEndpointId),
      m_strPortalService(other.m_strPortalService),
      m_uOrigin(other.m_uOrigin),
      m_bLoginBannerEnabled(other.m_bLoginBannerEnabled),
      m_bWelcomeBannerEnabled(other.m_bWelcomeBannerEnabled),
      m_bBannerAcknowledged(other.m_bBannerAcknowledged),
      banner_(other.GetBanner()) {
    // The base constructor is given just the type, so the outcome has to be carried over
    // separately.
    SetResponse(other.GetResponse());
    SetErrorSubcode(other.GetErrorSubcode());
}

TWRequestResponseLogin::~TWRequestResponseLogin() = default;

std::shared_ptr<TWRequestResponseLoginWelcomeBanner> TWRequestResponseLogin::GetBanner() const {
    // The pointer is copied under the lock, so the caller's banner stays alive even if SetBanner
    // replaces it right after.
    QReadLocker lock(&bannerLock_);
    return banner_;
}

void TWRequestResponseLogin::SetBanner(std::shared_ptr<TWRequestResponseLoginWelcomeBanner> banner) {
    QWriteLocker lock(&bannerLock_);
    // If this request held the last reference, the former banner is destroyed here, with the write
    // lock still held.
    banner_ = std::move(banner);
}
