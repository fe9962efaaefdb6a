#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"
#include "Products/Common/KcsoapClient/AppKcsoapCall.h"

namespace {

struct FaultStringRow {
    const char *texts[3];
    KelInt32 resultCode;
};

// Searched in this order; the first row with a match decides.
constexpr FaultStringRow kFaultStringRows[] = {
    {{"WrongPinFault", "Wrong PIN"}, APP_KCSOAP_RESULT_WRONG_PIN},
    {{"ConferenceLockedFault"}, APP_KCSOAP_RESULT_CONFERENCE_LOCKED},
    {{"GeneralFault"}, APP_KCSOAP_RESULT_GENERAL_FAULT},
    {{"Operation not found"}, APP_KCSOAP_RESULT_OPERATION_NOT_FOUND},
    {{"InvalidArgumentFault"}, APP_KCSOAP_RESULT_INVALID_ARGUMENT},
    {{"Extension is invalid"}, APP_KCSOAP_RESULT_INVALID_EXTENSION},
    {{"Status of invited member is not Online"}, APP_KCSOAP_RESULT_MEMBER_NOT_ONLINE},
    {{"You are not an owner of room"}, APP_KCSOAP_RESULT_NOT_ROOM_OWNER},
    {{"Unexpected subelement"}, APP_KCSOAP_RESULT_UNEXPECTED_SUBELEMENT},
    {{"RoomDisabledFault"}, APP_KCSOAP_RESULT_ROOM_DISABLED},
    {{"The endpoint reference (EPR) for the operation not found"}, APP_KCSOAP_RESULT_ENDPOINT_REFERENCE_NOT_FOUND},
    {{"Failed to place Direct Call"}, APP_KCSOAP_RESULT_DIRECT_CALL_FAILED},
    {{"UserNotFoundFaultException", "User not found"}, APP_KCSOAP_RESULT_USER_NOT_FOUND},
    {{"Federation not allowed for this tenant"}, APP_KCSOAP_RESULT_FEDERATION_NOT_ALLOWED},
    {{"All Lines in use", "All Ports in use, please try later"}, APP_KCSOAP_RESULT_ALL_LINES_IN_USE},
    {{"EndpointNotBoundFault", "Endpoint not bound to the user requesting the operation"},
     APP_KCSOAP_RESULT_ENDPOINT_NOT_BOUND},
    {{"Room is full"}, APP_KCSOAP_RESULT_ROOM_FULL},
    {{"invalid.room", "invalid room", "Invalid room"}, APP_KCSOAP_RESULT_INVALID_ROOM},
};

struct DetailRow {
    KelXsdChoiceKcsoapDetailParamEnums selector;
    KelInt32 faultKind;
    KelInt32 resultCode;
    bool refineByFaultString;
};

constexpr DetailRow kDetailRows[] = {
    {KELXSDCHOICEKCSOAPDETAILPARAM_invalidArgumentFault, APP_KCSOAP_ERROR_INVALID_ARGUMENT,
     APP_KCSOAP_RESULT_INVALID_ARGUMENT, true},
    {KELXSDCHOICEKCSOAPDETAILPARAM_generalFault, APP_KCSOAP_ERROR_GENERAL, APP_KCSOAP_RESULT_GENERAL_FAULT, true},
    {KELXSDCHOICEKCSOAPDETAILPARAM_conferenceLockedFault, APP_KCSOAP_ERROR_CONFERENCE_LOCKED,
     APP_KCSOAP_RESULT_CONFERENCE_LOCKED, false},
    {KELXSDCHOICEKCSOAPDETAILPARAM_wrongPinFault, APP_KCSOAP_ERROR_WRONG_PIN, APP_KCSOAP_RESULT_WRONG_PIN, false},
    {KELXSDCHOICEKCSOAPDETAILPARAM_wrongPINFault, APP_KCSOAP_ERROR_WRONG_PIN, APP_KCSOAP_RESULT_WRONG_PIN, false},
    {KELXSDCHOICEKCSOAPDETAILPARAM_resourceNotAvailableFault, APP_KCSOAP_ERROR_RESOURCE_NOT_AVAILABLE,
     APP_KCSOAP_RESULT_RESOURCE_NOT_AVAILABLE, false},
    {KELXSDCHOICEKCSOAPDETAILPARAM_accessRestrictedFault, APP_KCSOAP_ERROR_ACCESS_RESTRICTED,
     APP_KCSOAP_RESULT_ACCESS_RESTRICTED, false},
    {KELXSDCHOICEKCSOAPDETAILPARAM_endpointNotBoundFault, APP_KCSOAP_ERROR_ENDPOINT_NOT_BOUND,
     APP_KCSOAP_RESULT_ENDPOINT_NOT_BOUND, false},
    {KELXSDCHOICEKCSOAPDETAILPARAM_roomIsFullFault, APP_KCSOAP_ERROR_ROOM_FULL, APP_KCSOAP_RESULT_ROOM_FULL, false},
    {KELXSDCHOICEKCSOAPDETAILPARAM_prefixNotConfiguredFault, APP_KCSOAP_ERROR_PREFIX_NOT_CONFIGURED,
     APP_KCSOAP_RESULT_PREFIX_NOT_CONFIGURED, false},
    {KELXSDCHOICEKCSOAPDETAILPARAM_controlMeetingFault, APP_KCSOAP_ERROR_CONTROL_MEETING,
     APP_KCSOAP_RESULT_CONTROL_MEETING_FAULT, false},
};

// Return values of GetResultOrFault.
constexpr KelInt32 kFaultMapped = 0;
constexpr KelInt32 kNoBody = 1;
constexpr KelInt32 kNotAFault = 2;
constexpr KelInt32 kUnknownDetailMapped = 3;
constexpr KelInt32 kNoFaultString = 10;

}  // namespace

void GetResultFromFaultString(const char *faultString, KelInt32 *resultCode) {
    for (const FaultStringRow &row : kFaultStringRows) {
        for (const char *text : row.texts) {
            if (text != nullptr && std::strstr(faultString, text) != nullptr) {
                *resultCode = row.resultCode;
                return;
            }
        }
    }
    KEL_LOG_ERROR(AppKcsoapGetLogCategory(), "Cannot parse fault string '%s' !!", faultString);
}

bool ParseResponse(KcsoapResponseBody **body, const char *text, KelAllocator *allocator) {
    const KelInt log = AppKcsoapGetLogCategory();
    if (text == nullptr || text[0] == '\0') {
        KEL_LOG_ERROR(log, "%s", "no data to parse!");
        return false;
    }
    // Read where it lies: a copy would double the answer's cost.
    KcsoapResponseBody *tree = KcsoapResponseBodyCreateFromXmlWithLength(text, std::strlen(text), allocator);
    if (tree == nullptr) {
        KEL_LOG_ERROR(log, "%s", "KcsoapResponseBodyCreateFromXml() returned error!");
        return false;
    }
    *body = tree;
    return true;
}

KelInt32 GetResultOrFault(const KcsoapResponseBody *body, KelInt32 *resultCode, KelInt32 *faultKind) {
    *faultKind = APP_KCSOAP_ERROR_NONE;
    *resultCode = APP_KCSOAP_RESULT_FAILURE;
    const KcsoapResponses *responses = body != nullptr ? KcsoapResponseBodyGetBody(body) : nullptr;
    if (responses == nullptr) {
        return kNoBody;
    }
    const KcsoapFaultResponseParam *fault = KcsoapResponsesGetFault(responses);
    if (fault == nullptr) {
        return kNotAFault;
    }
    const char *faultString = KcsoapFaultResponseParamGetFaultstring(fault);
    const bool hasFaultString = faultString != nullptr && faultString[0] != '\0';
    const KcsoapDetailParam *detail = KcsoapFaultResponseParamGetDetail(fault);
    const KelXsdChoiceKcsoapDetailParamEnums selector =
        detail != nullptr ? KelXsdChoiceKcsoapDetailParamGetSelector(KcsoapDetailParamGetC0(detail))
                          : static_cast<KelXsdChoiceKcsoapDetailParamEnums>(0);
    for (const DetailRow &row : kDetailRows) {
        if (row.selector != selector) {
            continue;
        }
        *faultKind = row.faultKind;
        *resultCode = row.resultCode;
        if (!row.refineByFaultString) {
            return kFaultMapped;
        }
        if (hasFaultString) {
            GetResultFromFaultString(faultString, resultCode);
        }
        return hasFaultString || selector != KELXSDCHOICEKCSOAPDETAILPARAM_generalFault ? kFaultMapped
                                                                                          : kNoFaultString;
    }
    // No detail the client knows: only the fault string can say more. The
    // result stays a failure unless the string is recognised.
    if (!hasFaultString) {
        return kUnknownDetailMapped + kNoFaultString;
    }
    GetResultFromFaultString(faultString, resultCode);
    return kUnknownDetailMapped;
}

