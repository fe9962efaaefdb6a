// The macroblock layer of one coded (not skipped) macroblock, in CAVLC and in
// CABAC slices: prediction syntax into the layer's macroblock record (with
// motion-vector prediction, so vectors are stored absolute) and the residual
// levels in raster order into the slice's coefficient buffers: luma 16x16
// (lumaLevels read as one array of pitch 16), Cb and Cr 8x8 (chromaLevelsU/V,
// pitch 8), the Intra 16x16 DC block (dcY, pitch 4) and the chroma DC blocks
// (dcU, dcV, pitch 2). I_PCM samples go to the same luma and chroma buffers.
//
// Before the call the slice loop fills the slice's neighbour caches for the
// macroblock (KelInitNeighborMbCavlc or KelInitNeighborMbCabac) and its
// 4x4-block neighbour table (KelSliceInit / KelSetBlkNeighbors), and passes
// the macroblock's neighbour flags (KEL_MB_AVAIL_*).
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECMBLAYER_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECMBLAYER_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSLyrData.h"

// 0 on failure (after a debug log line), else the bits read (CAVLC), 1
// (CABAC), or 3072 plus the alignment bits for I_PCM. Refused: mb_type above
// 25 (I) or 30 (P), sub_mb_type above 3, a reference index beyond the list,
// a coded_block_pattern code above 47, mb_qp_delta outside -26..25, base
// mode or residual prediction without a lower layer, a residual block that
// cannot be decoded, and data that ended inside the macroblock.
KelUint32 KelGetMbDataCavlc(KelH264DecSLyrData *layer, KelSlice *slice, KelUint32 mbAddr, KelUint8 nbrFlags);
KelUint32 KelGetMbDataCabac(KelH264DecSLyrData *layer, KelSlice *slice, KelUint32 mbAddr, KelUint8 nbrFlags);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECMBLAYER_H
