// The rate controller of one spatial/quality layer: the frame QP before a
// layer picture, the macroblock QPs while it is coded, and the budget update
// after it. Ratios are Q20 fixed point (1.0 = 1 << 20); products with a Q20
// ratio round by adding 1 << 19 before the shift.
//
// The controller (its record is in KelRC.h) keeps a virtual buffer,
// a bit budget per temporal layer of a temporal period and a QP per temporal
// layer; the next QP of a temporal layer follows from its last one through a
// square-root bit model and the ratio of the picture's SAD to that of the
// layer's last picture, with the rounding carried from picture to picture
// and the change per picture limited by tables. What the buffer's limits cut
// off is carried and handed back over about a second. All arithmetic is
// integer so that every processor gives the same QPs. Lines go to "KelH264EncoderSts".
//
// Used on the encoding thread of the layer's picture only; the shared-buffer
// mode (3) also touches the controller of the layer above, which the encoder
// codes after this one on the same thread.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264RATECONTROL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264RATECONTROL_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Encoder/KelRC.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

struct KelGd;
struct KelH264EncSLyrData;
struct KelMb;
struct KelMbAnalysis;

// Fills the record for layer (sqIndex of numSqLyrs): its mode, temporal mode
// (below 2 taken as 0), intra and inter QP from the layer, QP range 15..37,
// frame rate 15, the layer's rate (curRate kbit/s, 100 bit/s when 0),
// budgets for 15 pictures per second, shares 0.6/0.6/0.2/0.1. The encoder
// sets the ATBA switch, the QP offsets of temporal layers 2 and 3, the half
// budget of temporal layer 0 and its own frame rate afterwards. A temporal
// mode above 4 is a programming error.
KelRC *KelRCConstruct(KelRC *rc, const KelH264EncSLyrData *layer, KelUint32 sqIndex, KelUint32 numSqLyrs);

// The QP of the layer's picture at position frameIndex of the temporal cycle,
// left in rc->qp (and, before the QP-range clamp, in rc->qpUnclamped). Reads
// the layer's curRate, frame type (3 intra), temporalId, nominalRate,
// numMbs, the SADs of its analysis records and, in mode 3, the layers around
// it; reads gd's temporal mode and levels. 0, or
// KEL_H264_STATUS_InvalidTMode (QP unchanged) for a temporal mode above 4.
KelH264Status KelRCGetFrameQP(KelRC *rc, KelH264EncSLyrData *layer, KelGd *gd, KelUint32 sqIndex,
                              KelInt32 frameIndex);

// Recomputes periodBits and the per-temporal-layer budgets from bitRate,
// frameRate and the shares, by gd's temporal mode; also the buffer's
// threshold and floor. Returns 0.
KelH264Status KelRCCalculateTargetFrameBits_(KelRC *rc, const KelGd *gd, KelUint32 sqIndex);

// After the layer's picture: bits of the picture (payload plus overhead),
// macroblock data bits (0 with a tiny payload means nothing was coded).
// Updates the temporal layer's QP, bits and SAD, the buffer (and what its
// limits cut off, overflowBits), the long-term
// QP and, on the base layer at cycle positions that are multiples of 4, the
// newly-exposed-background marks of its macroblocks. 0, or
// KEL_H264_STATUS_UnsupportedRcMethod for a mode above 3.
KelH264Status KelRCUpdateFrame(KelRC *rc, KelH264EncSLyrData *layer, KelGd *gd, KelUint32 unused,
                               KelInt32 frameIndex, KelUint32 bits, KelUint32 mbDataBits, KelUint32 overheadBits);

// The QP of macroblock i (0..51): the picture's QP lowered for background
// refresh and newly exposed background. May reset the analysis record's
// refresh strength (bgRefreshLevel) and rewrite the layer's mark of i.
KelInt32 KelRCMBQP(KelRC *rc, KelH264EncSLyrData *layer, KelUint32 i, const KelMb *mb, KelMbAnalysis *info);
// The QP KelRCMBQP gives every macroblock of the layer's picture when it
// gives them all the picture's QP, its only other effect then resetting
// each analysis record's bgRefreshLevel (*resetsLevel); -1 when it may give
// a macroblock another (the slice loop then asks it macroblock by
// macroblock).
KelInt32 KelRCMBQPUniform(const KelRC *rc, const KelH264EncSLyrData *layer, KelBool *resetsLevel);

// The background-refresh QP of a macroblock, or -1 when none applies.
KelInt32 KelRCBgdRefreshGetQp(KelRC *rc, const KelH264EncSLyrData *layer, KelMbAnalysis *info);

// Shares back to the configured ones; true when any had drifted.
KelBool KelRCUpdateBitAllocationRatio_(KelRC *rc);

// 1 (unchanged) for a percent above 80; else stores percent / 100 as the
// largest share temporal layer 0 may take and returns 0.
KelInt KelRCSetAtbaTl0MaxRatio_(KelRC *rc, KelUint32 percent);

KelBool KelRCSetSpecialS3Coding_(KelRC *rc, KelBool on);
KelBool KelRCGetSpecialS3Coding_(const KelRC *rc);

// The sum of the layer's zeroSad, or of predSad when useZeroSad is false and
// the layer searches hierarchically.
KelUint64 KelRCGetCurrentSadSum_(const KelH264EncSLyrData *layer, KelBool useZeroSad);

// Adds the macroblock's QP to qpInit. Returns 0.
KelInt KelRCUpdateMB(void *unused, const KelMb *mb, KelRC *rc);

// log2(v) in Q20 through a 19-step table; 1 for v <= 0.
KelInt64 KelLog2(KelInt64 v);

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264RATECONTROL_H
