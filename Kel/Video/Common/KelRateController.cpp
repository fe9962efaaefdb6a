/*
 * Stores rate-control settings and checks QP changes against a ceiling. Construction fills the
 * whole struct, after which setters change single fields and getters read them back.
 * KelRateControllerSetQp is the one setter that can refuse; the others store what they get and
 * return 0.
 */
#include "Kel/Video/Common/KelRateController.h"

// The values follow the field order of the struct, so a field added in the middle must get its
// value at the same place in this list.
KelRateController *KelRateControllerConstruct(KelRateController *rc, KelUint qpCeiling) {
    *rc = KelRateController{2, 40, 15, 37, false, true, {60, 60, 20, 10}, 60, 0, qpCeiling, 0};
    return rc;
}

KelRateController *KelRateControllerH263Construct(KelRateController *rc, KelUint qpCeiling) {
    // Must come first, because it overwrites every field, including the four set below.
    KelRateControllerConstruct(rc, qpCeiling);
    rc->method = 1;
    rc->qpInit = 25;
    rc->qpMin = 2;
    rc->qpMax = 25;
    return rc;
}

KelRateController *KelRateControllerConstructCopy(KelRateController *rc, const KelRateController *source) {
    *rc = *source;
    return rc;
}

KelRateController *KelRateControllerAssign(KelRateController *rc, const KelRateController *source) {
    *rc = *source;
    return rc;
}

// The struct owns nothing, so plain assignment copies it fully and there is nothing to release.
void KelRateControllerDestruct(KelRateController *) {}

KelInt KelRateControllerGetMethod(const KelRateController *rc) { return rc->method; }
KelInt KelRateControllerSetMethod(KelRateController *rc, KelInt method) {
    rc->method = method;
    return 0;
}
KelInt KelRateControllerGetMode(const KelRateController *rc) { return rc->method; }
KelInt KelRateControllerSetMode(KelRateController *rc, KelInt mode) {
    rc->method = mode;
    return 0;
}
KelUint KelRateControllerGetQpInit(const KelRateController *rc) { return rc->qpInit; }
KelUint KelRateControllerGetQpMin(const KelRateController *rc) { return rc->qpMin; }
KelUint KelRateControllerGetQpMax(const KelRateController *rc) { return rc->qpMax; }

// All values are checked before the first store. qpInit is held only to the ceiling, not to
// qpMin..qpMax: with ceiling 51, (45, 20, 40) is accepted and (30, 41, 40) gets 2.
KelInt KelRateControllerSetQp(KelRateController *rc, KelUint qpInit, KelUint qpMin, KelUint qpMax) {
    if (qpInit > rc->qpCeiling || qpMin > rc->qpCeiling || qpMax > rc->qpCeiling || qpMin > qpMax) {
        return 2;
    }
    rc->qpInit = qpInit;
    rc->qpMin = qpMin;
    rc->qpMax = qpMax;
    return 0;
}

KelInt KelRateControllerGetAtbaMaxTl0Percentage(const KelRateController *rc) { return rc->atbaMaxTl0Percentage; }
KelInt KelRateControllerSetAtbaMaxTl0Percentage(KelRateController *rc, KelInt value) {
    rc->atbaMaxTl0Percentage = value;
    return 0;
}
KelInt KelRateControllerGetBitRateRatio(const KelRateController *rc) { return rc->bitRateRatio; }
KelInt KelRateControllerSetBitRateRatio(KelRateController *rc, KelInt value) {
    rc->bitRateRatio = value;
    return 0;
}
KelInt KelRateControllerGetMaxTargetLayerRate(const KelRateController *rc) { return rc->maxTargetLayerRate; }
KelInt KelRateControllerSetMaxTargetLayerRate(KelRateController *rc, KelInt value) {
    rc->maxTargetLayerRate = value;
    return 0;
}
KelBool KelRateControllerGetAutomaticMinMaxQpControl(const KelRateController *rc) {
    return rc->automaticMinMaxQpControl;
}
// Only the flag changes; qpMin and qpMax keep their values.
KelInt KelRateControllerSetAutomaticMinMaxQpControl(KelRateController *rc, KelBool value) {
    rc->automaticMinMaxQpControl = value;
    return 0;
}
