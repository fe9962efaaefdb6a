// The synchronous requests that tell the user interface about the session:
// who is signed in and bound, where the manager and the media router are,
// how the connections run, and the few session values the user interface
// sets (the self-view label, the rendering mode, the participant identifier,
// the log-in type and the authentication certificate).
//
// The public handlers get a record whose length the dispatcher has checked
// (AppLogicGuiRequest.cpp); the private ones the tunnel record with a data
// buffer at least as long as their record (AppLogicPrivateRequest.cpp).
//
// Threads: the caller's. The call texts the event thread writes are read
// under the logic's call-text mutex; the framework block under the
// framework mutex that its destruction takes.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSESSIONREQUEST_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSESSIONREQUEST_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"

struct AppLogic_;

// ---- public requests (record and length checked by the caller) ----
KelUint32 AppLogicOnGuiGetPid(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetConnectivityInfo(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetSecureConnection(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetCurrentUser(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetSessionDisplayInfo(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetParticipantsLimit(AppLogic_ *logic, void *data, KelUint32 length);
// Any length: at least 64 bytes, the text bounded by the length.
KelUint32 AppLogicOnGuiGetInvitingUser(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetSessionRouter(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetCommunicationStatus(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiSetLabel(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiSetRenderingMode(AppLogic_ *logic, void *data, KelUint32 length);

// ---- private requests (data holds at least the record) ----
void AppLogicPrivateGetCurrentUser(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetInvitingUser(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetMediaServerIp(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetOnCallFlag(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetUsingProxy(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetWebProxyState(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetPortalServerAddress(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateSetPid(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateSetLoginType(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateSetAuthenticationCertificate(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
// The authentication certificate last given (text;number), copied into out.
void AppLogicGetCacCertificate(AppLogic_ *logic, char *out, KelSizeT size);

#endif
