/*
 * Computes two independent values and keeps no state: a tile count capped according to a portal
 * feature, and an address family found by building a host from the text and checking each address
 * it yields.
 */
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"

#include <string.h>

#include "Kel/Transport/KelHost.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"

namespace {

constexpr KelUint32 kSixteenTilesFeature = 13;
constexpr KelSizeT kRouterSchemeLength = 5;  // "scip:"

}  // namespace

KelUint32 GetNumberOfTiles(AppLogic_ *logic) {
    // A participants limit of 25 gives 16 tiles with the feature and 9 without; a limit of 4 gives
    // 4 either way.
    const KelUint32 limit = LogicIsPortalFeaturesEnabled(logic, kSixteenTilesFeature) ? 16 : 9;
    const KelUint32 tiles = logic->participantsLimit.load();
    return tiles <= limit ? tiles : limit;
}

KelUint32 GetDestinationIPFamily(KelAllocator *allocator, const char *address) {
    if (allocator == nullptr || address == nullptr) {
        return KEL_IPADDRESSFAMILY_IPV4;
    }
    char text[128];
    KelStrLCpy(text, address, sizeof text);
    // Parameters must go before the host is parsed: "scip:host:5060;x=1" leaves "host:5060" past
    // the scheme.
    text[strcspn(text, ";")] = '\0';
    // A text without anything past the scheme names no host.
    if (strlen(text) <= kRouterSchemeLength) {
        return KEL_IPADDRESSFAMILY_IPV4;
    }
    KelHost host;
    if (KelHostConstructCStr(&host, text + kRouterSchemeLength, allocator) == nullptr) {
        return KEL_IPADDRESSFAMILY_IPV4;
    }
    bool v4 = false, v6 = false;
    for (KelSizeT i = 0; i < KelHostGetNumAddrs(&host); ++i) {
        const KelUint32 family = KelHostGetAddr(&host, i)->ip.family;
        v4 = v4 || family == KEL_IPADDRESSFAMILY_IPV4;
        v6 = v6 || family == KEL_IPADDRESSFAMILY_IPV6;
    }
    KelHostDestruct(&host);
    // A host that yields neither family also falls back to IPv4.
    return v4 && v6 ? 31u : v6 ? static_cast<KelUint32>(KEL_IPADDRESSFAMILY_IPV6) : static_cast<KelUint32>(KEL_IPADDRESSFAMILY_IPV4);
}
