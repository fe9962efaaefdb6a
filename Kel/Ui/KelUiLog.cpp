/*
 * Registers the module's log category at the first start and keeps its number for later ones.
 */
#include "Kel/Ui/KelUiLog.h"

#include "Kel/Os/KelLog.h"

namespace {

KelInt logCategory = -1;

}  // namespace

KelBool KelUiLogInit(void) {
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelUi", "User interface library");
    }
    return true;
}

KelInt KelUiGetLogCategory(void) { return logCategory; }
