// What the library's tests share: a private home made ready for the library.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTTESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTTESTSUPPORT_H

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Products/Client/ClientLib/Config/AppCryptography.h"

namespace apptest {

// In a private home at root (entered keeping the proxy variables, the
// session bus address and SSL_CERT_FILE aside): no web proxy in the
// environment, settings in memory, secrets in the file store (no session
// bus), a fixed machine identity and a log folder. Returns the log folder,
// "" when it cannot be made.
inline std::string PrepareLibraryHome(const std::string &root) {
    for (const char *var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"}) {
        unsetenv(var);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::ofstream(root + "/machine-id") << "00112233445566778899aabbccddeeff\n";
    AppCryptographySetMachineIdPath_((root + "/machine-id").c_str());
    AppCryptographyResetIdentity_();
    return mkdir((root + "/logs").c_str(), 0700) == 0 ? root + "/logs/" : std::string();
}

}  // namespace apptest

#endif
