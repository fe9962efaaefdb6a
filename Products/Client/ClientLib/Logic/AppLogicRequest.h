// The library's synchronous requests: AppLogicOnGuiRequest answers every
// public request code on the caller's thread (TalvoClientSendRequest), the
// private ones through the tunnel record of request 199999. Each code has one
// entry in a table with its record length; a record of another length is
// refused with result 2 and left untouched, an unknown code gives 4. A
// private request whose buffer is null or shorter than its record is refused
// the same way (WARNING, result 2) instead of being written past its end.
//
// Requests that need the media framework, a conference or state that the
// logic does not keep yet answer as the requests do without it.
//
// Threads: the caller's; the logic fields they touch are atomics.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICREQUEST_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICREQUEST_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"

struct AppLogic_;

KelUint32 AppLogicOnGuiRequest(KelUint32 request, void *data, KelUint32 length, AppLogic_ *logic);
// The private request in the tunnel record; the result of request 199999.
KelUint32 OnGuiPrivateRequest(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);

// The handlers of the configuration-store requests (records checked by the
// caller): portal history, shareable-window white list, web-proxy
// credentials.
KelUint32 AppLogicGetPortalHistory_(void *data);

// Requests 100100 and 100101 (also private in-events 200700 and 200701):
// the configuration record filled, or applied field by field where it
// differs from the one filled now; 2 for another length. The result of
// applying is the bit set of what could not be applied (0: everything).
// Device choices go through the device operations of the logic's framework
// (AppFrameworkGetDeviceOps); without them only the selection is changed.
KelUint32 OnGuiGetConfigurationRequest(AppLogic_ *logic, TalvoClientRequestConfiguration_ *record, KelUint32 length);
KelUint32 OnGuiSetConfigurationRequest(AppLogic_ *logic, TalvoClientRequestConfiguration_ *record, KelUint32 length);
KelUint32 AppLogicSetPortalHistory_(const void *data);
KelUint32 AppLogicGetSharableWindowWhiteList_(void *data);
KelUint32 AppLogicSetSharableWindowWhiteList_(const void *data);
// Whether a window's text holds any stored white-list entry (entries tried in
// stored order); false for an empty list or a null text.
KelBool IsInSharableWindowsWhiteList(const char *windowText);
KelUint32 AppLogicSetWebProxyCredentials_(const void *data);
KelUint32 AppLogicGetWebProxySettingValid_(void *data);
// Internal event 17 (event thread): the portal account a sign-in linked,
// {portal address text[257], user name text[128]}, goes to the front of the
// stored portal history as "portal=<address without /services...>&un=<user>";
// the history keeps five entries without repeats.
void LogicProcessUpdatePortalHistory(AppLogic_ *logic, const void *data, KelUint32 length);

#endif
