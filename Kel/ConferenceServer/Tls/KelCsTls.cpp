/*
 * Starts and stops the module through one table of paired functions and one shared count, which
 * both calls pass to the table helpers; the log entry has no undo step.
 */
#include "Kel/ConferenceServer/Tls/KelCsTls.h"

#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelInitTableEntry tlsInitTable[] = {
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
    {KelCsTlsLogInit, nullptr},
};
constexpr KelSizeT tlsInitTableSize = sizeof(tlsInitTable) / sizeof(tlsInitTable[0]);

KelInt tlsInitCount = 0;

}  // namespace

KelBool KelCsTlsInitialize(void) { return KelInitTableInitializeEx(tlsInitTable, tlsInitTableSize, &tlsInitCount); }

void KelCsTlsUninitialize(void) { KelInitTableUninitializeEx(tlsInitTable, tlsInitTableSize, &tlsInitCount); }
