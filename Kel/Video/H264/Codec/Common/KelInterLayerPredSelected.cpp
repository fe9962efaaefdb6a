// The intra up-sampler's interpolation and the inferred vectors' doubling
// through the kernel selection. Apart from the kernels themselves, since the
// selection table names them.
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"

void KelResampleIntraPixels1To2InterpolateSelected_(KelUint8 *out, const KelUint8 *lumaRef, const KelUint8 *cbRef,
                                                    const KelUint8 *crRef) {
    KelResampleIntraPixels1To2Interpolate_AUTO_(out, lumaRef, cbRef, crRef);
}

void KelInterMvFromBl1To2Selected_(KelMv *dst, const KelMv *src) { KelInterMvFromBl1To2_AUTO_(dst, src); }
