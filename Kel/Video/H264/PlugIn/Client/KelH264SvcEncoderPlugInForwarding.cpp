// The encoder plug-in's setters and getters that forward to the encoder: a
// setter is true when the encoder took the value (status 0). The encoder
// refuses layers outside spatial 0-2, temporal 0-3 and quality 0.
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

namespace {

// The encoder is embedded in the plug-in, so the pointer is valid exactly as long as the plug-in
// is and must not be freed on its own.
KelH264Encoder *Enc(KelH264SvcEncoderPlugIn *p) { return &p->encoder; }

}  // namespace

// A second entry to the switch behind SetTFilterOn; the last call through either one wins.
KelBool KelH264SvcEncoderPlugInSetTemporalFilter(KelH264SvcEncoderPlugIn *p, KelBool on) {
    return KelH264EncoderTFilterSetOn(Enc(p), on) == 0;
}
KelBool KelH264SvcEncoderPlugInSetEfficientEnhLyrCoding(KelH264SvcEncoderPlugIn *p, KelInt32 value) {
    return KelH264EncoderSetEfficientEnhLyrCoding(Enc(p), value) == 0;
}
KelInt32 KelH264SvcEncoderPlugInGetEfficientEnhLyrCoding(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetEfficientEnhLyrCoding(Enc(p));
}
KelBool KelH264SvcEncoderPlugInSetGdLowestTemporalLevel(KelH264SvcEncoderPlugIn *p, KelUint32 level) {
    return KelH264EncoderSetGdLowestTemporalLevel(Enc(p), level) == 0;
}
// Index and QP are passed on as given, here and in the next three setters. No range check happens
// on this side, so a false result is the only sign of a refused value.
KelBool KelH264SvcEncoderPlugInSetGdDropOneLevelQpThresh(KelH264SvcEncoderPlugIn *p, KelUint32 index, KelInt32 qp) {
    return KelH264EncoderSetGdDropOneLevelQpThresh_(Enc(p), index, qp) == 0;
}
KelBool KelH264SvcEncoderPlugInSetGdDropTwoLevelsQpThresh(KelH264SvcEncoderPlugIn *p, KelUint32 index, KelInt32 qp) {
    return KelH264EncoderSetGdDropTwoLevelsQpThresh_(Enc(p), index, qp) == 0;
}
KelBool KelH264SvcEncoderPlugInSetGdQpLowerThresh(KelH264SvcEncoderPlugIn *p, KelUint32 index, KelInt32 qp) {
    return KelH264EncoderSetGdQpLowerThresh_(Enc(p), index, qp) == 0;
}
KelBool KelH264SvcEncoderPlugInSetRcAtbaTl0MaxRatio(KelH264SvcEncoderPlugIn *p, KelUint32 index, KelUint32 ratio) {
    return KelH264EncoderSetRcAtbaTl0MaxRatio_(Enc(p), index, ratio) == 0;
}
KelUint32 KelH264SvcEncoderPlugInGetInputWidth(KelH264SvcEncoderPlugIn *p) { return KelH264EncoderGetWidth(Enc(p)); }
KelUint32 KelH264SvcEncoderPlugInGetInputHeight(KelH264SvcEncoderPlugIn *p) { return KelH264EncoderGetHeight(Enc(p)); }
void KelH264SvcEncoderPlugInGetPixelAspectRatio(KelH264SvcEncoderPlugIn *p, KelUint16 *width, KelUint16 *height) {
    // The ratio is read out of a full configuration, so a temporary one is constructed, filled by
    // the encoder, queried and destructed. It must be constructed before the encoder writes into
    // it, and destructed last so that whatever it holds is released.
    KelH264EncCfg cfg;
    KelH264EncCfgConstructDefault(&cfg);
    KelH264EncoderGetEncCfg(Enc(p), &cfg);
    KelH264EncCfgGetSar(&cfg, width, height);
    KelH264EncCfgDestruct(&cfg);
}
// Goes through the generic slot and so shares its rule: 0 while the input tracker shows no current
// rate, otherwise the encoder's frame rate.
KelUint32 KelH264SvcEncoderPlugInGetInputFps(KelH264SvcEncoderPlugIn *p) {
    return KelH264SvcEncoderPlugInGetInputFrameRate(&p->base);
}
// Addresses a spatial layer as a whole by fixing the quality layer at 0, the only one the encoder
// accepts. The two getters below fix it likewise, so they read back what was set here.
KelBool KelH264SvcEncoderPlugInSpatialSetQp(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 qpMin,
                                            KelUint32 qpMax) {
    return KelH264SvcEncoderPlugInSetQp(p, sLyr, 0, qpMin, qpMax);
}
KelUint32 KelH264SvcEncoderPlugInSpatialGetQpMin(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr) {
    return KelH264EncoderGetQpMin(Enc(p), sLyr, 0);
}
KelUint32 KelH264SvcEncoderPlugInSpatialGetQpMax(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr) {
    return KelH264EncoderGetQpMax(Enc(p), sLyr, 0);
}
KelUint32 KelH264SvcEncoderPlugInGetQpMin(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 qLyr) {
    return KelH264EncoderGetQpMin(Enc(p), sLyr, qLyr);
}
KelUint32 KelH264SvcEncoderPlugInGetQpMax(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 qLyr) {
    return KelH264EncoderGetQpMax(Enc(p), sLyr, qLyr);
}
KelBool KelH264SvcEncoderPlugInSetMultiRefFrames(KelH264SvcEncoderPlugIn *p, KelBool on) {
    return KelH264EncoderSetMultiRefFrames(Enc(p), on) == 0;
}
KelBool KelH264SvcEncoderPlugInGetMultiRefFrames(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderIsMultiRefFrames(Enc(p));
}
KelBool KelH264SvcEncoderPlugInSetBkgDetectionThresh(KelH264SvcEncoderPlugIn *p, KelUint32 threshold) {
    // The encoder sets all four background limits in one call, while this setter changes only the
    // luma SAD limit. The other three are read from the current filter and handed back unchanged:
    // with a changed-luma limit of 10, a threshold of 500 is sent as 500, 10 and the two present
    // chroma limits.
    const KelTFilter *t = KelH264EncoderGetTFilter(Enc(p));
    return KelH264EncoderTFilterSetBkgRequirement(Enc(p), threshold, t->bkgMaxChangedLuma, t->bkgMaxChangedCb,
                                                  t->bkgMaxChangedCr) == 0;
}
// Reads the one field that the setter above replaces, so an accepted threshold comes back as it
// was given.
KelUint32 KelH264SvcEncoderPlugInGetBkgDetectionThresh(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetTFilter(Enc(p))->bkgMaxSadLuma;
}
KelBool KelH264SvcEncoderPlugInSetBkgRefresh(KelH264SvcEncoderPlugIn *p, KelUint32 minQp, KelUint32 qpStep) {
    // The minimum QP goes first, and the step is tried only if that was accepted. When the step is
    // refused the result is false, but the new minimum QP stays in force.
    return KelH264EncoderSetBkgRefreshMinQp(Enc(p), minQp) == 0 && KelH264EncoderSetBkgRefreshQpStep(Enc(p), qpStep) == 0;
}
KelUint32 KelH264SvcEncoderPlugInGetBkgRefreshMinQp(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetBkgRefreshMinQp(Enc(p));
}
KelUint32 KelH264SvcEncoderPlugInGetBkgRefreshQpStep(KelH264SvcEncoderPlugIn *p) {
    return KelH264EncoderGetBkgRefreshQpStep(Enc(p));
}
// This and the following temporal setters address one temporal layer within one spatial layer, so
// a setting meant for a whole stream has to be repeated for each pair.
KelBool KelH264SvcEncoderPlugInTemporalSetIntraSkipMode(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr,
                                                        KelInt32 mode) {
    return KelH264EncoderSetISkipMode(Enc(p), sLyr, tLyr, mode) == 0;
}
KelInt32 KelH264SvcEncoderPlugInTemporalGetIntraSkipMode(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr) {
    return KelH264EncoderGetISkipMode(Enc(p), sLyr, tLyr);
}
KelBool KelH264SvcEncoderPlugInTemporalSetIntra4x4(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr,
                                                   KelBool on) {
    // The switch is mapped to two of the encoder's coding modes: on is 0, off is 3.
    return KelH264EncoderSetICodingMode(Enc(p), sLyr, tLyr, on ? 0 : 3) == 0;
}
KelBool KelH264SvcEncoderPlugInTemporalGetIntra4x4(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr) {
    // Only mode 0 counts as on. Any other mode, not just the 3 written by the setter, reads as
    // false.
    return KelH264EncoderGetICodingMode(Enc(p), sLyr, tLyr) == 0;
}
KelBool KelH264SvcEncoderPlugInTemporalSetSearchAccuracy(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr,
                                                         KelInt32 accuracy) {
    return KelH264EncoderMeCfgSetAccuracyMode(Enc(p), sLyr, tLyr, accuracy) == 0;
}
KelInt32 KelH264SvcEncoderPlugInTemporalGetSearchAccuracy(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr) {
    return KelH264EncoderMeCfgGetAccuracyMode(Enc(p), sLyr, tLyr);
}
KelBool KelH264SvcEncoderPlugInTemporalSetSearchRange(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr,
                                                      KelInt32 range) {
    // One value serves for both the horizontal and the vertical range.
    return KelH264EncoderMeCfgSetSearchRange(Enc(p), sLyr, tLyr, range, range) == 0;
}
KelInt32 KelH264SvcEncoderPlugInTemporalGetSearchRange(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr) {
    // Reading X alone is enough after the setter above, which keeps both directions equal.
    return KelH264EncoderMeCfgGetSearchRangeX(Enc(p), sLyr, tLyr);
}
KelBool KelH264SvcEncoderPlugInTemporalSetSquareBlockMode(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr,
                                                          KelBool on) {
    // On is sent as mode 0 and off as mode 2. The getter compares with 0, so every other mode
    // reads as off.
    return KelH264EncoderMeCfgSetNonSqrBlkMode(Enc(p), sLyr, tLyr, on ? 0 : 2) == 0;
}
KelBool KelH264SvcEncoderPlugInTemporalGetSquareBlockMode(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr) {
    return KelH264EncoderMeCfgGetNonSqrBlkMode(Enc(p), sLyr, tLyr) == 0;
}
// Here the encoder takes the boolean itself, so no mode mapping is needed in either direction.
KelBool KelH264SvcEncoderPlugInTemporalSetInter4x4(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr,
                                                   KelBool on) {
    return KelH264EncoderMeCfgSet4x4(Enc(p), sLyr, tLyr, on) == 0;
}
KelBool KelH264SvcEncoderPlugInTemporalGetInter4x4(KelH264SvcEncoderPlugIn *p, KelUint32 sLyr, KelUint32 tLyr) {
    return KelH264EncoderMeCfgIs4x4(Enc(p), sLyr, tLyr);
}
// The caller provides the array and the configurations it points to. The pointers are const, so
// the encoder can fill the configurations but not replace them. There is no status to report,
// hence the constant true.
KelBool KelH264SvcEncoderPlugInGetSLyrCfg(KelH264SvcEncoderPlugIn *p, KelH264EncSLyrCfg *const *sLyrCfgs) {
    KelH264EncoderGetEncSLyrCfgs(Enc(p), sLyrCfgs);
    return true;
}
// Needs no plug-in, since mode and profile alone select the result. The profile is passed as
// given, without the special handling of 4 and above in SetCpuProfile.
KelBool KelH264SvcEncoderPlugInGetCpuProfileCfg(KelInt32 encodingMode, KelUint32 profile,
                                                KelH264EncCpuProfileCfg *out) {
    return KelH264EncoderGetCpuProfileCfg(encodingMode, profile, out) == 0;
}
// Also needs no instance, and gives the same number as the generic version slot, there cast to
// unsigned. The next getter asks one particular encoder for its active version instead.
KelInt32 KelH264SvcEncoderPlugInGetCodecVersion(void) { return KelH264EncoderGetCodecVersion(); }
KelInt32 KelH264SvcEncoderPlugInGetActiveCodecVersion(KelH264SvcEncoderPlugIn *p) {
    // The plug-in must exist, because the next line forms the address of its embedded encoder.
    KEL_ASSERT(p != nullptr);
    return KelH264EncoderGetActiveCodecVersion(Enc(p));
}
