#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyLog.h"

#include "Kel/Os/KelLog.h"

namespace {

KelInt webProxyLog = -1;

}  // namespace

KelInt KelCsWebProxyGetLog(void) { return webProxyLog; }

KelBool KelCsWebProxyLogInit(void) {
    webProxyLog = KelLogRegisterCategory("KelCsWebProxy", "Web Proxy Client");
    return webProxyLog >= 0;
}
