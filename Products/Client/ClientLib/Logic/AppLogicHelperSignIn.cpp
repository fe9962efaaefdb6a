/*
 * Compares a browser's sign-in record with the stored configuration, then either signs in at once
 * or parks a copy in the logic until the user answers. AppLogicOnHelperSignIn checks the record's
 * size, and AppHelperSignInGateOffer makes that choice from the bits GateChanges returns.
 * AppLogicOnBrowserSignInConfirm gets the parked copy back through AppHelperSignInGateConfirm.
 * Both paths end in HelperGateProceed, which makes its own check of signInState. The
 * helperSignInPending, helperSignInWaiting and helperSignInDeadline fields link an offer to its
 * later answer.
 */
#include "Products/Client/ClientLib/Logic/AppLogicHelperSignIn.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

namespace {

// Folds A to Z only, so the result does not depend on the locale and bytes outside ASCII stay as
// they are.
std::string GateLower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A portal address as the client uses it: scheme (none means https, the
// client's first try), host in lower case, port (the scheme's own when
// absent) and path, completed with "/" and "services/" as a sign-in stores
// it. Spellings of one address give one text.
std::string GatePortal(const char *address, bool *plainHttp) {
    std::string text = address;
    while (!text.empty() && text.front() == ' ') {
        text.erase(0, 1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    std::string scheme = "https";
    // Without "://" the whole text is host and path: "Host/Portal" gives scheme https, authority
    // host, port 443 and path /Portal/services/. The path keeps its case, since case can matter
    // there.
    const KelSizeT mark = text.find("://");
    if (mark != std::string::npos) {
        scheme = GateLower(text.substr(0, mark));
        text.erase(0, mark + 3);
    }
    *plainHttp = scheme == "http";
    // The scheme must be cut off before this search, or its own slashes would be found. With no
    // slash the path becomes "/", so it is never empty and path.back() below is valid.
    const KelSizeT slash = text.find('/');
    std::string authority = GateLower(text.substr(0, slash));
    std::string path = slash == std::string::npos ? "/" : text.substr(slash);
    std::string port;
    // The search for the port's colon starts at the closing bracket, so the colons inside an IPv6
    // host are passed over: "[a::b]:81" splits into "[a::b]" and "81".
    const KelSizeT bracket = authority.find(']');
    const KelSizeT colon = authority.find(':', bracket == std::string::npos ? 0 : bracket);
    if (colon != std::string::npos) {
        port = authority.substr(colon + 1);
        authority.resize(colon);
    }
    if (port.empty()) {
        port = scheme == "http" ? "80" : scheme == "https" ? "443" : "";
    }
    // The slash has to come before the search for "services/": a path of "/a/services" becomes
    // "/a/services/", is recognised and gets no second "services/".
    if (path.back() != '/') {
        path += '/';
    }
    if (path.find("services/") == std::string::npos) {
        path += "services/";
    }
    return scheme + "://" + authority + ":" + port + path;
}

// The entries a sign-in's proxy lists would store: "P" and "R" for the proxy
// and reverse-proxy lists, then "host:port" each.
std::string GateSignInProxies(const TalvoClientInEventSignIn_ *s) {
    std::string out;
    const bool server = s->proxyType == TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER;
    if (server || s->proxyType == TALVO_CLIENT_PROXY_TYPE_REVERSE_PROXY) {
        for (KelUint32 i = 0; i < 8 && i < s->numProxies; ++i) {
            // Each buffer is one byte longer than what is copied into it, so a field filled to its
            // last byte still ends in a zero.
            char address[129] = {};
            char port[9] = {};
            memcpy(address, server ? s->proxyAddresses[i] : s->reverseProxyAddresses[i], 128);
            memcpy(port, server ? s->proxyPorts[i] : s->reverseProxyPorts[i], 8);
            // The first empty address ends the list, even when numProxies counts further entries.
            if (address[0] == '\0') {
                break;
            }
            out += std::string(server ? "P" : "R") + address + ":" + port + "\n";
        }
    }
    return out;
}

// Must build the same text as GateSignInProxies, since the two are compared as whole strings. The
// order of the entries therefore counts as well as their content.
std::string GateConfiguredProxies(AppConfiguration_ *config) {
    std::string out;
    for (KelUint32 i = 0; i < AppConfigurationGetNumOfTalvoProxies(config); ++i) {
        out += std::string("P") + AppConfigurationGetTalvoProxyAt(config, i) + "\n";
    }
    for (KelUint32 i = 0; i < AppConfigurationGetNumOfReverseProxies(config); ++i) {
        out += std::string("R") + AppConfigurationGetReverseProxyAt(config, i) + "\n";
    }
    return out;
}

// What a browser sign-in would change of the configuration
// (TalvoClientBrowserSignInChange_ bits); 0: nothing that needs the user.
KelUint32 GateChanges(const TalvoClientInEventSignIn_ *s, AppConfiguration_ *config) {
    // Has to be longer than the widest record field copied into it, so that a zero remains behind
    // the text.
    char field[193] = {};
    KelUint32 changes = 0;
    const char *portal = AppConfigurationGetPortalAddress(config);
    const char *manager = AppConfigurationGetServerAddress(config);
    if (portal[0] == '\0' || manager[0] == '\0') {
        changes |= TALVO_CLIENT_BROWSER_SIGN_IN_NOTHING_CONFIGURED;
    }
    memcpy(field, s->portalAddress, sizeof s->portalAddress);
    bool configuredPlain = false;
    bool offeredPlain = false;
    if (GatePortal(portal, &configuredPlain) != GatePortal(field, &offeredPlain)) {
        changes |= TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_PORTAL;
    }
    // Only a step from another scheme down to http sets this bit. An empty configured portal reads
    // as https, so an http offer sets it then too.
    if (offeredPlain && !configuredPlain) {
        changes |= TALVO_CLIENT_BROWSER_SIGN_IN_WEAKER_SCHEME;
    }
    // Clears what is left of the portal address, which could otherwise run on behind a server
    // address that fills its field.
    memset(field, 0, sizeof field);
    memcpy(field, s->serverAddress, sizeof s->serverAddress);
    char port[9] = {};
    memcpy(port, s->serverPort, sizeof s->serverPort);
    if (GateLower(field) != GateLower(manager) || strcmp(port, AppConfigurationGetServerPort(config)) != 0) {
        changes |= TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_MANAGER;
    }
    // Only turning TLS off is reported; a sign-in that turns it on gets no bit.
    if (AppConfigurationGetEmcpSecured(config) != 0 && s->emcpSecured == 0) {
        changes |= TALVO_CLIENT_BROWSER_SIGN_IN_TLS_OFF;
    }
    if (GateSignInProxies(s) != GateConfiguredProxies(config)) {
        changes |= TALVO_CLIENT_BROWSER_SIGN_IN_PROXIES;
    }
    memset(field, 0, sizeof field);
    memcpy(field, s->userName, sizeof s->userName);
    const char *user = AppConfigurationGetUserID(config);
    if (user[0] != '\0' && strcmp(field, user) != 0) {
        changes |= TALVO_CLIENT_BROWSER_SIGN_IN_OTHER_USER;
    }
    return changes;
}

// The Part's browser sign-in: only while no other sign-in runs.
void HelperGateProceed(AppLogic_ *logic, const TalvoClientInEventSignIn_ *signIn) {
    const KelInt32 state = logic->signInState.load();
    if (state != 1) {
        KEL_LOG_INFO(AppLogicCategory(), "Received browser signin is ignored while user signin (state = %d) is in progress",
                     state);
        return;
    }
    // Any state but 1 makes a further browser sign-in be ignored, so 11 holds others off while
    // LogicSignIn runs, and 1 lets them in again.
    logic->signInState = 11;
    LogicSignIn(logic, signIn, TALVO_CLIENT_SIGN_IN_BROWSER);
    logic->signInState = 1;
}

}  // namespace

// A sign-in that may proceed returns before the pending fields are touched, so one already waiting
// keeps its place and its deadline.
KelUint32 AppHelperSignInGateOffer(AppLogic_ *logic, const TalvoClientInEventSignIn_ *signIn,
                                   AppConfiguration_ *config) {
    const char *portal = AppConfigurationGetPortalAddress(config);
    const char *manager = AppConfigurationGetServerAddress(config);
    const KelUint32 changes = GateChanges(signIn, config);
    if (changes == 0) {
        return APP_HELPER_SIGNIN_PROCEED;
    }
    if (logic->helperSignInWaiting) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "A newer browser signin replaces the one waiting for the user");
    }
    // The copy, the flag and a fresh deadline are stored before the prompt is sent, so that an
    // answer finds them complete.
    logic->helperSignInPending = *signIn;
    logic->helperSignInWaiting = true;
    logic->helperSignInDeadline = KelTimeGetCurrentMonotonicTime() + AppLogicGetTimings()->helperSignInConfirmWait;
    TalvoClientPrivateOutEventBrowserSignInPrompt_ prompt{};
    snprintf(prompt.portalAddress, sizeof prompt.portalAddress, "%s", signIn->portalAddress);
    snprintf(prompt.managerAddress, sizeof prompt.managerAddress, "%s", signIn->serverAddress);
    snprintf(prompt.userName, sizeof prompt.userName, "%s", signIn->userName);
    snprintf(prompt.configuredPortal, sizeof prompt.configuredPortal, "%s", portal);
    snprintf(prompt.configuredManager, sizeof prompt.configuredManager, "%s", manager);
    prompt.changes = changes;
    KEL_LOG_INFO(AppLogicCategory(), "Browser signin would change the sign-in (0x%x): waiting for the user",
                 static_cast<unsigned>(changes));
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_BROWSER_SIGN_IN_PROMPT, &prompt, sizeof prompt);
    return APP_HELPER_SIGNIN_HELD;
}

KelBool AppHelperSignInGateConfirm(AppLogic_ *logic, const void *data, KelUint32 length,
                                   TalvoClientInEventSignIn_ *signIn) {
    if (data == nullptr || length < sizeof(TalvoClientPrivateInEventBrowserSignInConfirm_)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Browser signin confirmation of %u bytes is refused",
                        static_cast<unsigned>(length));
        return false;
    }
    if (!logic->helperSignInWaiting) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "No browser signin waits for a confirmation");
        return false;
    }
    TalvoClientPrivateInEventBrowserSignInConfirm_ answer;
    memcpy(&answer, data, sizeof answer);
    // Cleared before the answer is judged, so a second answer to the same prompt finds nothing
    // waiting.
    logic->helperSignInWaiting = false;
    // Expiry is judged here, when an answer comes. An answer exactly at the deadline gives a
    // difference of 0 and is still in time.
    const bool late = KelTimeGetCurrentMonotonicTime() - logic->helperSignInDeadline > 0;
    const bool accepted = answer.accept != 0 && !late;
    if (accepted) {
        *signIn = logic->helperSignInPending;
    } else {
        KEL_LOG_INFO(AppLogicCategory(), "%s", late ? "The browser signin waited too long and is dropped"
                                                    : "The user dropped the browser signin");
    }
    // Wipes the parked record on a yes as well as a no, so the copy into signIn has to come first.
    memset(&logic->helperSignInPending, 0, sizeof logic->helperSignInPending);
    return accepted;
}

void AppLogicOnHelperSignIn(AppLogic_ *logic, const void *data, KelUint32 length) {
    KEL_LOG_DEBUG(AppLogicCategory(), "%s", "Received browser signin - APP_HELPEREVENT_SIGNIN");
    if (data == nullptr || length < sizeof(TalvoClientInEventSignIn_)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Browser signin of %u bytes is refused", static_cast<unsigned>(length));
        return;
    }
    const auto *signIn = static_cast<const TalvoClientInEventSignIn_ *>(data);
    if (AppHelperSignInGateOffer(logic, signIn, &appConfig) == APP_HELPER_SIGNIN_PROCEED) {
        HelperGateProceed(logic, signIn);
    }
}

void AppLogicOnBrowserSignInConfirm(AppLogic_ *logic, const void *data, KelUint32 length) {
    // Filled only when the confirmation returns true, and not read otherwise. The record is not
    // compared with the configuration again after the user's yes.
    TalvoClientInEventSignIn_ signIn;
    if (AppHelperSignInGateConfirm(logic, data, length, &signIn)) {
        HelperGateProceed(logic, &signIn);
    }
}
