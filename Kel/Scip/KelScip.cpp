/*
 * Starts and stops the modules this binding depends on, by handing one table and one use count to
 * the shared table helpers; both entry points must pass the same pair to stay balanced.
 */
#include "Kel/Scip/KelScip.h"

#include "Kel/Os/KelOs.h"
#include "Kel/Scel/KelScel.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

// A new row belongs after the modules it needs, since stopping walks the table backwards.
const KelInitTableEntry kScipInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelXmlInitialize, KelXmlUninitialize},
    {KelScelInitialize, KelScelUninitialize},
};

KelInt scipInitCount = 0;

}  // namespace

KelBool KelScipInitialize(void) {
    return KelInitTableInitializeEx(kScipInitTable, sizeof(kScipInitTable) / sizeof(kScipInitTable[0]),
                                    &scipInitCount);
}

void KelScipUninitialize(void) {
    KelInitTableUninitializeEx(kScipInitTable, sizeof(kScipInitTable) / sizeof(kScipInitTable[0]), &scipInitCount);
}
