#include "Products/Client/ClientLib/Logic/AppLogicCallCommands.h"

#include "Kel/Os/KelLog.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"

void AppLogicCloseEmcpRequest(AppLogic_ *logic, KelUint32 code, void *record) {
    AppEmcpEndpoint_ *endpoint = AppEmcpClientGetEndpoint(static_cast<AppEmcpClient_ *>(logic->emcpClient));
    if (record == nullptr || endpoint == nullptr) {
        return;
    }
    switch (code) {
    case kAppEmcpEventInvite:
        AppEmcpEndpointInviteClose(endpoint, static_cast<AppEmcpEndpointInviteRequest_ *>(record));
        break;
    case kAppEmcpEventCalling:
        AppEmcpEndpointCallingClose(endpoint, static_cast<AppEmcpEndpointCallingRequest_ *>(record));
        break;
    case kAppEmcpEventReject:
        AppEmcpEndpointRejectClose(endpoint, static_cast<AppEmcpEndpointRejectRequest_ *>(record));
        break;
    case kAppEmcpEventCancel:
        AppEmcpEndpointCancelClose(endpoint, static_cast<AppEmcpEndpointCancelRequest_ *>(record));
        break;
    case kAppEmcpEventJoin:
        AppEmcpEndpointJoinClose(endpoint, static_cast<AppEmcpEndpointJoinRequest_ *>(record));
        break;
    case kAppEmcpEventLeave:
        AppEmcpEndpointLeaveClose(endpoint, static_cast<AppEmcpEndpointLeaveRequest_ *>(record));
        break;
    default:
        break;
    }
}

void AppLogicOnEmcpCommand(AppLogic_ *logic, KelUint32 code, void *record) {
    KEL_LOG_INFO(AppLogicCategory(), "KM command %u is not handled yet", code);
    AppLogicCloseEmcpRequest(logic, code, record);
}

KelBool AppLogicCallCommandsInternalEvent(AppLogic_ *, const AppLogicEvent_ *) { return false; }
