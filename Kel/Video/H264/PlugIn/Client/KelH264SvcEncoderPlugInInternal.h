// What the encoder plug-in's sources share among themselves: the encoder
// callbacks of the packet path, the held-slice reset of an encoder error and
// the configuration copies every reconfiguration starts from.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264SVCENCODERPLUGININTERNAL_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264SVCENCODERPLUGININTERNAL_H

#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

// The encoder's output-buffer and NAL-unit callbacks (user data: the plug-in).
KelDataBuffer *KelH264SvcEncoderPlugInGetOutputBuffer_(KelUint32 threadIndex, KelUint32 *maxSliceBytes,
                                                       void *plugIn);
void KelH264SvcEncoderPlugInProcessEncodedBuffer_(KelUint32 threadIndex, KelDataBuffer *buffer, void *plugIn);
// The encoder's packet-overhead callback (user data: the plug-in): the
// measured overhead since its last call. Runs under the encoder's lock and
// takes `mutex`, the order the slice callbacks keep.
KelUint32 KelH264SvcEncoderPlugInGetPacketOverhead_(void *plugIn);
// Under the caller's lock of `mutex`: drops every held slice and the
// completion flags of the in-order records.
void KelH264SvcEncoderPlugInDropHeldSlices_(KelH264SvcEncoderPlugIn *plugIn);
// Before a frame is coded (the encoder's own lock is free then): each SQ
// layer's parameter sets into paramSets; false when memory runs out.
KelBool KelH264SvcEncoderPlugInSnapshotParamSets_(KelH264SvcEncoderPlugIn *plugIn);
// The built-in PACSI writer.
KelBool KelH264SvcEncoderPlugInEncodePacsi_(KelH264SvcEncoderPlugIn *plugIn, KelDataBuffer *out,
                                            const KelDataBuffer *firstNal, KelBool intra, KelBool firstPacketOfLayer,
                                            KelBool lastPacketOfLayer, KelUint8 tl0PicIdx, KelUint16 idrPicId);

// The encoder's configuration and its spatial-layer configurations, copied.
struct KelH264SvcEncoderPlugInCfgCopy_ {
    KelH264EncCfg cfg;
    KelH264EncSLyrCfg sLyr[kelH264EncMaxSLyrs];
    const KelH264EncSLyrCfg *list[kelH264EncMaxSLyrs + 1];  // the layers in use, then null
};
void KelH264SvcEncoderPlugInCfgCopyConstruct_(KelH264SvcEncoderPlugInCfgCopy_ *copy, KelH264Encoder *encoder);
void KelH264SvcEncoderPlugInCfgCopyDestruct_(KelH264SvcEncoderPlugInCfgCopy_ *copy);

#endif
