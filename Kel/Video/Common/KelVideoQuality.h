// Quality grades reported by the codec plug-ins, from the quantisation parameter.
#ifndef KEL_VIDEO_COMMON_KELVIDEOQUALITY_H
#define KEL_VIDEO_COMMON_KELVIDEOQUALITY_H

#include "Kel/Utils/KelTypes.h"

// 4 below QP 18, 3 for 18..22, 2 for 23..32, 1 from 33 on.
KelUint KelVideoQualityGetH264VideoQuality(KelUint qp);
// Always 0.
KelUint KelVideoQualityGetH263VideoQuality(KelUint qp);

#endif
