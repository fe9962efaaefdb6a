/*
 * Starts and stops the utility library by running a two-entry table under one shared count. The
 * first entry parses the build tag into the static version record, which the version getter reads
 * without starting anything itself.
 */
#include "Kel/Utils/KelUtils.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelMotionProfile.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelVersion.h"

namespace {

const char buildTag[] = "$Name: BUILD_SDK_2_1_5_340_17 $";

// Static storage zeroes this before any start, so an early getter call reads 0.
KelVersion version;
KelInt initCount = 0;

const KelInitTableEntry utilsTable[] = {
    {KelUtilsInitialize_, KelUtilsUninitialize_},
    {KelMotionProfileInitialize_, KelMotionProfileUninitialize_},
};
constexpr KelSizeT utilsTableCount = sizeof utilsTable / sizeof utilsTable[0];

}  // namespace

KelBool KelUtilsInitialize(void) { return KelInitTableInitializeEx(utilsTable, utilsTableCount, &initCount); }

void KelUtilsUninitialize(void) { KelInitTableUninitializeEx(utilsTable, utilsTableCount, &initCount); }

KelUint32 KelUtilsGetVersion(void) { return version.value; }

KelBool KelUtilsInitialize_(void) {
    char tag[64];  // read in place: the lexer writes terminators into it
    KelStrLCpy(tag, buildTag, sizeof tag);
    KelVersionConstructFromTag(&version, tag);
    return true;
}

void KelUtilsUninitialize_(void) { KelVersionDestruct(&version); }
