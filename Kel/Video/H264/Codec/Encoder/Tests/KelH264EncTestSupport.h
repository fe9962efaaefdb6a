// Shared by the encoder's tests and benchmarks.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCTESTSUPPORT_H
#define KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCTESTSUPPORT_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"

namespace KelH264EncTest {

// Neighbour flags of macroblock mb of a picture w macroblocks wide coded as
// one slice.
inline KelUint8 Flags(KelUint32 mb, KelUint32 w) {
    const KelUint32 x = mb % w, y = mb / w;
    KelUint8 f = 0;
    if (x > 0) f |= KEL_MB_AVAIL_LEFT;
    if (y > 0) f |= KEL_MB_AVAIL_TOP;
    if (y > 0 && x + 1 < w) f |= KEL_MB_AVAIL_TOP_RIGHT;
    if (y > 0 && x > 0) f |= KEL_MB_AVAIL_TOP_LEFT;
    return f;
}

// Codes the sixteen luma blocks of an Intra 4x4 macroblock whose modes a
// fast search chose (mb->intraPredModes, slice->slice.intra4x4Avail): each
// block predicted from the reconstruction of the blocks before it. The
// residual planes go to res (pitch 16).
inline void CodeIntra4x4Blocks(KelH264EncSlice *slice, const KelMb *mb, const KelUint8 *srcY, KelInt32 srcPitch,
                               KelUint8 *recY, KelInt32 recPitch, KelInt16 *res, KelUint32 qp) {
    slice->slice.cbpIntraY = 0;
    for (KelUint32 b = 0; b < 16; ++b) {
        const KelInt32 x = KelEncBlkX_(static_cast<KelInt32>(b)), y = KelEncBlkY_(static_cast<KelInt32>(b));
        // Availability bits and the predictor's flags are the same bits.
        KelIntraL4x4Compensate_(recY + y * recPitch + x, recPitch, slice->ws.predIntra4x4[b], 4,
                                slice->slice.intra4x4Avail[b], mb->intraPredModes[b] & 15u);
        KelTransQuantReconIntra4x4Y_(srcY + y * srcPitch + x, srcPitch, res + 16 * y + x, 16, recY + y * recPitch + x,
                                     recPitch, slice, qp, b);
    }
}

}  // namespace KelH264EncTest

#endif
