// Checked reads for the decoder's syntax readers: every value is read at 32
// bits and range-checked before it is narrowed; any failure, and any read
// past the end of the data, clears ok for good.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECSYNTAXREADER__H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECSYNTAXREADER__H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

struct KelH264DecReader_ {
    KelBitstream *bs;
    KelBool ok = true;

    KelUint32 Ue(KelUint32 max) { return KelH264ReadUeMax_(bs, max, &ok); }
    KelInt32 Se(KelInt32 min, KelInt32 max) { return KelH264ReadSeRange_(bs, min, max, &ok); }
    KelUint32 U(KelUint n) { return KelGetBits(bs, n); }
    KelUint8 Flag() { return static_cast<KelUint8>(KelGetOneBit(bs)); }
    // ok, after folding in the overrun test.
    KelBool Good() {
        if (KelH264PastEnd_(bs)) ok = false;
        return ok;
    }
};

#endif
