// The H.264 codec-common module: reference-counted start and stop through its
// init table (utilities, logging, the Os layer, video common, then its own
// step), its log category and the one-time choice of kernel variants.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264CODECCOMMON_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264CODECCOMMON_H

#include "Kel/Utils/KelTypes.h"

// Category handle of "KelH264CodecCommon"; -1 until registered.
extern KelInt32 KelLogH264CodecCommon;

// The first successful call runs the init table; later calls only count.
// False (count unchanged, prerequisites undone) when a prerequisite fails.
KelBool KelH264CodecCommonInitialize(void);
// The last call stops the prerequisites in reverse order; the kernel
// pointers and the category stay as they are.
void KelH264CodecCommonUninitialize(void);
// The module's own step: registers the category if it is not registered yet
// and installs the kernel variants this processor supports. Always true.
KelBool KelH264CodecCommonInit(void);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELH264CODECCOMMON_H
