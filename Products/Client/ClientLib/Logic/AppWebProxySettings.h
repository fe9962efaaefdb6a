// The stored proxy settings turned into what connections need: the
// web-proxy query for one destination, and the proxy server or reverse
// proxy to reach the conference manager through; and the logic's small
// settings: the bound user's language number and the two far-end camera
// control switches.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPWEBPROXYSETTINGS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPWEBPROXYSETTINGS_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Common/WpadClient/AppWpadTypes.h"

// "Proxy Settings" bits read here.
enum : KelUint32 {
    kAppProxyUseLocalSettings = 0x20,
    kAppProxyOsAutoDiscovery = 0x40,
    kAppProxyOsScript = 0x80,
    kAppProxyOsManual = 0x100,
    kAppProxyLocalAutoDiscovery = 0x200,
    kAppProxyLocalScript = 0x400,
    kAppProxyLocalManual = 0x800,
};

// Builds the query for destination; true when any web-proxy method is on.
// False, nothing written, when a record or the destination is missing.
KelBool AppLogicCollectWebProxyConfiguration(AppWpadData_ *query, AppWpadWebProxyInfo_ *info,
                                             const char *destination);
// The route to the conference manager: the four texts cleared and filled,
// *type 0 none, 1 proxy server, 2 reverse proxy.
void GetCurrentTalvoManagerProxyAddress(AppLogic_ *logic, char proxyAddress[128], char proxyPort[8],
                                        char reverseProxyAddress[128], char reverseProxyPort[8], KelUint32 *type);

// The number of a language text in the table of "Current Language" (case
// folded, whole text): 0 to 17, or 18 when it is not there.
KelUint32 GetLanguageCode(AppLogic_ *logic, const char *language);
// Store "Fecc Endpoint" / "Fecc Controller", logging the outcome.
void OnGuiSetFeccEndpoint(AppLogic_ *logic, KelUint32 value);
void OnGuiSetFeccController(AppLogic_ *logic, KelUint32 value);

#endif
