/*
 * Brings up everything this layer stands on through one table and one count, and keeps the version
 * string alive while that count is above zero. Initialise and uninitialise calls must pair up,
 * because only the first and the last do the string's work.
 */
#include "Kel/ConferenceServer/Utils/KelCsUtils.h"

#include "Kel/ConferenceServer/Utils/KelCsOpenSsl.h"
#include "Kel/ConferenceServer/Utils/KelCsWatchdog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// Upper-case words and numbers joined by underscores, 22 characters.
constexpr const char versionTag[] = "TALVO_DESKTOP_LINUX_01";
// sizeof also counts the terminating zero, so the array holds 23 characters.
static_assert(sizeof(versionTag) - 1 == 22);

// The order matters, as later rows build on earlier ones; the log row has nothing to undo.
constexpr KelInitTableEntry csUtilsInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize},
    {KelCsUtilsLogInit, nullptr},
    {KelCsOpenSslInitialize, KelCsOpenSslUninitialize},
    {KelCsWatchdogInitialize, KelCsWatchdogUninitialize},
};
constexpr KelSizeT csUtilsInitTableSize = sizeof(csUtilsInitTable) / sizeof(csUtilsInitTable[0]);

KelInt csUtilsInitCount = 0;
KelString csUtilsVersion = {nullptr, nullptr, 0, 0};

}  // namespace

KelBool KelCsUtilsInitialize(void) {
    if (!KelInitTableInitializeEx(csUtilsInitTable, csUtilsInitTableSize, &csUtilsInitCount)) {
        return false;
    }
    // A count above 1 means an earlier call has already built the string, and building it again
    // would leak it.
    if (csUtilsInitCount != 1) {
        return true;
    }
    if (KelStringConstructCStr(&csUtilsVersion, versionTag, KelMallocAllocatorGet()) == nullptr) {
        // Takes back the count just gained, so a failed call needs no matching uninitialise.
        KelInitTableUninitializeEx(csUtilsInitTable, csUtilsInitTableSize, &csUtilsInitCount);
        return false;
    }
    return true;
}

void KelCsUtilsUninitialize(void) {
    // A count of 1 means this is the last user; the string goes first, while the modules beneath
    // it are still up.
    if (csUtilsInitCount == 1) {
        KelStringDestruct(&csUtilsVersion);
        csUtilsVersion = {nullptr, nullptr, 0, 0};
    }
    KelInitTableUninitializeEx(csUtilsInitTable, csUtilsInitTableSize, &csUtilsInitCount);
}

const KelString *KelCsUtilsGetVersion(void) { return &csUtilsVersion; }
