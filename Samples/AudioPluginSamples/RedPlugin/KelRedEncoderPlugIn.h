// The RED encoder plug-in: every packet carries the current frame and the
// frames before it (RFC 2198), one block per binding of the RED payload
// format, each coded by an inner encoder of that binding's codec. A block
// sent as primary is sent again, byte for byte, as the next packet's
// redundant block when the same codec carries it. Nothing is sent until as
// many frames as bindings were given. Registered under "RED".
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_KELREDENCODERPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_KELREDENCODERPLUGIN_H

#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Client/PlugIn/KelEncoder.h"
#include "Kel/Client/PlugIn/KelEncoderPlugIn.h"
#include "Kel/MediaPayload/KelRedRtp.h"

struct KelRedEncoderPlugInObject {
    KelEncoder base;
    KelAllocator *allocator;
    KelUint historyCount;
    KelPcmFrame *history;  // innerCount slots; the last frames given, oldest first
    KelEncoder **innerEncoders;  // one per binding, in binding order
    KelUint sampleRate;
    KelInt targetBitRate;  // kept, not used
    KelUint innerCount;
    KelRedRtp currentPayload;   // blocks of the packet being built
    KelRedRtp previousPayload;  // blocks of the last packet sent
    KelClientSender *sender;
    void *userData;  // passed on with every packet
};

const KelEncoderPlugIn *KelRedEncoderPlugInGetPlugIn(void);

// Fails (with an ERROR line) when the media has no binding list, or a
// binding has no registered encoder, another clock rate or an encoder that
// cannot be created.
KelEncoder *KelRedEncoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                      void *userData, KelAllocator *allocator);
void KelRedEncoderPlugInDestroy(KelEncoder *encoder);
// False for a frame that is not "*PCM", a rate mismatch (ERROR), an encoder
// without inner encoders, a failing inner encoder and a payload that cannot
// be written; true while the history fills.
KelBool KelRedEncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame);
void KelRedEncoderPlugInSetTargetBitRate(KelEncoder *encoder, KelUint32 bitRate);
// Sums of the inner encoders' answers.
KelUint32 KelRedEncoderPlugInGetNominalBitRate(KelEncoder *encoder);
KelUint32 KelRedEncoderPlugInGetPreferredBitRate(KelEncoder *encoder);
// Adds each inner encoder's range to the caller's values.
void KelRedEncoderPlugInGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum);

// Every inner encoder's packet-ready delegate: the packet becomes the next
// block of the packet being built. Returns the block's length.
KelUint32 KelRedEncoderPacketReady(KelEncoder *inner, KelDataBuffer *payload, const KelEncoderPacketMetaData *metaData,
                                   void *redEncoder, KelBool recomputeFloor);

#endif
