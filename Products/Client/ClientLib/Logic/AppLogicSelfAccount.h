// The signed-in user's own account record as the portal gave it at linking:
// stored by the event thread (internal event 13), read by the portal
// requests that need the user's own entity (from any thread).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSELFACCOUNT_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICSELFACCOUNT_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Internal event 13: data is one TalvoClientAccountData_; any other length
// is refused with a WARNING.
void AppLogicStoreSelfAccountData(AppLogic_ *logic, const void *data, KelUint32 length);
// Forgets the record (a new logic starts without one).
void AppLogicClearSelfAccountData(AppLogic_ *logic);
// Copies the record into *account; false (and *account cleared) when none is known.
KelBool AppLogicGetSelfAccountData(AppLogic_ *logic, TalvoClientAccountData_ *account);
// The user's own entity identifier (empty when no record is known), copied
// into buffer (size bytes, always terminated).
void AppLogicGetUserEntityId(AppLogic_ *logic, char *buffer, KelSizeT size);

// The current session's portal, user and access key: a guest session's own
// while one runs, the configured ones otherwise. Never null; a guest value
// is a terminated copy valid on the calling thread until its next call.
const char *AppLogicGetPortalAddress(AppLogic_ *logic);
const char *AppLogicGetUserID(AppLogic_ *logic);
const char *AppLogicGetPortalAccessKey(AppLogic_ *logic);
// The bound user's display name, copied into buffer (size bytes, always
// terminated): empty while no user is bound; the name the manager gave,
// else the guest's name in a guest session, else the configured user.
void AppLogicGetCurrentDisplayName(AppLogic_ *logic, char *buffer, KelSizeT size);

#endif
