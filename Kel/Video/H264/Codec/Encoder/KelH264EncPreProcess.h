// The encoder's input pre-processing, run once per picture before any layer
// is coded, on the slice threads (the "Codec thread" pool, or the calling
// thread alone with one thread). Each instance takes its own share of the
// picture through phases kept in step by barriers:
//   1. the caller's picture is copied into the coded size (padded; read in
//      place when it has that size) and the top layer's picture passes the
//      temporal filter with background detection (or the luma dynamic-range
//      mapping, or a plain copy);
//   2. the background state of every top-layer macroblock is updated
//      (bgFlags and bgAge of the layer's pre-analysis records);
//   3. background macroblocks are blended with the filter's reference and,
//      when the spatial filter is on, luma is low-passed with a strength that
//      grows with the macroblock's background age;
//   4. each lower layer's input is the low-passed, 2:1 down-scaled picture of
//      the layer above;
//   then the half-sample planes of the references are rebuilt over the
//   thread shares, and the background flags are handed down the layers
//   (the zero-vector SADs it takes measured over the shares first);
//   for layer 0 with the hierarchical pre-search, the pyramids of its input
//   (IDR pictures: only that) and of its references are built and the
//   coarse search is run.
// Every phase's result is the same whatever the number of threads.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCPREPROCESS_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCPREPROCESS_H

#include <atomic>
#include <vector>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelSpinWait.h"
#include "Kel/Os/KelThreadPool.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelTFilter.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelMEContext.h"

// Background state of one top-layer macroblock, kept across pictures (the
// record detectSurroundingBkgFlag_ reads; the pre-processing keeps the same
// fields in the arrays of KelH264EncPreProcess).
struct KelBkgMbInfo {
    // bit 0 background, bit 3 seen at temporal-cycle position 0, bits 1 and
    // 2 set with bit 0 once confirmed static.
    KelUint8 bkgStatus;
    KelUint8 staticConfirmed;
    KelUint16 staticCount;
    KelUint32 activity;      // the temporal filter's block measure
    KelUint32 changedCount;  // pictures since last confirmed static
};

// bgAge of a macroblock that changes, and the lowest it counts down to.
inline constexpr KelInt16 kelBgAgeChanged = 600;
inline constexpr KelInt16 kelBgAgeMin = -240;
inline constexpr KelUint32 kelPreMaxLayers = 3;
// The barriers: the seven of the phases, one between blending and the
// spatial filter, and one after each down-scaled layer that is itself
// down-scaled (so every share filters across share borders).
inline constexpr KelUint32 kelPreBarrierBlend = 7;
inline constexpr KelUint32 kelPreBarrierScale = 8;  // + the layer made, counted from layer 1
inline constexpr KelUint32 kelPreBarriers = kelPreBarrierScale + kelPreMaxLayers - 2;
// The neighbour counts' rows (bkgQuiet, bkgBack, the counts) are whole
// blocks of this many macroblocks wide.
inline constexpr KelUint32 kelPreBitsBlock = 16;

// The count of background indications around a macroblock: 2 for a missing
// top or bottom neighbour, 2 more for a missing left or right one, plus bit 0
// of bkgStatus of each of the (up to 8) existing neighbours.
KelUint32 detectSurroundingBkgFlag_(const KelBkgMbInfo *bkgMbInfo, KelUint32 mb, KelUint32 widthMbs, KelBool hasTop,
                                    KelBool hasBottom, KelBool hasLeft, KelBool hasRight);

// The spatial filter's strength for a macroblock of background age bgAge
// with surrounding count s: grows with the age, at least 2 in mode 1 and 4
// in mode 2.
KelUint32 KelH264EncPreSpatialStrength_(KelUint32 mode, KelInt32 bgAge, KelUint32 s);

// One SQ layer as the pre-processing sees it.
struct KelH264EncPreLayer {
    KelH264EncSLyrData *data;  // pre-analysis records, sizes, sMode, meAccuracy
    KelImage *input;           // the layer's input picture (coded size, padded)
    // Per picture (layer 0 with the hierarchical pre-search): the references
    // whose pyramids to rebuild.
    KelImage *hme[3];
    KelUint32 numHme;
};

struct KelH264EncPreProcess;

// One instance's share and scratch.
struct KelH264EncPreThread {
    KelH264EncPreProcess *pre;
    KelUint32 index;
    KelUint32 firstMb;  // of the top layer, whole macroblock rows
    KelUint32 lastMb;
    KelUint32 procFirstMb;  // of layer 0, for the pre-search
    KelUint32 procLastMb;
    KelMEContext me;  // of the predicted SADs (no kernels installed)
    alignas(16) KelUint8 scratch[256];
    std::vector<KelUint8> counts;  // a row's neighbour counts (whole blocks of kelPreBitsBlock)
    // A row's block measures below twice the threshold (0 or 1).
    std::vector<KelUint8> rowBelow2;
};

// What the driver hands each picture.
struct KelH264EncPrePicture {
    const KelYuv420Image *picture;
    KelUint32 width;  // configured size (the rest of the coded size is padding)
    KelUint32 height;
    KelUint32 cyclePos;  // temporal-cycle position of layer 0's picture
    KelUint32 temporalId;  // of the top layer's picture
    KelInt32 frameCount;   // the top layer's, 0 for an IDR picture
    KelBool idr;
    KelInt32 spatialFilterSetting;  // 0 off, 2 mode 1, 3 mode 2, others keep the mode
    KelBool skipHighTemporalFilter;  // graceful degradation codes temporal layer 3 cheaply
    KelBool setBgd;                  // hand the background flags down the layers
    KelBool preprocessLayer0;        // spatial layer 0's preprocess switch (confirmation after 6)
    const KelTFilter *tFilter;
    KelUint8 dynamicRangeMinY;
    KelUint8 dynamicRangeMaxY;
    KelUint8 dynamicRangeOffsetY;
    KelUint8 dynamicRangeBase128SlopeY;
};

struct KelH264EncPreProcess {
    KelAllocator *allocator;
    KelUint32 numLayers;
    KelUint32 numThreads;
    KelThreadPool *pool;  // null with one thread
    KelH264EncPreLayer layers[kelPreMaxLayers];
    KelImage source;  // the caller's picture in the coded size
    KelImage tFilterImage[2];
    KelBool tFilterImageValid[2];
    // The picture being processed goes straight into the top layer's input
    // (nothing filters or maps it).
    KelBool direct;
    // Not direct, and the caller's picture has the coded width: the filter
    // reads it in place over the macroblock rows it covers whole (this many
    // from the top; the source picture holds only the rows below).
    KelUint32 sourceRowsInPlace;
    // Not direct, spatial filter off: the filter's output is copied into the
    // top layer's input as each macroblock is made (and blended).
    KelBool copyAsFiltered;
    // Layer 0's pyramids (of the input and of the references to rebuild)
    // made a few macroblock rows at a time with the zero-vector SADs, from the
    // rows the SADs just read, instead of in passes of their own.
    KelBool pyramidsWithSads;
    // Copied as filtered, filtered in place, and the top layer's input holds
    // that filtered picture already: the filter reads and writes the input
    // itself (the filtered picture and the copy are left alone).
    KelBool filterInInput;
    // The filtered picture whose latest samples the top layer's input holds
    // (-1 none), and whether that filtered picture itself is behind it.
    KelInt32 inputHolds;
    KelBool filterImageBehind;
    // A filtered picture behind the input, copied back from it before this
    // picture overwrites the input (-1 none).
    KelInt32 restoreIndex;
    KelUint32 tfIndexA;
    KelUint32 tfIndexB;
    KelUint32 spatialFilterMode;  // 0 off, 1, 2
    // The top layer's background state by macroblock, in arrays: the
    // filter's row kernel stores its flags and block measures straight into
    // bkgStatus (bit 0 background, bit 3 seen at temporal-cycle position 0,
    // bits 1 and 2 set with bit 0 once confirmed static) and bkgActivity.
    std::vector<KelUint8> bkgStatus;
    std::vector<KelUint32> bkgActivity;  // exactly a measure a macroblock: each row reads its own
    // What each keeps across pictures besides its status and block measure,
    // in arrays (the state's update is then vector steps over a row).
    std::vector<KelUint8> bkgStaticConfirmed;
    std::vector<KelUint16> bkgStaticCount;
    std::vector<KelUint32> bkgChangedCount;  // pictures since last confirmed static
    // This picture's flags for the macroblocks' records and whether each
    // was confirmed static (0 or 1), from the background state to the
    // records (written with the blend's checks when there are any).
    std::vector<KelUint8> bkgFlags, bkgConfirmedNow;
    // The 0/1 terms the neighbour counts add up, a byte a macroblock in rows
    // of bkgBitsPitch with a zero byte either side and a zero row above and
    // below the picture (a missing neighbour adds nothing; the rows are whole
    // blocks of kelPreBitsBlock wide, zero past the picture): the block measure
    // below the activity threshold (this picture's), and bit 0 of bkgStatus
    // once the background state is updated.
    std::vector<KelUint8> bkgQuiet;
    std::vector<KelUint8> bkgBack;
    KelUint32 bkgBitsPitch;
    KelUint32 bkgHistogram[120];
    KelUint16 bkgDetectionLumaBlkThresh;  // M, the activity threshold (the filter's dcThresh)
    KelUint32 chromaRows;                 // layer 0's chroma rows per share (even)
    KelH264EncPrePicture pic;
    // Barriers: the arrivals at each, passed at the T-th (a short spin, then
    // a sleep: KelSpinWait.h); and the instances finished.
    KelSpinCount barrier[kelPreBarriers];
    KelSpinCount sadsMeasured;  // instances with their share of the hand-down's SADs in
    KelSpinCount done;
    std::vector<KelH264EncPreThread> threads;
    std::vector<void *> tasks;  // the pool's: instances 1 to T - 1
};

// layers[0] the lowest; each layer's input picture must exist. false when
// out of memory (then destruct).
KelBool KelH264EncPreProcessConstruct(KelH264EncPreProcess *pre, KelH264EncSLyrData *const *layers,
                                      KelImage *const *inputs, KelUint32 numLayers, KelUint32 numThreads,
                                      KelThreadPool *pool, KelAllocator *allocator);
void KelH264EncPreProcessDestruct(KelH264EncPreProcess *pre);

// The temporal filter's picture indices for a temporal-cycle position.
void KelH264EncPreProcessIndices(KelUint32 cyclePos, KelUint32 *tfIndexA, KelUint32 *tfIndexB);

// The filtered picture of index k as it stands: the top layer's input when
// the filter last worked there.
const KelImage *KelH264EncPreProcessFiltered(const KelH264EncPreProcess *pre, KelUint32 k);

// Runs the T instances (a plain call with one) and waits for all of them.
// Afterwards every layer's input is ready, and the top layer's bgFlags/bgAge
// (and the lower layers' bgFlags) are this picture's; then the activity
// threshold and the filter pictures' validity are updated for the next one.
// The activity threshold starts from the filter's dcThresh; returns it
// after the update (the caller keeps it there for the next picture).
KelUint16 KelH264EncPreProcessRun(KelH264EncPreProcess *pre, const KelH264EncPrePicture *pic);

// One instance; the pool's task.
void RunImageProcessThread(void *threadData);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCPREPROCESS_H
