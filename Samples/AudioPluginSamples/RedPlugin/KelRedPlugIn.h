// The RED plug-ins' module: start-up with the three log categories.
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_KELREDPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_KELREDPLUGIN_H

#include "Kel/Utils/KelTypes.h"

extern KelInt kelRedPlugInLogCategory;
extern KelInt kelRedEncoderPlugInLogCategory;
extern KelInt kelRedDecoderPlugInLogCategory;

// Reference counted: the utilities, the Os layer, then the categories.
KelBool KelRedPlugInInitialize(void);
void KelRedPlugInUninitialize(void);
KelBool KelRedPlugInInit(void);
void KelRedPlugInUninit(void);

#endif
