// The G.711 mu-law (PCMU) decoder plug-in: each packet's bytes become one
// 8000 Hz mono PCM frame handed to the receiver. Packets before the expected
// sequence number are dropped silently; gaps below 20 count as lost packets;
// nothing is concealed. Registered under "PCMU".
#ifndef KEL_AUDIO_G711_KELG711DECODERPLUGIN_H
#define KEL_AUDIO_G711_KELG711DECODERPLUGIN_H

#include "Kel/Audio/G711/KelG711Decoder.h"
#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/Utils/KelMediaFormat.h"

struct KelG711DecoderPlugInObject {
    KelDecoder base;
    KelUint sourceIdentifier;
    KelMediaFormat pcmFormat;
    KelClientReceiver *receiver;
    void *userData;
    KelUint32 firstTimestamp;
    KelUint16 expectedSequence;
    KelBool firstPacketSeen;
    KelAllocator *allocator;
    KelG711Decoder codec;
};

const KelDecoderPlugIn *KelG711DecoderPlugInGetPlugIn(void);

KelDecoder *KelG711DecoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientReceiver *receiver,
                                       void *userData, KelAllocator *allocator);
void KelG711DecoderPlugInDestroy(KelDecoder *decoder);
KelBool KelG711DecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload);

#endif
