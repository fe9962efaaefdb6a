// The temporal-level-0 index SEI message (payload type 34): one byte,
// tl0_dep_rep_idx. The 16-bit effective_idr_pic_id of the standard's form is
// neither written nor accepted.
#ifndef KEL_VIDEO_H264_COMMON_KELH264TL0PICIDXSEI_H
#define KEL_VIDEO_H264_COMMON_KELH264TL0PICIDXSEI_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

struct KelH264Tl0PicIdxSei {
    KelUint8 tl0_dep_rep_idx;
};

KelH264Tl0PicIdxSei *KelH264Tl0PicIdxSeiConstruct(KelH264Tl0PicIdxSei *t, KelUint8 index);
KelH264Tl0PicIdxSei *KelH264Tl0PicIdxSeiConstructCopy(KelH264Tl0PicIdxSei *t, const KelH264Tl0PicIdxSei *other);
KelH264Tl0PicIdxSei *KelH264Tl0PicIdxSeiAssign(KelH264Tl0PicIdxSei *t, const KelH264Tl0PicIdxSei *other);
inline void KelH264Tl0PicIdxSeiDestruct(KelH264Tl0PicIdxSei *) {}
inline KelUint8 KelH264Tl0PicIdxSeiGetIdx(const KelH264Tl0PicIdxSei *t) { return t->tl0_dep_rep_idx; }
inline void KelH264Tl0PicIdxSeiSetIdx(KelH264Tl0PicIdxSei *t, KelUint8 index) { t->tl0_dep_rep_idx = index; }

// Writes payloadSize 1 and the index (then alignment bits when the bitstream
// was not byte-aligned); returns the bits written.
KelUint KelH264Tl0PicIdxSeiSetRbsp(KelBitstream *bs, const KelH264Tl0PicIdxSei *t);
// Reads the index; returns 8.
KelUint KelH264Tl0PicIdxSeiGetRbsp(KelH264Tl0PicIdxSei *t, KelBitstream *bs);

#endif
