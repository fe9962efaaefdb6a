// The H.264 codec plug-ins' module: start-up of the H.264 modules they stand
// on and the log categories of the encoder and decoder plug-ins.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264CLIENTPLUGIN_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264CLIENTPLUGIN_H

#include "Kel/Utils/KelTypes.h"

// -1 until KelH264ClientPlugInInit registered them.
extern KelInt kelH264SvcPaceLogCategory;
extern KelInt kelH264SvcEncoderPlugInLogCategory;
extern KelInt kelH264SvcMatcherStatsLogCategory;
extern KelInt kelH264SvcMatcherDropLogCategory;
extern KelInt kelH264SvcBitRateLogCategory;
extern KelInt kelH264SvcEncoderPlugInFrameDropLogCategory;

// Reference counted: the utilities, the Os layer, the H.264 encoder, decoder
// and payload modules, then the categories; a failing step undoes the ones
// already run.
KelBool KelH264ClientPlugInInitialize(void);
void KelH264ClientPlugInUninitialize(void);
// Registers each category that is still unregistered (the decoder's too); true.
KelBool KelH264ClientPlugInInit(void);
// Marks every category unregistered (the log module forgets them when it stops).
void KelH264ClientPlugInUninit(void);

#endif
