// Frame-rate up-conversion of the decoder's output: between two decoded
// pictures 26 to 40 ms apart (2,340 to 3,599 ticks of the 90 kHz clock) one
// picture averaging them is inserted. The averaged pictures live in a ring of
// at most 10 images that are handed out shared; an image the owner still
// holds is not written again while a free one exists.
//
// Threads: none of its own; the decoder calls it under its mutex.
#ifndef KEL_VIDEO_H264_CODEC_DECODER_KELH264DECFRAMEINTERPOLATION_H
#define KEL_VIDEO_H264_CODEC_DECODER_KELH264DECFRAMEINTERPOLATION_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"

inline constexpr KelUint32 kelH264DecFiRingSize = 10;
// The window of timestamp differences (unsigned, 90 kHz) that get a picture between.
inline constexpr KelUint32 kelH264DecFiMinInterval = 2340;
inline constexpr KelUint32 kelH264DecFiMaxInterval = 3599;

struct KelH264DecFiEntry {
    KelH264DecodedImageInfo info;
    KelYuv420Image image;
};

struct KelH264DecFrameInterpolation {
    KelUint32 numImages;  // images of the ring built, 0..10
    KelH264DecFiEntry *ring;
    KelUint32 current;  // the entry written last
    KelH264DecodedImageInfo prevFrameInfo;
    KelYuv420Image prevFrame;  // the last decoded picture handed in (shared)
    KelBool prevValid;
    KelUint32 width;
    KelUint32 height;
    KelUint32 numImagesReady;  // 0 or 1
    KelAllocator *allocator;
};

// Null when memory runs out.
KelH264DecFrameInterpolation *KelH264DecFrameInterpolationConstruct_(KelH264DecFrameInterpolation *fi,
                                                                     KelAllocator *allocator);
void KelH264DecFrameInterpolationDestruct_(KelH264DecFrameInterpolation *fi);
// count images of width x height (nothing changes when the ring already has
// images of that size); null when one cannot be built.
KelH264DecFrameInterpolation *KelH264DecFrameInterpolationAllocateBuffer_(KelH264DecFrameInterpolation *fi,
                                                                          KelUint32 count, KelUint32 width,
                                                                          KelUint32 height);
// 0, 1 with the ring full, 3 when memory runs out.
KelUint32 KelH264DecFrameInterpolationIncreaseBufSize(KelH264DecFrameInterpolation *fi);
// The entry to write next (made current), or null.
KelH264DecFiEntry *KelH264DecFrameInterpolationGetNewBuf_(KelH264DecFrameInterpolation *fi);
// Hands in a decoded picture: when the previous one is within the window, an
// averaged picture becomes ready. 0, or 2 when no ring image is to be had.
KelUint32 KelH264DecFrameInterpolationInterpolate_(KelH264DecFrameInterpolation *fi, const KelYuv420Image *picture,
                                                   const KelH264DecodedImageInfo *info);
KelUint32 KelH264DecFrameInterpolationGetNumImagesReady_(const KelH264DecFrameInterpolation *fi);
// The ready picture (shared) and its information; 0.
KelUint32 KelH264DecFrameInterpolationGetInterpolatedImage_(KelH264DecFrameInterpolation *fi, KelYuv420Image *image,
                                                            KelH264DecodedImageInfo *info);
void KelH264DecFrameInterpolationResetPreviousImage_(KelH264DecFrameInterpolation *fi);

#endif  // KEL_VIDEO_H264_CODEC_DECODER_KELH264DECFRAMEINTERPOLATION_H
