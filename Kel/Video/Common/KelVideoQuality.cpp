/*
 * Grades a quantiser by rising thresholds, the first match winning; the H.263 grade ignores it.
 */
#include "Kel/Video/Common/KelVideoQuality.h"

KelUint KelVideoQualityGetH264VideoQuality(KelUint qp) {
    if (qp < 18) {
        return 4;
    }
    if (qp <= 22) {
        return 3;
    }
    if (qp <= 32) {
        return 2;
    }
    return 1;
}

KelUint KelVideoQualityGetH263VideoQuality(KelUint) { return 0; }
