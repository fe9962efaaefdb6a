// The Speex plug-ins' module: start-up with the three log categories, and
// the choice of Speex mode from a payload format's clock rate, which the
// encoder and the decoder share.
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_SPEEXPLUGIN_KELSPEEXPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_SPEEXPLUGIN_KELSPEEXPLUGIN_H

#include <speex/speex.h>

#include "Kel/Utils/KelTypes.h"

extern KelInt kelSpeexPlugInLogCategory;
extern KelInt kelSpeexEncoderPlugInLogCategory;
extern KelInt kelSpeexDecoderPlugInLogCategory;

// Reference counted: the utilities, the Os layer, then the categories.
KelBool KelSpeexPlugInInitialize(void);
void KelSpeexPlugInUninitialize(void);
// Registers the three categories that are still unregistered; true.
KelBool KelSpeexPlugInInit(void);
void KelSpeexPlugInUninit(void);

// Ultra-wideband from 16001 Hz, wideband from 8001 Hz, narrowband from 1 Hz;
// null for 0.
const SpeexMode *KelSpeexPlugInGetMode(KelUint clockRate);
// The encoder quality of a mode: 8 ultra-wideband, 5 wideband, 6 narrowband.
KelInt KelSpeexPlugInGetQuality(const SpeexMode *mode);

#endif
