// The hierarchical motion pre-search: a pyramid of levels over down-scaled
// copies of the input and reference pictures. The coarsest level is searched
// exhaustively on a sparse grid of 4x4 blocks, the other blocks take a vector
// from their grid neighbours, and every macroblock record is left with one
// vector per 8x8 block, which the base-layer decision adds to its start
// candidates. Level 0 (input halved, 2x2 blocks per macroblock) lives in the
// layer record; level 1 (input quartered, one block per macroblock) is
// allocated.
//
// Threads: several image threads run the sparse search on disjoint
// macroblock ranges; the completion reads grid blocks of other ranges, so it
// starts only after every thread has finished its sparse search.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONHME__H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONHME__H

#include <cstdint>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelBlockKernels.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Encoder/KelMEHmeLevel.h"

struct KelH264EncSLyrData;
struct KelImage;
struct KelRC;

// Status codes of construction and reconfiguration.
enum : KelInt32 { KEL_ME_HME_OK = 0, KEL_ME_HME_NO_MEMORY = 3 };

// width, height: the layer's macroblock counts times 2.
KelInt32 KelMEHmeConstruct_(KelMEHmeLevel *level0, KelUint32 width, KelUint32 height, KelUint32 sparseX,
                            KelUint32 sparseY, KelInt32 rangeX, KelInt32 rangeY, KelUint32 levels,
                            KelAllocator *allocator);
void KelMEHmeDestruct_(KelMEHmeLevel *level0);
KelInt32 KelMEHmeSetParameters_(KelMEHmeLevel *level0, KelUint32 sparseX, KelUint32 sparseY, KelInt32 rangeX,
                                KelInt32 rangeY, KelUint32 levels);
// p: the picture's temporal-cycle position; the class (and so the QP of
// rc->tlQp) follows the temporal-class rule of motion estimation.
void KelMEHmeSetLambda_(KelMEHmeLevel *level0, const KelRC *rc, KelUint32 p, KelUint32 tMode);
KelBool KelHmeAllocateMemory_(KelMEHmeLevel *level);
void KelHmeDeallocateMemory_(KelMEHmeLevel *level);
// The chain of down-scaled input pictures: the first width x height, each
// next half as wide and high; null when an allocation fails (nothing kept).
// allocator: base of a KelAlignedAllocator.
KelImage *KelMEHmeCreateInputDsImg_(KelUint32 levels, KelUint32 width, KelUint32 height, KelAllocator *allocator);
void KelMEHmeTerminateInputDsImg_(KelImage *first);
// Fills dst (half of src's size) with 2x2 averages of src's luma, rounded,
// then pads its border.
void KelMEHmeDownscale_(const KelImage *src, KelImage *dst);

// isBackground of the coarsest level's blocks from the macroblocks'
// background flags: of the level-0 blocks (four per macroblock) with one
// level, of the level-1 blocks (one per macroblock) with two.
void KelMEHmeMarkBackground_(KelMEHmeLevel *level0, const KelH264EncSLyrData *layer, KelUint32 first,
                             KelUint32 last);
// The coarsest level of the pyramid starting at level0.
KelMEHmeLevel *KelMEHmeCoarsest_(KelMEHmeLevel *level0);
void KelMEHmeSparseSearchLowestLyr_(KelMEHmeLevel *coarsest, KelH264EncSLyrData *layer, KelUint32 first,
                                    KelUint32 last);
// The off-grid blocks of the range and its macroblock records; with a level
// 1, which records are background is read from that level's marks, so
// KelMEHmeMarkBackground_ has run over the range.
void KelMEHmeFinishSearch_(KelMEHmeLevel *coarsest, KelH264EncSLyrData *layer, KelUint32 first, KelUint32 last);
// One block k of a level: input and ref are the level's pictures; firstBlk
// the first block index of the range being searched.
void KelMEHmeSparseSearchBlk_(KelMEHmeLevel *level, const KelImage *input, const KelImage *ref, KelUint32 k,
                              KelUint32 firstBlk);
// The grid minima of the sparse search's window (eight columns; windows of
// up to sixteen) for a processor-feature word (KEL_CPU_FEATURE_*).
KelDistortion4x4Grid8MinFn KelMEHmeGridMinFor_(uint32_t features);
KelDistortion4x4Window16MinFn KelMEHmeWindow16MinFor_(uint32_t features);
void KelMEHmeSparseSearchBlkChooseFromNeighbors_(KelMEHmeLevel *level, const KelImage *input, const KelImage *ref,
                                                 KelUint32 k);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONHME__H
