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

// A portal or manager address as it names a machine: without scheme and
// trailing "/", in lower case.
std::string HelperGateHost(const char *address) {
    std::string text = address;
    for (const char *scheme : {"https://", "http://"}) {
        if (strncasecmp(text.c_str(), scheme, strlen(scheme)) == 0) {
            text.erase(0, strlen(scheme));
            break;
        }
    }
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The Part's browser sign-in: only while no other sign-in runs.
void HelperGateProceed(AppLogic_ *logic, const TalvoClientInEventSignIn_ *signIn) {
    const KelInt32 state = logic->signInState.load();
    if (state != 1) {
        KEL_LOG_INFO(AppLogicCategory(), "Received browser signin is ignored while user signin (state = %d) is in progress",
                     state);
        return;
    }
    logic->signInState = 11;
    LogicSignIn(logic, signIn, TALVO_CLIENT_SIGN_IN_BROWSER);
    logic->signInState = 1;
}

}  // namespace

KelUint32 AppHelperSignInGateOffer(AppLogic_ *logic, const TalvoClientInEventSignIn_ *signIn,
                                   AppConfiguration_ *config) {
    const char *portal = AppConfigurationGetPortalAddress(config);
    const char *manager = AppConfigurationGetServerAddress(config);
    const std::string configuredPortal = HelperGateHost(portal);
    const std::string configuredManager = HelperGateHost(manager);
    if (!configuredPortal.empty() && !configuredManager.empty() &&
        configuredPortal == HelperGateHost(signIn->portalAddress) &&
        configuredManager == HelperGateHost(signIn->serverAddress)) {
        return APP_HELPER_SIGNIN_PROCEED;
    }
    if (logic->helperSignInWaiting) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "A newer browser signin replaces the one waiting for the user");
    }
    logic->helperSignInPending = *signIn;
    logic->helperSignInWaiting = true;
    logic->helperSignInDeadline = KelTimeGetCurrentMonotonicTime() + AppLogicGetTimings()->helperSignInConfirmWait;
    TalvoClientPrivateOutEventBrowserSignInPrompt_ prompt{};
    snprintf(prompt.portalAddress, sizeof prompt.portalAddress, "%s", signIn->portalAddress);
    snprintf(prompt.managerAddress, sizeof prompt.managerAddress, "%s", signIn->serverAddress);
    snprintf(prompt.userName, sizeof prompt.userName, "%s", signIn->userName);
    snprintf(prompt.configuredPortal, sizeof prompt.configuredPortal, "%s", portal);
    snprintf(prompt.configuredManager, sizeof prompt.configuredManager, "%s", manager);
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Browser signin names another portal or manager: waiting for the user");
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
    logic->helperSignInWaiting = false;
    const bool late = KelTimeGetCurrentMonotonicTime() - logic->helperSignInDeadline > 0;
    const bool accepted = answer.accept != 0 && !late;
    if (accepted) {
        *signIn = logic->helperSignInPending;
    } else {
        KEL_LOG_INFO(AppLogicCategory(), "%s", late ? "The browser signin waited too long and is dropped"
                                                    : "The user dropped the browser signin");
    }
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
    TalvoClientInEventSignIn_ signIn;
    if (AppHelperSignInGateConfirm(logic, data, length, &signIn)) {
        HelperGateProceed(logic, &signIn);
    }
}
