// SSE2 forms of the per-macroblock transform + quantisation: the portable
// loops over the 4x4 blocks with the SSE transform and the SSE2 quantiser.
// Equal to the portable forms whenever no transformed coefficient is -32768,
// which residuals of 8-bit samples (|x| <= 255, transform gain 36) never give.
#include "Kel/Video/H264/Codec/Common/KelH264Transform.h"

namespace {

KelInt32 TransQuant4x4(KelInt16 *coefs, KelInt32 stride, KelInt32 qp, KelBool isIntra) {
    KelInt32 result = 0;
    KelTrans4x4_SSE_(coefs, stride, coefs, stride);
    KelQuant4x4_SSE2_(coefs, stride, coefs, stride, qp, isIntra, &result);
    return result;
}

}  // namespace

void KelTransQuantLuma_SSE2_(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelUint8 *cbpLuma) {
    static constexpr int kOffsets[4] = {0, 4, 32, 36};
    *cbpLuma = 0;
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b)
            if ((TransQuant4x4(coefs + 64 * k + kOffsets[b], 8, qp, isIntra) & 0x7F) != 0)
                *cbpLuma = static_cast<KelUint8>(*cbpLuma | (1u << k));
}

void KelTransQuantChroma_SSE2_(KelInt16 *coefs, KelInt32 qp, KelBool isIntra, KelUint8 *cbFlag, KelUint8 *crFlag) {
    KelUint8 *flags[2] = {cbFlag, crFlag};
    for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 2; ++c) {
            const KelInt32 result = TransQuant4x4(coefs + 64 * c + 16 * b, 4, qp, isIntra);
            if ((result & 0x7F) != ((result & 0x80) ? 1 : 0)) *flags[c] = 2;
        }
}
