// The road of a sign-in through the bridge: the login and logout requests,
// the sign-in status out-events, automatic and external sign-ins, the
// portal's features and banners, and the final answer to the login request.
// No password reaches a log line.
#include <string.h>

#include <QByteArray>
#include <QTimer>

#include <vector>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Bridge/TWEnumConvertor.h"
#include "source/Login/TWGuestFeatures.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseLoginWelcomeBanner.h"
#include "source/Login/TWSavedCredentials.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {

QString LoginLine(const QString &text) { return QString("... Login... : %1)").arg(text); }

template <typename Record>
Record RecordFrom(const QByteArray &bytes) {
    Record record;
    memset(&record, 0, sizeof record);
    memcpy(&record, bytes.constData(), qMin(static_cast<size_t>(bytes.size()), sizeof record));
    return record;
}

// Field offsets of the library's answers that the sign-in reads.
constexpr size_t kSelfAccountDisplayName = 397;
constexpr size_t kSelfAccountTenant = 717;
constexpr size_t kCurrentUserDisplayName = 128;
static_assert(sizeof(TalvoClientPrivateRequestSelfAccountData_) == 1168);
static_assert(sizeof(TalvoClientRequestCurrentUser_) == 870);
static_assert(sizeof(TalvoClientRequestConnectivityInfo_) == 1204);
static_assert(offsetof(TalvoClientRequestConnectivityInfo_, managerSecured) == 200);
static_assert(offsetof(TalvoClientRequestConnectivityInfo_, portalAddress) == 455);

// The features a portal-features answer lists: only the entries its
// payload really holds; the first entry of a feature counts.
class PortalFeatureList {
  public:
    PortalFeatureList(const TWKCSoapPortalFeatures_ &record, const QByteArray &bytes) : record_(record) {
        const size_t start = offsetof(TWKCSoapPortalFeatures_, entries);
        const size_t size = static_cast<size_t>(bytes.size());
        const size_t held = size >= start ? (size - start) / sizeof(TWKCSoapPortalFeature_) : 0;
        count_ = qMin<size_t>(qMin<size_t>(record.count, kTWKCSoapMaxPortalFeatures), held);
    }
    // The feature of the UI's index: its enabled byte equal to 1, absent when not listed.
    bool Get(int uiIndex, bool absent) const {
        const uint32_t wanted = TWEnumConvertor::GetPortalFeatureString(uiIndex);
        for (size_t i = 0; i < count_; ++i) {
            if (record_.entries[i].feature == wanted) {
                return record_.entries[i].enabled == 1;
            }
        }
        return absent;
    }

  private:
    const TWKCSoapPortalFeatures_ &record_;
    size_t count_ = 0;
};

QString TextAt(const std::vector<char> &buffer, size_t offset, size_t bound) {
    return TWRecordTextGet(buffer.data() + offset, qMin(bound, buffer.size() - offset));
}

}  // namespace

void TWTalvoClientPlugIn::ResetPortalFeatures() {
    TW_LOG(TW_LOG_INFO, "Portal features reset");
    awaitingPortalFeatures_ = false;  // a features answer still awaited belongs to an earlier sign-in
    portalFeatures_ = TWPortalFeatures();
    TWCustomizationManager::ResetPortalFeatures();
}

void TWTalvoClientPlugIn::LoginRequest(TWRequestResponseLogin *request) {
    if (request == nullptr) {
        return;
    }
    ResetPortalFeatures();
    if (request->m_bIgnoreServerIdentity) {
        TW_LOG(TW_LOG_DEBUG, "Calling HandleLoginDespiteServerIdentityNotVerified");
        HandleLoginDespiteServerIdentityNotVerified(request);
    }
    SetLoginRequestForCac(request);
    const QString portal = request->m_strPortal.trimmed();
    const QString user = request->m_strUsername.trimmed();
    TW_LOG(TW_LOG_INFO, LoginLine(QString("LoginRequest:(%1),(%2)").arg(portal, user)));
    TalvoClientInEventLogin_ record;
    memset(&record, 0, sizeof record);
    TW_RECORD_PUT(record.portalAddress, portal);
    TW_RECORD_PUT(record.userName, user);
    TW_RECORD_PUT(record.password, request->m_strPassword.trimmed());
    // The password is kept, apart from the request, until the sign-in is
    // remembered; the request itself no longer carries it.
    typedPassword_ = request->m_strPassword.trimmed();
    const bool sent = TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LOGIN, &record, sizeof record);
    memset(record.password, 0, sizeof record.password);
    request->m_strPassword = "xxxxxx";
    if (!sent) {
        // The library is not running: nothing will ever answer this request.
        TW_LOG(TW_LOG_WARNING, LoginLine("Login request refused by the client library"));
        typedPassword_.clear();
        loginState_ = 2;
        request->SetErrorAndSubcode(2);
        if (pendingLoginRequest_ == request) {
            pendingLoginRequest_ = nullptr;
        }
        SendResponse(request);
        return;
    }
    if (pendingLoginRequest_ != nullptr && pendingLoginRequest_ != request) {
        delete pendingLoginRequest_;  // a login of the bridge's own, replaced
    }
    pendingLoginRequest_ = request;
    loginState_ = 1;
    librarySignedOut_ = false;
}

void TWTalvoClientPlugIn::SetLoginRequestForCac(TWRequestResponseLogin *request) {
    if (request == nullptr || !request->m_bSmartCard || !request->m_bSmartCardChosen ||
        request->m_strCertificateId.isEmpty()) {
        return;
    }
    struct {
        char identifier[512];
        int32_t index;
    } block;
    static_assert(sizeof block == 516);
    memset(&block, 0, sizeof block);
    TW_RECORD_PUT(block.identifier, request->m_strCertificateId);
    block.index = request->m_iCertificateIndex;
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, &block, sizeof block) != 0) {
        TW_LOG(TW_LOG_ERROR, "Failed to set TALVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE");
    }
    request->m_strUsername.clear();
    request->m_strPassword.clear();
}

void TWTalvoClientPlugIn::HandleLoginDespiteServerIdentityNotVerified(TWRequestResponseLogin *request) {
    auto record = std::make_unique<TalvoClientRequestConfiguration_>();
    memset(record.get(), 0, sizeof *record);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONFIGURATION, record.get(), sizeof *record) != 0) {
        TW_LOG(TW_LOG_WARNING, "Error TALVO_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX  ");
        return;
    }
    const QString account =
        QString("%1/services/;%2").arg(request->m_strPortal.trimmed(), request->m_strUsername.trimmed());
    TW_RECORD_PUT(record->verifyCertPortalAccounts, account.toLatin1());
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_CONFIGURATION, record.get(), sizeof *record) != 0) {
        TW_LOG(TW_LOG_WARNING, "Error TALVO_CLIENT_REQUEST_SET_CONFIGURATION  ");
    } else {
        request->SetErrorSubcode(0);
    }
}

void TWTalvoClientPlugIn::LogoutRequest(TWRequestResponse *request) {
    TW_LOG(TW_LOG_INFO, "Sending logout request");
    TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0);
    UpdateLastUserInfo(false, QString(), QString(), QString(), false);
    delete request;
}

void TWTalvoClientPlugIn::OnLoginOutEvent(const QByteArray &bytes) {
    TW_LOG(TW_LOG_INFO, "TALVO_CLIENT_OUT_EVENT_LOGIN event intercepted.");
    const auto record = RecordFrom<TalvoClientOutEventLogIn_>(bytes);
    if (pendingLoginRequest_ == nullptr || record.error == 0) {
        return;
    }
    TWRequestResponseLogin *request = pendingLoginRequest_;
    request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    switch (record.error) {
    case 60:
        request->SetErrorSubcode(6);
        request->m_strErrorDetail = QString::fromLatin1(record.address, static_cast<int>(strnlen(record.address, sizeof record.address)));
        break;
    case 302:
        request->SetErrorSubcode(3);
        break;
    case 401:
        request->SetErrorSubcode(1);
        break;
    case 406:
        request->SetErrorSubcode(17);
        break;
    case 407:
        request->SetErrorSubcode(4);
        break;
    default:
        break;
    }
    pendingLoginRequest_ = nullptr;
    typedPassword_.clear();
    loginState_ = 2;
    SendResponse(request);
    TW_LOG(TW_LOG_INFO, LoginLine(QString("Login credentials rejected. Reason=%1").arg(record.error)));
}

void TWTalvoClientPlugIn::OnSignInOutEvent(const QByteArray &bytes) {
    TW_LOG(TW_LOG_INFO, "TALVO_CLIENT_OUT_EVENT_SIGN_IN event intercepted.");
    librarySignedOut_ = false;
    const auto record = RecordFrom<TalvoClientOutEventSignIn_>(bytes);
    const uint8_t guest = static_cast<uint8_t>(bytes.at(4));
    TW_LOG(TW_LOG_DEBUG, QString("TALVO_CLIENT_OUT_EVENT_SIGN_IN: guest login (%1)").arg(guest));
    if (pendingLoginRequest_ == nullptr) {
        pendingLoginRequest_ = new TWRequestResponseLogin(QString(), QString(), QString(), false, true);
        pendingLoginRequest_->m_bExternal = true;
        pendingLoginRequest_->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    }
    TWRequestResponseLogin *request = pendingLoginRequest_;
    request->m_bShowLoginOption = static_cast<uint8_t>(bytes.at(6)) == 1;
    request->m_uSignInType = record.signInKind;
    request->m_bGuest = guest == 1;
    if (guest == 1) {
        guestSignIn_ = true;
        HandlePortalFeatures(false);
    }
    if (!request->m_bExternal) {
        ObtainUserDetails(request);
        request->m_bSecure = static_cast<uint8_t>(bytes.at(12)) != 0;
    }
}

void TWTalvoClientPlugIn::OnSignedInOutEvent() {
    TW_LOG(TW_LOG_INFO, "TALVO_CLIENT_OUT_EVENT_SIGNED_IN event intercepted.");
    librarySignedOut_ = false;
    if (pendingLoginRequest_ == nullptr) {
        TW_LOG(TW_LOG_DEBUG, "No pending request. Must be autologin");
        return;
    }
    // A room link of a single sign-on portal waited for this sign-in.
    if (TWCustomizationManager::IsSAMLAuthenticationEnabled() && pendingJoinLinkAsUserRequest_ != nullptr &&
        pendingJoinLinkAsUserRequest_->samlUser) {
        HandleRoomEntityFromKey(pendingJoinLinkAsUserRequest_.get());
    }
    fullLogin_ = false;
    TWRequestResponseLogin *request = pendingLoginRequest_;
    if (request->m_bExternal) {
        ObtainUserDetailsWithoutSignIn(request);
        request->m_bSecure = IsConectionSecure();
        return;
    }
    loginState_ = 4;
    request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
}

void TWTalvoClientPlugIn::OnSignedOutOutEvent(const QByteArray &bytes) {
    const auto record = RecordFrom<TalvoClientOutEventSignedOut_>(bytes);
    TW_LOG(TW_LOG_INFO, "TALVO_CLIENT_OUT_SIGNED_OUT event intercepted.");
    TW_LOG(TW_LOG_INFO, QString("Signed out event received with error %1").arg(record.error));
    if (record.cause == 2 && loginState_ == 4) {
        TWHandoffRelease();
        emit ServerSignOut();
    }
    if (record.cause == 0 && pendingLoginRequest_ != nullptr) {
        TalvoClientOutEventLogIn_ login;
        memset(&login, 0, sizeof login);
        login.error = record.error == 6 || record.error == 408 ? 408 : record.error == 60 ? 60 : 401;
        OnLoginOutEvent(QByteArray(reinterpret_cast<const char *>(&login), sizeof login));
    }
    if (record.cause != 0) {
        // The library has ended the session: a sign-in still waiting for its
        // last answers (the portal's features) ends here as a failure with
        // the reason, and nothing that comes later for it signs in.
        librarySignedOut_ = true;
        if (TWRequestResponseLogin *request = pendingLoginRequest_) {
            pendingLoginRequest_ = nullptr;
            typedPassword_.clear();
            loginState_ = 2;
            request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
            request->SetErrorSubcode(kTWLoginSignedOutSubcode);
            request->m_strErrorDetail = TWLoginSignedOutReason(record.cause);
            TW_LOG(TW_LOG_INFO, LoginLine(QString("Sign-in ended: the library signed out (cause %1)").arg(record.cause)));
            SendResponse(request);
        }
    }
    TWHandoffRelease();
    emit SignedOut();
}

void TWTalvoClientPlugIn::OnReceivedAutoLoginStatus(const QByteArray &bytes) {
    if (bytes.size() < 2) {
        OnReceivedAutoLoginStatusIncomplete();
        return;
    }
    const uint8_t signedIn = static_cast<uint8_t>(bytes.at(0));
    const uint8_t tokenUsed = static_cast<uint8_t>(bytes.at(1));
    TW_LOG(TW_LOG_INFO, LoginLine(QString("  OnReceivedAutoLoginStatus (status=%1) and (useToken=%2)")
                                      .arg(signedIn == 1)
                                      .arg(tokenUsed == 1)));
    if (signedIn != 0) {
        librarySignedOut_ = false;
    }
    if (signedIn != 0 && tokenUsed == 1) {
        OnReceivedAutoLoginStatusCompleteWithToken();
    } else if (signedIn != 0) {
        OnReceivedAutoLoginStatusCompleteWithoutToken();
    } else {
        OnReceivedAutoLoginStatusIncomplete();
    }
}

void TWTalvoClientPlugIn::OnReceivedAutoLoginStatusIncomplete() {
    TW_LOG(TW_LOG_INFO, LoginLine("Please move ahead with manual sign in as we received "
                                  "TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL"));
    UpdateLastUserInfo(false, QString(), QString(), QString(), true);
    SwitchToUi(TWPendingRequestsDefs::DoFullLogin, nullptr, 0);
}

void TWTalvoClientPlugIn::OnReceivedAutoLoginStatusCompleteWithToken() {
    const QString portal = pendingLoginRequest_ != nullptr ? pendingLoginRequest_->m_strPortal.trimmed() : "unknown";
    TW_LOG(TW_LOG_INFO, LoginLine("Valid token. We are working with newer version of portal"));
    autoLoginStatus_ = 4;
    fullLogin_ = false;
    typedPassword_.clear();
    UpdateLastUserInfo(true, QString(), QString(), portal, false);
    SwitchToUi(TWPendingRequestsDefs::GetPortalFeatures, nullptr, 0);
}

void TWTalvoClientPlugIn::OnReceivedAutoLoginStatusCompleteWithoutToken() {
    TW_LOG(TW_LOG_INFO,
           LoginLine("No valid token. We are working with older version of portal. User account info cached"));
    if (pendingLoginRequest_ == nullptr) {
        TW_LOG(TW_LOG_WARNING, "We have logged in but no saved credentials. ");
        OnReceivedAutoLoginStatusIncomplete();
        return;
    }
    // The password the user typed (the request only holds a mask by now).
    UpdateLastUserInfo(false, pendingLoginRequest_->m_strUsername.trimmed(), typedPassword_,
                       pendingLoginRequest_->m_strPortal.trimmed(), false);
    typedPassword_.clear();
    SwitchToUi(TWPendingRequestsDefs::GetPortalFeatures, nullptr, 0);
}

void TWTalvoClientPlugIn::ObtainUserDetails(TWRequestResponseLogin *login) {
    TalvoClientRequestGetEid_ eid;
    memset(&eid, 0, sizeof eid);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_EID, &eid, sizeof eid) == 0) {
        login->m_strEndpointId = TWRecordTextGet(reinterpret_cast<const char *>(&eid), sizeof eid);
    }
    // Byte 0 marks an account the portal has given: before that the record
    // is empty and must not wipe what is known.
    std::vector<char> self(sizeof(TalvoClientPrivateRequestSelfAccountData_), 0);
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, self.data(),
                           static_cast<uint32_t>(self.size())) == 0 &&
        self[0] == 1) {
        login->m_strTenant = TextAt(self, kSelfAccountTenant, 129);
        login->m_strDisplayName = TextAt(self, kSelfAccountDisplayName, 257);
    }
}

void TWTalvoClientPlugIn::ObtainUserDetailsWithoutSignIn(TWRequestResponseLogin *login) {
    TalvoClientRequestGetEid_ eid;
    memset(&eid, 0, sizeof eid);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_EID, &eid, sizeof eid) == 0) {
        login->m_strEndpointId = TWRecordTextGet(reinterpret_cast<const char *>(&eid), sizeof eid);
    }
    std::vector<char> user(sizeof(TalvoClientRequestCurrentUser_), 0);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_USER, user.data(),
                               static_cast<uint32_t>(user.size())) == 0) {
        login->m_strDisplayName = TextAt(user, kCurrentUserDisplayName, 128);
        login->m_strUsername = TextAt(user, 0, 128);
    }
}

TWRequestResponseLogin *TWTalvoClientPlugIn::ObtainPortalDetails() {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: ObtainPortalDetails");
    std::vector<char> user(sizeof(TalvoClientRequestCurrentUser_), 0);
    std::vector<char> info(sizeof(TalvoClientRequestConnectivityInfo_), 0);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_USER, user.data(),
                               static_cast<uint32_t>(user.size())) != 0 ||
        TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, info.data(),
                               static_cast<uint32_t>(info.size())) != 0) {
        return nullptr;
    }
    auto *login = new TWRequestResponseLogin(TextAt(user, 0, 128), QString(), TextAt(info, 455, 128), false, true);
    login->m_bSecure = info[200] == 1;
    login->m_bExternal = true;
    login->m_bShowLoginOption = false;
    login->m_uSignInType = 2;
    login->m_strDisplayName = TextAt(user, kCurrentUserDisplayName, 128);
    std::vector<char> self(sizeof(TalvoClientPrivateRequestSelfAccountData_), 0);
    if (SendPrivateRequest(TALVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, self.data(),
                           static_cast<uint32_t>(self.size())) == 0 &&
        self[0] == 1) {
        login->m_strTenant = TextAt(self, kSelfAccountTenant, 129);
    }
    return login;
}

bool TWTalvoClientPlugIn::IsConectionSecure() {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: IsConectionSecure");
    std::vector<char> info(sizeof(TalvoClientRequestConnectivityInfo_), 0);
    return TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, info.data(),
                                  static_cast<uint32_t>(info.size())) == 0 &&
           info[200] == 1;
}

bool TWTalvoClientPlugIn::SendSoapRequest(uint32_t type, uint32_t requestId) {
    const TWKCSoapRequest_ record = {type, requestId};
    return TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &record, sizeof record);
}

void TWTalvoClientPlugIn::HandlePortalFeatures(bool notifyOnFailure) {
    if (SendSoapRequest(TW_KCSOAP_GET_PORTAL_FEATURES, 0)) {
        TW_LOG(TW_LOG_INFO, "Get portal features sent");
        if (notifyOnFailure) {
            // A library or portal that never answers must not hold the
            // sign-in: without an answer in time it completes as after an
            // error (no banners, the features' defaults).
            awaitingPortalFeatures_ = true;
            const uint32_t round = ++portalFeaturesRound_;
            QTimer::singleShot(TWBridgeTimingGet().portalFeaturesAnswerMs, this, [this, round] {
                if (!awaitingPortalFeatures_ || round != portalFeaturesRound_) {
                    return;
                }
                awaitingPortalFeatures_ = false;
                TW_LOG(TW_LOG_WARNING, "No answer to the portal features request: the sign-in goes on without them");
                if (pendingLoginRequest_ != nullptr) {
                    pendingLoginRequest_->m_bLoginBannerEnabled = false;
                    pendingLoginRequest_->m_bWelcomeBannerEnabled = false;
                    ResetPortalFeatures();
                }
                OnNotifyOnSignedIn(nullptr);
            });
        }
    } else {
        TW_LOG(TW_LOG_WARNING, "Error portal features");
        if (notifyOnFailure) {
            OnNotifyOnSignedIn(nullptr);
        }
    }
    TW_LOG(TW_LOG_INFO, "Requesting portal prefix");
    SendSoapRequest(TW_KCSOAP_GET_PORTAL_PREFIX, TWApplication::GetNextID());
}

void TWTalvoClientPlugIn::OnGotPortalFeatures(const QByteArray &bytes) {
    awaitingPortalFeatures_ = false;
    const auto record = RecordFrom<TWKCSoapPortalFeatures_>(bytes);
    if (record.header.error != 0) {
        TW_LOG(TW_LOG_INFO, "Portal sends error while getting portal features");
        if (pendingLoginRequest_ != nullptr) {
            pendingLoginRequest_->m_bLoginBannerEnabled = false;
            pendingLoginRequest_->m_bWelcomeBannerEnabled = false;
            ResetPortalFeatures();
        }
        OnNotifyOnSignedIn(nullptr);
        if (record.header.error == 28) {
            TW_LOG(TW_LOG_INFO, "We will retry portal feature after some time");
            SwitchToUi(TWPendingRequestsDefs::RetryPortalFeatures, nullptr, 0);
        }
        return;
    }
    TW_LOG(TW_LOG_INFO, "Success calling portalfeatures");
    const PortalFeatureList list(record, bytes);
    auto feature = [&list](int uiIndex, bool absent) { return list.Get(uiIndex, absent); };
    TWPortalFeatures &f = portalFeatures_;
    f.updated = true;
    f.html5ModeratorPage = feature(2, false);
    f.privateChat = feature(3, true);
    f.publicChat = feature(4, true);
    f.sixteenTiles = feature(5, false);
    f.scheduledRoom = feature(8, false);
    f.participantDetailMap = feature(6, false);
    f.htmlChangePassword = feature(7, false);
    f.welcomeBanner = feature(1, false);
    f.loginBanner = feature(0, false);
    // The windows read the portal's switches from the customization manager.
    TWCustomizationManager::SetPrivateChatEnabledForPortal(f.privateChat);
    TWCustomizationManager::SetPublicChatEnabledForPortal(f.publicChat);
    TWCustomizationManager::Set16TilesEnabledForPortal(f.sixteenTiles);
    TWCustomizationManager::SetScheduledRoomEnabledForPortal(f.scheduledRoom);
    TWCustomizationManager::SetParticipantDetailMap(f.participantDetailMap);
    TWCustomizationManager::SetHTMLChangePasswd(f.htmlChangePassword);
    TWCustomizationManager::SetWelcomeBannerEnabledForPortal(f.welcomeBanner);
    TWCustomizationManager::SetLoginBannerEnabledForPortal(f.loginBanner);
    TWCustomizationManager::SetPortalFeaturesUpdated(true);
    OnAfterPortalFeatures();
}

void TWTalvoClientPlugIn::OnGotPortalFeaturesForGuest(const QByteArray &bytes) {
    guestSignIn_ = false;  // the guest's request ends with any answer
    const auto record = RecordFrom<TWKCSoapPortalFeatures_>(bytes);
    if (record.header.error != 0) {
        TW_LOG(TW_LOG_INFO, "Portal does not support version request");
        ResetPortalFeatures();
        return;
    }
    TW_LOG(TW_LOG_INFO, "Success calling portalfeatures");
    const PortalFeatureList list(record, bytes);
    TWPortalFeatures &f = portalFeatures_;
    f.privateChat = list.Get(3, true);
    f.publicChat = list.Get(4, true);
    TWCustomizationManager::SetPrivateChatEnabledForPortal(f.privateChat);
    TWCustomizationManager::SetPublicChatEnabledForPortal(f.publicChat);
    // Remembered for the portal's next guest join; without a guest join
    // there is no portal to remember them for.
    if (!guestPortal_.isEmpty()) {
        WriteFeature(guestPortal_, "PrivateChatEnabledForPortal", f.privateChat);
        WriteFeature(guestPortal_, "PublicChatEnabledForPortal", f.publicChat);
    }
    f.sixteenTiles = list.Get(5, false);
    f.scheduledRoom = list.Get(8, false);
    f.participantDetailMap = false;
    TWCustomizationManager::Set16TilesEnabledForPortal(f.sixteenTiles);
    TWCustomizationManager::SetScheduledRoomEnabledForPortal(f.scheduledRoom);
    TWCustomizationManager::SetParticipantDetailMap(false);
    guestPortal_.clear();
}

void TWTalvoClientPlugIn::ResetPortalFeatures(const QString &portal) {
    TWPortalFeatures &f = portalFeatures_;
    f.updated = false;
    f.sixteenTiles = f.scheduledRoom = f.welcomeBanner = f.loginBanner = false;
    TWCustomizationManager::SetPortalFeaturesUpdated(false);
    f.html5ModeratorPage = ReadFeature(portal, "PortalSupportsHtml5Moderator");
    f.privateChat = ReadFeature(portal, "PrivateChatEnabledForPortal");
    f.publicChat = ReadFeature(portal, "PublicChatEnabledForPortal");
    TWCustomizationManager::SetPrivateChatEnabledForPortal(f.privateChat);
    TWCustomizationManager::SetPublicChatEnabledForPortal(f.publicChat);
    TWCustomizationManager::Set16TilesEnabledForPortal(false);
    TWCustomizationManager::SetScheduledRoomEnabledForPortal(false);
    TWCustomizationManager::SetWelcomeBannerEnabledForPortal(false);
    TWCustomizationManager::SetLoginBannerEnabledForPortal(false);
}

void TWTalvoClientPlugIn::OnAfterPortalFeatures() {
    if (pendingLoginRequest_ == nullptr) {
        TW_LOG(TW_LOG_INFO, "unset login request");
        OnNotifyOnSignedIn(nullptr);
        return;
    }
    pendingLoginRequest_->m_bWelcomeBannerEnabled = portalFeatures_.welcomeBanner;
    pendingLoginRequest_->m_bLoginBannerEnabled = portalFeatures_.loginBanner;
    TW_LOG(TW_LOG_INFO, LoginLine(QString("welcome banner =%1").arg(portalFeatures_.welcomeBanner ? 1 : 0)));
    TW_LOG(TW_LOG_INFO, LoginLine(QString("login banner = %1").arg(portalFeatures_.loginBanner ? 1 : 0)));
    if (!portalFeatures_.welcomeBanner && !portalFeatures_.loginBanner) {
        TW_LOG(TW_LOG_INFO, "banner features are not enabled");
        OnNotifyOnSignedIn(nullptr);
        return;
    }
    if (SendSoapRequest(TW_KCSOAP_LOGIN_AND_WELCOME_BANNER, 0)) {
        TW_LOG(TW_LOG_INFO, "Get Login and Welcome banners sent");
    } else {
        TW_LOG(TW_LOG_WARNING, "Error Login and Welcome banners");
        OnNotifyOnSignedIn(nullptr);
    }
}

void TWTalvoClientPlugIn::OnNotifyOnSignedIn(const TWKCSoapLoginBanner_ *banner) {
    if (librarySignedOut_) {
        TW_LOG(TW_LOG_INFO, LoginLine("The library has signed out since: the sign-in is not reported"));
        delete pendingLoginRequest_;
        pendingLoginRequest_ = nullptr;
        return;
    }
    if (pendingLoginRequest_ == nullptr) {
        TW_LOG(TW_LOG_WARNING, "login details are null");
        return;
    }
    TWRequestResponseLogin *login = pendingLoginRequest_;
    // The library learns the user's account from the portal only after it
    // has raised SIGN_IN (at the endpoint's link): read it again now.
    if (!login->m_bExternal && login->m_strDisplayName.isEmpty()) {
        ObtainUserDetails(login);
    }
    login->m_bShowLoginOption = true;
    login->m_uSignInType = 3;
    login->m_bGuest = false;
    login->m_uOrigin = 0;
    login->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    if (banner != nullptr && banner->result != 1001) {
        login->SetBanner(std::make_shared<TWRequestResponseLoginWelcomeBanner>(*banner));
    } else {
        login->m_bLoginBannerEnabled = false;
        login->m_bWelcomeBannerEnabled = false;
    }
    TW_LOG(TW_LOG_INFO, LoginLine(QString("Autologin detected (user=%1)  (server=%2) \n\t\t(ShowLoginOption=%3) "
                                          "(PortalService=%4))")
                                      .arg(login->m_strUsername.trimmed(), login->m_strPortal.trimmed())
                                      .arg(login->m_bShowLoginOption ? 1 : 0)
                                      .arg(login->m_strPortalService)));
    // The controller owns the answer from here on; the bridge keeps no pointer to it.
    pendingLoginRequest_ = nullptr;
    Deliver(login);
}

TWRequestResponseLogin *TWTalvoClientPlugIn::GetRelevantLoginRequest(const QString &user, const QString &password,
                                                                     const QString &portal) {
    if (pendingLoginRequest_ != nullptr) {
        return pendingLoginRequest_;
    }
    return new TWRequestResponseLogin(user, password, portal, true, true);
}

void TWTalvoClientPlugIn::RefuseLogin(const QString &user, const QString &password, const QString &portal) {
    TWRequestResponseLogin *login = GetRelevantLoginRequest(user, password, portal);
    login->m_strPassword.clear();  // a refusal never carries a password back
    login->SetErrorAndSubcode(15);
    pendingLoginRequest_ = nullptr;
    SendResponse(login);
}

void TWTalvoClientPlugIn::SendFullLogin() {
    TW_LOG(TW_LOG_INFO, LoginLine("TWPendingRequestsDefs::DoFullLogin"));
    const TWSavedCredentials saved = TWSavedCredentialsRead();
    if (saved.validToken) {
        TW_LOG(TW_LOG_DEBUG, LoginLine("Why are we here. We have a valid token"));
        RefuseLogin(QString(), QString(), QString());
        return;
    }
    if (!fullLogin_) {
        TW_LOG(TW_LOG_INFO, LoginLine("SendFullLogin is simply ignored and we ask the user to relogin as we know we "
                                      "cant auto login"));
        RefuseLogin(QString(), QString(), QString());
        return;
    }
    if (!saved.user.isEmpty() && !saved.portal.isEmpty() && !saved.password.isEmpty()) {
        TW_LOG(TW_LOG_DEBUG, "Attempting auto login manually :-)");
        fullLogin_ = false;
        LoginRequest(new TWRequestResponseLogin(saved.user, saved.password, saved.portal, true, true));
        return;
    }
    // Nothing saved, or no password kept: the login window asks for it.
    TW_LOG(TW_LOG_DEBUG, LoginLine("Probably first time as there is nothing saved"));
    RefuseLogin(saved.user, QString(), saved.portal);
}

void TWTalvoClientPlugIn::OnExternalLoginStarted(const QByteArray &bytes) {
    const auto record = RecordFrom<TalvoClientPrivateOutEventLoginStarted_>(bytes);
    if (!record.guest && record.kind != 0) {
        TW_LOG(TW_LOG_DEBUG, "currently nothing to do in this situation");
        return;
    }
    fullLogin_ = true;
    TWRequestResponseLogin *login = ObtainPortalDetails();
    if (login == nullptr) {
        return;  // the library cannot describe its sign-in: nothing to report
    }
    login->m_bShowLoginOption = true;
    login->m_uSignInType = 2;
    login->m_bExternal = true;
    login->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    login->m_strUsername = TW_RECORD_GET(record.userName);
    login->m_strPortal = TW_RECORD_GET(record.portalAddress);
    login->m_uOrigin = 1;
    if (pendingLoginRequest_ != nullptr) {
        pendingLoginRequest_->m_strPortal = login->m_strPortal.trimmed();
    }
    TW_LOG(TW_LOG_INFO, LoginLine(QString("login process has somehow started for (user=%1)  (server=%2) \n\t\t"
                                          "(ShowLoginOption=%3) (PortalService=%4)")
                                      .arg(login->m_strUsername.trimmed(), login->m_strPortal.trimmed())
                                      .arg(login->m_bShowLoginOption ? 1 : 0)
                                      .arg(login->m_strPortalService)));
    SendResponse(login);
}

void TWTalvoClientPlugIn::OnSubscribing(const QByteArray &bytes) {
    uint32_t status = 0;
    memcpy(&status, bytes.constData(), qMin<size_t>(sizeof status, static_cast<size_t>(bytes.size())));
    if (status != 2) {
        TW_LOG(TW_LOG_DEBUG, QString("Received (endpointStatus=%1)").arg(status));
        return;
    }
    if (pendingLoginRequest_ != nullptr && !pendingLoginRequest_->m_bExternal) {
        TW_LOG(TW_LOG_INFO,
               QString("Ignoring subscribing request as it is a valid login request from genuine login =%1").arg(status));
        return;
    }
    TWRequestResponseLogin *login = ObtainPortalDetails();
    if (login == nullptr) {
        return;
    }
    login->m_bShowLoginOption = true;
    login->m_uSignInType = 2;
    login->m_bExternal = true;
    login->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    login->m_uOrigin = 2;
    TW_LOG(TW_LOG_INFO, LoginLine(QString("OnSubscribing External login detected (user=%1)  (server=%2) \n\t\t"
                                          "(ShowLoginOption=%3) (PortalService=%4)")
                                      .arg(login->m_strUsername.trimmed(), login->m_strPortal.trimmed())
                                      .arg(login->m_bShowLoginOption ? 1 : 0)
                                      .arg(login->m_strPortalService)));
    TW_LOG(TW_LOG_INFO, LoginLine("Getting version features before returning to user"));
    if (pendingLoginRequest_ == nullptr) {
        pendingLoginRequest_ = new TWRequestResponseLogin(*login);
    }
    SendResponse(login);
}
