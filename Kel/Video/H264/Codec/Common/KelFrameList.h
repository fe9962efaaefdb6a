// The decoded picture buffer of one spatial layer: a pool of codec pictures,
// the short-term and long-term reference lists, reference picture list 0 of
// P slices and the state of the temporal-layer cycle.
//
// Temporal modes 0 and 1 (and the whole decoder) follow the standard's
// processes for frames: initial list, list modification, sliding-window and
// adaptive marking (with the scalable extension's base representations) and
// frame_num gaps. Modes 2 to 4 (encoder) run a fixed temporal cycle in which
// each picture has a role (TL0, TL1, TL2, long-term reference) and write the
// list modification and marking syntax a standard decoder needs to end up
// with the same references.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELFRAMELIST_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELFRAMELIST_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

// Room of every list: the standard's 16 references and one more while a
// picture is being added or a list modified.
inline constexpr KelUint32 kelFrameListEntries = 17;
inline constexpr KelUint32 kelFrameListMaxRefFrames = 16;
// The decoder's pool grows one picture at a time up to this size.
inline constexpr KelUint32 kelFrameListMaxImages = 21;

// The reference-list modification and marking syntax of a slice header
// (list 0 only), named after the standard's syntax elements.
struct KelRefPicSyntax {
    KelUint8 numRefIdxL0ActiveMinus1;
    KelUint8 refPicListModificationFlagL0;
    KelUint8 modificationOfPicNumsIdc[16];
    KelUint16 absDiffPicNumMinus1[16];
    KelUint8 longTermPicNumModification[16];
    KelUint8 noOutputOfPriorPicsFlag;
    KelUint8 longTermReferenceFlag;
    KelUint8 adaptiveRefPicMarkingModeFlag;
    KelUint8 memoryManagementControlOperation[16];
    KelUint16 differenceOfPicNumsMinus1[16];
    KelUint8 longTermPicNum[16];
    KelUint8 longTermFrameIdx[16];
    KelUint8 maxLongTermFrameIdxPlus1[16];
    KelUint8 adaptiveRefBasePicMarkingModeFlag;
    KelUint8 memoryManagementBaseControlOperation[16];
    KelUint16 differenceOfBasePicNumsMinus1[16];
    KelUint8 longTermBasePicNum[16];
};

struct KelFrameList {
    KelImage **images;
    KelImage *nonRefImage;
    KelUint32 curImageIdx;
    KelUint32 numImages;
    KelImage *shortTermList[kelFrameListEntries];  // oldest first
    KelImage *longTermList[kelFrameListEntries];   // order of insertion
    KelUint32 numShortTerm;
    KelUint32 numLongTerm;
    KelInt32 maxLongTermFrameIdx;  // -1: no long-term frame indices
    KelUint32 numRefFrames;
    KelImage *refList[2][kelFrameListEntries];  // only list 0 is built; entry 16 is scratch
    KelInt32 numRefIdx[2];
    KelUint32 tMode;
    KelUint32 numTLyrs;
    KelUint32 frameIdx;
    KelImage *tl0Images[2];
    KelUint32 curTl0Idx;
    KelImage *ltrImages[3];
    KelUint32 curLtrIdx;
    KelImage *tl1Image;
    KelImage *tl2Image;
    KelUint32 maxFrameNum;
    KelAllocator *allocator;  // base of a KelAlignedAllocator
    KelInt32 prevRefFrameNum;
    KelImage *dsrSavedImage;
};

// tMode and maxFrameNum must be set before. Null when memory runs out
// (nothing left allocated), and for numRefFrames above 16 or maxFrameNum 0.
KelFrameList *KelFrameListConstruct(KelFrameList *fl, KelUint32 numRefFrames, KelUint32 width, KelUint32 height,
                                    KelBool withHalfPel, KelAllocator *allocator);
void KelFrameListDestruct(KelFrameList *fl);
void KelFrameListReset(KelFrameList *fl, KelImage *keep);
void KelFrameListResetFrameIdx(KelFrameList *fl);
KelUint32 KelFrameListGetTLyr_(const KelFrameList *fl, KelUint32 frameType);

KelImage *KelFrameListGetNewImageEnc(KelFrameList *fl, KelRefPicSyntax *sh, void *unused, KelInt32 frameNum,
                                     KelBool isRefPic, KelUint32 frameType, KelBool topLayerIsRef);
KelImage *KelFrameListGetNewImageDec(KelFrameList *fl, KelInt32 frameNum, KelBool isRefPic, KelBool sharesBaseRep,
                                     KelBool display);
KelH264Status KelFrameListBuild_(KelFrameList *fl, KelRefPicSyntax *sh, KelImage *cur, KelUint32 num, KelBool olderLtr,
                                 KelBool skipGap, KelBool gapsAllowed, KelBool addLtrRef, KelBool topLayerIsRef,
                                 KelBool useBaseRep);
void KelFrameListBuildInitialList_(KelFrameList *fl, KelBool useBaseRep);
KelH264Status KelFrameListBuildEnc_(KelFrameList *fl, KelBool olderLtr, KelBool addLtrRef, KelUint32 pos);

// 0, or KEL_H264_STATUS_FrameListFull when a list has no room left.
KelH264Status KelAddFrameToDPBEnc(KelFrameList *fl, KelImage *pic);
// 0, or KEL_H264_STATUS_MissingRefFrame when an operation finds no picture,
// a list has no room, or more references than numRefFrames remain (what was
// marked stays marked).
KelH264Status KelAddFrameToDPBDec(KelFrameList *fl, const KelRefPicSyntax *sh, KelImage *pic,
                                  KelBool setPrevRefFrameNum, KelBool saveFirstRef, KelBool isBaseRep);
// False (pic unchanged) when the long-term list has no room.
KelBool KelMarkAsLongTerm_(KelImage *pic, KelFrameList *fl, KelBool isBaseRep, KelUint32 longTermFrameIdx);
void KelSlidingWindow(KelFrameList *fl);
KelH264Status KelFrameListProcessGapInFrameNum_(KelFrameList *fl, KelImage *cur, KelUint32 *out);
KelBool KelFrameListCheckBufferForImage(const KelFrameList *fl, const KelImage *pic);

KelH264Status KelFrameListDSRBuildListForDSR(KelFrameList *fl);
KelH264Status KelFrameListDSRMarkSavedSRUnused(KelFrameList *fl);

// False when a picture refused the crop (see KelImageSetFrameCropping_).
KelBool KelImageSetFrameCroppingForEntireImageBuffers_(KelFrameList *fl, KelUint32 top, KelUint32 bottom,
                                                       KelUint32 left, KelUint32 right);

KelH264Status KelHmeRefFramesAllocate_(KelFrameList *fl, KelUint32 numLevels, KelAllocator *allocator);
void KelHmeRefFramesDeAllocate_(KelFrameList *fl);

KelUint32 KelConvertTLayerModeToNumRefFrames(KelUint32 tMode);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELFRAMELIST_H
