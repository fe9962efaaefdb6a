// What the portal offers: its feature list (54 for the signed-in user or a
// guest session, whose list the logic keeps; 55 anonymously on the guest
// service, kept nowhere) and the prefix that completes a short room extension (70).
// A prefix asked by the logic itself is kept and told to the user
// interface (out-event 2710); one asked by the user interface is only told.
// And, in a lecture, raising or lowering the user's hand (71).
#include <string.h>

#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppPortalResults.h"
#include "Products/Client/ClientLib/Logic/AppPortalUserRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapConference.h"
#include "Products/Common/KcsoapClient/AppKcsoapSession.h"

// Named, so that the module's unity batches keep the request families apart.
namespace portal_feature {
namespace {

constexpr const char kGuestService[] = "TalvoPortalGuestService";

// Build fills raise, guestId and guestName for type 71 alone; the other three types need no more
// than type, number and id. One record shape lets a single Build, SetNumber and Run serve them
// all.
struct AppPortalFeatureRequest_ {
    KelUint32 requestType;
    KelUint32 requestNumber;
    KelUint32 requestId;
    KelUint8 raise;  // 71: 1 raises the hand, anything else lowers it
    // 71 in a guest session: the guest whose hand it is.
    KelInt32 guestId;
    // Copied on the way in, so the thread that sends the request later does not depend on the
    // logic's user id staying the same.
    char guestName[128];
};

// Eight bytes: 4 for the name, 1 for the flag and 3 of named padding, which keeps the array stride
// fixed and the filler bytes zeroed with the rest.
struct FeatureEntry {
    KelUint32 name;
    KelUint8 enabled;
    KelUint8 padding[3];
};

// The answer has one size whatever the count: 16 bytes of head, 4 of result, 4 of count and 16
// entries of 8 make 152. Entries from count onwards stay zero.
struct FeaturesAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    KelUint32 count;
    FeatureEntry features[16];
};
static_assert(sizeof(FeaturesAnswer) == 152);

// 16 bytes of head, 4 of result, 17 of prefix and 3 of padding make 40. PrefixAnswered accepts
// exactly this size, so a change here changes what it takes.
struct PrefixAnswer {
    AppPortalAnswerHead_ head;
    KelUint32 result;
    char prefix[17];
    KelUint8 padding[3];
};
static_assert(sizeof(PrefixAnswer) == 40);

// Out-event 2710.
struct PrefixTold {
    KelUint32 result;
    char portalPrefix[17];
    KelUint8 padding[3];
};
static_assert(sizeof(PrefixTold) == 24);

// Guards portalPrefix, which a request's answer writes while other callers may read or clear it.
std::mutex prefixMutex;
// At most 16 characters and the terminator. It starts empty, and empty means that no prefix is
// known.
char portalPrefix[17];

// The types that get registered. Run sends whatever is neither 70 nor 71 to RunFeatures, so a new
// type added here needs its own branch there.
const KelUint32 kFeatureTypes[] = {54, 55, 70, 71};

void *Build(AppLogic_ *logic, const void *record, KelUint32 length, KelUint32 *size) {
    const KelUint32 type = AppPortalRecordType(record);
    // The flag sits at offset 8, behind the type and the request id, so 9 bytes is the least that
    // can be read: a length of 8 is refused.
    if (type == 71 && length < 9) {
        return nullptr;
    }
    auto *r = AppPortalNewRequest<AppPortalFeatureRequest_>(logic, record);
    if (r == nullptr) {
        return nullptr;
    }
    if (type == 71) {
        r->raise = static_cast<const KelUint8 *>(record)[8];
        // The guest id is atomic in the logic and is read once here, so the request keeps speaking
        // for the guest who was there when it was made.
        r->guestId = logic->guestId.load();
        KelStrLCpy(r->guestName, AppLogicGetUserID(logic), sizeof r->guestName);
    }
    *size = sizeof *r;
    return r;
}

void SetNumber(void *record, KelUint32 number) { static_cast<AppPortalFeatureRequest_ *>(record)->requestNumber = number; }

// Fetches the list, answers the caller in a fixed-size record and, for type 54, hands the same
// entries to the logic. The answer goes out on failure too, then with a count of 0.
void RunFeatures(TalvoClientSoapThread_ *thread, AppPortalFeatureRequest_ *r) {
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    // The anonymous list and a guest session's are the guest service's.
    const bool anonymous = r->requestType == 55;
    // Both cases use the guest service and an empty password. They part again below: only the
    // anonymous one sets asGuest and skips the logic's list.
    const bool guest = anonymous || logic->guestMode;
    AppPortalUserFrame_ frame(thread, guest ? kGuestService : kAppPortalUserServiceV11);
    if (guest) {
        frame.BeginWith(nullptr, thread->userName, "");
    } else if (!frame.Begin()) {
        return;
    }
    KEL_LOG_INFO(app, "%s", "Sending SOAP GetPortalFeatures request");
    RequestGetPortalFeatures_ op{};
    // Handed to WithProxyRetry as the unit to repeat. It resets the whole of op each time, so
    // nothing from a failed attempt can mix with the answer of the next.
    auto once = [&] {
        memset(static_cast<void *>(&op), 0, sizeof op);
        op.head.httpStatus = 200;
        op.requestId = static_cast<KelInt32>(r->requestId);
        op.asGuest = anonymous ? 1 : 0;
        // Failure is assumed beforehand, so a call that ends without filling in a result code
        // cannot be read as success.
        op.resultCode = APP_KCSOAP_RESULT_FAILURE;
        const KelInt32 e = AppKcsoapGetPortalFeaturesRequest(frame.Client(), &op);
        if (e != 0) {
            KEL_LOG_ERROR(app, "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d",
                          static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
        }
        return e;
    };
    // The two status pointers lead into op itself, so they show the values of whichever attempt
    // ran last.
    const KelInt32 error = frame.WithProxyRetry(
        once, "GetPortalFeatures request faied using WebProxy and successful without webProxy",
        "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d", &op.head.pluginStatus,
        &op.head.httpStatus);
    FeaturesAnswer answer{};
    answer.head = {r->requestType, op.head.pluginStatus, op.head.httpStatus, r->requestId};
    answer.result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode));
    // Both tests are needed: the call must have gone through, and the portal's own result must be
    // a success. Otherwise the logic's stored list is left as it was.
    if (error == 0 && answer.result == APP_KCSOAP_RESULT_OK) {
        // The count comes from the portal and both arrays hold 16 entries, so it is held between 0
        // and 16: -1 becomes 0, and 20 is logged and cut to the first 16.
        KelInt32 count = op.featureCount < 0 ? 0 : op.featureCount;
        if (count > 16) {
            KEL_LOG_ERROR(app, "GetPortalFeatures has too many features %d", static_cast<int>(count));
            count = 16;
        }
        TalvoClientPrivatePortalFeatures_ list{};
        list.count = static_cast<KelUint32>(count);
        answer.count = list.count;
        for (KelInt32 i = 0; i < count; ++i) {
            answer.features[i].name = static_cast<KelUint32>(op.features[i].feature);
            answer.features[i].enabled = op.features[i].enabled;
            list.features[i].name = answer.features[i].name;
            list.features[i].enabled = answer.features[i].enabled;
        }
        // An anonymous list answers the caller only; a guest session's and
        // the user's are the logic's.
        if (!anonymous && guest) {
            // Guest and user lists have separate setters, so a guest session does not overwrite
            // the signed-in user's list.
            AppLogicSetPortalFeaturesGuest(logic, list);
        } else if (!anonymous) {
            AppLogicSetPortalFeatures(logic, list);
        }
    }
    frame.Answer(&answer, sizeof answer, error);
}

// Asks for the prefix and answers in one of two ways: through the completion callback with a
// 40-byte PrefixAnswer, or, when there is none, straight to the user interface with a 24-byte
// PrefixTold.
void RunPrefix(TalvoClientSoapThread_ *thread, AppPortalFeatureRequest_ *r) {
    AppLogic_ *logic = thread->logic;
    const KelInt app = AppLogicCategory();
    AppPortalUserFrame_ frame(thread, kAppPortalUserServiceV11);
    if (!frame.Begin()) {
        return;
    }
    KEL_LOG_INFO(app, "%s", "Sending SOAP GetPortalPrefix request");
    RequestGetPortalPrefix_ op{};
    op.head.httpStatus = 200;
    op.requestId = static_cast<KelInt32>(r->requestId);
    op.resultCode = APP_KCSOAP_RESULT_FAILURE;
    const KelInt32 error = AppKcsoapGetPortalPrefixRequest(frame.Client(), &op);
    KelUint32 result = TalvoClientPrivateMapResultCode(static_cast<KelUint32>(op.resultCode));
    if (error != 0) {
        KEL_LOG_ERROR(app, "GetPortalPrefix Request failed with plugin error = %d and HTTP status code = %d",
                      static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
        // A failure never answers success; an operation the portal lacks is told as such.
        if (result == APP_KCSOAP_RESULT_OK) {
            result = APP_KCSOAP_RESULT_FAILURE;
        }
        // Only the general failure is turned into "operation not found": status 500 with a more
        // specific result code keeps that code.
        if (op.head.httpStatus == 500 && result == APP_KCSOAP_RESULT_FAILURE) {
            result = APP_KCSOAP_RESULT_OPERATION_NOT_FOUND;
        }
    }
    PrefixAnswer answer{};
    answer.head = {r->requestType, op.head.pluginStatus, op.head.httpStatus, r->requestId};
    answer.result = result;
    KelStrLCpy(answer.prefix, op.portalPrefix, sizeof answer.prefix);
    // With the logic's own request the callback is PrefixAnswered, which sends the out-event
    // itself. Returning here keeps the user interface from being told twice.
    if (thread->completionCallback != nullptr) {
        frame.Answer(&answer, sizeof answer, error);
        return;
    }
    PrefixTold told{};
    told.result = result;
    KelStrLCpy(told.portalPrefix, answer.prefix, sizeof told.portalPrefix);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_PORTAL_PREFIX, &told, sizeof told);
    // The 401 rule of every answer, without the private out-event.
    if (error == 401 && !logic->guestMode) {
        AppLogicSendEventSignedOutTalvoClientThread(logic, INTERNAL_SIGN_OUT_REASON_UNAUTHORISED);
    }
}

// A guest session's hand is raised on the guest service, without
// credentials, under the guest's identifier and name.
void RunRaiseHand(TalvoClientSoapThread_ *thread, AppPortalFeatureRequest_ *r) {
    const KelInt app = AppLogicCategory();
    const bool guest = thread->logic->guestMode.load();
    AppPortalUserFrame_ frame(thread, guest ? kGuestService : kAppPortalUserServiceV11);
    if (guest) {
        frame.BeginWith(nullptr, thread->userName, "");
    } else if (!frame.Begin()) {
        return;
    }
    KEL_LOG_INFO(app, "%s", "Sending SOAP LectureClearRaiseHand request");
    RequestLectureRaiseHand_ op{};
    op.head.httpStatus = 200;
    op.requestId = static_cast<KelInt32>(r->requestId);
    op.resultCode = APP_KCSOAP_RESULT_FAILURE;
    // Normalised to 0 or 1, since the choice of operation below tests for 1: a caller's 2 lowers
    // the hand just as 0 does.
    op.raise = r->raise == 1 ? 1 : 0;
    // A guest has no credentials to be known by, so the id and name go in the request. For a
    // signed-in user both stay zero.
    if (guest) {
        op.guestId = r->guestId;
        KelStrLCpy(op.userName, r->guestName, sizeof op.userName);
    }
    const KelInt32 error =
        op.raise == 1 ? AppKcsoapLectureRaiseHand(frame.Client(), &op) : AppKcsoapLectureUnraiseHand(frame.Client(), &op);
    if (error != 0) {
        KEL_LOG_ERROR(app, "LectureClearRaiseHand Request failed with plugin error = %d and HTTP status code = %d",
                      static_cast<int>(op.head.pluginStatus), static_cast<int>(op.head.httpStatus));
    }
    // The bare 16-byte head is the whole answer: the caller learns the plugin and HTTP status,
    // while the portal's result code is not passed on.
    const AppPortalAnswerHead_ answer = {r->requestType, op.head.pluginStatus, op.head.httpStatus, r->requestId};
    frame.Answer(&answer, sizeof answer, error);
}

// The record must be one that Build made, as its type field alone picks the handler and the cast
// is unchecked.
void Run(TalvoClientSoapThread_ *thread) {
    auto *r = static_cast<AppPortalFeatureRequest_ *>(thread->requestRecord);
    if (r->requestType == 71) {
        RunRaiseHand(thread, r);
    } else if (r->requestType == 70) {
        RunPrefix(thread, r);
    } else {
        RunFeatures(thread, r);
    }
}

const TalvoClientSoapRequestKind_ kFeatureKind = {Build, SetNumber, Run};

// The answer of a prefix the logic asked for: kept when the portal gave
// one, told to the user interface either way.
void PrefixAnswered(AppLogic_ *logic, KelUint32, const void *data, KelUint32 length) {
    // The length must match exactly, since a full PrefixAnswer is copied out of data below.
    if (logic == nullptr || data == nullptr || length != sizeof(PrefixAnswer)) {
        return;
    }
    PrefixAnswer answer;
    memcpy(&answer, data, sizeof answer);
    // Terminated here again, so the string copies and the log line below cannot run past the 17
    // bytes whatever arrived.
    answer.prefix[sizeof answer.prefix - 1] = '\0';
    PrefixTold told{};
    told.result = answer.result;
    // On a failure the kept prefix is left as it was, and the event carries the reason with an
    // empty prefix.
    if (answer.result == APP_KCSOAP_RESULT_OK) {
        {
            // Held for the copy alone. The mutex is not recursive, so sending the event under it
            // would deadlock if the receiver called AppLogicGetPortalPrefix on the same thread.
            std::lock_guard<std::mutex> lock(prefixMutex);
            KelStrLCpy(portalPrefix, answer.prefix, sizeof portalPrefix);
        }
        KEL_LOG_DEBUG(AppLogicCategory(), "Portal Prefix %s is updated", answer.prefix);
        KelStrLCpy(told.portalPrefix, answer.prefix, sizeof told.portalPrefix);
    } else {
        KEL_LOG_DEBUG(AppLogicCategory(), "Failed to retrieve Portal Prefix. Reason = %d", static_cast<int>(answer.result));
    }
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_PORTAL_PREFIX, &told, sizeof told);
}

}  // namespace
}  // namespace portal_feature

void AppPortalRegisterFeatureRequests(void) {
    using namespace portal_feature;
    for (const KelUint32 type : kFeatureTypes) {
        TalvoClientSoapInterfaceRegister_(type, &kFeatureKind);
    }
}

// Copies under the lock, so the caller gets either the old or the new prefix and not a mixture;
// the result is an empty string when none is kept.
void AppLogicGetPortalPrefix(char *buffer, KelSizeT size) {
    std::lock_guard<std::mutex> lock(portal_feature::prefixMutex);
    KelStrLCpy(buffer, portal_feature::portalPrefix, size);
}

// Puts the prefix back to "none known"; AppLogicGetPortalPrefix then gives an empty string until
// another answer is kept.
void AppLogicClearPortalPrefix_(void) {
    std::lock_guard<std::mutex> lock(portal_feature::prefixMutex);
    memset(portal_feature::portalPrefix, 0, sizeof portal_feature::portalPrefix);
}

// Starts the logic's own prefix request. With any login type other than 4 it returns silently, and
// no out-event follows.
void AppLogicInitiateGetPortalPrefix(AppLogic_ *logic) {
    if (logic == nullptr || logic->loginType.load() != TALVO_CLIENT_PRIVATE_LOGIN_TYPE_4) {
        return;
    }
    // The smallest record there is: type 70 and request id 0. No caller waits on the id, as the
    // answer goes to PrefixAnswered.
    const KelUint32 record[2] = {70, 0};
    // A guest session's address and name come from the last sign-in instead of the configuration,
    // which describes the configured user.
    const bool guest = logic->guestMode;
    TalvoClientSoapInterfaceMakeSoapRequest(
        logic, record, sizeof record, guest ? logic->lastSignIn.portalAddress : AppConfigurationGetPortalAddress(&appConfig),
        guest ? logic->lastSignIn.userName : AppConfigurationGetUserID(&appConfig), nullptr, portal_feature::PrefixAnswered);
}
