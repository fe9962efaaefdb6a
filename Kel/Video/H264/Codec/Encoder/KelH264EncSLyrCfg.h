// Settings of one spatial layer: spatial and temporal mode, quality layers,
// temporal layers, transform rule and pre-processing. The encoder keeps its
// own copy of up to three and writes their picture sizes itself.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLYRCFG_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLYRCFG_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncQLyrCfg.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTLyrCfg.h"

inline constexpr KelUint32 kelH264EncMaxQLyrs = 2;
inline constexpr KelUint32 kelH264EncMaxTLyrs = 4;

struct KelH264EncSLyrCfg {
    KelUint32 sMode;  // only 1 (twice the size of the layer below) exists
    KelUint8 numQLyrs;  // 0..2
    KelUint32 tMode;    // temporal layering mode 0..4
    KelInt32 transformSelection;  // 0..3; 1 codes the layer with the adaptive 8x8 transform
    KelH264EncQLyrCfg qLyrCfg[kelH264EncMaxQLyrs];
    KelH264EncTLyrCfg tLyrCfg[kelH264EncMaxTLyrs];
    // The layer's picture size in samples: written by the encoder into its own
    // copies only; no constructor sets them and assignment leaves them.
    KelUint32 width;
    KelUint32 height;
    KelInt32 preprocess;  // the layer's input goes through the pre-processing step
};

// sMode 1, one quality layer, tMode 4, transform rule 0, pre-processing on;
// temporal layers 0 and 1 search within 16 x 16 at quarter-sample accuracy,
// 2 within 8 x 8 and 3 within 8 x 8 at half-sample accuracy, every one with a
// 4 x 4 pre-search range; layers 0 and 1 skip intra mode 1, 2 and 3 mode 2.
// Null for a null record.
KelH264EncSLyrCfg *KelH264EncSLyrCfgConstructDefault(KelH264EncSLyrCfg *s);
// The defaults, then sMode when it is 1 (other values are ignored).
KelH264EncSLyrCfg *KelH264EncSLyrCfgConstruct(KelH264EncSLyrCfg *s, KelUint32 sMode);
// Null when either record is null; every field but width and height.
KelH264EncSLyrCfg *KelH264EncSLyrCfgConstructCopy(KelH264EncSLyrCfg *s, const KelH264EncSLyrCfg *source);
KelH264EncSLyrCfg *KelH264EncSLyrCfgAssign(KelH264EncSLyrCfg *s, const KelH264EncSLyrCfg *source);
void KelH264EncSLyrCfgDestruct(KelH264EncSLyrCfg *s);

// Status 1 (unchanged) outside the accepted values: sMode 1, numQLyrs 0..2,
// tMode 0..4, transformSelection 0..3.
KelInt KelH264EncSLyrCfgSetSMode(KelH264EncSLyrCfg *s, KelUint32 sMode);
KelInt KelH264EncSLyrCfgSetNumQLyrs(KelH264EncSLyrCfg *s, KelUint8 numQLyrs);
KelInt KelH264EncSLyrCfgSetTMode(KelH264EncSLyrCfg *s, KelUint32 tMode);
KelInt KelH264EncSLyrCfgSetTModeDefault(KelH264EncSLyrCfg *s);
KelInt KelH264EncSLyrCfgSetTransformSelection(KelH264EncSLyrCfg *s, KelInt32 value);
KelInt KelH264EncSLyrCfgSetPreprocess(KelH264EncSLyrCfg *s, KelInt32 value);
// Index above 1: status 7; null q: status 1.
KelInt KelH264EncSLyrCfgSetEncQLyrCfg(KelH264EncSLyrCfg *s, KelUint32 index, const KelH264EncQLyrCfg *q);
// Index above 3: status 8.
KelInt KelH264EncSLyrCfgSetEncTLyrCfg(KelH264EncSLyrCfg *s, KelUint32 index, const KelH264EncTLyrCfg *t);
// maxTargetLayerRate of quality layer 0's rate controller.
KelInt KelH264EncSLyrCfgSetMaxTargetLayerRate(KelH264EncSLyrCfg *s, KelInt value);
KelInt KelH264EncSLyrCfgGetMaxTargetLayerRate(const KelH264EncSLyrCfg *s);
// tMode when it is 1..4, else 0 (mode 0 too).
KelUint32 KelH264EncSLyrCfgGetNumTLyrs(const KelH264EncSLyrCfg *s);
KelUint32 KelH264EncSLyrCfgGetSMode(const KelH264EncSLyrCfg *s);
KelUint8 KelH264EncSLyrCfgGetNumQLyrs(const KelH264EncSLyrCfg *s);
KelUint32 KelH264EncSLyrCfgGetTMode(const KelH264EncSLyrCfg *s);
KelInt32 KelH264EncSLyrCfgGetTransformSelection(const KelH264EncSLyrCfg *s);
KelInt32 KelH264EncSLyrCfgGetPreprocess(const KelH264EncSLyrCfg *s);
// The embedded records; the index is the caller's to keep in range.
KelH264EncQLyrCfg *KelH264EncSLyrCfgGetEncQLyrCfg(KelH264EncSLyrCfg *s, KelUint32 index);
KelH264EncTLyrCfg *KelH264EncSLyrCfgGetEncTLyrCfg(KelH264EncSLyrCfg *s, KelUint32 index);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLYRCFG_H
