// Portal requests: every conversation with the portal's web services runs on
// a thread of its own ("TalvoClientKcsoapThread_<n>", n counting from 1 over
// the process). TalvoClientSoapInterfaceMakeSoapRequest copies the caller's
// record into a request record and starts the thread; the thread picks the
// service and the credentials, decides on the web proxy, runs the portal
// SOAP client and finally hands its record to the event thread (internal
// event 10), which joins and releases it.
//
// Types without a registered kind are refused with "Make Soap request for %d
// is not handled".
//
// Module values shared by every request thread: the signed-in user's portal
// password (copied in and out under one mutex), the web-proxy usage
// (ConnectUsingWebProxy: 0 unknown, 1 through the proxy, 2 direct) and the
// request counter, both atomic.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALREQUEST_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALREQUEST_H

#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

enum TalvoClientPrivateSoapRequestType_ : KelUint32 {
    TALVO_CLIENT_PRIVATE_SOAP_LOGIN = 8,
};

// The caller's record of a sign-in (private in-event 201000, type 8).
struct TalvoClientPrivateSoapInEventLogin_ {
    uint32_t requestType;  // 8
    uint32_t requestId;
    char portalAddress[257];
    char userName[128];
    char password[257];
    uint8_t padding[2];
    int32_t clientType;  // 0 to 10, others taken as 0
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateSoapInEventLogin_, 656);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateSoapInEventLogin_, userName, 265);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateSoapInEventLogin_, password, 393);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateSoapInEventLogin_, clientType, 652);

// Receives an answer instead of private out-event 200900, on the request thread.
using TalvoClientSoapCompletion = void (*)(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);

struct TalvoClientSoapThread_ {
    KelUint32 requestType;
    char portalAddress[385];
    char userName[128];
    char userPassword[257];
    AppLogic_ *logic;
    void *requestRecord;
    KelUint32 requestRecordSize;
    KelThread thread;
    TalvoClientSoapCompletion completionCallback;
    TalvoClientSoapThread_ *next;  // the module's list of live request threads
};

// The work of a request type: builds its request record from the caller's
// record (null: refused), numbers it, runs it on the request thread. Types
// register themselves when the logic starts.
struct TalvoClientSoapRequestKind_ {
    void *(*build)(AppLogic_ *logic, const void *request, KelUint32 length, KelUint32 *size);
    void (*setNumber)(void *record, KelUint32 number);
    void (*run)(TalvoClientSoapThread_ *thread);
};
void TalvoClientSoapInterfaceRegister_(KelUint32 type, const TalvoClientSoapRequestKind_ *kind);

// request: the caller's record (first u32 the type, second the caller's
// request identifier), length its size. Everything needed is copied.
void TalvoClientSoapInterfaceMakeSoapRequest(AppLogic_ *logic, const void *request, KelUint32 length,
                                             const char *portalAddress, const char *userName, const char *password,
                                             TalvoClientSoapCompletion completion);
void TalvoClientSoapInterfaceThreadDestruct(TalvoClientSoapThread_ *thread);
// Joins and releases every request thread still alive (after the event
// thread has stopped: their hand-over can no longer be taken).
void TalvoClientSoapInterfaceJoinAll_(void);

void TalvoClientSoapInterfaceResetUserPassword(void);
void TalvoClientSoapInterfaceSetUserPassword_(const char *password);
// Copies the password into buffer (size bytes, always terminated).
void TalvoClientSoapInterfaceGetUserPassword_(char *buffer, KelSizeT size);
void KcsoapResetSoapWebProxyUsageStatus(void);
KelUint32 KcsoapGetSoapWebProxyUsageStatus_(void);
void KcsoapSetSoapWebProxyUsageStatus_(KelUint32 status);
KelUint32 TalvoClientSoapInterfaceRequestCount_(void);
void TalvoClientSoapInterfaceUpdateSupportedFeatures(const void *features);
KelInt32 DetermineClientType(void);
// The operating-system name for the portal (24 bytes, cut to 23 characters).
void TalvoClientSoapGetOsVersion(char *buffer);

// The current conference's identifier the portal gave (copied into buffer,
// size bytes, always terminated).
void AppLogicGetPortalConferenceId(AppLogic_ *logic, char *buffer, KelSizeT size);
// Keeps id as the current conference's unless one is kept already; true when
// it was kept.
bool AppLogicKeepPortalConferenceId(AppLogic_ *logic, const char *id);
void AppLogicClearPortalConferenceId(AppLogic_ *logic);

#endif
