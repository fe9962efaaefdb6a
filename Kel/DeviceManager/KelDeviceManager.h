// The device-manager module: one counted start for the speakers, the
// microphones and the audio file capturer, after the core utilities, the
// operating-system layer and the audio module.
#ifndef KEL_DEVICEMANAGER_KELDEVICEMANAGER_H
#define KEL_DEVICEMANAGER_KELDEVICEMANAGER_H

#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"

KelBool KelDeviceManagerInitialize(void);
void KelDeviceManagerUninitialize(void);

// The module's own entry: the "KelDeviceManager" category and the
// process-wide mutex the window capturers serialise on.
KelBool KelDeviceManagerInit(void);
void KelDeviceManagerUninit(void);
KelMutex *KelDeviceManagerGetWindowCapturerMutex(void);

#endif
