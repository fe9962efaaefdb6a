/*
 * Keeps the portal's feature lists for the process, one for the signed-in user and one for the
 * guest, and answers whether a feature is on. Setters cut a list to 16 entries and store it under
 * one mutex; queries take the same mutex, choose a list and look the feature up. A lookup has
 * three results, on, off and not named, and each query decides what the third means. Setting the
 * user's list from a portal record also switches TLS for the proxy and raises an out-event, both
 * after the mutex is released.
 */
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"

#include <string.h>

#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"

// Named, so that the module's unity batches keep these helpers apart.
namespace portal_features {
namespace {

// The flag tells a list that was never received from one that arrived empty; the queries treat the
// two differently.
struct FeatureList {
    bool known = false;
    TalvoClientPrivatePortalFeatures_ list{};
};

std::mutex featuresMutex;
FeatureList userFeatures;   // under featuresMutex
FeatureList guestFeatures;  // under featuresMutex

// Indexed by the feature's number, so the order must follow the codes. The assertion below catches
// a missing or extra entry, but not two swapped ones.
const char *const kFeatureText[] = {
    "none",          "SCHEDULED_ROOM", "GUEST",           "IPC_OUTBOUND",         "IPC_INBOUND",
    "MODERATOR_URL", "TLS_TUNNELING",  "LOGIN_BANNER",    "WELCOME_BANNER",       "PRIVATE_CHAT",
    "GROUP_CHAT",    "CDR_VERSION_2_1", "ENDPOINT_DETAILS", "16_TILES",            "HTML_CHANGE_PASSWORD",
    "ROUTER_PARTICIPANT_INFORMATION", "Unknown",
};
static_assert(sizeof kFeatureText / sizeof kFeatureText[0] == TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_UNKNOWN + 1);

TalvoClientPrivatePortalFeatures_ Bounded(const TalvoClientPrivatePortalFeatures_ &in) {
    TalvoClientPrivatePortalFeatures_ out = in;
    // The loops over a list trust count, so it is limited here before the list is stored. A count
    // of 20 becomes 16 and the rest is ignored.
    if (out.count > 16) {
        out.count = 16;
    }
    return out;
}

// A null logic counts as a user, not a guest.
bool Guest(AppLogic_ *logic) { return logic != nullptr && logic->guestMode.load(); }

// Returns a reference to the shared list, so the caller must hold featuresMutex until it has
// finished reading. A type that is neither user nor guest follows the current mode.
const FeatureList &Chosen(AppLogic_ *logic, KelUint32 type) {
    if (type == TALVO_CLIENT_PORTAL_FEATURES_USER) {
        return userFeatures;
    }
    if (type == TALVO_CLIENT_PORTAL_FEATURES_GUEST) {
        return guestFeatures;
    }
    return Guest(logic) ? guestFeatures : userFeatures;
}

// The enabled byte of the first entry naming the feature; -1 when the list
// is unknown or does not name it.
int Lookup(const FeatureList &l, KelUint32 name) {
    if (!l.known) {
        return -1;
    }
    for (KelUint32 i = 0; i < l.list.count; ++i) {
        if (l.list.features[i].name == name) {
            // The first match ends the search, so a later duplicate with another value has no
            // effect.
            return l.list.features[i].enabled;
        }
    }
    return -1;
}

void LogPortalFeatures(const TalvoClientPrivatePortalFeatures_ &list, int guest) {
    const KelInt app = AppLogicCategory();
    KEL_LOG_INFO(app, "ListPortalFeature for guest=%d", guest);
    for (KelUint32 i = 0; i < list.count; ++i) {
        KEL_LOG_INFO(app, "...PortalFeature: (%d,  %s) = %d", static_cast<int>(list.features[i].name),
                     AppLogicPortalFeatureText(list.features[i].name), list.features[i].enabled == 1 ? 1 : 0);
    }
    KEL_LOG_INFO(app, "%s", "..........");
}

void FillPublic(const FeatureList &l, TalvoClientEventPortalFeatures_ *out) {
    // An unknown list leaves this cleared record, with count 0. The list passed in is shared, so
    // callers hold featuresMutex.
    memset(out, 0, sizeof *out);
    if (!l.known) {
        return;
    }
    out->count = l.list.count;
    for (KelUint32 i = 0; i < l.list.count; ++i) {
        const KelUint32 name = l.list.features[i].name;
        // Number 0 and numbers above the unknown code are all told as unknown. The entry is kept
        // rather than dropped, so count and positions match the stored list.
        out->features[i].name = name >= 1 && name <= TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_UNKNOWN
                                    ? name
                                    : TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_UNKNOWN;
        out->features[i].enabled = l.list.features[i].enabled != 0;
    }
}

}  // namespace
}  // namespace portal_features


const char *AppLogicPortalFeatureText(KelUint32 name) {
    // Out-of-range numbers take the last entry: the table has 17, so 40 reads index 16, "Unknown",
    // while 0 reads "none".
    return portal_features::kFeatureText[name < TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_UNKNOWN ? name
                                                                                : TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_UNKNOWN];
}

void AppLogicSetPortalFeatures(AppLogic_ *logic, const TalvoClientPrivatePortalFeatures_ &features) {
    const TalvoClientPrivatePortalFeatures_ list = portal_features::Bounded(features);
    TalvoClientEventPortalFeatures_ told;
    {
        // The public record is built under the lock but sent later, so neither the event nor the
        // logging runs with the mutex held.
        std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
        portal_features::userFeatures.list = list;
        portal_features::userFeatures.known = true;
        portal_features::FillPublic(portal_features::userFeatures, &told);
    }
    // The proxy server is reached over TLS exactly when the portal says so.
    const KelInt app = AppLogicCategory();
    // Looks in a temporary made from the local copy, so no lock is needed. Both -1 (not named) and
    // 0 (off) fail the test, so a list that omits the feature turns TLS off.
    if (portal_features::Lookup(portal_features::FeatureList{true, list}, TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_TLS_TUNNELING) > 0) {
        KEL_LOG_DEBUG(app, "%s", "... Tls debug: Tls is enabled...");
        AppConfigurationEnableTalvoProxyTls(&appConfig);
    } else {
        KEL_LOG_DEBUG(app, "%s", "... Tls debug: Tls is disabled...");
        AppConfigurationDisableTalvoProxyTls(&appConfig);
    }
    portal_features::LogPortalFeatures(list, 0);
    // Without a logic the list and the TLS setting still take effect; just the event is left out.
    if (logic != nullptr) {
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_PORTAL_FEATURES, &told, sizeof told);
    }
}

// Stores and logs only: a guest's list neither changes the proxy's TLS setting nor raises an
// event.
void AppLogicSetPortalFeaturesGuest(AppLogic_ *, const TalvoClientPrivatePortalFeatures_ &features) {
    const TalvoClientPrivatePortalFeatures_ list = portal_features::Bounded(features);
    {
        std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
        portal_features::guestFeatures.list = list;
        portal_features::guestFeatures.known = true;
    }
    portal_features::LogPortalFeatures(list, 1);
}

void AppLogicClearPortalFeaturesGuest(void) {
    std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
    // The fresh value has known false, so guest queries return to their answers for a missing
    // list.
    portal_features::guestFeatures = portal_features::FeatureList{};
}

// Builds the user's list from plain numbers, aside from the shared one, and swaps it in at the
// end. Unlike the overload above it sends no event and leaves the TLS setting alone.
void AppLogicSetPortalFeatures(const KelUint32 *enabledNames, KelSizeT count, const KelUint32 *disabledNames,
                               KelSizeT disabledCount) {
    portal_features::FeatureList fresh;
    const auto add = [&fresh](const KelUint32 *names, KelSizeT n, KelUint8 enabled) {
        // The limit of 16 is shared by both arrays: 12 enabled and 10 disabled names keep all 12
        // and the first 4 disabled. A null array adds nothing, whatever its count.
        for (KelSizeT i = 0; names != nullptr && i < n && fresh.list.count < 16; ++i) {
            fresh.list.features[fresh.list.count].name = names[i];
            fresh.list.features[fresh.list.count].enabled = enabled;
            ++fresh.list.count;
        }
    };
    // Enabled names go in first, and a lookup stops at the first match, so a name in both arrays
    // counts as enabled.
    add(enabledNames, count, 1);
    add(disabledNames, disabledCount, 0);
    // With no names at all the list becomes unknown, not known and empty, so this call can also
    // reset it.
    fresh.known = fresh.list.count > 0;
    std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
    portal_features::userFeatures = fresh;
}

KelBool LogicIsPortalFeaturesEnabled(AppLogic_ *logic, KelUint32 name, KelBool defaultValue) {
    const bool guest = portal_features::Guest(logic);
    bool known = false;
    int enabled = -1;
    {
        std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
        const portal_features::FeatureList &l = guest ? portal_features::guestFeatures : portal_features::userFeatures;
        known = l.known;
        enabled = portal_features::Lookup(l, name);
    }
    // A named feature is decided by its entry; defaultValue matters only for one that is not
    // named.
    if (enabled >= 0) {
        return enabled != 0;
    }
    if (name == TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_TLS_TUNNELING) {
        // Before the user's first list the stored setting stands.
        return !guest && !known ? AppConfigurationTalvoProxyTlsEnabled(&appConfig) : false;
    }
    // For this feature the default reaches just a user whose list has not arrived. A guest gets
    // false even before a guest list is set.
    if (name == TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_CDR_VERSION_2_1 && (guest || known)) {
        return false;
    }
    return defaultValue;
}

KelUint32 LogicIsScheduledRoomEnabled(AppLogic_ *) {
    std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
    const int enabled = portal_features::Lookup(portal_features::userFeatures, TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_SCHEDULED_ROOM);
    // Gives 0 for on, 1 for off and 2 when the list is unknown or does not name it, so the result
    // must not be used as a boolean. It reads the user's list even in guest mode.
    return enabled < 0 ? 2 : enabled != 0 ? 0 : 1;
}

KelBool AppLogicGetEndpointDetailsSupportStatus(AppLogic_ *logic, KelUint32 type) {
    std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
    // An unknown list and a missing entry both give -1 and so count as not supported.
    return portal_features::Lookup(portal_features::Chosen(logic, type), TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_ENDPOINT_DETAILS) > 0;
}

KelUint32 AppLogicGetPortalCdrVersion(AppLogic_ *logic, KelUint32 type) {
    std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
    // Version 1 is the fallback, used also when no list has arrived.
    return portal_features::Lookup(portal_features::Chosen(logic, type), TALVO_CLIENT_PRIVATE_SOAP_PORTAL_FEATURE_CDR_VERSION_2_1) > 0 ? 2 : 1;
}

KelBool AppLogicUserPortalFeaturesKnown(void) {
    std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
    return portal_features::userFeatures.known;
}

void LogicGetUserPortalfeatures(AppLogic_ *, TalvoClientEventPortalFeatures_ *out) {
    if (out == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(portal_features::featuresMutex);
    portal_features::FillPublic(portal_features::userFeatures, out);
}
