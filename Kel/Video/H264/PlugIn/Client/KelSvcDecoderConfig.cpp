#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Signaling/KelSource.h"

KelSvcDecoderConfig kelSvcDecoderConfig{
    {KEL_TIME_INFINITE, KelTimeMsecs(70), KelTimeMsecs(50), KelTimeMsecs(30)},
    KelTimeMsecs(350),
    KelTimeSecs(1),
    true,
    180000,
    3,
    false,
    false,
};

KelInt kelSvcDecoderLogCategory = -1;
KelInt kelSvcDecoderNackLogCategory = -1;

KelBool KelSvcDecoderLogInit(void) {
    if (kelSvcDecoderLogCategory == -1) {
        kelSvcDecoderLogCategory =
            KelLogRegisterCategory("KelH264SvcDecoderPlugIn", "Plug-in for decoding H.264 SVC Video");
    }
    if (kelSvcDecoderNackLogCategory == -1) {
        kelSvcDecoderNackLogCategory = KelLogRegisterCategory(
            "KelH264SvcDecoderPlugInNack", "NACK messages send by the plug-in for decoding H.264 SVC Video");
    }
    return true;
}

void KelH264SvcDecoderPlugInSetDecodeAgeLimit(KelUint32 temporalLevel, KelTime limit) {
    if (temporalLevel >= 1 && temporalLevel <= 3) {
        kelSvcDecoderConfig.decodeAgeLimit[temporalLevel] = limit;
    }
}

KelTime KelH264SvcDecoderPlugInGetDecodeAgeLimit(KelUint32 temporalLevel) {
    return temporalLevel >= 1 && temporalLevel <= 3 ? kelSvcDecoderConfig.decodeAgeLimit[temporalLevel].load()
                                                    : KEL_TIME_INFINITE;
}

void KelH264SvcDecoderPlugInSetDisplayAgeLimit(KelUint32 sourceType, KelTime limit) {
    if (sourceType == KEL_SOURCETYPE_VIDEO) {
        kelSvcDecoderConfig.videoDisplayAgeLimit = limit;
    } else if (sourceType == KEL_SOURCETYPE_APPLICATION) {
        kelSvcDecoderConfig.applicationDisplayAgeLimit = limit;
    }
}

KelTime KelH264SvcDecoderPlugInGetDisplayAgeLimit(KelUint32 sourceType) {
    if (sourceType == KEL_SOURCETYPE_VIDEO) {
        return kelSvcDecoderConfig.videoDisplayAgeLimit;
    }
    if (sourceType == KEL_SOURCETYPE_APPLICATION) {
        return kelSvcDecoderConfig.applicationDisplayAgeLimit;
    }
    return KEL_TIME_INFINITE;
}

void KelH264SvcDecoderPlugInEnableFastForwardSuppression(KelBool enabled) {
    kelSvcDecoderConfig.fastForwardSuppression = enabled;
}
void KelH264SvcDecoderPlugInSetFastForwardSuppressionThreshold(KelUint32 samplesPerSecond) {
    kelSvcDecoderConfig.fastForwardThreshold = samplesPerSecond;
}
void KelH264SvcDecoderPlugInSetFastForwardSuppressionCount(KelUint32 frames) {
    kelSvcDecoderConfig.fastForwardCount = frames;
}
KelBool KelH264SvcDecoderPlugInIsFastForwardSuppressionEnabled(void) {
    return kelSvcDecoderConfig.fastForwardSuppression;
}
KelUint32 KelH264SvcDecoderPlugInGetFastForwardSuppressionThreshold(void) {
    return kelSvcDecoderConfig.fastForwardThreshold;
}
KelUint32 KelH264SvcDecoderPlugInGetFastForwardSuppressionCount(void) { return kelSvcDecoderConfig.fastForwardCount; }
void KelH264SvcDecoderPlugInEnableMultipleConcealment(KelBool enabled) {
    kelSvcDecoderConfig.multipleConcealment = enabled;
}
KelBool KelH264SvcDecoderPlugInIsMultipleConcealmentEnabled(void) { return kelSvcDecoderConfig.multipleConcealment; }
void KelH264SvcDecoderPlugInSkipDecode(KelBool skip) { kelSvcDecoderConfig.skipDecode = skip; }

void KelH264SvcDecoderPlugInResetSettings_(void) {
    kelSvcDecoderConfig.decodeAgeLimit[1] = KelTimeMsecs(70);
    kelSvcDecoderConfig.decodeAgeLimit[2] = KelTimeMsecs(50);
    kelSvcDecoderConfig.decodeAgeLimit[3] = KelTimeMsecs(30);
    kelSvcDecoderConfig.videoDisplayAgeLimit = KelTimeMsecs(350);
    kelSvcDecoderConfig.applicationDisplayAgeLimit = KelTimeSecs(1);
    kelSvcDecoderConfig.fastForwardSuppression = true;
    kelSvcDecoderConfig.fastForwardThreshold = 180000;
    kelSvcDecoderConfig.fastForwardCount = 3;
    kelSvcDecoderConfig.multipleConcealment = false;
    kelSvcDecoderConfig.skipDecode = false;
}
