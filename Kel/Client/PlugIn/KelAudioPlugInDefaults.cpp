#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"

KelBool KelAudioEncoderPreferredMediaFormat(KelEncoder *, KelVector_KelMediaFormat *formats) {
    return KelVectorPushBack(formats, &kelMediaFormat_PcmFrame);
}

KelBool KelAudioEncoderMediaFormat(KelEncoder *, KelVector_KelMediaFormat *formats) {
    KelVectorPushBack(formats, &kelMediaFormat_PcmFrame);
    return true;
}

void KelAudioEncoderSetTargetResolution(KelEncoder *, const KelEncoderResolution *) {}

void KelAudioEncoderIgnoreUint(KelEncoder *, KelUint32) {}

KelUint32 KelAudioEncoderZero(KelEncoder *) { return 0; }

void KelAudioEncoderGetBitRateRange(KelEncoder *, KelUint32 *minimum, KelUint32 *maximum) {
    *minimum = 0;
    *maximum = 0;
}

KelBool KelAudioEncoderProcessNack(KelEncoder *, KelUint16) { return false; }

void KelAudioEncoderNothing(KelEncoder *) {}

void KelAudioEncoderProcessReceiverReport(KelEncoder *, KelUint32, const KelRtcpReportBlock *) {}

void KelAudioEncoderProcessLeakyBucketThresholdNotification(KelEncoder *, KelUint8) {}

KelUint32 KelAudioEncoderGetVersion(KelEncoder *) { return 1; }

KelBool KelAudioEncoderDoesRtx(const KelMedia *) { return false; }

void KelAudioEncoderSetPaceParams(KelEncoder *, const KelEncoderResolution *, const KelEncoderResolution *, KelUint32,
                                  KelUint32, KelUint32, KelUint32, KelUint32, KelUint32) {}

KelUint32 KelAudioDecoderGetVersion(KelDecoder *) { return 1; }

void KelAudioDecoderSetEncoderVersion(KelDecoder *, KelUint32) {}
