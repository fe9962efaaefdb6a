// The process-wide settings of every H.264 SVC decoder, and the decoder
// side's log categories.
//
// The settings are one record for all decoder objects, each value an atomic
// read where it is used: they are meant to be set before decoding starts, and
// a change reaches running decoders with their next packet or frame.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELSVCDECODERCONFIG_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELSVCDECODERCONFIG_H

#include <atomic>

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

struct KelSvcDecoderConfig {
    // Temporal level 0 has no limit and is not settable.
    std::atomic<KelTime> decodeAgeLimit[4];
    std::atomic<KelTime> videoDisplayAgeLimit;
    std::atomic<KelTime> applicationDisplayAgeLimit;
    std::atomic<KelBool> fastForwardSuppression;
    std::atomic<KelUint32> fastForwardThreshold;  // samples per second
    std::atomic<KelUint32> fastForwardCount;      // frames
    std::atomic<KelBool> multipleConcealment;
    std::atomic<KelBool> skipDecode;
};

extern KelSvcDecoderConfig kelSvcDecoderConfig;

// Levels 1 to 3 only; the getter answers KEL_TIME_INFINITE for the others.
void KelH264SvcDecoderPlugInSetDecodeAgeLimit(KelUint32 temporalLevel, KelTime limit);
KelTime KelH264SvcDecoderPlugInGetDecodeAgeLimit(KelUint32 temporalLevel);
// Video (0) and application (2) sources only; KEL_TIME_INFINITE for the others.
void KelH264SvcDecoderPlugInSetDisplayAgeLimit(KelUint32 sourceType, KelTime limit);
KelTime KelH264SvcDecoderPlugInGetDisplayAgeLimit(KelUint32 sourceType);
void KelH264SvcDecoderPlugInEnableFastForwardSuppression(KelBool enabled);
void KelH264SvcDecoderPlugInSetFastForwardSuppressionThreshold(KelUint32 samplesPerSecond);
void KelH264SvcDecoderPlugInSetFastForwardSuppressionCount(KelUint32 frames);
KelBool KelH264SvcDecoderPlugInIsFastForwardSuppressionEnabled(void);
KelUint32 KelH264SvcDecoderPlugInGetFastForwardSuppressionThreshold(void);
KelUint32 KelH264SvcDecoderPlugInGetFastForwardSuppressionCount(void);
void KelH264SvcDecoderPlugInEnableMultipleConcealment(KelBool enabled);
KelBool KelH264SvcDecoderPlugInIsMultipleConcealmentEnabled(void);
// When set, intake accepts every packet and drops it unprocessed (packet
// tracking in the Decode slot still runs).
void KelH264SvcDecoderPlugInSkipDecode(KelBool skip);
// Every setting back to its default (tests).
void KelH264SvcDecoderPlugInResetSettings_(void);

// "KelH264SvcDecoderPlugIn" and "KelH264SvcDecoderPlugInNack"; -1 until
// KelSvcDecoderLogInit ran (the codec plug-in module's init table runs it).
extern KelInt kelSvcDecoderLogCategory;
extern KelInt kelSvcDecoderNackLogCategory;
// Registers both categories while their variables still hold -1; always true.
KelBool KelSvcDecoderLogInit(void);

#endif
