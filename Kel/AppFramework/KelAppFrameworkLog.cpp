/*
 * Holds the framework's log category index: registration fills it once, and uninit sets it back to
 * -1 so that a later init registers again.
 */
#include "Kel/AppFramework/KelAppFrameworkLog.h"

#include "Kel/Os/KelLog.h"

namespace {

KelInt appFrameworkLogCategory = -1;

}  // namespace

KelBool KelAppFrameworkLogInit(void) {
    if (appFrameworkLogCategory == -1) {
        appFrameworkLogCategory = KelLogRegisterCategory("KelAppFramework", "Application framework");
    }
    return true;
}

KelInt KelAppFrameworkGetLogCategory(void) { return appFrameworkLogCategory; }

void KelAppFrameworkLogUninit_(void) { appFrameworkLogCategory = -1; }
