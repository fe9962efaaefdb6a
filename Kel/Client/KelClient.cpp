/*
 * Starts and stops the modules the call engine builds on and registers its log categories, all
 * driven by one table of start and stop pairs and one count. The log step writes each category's
 * index into a global, which goes back to -1 when the step is undone.
 */
#include "Kel/Client/KelClient.h"

#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Ice/KelIce.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelLog.h"
#include "Kel/RateShaper/KelRateShaper.h"
#include "Kel/Utils/KelMisc.h"

KelInt kelClientSenderLogCategory = -1;
KelInt kelClientReceiverLogCategory = -1;
KelInt kelClientBwLogCategory = -1;
KelInt kelClientBitRateLogCategory = -1;
KelInt kelClientBitRateDebugLogCategory = -1;

namespace {

struct Category {
    KelInt *index;
    const char *name;
    const char *description;
};

// Ties each global index to its category, so LogInit and LogUninit cover the same set; a new
// category needs a row here.
const Category categories[] = {
    {&kelClientSenderLogCategory, "KelClientSender", "Codec-independent aspects of media transmission"},
    {&kelClientReceiverLogCategory, "KelClientReceiver", "Codec-independent aspects of media reception"},
    {&kelClientBwLogCategory, "KelClientBw", "Bandwidth allocation for different connections"},
    {&kelClientBitRateLogCategory, "KelClientBitRate", "Bit rate setting for individual sources"},
    {&kelClientBitRateDebugLogCategory, "KelClientBitRateDebug",
     "Debug info about bit rate setting for individual sources"},
};

// Stops at the first category that cannot be registered and reports the whole step as failed.
KelBool LogInit(void) {
    for (const Category &c : categories) {
        *c.index = KelLogRegisterCategory(c.name, c.description);
        if (*c.index == -1) {
            return false;
        }
    }
    return true;
}

// The log module forgets its categories when it stops.
void LogUninit(void) {
    for (const Category &c : categories) {
        *c.index = -1;
    }
}

const KelInitTableEntry clientInitTable[] = {
    {KelCodecPlugInInitialize, KelCodecPlugInUninitialize},
    {KelIceInitialize, KelIceUninitialize},
    {KelMediaPayloadInitialize, KelMediaPayloadUninitialize},
    {KelRateShaperInitialize, KelRateShaperUninitialize},
    {LogInit, LogUninit},
};
// Shared by start and stop through the init table functions, which receive its address; nothing
// else here may change it.
KelInt clientInitCount = 0;

}  // namespace

KelBool KelClientInitialize(void) {
    return KelInitTableInitializeEx(clientInitTable, sizeof clientInitTable / sizeof clientInitTable[0],
                                    &clientInitCount);
}

void KelClientUninitialize(void) {
    KelInitTableUninitializeEx(clientInitTable, sizeof clientInitTable / sizeof clientInitTable[0], &clientInitCount);
}
