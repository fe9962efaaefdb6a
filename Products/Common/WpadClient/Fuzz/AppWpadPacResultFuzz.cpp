// libFuzzer target for the reading of a PAC engine's answer and of a URL's
// host: any text either fails or fills the answer with a host of at most 256
// characters, a port of 1 to 5 digits, and access method 1 or 2 only.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Products/Common/WpadClient/AppWpadPac.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    AppWpadWebProxyInfo_ answer{};
    const KelInt result = AppWpadParsePacResult(text.c_str(), &answer);
    if (result == kAppWpadPacOk) {
        Check(answer.accessMethod == kAppWpadAccessNone || answer.accessMethod == kAppWpadAccessProxy ||
              answer.accessMethod == kAppWpadAccessDirect);
        if (answer.accessMethod == kAppWpadAccessProxy) {
            const size_t portLength = strnlen(answer.port, sizeof answer.port);
            Check(strnlen(answer.host, sizeof answer.host) <= kAppWpadUrlMax && answer.host[0] != '\0');
            Check(portLength >= 1 && portLength <= kAppWpadPortMax);
            Check(std::strtol(answer.port, nullptr, 10) <= 65535);
        }
    } else {
        Check(answer.accessMethod == kAppWpadAccessNone);
    }
    char host[kAppWpadUrlMax + 1];
    if (AppWpadUrlHost(text.c_str(), host, sizeof host)) {
        Check(host[0] != '\0' && strnlen(host, sizeof host) <= kAppWpadUrlMax);
    }
    return 0;
}
