// The encoder's log categories. Handles are -1 until registered; the
// encoder's module start registers them.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCODERLOG_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCODERLOG_H

#include "Kel/Utils/KelTypes.h"

// "KelH264S0RateControl": rate control of the enhancement layers of the
// lowest temporal layer.
extern KelInt32 KelLogH264S0RateControl;
// "KelH264EncoderSts": background detection, rate control and graceful
// degradation.
extern KelInt32 KelLogH264EncoderSts;
// "KelH264EncoderSettings": the encoder's settings.
extern KelInt32 KelLogH264EncoderSettings;
// "KelH264EncoderAppSharing": the screen-sharing encoder.
extern KelInt32 KelLogH264EncoderAppSharing;

// Registers the categories (again after the log module restarted). Needs
// the log module started.
void KelH264EncoderRegisterLogCategories(void);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCODERLOG_H
