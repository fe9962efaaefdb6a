// The portal's optional features, as lists of {name, enabled} the portal
// answers: one for the signed-in user and one for a guest session. Request
// threads replace a list whole while the event, bridge and media threads
// ask about single features; every access holds one mutex. A feature the
// current session's list does not name answers the caller's default, except
// TLS tunnelling and the version-2 call-detail records, which a known list
// has to name (the user's TLS switch falls back to the stored setting while
// no user list has arrived).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPORTALFEATURES_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPORTALFEATURES_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

enum TalvoClientPrivateSoapPortalFeaturesNames_ : KelUint32 {
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_NONE = 0,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_SCHEDULED_ROOM = 1,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_GUEST = 2,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_IPC_OUTBOUND = 3,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_IPC_INBOUND = 4,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_MODERATOR_URL = 5,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_TLS_TUNNELING = 6,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_LOGIN_BANNER = 7,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_WELCOME_BANNER = 8,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_PRIVATE_CHAT = 9,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_GROUP_CHAT = 10,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_CDR_VERSION_2_1 = 11,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_ENDPOINT_DETAILS = 12,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_16_TILES = 13,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_HTML_CHANGE_PASSWORD = 14,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_ROUTER_PARTICIPANT_INFORMATION = 15,
    TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_UNKNOWN = 16,
};

struct TalvoClientPrivateSoapPortalFeatures_ {
    KelUint32 name;
    KelUint8 enabled;  // 1: the portal enables it
    KelUint8 padding[3];
};
static_assert(sizeof(TalvoClientPrivateSoapPortalFeatures_) == 8);

struct TalvoClientPrivatePortalFeatures_ {
    KelUint32 count;  // at most 16
    TalvoClientPrivateSoapPortalFeatures_ features[16];
};
static_assert(sizeof(TalvoClientPrivatePortalFeatures_) == 132);

// Which list a question is about: the user's (1), the guest session's (2),
// anything else the current session's.
enum TalvoClientPortalFeaturesType_ : KelUint32 {
    TALVO_CLIENT_PORTAL_FEATURES_USER = 1,
    TALVO_CLIENT_PORTAL_FEATURES_GUEST = 2,
};

// The log text of a feature name ("Unknown" above 15).
const char *AppLogicPortalFeatureText(KelUint32 name);

// The user's list: kept, the stored proxy-TLS setting follows feature 6,
// logged, and told to the user interface (out-event 2715). logic may be null
// (no out-event).
void AppLogicSetPortalFeatures(AppLogic_ *logic, const TalvoClientPrivatePortalFeatures_ &features);
// A guest session's list: kept and logged only.
void AppLogicSetPortalFeaturesGuest(AppLogic_ *logic, const TalvoClientPrivatePortalFeatures_ &features);
// A guest session ended: its list is forgotten.
void AppLogicClearPortalFeaturesGuest(void);
// Shorthand for tests and callers with only the names: the user's list
// becomes the enabled names, then the disabled ones, without the side
// effects above; none (null or 0 of both) forgets the user's list.
void AppLogicSetPortalFeatures(const KelUint32 *enabledNames, KelSizeT count, const KelUint32 *disabledNames = nullptr,
                               KelSizeT disabledCount = 0);

KelBool LogicIsPortalFeaturesEnabled(AppLogic_ *logic, KelUint32 name, KelBool defaultValue = false);
// From the user's list: 0 scheduled rooms listed and enabled, 1 listed and
// disabled, 2 not known.
KelUint32 LogicIsScheduledRoomEnabled(AppLogic_ *logic);
KelBool AppLogicGetEndpointDetailsSupportStatus(AppLogic_ *logic, KelUint32 type);
// 2 when the chosen list enables the version-2 call-detail records, else 1.
KelUint32 AppLogicGetPortalCdrVersion(AppLogic_ *logic, KelUint32 type);
// Whether the user's list has arrived (and was not forgotten since).
KelBool AppLogicUserPortalFeaturesKnown(void);
// The public copy of the user's list (count 0 while none has arrived).
void LogicGetUserPortalfeatures(AppLogic_ *logic, TalvoClientEventPortalFeatures_ *out);

#endif
