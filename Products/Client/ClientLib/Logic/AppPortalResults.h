// What a portal answer becomes for the application: portal result codes
// normalised, one error value formed from a failed exchange, and the portal's
// entity records mapped into the application's account records.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALRESULTS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPPORTALRESULTS_H

#include <stddef.h>

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

// One participant of a conference as the participant lists answer it: its
// account, its address (left empty) and whether it takes part as a guest.
struct TalvoClientPrivateSoapConferenceParticipantData_ {
    TalvoClientAccountData_ account;
    char address[257];
    KelUint8 isGuest;
    KelUint8 padding[2];
};
static_assert(sizeof(TalvoClientPrivateSoapConferenceParticipantData_) == 1424);
static_assert(offsetof(TalvoClientPrivateSoapConferenceParticipantData_, isGuest) == 1421);

// 500, 1000 to 1019, 1021 to 1024 and 1026 pass; others become 1001 (ERROR).
KelUint32 TalvoClientPrivateMapResultCode(KelUint32 result);
// One error value from a plug-in error, an HTTP status and a portal result.
KelUint32 FormTalvoClientError(KelInt32 pluginError, KelInt32 httpStatus, KelUint32 portalResult);
void TalvoClientPrivateMapSingleAccountData(const AppKcsoapAccountData_ *entity, TalvoClientAccountData_ *account);
// At most 32 entries.
void TalvoClientPrivateMapMultipleAccountData(KelUint32 count, const AppKcsoapAccountData_ *entities,
                                              TalvoClientAccountData_ *accounts);
// At most 32 entries; a participant whose extension holds "Guest" (that case)
// is a guest.
void TalvoClientPrivateMapMultipleParticipantData(KelUint32 count, const AppKcsoapAccountData_ *entities,
                                                  TalvoClientPrivateSoapConferenceParticipantData_ *participants);

#endif
