// KelDecoderPlugIn: the table of 7 operations through which the call engine
// drives a decoder. Slots 3 (GetDebug) and 6 (GetNackWindowSize) may be
// null; the others must be filled.
#ifndef KEL_CLIENT_PLUGIN_KELDECODERPLUGIN_H
#define KEL_CLIENT_PLUGIN_KELDECODERPLUGIN_H

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelTypes.h"

struct KelDecoder;
struct KelClientReceiver;
// The debug record a video decoder fills; defined by the codecs that have one.
struct KelDecoderDebugInfo;

using KelDecoderCreateFunc = KelDecoder *(*)(const KelSource *source, const KelMedia *media,
                                             KelClientReceiver *receiver, void *userData, KelAllocator *allocator);
using KelDecoderDestroyFunc = void (*)(KelDecoder *decoder);
// payload: the packet's bytes under "#PKT", plus what the receive path added.
using KelDecoderDecodeFunc = KelBool (*)(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload);
using KelDecoderGetDebugFunc = KelBool (*)(KelDecoder *decoder, KelDecoderDebugInfo *info);
using KelDecoderGetUintFunc = KelUint32 (*)(KelDecoder *decoder);
using KelDecoderSetUintFunc = void (*)(KelDecoder *decoder, KelUint32 value);

struct KelDecoderPlugIn {
    KelDecoderCreateFunc create;                  // 0
    KelDecoderDestroyFunc destroy;                // 1
    KelDecoderDecodeFunc decode;                  // 2
    KelDecoderGetDebugFunc getDebug;              // 3, may be null
    KelDecoderGetUintFunc getVersion;             // 4
    KelDecoderSetUintFunc setEncoderVersion;      // 5
    KelDecoderGetUintFunc getNackWindowSize;      // 6, may be null
};

// Stores the 7 operations in slot order.
KelDecoderPlugIn *KelDecoderPlugInConstruct(KelDecoderPlugIn *p, KelDecoderCreateFunc create,
                                            KelDecoderDestroyFunc destroy, KelDecoderDecodeFunc decode,
                                            KelDecoderGetDebugFunc getDebug, KelDecoderGetUintFunc getVersion,
                                            KelDecoderSetUintFunc setEncoderVersion,
                                            KelDecoderGetUintFunc getNackWindowSize);
inline void KelDecoderPlugInDestruct(KelDecoderPlugIn *) {}

#endif
