// Portal answers the user interface sees as public out-events: a portal
// service's answer (3000: a search, kind 1, or a direct call, kind 0), a
// moderator's control of all participants (2855) and a room's lock or
// unlock (2820). Each is the completion of its portal request, called on
// the request thread with the answer record of private out-event 200900
// ({type, error, status, request id}, then the type's own fields).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPORTALRESPONSES_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPORTALRESPONSES_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Out-event 2855's value for an answer of an unknown type.
inline constexpr KelUint32 kAppControlAllUnknown = 1001;

void AppLogicPortalServiceResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);
void AppLogicConferenceControlAllParticipantsResponse(AppLogic_ *logic, KelUint32 event, const void *answer,
                                                      KelUint32 length);
void AppLogicLockRoomResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);
void AppLogicUnlockRoomResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);

#endif
