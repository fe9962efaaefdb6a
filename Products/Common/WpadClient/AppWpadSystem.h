// The system's proxy settings for a URL: the environment (http_proxy or
// https_proxy by the URL's scheme, upper case too, and no_proxy), then GNOME's
// org.gnome.system.proxy through GSettings when its schema is installed
// (mode "manual": the http or https host and port unless ignore-hosts names
// the host; "auto" with an autoconfig-url: that script; "none": direct).
#ifndef PRODUCTS_COMMON_WPADCLIENT_APPWPADSYSTEM_H
#define PRODUCTS_COMMON_WPADCLIENT_APPWPADSYSTEM_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Common/WpadClient/AppWpadTypes.h"

struct AppWpadSystemAnswer {
    KelUint32 accessMethod;  // 1 a proxy, 2 direct, 3 a script
    char host[kAppWpadUrlMax + 1];
    char port[kAppWpadPortMax + 1];
    char scriptUrl[kAppWpadUrlMax + 1];
};

// False when no settings name anything for the URL.
KelBool AppWpadSystemProxiesForUrl(const char *url, AppWpadSystemAnswer *answer);

#endif
