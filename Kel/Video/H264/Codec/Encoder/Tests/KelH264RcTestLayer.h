// A layer record with what rate control and graceful degradation read: the
// per-macroblock SADs, macroblock records, neighbour map and marks, and its
// own rate controller. Shared by the rate-control tests.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264RCTESTLAYER_H
#define KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264RCTESTLAYER_H

#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264GracefulDegradation_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"

namespace KelH264EncTest {

struct RcLayer {
    KelH264EncSLyrData data{};
    KelRC rc{};
    std::vector<KelMbAnalysis> info;
    std::vector<KelMb> mbs;
    std::vector<KelUint8> avail;
    std::vector<KelUint8> marks;

    // A widthMbs x heightMbs layer coded at kbps with rate-control method
    // rcMethod and temporal mode tMode; its controller constructed.
    RcLayer(KelUint16 widthMbs, KelUint16 heightMbs, KelUint32 kbps, KelUint32 rcMethod, KelUint32 tMode,
            KelUint32 sqIndex = 0, KelUint32 numSqLyrs = 1) {
        const KelUint32 n = static_cast<KelUint32>(widthMbs) * heightMbs;
        info.assign(n, KelMbAnalysis{});
        mbs.assign(n, KelMb{});
        avail.assign(n, 0);
        marks.assign(n, 0);
        for (KelUint32 i = 0; i < n; i++) {
            const KelUint32 x = i % widthMbs, y = i / widthMbs;
            KelUint8 f = 0;
            if (y > 0) f |= KEL_MB_AVAIL_TOP;
            if (x > 0) f |= KEL_MB_AVAIL_LEFT;
            if (x + 1 < widthMbs) f |= KEL_MB_AVAIL_RIGHT;
            if (y + 1 < heightMbs) f |= KEL_MB_AVAIL_BOTTOM;
            avail[i] = f;
        }
        data.widthMbs = widthMbs;
        data.heightMbs = heightMbs;
        data.numMbs = n;
        data.width = 16u * widthMbs;
        data.height = 16u * heightMbs;
        data.mbInfo = info.data();
        data.mbList = mbs.data();
        data.mbAvail = avail.data();
        data.newlyExposedBgd = marks.data();
        data.curRate = kbps;
        data.rcMethod = rcMethod;
        data.tMode = tMode;
        data.intraQp = 30;
        data.interQp = 30;
        data.meMethod = 1;
        data.motionWakeOffset = 100;
        data.motionWakeThresh = 16;
        data.rc = &rc;
        KelRCConstruct(&rc, &data, sqIndex, numSqLyrs);
    }
    RcLayer(const RcLayer &) = delete;
    RcLayer &operator=(const RcLayer &) = delete;

    void SetSad(KelUint32 sad) {
        for (KelMbAnalysis &a : info) a.zeroSad = a.predSad = sad;
    }
};

// Starts the log module with the encoder's categories registered, for
// keltest::LogCapture.
inline KelBool StartEncoderLog() {
    if (!KelLogInitialize()) return false;
    KelH264EncoderRegisterLogCategories();
    return true;
}
inline void StopEncoderLog() { KelLogUninitialize(); }

}  // namespace KelH264EncTest

#endif
