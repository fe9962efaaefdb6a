/*
 * Handles a sign-in record and ends calls on logout. LogicSignIn compares the record with the
 * stored configuration, saves what is new, and from the differences decides whether to reset the
 * EMCP connection, clear the call or drop cached portal data, before it reports the sign-in. A
 * record with a cookie takes a detour: it is kept aside while a link request runs, and
 * AppLogicBrowserBasedLinkEndpointResponse sends it on without the cookie. Guest sign-ins live in
 * lastSignIn and leave the configuration untouched. The comparisons depend on order, as they must
 * read the old values before the new ones are stored.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicJoin.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"

namespace {

// A fixed field as a terminated text (the sign-in record comes from outside).
struct Text {
    // Deduces the field's length from its array type, so it cannot be given a plain pointer. All N
    // bytes are copied and a zero is put after them, which bounds the text even when the field is
    // full.
    template <KelSizeT N>
    explicit Text(const char (&field)[N]) {
        static_assert(N < sizeof text);
        memcpy(text, field, N);
        text[N] = '\0';
    }
    // Room for fields of up to 1024 bytes and the added zero; the assertion above stops a longer
    // field at compile time.
    char text[1025];
    const char *c_str() const { return text; }
};

// Reads the session in force: guestMode chooses between the last record and the configuration. The
// result points into that store, so compare or copy it before the store is overwritten.
const char *CurrentUser(AppLogic_ *logic) {
    return logic->guestMode ? logic->lastSignIn.userName : AppConfigurationGetUserID(&appConfig);
}

const char *CurrentPassword(AppLogic_ *logic) {
    return logic->guestMode ? logic->lastSignIn.password : AppConfigurationGetPassword(&appConfig);
}

const char *CurrentPortal(AppLogic_ *logic) {
    return logic->guestMode ? logic->lastSignIn.portalAddress : AppConfigurationGetPortalAddress(&appConfig);
}

void SendLoginStartEvent(AppLogic_ *logic, KelUint32 loginType, const char *portal, const char *user, bool guest) {
    TalvoClientPrivateOutEventLoginStarted_ out;
    // Clears padding and the unused tails of the text fields too, because the whole structure is
    // sent as bytes.
    memset(&out, 0, sizeof out);
    out.kind = loginType;
    KelStrLCpy(out.portalAddress, portal, sizeof out.portalAddress);
    KelStrLCpy(out.userName, user, sizeof out.userName);
    out.guest = guest;
    KEL_LOG_INFO(AppLogicCategory(), "Sending %s login started event for user %s & portal %s guest = %d",
                 loginType == 0 ? "External" : loginType == 1 ? "Automatic" : "Unknown", user, portal, guest ? 1 : 0);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, &out, sizeof out);
}

// The portal address of a sign-in, completed with "/" and "services/".
bool StorePortalAddress(AppLogic_ *logic, const TalvoClientInEventSignIn_ *s, KelUint32 kind) {
    const Text received(s->portalAddress);
    if (received.text[0] == '\0') {
        // An empty address clears the configured one and counts as a change only if the session
        // had a portal.
        if (CurrentPortal(logic)[0] != '\0') {
            AppConfigurationSetPortalAddress(&appConfig, "");
            return true;
        }
        return false;
    }
    char address[128];
    KelStrLCpy(address, received.c_str(), sizeof address);
    bool appended = false;
    // The text is not empty here, so the index cannot fall below 0. The slash goes on before the
    // next test: "host/services" becomes "host/services/", which then contains "services/" and is
    // not extended twice. "host/abc" becomes "host/abc/services/".
    if (address[strlen(address) - 1] != '/') {
        KelStrLCat(address, "/", sizeof address);
        appended = true;
    }
    if (strstr(address, "services/") == nullptr) {
        KelStrLCat(address, "services/", sizeof address);
        appended = true;
    }
    if (appended) {
        KEL_LOG_WARNING(AppLogicCategory(),
                        kind == TALVO_CLIENT_SIGN_IN_BROWSER
                            ? "Incomplete portal address %s received in Sign-in from portal is corrected to %s"
                            : "Incomplete portal address %s received in internal Sign-in is corrected to %s",
                        received.c_str(), address);
    }
    // The completed form is what gets compared and stored, so the same portal sent with and
    // without its ending is not a change.
    if (strcmp(address, AppConfigurationGetPortalAddress(&appConfig)) != 0) {
        AppConfigurationSetPortalAddress(&appConfig, address);
        return true;
    }
    return false;
}

// The browser signed in at the portal: link this endpoint through the
// browser's session first; the sign-in goes on from the link's completion.
void RequestBrowserLink(AppLogic_ *logic, const TalvoClientInEventSignIn_ *s) {
    // The answer arrives after the caller's record may be gone, so a copy is kept. Without memory
    // for it the sign-in ends here.
    auto *kept = static_cast<TalvoClientInEventSignIn_ *>(KelAllocatorAllocate(logic->allocator, sizeof *s));
    if (kept == nullptr) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "No memory to keep the browser sign-in");
        return;
    }
    *kept = *s;
    // One slot holds the waiting sign-in, and a newer one replaces it. The exchange hands the
    // older record to this call alone, which wipes it before freeing since it carries a password
    // and a cookie.
    if (TalvoClientInEventSignIn_ *old = logic->browserLinkSignIn.exchange(kept)) {
        explicit_bzero(old, sizeof *old);
        KelAllocatorDeallocate(logic->allocator, old, sizeof *old);
    }
    // {type 11, identifier, endpoint char[129] at 8, portal address char[257]
    // at 300 (without "/services..."), cookie char[512] at 557}.
    KelUint8 request[557 + 512] = {};
    const KelUint32 type = 11;
    memcpy(request, &type, sizeof type);
    KelStrLCpy(reinterpret_cast<char *>(request + 8), logic->endpointId, 129);
    char *portal = reinterpret_cast<char *>(request + 300);
    KelStrLCpy(portal, Text(kept->portalAddress).c_str(), 257);
    // Cuts from "/services" to the end of the 257-byte field, so "host/abc/services/" leaves
    // "host/abc" with only zeros behind it.
    if (char *services = strstr(portal, "/services")) {
        memset(services, 0, static_cast<size_t>(portal + 257 - services));
    }
    KelStrLCpy(reinterpret_cast<char *>(request + 557), Text(kept->cookie).c_str(), 512);
    TalvoClientSoapInterfaceMakeSoapRequest(logic, request, sizeof request, CurrentPortal(logic), CurrentUser(logic),
                                            CurrentPassword(logic), AppLogicBrowserBasedLinkEndpointResponse);
    // The cookie was copied into this stack buffer and must not stay there after the call.
    explicit_bzero(request, sizeof request);
}

}  // namespace

void AppLogicBrowserBasedLinkEndpointResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32) {
    const KelInt app = AppLogicCategory();
    if (answer == nullptr || logic == nullptr || event != TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP) {
        KEL_LOG_ERROR(app, "%s", "Invalid state to handle");
        return;
    }
    // Takes the record out of the slot in one step, so a second answer finds null and cannot use
    // or free it again.
    TalvoClientInEventSignIn_ *kept = logic->browserLinkSignIn.exchange(nullptr);
    if (kept == nullptr) {
        KEL_LOG_ERROR(app, "%s", "No saved state for BrowserBasedLinkEndpointResponse");
        return;
    }
    TalvoClientInEventSignIn_ signIn = *kept;
    explicit_bzero(kept, sizeof *kept);
    KelAllocatorDeallocate(logic->allocator, kept, sizeof *kept);
    // LogicSignIn meets a record that has a cookie with a link request. Removing the cookie lets
    // this sign-in go past that branch instead of asking for another link.
    explicit_bzero(signIn.cookie, sizeof signIn.cookie);
    AppLogicSendEventSignedInTalvoClientThread(&signIn, sizeof signIn, logic);
    // This local copy still holds the password, so it is wiped as the kept one was.
    explicit_bzero(&signIn, sizeof signIn);
}

void UpdateProxyList(AppLogic_ *, const TalvoClientInEventSignIn_ *s) {
    const KelInt app = AppLogicCategory();
    // Both lists are emptied whatever the type, so a record with no proxy or an unknown type
    // leaves none of the former entries behind.
    AppConfigurationClearTalvoProxies(&appConfig);
    AppConfigurationClearReverseProxies(&appConfig);
    switch (s->proxyType) {
    case TALVO_CLIENT_PROXY_TYPE_NONE:
        KEL_LOG_DEBUG(app, "%s", "No proxy information in sign-in message.");
        break;
    case TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER:
    case TALVO_CLIENT_PROXY_TYPE_REVERSE_PROXY: {
        const bool server = s->proxyType == TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER;
        // Three things end the loop: eight entries, numProxies, or the first empty address. With
        // numProxies 3 and the addresses "a", "" and "c", only "a" is added.
        for (KelUint32 i = 0; i < 8 && i < s->numProxies; ++i) {
            // The choice keeps its array type because the server and reverse proxy fields have
            // equal lengths; Text needs that type to learn the length.
            const Text address(server ? s->proxyAddresses[i] : s->reverseProxyAddresses[i]);
            const Text port(server ? s->proxyPorts[i] : s->reverseProxyPorts[i]);
            if (address.text[0] == '\0') {
                break;
            }
            const std::string entry = std::string(address.c_str()) + ":" + port.c_str();
            // A refused entry is logged and the loop goes on, so one bad proxy does not cost the
            // others.
            if (server ? !AppConfigurationAddTalvoProxy(&appConfig, entry.c_str())
                       : !AppConfigurationAddReverseProxy(&appConfig, entry.c_str())) {
                KEL_LOG_ERROR(app, "%s",
                              server ? "AppConfigurationAddTalvoProxy returned error"
                                     : "AppConfigurationAddReverseProxy returned error");
            }
        }
        break;
    }
    default:
        KEL_LOG_ERROR(app, "Unknown proxy type in sign-in message = %d", static_cast<int>(s->proxyType));
        break;
    }
}

// A null s or the retry kind repeats the previous sign-in; otherwise s is a new record. The steps
// are: take the cookie detour, compare and store, deal with the connection and the call, store the
// user, report.
void LogicSignIn(AppLogic_ *logic, const TalvoClientInEventSignIn_ *s, KelUint32 kind) {
    const KelInt app = AppLogicCategory();
    // Kinds other than browser and event are folded into retry, so the rest of the method handles
    // three values.
    if (kind != TALVO_CLIENT_SIGN_IN_BROWSER && kind != TALVO_CLIENT_SIGN_IN_EVENT) {
        kind = TALVO_CLIENT_SIGN_IN_RETRY;
    }
    if (s != nullptr) {
        const Text server(s->serverAddress), port(s->serverPort), user(s->userName), portal(s->portalAddress),
            version(s->portalVersion), manager(s->managerId), tag(s->locationTag), external(s->externalAddress),
            proxy(s->proxyAddresses[0]), proxyPort(s->proxyPorts[0]);
        KEL_LOG_DEBUG(app, "About to signin with user %s, TalvoManager address %s:%s%s, Portal address %s (%s)",
                      user.c_str(), server.c_str(), port.c_str(), s->emcpSecured != 0 ? " (secured)" : "",
                      portal.c_str(), version.text[0] != '\0' ? version.c_str() : "none");
        KEL_LOG_DEBUG(app, ".... and  kmIdentity=%s, locationTag=%s, xternalAddress=%s, proxy=%d,%d,%s,%s, guestLogin=%d",
                      manager.c_str(), tag.c_str(), external.c_str(), static_cast<int>(s->proxyType),
                      static_cast<int>(s->numProxies), proxy.c_str(), proxyPort.c_str(), s->guestLogin ? 1 : 0);
        // Checked before anything is stored: a sign-in waiting for its link changes neither the
        // configuration nor lastSignIn.
        if (s->cookie[0] != '\0') {
            KEL_LOG_INFO(app, "%s", "Sign in has cookie set!");
            RequestBrowserLink(logic, s);
            return;
        }
    }
    bool externalChanged = false;
    bool portalChanged = false;
    bool serverChanged = false;
    bool managerIdChanged = false;
    bool locationTagChanged = false;
    bool userChanged = false;
    // A retry leaves all the change flags false. It therefore clears no call and resets no
    // connection, and goes through AppLogicSignInManagerCheck to the report.
    if (s == nullptr || kind == TALVO_CLIENT_SIGN_IN_RETRY) {
        KEL_LOG_INFO(app, "%s", "Trying to sign-in with previous sign-in parameters");
        if (CurrentUser(logic)[0] == '\0' || CurrentPassword(logic)[0] == '\0') {
            KEL_LOG_WARNING(app, "%s", "Re-sign-in ignored with empty username or password");
            return;
        }
        // From here on a non-null s means a new record, even if the caller passed one along with
        // the retry kind.
        s = nullptr;
    } else {
        logic->userBound = kind == TALVO_CLIENT_SIGN_IN_EVENT;
        const Text external(s->externalAddress);
        // A guest's external address is compared but not stored, so the configuration still
        // describes the configured user.
        if (s->guestLogin) {
            externalChanged = strcmp(external.c_str(), AppConfigurationGetClientExternalIPAddress(&appConfig)) != 0;
        } else {
            AppConfigurationSetEmcpSecured(&appConfig, s->emcpSecured);
            portalChanged = StorePortalAddress(logic, s, kind);
            UpdateProxyList(logic, s);
            AppConfigurationSetPortalVersion(&appConfig, Text(s->portalVersion).c_str());
            if (strcmp(external.c_str(), AppConfigurationGetClientExternalIPAddress(&appConfig)) != 0) {
                AppConfigurationSetClientExternalIPAddress(&appConfig, external.c_str());
                externalChanged = true;
            }
            // A token from an earlier sign-in is dropped at each new sign-in that is not a
            // guest's.
            AppConfigurationSetAuthToken(&appConfig, "");
            const Text token(s->externalAccessToken);
            if (strcmp(token.c_str(), AppConfigurationGetExternalAccessToken(&appConfig)) != 0) {
                AppConfigurationSetExternalAccessToken(&appConfig, token.c_str());
                // Secrets are never logged: the line says one arrived.
                KEL_LOG_DEBUG(app, "External access token received is %s", kelRedactMask);
            }
            const Text passphrase(s->passphrase);
            if (strcmp(passphrase.c_str(), AppConfigurationGetPassphrase(&appConfig)) != 0) {
                AppConfigurationSetPassphrase(&appConfig, passphrase.c_str());
                KEL_LOG_DEBUG(app, "Passphrase received is %s", kelRedactMask);
            }
        }
        const Text server(s->serverAddress), port(s->serverPort), user(s->userName), portal(s->portalAddress),
            version(s->portalVersion);
        if (server.text[0] != '\0') {
            KEL_LOG_INFO(app, "Signin with user %s, TalvoManager address %s:%s%s, Portal address %s (%s)",
                         user.c_str(), server.c_str(), port.c_str(), s->emcpSecured != 0 ? " (secured)" : "",
                         portal.c_str(), version.text[0] != '\0' ? version.c_str() : "none");
            for (KelUint32 i = 0; i < 8; ++i) {
                const Text proxy(s->proxyAddresses[i]), proxyPort(s->proxyPorts[i]);
                if (proxy.text[0] == '\0') {
                    break;
                }
                KEL_LOG_INFO(app, "Sign-in provided TalvoProxy address %s:%s", proxy.c_str(), proxyPort.c_str());
            }
        } else {
            KEL_LOG_INFO(app, "%s", "No server address for sign-in. Will sign out");
        }
        // Compared ahead of the setters below, which would make both sides equal. Either the
        // address or the port is enough to count as a change.
        serverChanged = strcmp(server.c_str(), AppConfigurationGetServerAddress(&appConfig)) != 0 ||
                        strcmp(port.c_str(), AppConfigurationGetServerPort(&appConfig)) != 0;
        if (serverChanged && !s->guestLogin) {
            if (!AppConfigurationSetServerAddress(&appConfig, server.c_str())) {
                KEL_LOG_ERROR(app, "%s", "AppConfigurationSetServerAddress() returned error!");
            }
            if (!AppConfigurationSetServerPort(&appConfig, port.c_str())) {
                KEL_LOG_ERROR(app, "%s", "AppConfigurationSetServerPort() returned error!");
            }
        }
        const Text manager(s->managerId), tag(s->locationTag);
        managerIdChanged = strcmp(manager.c_str(), AppConfigurationGetTalvoManagerId(&appConfig)) != 0;
        if (managerIdChanged && !s->guestLogin && !AppConfigurationSetTalvoManagerId(&appConfig, manager.c_str())) {
            KEL_LOG_ERROR(app, "%s", "AppConfigurationSetTalvoManagerId() returned error!");
        }
        locationTagChanged = strcmp(tag.c_str(), AppConfigurationGetEndPointLocationTag(&appConfig)) != 0;
        if (locationTagChanged && !s->guestLogin && !AppConfigurationSetEndPointLocationTag(&appConfig, tag.c_str())) {
            KEL_LOG_ERROR(app, "%s", "AppConfigurationSetEndPointLocationTag() returned error!");
        }
        // Must come before the next two lines. CurrentUser still answers for the previous session
        // here; once lastSignIn and guestMode are replaced, a guest would be compared with itself
        // and no change would ever be seen.
        userChanged = strcmp(user.c_str(), CurrentUser(logic)) != 0;
        logic->lastSignIn = *s;
        logic->guestMode = s->guestLogin;
    }
    (void)portalChanged;
    // These three need a new connection. A changed user alone does not, though it does end a call.
    const bool reconnect = managerIdChanged || serverChanged || locationTagChanged;
    // For example, in JOINED a new location tag sets both flags, a new user sets only clearCall,
    // and a new external address sets neither.
    const bool clearCall = (reconnect || userChanged) && logic->state.load() != APP_STATE_IDLE;
    // Raised before Logout starts to clear the call below.
    if (clearCall && s != nullptr && s->guestLogin) {
        logic->keepGuestSignIn = true;
    }
    if (s != nullptr && !s->guestLogin && kind == TALVO_CLIENT_SIGN_IN_BROWSER && (userChanged || serverChanged)) {
        TalvoClientSoapInterfaceResetUserPassword();
    }
    // With a call to clear, the chosen connection path is only forgotten here, and 0 makes the
    // next choice start afresh. With no call to clear, the connection is reset at once. That
    // includes a changed external address during a call, which goes on.
    if ((externalChanged || reconnect) && clearCall) {
        logic->connectionPathChosen = 0;
        logic->connectionPathStep = 0;
    } else if (externalChanged || reconnect) {
        LogicResetEmcp(logic);
    } else {
        AppLogicSignInManagerCheck(logic, s, kind);
    }
    // Logout acts on the current state and does nothing in those it has no case for. It runs after
    // the path was forgotten and before the new user is stored.
    if (clearCall) {
        KEL_LOG_WARNING(app, "Sign-in received when client is in %s state. Clearing the ongoing call.",
                        AppStateName(logic->state.load()));
        Logout(logic);
    }
    // Another user's contacts and rooms are not this one's.
    if (userChanged) {
        AppLogicDropAllPortalDataCache(logic);
    }
    // The user name is stored this late because CurrentUser had to return the old one for the
    // comparison above. A guest's name and password stay in lastSignIn.
    if (s != nullptr && !s->guestLogin) {
        if (!AppConfigurationSetUserID(&appConfig, Text(s->userName).c_str())) {
            KEL_LOG_ERROR(app, "%s", "AppConfigurationSetUserID() returned error!");
        }
        if (!AppConfigurationSetPassword(&appConfig, Text(s->password).c_str())) {
            KEL_LOG_ERROR(app, "%s", "AppConfigurationSetPassword() returned error!");
        }
    }
    // A record without a server address stands for signing out: its values have been stored and
    // the connection or call dealt with, but no sign-in is reported.
    if (s != nullptr && s->serverAddress[0] == '\0') {
        return;
    }
    // A retry has no record of its own, so the flags to report come from the last one.
    const TalvoClientInEventSignIn_ &from = s != nullptr ? *s : logic->lastSignIn;
    TalvoClientOutEventSignIn_ out;
    memset(&out, 0, sizeof out);
    out.reserved = 1;
    out.guestLogin = from.guestLogin;
    out.showDialpad = from.showDialpad;
    out.showStartMeeting = from.showStartMeeting;
    out.signInKind = kind;
    // Only the low byte counts: 0x101 is reported as secured, 0x100 is not.
    out.emcpSecured = (from.emcpSecured & 0xff) != 0;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_SIGN_IN, &out, sizeof out);
    if (kind == TALVO_CLIENT_SIGN_IN_BROWSER && s != nullptr) {
        SendLoginStartEvent(logic, 0, Text(s->portalAddress).c_str(), Text(s->userName).c_str(), s->guestLogin);
    }
}

void Logout(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    // Read once, so the case taken and the state named in the log agree even if the state moves on
    // meanwhile.
    const KelUint32 state = logic->state.load();
    switch (state) {
    case APP_STATE_ANSWERING:
    case APP_STATE_ACCEPTED:
        KEL_LOG_INFO(app, "in state %s, will end call", AppStateName(state));
        // The user interface is told first, then the state falls back to idle; no call thread is
        // stopped for a call that is still incoming.
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL, nullptr, 0);
        UpdateState(logic, APP_STATE_IDLE);
        break;
    case APP_STATE_WAIT_CALLING:
        AppLogicEndWaitCallingThread(logic);
        break;
    case APP_STATE_CALLING:
        KEL_LOG_INFO(app, "in state %s, will stop calling", AppStateName(state));
        StopCalling(logic);
        break;
    case APP_STATE_JOINING:
        KEL_LOG_INFO(app, "in state %s, will stop join", AppStateName(state));
        // Only a running join is told to end. The flag is raised before the null entry is queued,
        // so whoever takes that entry already finds the flag set. The state is not changed here.
        if (logic->joinRunning.load()) {
            logic->terminateJoin = true;
            KelQueueTryPush(&logic->joinQueue, nullptr);
        }
        break;
    case APP_STATE_JOINED:
        KEL_LOG_INFO(app, "in state %s, will leave", AppStateName(state));
        Leave(logic);
        break;
    default:
        KEL_LOG_WARNING(app, "in state %s, will do nothing", AppStateName(state));
        break;
    }
}
