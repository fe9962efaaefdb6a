/*
 * Brings the device module up and down by handing one ordered table of initialise and uninitialise
 * pairs to the init-table helpers, together with a shared count. The module's own entry is a row
 * of that table and creates the log category and the window capturers' mutex.
 */
#include "Kel/DeviceManager/KelDeviceManager.h"

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Kel/DeviceManager/KelAudioFileCapturer.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/KelDesktopCapturer.h"
#include "Kel/DeviceManager/KelFileCapturer.h"
#include "Kel/DeviceManager/KelWindowCapturer.h"
#include "Kel/DeviceManager/KelVideoCapturerManager.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

KelInt logCategory = -1;
KelMutex windowCapturerMutex;

KelBool FileCapturerInitialize(void) { return KelAudioFileCapturerInitialize(); }

// The order matters: utilities, operating-system layer and audio module come before the device
// rows, and KelDeviceManagerInit comes before KelWindowCapturerInitialize so that the mutex exists
// by then.
const KelInitTableEntry initTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelAudioCommonInitialize, KelAudioCommonUninitialize},
    {KelDeviceManagerInit, KelDeviceManagerUninit},
    {KelAudioPlaybackManagerInitialize, KelAudioPlaybackManagerUninitialize},
    {KelAudioCapturerManagerInitialize, KelAudioCapturerManagerUninitialize},
    {FileCapturerInitialize, KelAudioFileCapturerUninitialize},
    {KelVideoCapturerManagerInitialize, KelVideoCapturerManagerUninitialize},
    {KelFileCapturerInitialize, KelFileCapturerUninitialize},
    {KelDesktopCapturerInitialize, KelDesktopCapturerUninitialize},
    {KelWindowCapturerInitialize, KelWindowCapturerUninitialize},
};
// Derived from the table, so a new row is counted without further change.
constexpr KelSizeT initTableCount = sizeof initTable / sizeof initTable[0];
// Both calls below must pass this same counter, since it is what pairs starts with stops.
KelInt initCount = 0;

}  // namespace

KelBool KelDeviceManagerInit(void) {
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelDeviceManager", "Manages audio & video devices");
    }
    // The mutex is constructed just if the category was registered.
    return logCategory != -1 && KelMutexConstruct(&windowCapturerMutex) != nullptr;
}

void KelDeviceManagerUninit(void) {
    KelMutexDestruct(&windowCapturerMutex);
    logCategory = -1;
}

// The address is constant, but the mutex may be locked only between Init and Uninit.
KelMutex *KelDeviceManagerGetWindowCapturerMutex(void) { return &windowCapturerMutex; }

KelBool KelDeviceManagerInitialize(void) { return KelInitTableInitializeEx(initTable, initTableCount, &initCount); }

void KelDeviceManagerUninitialize(void) { KelInitTableUninitializeEx(initTable, initTableCount, &initCount); }
