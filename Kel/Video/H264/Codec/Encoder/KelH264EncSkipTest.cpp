#include "Kel/Video/H264/Codec/Encoder/KelH264EncSkipTest.h"

#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncScan.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"

KelBool KelEncSkipTestResidualVanishes_(KelH264EncSlice *es, const KelH264EncSLyrData *layer, const KelMb *mb,
                                        const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr,
                                        KelInt32 srcPitchY, KelInt32 srcPitchC, const KelUint8 *predY,
                                        KelInt32 predPitchY, const KelUint8 *predCb, const KelUint8 *predCr) {
    KelEncResidualWs &w = es->ws;
    KelSlice *s = &es->slice;
    // The residual, transform and quantiser the coding runs, on the
    // prediction where it lies: what levels it leaves.
    const KelEncResiduePred pred = {predY, predCb, predCr, predPitchY};
    const auto code = [&](KelUint8 t8x8) {
        KelResidueTransQuantAt_(srcY, srcCb, srcCr, srcPitchY, srcPitchC, &pred, es, mb->qp, mb->qpC, t8x8);
        KelTransQuantEliminateQuantised_(es, mb->qp, false, layer->coefZeroing);
    };
    const auto none = [&] { return s->cbpY == 0 && s->cbpC == 0; };
    switch (layer->transformSelection) {
    case 0: code(0); return none();
    case 1: code(1); return none();
    case 2: {
        // The 8x8 transform unless it leaves levels past the first 16
        // zig-zag positions (magnitudes adding up to more than 1).
        code(1);
        if (none()) return true;
        if (s->cbpC != 0) return false;  // the chroma does not depend on the luma's transform
        KelUint32 high = 0;
        for (KelUint32 g = 0; g < 4; ++g)
            for (KelUint32 z = 16; z < 64; ++z)
                high += static_cast<KelUint32>(std::abs(w.coefY[64 * g + kelTblScan8x8Raster[z]]));
        if (high <= 1) return false;
        code(0);
        return none();
    }
    default:
        code(1);
        if (!none()) return false;
        code(0);
        return none();
    }
}
