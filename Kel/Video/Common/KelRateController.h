// Rate-controller settings of one encoder layer.
#ifndef KEL_VIDEO_COMMON_KELRATECONTROLLER_H
#define KEL_VIDEO_COMMON_KELRATECONTROLLER_H

#include "Kel/Utils/KelTypes.h"

struct KelRateController {
    KelInt method;  // 0 fixed QP, 1 normal rate control, 2 driven by hierarchical motion estimation
    KelUint qpInit;
    KelUint qpMin;
    KelUint qpMax;
    KelBool automaticMinMaxQpControl;
    KelBool atbaOn;  // adaptive temporal bit allocation
    KelInt tlBitAllocationPercent[4];
    KelInt atbaMaxTl0Percentage;
    KelInt bitRateRatio;
    KelUint qpCeiling;  // KelRateControllerSetQp refuses QPs above it
    KelInt maxTargetLayerRate;
};

// Defaults: method 2, QP 40 in 15..37, ATBA on with 60/60/20/10 percent.
KelRateController *KelRateControllerConstruct(KelRateController *rc, KelUint qpCeiling);
// The H.263 settings: method 1, QP 25 in 2..25; other fields as the defaults.
KelRateController *KelRateControllerH263Construct(KelRateController *rc, KelUint qpCeiling);
KelRateController *KelRateControllerConstructCopy(KelRateController *rc, const KelRateController *source);
KelRateController *KelRateControllerAssign(KelRateController *rc, const KelRateController *source);
void KelRateControllerDestruct(KelRateController *rc);

KelInt KelRateControllerGetMethod(const KelRateController *rc);
KelInt KelRateControllerSetMethod(KelRateController *rc, KelInt method);
// The same field as the method.
KelInt KelRateControllerGetMode(const KelRateController *rc);
KelInt KelRateControllerSetMode(KelRateController *rc, KelInt mode);
KelUint KelRateControllerGetQpInit(const KelRateController *rc);
KelUint KelRateControllerGetQpMin(const KelRateController *rc);
KelUint KelRateControllerGetQpMax(const KelRateController *rc);
// 2 without any change when a QP is above the ceiling or min > max; else 0.
KelInt KelRateControllerSetQp(KelRateController *rc, KelUint qpInit, KelUint qpMin, KelUint qpMax);
KelInt KelRateControllerGetAtbaMaxTl0Percentage(const KelRateController *rc);
KelInt KelRateControllerSetAtbaMaxTl0Percentage(KelRateController *rc, KelInt value);
KelInt KelRateControllerGetBitRateRatio(const KelRateController *rc);
KelInt KelRateControllerSetBitRateRatio(KelRateController *rc, KelInt value);
KelInt KelRateControllerGetMaxTargetLayerRate(const KelRateController *rc);
KelInt KelRateControllerSetMaxTargetLayerRate(KelRateController *rc, KelInt value);
KelBool KelRateControllerGetAutomaticMinMaxQpControl(const KelRateController *rc);
KelInt KelRateControllerSetAutomaticMinMaxQpControl(KelRateController *rc, KelBool value);

#endif
