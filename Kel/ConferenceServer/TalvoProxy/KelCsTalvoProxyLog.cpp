/*
 * Registers the log category during module start and keeps its number, which the getter hands to
 * logging code.
 */
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyLog.h"

#include "Kel/Os/KelLog.h"

namespace {

KelInt talvoProxyLog = -1;

}  // namespace

KelInt KelCsTalvoProxyGetLog(void) { return talvoProxyLog; }

KelBool KelCsTalvoProxyLogInit(void) {
    talvoProxyLog = KelLogRegisterCategory("KelCsTalvoProxy", "Talvo Proxy Client");
    return talvoProxyLog >= 0;
}
