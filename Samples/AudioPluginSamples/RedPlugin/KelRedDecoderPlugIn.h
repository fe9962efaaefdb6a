// The RED decoder plug-in: each RFC 2198 payload is split into its blocks,
// and every frame not yet delivered goes to the inner decoder of its payload
// type with the sequence number and timestamp its own packet had, in the
// order of those numbers, so the inner decoder sees one continuous stream
// and redundancy fills the gaps of lost packets. A block's sequence number
// follows from its timestamp offset and the frame's duration (the timestamp
// step between consecutive packets), so a copy sent more than one packet
// later (a redundancy distance of 2 or more) still finds its place. When a
// packet is missing and a later packet could still bring its copy (the
// stream's redundant blocks reach that far back), the frames after it are
// held until the copy comes or can no longer come. Registered under "RED".
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_KELREDDECODERPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_KELREDDECODERPLUGIN_H

#include "Kel/Client/PlugIn/KelDecoder.h"
#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/MediaPayload/KelRedRtp.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelString.h"

// How many frames the decoder holds while it waits for the copy of a lost
// one; redundancy reaching further back is not waited for.
inline constexpr KelUint kelRedDecoderHeldFrames = 16;

// A frame waiting for the frames before it.
struct KelRedDecoderHeldFrame {
    KelBool used;
    KelUint16 sequence;
    KelUint32 timestamp;
    KelUint8 payloadType;
    KelDataBuffer data;  // shares the block's bytes
};

struct KelRedDecoderPlugInObject {
    KelDecoder base;
    KelAllocator *allocator;
    KelUint sampleRate;
    KelUint16 lastSequence;      // the last packet taken
    KelUint32 lastTimestamp;     // the newest frame delivered
    KelUint32 packetTimestamp;   // the last packet's timestamp
    KelUint32 frameTicks;        // timestamp step of one frame; 0 until two consecutive packets came
    KelUint reach;               // how many frames back the redundant blocks reach
    KelUint16 nextSequence;      // the frame the inner decoders get next
    KelBool firstPacketSeen;
    KelUint innerCount;
    KelRedRtp payload;  // blocks of the packet being decoded
    KelRedDecoderHeldFrame held[kelRedDecoderHeldFrames];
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
