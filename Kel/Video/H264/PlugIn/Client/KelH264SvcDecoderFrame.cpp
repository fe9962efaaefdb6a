/*
 * Fills and copies a plain record of layer facts for one video frame. Construct clears the record
 * and sets the frame-wide values, then the setters fill in the maximum layer count and the
 * per-layer arrays one index at a time. Nothing is allocated, so copies are plain structure
 * assignments and the setters have no way to fail.
 */
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderFrame.h"

KelH264SvcDecoderFrame *KelH264SvcDecoderFrameConstruct(KelH264SvcDecoderFrame *frame, KelInt32 activeLayers,
                                                        KelInt32 tLayer, KelBool conceal, KelAllocator *allocator) {
    *frame = KelH264SvcDecoderFrame{};
    // Must follow the clearing above, which would otherwise wipe it. The pointer is only
    // remembered; no memory is taken from it here.
    frame->allocator = allocator;
    frame->activeLayers = activeLayers;
    frame->tLayer = tLayer;
    frame->conceal = conceal;
    return frame;
}

// Overwrites the target without reading it, so raw memory will do. The per-layer arrays are
// duplicated, while the allocator pointer is shared with the source.
KelH264SvcDecoderFrame *KelH264SvcDecoderFrameConstructCopy(KelH264SvcDecoderFrame *frame,
                                                            const KelH264SvcDecoderFrame *other) {
    *frame = *other;
    return frame;
}

KelH264SvcDecoderFrame *KelH264SvcDecoderFrameAssign(KelH264SvcDecoderFrame *frame,
                                                     const KelH264SvcDecoderFrame *other) {
    *frame = *other;
    return frame;
}

KelBool KelH264SvcDecoderFrameSetActiveLayers(KelH264SvcDecoderFrame *f, KelInt32 activeLayers) {
    f->activeLayers = activeLayers;
    return true;
}
KelBool KelH264SvcDecoderFrameSetTLayer(KelH264SvcDecoderFrame *f, KelInt32 tLayer) {
    f->tLayer = tLayer;
    return true;
}
KelBool KelH264SvcDecoderFrameSetConceal(KelH264SvcDecoderFrame *f, KelBool conceal) {
    f->conceal = conceal;
    return true;
}
KelBool KelH264SvcDecoderFrameSetMaxLayers(KelH264SvcDecoderFrame *f, KelInt32 maxLayers) {
    f->maxLayers = maxLayers;
    return true;
}
KelBool KelH264SvcDecoderFrameSetLayerResolution(KelH264SvcDecoderFrame *f, KelUint32 layer,
                                                 const KelH264SvcDecoderFrameResolution *resolution,
                                                 KelBool precise) {
    // Stored by value, so the caller's resolution may be a temporary. The layer is used as an
    // index unchecked: 7 is the last valid one.
    f->layerResolution[layer] = *resolution;
    f->layerResolutionPrecise[layer] = precise;
    return true;
}
KelBool KelH264SvcDecoderFrameSetLayerFps(KelH264SvcDecoderFrame *f, KelUint32 layer, KelInt32 fps) {
    f->layerFps[layer] = fps;
    return true;
}
KelBool KelH264SvcDecoderFrameSetLayerConceal(KelH264SvcDecoderFrame *f, KelUint32 layer, KelBool conceal) {
    f->layerConceal[layer] = conceal;
    return true;
}
KelBool KelH264SvcDecoderFrameSetLayerQp(KelH264SvcDecoderFrame *f, KelUint32 layer, KelUint8 qp) {
    f->layerQp[layer] = qp;
    return true;
}
