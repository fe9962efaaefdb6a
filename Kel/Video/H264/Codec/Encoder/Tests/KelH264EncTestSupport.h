// Shared by the encoder's tests and benchmarks.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCTESTSUPPORT_H
#define KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264ENCTESTSUPPORT_H

#include <memory>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"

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

// A slice record of the encoder with the plain inverse 4x4 transform.
using SlicePtr = std::unique_ptr<KelH264EncSlice>;
inline SlicePtr NewSlice() {
    SlicePtr s = std::make_unique<KelH264EncSlice>();
    KelSliceSetInvTrans4x4Fn(&s->slice, false);
    return s;
}

}  // namespace KelH264EncTest

#endif
