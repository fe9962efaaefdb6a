/*
 * Gives the portable one-pass crosses, one per block size: each fills sad[0..3] with the SADs
 * against the four blocks of n, then sad[4..7] with those against their averages with c, so a
 * single call serves both refinement steps.
 */
#include "Kel/Video/H264/Codec/Encoder/KelH264MeSubPelCross.h"

#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264QPel.h"

KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross16x16_C_) {
    KelSAD16x16x4Blk_C_(org, orgPitch, n, refPitch, sad);
    KelSADAvg16x16x4Blk_C_(org, orgPitch, c, n, refPitch, sad + 4);
}

KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross16x8_C_) {
    KelSAD16x8x4Blk_C_(org, orgPitch, n, refPitch, sad);
    KelSADAvg16x8x4Blk_C_(org, orgPitch, c, n, refPitch, sad + 4);
}

KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross8x16_C_) {
    KelSAD8x16x4Blk_C_(org, orgPitch, n, refPitch, sad);
    KelSADAvg8x16x4Blk_C_(org, orgPitch, c, n, refPitch, sad + 4);
}

KEL_DECLARE_SUBPEL_CROSS(KelMESubPelCross8x8_C_) {
    KelSAD8x8x4Blk_C_(org, orgPitch, n, refPitch, sad);
    KelSADAvg8x8x4Blk_C_(org, orgPitch, c, n, refPitch, sad + 4);
}
