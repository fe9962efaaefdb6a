// The tile states of a picture's half-sample planes: which tiles are made,
// being made or not made yet (see KelImageHalfPel.h for who makes them).
// Kept apart from the making so that the picture record can own its states
// without depending on the kernels.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEHALFPELTILES_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEHALFPELTILES_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt32 kelImageHalfPelBorder = 28;
inline constexpr KelInt32 kelImageHalfPelTileRows = 8;
inline constexpr KelInt32 kelImageHalfPelTileCols = 128;
// The tile columns start this many samples left of the picture, four
// before the planes' border: where a picture's rows start on a cache line
// (its pitch a multiple of 64 bytes, as the usual sizes give), every tile's
// rows do too, and a tile writes whole lines of the planes, none split. The
// four columns before the border are written and never read (their
// horizontal and centre samples read the full-sample row before).
inline constexpr KelInt32 kelImageHalfPelGridLeft = 32;

// A tile's planes are made in two sets: the horizontal and vertical ones
// (all that the quarter samples around a full-sample vector read), and the
// centre one.
inline constexpr KelUint32 kelImageHalfPelHV = 1, kelImageHalfPelCentre = 2,
                           kelImageHalfPelAll = kelImageHalfPelHV | kelImageHalfPelCentre;

// A tile's state holds one of these per set: the horizontal and vertical
// planes' in bits 0-1, the centre plane's in bits 2-3 (one word, so that a
// reader of all three loads one).
inline constexpr KelInt32 kelImageHalfPelNotMade = 0, kelImageHalfPelBeingMade = 1, kelImageHalfPelMade = 2;
inline constexpr KelInt32 kelImageHalfPelCentreShift = 2;

// The states follow the record in the same block, tile rows top to bottom.
struct KelImageHalfPelTiles {
    KelInt32 cols, rows;
    KelInt32 gridW, gridH;  // samples of the tile grid: the planes with their border, and gridLeft - border more
    std::atomic<KelInt32> *state;
    // Only one thread at a time makes and reads the tiles (an encoder of one
    // thread): a tile's state is set by a plain store, with no locked
    // exchange, which would wait for the kernel's stores to drain, nor wake-up.
    KelBool oneThread;
};

// The tile states of a width x height picture, every tile not made (null
// when memory runs out).
KelImageHalfPelTiles *KelImageHalfPelTilesCreate(KelAllocator *allocator, KelUint32 width, KelUint32 height);
void KelImageHalfPelTilesDestroy(KelAllocator *allocator, KelImageHalfPelTiles *tiles);
// Every tile not made (tiles may be null). No reader may run at the same time.
void KelImageHalfPelTilesReset(KelImageHalfPelTiles *tiles);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEHALFPELTILES_H
