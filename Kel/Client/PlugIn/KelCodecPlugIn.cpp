#include "Kel/Client/PlugIn/KelCodecPlugIn.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

KelInt kelClientLogCategory = -1;

namespace {

// Registering a name again gives its first index, so the call engine's own
// start registers the same category without harm.
KelBool LogInit(void) {
    if (kelClientLogCategory == -1) {
        kelClientLogCategory = KelLogRegisterCategory("KelClient", "General client library logging");
    }
    return kelClientLogCategory != -1;
}

// The log module forgets its categories when it stops.
void LogUninit(void) { kelClientLogCategory = -1; }

const KelInitTableEntry codecPlugInInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {LogInit, LogUninit},
};
KelInt codecPlugInInitCount = 0;

}  // namespace

KelBool KelCodecPlugInInitialize(void) {
    return KelInitTableInitializeEx(codecPlugInInitTable, sizeof codecPlugInInitTable / sizeof codecPlugInInitTable[0],
                                    &codecPlugInInitCount);
}

void KelCodecPlugInUninitialize(void) {
    KelInitTableUninitializeEx(codecPlugInInitTable, sizeof codecPlugInInitTable / sizeof codecPlugInInitTable[0],
                               &codecPlugInInitCount);
}
