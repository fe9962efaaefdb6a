// The Speex decoder plug-in: each RTP payload's Speex frames become PCM
// frames handed to the receiver, one per Speex frame, stamped from the RTP
// timestamp. Packets behind the expected sequence number are dropped; a gap
// counts lost packets (below 20) and up to three missing frames are
// concealed by the library's packet-loss concealment. RTP timestamps count
// samples per channel. Registered under "SPEEX".
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_SPEEXPLUGIN_KELSPEEXDECODERPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_SPEEXPLUGIN_KELSPEEXDECODERPLUGIN_H

#include <speex/speex.h>
#include <speex/speex_stereo.h>

#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/Utils/KelString.h"

struct KelSpeexDecoderPlugInObject {
    KelDecoder base;
    KelAllocator *allocator;
    KelUint sampleRate;
    KelUint channels;
    const SpeexMode *mode;
    SpeexBits bits;
    void *decoderState;
    KelUint frameSize;        // samples per channel of one Speex frame
    KelUint samplesPerFrame;  // frameSize × channels
    KelPcmFrame pcmFrame;     // every decoded frame is written here
    KelUint32 nextTimestamp;  // RTP timestamp of the next expected Speex frame
    KelUint16 expectedSequence;
    KelBool firstPacketSeen;
    KelClientReceiver *receiver;
    void *userData;  // kept, not used
    KelString name;  // the receiver's description, first word of every log line
    SpeexStereoState stereoState;
};

const KelDecoderPlugIn *KelSpeexDecoderPlugInGetPlugIn(void);

KelDecoder *KelSpeexDecoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientReceiver *receiver,
                                        void *userData, KelAllocator *allocator);
void KelSpeexDecoderPlugInDestroy(KelDecoder *decoder);
// False for an out-of-order packet (WARNING), a payload without "#PKT" and a
// corrupt stream (INFO; the frames before it were delivered).
KelBool KelSpeexDecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload);

#endif
