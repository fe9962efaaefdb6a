// Automatic sign-in at start and the logic's small services for the user
// interface: the participants limit, frames the user interface shares, the
// verified-certificate account check, the ready event and the mapping of
// portal-service requests; and the portal's feature list, which request
// threads replace while other threads read it (kept under a mutex).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICAUTOLOGIN_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICAUTOLOGIN_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Reasons of private out-event 202002.
inline constexpr KelUint32 kNoLoginCredentialAutoLoginOff = 2;

// Reasons of the credential report: nothing stored (0), or a portal version
// the automatic sign-in does not take (1).
inline constexpr KelUint32 kNoLoginCredentialMissing = 0;
inline constexpr KelUint32 kNoLoginCredentialOldPortal = 1;

KelBool AppLogicInitiateAutoLogin(AppLogic_ *logic);
// A while after the start, tells the user interface when no stored
// credentials can sign in (the report thread; its end is internal event 21).
void AppLogicStartUserCredentialMonitor(AppLogic_ *logic);
// Internal event 21 (event thread) and the stop (after the event thread).
void AppLogicUserCredentialReportEnded(AppLogic_ *logic, const void *data, KelUint32 length);
void AppLogicUserCredentialReportRelease(AppLogic_ *logic);
void SendNoLoginCredentialEvent(AppLogic_ *logic, KelUint32 reason);
void LogicSetParticipantsLimit(AppLogic_ *logic, KelUint32 number);
// The record: width and height (u32 at 0 and 4), media-format code (8), the
// YUV 4:2:0 pixels from 16. A record too short for its pixels is refused.
void OnGuiSendShareFrame(AppLogic_ *logic, const void *record, KelUint32 length);
void AppLogicModifyCertAuthenticity(const char *userName, const char *portalAddress);
void AppLogicSendTalvoClientReadyEvent(AppLogic_ *logic);
KelUint32 GetPrivateFuncForPortalService(KelUint32 kind);

// The portal's features (identifiers as the portal numbers them): replaced
// as a whole by the request that reads them, read from any thread.
void AppLogicSetPortalFeatures(const KelUint32 *features, KelSizeT count);
// The whole list: each name with its switch (1: enabled).
void AppLogicSetPortalFeatureList(const KelUint32 *names, const KelUint8 *enabled, KelSizeT count);
// Until the next list is received nothing is known (another user signs in).
void AppLogicForgetPortalFeatures(void);
KelBool AppLogicPortalFeaturesKnown(void);
// Whether a feature is listed, and how: enabled, disabled, or unlisted (also
// when no list is known).
inline constexpr KelUint32 kAppPortalFeatureEnabled = 0;
inline constexpr KelUint32 kAppPortalFeatureDisabled = 1;
inline constexpr KelUint32 kAppPortalFeatureUnlisted = 2;
KelUint32 AppLogicPortalFeatureState(KelUint32 feature);
KelBool LogicIsPortalFeaturesEnabled(AppLogic_ *logic, KelUint32 feature);

#endif
