/*
 * Keeps the settings of one temporal layer in a plain record, reached through free functions that
 * take it as their first argument. A record is constructed or copied first; after that setters and
 * getters may run in any order, as none depends on another's result. Motion settings sit in the
 * nested meCfg, which can be changed a field at a time, replaced whole, or edited through the
 * pointer that KelH264EncTLyrCfgGetMeCfg returns. There is no state outside the record and no
 * locking.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTLyrCfg.h"

// Sets every field, so the memory may hold anything before. The result is not defaultTLyrCfg,
// where both modes are 0, so the two starting points cannot be swapped.
KelH264EncTLyrCfg *KelH264EncTLyrCfgConstruct(KelH264EncTLyrCfg *t) {
    t->qpDelta = 0;
    t->iSkipMode = 2;
    t->iCodingMode = 1;
    KelH264MeCfgConstruct(&t->meCfg);
    return t;
}

// Needs no construction first, because the assignment stores all four fields without reading the
// target's own.
KelH264EncTLyrCfg *KelH264EncTLyrCfgConstructCopy(KelH264EncTLyrCfg *t, const KelH264EncTLyrCfg *source) {
    return KelH264EncTLyrCfgAssign(t, source);
}

// A field added to the record must be added here too, or copies will silently miss it; the copying
// constructor relies on this function as well.
KelH264EncTLyrCfg *KelH264EncTLyrCfgAssign(KelH264EncTLyrCfg *t, const KelH264EncTLyrCfg *source) {
    t->qpDelta = source->qpDelta;
    t->iSkipMode = source->iSkipMode;
    t->iCodingMode = source->iCodingMode;
    KelH264MeCfgAssign(&t->meCfg, &source->meCfg);
    return t;
}

// Nothing to release: the record holds plain values and owns no memory.
void KelH264EncTLyrCfgDestruct(KelH264EncTLyrCfg *) {}

namespace {

// Stores one field and reports success, the shape of every setter here.
template <typename Field, typename Value>
KelInt Store(Field &field, Value value) {
    // Plain assignment converts the value to the field's type, with no range check before it.
    field = value;
    return 0;
}

}  // namespace

KelInt KelH264EncTLyrCfgSetQpDelta(KelH264EncTLyrCfg *t, KelInt32 value) { return Store(t->qpDelta, value); }
KelInt KelH264EncTLyrCfgSetISkipMode(KelH264EncTLyrCfg *t, KelInt32 value) { return Store(t->iSkipMode, value); }
KelInt KelH264EncTLyrCfgSetICodingMode(KelH264EncTLyrCfg *t, KelInt32 value) { return Store(t->iCodingMode, value); }
KelInt32 KelH264EncTLyrCfgGetQpDelta(const KelH264EncTLyrCfg *t) { return t->qpDelta; }
KelInt32 KelH264EncTLyrCfgGetISkipMode(const KelH264EncTLyrCfg *t) { return t->iSkipMode; }
KelInt32 KelH264EncTLyrCfgGetICodingMode(const KelH264EncTLyrCfg *t) { return t->iCodingMode; }

// Replaces all motion settings at once, including those stored by the single setters below, so
// call it before them.
KelInt KelH264EncTLyrCfgSetMeCfg(KelH264EncTLyrCfg *t, const KelH264MeCfg *me) {
    KelH264MeCfgAssign(&t->meCfg, me);
    return 0;
}
// Points into the record itself: writes through it take effect at once, and it is good for as long
// as the record is.
KelH264MeCfg *KelH264EncTLyrCfgGetMeCfg(KelH264EncTLyrCfg *t) { return &t->meCfg; }

KelInt KelH264EncTLyrCfgMeCfgSetAccuracyMode(KelH264EncTLyrCfg *t, KelInt value) {
    return Store(t->meCfg.basic.accuracyMode, value);
}
// Sets both directions in one call; an unchanged one has to be passed again.
KelInt KelH264EncTLyrCfgMeCfgSetSearchRange(KelH264EncTLyrCfg *t, KelInt x, KelInt y) {
    t->meCfg.basic.searchRangeX = x;
    return Store(t->meCfg.basic.searchRangeY, y);
}
KelInt KelH264EncTLyrCfgMeCfgSetEarlyExitOn(KelH264EncTLyrCfg *t, KelBool value) {
    return Store(t->meCfg.basic.earlyExitOn, value);
}
KelInt KelH264EncTLyrCfgMeCfgSetEarlySkipOn(KelH264EncTLyrCfg *t, KelBool value) {
    return Store(t->meCfg.basic.earlySkipOn, value);
}
KelInt KelH264EncTLyrCfgMeCfgSetSearchBackgroundOn(KelH264EncTLyrCfg *t, KelBool value) {
    return Store(t->meCfg.basic.isSearchBackgroundOn, value);
}
KelInt KelH264EncTLyrCfgMeCfgSetCoeffZeroingOn(KelH264EncTLyrCfg *t, KelBool value) {
    return Store(t->meCfg.basic.isCoeffZeroingOn, value);
}
KelInt KelH264EncTLyrCfgMeCfgSetNonSqrBlkMode(KelH264EncTLyrCfg *t, KelInt value) {
    return Store(t->meCfg.basic.nonSqrBlkMode, value);
}
// The two partition switches lie directly in meCfg, not in its basic part like the settings above.
KelInt KelH264EncTLyrCfgMeCfgSet4x4(KelH264EncTLyrCfg *t, KelBool value) { return Store(t->meCfg.use4x4, value); }
KelInt KelH264EncTLyrCfgMeCfgSet8x8(KelH264EncTLyrCfg *t, KelBool value) { return Store(t->meCfg.use8x8, value); }
KelInt KelH264EncTLyrCfgMeCfgSetHmeParams(KelH264EncTLyrCfg *t, KelInt sparseX, KelInt sparseY, KelInt srX, KelInt srY,
                                          KelInt numLyrs) {
    // Filled by position, so the arguments must follow the field order of KelHMeCfg. The whole
    // group is replaced: passing 2, 2, 8, 8, 2 restores the values in defaultTLyrCfg.
    t->meCfg.hme = KelHMeCfg{sparseX, sparseY, srX, srY, numLyrs};
    return 0;
}
KelInt KelH264EncTLyrCfgMeCfgGetAccuracyMode(const KelH264EncTLyrCfg *t) { return t->meCfg.basic.accuracyMode; }
KelInt KelH264EncTLyrCfgMeCfgGetSearchRangeX(const KelH264EncTLyrCfg *t) { return t->meCfg.basic.searchRangeX; }
KelInt KelH264EncTLyrCfgMeCfgGetSearchRangeY(const KelH264EncTLyrCfg *t) { return t->meCfg.basic.searchRangeY; }
// The getters return the stored value as it is, including one out of range that a setter let
// through.
KelBool KelH264EncTLyrCfgMeCfgIsEarlyExitOn(const KelH264EncTLyrCfg *t) { return t->meCfg.basic.earlyExitOn; }
KelInt KelH264EncTLyrCfgMeCfgGetNonSqrBlkMode(const KelH264EncTLyrCfg *t) { return t->meCfg.basic.nonSqrBlkMode; }
KelBool KelH264EncTLyrCfgMeCfgIs4x4(const KelH264EncTLyrCfg *t) { return t->meCfg.use4x4; }
KelBool KelH264EncTLyrCfgMeCfgIs8x8(const KelH264EncTLyrCfg *t) { return t->meCfg.use8x8; }
KelBool KelH264EncTLyrCfgMeCfgIsEarlySkipOn(const KelH264EncTLyrCfg *t) { return t->meCfg.basic.earlySkipOn; }
KelBool KelH264EncTLyrCfgMeCfgIsSearchBackgroundOn(const KelH264EncTLyrCfg *t) {
    return t->meCfg.basic.isSearchBackgroundOn;
}
KelBool KelH264EncTLyrCfgMeCfgIsCoeffZeroingOn(const KelH264EncTLyrCfg *t) { return t->meCfg.basic.isCoeffZeroingOn; }
KelInt KelH264EncTLyrCfgMeCfgGetHmeSparseX(const KelH264EncTLyrCfg *t) { return t->meCfg.hme.sparseX; }
KelInt KelH264EncTLyrCfgMeCfgGetHmeSparseY(const KelH264EncTLyrCfg *t) { return t->meCfg.hme.sparseY; }
KelInt KelH264EncTLyrCfgMeCfgGetHmeSrX(const KelH264EncTLyrCfg *t) { return t->meCfg.hme.srX; }
KelInt KelH264EncTLyrCfgMeCfgGetHmeSrY(const KelH264EncTLyrCfg *t) { return t->meCfg.hme.srY; }
KelInt KelH264EncTLyrCfgMeCfgGetHmeNumLyrs(const KelH264EncTLyrCfg *t) { return t->meCfg.hme.hmeNumLyrs; }
