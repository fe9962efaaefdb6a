// The decoding state of one dependency/quality layer in one list of the
// decoder: the NAL unit header and parameter sets in force, the values the
// slice headers leave for the picture, the picture buffers, the macroblock
// records and the neighbour maps. Records start zeroed (no buffers);
// KelH264DecSLyrDataConstruct builds them when a slice activates a sequence
// parameter set.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECSLYRDATA_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECSLYRDATA_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Common/KelH264NalUnitHeader.h"
#include "Kel/Video/H264/Codec/Common/KelH264Pps.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"

struct KelH264DecSLyrData {
    KelAllocator *allocator;  // frees the layer's buffers
    KelH264NalUnitHeader nalHeader;
    const KelH264Sps *sps;  // active (subset) SPS: a slot of the decoder's list
    const KelH264Pps *pps;  // active PPS
    KelFrameList *frameList;  // owned by quality_id 0; shared with the layer below otherwise
    KelRefPicSyntax refPicState;  // list modification and markings of the picture
    KelImage *image;
    KelImage *residue[2];  // present when a layer above exists
    KelImage *interLayerImage;
    KelImage *intraBaseImage;  // present when a layer above exists
    // Per macroblock when a layer above exists: the Intra 16x16 DC levels
    // (16, raster order of the 4x4 blocks) and the Cb and Cr DC levels (4
    // each) as parsed, which a layer above predicts its levels from.
    KelInt16 *dcLevels;
    KelUint32 dcLevelsCount;
    KelMb *mbs;
    KelUint32 widthBuilt;
    KelUint32 heightBuilt;
    KelUint32 width;
    KelUint32 height;
    KelUint16 mbWidth;
    KelUint16 mbHeight;
    KelUint32 numMbs;
    KelUint32 frameNum;
    KelUint32 numMbsDone;  // numMbs when no picture is in progress
    KelUint32 numMbsFiltered;  // the picture's first macroblocks deblocked already (rows behind the slice loop)
    KelBool ownsShared;  // owns the vector bounds (and the frame list when ownsFrameList)
    KelBool ownsFrameList;  // built the frame list (quality_id 0 when built)
    KelBool newPicture;
    KelUint8 sMode;  // KEL_H264_SMODE_OneToOne or KEL_H264_SMODE_OneToTwo
    KelUint8 *nbrTemplate;  // per macroblock, the neighbours inside the picture
    KelUint8 *nbrMap;
    KelUint8 *sliceMap;
    // Values of the slice headers.
    KelUint16 idr_pic_id;
    KelUint16 pic_order_cnt_lsb;
    KelInt32 delta_pic_order_cnt_bottom;
    KelInt32 delta_pic_order_cnt[2];
    KelUint8 store_ref_base_pic_flag;
    KelPredWeightTable predWeightTable;
    KelUint8 dqId;
    KelUint8 ref_layer_dq_id;
    KelUint8 disable_inter_layer_deblocking_filter_idc;
    KelInt8 inter_layer_slice_alpha_c0_offset_div2;
    KelInt8 inter_layer_slice_beta_offset_div2;
    KelUint8 constrained_intra_resampling_flag;
    KelUint8 tcoeff_level_prediction_flag;
    KelBool concealed;
    KelH264DecSLyrData *lower;
    KelH264DecSLyrData *upper;
    // Per macroblock column the smallest and largest horizontal vector, per
    // row the vertical ones, in quarter samples.
    KelInt16 *mvMinX;
    KelInt16 *mvMaxX;
    KelInt16 *mvMinY;
    KelInt16 *mvMaxY;
    KelResamplingInfo resamplingInfo;
    KelBool intraCopied;
    KelBool baseIntraDeblocked;
    KelBool boundariesDeblocked;
    KelUint8 numSlices;
    KelUint32 sliceQp;  // QP of the layer's last slice
    // The picture keeps what same-size intra refinements above it read (its
    // upper images were there when it began).
    KelBool refinesIntra;
    // Base representations of key pictures that a quality layer refines:
    // per picture of the frame list (same index), the quality-0 picture as
    // deblocked before the refinement. Kept with the frame list (its owner
    // frees them); valid until the picture is taken for a new one.
    KelImage *baseCopies[kelFrameListMaxImages];
    KelBool baseCopyValid[kelFrameListMaxImages];
};

// Builds the buffers for the record's sps (destroying older ones first):
// residue and intra base images when an upper layer exists, macroblock
// records, the neighbour template and maps, the frame list (quality_id 0) or
// the lower layer's (quality_id above 0) and the vector bounds. Null (nothing
// left built) when memory runs out, when the sps is missing or too large, or
// when a quality layer has no lower layer with a frame list.
KelH264DecSLyrData *KelH264DecSLyrDataConstruct(KelH264DecSLyrData *layer, KelAllocator *allocator);
// A record sharing the source's frame list and bounds, with buffers of its
// own. Null for null arguments or when memory runs out.
KelH264DecSLyrData *KelH264DecSLyrDataConstructCopy(KelH264DecSLyrData *layer, const KelH264DecSLyrData *other);
// Frees the buffers; widthBuilt and heightBuilt stay.
void KelH264DecSLyrDataDestruct(KelH264DecSLyrData *layer);
// Gives a record its residue and intra base images and DC levels (when
// missing). False when memory runs out.
KelBool KelH264DecSLyrDataAddUpperImages_(KelH264DecSLyrData *layer);
// The base-representation copy of picture k of the record's frame list
// (allocated when missing). Null when memory runs out.
KelImage *KelH264DecSLyrDataBaseCopy_(KelH264DecSLyrData *layer, KelUint32 k);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECSLYRDATA_H
