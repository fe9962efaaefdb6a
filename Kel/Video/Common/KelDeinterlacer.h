// Motion-adaptive deinterlacer: compares each 16x16 luma block with the last
// output and rebuilds the even lines of changed (moving) blocks from the odd
// lines around them; static blocks and chroma pass unchanged.
#ifndef KEL_VIDEO_COMMON_KELDEINTERLACER_H
#define KEL_VIDEO_COMMON_KELDEINTERLACER_H

#include "Kel/Video/Common/KelYuv420.h"

struct KelDeinterlacer {
    KelInt current;  // stored picture holding the last output; -1: none
    KelYuv420Image pictures[2];
    KelUint8 maxChanged;
    KelUint16 blkThresh;
    KelUint8 threshBkg;
    KelUint8 threshNonBkg;
    KelUint32 maxSad;
    KelUint8 scratch[256];
};

KelDeinterlacer *KelDeinterlacerConstruct(KelDeinterlacer *deinterlacer, KelAllocator *allocator);
KelDeinterlacer *KelDeinterlacerConstructCopy(KelDeinterlacer *deinterlacer, const KelDeinterlacer *source);
KelDeinterlacer *KelDeinterlacerAssign(KelDeinterlacer *deinterlacer, const KelDeinterlacer *source);
void KelDeinterlacerDestruct(KelDeinterlacer *deinterlacer);
// Changes the image in place (after making it exclusive; a shared image
// that cannot be made exclusive passes through unchanged). Always true.
KelBool KelDeinterlacerDeinterlaceYuv420Image(KelDeinterlacer *deinterlacer, KelYuv420Image *image);

#endif
