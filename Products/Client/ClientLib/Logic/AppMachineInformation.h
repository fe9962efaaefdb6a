// What the portal is told about the machine: the operating-system code and
// the hardware model. Plain functions without state, callable from any thread.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPMACHINEINFORMATION_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPMACHINEINFORMATION_H

#include "Kel/Utils/KelTypes.h"

// Operating-system codes for the portal's "applicationOs" fields.
inline constexpr KelUint32 kTalvoClientOsLinux = 13;

// Always 13 (Linux).
KelUint32 TalvoClientMachineInformationGetOsVersion(void);
// Writes the hardware model (the firmware's product name, cut to length - 1
// characters) into buffer; false with "Linux - Unknown device" when the
// model cannot be read (containers, virtual machines without firmware data).
KelBool TalvoClientMachineInformationGetSystsemModel(char *buffer, KelSizeT length);

// The file the model is read from; tests point it elsewhere (null: default).
void TalvoClientMachineInformationSetModelPath_(const char *path);

#endif
