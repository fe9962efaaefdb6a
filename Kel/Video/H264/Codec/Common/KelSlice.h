// The slice context: one per slice being coded or decoded by a thread. It
// holds the slice's bitstream, the current macroblock's position, the
// neighbour caches assembled for it, the CABAC contexts, the slice-header
// values and the per-macroblock work buffers, all in one block so that
// macroblock coding allocates nothing.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELSLICE_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELSLICE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelH264InvTransform.h"
#include "Kel/Video/H264/Codec/Common/KelH264SliceHeader.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"

// Slice types of the scalable extension start here (EP 10, EB 11, EI 12).
inline constexpr KelUint8 KEL_CODEC_SLICE_SVC_OFFSET = 10;

inline constexpr KelSizeT kelSliceInitialBufferSize = 2000;
inline constexpr KelSizeT kelSliceMaxBufferSize = 100000;

struct KelSlice {
    KelUint8 pred4x4[16][16];  // per 4x4 block, rows of 4
    KelUint8 predY[256];       // pitch 16
    KelUint8 predU[64];        // pitch 8
    KelUint8 predV[64];
    KelUint8 pred16x16[256];
    KelUint8 predIntraU[64];
    KelUint8 predIntraV[64];
    KelInt16 lumaLevels[4][64];  // four 8x8 quadrants, raster order each
    KelInt16 chromaLevelsU[4][16];
    KelInt16 chromaLevelsV[4][16];
    KelInt16 dcU[4];
    KelInt16 dcV[4];
    KelInt16 dcY[16];  // raster order of the 4x4 blocks
    KelUint8 blIntraY[256];  // reference arrays of intra prediction from the base layer
    KelUint8 blIntraU[64];
    KelUint8 blIntraV[64];
    KelInt16 intraCoefs[256];  // pitch 16
    KelInt16 resY[256];
    KelInt16 resU[64];
    KelInt16 resV[64];
    KelInt16 upResY[256];  // residual predicted from the base layer
    KelInt16 upResU[64];
    KelInt16 upResV[64];
    KelUint8 blkNeighbors[24];
    KelUint8 cbpY;
    KelUint8 cbpC;
    KelUint8 cbpIntraY;
    KelUint8 cbpIntraC;
    KelUint8 skipAsBaseMode;
    KelUint8 gdSkip;
    KelUint8 isIdle;
    // Neighbour caches of the current macroblock (rows of 6 vectors, rows of
    // 4 reference indices; -2 not available, -1 intra).
    KelMv mvCache[30];
    KelInt16 refIdxCache[12];
    KelMv mvdCache[30];
    KelInt16 refIdxCtxCache[12];
    KelBitstream bs;
    KelCtxVars ctxVars;
    // CABAC neighbour-context bytes.
    KelUint8 ctxIncSkip;
    KelUint8 ctxIncMbType;
    KelUint8 ctxIncCbpLumaA[2];
    KelUint8 ctxIncCbpLumaB[2];
    KelUint8 ctxIncCbpChroma[2];
    KelUint8 ctxIncIntraChromaPredMode;
    KelUint8 ctxIncCbfDc[3];
    KelUint8 cbfGridY[25];
    KelUint8 ctxIncBaseMode;
    KelUint8 cbfGridCb[9];
    KelUint8 cbfGridCr[9];
    KelInt64 startTime;
    KelInt64 elapsed;
    KelUint32 bytesWritten;
    KelInt32 qpSum;
    KelUint8 intra4x4Avail[16];
    KelUint32 maxSliceSize;
    KelUint32 firstMb;
    KelUint32 lastMb;
    KelUint32 mbsDone;
    KelUint32 curMbIdx;
    KelUint32 mbX;
    KelUint32 mbY;
    KelUint8 qp;
    KelUint8 qpPrev;
    KelUint8 t8x8Allowed;
    // Macroblocks from first_mb_in_slice to the end of the picture: the
    // bound of the slice's macroblock loop.
    KelInt32 numMbsToEnd;
    KelH264SliceHeader header;
    KelDecCabac cabac;  // the decoder's arithmetic decoding engine
    KelInvTrans4x4Fn invTrans4x4Fn;
    KelAllocator *allocator;
    KelUint32 codecVersion;
    KelUint8 *bsBuffer;  // owned, bsCapacity bytes
    KelSizeT bsCapacity;
};

// Clears the record, builds bs over a 2000-byte buffer for writing, marks the
// context idle and installs the standard inverse 4x4 transform for this
// processor. Null when the buffer cannot be allocated (record left cleared).
KelSlice *KelSliceConstruct(KelSlice *slice, KelAllocator *allocator);
void KelSliceDestruct(KelSlice *slice);
// The inverse 4x4 transform a processor with these KEL_CPU_FEATURE_* bits
// uses: the SSE form when SSE is present; the columns-first (_Err_) form when
// useErr is set.
KelInvTrans4x4Fn KelSliceSelectInvTrans4x4Fn_(KelUint32 cpuFeatures, KelBool useErr);
KelInvTrans4x4Fn KelSliceSetInvTrans4x4Fn(KelSlice *slice, KelBool useErr);
// Start of a slice at firstMb: position, 4x4-block neighbour table from the
// macroblock's flags, cleared coded-block patterns, 8x8 transform allowed.
void KelSliceInit(KelSlice *slice, KelUint32 firstMb, KelUint8 flags, KelUint32 widthMbs);
// Makes the buffer hold at least the NAL unit's length + 500 bytes (at most
// 100000; the old contents are not kept). False when it cannot.
KelBool KelSliceMatchBufferSize(KelSlice *slice, const KelDataBuffer *nal);

// Fill the slice's neighbour caches for the macroblock mb of a picture's
// records (raster order, widthMbs a row); avail: 8 left (A), 4 top (B),
// 2 top-right (C), 1 top-left (D). Only available neighbours are read.
void KelInitNeighborMbCavlc(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelMv *mvCache,
                            KelInt16 *refIdxCache);
void KelInitNeighborMbCabac(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelSlice *slice);
// What KelInitNeighborMbCabac fills but the vector and reference caches:
// the CABAC writer's contexts (the encoder's decision fills those two caches
// itself, and its writer does not read them).
void KelInitNeighborMbCabacCtx(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelSlice *slice);
// mb_skip_flag's context increment alone (the slice's ctxIncSkip after either
// of the above): the available left and upper neighbours not skipped.
KelUint8 KelCabacCtxIncSkip(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELSLICE_H
