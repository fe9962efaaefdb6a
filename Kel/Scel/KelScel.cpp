/*
 * Brings the SCEL module up and down by running one table of initialiser pairs against a shared
 * count, so start and stop must be called in matching numbers.
 */
#include "Kel/Scel/KelScel.h"

#include "Kel/Os/KelOs.h"
#include "Kel/Scel/KelScelTranslation.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

// Log registration comes last, after Os, and has no undo step.
const KelInitTableEntry kScelInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelXmlInitialize, KelXmlUninitialize},
    {KelScelTranslationInitializeLog_, nullptr},
};

KelInt scelInitCount = 0;

}  // namespace

KelBool KelScelInitialize(void) {
    return KelInitTableInitializeEx(kScelInitTable, sizeof(kScelInitTable) / sizeof(kScelInitTable[0]),
                                    &scelInitCount);
}

void KelScelUninitialize(void) {
    KelInitTableUninitializeEx(kScelInitTable, sizeof(kScelInitTable) / sizeof(kScelInitTable[0]), &scelInitCount);
}
