/*
 * Keeps the number the log category got at registration; a negative one makes the init entry fail.
 */
#include "Kel/ConferenceServer/Utils/KelCsUtilsLog.h"

#include "Kel/Os/KelLog.h"

namespace {

KelInt csUtilsLog = -1;

}  // namespace

KelInt KelCsUtilsGetLog(void) { return csUtilsLog; }

KelBool KelCsUtilsLogInit(void) {
    csUtilsLog = KelLogRegisterCategory("KelCsUtils", "Conference Server Utils");
    return csUtilsLog >= 0;
}
