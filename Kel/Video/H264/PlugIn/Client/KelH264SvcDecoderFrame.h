// KelH264SvcDecoderFrame: the layer description the H.264 SVC decoder
// attaches to every video frame it displays: how many layers were active,
// the frame's temporal layer and concealment, and per layer (the first 8 of
// the stream's temporal-level-0 layers) its resolution, whether that
// resolution was measured from the decoded picture, its frame rate, whether
// it was concealed and its QP.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264SVCDECODERFRAME_H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELH264SVCDECODERFRAME_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelH264SvcDecoderFrameMaxLayers = 8;

struct KelH264SvcDecoderFrameResolution {
    KelInt32 width;
    KelInt32 height;
};

struct KelH264SvcDecoderFrame {
    KelAllocator *allocator;
    KelInt32 activeLayers;
    KelInt32 tLayer;
    KelBool conceal;
    KelInt32 maxLayers;
    KelH264SvcDecoderFrameResolution layerResolution[kelH264SvcDecoderFrameMaxLayers];
    KelBool layerResolutionPrecise[kelH264SvcDecoderFrameMaxLayers];
    KelInt32 layerFps[kelH264SvcDecoderFrameMaxLayers];
    KelBool layerConceal[kelH264SvcDecoderFrameMaxLayers];
    KelUint8 layerQp[kelH264SvcDecoderFrameMaxLayers];
};

// Maximum layers 0 and every per-layer value 0.
KelH264SvcDecoderFrame *KelH264SvcDecoderFrameConstruct(KelH264SvcDecoderFrame *frame, KelInt32 activeLayers,
                                                        KelInt32 tLayer, KelBool conceal, KelAllocator *allocator);
KelH264SvcDecoderFrame *KelH264SvcDecoderFrameConstructCopy(KelH264SvcDecoderFrame *frame,
                                                            const KelH264SvcDecoderFrame *other);
KelH264SvcDecoderFrame *KelH264SvcDecoderFrameAssign(KelH264SvcDecoderFrame *frame,
                                                     const KelH264SvcDecoderFrame *other);
inline void KelH264SvcDecoderFrameDestruct(KelH264SvcDecoderFrame *) {}

// Layer indexes stay below 8 (the caller's contract; not checked).
inline KelInt32 KelH264SvcDecoderFrameGetActiveLayers(const KelH264SvcDecoderFrame *f) { return f->activeLayers; }
inline KelInt32 KelH264SvcDecoderFrameGetTLayer(const KelH264SvcDecoderFrame *f) { return f->tLayer; }
inline KelBool KelH264SvcDecoderFrameGetConceal(const KelH264SvcDecoderFrame *f) { return f->conceal; }
inline KelInt32 KelH264SvcDecoderFrameGetMaxLayers(const KelH264SvcDecoderFrame *f) { return f->maxLayers; }
inline const KelH264SvcDecoderFrameResolution *KelH264SvcDecoderFrameGetLayerResolution(
    const KelH264SvcDecoderFrame *f, KelUint32 layer) {
    return &f->layerResolution[layer];
}
inline KelBool KelH264SvcDecoderFrameIsLayerResolutionPrecise(const KelH264SvcDecoderFrame *f, KelUint32 layer) {
    return f->layerResolutionPrecise[layer];
}
inline KelInt32 KelH264SvcDecoderFrameGetLayerFps(const KelH264SvcDecoderFrame *f, KelUint32 layer) {
    return f->layerFps[layer];
}
inline KelBool KelH264SvcDecoderFrameGetLayerConceal(const KelH264SvcDecoderFrame *f, KelUint32 layer) {
    return f->layerConceal[layer];
}
inline KelUint8 KelH264SvcDecoderFrameGetLayerQp(const KelH264SvcDecoderFrame *f, KelUint32 layer) {
    return f->layerQp[layer];
}

// Setters return true.
KelBool KelH264SvcDecoderFrameSetActiveLayers(KelH264SvcDecoderFrame *f, KelInt32 activeLayers);
KelBool KelH264SvcDecoderFrameSetTLayer(KelH264SvcDecoderFrame *f, KelInt32 tLayer);
KelBool KelH264SvcDecoderFrameSetConceal(KelH264SvcDecoderFrame *f, KelBool conceal);
KelBool KelH264SvcDecoderFrameSetMaxLayers(KelH264SvcDecoderFrame *f, KelInt32 maxLayers);
KelBool KelH264SvcDecoderFrameSetLayerResolution(KelH264SvcDecoderFrame *f, KelUint32 layer,
                                                 const KelH264SvcDecoderFrameResolution *resolution,
                                                 KelBool precise);
KelBool KelH264SvcDecoderFrameSetLayerFps(KelH264SvcDecoderFrame *f, KelUint32 layer, KelInt32 fps);
KelBool KelH264SvcDecoderFrameSetLayerConceal(KelH264SvcDecoderFrame *f, KelUint32 layer, KelBool conceal);
KelBool KelH264SvcDecoderFrameSetLayerQp(KelH264SvcDecoderFrame *f, KelUint32 layer, KelUint8 qp);

#endif
