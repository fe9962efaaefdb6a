// The Speex encoder plug-in: each PCM frame of whole Speex frames becomes
// one RTP payload, the Speex bit-stream of its frames with no header. The
// mode follows the clock rate (narrow, wide or ultra-wide band); quality,
// and an expected loss of 20 percent for the packet-loss tuning, are the
// only settings. Stereo is folded to mid plus the in-band stereo element.
// Registered under "SPEEX".
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_SPEEXPLUGIN_KELSPEEXENCODERPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_SPEEXPLUGIN_KELSPEEXENCODERPLUGIN_H

#include <speex/speex.h>

#include <atomic>

#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/Client/PlugIn/KelEncoderPlugIn.h"
#include "Kel/Os/KelDataBuffer.h"

// The largest payload sent: a packet whose bits exceed it is refused.
inline constexpr KelSizeT kelSpeexEncoderMaxPacketBytes = 1280;
// The expected loss given to the library's packet-loss tuning, percent.
inline constexpr KelInt kelSpeexEncoderPlcTuning = 20;

struct KelSpeexEncoderPlugInObject {
    KelEncoder base;
    KelAllocator *allocator;
    const SpeexMode *mode;
    SpeexBits bits;
    void *encoderState;
    KelBool speechInPacket;  // some frame of the last packet asked to be sent
    KelUint frameSize;       // samples per channel of one Speex frame
    KelDataBuffer outputBuffer;
    KelUint sampleRate;
    KelUint channels;
    KelInt speexBitRate;   // the library's bit rate after the last packet
    KelInt targetBitRate;  // kept, not used
    KelInt quality;
    KelUint lastSamplesPerChannel;
    // What the bit-rate getters answer, published whole after each packet:
    // the call engine asks on its own thread while another one encodes.
    std::atomic<KelUint32> nominalBitRate;
    // The stereo fold works in place: one frame of both channels is copied
    // here first, so the caller's samples stay as they were. Null for mono.
    KelInt16 *stereoScratch;
    KelClientSender *sender;
    void *userData;  // passed on with every packet
};

const KelEncoderPlugIn *KelSpeexEncoderPlugInGetPlugIn(void);

KelEncoder *KelSpeexEncoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                        void *userData, KelAllocator *allocator);
void KelSpeexEncoderPlugInDestroy(KelEncoder *encoder);
// False (nothing sent) for a frame that is not audio "*PCM", a rate, size or
// channel mismatch (ERROR), a packet larger than 1280 bytes (ERROR), and a
// packet in which no frame asked to be sent (DEBUG).
KelBool KelSpeexEncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame);
void KelSpeexEncoderPlugInSetTargetBitRate(KelEncoder *encoder, KelUint32 bitRate);
// The library's bit rate plus 488 bits of packet overhead per packet (15000
// before the first packet); 0 when the last packet had no speech.
KelUint32 KelSpeexEncoderPlugInGetNominalBitRate(KelEncoder *encoder);
void KelSpeexEncoderPlugInGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum);

#endif
