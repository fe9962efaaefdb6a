// The user interface's own sign-in: the log-in form's in-event, its cancel
// and the sign-off. The form's log-in becomes the portal's log-in request;
// everything after it is the portal sign-in's road.
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Client/ClientLib/Logic/AppPortalSignIn.h"

namespace {

// The record's texts come from outside: each is read only up to its field's end.
template <KelSizeT N>
void CopyField(char (&to)[N], const char (&from)[N]) {
    memcpy(to, from, N);
    to[N - 1] = '\0';
}

void OnGuiLogIn(AppLogic_ *logic, const AppLogicEvent_ *event) {
    const KelInt app = AppLogicCategory();
    if (event->data == nullptr || event->length < sizeof(TalvoClientInEventLogin_)) {
        KEL_LOG_WARNING(app, "Log-in in-event of %u bytes is refused (its record has %u)", event->length,
                        static_cast<unsigned>(sizeof(TalvoClientInEventLogin_)));
        return;
    }
    const KelInt32 state = logic->signInState.load();
    if (state != 1) {
        KEL_LOG_WARNING(app, "Tried to log-in when loginState = %i", state);
        return;
    }
    TalvoClientInEventLogin_ in;
    memcpy(&in, event->data, sizeof in);
    in.portalAddress[sizeof in.portalAddress - 1] = '\0';
    in.userName[sizeof in.userName - 1] = '\0';
    in.password[sizeof in.password - 1] = '\0';
    LogicSignOff(logic, true, 0);
    if (logic->loginType.load() != TALVO_CLIENT_PRIVATE_LOGIN_TYPE_4 &&
        (in.userName[0] == '\0' || in.password[0] == '\0')) {
        TalvoClientOutEventLogIn_ login;
        memset(&login, 0, sizeof login);
        login.error = 401;
        CopyField(login.address, in.portalAddress);
        CopyField(login.userName, in.userName);
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LOGIN, &login, sizeof login);
        const TalvoClientOutEventLinked_ linked{401};
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LINKED, &linked, sizeof linked);
        AppLogicSetSignInState(logic, 1);
        TalvoClientOutEventSignedOut_ out;
        memset(&out, 0, sizeof out);
        out.error = 401;
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_SIGNED_OUT, &out, sizeof out);
        KEL_LOG_WARNING(app, "%s", "Attempted Login with zero length username or password");
        return;
    }
    AppLogicSetSignInState(logic, 2);
    TalvoClientPrivateSoapInEventLogin_ request;
    memset(&request, 0, sizeof request);
    request.requestType = TALVO_CLIENT_PRIVATE_SOAP_LOGIN;
    CopyField(request.portalAddress, in.portalAddress);
    CopyField(request.userName, in.userName);
    CopyField(request.password, in.password);
    request.clientType = static_cast<int32_t>(in.option);
    TalvoClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, nullptr, nullptr, nullptr, nullptr);
    // The copy on the stack held the password: it goes with the handler.
    explicit_bzero(&request, sizeof request);
    explicit_bzero(&in, sizeof in);
}

}  // namespace


KelBool AppLogicOnGuiLogInEvent(AppLogic_ *logic, const AppLogicEvent_ *event) {
    switch (event->code) {
    case TALVO_CLIENT_IN_EVENT_LOGIN:
        OnGuiLogIn(logic, event);
        return true;
    case TALVO_CLIENT_IN_EVENT_LOGIN_CANCEL:
        if (logic->signInState.load() != 1) {
            AppLogicStopSignIn(logic);
        }
        return true;
    case TALVO_CLIENT_IN_EVENT_SIGNOFF:
        LogicSignOff(logic, false, 1);
        AppLogicSetSignInState(logic, 1);
        return true;
    default:
        return false;
    }
}
