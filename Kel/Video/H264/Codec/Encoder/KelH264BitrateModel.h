// The encoder's notion of a suitable bit rate for a picture size, frame rate
// and number of spatial layers: a nominal rate and a maximum (preferred)
// rate, both in kbit/s. Pure functions in unsigned 32-bit arithmetic with
// truncating division, so every caller gets the same numbers.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264BITRATEMODEL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264BITRATEMODEL_H

#include "Kel/Utils/KelTypes.h"

// At least 50 kbit/s.
KelUint32 KelGetNominalBitrate(KelUint32 width, KelUint32 height, KelUint32 fps, KelUint32 numSLyrs);
// At least 110 kbit/s.
KelUint32 KelGetMaxBitrate(KelUint32 width, KelUint32 height, KelUint32 fps, KelUint32 numSLyrs);
// KelGetNominalBitrate under the name the encoder's interface gives it.
KelUint32 KelH264EncoderCheckNominalBitrate(KelUint32 width, KelUint32 height, KelUint32 fps, KelUint32 numSLyrs);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264BITRATEMODEL_H
