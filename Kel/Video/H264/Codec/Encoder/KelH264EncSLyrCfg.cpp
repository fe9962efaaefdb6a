/*
 * Fills, copies, checks and reads the settings record of one spatial layer. A record has to go
 * through a constructor first; the setters then change one value at a time, and those with a
 * limited range report a status and leave the record as it was when they refuse. Constructors and
 * assignment test for null records, while setters and getters use s unchecked. The quality and
 * temporal layer records are embedded, so copying goes through their own Assign functions and the
 * layer getters return pointers into the record.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrCfg.h"

#include "Kel/Video/H264/Common/KelH264Status.h"

namespace {

// Per temporal layer of a default spatial layer: intra skip mode, search
// accuracy and search range (square). The pre-search range is 4 x 4 for all.
struct TLyrDefault {
    KelInt32 iSkipMode;
    KelInt accuracyMode;
    KelInt searchRange;
};
// Row i belongs to tLyrCfg[i]. Raising kelH264EncMaxTLyrs needs new rows here, since missing ones
// would be zero-filled and give a search range of 0.
constexpr TLyrDefault tLyrDefaults[kelH264EncMaxTLyrs] = {{1, 2, 16}, {1, 2, 16}, {2, 2, 8}, {2, 1, 8}};

}  // namespace

KelH264EncSLyrCfg *KelH264EncSLyrCfgConstructDefault(KelH264EncSLyrCfg *s) {
    if (!s) return nullptr;
    s->sMode = 1;
    s->numQLyrs = 1;
    s->tMode = 4;
    s->transformSelection = 0;
    for (KelH264EncQLyrCfg &q : s->qLyrCfg) KelH264EncQLyrCfgConstruct(&q);
    for (KelUint32 i = 0; i < kelH264EncMaxTLyrs; i++) {
        KelH264EncTLyrCfg &t = s->tLyrCfg[i];
        // Runs before the assignments below so that this layer's defaults have the last word over
        // whatever it sets.
        KelH264EncTLyrCfgConstruct(&t);
        t.qpDelta = 0;
        t.iSkipMode = tLyrDefaults[i].iSkipMode;
        t.iCodingMode = 1;
        t.meCfg.basic.accuracyMode = tLyrDefaults[i].accuracyMode;
        t.meCfg.basic.searchRangeX = tLyrDefaults[i].searchRange;
        t.meCfg.basic.searchRangeY = tLyrDefaults[i].searchRange;
        t.meCfg.hme.srX = 4;
        t.meCfg.hme.srY = 4;
    }
    s->preprocess = 1;
    return s;
}

KelH264EncSLyrCfg *KelH264EncSLyrCfgConstruct(KelH264EncSLyrCfg *s, KelUint32 sMode) {
    if (!KelH264EncSLyrCfgConstructDefault(s)) return nullptr;
    // An unsupported mode does not fail the construction: sMode 2 returns s with mode 1 in place,
    // whereas KelH264EncSLyrCfgSetSMode would report it.
    if (sMode == 1) s->sMode = sMode;
    return s;
}

KelH264EncSLyrCfg *KelH264EncSLyrCfgConstructCopy(KelH264EncSLyrCfg *s, const KelH264EncSLyrCfg *source) {
    return KelH264EncSLyrCfgAssign(s, source);
}

KelH264EncSLyrCfg *KelH264EncSLyrCfgAssign(KelH264EncSLyrCfg *s, const KelH264EncSLyrCfg *source) {
    // Tested before the first write, so a refused copy leaves s untouched.
    if (!s || !source) return nullptr;
    s->sMode = source->sMode;
    s->numQLyrs = source->numQLyrs;
    s->tMode = source->tMode;
    s->transformSelection = source->transformSelection;
    // Every slot is copied, not just the first numQLyrs, so raising the count later finds the
    // source's settings in the second slot.
    for (KelUint32 i = 0; i < kelH264EncMaxQLyrs; i++) KelH264EncQLyrCfgAssign(&s->qLyrCfg[i], &source->qLyrCfg[i]);
    for (KelUint32 i = 0; i < kelH264EncMaxTLyrs; i++) KelH264EncTLyrCfgAssign(&s->tLyrCfg[i], &source->tLyrCfg[i]);
    s->preprocess = source->preprocess;
    return s;
}

// The layer records are held by value, so there is no storage of this record's own to release.
void KelH264EncSLyrCfgDestruct(KelH264EncSLyrCfg *) {}

KelInt KelH264EncSLyrCfgSetSMode(KelH264EncSLyrCfg *s, KelUint32 sMode) {
    if (sMode != 1) return KEL_H264_STATUS_InvalidValue;
    s->sMode = sMode;
    return 0;
}

KelInt KelH264EncSLyrCfgSetNumQLyrs(KelH264EncSLyrCfg *s, KelUint8 numQLyrs) {
    if (numQLyrs > kelH264EncMaxQLyrs) return KEL_H264_STATUS_InvalidValue;
    s->numQLyrs = numQLyrs;
    return 0;
}

KelInt KelH264EncSLyrCfgSetTMode(KelH264EncSLyrCfg *s, KelUint32 tMode) {
    if (tMode > 4) return KEL_H264_STATUS_InvalidValue;
    s->tMode = tMode;
    return 0;
}

// Keeps the same mode as the default constructor, 4, which gives four temporal layers.
KelInt KelH264EncSLyrCfgSetTModeDefault(KelH264EncSLyrCfg *s) { return KelH264EncSLyrCfgSetTMode(s, 4); }

// Rules above 3 have no coding behaviour behind them, so they are refused
// rather than stored for the macroblock coder to meet.
KelInt KelH264EncSLyrCfgSetTransformSelection(KelH264EncSLyrCfg *s, KelInt32 value) {
    if (value < 0 || value > 3) return KEL_H264_STATUS_InvalidValue;
    s->transformSelection = value;
    return 0;
}

KelInt KelH264EncSLyrCfgSetPreprocess(KelH264EncSLyrCfg *s, KelInt32 value) {
    s->preprocess = value;
    return 0;
}

// The index is tested before the pointer, so a bad index with a null q reports InvalidQLyr.
KelInt KelH264EncSLyrCfgSetEncQLyrCfg(KelH264EncSLyrCfg *s, KelUint32 index, const KelH264EncQLyrCfg *q) {
    if (index >= kelH264EncMaxQLyrs) return KEL_H264_STATUS_InvalidQLyr;
    if (!q) return KEL_H264_STATUS_InvalidValue;
    KelH264EncQLyrCfgAssign(&s->qLyrCfg[index], q);
    return 0;
}

KelInt KelH264EncSLyrCfgSetEncTLyrCfg(KelH264EncSLyrCfg *s, KelUint32 index, const KelH264EncTLyrCfg *t) {
    if (index >= kelH264EncMaxTLyrs) return KEL_H264_STATUS_InvalidTLyr;
    KelH264EncTLyrCfgAssign(&s->tLyrCfg[index], t);
    return 0;
}

KelInt KelH264EncSLyrCfgSetMaxTargetLayerRate(KelH264EncSLyrCfg *s, KelInt value) {
    // The rate is kept in quality layer 0 alone, whatever numQLyrs says, and the status returned
    // is the rate controller's.
    return KelRateControllerSetMaxTargetLayerRate(&s->qLyrCfg[0].rateController, value);
}

KelInt KelH264EncSLyrCfgGetMaxTargetLayerRate(const KelH264EncSLyrCfg *s) {
    return KelRateControllerGetMaxTargetLayerRate(&s->qLyrCfg[0].rateController);
}

KelUint32 KelH264EncSLyrCfgGetNumTLyrs(const KelH264EncSLyrCfg *s) {
    // The upper test matters for records whose tMode was written directly instead of through the
    // setter: a tMode of 7 counts as 0 layers.
    return s->tMode >= 1 && s->tMode <= 4 ? s->tMode : 0;
}

KelUint32 KelH264EncSLyrCfgGetSMode(const KelH264EncSLyrCfg *s) { return s->sMode; }
KelUint8 KelH264EncSLyrCfgGetNumQLyrs(const KelH264EncSLyrCfg *s) { return s->numQLyrs; }
KelUint32 KelH264EncSLyrCfgGetTMode(const KelH264EncSLyrCfg *s) { return s->tMode; }
KelInt32 KelH264EncSLyrCfgGetTransformSelection(const KelH264EncSLyrCfg *s) { return s->transformSelection; }
KelInt32 KelH264EncSLyrCfgGetPreprocess(const KelH264EncSLyrCfg *s) { return s->preprocess; }
KelH264EncQLyrCfg *KelH264EncSLyrCfgGetEncQLyrCfg(KelH264EncSLyrCfg *s, KelUint32 index) {
    // Writes through this pointer change s itself and pass by the setter's index and null tests.
    return &s->qLyrCfg[index];
}
KelH264EncTLyrCfg *KelH264EncSLyrCfgGetEncTLyrCfg(KelH264EncSLyrCfg *s, KelUint32 index) {
    return &s->tLyrCfg[index];
}
