// The codec plug-in interface's module start: the core utilities, the Os
// layer and the call engine's general log category, which the registry
// look-ups write to.
#ifndef KEL_CLIENT_PLUGIN_KELCODECPLUGIN_H
#define KEL_CLIENT_PLUGIN_KELCODECPLUGIN_H

#include "Kel/Utils/KelTypes.h"

// "KelClient"; -1 until KelCodecPlugInInitialize ran.
extern KelInt kelClientLogCategory;

// Reference counted; a failing step undoes the ones already run.
KelBool KelCodecPlugInInitialize(void);
void KelCodecPlugInUninitialize(void);

#endif
