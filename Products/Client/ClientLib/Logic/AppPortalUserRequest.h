// The frame every portal request of a signed-in user runs on its request
// thread, around the work of its type: the credentials (a stored
// authentication token authenticates as the endpoint with the token; else the
// configured user with the sign-in's password), the refusals (no credentials,
// a guest session), the web-proxy decision, the portal SOAP client, the
// answer (completion callback or private out-event 200900) and the sign-out
// a refused authorisation (HTTP 401) causes.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALUSERREQUEST_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALUSERREQUEST_H

#include <string.h>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

inline constexpr const char kAppPortalUserService[] = "TalvoPortalUserService";
inline constexpr const char kAppPortalUserServiceV11[] = "v1_1/TalvoPortalUserService";

// The head every answer record begins with.
struct AppPortalAnswerHead_ {
    KelUint32 requestType;
    KelInt32 pluginError;
    KelInt32 httpStatus;
    KelUint32 requestId;
};
static_assert(sizeof(AppPortalAnswerHead_) == 16);

// One user request's conversation: Begin builds the client (false: the
// request was rejected, logged, and must end without an answer); the
// destructor releases it.
class AppPortalUserFrame_ {
  public:
    AppPortalUserFrame_(TalvoClientSoapThread_ *thread, const char *service);
    ~AppPortalUserFrame_();
    AppPortalUserFrame_(const AppPortalUserFrame_ &) = delete;
    AppPortalUserFrame_ &operator=(const AppPortalUserFrame_ &) = delete;

    bool Begin();
    // As Begin, with the token and endpoint the request captured when it
    // was made in place of the stored ones (the log-out).
    bool Begin(const char *token, const char *endpointId);
    // For the requests that speak with the session's own key or with no
    // credentials at all (the log-in type, the token, the desktop service):
    // the client on address (the request's, else the thread's) with user and
    // secret as given, either of which may be empty. Nothing is refused.
    void BeginWith(const char *address, const char *user, const char *secret);
    AppKcsoap_ *Client() { return &client_; }
    // Portals other than 2.0 and 2.1 take the request on their "v1_1" service.
    void UpdateWsdlVersion();
    // Runs op (returns the operation's error); when it failed while requests
    // go through the web proxy, once more directly, and a success then makes
    // requests go directly. retried and retryFailed are the log texts of the
    // two outcomes (retryFailed with the plug-in error and the HTTP status
    // *plugin and *http hold after the second try).
    template <typename Op>
    KelInt32 WithProxyRetry(Op op, const char *retried, const char *retryFailed, const KelInt32 *plugin,
                            const KelInt32 *http);
    // Delivers the answer and applies the sign-out rule of error (the last
    // operation's return).
    void Answer(const void *answer, KelUint32 length, KelInt32 error);

  private:
    void Construct(const char *address, const char *user, const char *secret);

    TalvoClientSoapThread_ *thread_;
    const char *service_;
    AppKcsoap_ client_{};
    bool built_ = false;
};

template <typename Op>
KelInt32 AppPortalUserFrame_::WithProxyRetry(Op op, const char *retried, const char *retryFailed,
                                             const KelInt32 *plugin, const KelInt32 *http) {
    KelInt32 error = op();
    if (error == 0 || KcsoapGetSoapWebProxyUsageStatus_() != 1) {
        return error;
    }
    AppKcsoapSetProxy(&client_, "", "", "", "");
    error = op();
    if (error == 0) {
        KcsoapSetSoapWebProxyUsageStatus_(2);
        KEL_LOG_INFO(AppLogicCategory(), "%s", retried);
    } else {
        KEL_LOG_ERROR(AppLogicCategory(), retryFailed, static_cast<int>(*plugin), static_cast<int>(*http));
    }
    return error;
}

// Registers the room, publishing and contact requests (types 21, 22, 26 to
// 28, 30, 32, 40, 41, 43, 44, 46 to 49), the invitation and participant
// requests (23, 33, 35 to 38) and the joins (5, 6, 56).
void AppPortalRegisterRoomRequests(void);
// Registers the searches, the participant lists and the account requests
// (types 12, 13, 15 to 17, 20, 24, 25, 59, 74).
void AppPortalRegisterSearchRequests(void);
// Registers the publishing requests that answer texts (types 45, 50, 51, 62,
// 63) and the recording profiles (69).
void AppPortalRegisterPublishingRequests(void);
// Registers the requests on the current conference (types 29, 31, 52, 64 to
// 68, 76 to 80).
void AppPortalRegisterConferenceRequests(void);
// Registers the user's account requests (types 9, 42, 61, 72, 73, 75).
void AppPortalRegisterAccountRequests(void);
// Registers the requests of the portal session (types 1, 4, 7, 10, 11, 53, 60, 81).
void AppPortalRegisterSessionRequests(void);
// Registers the portal's feature lists (54, 55) and prefix (70), and the
// raised hand (71).
void AppPortalRegisterFeatureRequests(void);
// Registers the room link by room key (58) and the direct calls (18, 19).
void AppPortalRegisterRoomKeyRequests(void);
// Registers the file download (2).
void AppPortalRegisterDownloadRequests(void);
// Registers the guest room link (57).
void AppPortalRegisterGuestLinkRequest(void);

// The portal prefix the logic last received (empty: none), copied into
// buffer (size bytes, always terminated).
void AppLogicGetPortalPrefix(char *buffer, KelSizeT size);
void AppLogicClearPortalPrefix_(void);
// Asks the portal for its prefix when the user signs in with a certificate
// (log-in type 4); the answer is kept and told (out-event 2710). Called on
// the event thread (it reads the session's portal and user).
void AppLogicInitiateGetPortalPrefix(AppLogic_ *logic);

// The request type a caller's record begins with.
inline KelUint32 AppPortalRecordType(const void *record) {
    KelUint32 type = 0;
    memcpy(&type, record, sizeof type);
    return type;
}

// A family's table entry of a request type (entries with a member `type`),
// or null.
template <typename Kind, KelSizeT N>
const Kind *AppPortalFindType(const Kind (&table)[N], KelUint32 type) {
    for (const Kind &k : table) {
        if (k.type == type) {
            return &k;
        }
    }
    return nullptr;
}

// A zeroed request record of a family for the caller's record (its type,
// then its request id), null when memory is short.
template <typename Request>
Request *AppPortalNewRequest(AppLogic_ *logic, const void *record) {
    auto *r = static_cast<Request *>(KelAllocatorAllocate(logic->allocator, sizeof(Request)));
    if (r == nullptr) {
        return nullptr;
    }
    memset(static_cast<void *>(r), 0, sizeof *r);
    const auto *in = static_cast<const KelUint8 *>(record);
    r->requestType = AppPortalRecordType(in);
    memcpy(&r->requestId, in + 4, sizeof r->requestId);
    return r;
}

#endif
