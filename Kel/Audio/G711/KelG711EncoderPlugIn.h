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

#endif
