/*
 * Registers the log category of the TLS module and keeps its number for later queries.
 */
#include "Kel/ConferenceServer/Tls/KelCsTlsLog.h"

#include "Kel/Os/KelLog.h"

namespace {

KelInt tlsLog = -1;

}  // namespace

KelInt KelCsTlsGetLog(void) { return tlsLog; }

KelBool KelCsTlsLogInit(void) {
    tlsLog = KelLogRegisterCategory("KelCsTls", "TLS Transport");
    return tlsLog >= 0;
}
