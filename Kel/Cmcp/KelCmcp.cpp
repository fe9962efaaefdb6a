#include "Kel/Cmcp/KelCmcp.h"

#include "Kel/Os/KelOs.h"
#include "Kel/Scel/KelScel.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

const KelInitTableEntry kCmcpInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelXmlInitialize, KelXmlUninitialize},
    {KelScelInitialize, KelScelUninitialize},
};

KelInt cmcpInitCount = 0;

}  // namespace

KelBool KelCmcpInitialize(void) {
    return KelInitTableInitializeEx(kCmcpInitTable, sizeof(kCmcpInitTable) / sizeof(kCmcpInitTable[0]),
                                    &cmcpInitCount);
}

void KelCmcpUninitialize(void) {
    KelInitTableUninitializeEx(kCmcpInitTable, sizeof(kCmcpInitTable) / sizeof(kCmcpInitTable[0]), &cmcpInitCount);
}
