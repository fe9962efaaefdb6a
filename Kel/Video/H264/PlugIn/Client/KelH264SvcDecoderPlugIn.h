// KelH264SvcDecoderPlugIn: the call engine's decoder plug-in for H.264 and
// H.264 SVC video ("H264" and any other name, for instance "H264-SVC"): a
// KelSvcDecoder with an SVC packet tracker in front of it. The Decode slot
// feeds each aggregate's PACSI and scalability SEI to the tracker, which asks
// for retransmission of the packets the decoder still needs (NACK), withdraws
// those requests, and asks for an intra frame when a needed packet was lost
// for good; then the packet goes to the decoder's intake.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264SVCDECODERPLUGIN_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264SVCDECODERPLUGIN_H

#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacketTracker.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoder.h"

inline constexpr KelUint32 kelH264SvcDecoderNackWindow = 1024;

struct KelH264SvcDecoderPlugIn {
    KelSvcDecoder baseSvcDecoder;  // first: the object is also its KelSvcDecoder and KelDecoder
    KelH264SvcPacketTracker packetTracker;
};

const KelDecoderPlugIn *KelH264SvcDecoderPlugInGetPlugIn(void);

KelDecoder *KelH264SvcDecoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientReceiver *receiver,
                                          void *registrationValue, KelAllocator *allocator);
void KelH264SvcDecoderPlugInDestroy(KelDecoder *decoder);
KelBool KelH264SvcDecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *rtpHeader,
                                      KelMediaPayload *mediaPayload);
KelUint32 KelH264SvcDecoderGetVersion(KelDecoder *decoder);
void KelH264SvcDecoderSetVersion(KelDecoder *decoder, KelUint32 version);
// 1024 for SVC; 0 for "H264", whose losses are not asked for again.
KelUint32 KelH264SvcDecoderPlugInGetNackWindowSize(KelDecoder *decoder);

KelUint32 KelH264SvcDecoderGetInterpolationType(KelDecoder *decoder);
void KelH264SvcDecoderSetInterpolationType(KelDecoder *decoder, KelUint32 type);
KelUint32 KelH264SvcDecoderGetCodecVersion(KelDecoder *decoder);
KelUint32 KelH264SvcDecoderGetActiveCodecVersion(KelDecoder *decoder);
void KelH264SvcDecoderSetActiveCodecVersion(KelDecoder *decoder, KelUint32 version);

inline KelH264SvcDecoderPlugIn *KelDecoderCastToH264SvcDecoderPlugIn(KelDecoder *decoder) {
    return reinterpret_cast<KelH264SvcDecoderPlugIn *>(decoder);
}
inline KelSvcDecoder *KelDecoderCastToH264SvcDecoder(KelDecoder *decoder) {
    return reinterpret_cast<KelSvcDecoder *>(decoder);
}

// The tracker step of the Decode slot: the dependency id of the packet's
// PACSI (0 without one with its Y flag) and whether the tracker saw this
// sequence number before.
KelUint8 KelH264SvcDecoderPlugInProcessPacketForTracker_(KelH264SvcDecoderPlugIn *plugIn,
                                                         const KelRtpHeader *rtpHeader, const KelDataBuffer *packet,
                                                         KelBool *seenBefore);

#endif
