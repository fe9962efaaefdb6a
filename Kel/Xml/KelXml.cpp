// The Xml module's start and stop: its prerequisites, then the tokenizer and
// the schema-driven parser.
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Kel/Xml/KelXsdParser.h"

namespace {

const KelInitTableEntry kXmlInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelXmlParserInitialize, KelXmlParserUninitialize},
    {KelXsdParserInitialize, KelXsdParserUninitialize},
};

KelInt xmlInitCount = 0;

}  // namespace

KelBool KelXmlInitialize(void) {
    return KelInitTableInitializeEx(kXmlInitTable, sizeof(kXmlInitTable) / sizeof(kXmlInitTable[0]), &xmlInitCount);
}

void KelXmlUninitialize(void) {
    KelInitTableUninitializeEx(kXmlInitTable, sizeof(kXmlInitTable) / sizeof(kXmlInitTable[0]), &xmlInitCount);
}
