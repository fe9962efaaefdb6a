// What the user interface learns once the manager has bound the user: the
// road from the binding to the portal communication status (private
// out-event 201900). Without a stored authentication token the portal is
// asked for one; its answer (or, with a token, the binding itself) tells the
// event thread whether the portal is reachable (internal event 20). The
// event thread then makes sure the portal's features, prefix and the user's
// own account record are known, and reports the status once the account
// record is there (internal event 13 completes a delayed report).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPORTALSTATUS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPORTALSTATUS_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// The binding's step outside guest mode (event thread).
void AppLogicReportPortalAfterBind(AppLogic_ *logic);
// Asks the portal for an authentication token for this endpoint; the answer
// queues internal event 20.
void AppLogicInitiateGenerateAuthenticationTokenRequest(AppLogic_ *logic);
// Queues internal event 20 with its one byte (1: the portal is reachable).
KelBool AppLogicSendEventPortalCommunicationStatus(const void *data, KelUint32 length, AppLogic_ *logic);
// Internal event 20 (event thread).
void AppLogicOnPortalCommunicationStatus(AppLogic_ *logic, const void *data, KelUint32 length);
// Internal event 13 (event thread): stores the record, starts the contacts
// cache after a sign-in and sends a status that waited for the record.
void AppLogicOnSelfAccountData(AppLogic_ *logic, const void *data, KelUint32 length);
// Answer callbacks of the logic's own portal requests (request threads).
void AppLogicGenerateAuthenticationTokenResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);
void AppLogicGetPortalFeaturesResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);
void AppLogicSetMyAccountData(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);
// The endpoint details' answer: nothing follows from it (the request itself
// retries while the portal has not bound the endpoint).
void AppLogicSetEndPointFeaturesResponse(AppLogic_ *logic, KelUint32 event, const void *answer, KelUint32 length);

#endif
