// KelMediaFrame: the common head of every captured media frame. Audio and
// video frames begin with it. A static frame points at the caller's frame
// record (not owned); a contiguous frame owns a data buffer with a copy of
// the frame's bytes, shared by reference count between copies.
#ifndef KEL_MEDIAPAYLOAD_KELMEDIAFRAME_H
#define KEL_MEDIAPAYLOAD_KELMEDIAFRAME_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelTypes.h"

enum KelMediaFrameKind : KelUint8 {
    KEL_MEDIA_FRAME_CONTIGUOUS = 0,  // bytes copied into a data buffer the frame owns
    KEL_MEDIA_FRAME_STATIC = 1,      // the caller's pointer, stored unchanged
};

struct KelMediaFrame {
    KelAllocator *allocator;  // source of the owned data buffer
    KelUint32 sourceType;     // the kind of source: 0 video, 1 audio, 2 application, 3 text, 4 message
    KelMediaFormat format;
    void *frame;              // static: the caller's record; contiguous: an owned KelDataBuffer
    KelUint32 size;           // bytes
    KelUint8 kind;            // KelMediaFrameKind
};

// Static kind: frame is data. Contiguous kind with size above 0: size bytes at
// data are copied into a data buffer of their own. Any other combination, or
// an allocation failure, returns null.
KelMediaFrame *KelMediaFrameConstruct(KelMediaFrame *frame, const void *data, KelUint32 size, KelUint8 kind,
                                      const KelMediaFormat *format, KelUint32 sourceType, KelAllocator *allocator);
// A contiguous copy shares the other's bytes (reference count); null when
// allocation fails or the other is contiguous with size 0.
KelMediaFrame *KelMediaFrameConstructCopy(KelMediaFrame *frame, const KelMediaFrame *other);
// Copies every field; a contiguous source's bytes are shared. Null when the
// source is contiguous with size 0 or a buffer cannot be allocated (the frame
// is then unchanged).
KelMediaFrame *KelMediaFrameAssign(KelMediaFrame *frame, const KelMediaFrame *other);
void KelMediaFrameDestruct(KelMediaFrame *frame);

// The static pointer, the first byte of a contiguous frame's data, or null.
void *KelMediaFrameGetFrame(const KelMediaFrame *frame);
// Replaces the frame pointer (a static frame's record).
void KelMediaFrameSetFrame(KelMediaFrame *frame, void *data);
inline KelUint32 KelMediaFrameGetSourceType(const KelMediaFrame *frame) { return frame->sourceType; }
inline const KelMediaFormat *KelMediaFrameGetFrameFormat(const KelMediaFrame *frame) { return &frame->format; }
inline KelUint32 KelMediaFrameGetSize(const KelMediaFrame *frame) { return frame->size; }
inline KelAllocator *KelMediaFrameGetAllocator(const KelMediaFrame *frame) { return frame->allocator; }

#endif
