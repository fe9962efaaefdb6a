// The G.711 mu-law (PCMU) encoder plug-in: one mu-law byte per sample of
// each PCM frame, sent as one packet. Registered under "PCMU".
#ifndef KEL_AUDIO_G711_KELG711ENCODERPLUGIN_H
#define KEL_AUDIO_G711_KELG711ENCODERPLUGIN_H

#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/Client/PlugIn/KelEncoderPlugIn.h"

struct KelG711EncoderPlugInObject {
    KelEncoder base;
    KelClientSender *sender;
    KelUint sourceIdentifier;
    KelUint8 payloadType;
    KelUint32 clockRate;         // of the media, 8000 when it names none
    KelUint32 samplesPerPacket;  // of the last frame (0 before the first); read from other threads
    KelAllocator *allocator;
    void *userData;  // passed on with every packet
};

const KelEncoderPlugIn *KelG711EncoderPlugInGetPlugIn(void);

KelEncoder *KelG711EncoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                       void *userData, KelAllocator *allocator);
void KelG711EncoderPlugInDestroy(KelEncoder *encoder);
// False for a frame that is not "*PCM" of 16-bit samples, or when the packet
// buffer cannot be taken. The rate and channel count are the caller's word.
KelBool KelG711EncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame);
// The fixed rate: 8 bits a sample plus 488 bits of headers a packet, at the
// last frame's packet length. Before the first frame 0: an encoder nobody
// feeds sends nothing, and a rate claimed for it would be taken from video.
// Nominal, preferred and both ends of the range.
KelUint32 KelG711EncoderPlugInGetBitRate(KelEncoder *encoder);
void KelG711EncoderPlugInGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum);

#endif
