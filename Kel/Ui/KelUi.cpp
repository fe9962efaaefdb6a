/*
 * Starts and stops the user-interface module by running one table of initialize and uninitialize
 * pairs, counted in initCount.
 */
#include "Kel/Ui/KelUi.h"

#include "Kel/Os/KelFile.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Ui/KelFont.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelScreenManager.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/Common/KelVideoCommon.h"

namespace {

// Windows draw with OpenGL.
KelBool WindowInitialize(void) {
    KelOpenGlRendererInstall();
    return true;
}
void WindowUninitialize(void) {}

// Fonts read their files through KelFile, whose errors are logged in its own category.
KelBool FileInitialize(void) { return KelFileInitialize(); }

// The order matters: the log category is registered ahead of the window, font and screen entries,
// and file access comes before the fonts that read through it. The log entry has no uninitialize
// function because the category number is kept for the next start.
const KelInitTableEntry initTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {FileInitialize, KelFileUninitialize},
    {KelVideoCommonInitialize, KelVideoCommonUninitialize},
    {KelUiLogInit, nullptr},
    {WindowInitialize, WindowUninitialize},
    {KelFontInitialize, KelFontUninitialize},
    {KelScreenManagerInitialize, KelScreenManagerUninitialize},
};
constexpr KelSizeT initTableCount = sizeof initTable / sizeof initTable[0];
KelInt initCount = 0;

}  // namespace

KelBool KelUiInitialize(void) { return KelInitTableInitializeEx(initTable, initTableCount, &initCount); }

void KelUiUninitialize(void) { KelInitTableUninitializeEx(initTable, initTableCount, &initCount); }
