// The synchronous requests on the call window and the call's media limits,
// the participant lists of a joined call, and the small values the user
// interface reads or sets beside them (language, display strings, log
// filters, lecture state, approved domains, version and plug-in texts).
//
// The public handlers get a record whose length the dispatcher has checked
// (AppLogicGuiRequest.cpp); the private ones the tunnel record with a data
// buffer at least as long as their record (AppLogicPrivateRequest.cpp).
//
// Threads: the caller's. The framework block is read under the framework
// mutex that its destruction takes (held by both dispatchers).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCALLREQUEST_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICCALLREQUEST_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"

struct AppLogic_;

// ---- public requests (record and length checked by the caller) ----
// The framework block's send or receive limit in kbit/s (-1: automatic);
// 1 without a block.
KelUint32 AppLogicOnGuiGetSendMaxKbps(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetRecvMaxKbps(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiSetSendMaxKbps(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiSetRecvMaxKbps(AppLogic_ *logic, void *data, KelUint32 length);
// The call window's size snapped to its tiles (the record's size replaced);
// 1 without a block.
KelUint32 AppLogicOnGuiSnapResize(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetPreviewMode(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetLanguage(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetString(AppLogic_ *logic, void *data, KelUint32 length);
// Any length, nothing read: a joined call's camera shows its own settings
// dialog, one at a time in the process.
KelUint32 AppLogicOnGuiSetupCamera(AppLogic_ *logic, void *data, KelUint32 length);
// Any length: the text up to its end or the length, whichever comes first.
KelUint32 AppLogicOnGuiSetLogLevels(AppLogic_ *logic, void *data, KelUint32 length);
// Joined calls only (1 otherwise): the remote participants' addresses and
// names (at most 24) with the renderer's content-share flags, and from a
// first index on the names or statistics of at most 128.
KelUint32 AppLogicOnGuiGetParticipants(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetParticipantNameList(AppLogic_ *logic, void *data, KelUint32 length);
// Any length, nothing logged: joined calls only (1 first), then a 7712-byte
// record (2); the participants the renderer shows (at most 24) as 101503
// lists them; 0 with the record untouched without a framework block.
KelUint32 AppLogicOnGuiGetVisibleParticipants(AppLogic_ *logic, void *data, KelUint32 length);
// At least 9052 bytes (2); joined calls only (1); the record cleared, then
// the first 24 remote participants' names, addresses and receive figures.
KelUint32 AppLogicOnGuiGetParticipantInfo(AppLogic_ *logic, void *data, KelUint32 length);
KelUint32 AppLogicOnGuiGetParticipantStatisticsList(AppLogic_ *logic, void *data, KelUint32 length);
// A joined call's speakers: the first three playback streams with queued
// audio, their names and the queued milliseconds (the record cleared
// first); outside a call, or without a playback, the record is left. 0.
KelUint32 AppLogicOnGuiGetAudioActiveUsers(AppLogic_ *logic, void *data, KelUint32 length);

// ---- private requests (data holds at least the record) ----
void AppLogicPrivateSnapWindowResize(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetLayout(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetSendMaxKbps(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateSetSendMaxKbps(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetRecvMaxKbps(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateSetRecvMaxKbps(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetCurrentLanguage(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
// The language number travels in the data pointer itself.
void AppLogicPrivateSetCurrentLanguage(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetSignedInfo(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetEntityInfo(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetRcEnabled(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
// {text pointer, u32 size}: a null pointer or a zero size is refused (ERROR).
void AppLogicPrivateGetPlugins(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetClientVersion(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateGetLectureModeStatus(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateControlResourceMonitoring(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
// {domain text[257], answer byte}; the domain text alone.
void AppLogicPrivateIsApprovedDomain(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateSaveApprovedDomain(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
// The echo-cancellation and gain-control state: the configured method, the
// device selection's switches and, in a joined call with a microphone, what
// the microphone offers and has on and the participant's echo suppression.
void AppLogicPrivateGetAecAgcInformation(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
void AppLogicPrivateNothing(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request);
// Whether text contains one of the configured approved domains (an empty
// text never does).
KelBool IsInApprovedDomainsList(const char *text);

#endif
