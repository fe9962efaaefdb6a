// Settings of one temporal layer of a spatial layer: its QP offset, intra
// skip and coding modes and motion estimation. Setters store without checks
// and return 0.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCTLYRCFG_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCTLYRCFG_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MeCfg.h"

// Must remain an aggregate with this field order: defaultTLyrCfg below is initialised by position,
// so a field inserted in the middle would shift its values.
struct KelH264EncTLyrCfg {
    // Signed, and 0 in both sets of defaults.
    KelInt32 qpDelta;
    KelInt32 iSkipMode;  // 0..4
    // 1 after KelH264EncTLyrCfgConstruct but 0 in defaultTLyrCfg.
    KelInt32 iCodingMode;
    // Held by value, so each temporal layer has motion settings of its own.
    KelH264MeCfg meCfg;
};

// The complete temporal-layer record that the operating modes copy: full-size
// hierarchical search within 16 x 16 at quarter-sample accuracy, both small
// partition sizes on.
inline constexpr KelH264EncTLyrCfg defaultTLyrCfg = {
    0, 0, 0, {{2, 2, 16, 16, false, 0, true, false, false}, {2, 2, 8, 8, 2}, true, true}};

// qpDelta 0, iSkipMode 2, iCodingMode 1, motion defaults.
KelH264EncTLyrCfg *KelH264EncTLyrCfgConstruct(KelH264EncTLyrCfg *t);
// The target may be raw memory; the source must be a filled record.
KelH264EncTLyrCfg *KelH264EncTLyrCfgConstructCopy(KelH264EncTLyrCfg *t, const KelH264EncTLyrCfg *source);
// Both pointers are dereferenced without a test, so neither may be null. Returns t.
KelH264EncTLyrCfg *KelH264EncTLyrCfgAssign(KelH264EncTLyrCfg *t, const KelH264EncTLyrCfg *source);
// Does nothing at present, and accepts any pointer.
void KelH264EncTLyrCfgDestruct(KelH264EncTLyrCfg *t);

KelInt KelH264EncTLyrCfgSetQpDelta(KelH264EncTLyrCfg *t, KelInt32 value);
// A value outside 0..4 is stored unchanged and still reported as 0, so the caller has to check the
// range.
KelInt KelH264EncTLyrCfgSetISkipMode(KelH264EncTLyrCfg *t, KelInt32 value);
KelInt KelH264EncTLyrCfgSetICodingMode(KelH264EncTLyrCfg *t, KelInt32 value);
KelInt32 KelH264EncTLyrCfgGetQpDelta(const KelH264EncTLyrCfg *t);
KelInt32 KelH264EncTLyrCfgGetISkipMode(const KelH264EncTLyrCfg *t);
KelInt32 KelH264EncTLyrCfgGetICodingMode(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgSetMeCfg(KelH264EncTLyrCfg *t, const KelH264MeCfg *me);
// Takes a non-const record because the result allows writing; it also reaches the fields that have
// no setter here, such as the search method.
KelH264MeCfg *KelH264EncTLyrCfgGetMeCfg(KelH264EncTLyrCfg *t);

// There is no setter of the search method here: the encoder-level control
// writes it.
KelInt KelH264EncTLyrCfgMeCfgSetAccuracyMode(KelH264EncTLyrCfg *t, KelInt value);
// Stores both ranges together, while reading them back takes the two separate getters below.
KelInt KelH264EncTLyrCfgMeCfgSetSearchRange(KelH264EncTLyrCfg *t, KelInt x, KelInt y);
KelInt KelH264EncTLyrCfgMeCfgSetEarlyExitOn(KelH264EncTLyrCfg *t, KelBool value);
KelInt KelH264EncTLyrCfgMeCfgSetEarlySkipOn(KelH264EncTLyrCfg *t, KelBool value);
KelInt KelH264EncTLyrCfgMeCfgSetSearchBackgroundOn(KelH264EncTLyrCfg *t, KelBool value);
KelInt KelH264EncTLyrCfgMeCfgSetCoeffZeroingOn(KelH264EncTLyrCfg *t, KelBool value);
KelInt KelH264EncTLyrCfgMeCfgSetNonSqrBlkMode(KelH264EncTLyrCfg *t, KelInt value);
// Independent of the 8x8 switch: setting either leaves the other as it was.
KelInt KelH264EncTLyrCfgMeCfgSet4x4(KelH264EncTLyrCfg *t, KelBool value);
KelInt KelH264EncTLyrCfgMeCfgSet8x8(KelH264EncTLyrCfg *t, KelBool value);
// The hierarchical search values have no single setters. To change one, read the other four with
// the getters below and pass all five again.
KelInt KelH264EncTLyrCfgMeCfgSetHmeParams(KelH264EncTLyrCfg *t, KelInt sparseX, KelInt sparseY, KelInt srX, KelInt srY,
                                          KelInt numLyrs);
// The getters take a const record and change nothing, so they can be used on defaultTLyrCfg too.
KelInt KelH264EncTLyrCfgMeCfgGetAccuracyMode(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgMeCfgGetSearchRangeX(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgMeCfgGetSearchRangeY(const KelH264EncTLyrCfg *t);
KelBool KelH264EncTLyrCfgMeCfgIsEarlyExitOn(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgMeCfgGetNonSqrBlkMode(const KelH264EncTLyrCfg *t);
KelBool KelH264EncTLyrCfgMeCfgIs4x4(const KelH264EncTLyrCfg *t);
KelBool KelH264EncTLyrCfgMeCfgIs8x8(const KelH264EncTLyrCfg *t);
KelBool KelH264EncTLyrCfgMeCfgIsEarlySkipOn(const KelH264EncTLyrCfg *t);
KelBool KelH264EncTLyrCfgMeCfgIsSearchBackgroundOn(const KelH264EncTLyrCfg *t);
KelBool KelH264EncTLyrCfgMeCfgIsCoeffZeroingOn(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgMeCfgGetHmeSparseX(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgMeCfgGetHmeSparseY(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgMeCfgGetHmeSrX(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgMeCfgGetHmeSrY(const KelH264EncTLyrCfg *t);
KelInt KelH264EncTLyrCfgMeCfgGetHmeNumLyrs(const KelH264EncTLyrCfg *t);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCTLYRCFG_H
