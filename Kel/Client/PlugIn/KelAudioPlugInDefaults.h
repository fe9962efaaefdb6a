// The slot behaviour the audio codecs share (G.711, Speex, RED): an encoder
// takes "*PCM" frames, has no bit-rate opinion, no retransmission cache, no
// threads (Stop is null) and version 1; a decoder has version 1 and no debug
// record or NACK window (both null). A codec starts from these tables and
// fills in its own slots.
#ifndef KEL_CLIENT_PLUGIN_KELAUDIOPLUGINDEFAULTS_H
#define KEL_CLIENT_PLUGIN_KELAUDIOPLUGINDEFAULTS_H

#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/Client/PlugIn/KelEncoderPlugIn.h"

// Appends "*PCM"; false when the vector cannot grow.
KelBool KelAudioEncoderPreferredMediaFormat(KelEncoder *encoder, KelVector_KelMediaFormat *formats);
// Appends "*PCM"; true in any case.
KelBool KelAudioEncoderMediaFormat(KelEncoder *encoder, KelVector_KelMediaFormat *formats);
void KelAudioEncoderSetTargetResolution(KelEncoder *encoder, const KelEncoderResolution *resolution);
void KelAudioEncoderIgnoreUint(KelEncoder *encoder, KelUint32 value);
KelUint32 KelAudioEncoderZero(KelEncoder *encoder);
void KelAudioEncoderGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum);
KelBool KelAudioEncoderProcessNack(KelEncoder *encoder, KelUint16 sequenceNumber);
void KelAudioEncoderNothing(KelEncoder *encoder);
void KelAudioEncoderProcessReceiverReport(KelEncoder *encoder, KelUint32 ssrc, const KelRtcpReportBlock *report);
void KelAudioEncoderProcessLeakyBucketThresholdNotification(KelEncoder *encoder, KelUint8 fullness);
KelUint32 KelAudioEncoderGetVersion(KelEncoder *encoder);
KelBool KelAudioEncoderDoesRtx(const KelMedia *media);
void KelAudioEncoderSetPaceParams(KelEncoder *encoder, const KelEncoderResolution *minimumResolution,
                                  const KelEncoderResolution *maximumResolution, KelUint32 minimumFrameRate,
                                  KelUint32 maximumFrameRate, KelUint32 minimumPixelRate, KelUint32 maximumPixelRate,
                                  KelUint32 minimumBandwidth, KelUint32 maximumBandwidth);
KelUint32 KelAudioDecoderGetVersion(KelDecoder *decoder);
void KelAudioDecoderSetEncoderVersion(KelDecoder *decoder, KelUint32 version);

// Create, Destroy and Encode (Decode) are null here: the codec fills them.
inline constexpr KelEncoderPlugIn kelAudioEncoderPlugInDefaults = {
    nullptr,
    nullptr,
    nullptr,
    KelAudioEncoderPreferredMediaFormat,
    KelAudioEncoderMediaFormat,
    KelAudioEncoderSetTargetResolution,
    KelAudioEncoderIgnoreUint,  // target frame rate
    KelAudioEncoderIgnoreUint,  // target bit rate
    KelAudioEncoderZero,        // input frame rate
    KelAudioEncoderZero,        // nominal bit rate
    KelAudioEncoderZero,        // preferred bit rate
    KelAudioEncoderGetBitRateRange,
    KelAudioEncoderZero,  // cache size
    KelAudioEncoderProcessNack,
    KelAudioEncoderNothing,  // FIR
    KelAudioEncoderProcessReceiverReport,
    KelAudioEncoderNothing,  // reset
    nullptr,                 // stop: no threads of its own
    KelAudioEncoderProcessLeakyBucketThresholdNotification,
    KelAudioEncoderGetVersion,
    KelAudioEncoderIgnoreUint,  // far end decoder version
    KelAudioEncoderNothing,     // pause
    KelAudioEncoderNothing,     // resume
    KelAudioEncoderDoesRtx,
    KelAudioEncoderSetPaceParams,
    KelAudioEncoderZero,  // current quality
};

inline constexpr KelDecoderPlugIn kelAudioDecoderPlugInDefaults = {
    nullptr, nullptr, nullptr, nullptr, KelAudioDecoderGetVersion, KelAudioDecoderSetEncoderVersion, nullptr,
};

// The defaults with a codec's own Create, Destroy and Encode.
constexpr KelEncoderPlugIn KelAudioEncoderPlugInMake(KelEncoderCreateFunc create, KelEncoderDestroyFunc destroy,
                                                     KelEncoderEncodeFunc encode) {
    KelEncoderPlugIn t = kelAudioEncoderPlugInDefaults;
    t.create = create;
    t.destroy = destroy;
    t.encode = encode;
    return t;
}

// The defaults with a codec's own Create, Destroy and Decode.
constexpr KelDecoderPlugIn KelAudioDecoderPlugInMake(KelDecoderCreateFunc create, KelDecoderDestroyFunc destroy,
                                                     KelDecoderDecodeFunc decode) {
    KelDecoderPlugIn t = kelAudioDecoderPlugInDefaults;
    t.create = create;
    t.destroy = destroy;
    t.decode = decode;
    return t;
}

#endif
