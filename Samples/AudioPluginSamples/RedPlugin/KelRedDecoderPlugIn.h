// The RED decoder plug-in: each RFC 2198 payload is split into its blocks,
// and every block newer than what was already delivered goes to the inner
// decoder of its payload type with the sequence number and timestamp its own
// packet had, so the inner decoder sees one continuous stream and redundancy
// fills the gaps of lost packets. Registered under "RED".
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_KELREDDECODERPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_KELREDDECODERPLUGIN_H

#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/MediaPayload/KelRedRtp.h"
#include "Kel/Utils/KelString.h"

// How many delivered frame timestamps the decoder remembers: a redundant
// copy within them that was not delivered yet (its primary was lost) is
// decoded even when a later frame came first.
inline constexpr KelUint kelRedDecoderDeliveredWindow = 16;

struct KelRedDecoderPlugInObject {
    KelDecoder base;
    KelAllocator *allocator;
    KelUint sampleRate;
    KelUint16 lastSequence;
    KelUint32 lastTimestamp;  // the newest frame delivered
    KelUint32 delivered[kelRedDecoderDeliveredWindow];  // the newest timestamps delivered, a ring
    KelUint deliveredCount;
    KelUint deliveredNext;
    KelUint32 floorTimestamp;  // frames at or before this are never decoded again
    KelBool firstPacketSeen;
    KelUint innerCount;
    KelRedRtp payload;  // blocks of the packet being decoded
    KelClientReceiver *receiver;
    KelString name;  // the receiver's description, first word of every log line
    void *userData;  // kept, not used
    KelDecoder **innerDecoders;  // one per binding, in binding order
};

const KelDecoderPlugIn *KelRedDecoderPlugInGetPlugIn(void);

// Fails (with an ERROR line) when the media has no binding list, or a
// binding has no registered decoder, another clock rate or a decoder that
// cannot be created.
KelDecoder *KelRedDecoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientReceiver *receiver,
                                      void *userData, KelAllocator *allocator);
void KelRedDecoderPlugInDestroy(KelDecoder *decoder);
// False for an out-of-order packet (WARNING) and an unreadable payload; a
// block that cannot be handed on is logged and the others still go.
KelBool KelRedDecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload);

#endif
