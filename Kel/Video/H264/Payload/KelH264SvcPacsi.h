// KelH264SvcPacsi: the PACSI NAL unit (type 30) of the SVC RTP payload: an SVC
// header describing the packet's layer, the flags X, Y, T, A, P, C, S, E, the
// TL0PICIDX and IDRPICID (when Y is set), a DONC (when T is set; skipped on
// reading, never written), then NAL units, each behind a 16-bit size, to the
// end of the unit. KelH264SvcPacsiHeader holds the fixed part,
// KelH264SvcPacsi adds the units (views sharing the packet's storage).
//
// Readers check every field and size against the bytes present and return
// null on short or malformed data, without logging.
#ifndef KEL_VIDEO_H264_PAYLOAD_KELH264SVCPACSI_H
#define KEL_VIDEO_H264_PAYLOAD_KELH264SVCPACSI_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/Payload/KelH264SvcHeader.h"

struct KelH264SvcPacsiHeader {
    KelH264SvcHeader svcHeader;  // first: a PACSI header can stand for its SVC header
    KelUint8 x;
    KelUint8 y;
    KelUint8 a;
    KelUint8 p;
    KelUint8 c;
    KelUint8 s;
    KelUint8 e;
    KelUint8 tl0PicIdx;
    KelUint16 idrPicId;
};

struct KelH264SvcPacsi {
    KelH264SvcPacsiHeader header;  // first
    KelVector_KelDataBuffer nals;
};

#define KEL_H264_SVC_PACSI_ACCESSORS_(Record, path)                                    \
    KEL_H264_SVC_HEADER_ACCESSORS_(Record, path svcHeader.)                            \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, X, KelUint8, r->path x, 0xFF)                \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, Y, KelUint8, r->path y, 0xFF)                \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, A, KelUint8, r->path a, 0xFF)                \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, P, KelUint8, r->path p, 0xFF)                \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, C, KelUint8, r->path c, 0xFF)                \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, S, KelUint8, r->path s, 0xFF)                \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, E, KelUint8, r->path e, 0xFF)                \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, Tl0PicIdx, KelUint8, r->path tl0PicIdx, 0xFF) \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, IdrPicId, KelUint16, r->path idrPicId, 0xFFFF)

KEL_H264_SVC_PACSI_ACCESSORS_(KelH264SvcPacsiHeader, )
KEL_H264_SVC_PACSI_ACCESSORS_(KelH264SvcPacsi, header.)

// ---- The fixed part ----

// All fields 0, Type 30.
KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderConstruct(KelH264SvcPacsiHeader *header);
KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderConstructCopy(KelH264SvcPacsiHeader *header,
                                                          const KelH264SvcPacsiHeader *other);
KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderAssign(KelH264SvcPacsiHeader *header, const KelH264SvcPacsiHeader *other);
inline void KelH264SvcPacsiHeaderDestruct(KelH264SvcPacsiHeader *) {}
inline KelH264SvcHeader *KelH264SvcPacsiHeaderGetSvcHeader(KelH264SvcPacsiHeader *header) { return &header->svcHeader; }
// Copies the SVC header's twelve fields and sets Type 30.
KelBool KelH264SvcPacsiHeaderSetFromSvcHeader(KelH264SvcPacsiHeader *header, const KelH264SvcHeader *svcHeader);
// Reads at the reader's position (the NAL type is not checked); null when
// the SVC header, the flags, the Y fields or a DONC announced by T are short.
KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderConstructFromBufferReadPos(KelH264SvcPacsiHeader *header,
                                                                       KelDataBuffer *reader);
KelH264SvcPacsiHeader *KelH264SvcPacsiHeaderConstructFromBuffer(KelH264SvcPacsiHeader *header,
                                                                const KelDataBuffer *buffer);
// Writes 8 bytes (Y set) or 5 at out's position, T always 0.
KelBool KelH264SvcPacsiHeaderEncodeToBuffer(const KelH264SvcPacsiHeader *header, KelDataBuffer *out,
                                            KelAllocator *allocator);

// ---- The unit with its NAL units ----

KelH264SvcPacsi *KelH264SvcPacsiConstruct(KelH264SvcPacsi *pacsi, KelAllocator *allocator);
// The units share their storage; null when the vector copy fails.
KelH264SvcPacsi *KelH264SvcPacsiConstructCopy(KelH264SvcPacsi *pacsi, const KelH264SvcPacsi *other);
KelH264SvcPacsi *KelH264SvcPacsiAssign(KelH264SvcPacsi *pacsi, const KelH264SvcPacsi *other);
void KelH264SvcPacsiDestruct(KelH264SvcPacsi *pacsi);
inline KelH264SvcHeader *KelH264SvcPacsiGetSvcHeader(KelH264SvcPacsi *pacsi) { return &pacsi->header.svcHeader; }
inline KelH264SvcPacsiHeader *KelH264SvcPacsiGetPacsiHeader(KelH264SvcPacsi *pacsi) { return &pacsi->header; }
inline KelVector_KelDataBuffer *KelH264SvcPacsiGetNals(KelH264SvcPacsi *pacsi) { return &pacsi->nals; }
KelBool KelH264SvcPacsiSetFromSvcHeader(KelH264SvcPacsi *pacsi, const KelH264SvcHeader *svcHeader);
// Shares nal into the list: a negative position appends, 0 .. count - 1
// inserts before that unit. False for a larger position, a unit longer than
// 65,535 bytes, or when the list cannot grow.
KelBool KelH264SvcPacsiAddNal(KelH264SvcPacsi *pacsi, const KelDataBuffer *nal, KelInt16 position);
// Removes the unit at index; nothing for an index past the end.
void KelH264SvcPacsiRemoveNal(KelH264SvcPacsi *pacsi, KelSizeT index);
// Reads the header and the units to the end of the reader's data; null (no
// vector left behind) when the header is short, a size is 0 or larger than
// what remains, or stray bits follow the last unit.
KelH264SvcPacsi *KelH264SvcPacsiConstructFromBufferReadPos(KelH264SvcPacsi *pacsi, KelDataBuffer *reader,
                                                           KelAllocator *allocator);
KelH264SvcPacsi *KelH264SvcPacsiConstructFromBuffer(KelH264SvcPacsi *pacsi, const KelDataBuffer *buffer,
                                                    KelAllocator *allocator);
// Writes the header and each unit behind its 16-bit size at out's position;
// out should be empty (the capacity asked for is the encoded size alone).
KelBool KelH264SvcPacsiEncodeToBuffer(const KelH264SvcPacsi *pacsi, KelDataBuffer *out, KelAllocator *allocator);

#endif
