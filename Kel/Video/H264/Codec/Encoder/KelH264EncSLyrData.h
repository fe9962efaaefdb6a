// The encoder's record of one spatial/quality layer: its NAL unit header and
// parameter sets, reference-list state, coding state per picture, macroblock
// records and pre-analysis, neighbour maps, motion-estimation settings and
// vector limits, the layers around it and its slice contexts.
//
// The slice writers read the header copy, the parameter sets, the reference
// list state (laid out as the decoder's), the frame and picture counters, the
// inter-layer fields, sMode and the neighbour maps; the rest belongs to the
// encoder's picture and slice loops.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLYRDATA_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLYRDATA_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Common/KelH264NalUnitHeader.h"
#include "Kel/Video/H264/Codec/Common/KelH264Pps.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelMEHmeLevel.h"
#include "Kel/Video/H264/Codec/Encoder/KelMbAnalysis.h"
#include "Kel/Video/H264/Codec/Encoder/KelRC.h"

// Rate-control methods of a layer.
enum : KelUint32 {
    KEL_RC_FIXED_QP = 0,
    KEL_RC_NORMAL = 1,
    KEL_RC_HIERARCHICAL = 2,
    KEL_RC_HIERARCHICAL_SHARED = 3,
};

// Motion-estimation method and accuracy of a temporal class.
enum : KelUint32 { KEL_ME_FULL = 0, KEL_ME_DIAMOND = 1, KEL_ME_HIERARCHICAL = 2 };
enum : KelUint32 { KEL_ME_INTEGER = 0, KEL_ME_HALF = 1, KEL_ME_QUARTER = 2 };

struct KelH264EncSLyrData {
    KelAllocator *allocator;
    KelBool curIsRef;
    KelUint8 nalUnitType;  // 5 IDR, 1 non-IDR, 20 scalable extension
    KelBool isIdr;
    KelBool isBase;
    KelUint8 dependencyId;
    KelUint8 qualityId;
    KelUint8 temporalId;  // of the current picture
    KelInt16 sliceCounter;
    // The NAL unit header of the layer picture, as its slices carry it.
    KelH264NalUnitHeader nalHeader;
    const KelH264Sps *sps;
    KelH264Pps *pps;
    KelRC *rc;
    KelFrameList *frameList;
    // List modification, picture marking and base picture marking of the
    // current picture, as the decoder's layer keeps them.
    KelRefPicSyntax refPicState;
    KelUint8 store_ref_base_pic_flag;
    KelUint32 inputMode;  // 0 the caller's picture, 2 its own down-scaled copy, 3 the lower layer's
    KelImage *inputImage;
    KelImage *workImage;
    KelImage *workImage2;
    KelImage *curPic;
    KelImage *residueImage;
    KelImage *blPic;
    KelImage *ilImage;
    KelMb *mbList;
    KelMbAnalysis *mbInfo;  // one per macroblock
    KelUint8 *newlyExposedBgd;  // one byte per macroblock
    KelH264EncSlice *work;  // one slice context per thread
    KelUint32 numWork;
    KelUint32 fps;
    KelUint32 tMode;      // temporal layering mode, 0..4
    KelUint32 tLayerIdx;  // class of the current picture for the per-class QP and lambda
    KelUint32 width;
    KelUint32 height;
    KelUint16 widthMbs;
    KelUint16 heightMbs;
    KelUint32 numMbs;
    KelUint16 frameNum;  // frame_num counter
    KelInt32 frameCount;
    KelUint32 rcMethod;  // KEL_RC_*
    KelUint32 bitRate;   // kbit/s
    KelUint32 curRate;   // kbit/s of the current picture
    KelUint8 qp;
    KelUint8 initQp;
    KelUint8 initQp2;
    KelUint8 intraQp;
    KelUint8 interQp;
    KelUint8 lastQp;
    // Motion estimation of the current picture's temporal class.
    KelUint32 meMethod;
    KelUint32 meAccuracy;
    KelUint32 meSearchRangeX;
    KelUint32 meSearchRangeY;
    KelUint32 meNonSqrBlkMode;
    KelBool meEarlyExit;
    // P_Skip is decided before any search when its luma and chroma SADs are
    // below the QP's skip threshold.
    KelBool earlySkipOn;
    // Otherwise P_Skip is decided before any search when the residual of its
    // prediction quantises to no level (KelH264EncSkipTest.h).
    KelBool skipTestOn;
    KelBool searchBackgroundOn;
    // The mean zero-vector luma SAD of the picture's background macroblocks
    // (0 when fewer than an eighth of them are background): what noise and
    // the reference's coding error alone leave, set with the zero-vector
    // SADs of the lowest layer.
    KelUint32 bgNoiseSad;
    // The reference the picture's zero-vector SADs (mbInfo[].zeroSad of
    // every macroblock) were measured against, by the pre-processing or
    // before the slices; null when they were not, or when one of them was
    // replaced (the coding then measures them itself).
    const KelImage *zeroSadRef;
    KelBool use8x8;
    KelBool use4x4;
    KelUint32 iSkipMode;
    KelUint32 iCodingMode;
    KelBool coefZeroing;
    KelUint32 transformSelection;  // 0..3
    KelBool allRef;
    KelUint32 frameType;  // 3 intra
    KelUint16 idrPicId;
    KelUint8 dqId;
    KelUint8 refDqId;  // 240 for none
    KelUint8 ref_layer_dq_id;
    KelUint8 disable_inter_layer_deblocking_filter_idc;  // 1 quality layers, 2 spatial layers
    KelInt8 inter_layer_slice_alpha_c0_offset_div2;
    KelInt8 inter_layer_slice_beta_offset_div2;
    KelUint8 constrained_intra_resampling_flag;
    KelUint8 tcoeff_level_prediction_flag;
    KelUint8 tl0PicIdx;
    KelUint16 effectiveIdrPicId;
    KelBool reconstruct;
    KelUint32 sMode;  // KEL_H264_SMODE_*; 0 for a quality layer
    KelBool multiRef;
    KelUint32 subjectiveImprovement1DeltaQp;
    KelUint32 bkgRefreshQpStep;
    KelUint32 bkgRefreshMinQp;
    KelBool bkgRefreshOn;
    KelUint32 motionWakeOffset;  // 100: from the table
    KelBool motionWakeOn;
    // Motion-vector distance (quarter samples) at which an inter macroblock's
    // border counts as newly exposed background.
    KelUint32 motionWakeThresh;
    KelBool dblkOffsetOn;
    // Neighbour availability (KEL_MB_AVAIL_*), one byte per macroblock: of
    // the picture, and with the slice borders applied.
    KelUint8 *mbAvail;
    KelUint8 *mbAvailSlice;
    KelUint8 *mbSliceMap;
    KelH264EncSLyrData *lower;
    KelH264EncSLyrData *upper;
    KelBool twiceLower;  // the lower layer is half this layer's size
    KelUint32 lowerMeAccuracy;
    // Vector limits: per macroblock column and row in quarter samples, and in
    // whole samples relative to the macroblock.
    KelInt16 *mvMinXQ;
    KelInt16 *mvMaxXQ;
    KelInt16 *mvMinYQ;
    KelInt16 *mvMaxYQ;
    KelInt16 *mvMinX;
    KelInt16 *mvMaxX;
    KelInt16 *mvMinY;
    KelInt16 *mvMaxY;
    KelResamplingInfo resamplingInfo;
    // Residual prediction from the lower layer is switched off (comparisons).
    KelBool residualPredOff;
    KelImage *dsImage;
    KelBool hmeBuilt;
    void *hme;  // the hierarchical pre-search's pyramid
    KelMEHmeLevel hmeLevel0;  // its level 0 (further levels allocated)
    KelUint32 hmeSparseX;
    KelUint32 hmeSparseY;
    KelUint32 hmeSrX;
    KelUint32 hmeSrY;
    KelUint32 hmeNumLyrs;
    KelUint8 sliceCount;
    KelUint32 pktOverheadBits;
    KelUint8 *iMbPending;
    KelUint32 iMbRefreshPeriod;
    KelUint32 iMbWalkPos;
    KelBool iMbWalkOn;
    KelUint8 *iMbRefreshed;
    KelUint32 nominalRate;
    KelUint32 maxRate;
    KelUint32 framesEncoded;
};

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCSLYRDATA_H
