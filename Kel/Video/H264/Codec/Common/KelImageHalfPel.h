// Half-sample planes made on demand. A reference picture's three half-sample
// planes (luma[1..3]) cover the picture and kelImageHalfPelBorder samples
// around it; many blocks never read them (intra and skipped macroblocks,
// whole-sample vectors, layers that search whole samples only), so they are
// made a tile at a time, by the first thread that needs a tile; a tile's
// centre plane apart from the other two, which are all that the quarter
// samples around a whole-sample vector read. Each tile holds exactly the
// bytes one whole-picture call of the kernel gives there: every output
// sample depends on the full-sample plane alone.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEHALFPEL_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEHALFPEL_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPelTiles.h"

// Stands for "no end" in a rectangle of samples.
inline constexpr KelInt32 kelImageHalfPelFar = 1 << 28;

// Samples [x0, x1) x [y0, y1) in luma coordinates (the border negative).
struct KelImageHalfPelRect {
    KelInt32 x0, y0, x1, y1;
};

// Makes the tiles of the planes of the set `planes` (kelImageHalfPelHV,
// kelImageHalfPelCentre or both) that meet `need` and are not made yet;
// several threads may ask at once: a tile's planes are made once, and a
// thread that finds them being made waits for them. Returns a rectangle
// holding `need` whose samples of those planes may all be read now
// (kelImageHalfPelFar past the planes' edges, where nothing is ever made).
// Pictures without tile states (planes made by their owner) are readable
// everywhere.
KelImageHalfPelRect KelImageHalfPelEnsure(const KelImage *pic, KelImageHalfPelRect need, KelUint32 planes);

// The whole of the three planes.
void KelImageHalfPelEnsureAll(const KelImage *pic);

// With oneThread, only one thread at a time makes and reads the picture's
// tiles from now on (an encoder of one thread; threads that take turns do
// so through the caller's own ordering): tiles are made with plain loads and
// stores. Without, any threads at once (the default).
void KelImageHalfPelSetOneThread(KelImage *pic, KelBool oneThread);

#endif  // KEL_VIDEO_H264_CODEC_COMMON_KELIMAGEHALFPEL_H
