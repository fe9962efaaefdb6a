// Graceful degradation: the ladder of spatial levels (upper temporal layers
// of the top layers not coded) and temporal levels (input frames skipped)
// that keeps the encoder within its budget when the QP alone cannot.
//
// Levels: the spatial level of an enhancement layer is 0 (all temporal
// layers coded), 1 (temporal layer 3 not coded) or 2 (layers 2 and 3 not
// coded); the temporal level of the stream is 0..3 (one input picture in 1,
// 2, 3 or 4 coded). Degrading first thins the top layer down to its lowest
// allowed level, then raises the temporal level and restores the layers;
// improving undoes the same steps in reverse. The QP of the base layer (or,
// with the shared-buffer rate control, the buffer) drives the steps; the
// base layer's QP also drives the requests to shrink or grow the input.
//
// Used on the encoder's encoding thread only; the application's callback
// runs there. Lines go to "KelH264EncoderSts".
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264GRACEFULDEGRADATION__H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264GRACEFULDEGRADATION__H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Encoder/KelGd.h"

struct KelFrameList;
struct KelH264EncSLyrData;
struct KelRC;

// Every flag 1 (encoded), both indices 0.
KelGdInstFps *KelGdInstFpsConstruct_(KelGdInstFps *ring);
void KelGdInstFpsDestruct_(KelGdInstFps *ring);
// Records the newest input picture; the ring holds at most 95.
void KelGdInstFpsAddFrame_(KelGdInstFps *ring, KelBool encoded);
// Pictures encoded among the last n, or n while the ring holds fewer than n.
KelUint32 KelGdInstfpsGetInstFps_(const KelGdInstFps *ring, KelUint32 n);

// numSqLyrs (at most 6) layers at their best levels, temporal level 0 of
// 0..3, hysteresis 3, temporal mode 4, the default QP thresholds, input
// size kept, no callback.
KelGd *KelGdConstruct_(KelGd *gd, KelUint32 numSqLyrs);
// Forgets the callback and any pending input-size request.
void KelGdDestruct_(KelGd *gd);
// Every layer codes every temporal layer again; hysteresis 3.
void KelGdReset_(KelGd *gd);
// The application's callback for input-size requests (null for none).
void KelGdSetCallback_(KelGd *gd, KelGdCallback callback, void *userData);

// 0, or 1 for a layer beyond the record's or a level above 2.
KelInt KelGdSetHighestSpatialLevel_(KelGd *gd, KelUint32 sqLyr, KelUint32 level);
KelInt KelGdSetLowestSpatialLevel_(KelGd *gd, KelUint32 sqLyr, KelUint32 level);
// Also lowers a current temporal level above the new lowest to it.
KelInt KelGdSetLowestTemporalLevel_(KelGd *gd, KelUint32 level);
// Thresholds of temporal layer 0..3, stored limited to 1..50 (1..49 for
// the lower one). 1 for a temporal layer above 3.
KelInt KelGdSetDropOneLevelQpThresh_(KelGd *gd, KelUint32 temporalLayer, KelInt32 qp);
KelInt KelGdSetDropTwoLevelsQpThresh_(KelGd *gd, KelUint32 temporalLayer, KelInt32 qp);
KelInt KelGdSetQpLowerThresh_(KelGd *gd, KelUint32 temporalLayer, KelInt32 qp);

// The decision after SQ layer sqIndex's picture of temporal layer m got its
// QP from rc: at most one step down or up the ladder.
void KelGdCalculateNextLevel_(KelGd *gd, KelUint32 sqIndex, KelUint32 m, const KelRC *rc);
// Whether the next input picture is to be skipped at the current temporal
// level, from the pictures coded just before it.
KelBool KelGdSkipFrame_(const KelGd *gd);
// The frame rate that remains after the temporal thinning (at least 1).
KelUint32 KelGdGetFrameRate_(const KelGd *gd, KelUint32 fps);
// 1..4: the share of a picture's bits in the encoder's bit history.
KelUint32 KelGdGetBitDivider_(const KelGd *gd);
// The encoded flag of the picture k entries before the newest.
KelBool KelGdGetEncoded_(const KelGd *gd, KelUint32 k);
KelUint32 KelGdGetEncodedFps_(const KelGd *gd, KelUint32 n);
// The frame type of a layer's picture (3 intra, 1 long-term reference of the
// cycle, else the request, 0 outside temporal mode 4); records the temporal
// mode in force (mode 4 runs as 2 at 10 pictures per second or fewer).
KelUint32 KelGdGetFrameType_(KelGd *gd, KelUint32 type, KelUint32 tMode, KelUint32 position,
                             KelInt32 framesEncoded, KelUint32 fps, KelFrameList *frameList);

// A dropped picture of enhancement layer sqIndex: its temporal layer's budget
// is taken evenly from the buffers of the numLyrs layers.
void KelGdUpdateRcForSkippedEnhLyr_(const KelGd *gd, KelH264EncSLyrData *layers, KelUint32 numLyrs,
                                    KelUint32 sqIndex, KelUint32 m);
// A skipped input picture: every layer's buffer is charged one picture of
// its rate; rates in kbit/s indexed by dependency_id x 2 + quality_id.
void KelRCUpdateVbForSkippedFrame_(KelH264EncSLyrData *layers, KelUint32 numLyrs, const KelUint32 *rates,
                                   KelUint32 fps);
// The same, only while the stream moves to a more degraded temporal level.
// The skipped picture is already the newest entry of the ring.
void KelRCUpdateVbForSkippedFrameGd_(const KelGd *gd, KelH264EncSLyrData *layers, KelUint32 numLyrs,
                                     const KelUint32 *rates, KelUint32 fps);

void KelGdResetResolutionChangeStat_(KelGd *gd);
// After each input picture: folds the base layer's QP position within its
// range (the whole range when the picture was skipped) into the moving
// average and asks the callback to shrink, grow or keep the input of
// width x height. A non-zero temporalId of the base layer's picture, or a
// base layer with an empty QP range, leaves a coded picture out.
void KelGdResolutionChangeUpdate_(KelGd *gd, const KelH264EncSLyrData *base, KelUint32 fps, KelUint32 width,
                                  KelUint32 height, KelUint32 temporalId);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264GRACEFULDEGRADATION__H
