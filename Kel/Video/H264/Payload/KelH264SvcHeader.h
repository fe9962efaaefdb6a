// KelH264SvcHeader: the four-byte header of the scalable NAL unit types 14
// (prefix), 20 (slice extension) and 30 (PACSI): the ordinary NAL header byte
// and the three-byte SVC extension (idr flag, priority, dependency, quality
// and temporal ids, and the use-base, discardable and output flags).
//
// Wire form, most significant bit first: F(1) NRI(2) Type(5), the extension
// flag (always 1), I(1) PRID(6), N(1) DID(3) QID(4), TID(3) U(1) D(1) O(1),
// two reserved bits (always 1).
//
// Readers return null for short or malformed data and never log.
#ifndef KEL_VIDEO_H264_PAYLOAD_KELH264SVCHEADER_H
#define KEL_VIDEO_H264_PAYLOAD_KELH264SVCHEADER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"

struct KelH264SvcHeader {
    KelUint8 f;
    KelUint8 nri;
    KelUint8 type;
    KelUint8 i;
    KelUint8 prid;
    KelUint8 n;
    KelUint8 did;
    KelUint8 qid;
    KelUint8 tid;
    KelUint8 u;
    KelUint8 d;
    KelUint8 o;
};

inline constexpr KelSizeT kelH264SvcHeaderBytes = 4;

// One getter and one setter per field; the setters of NRI, PRID, DID, QID and
// TID refuse (false, field unchanged) a value wider than the field, the others
// store what they are given. Record is the record type, path the member
// expression that reaches the SVC header's fields from a record pointer r.
#define KEL_H264_SVC_FIELD_ACCESSORS_(Record, Name, Type, member, limit) \
    inline Type Record##Get##Name(const Record *r) { return member; }     \
    inline KelBool Record##Set##Name(Record *r, Type v) {                 \
        if (v > (limit)) {                                                \
            return false;                                                 \
        }                                                                 \
        member = v;                                                       \
        return true;                                                      \
    }
#define KEL_H264_SVC_HEADER_ACCESSORS_(Record, path)                     \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, F, KelUint8, r->path f, 0xFF)    \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, Nri, KelUint8, r->path nri, 3)   \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, I, KelUint8, r->path i, 0xFF)    \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, Prid, KelUint8, r->path prid, 63) \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, N, KelUint8, r->path n, 0xFF)    \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, Did, KelUint8, r->path did, 7)   \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, Qid, KelUint8, r->path qid, 15)  \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, Tid, KelUint8, r->path tid, 7)   \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, U, KelUint8, r->path u, 0xFF)    \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, D, KelUint8, r->path d, 0xFF)    \
    KEL_H264_SVC_FIELD_ACCESSORS_(Record, O, KelUint8, r->path o, 0xFF)

KEL_H264_SVC_HEADER_ACCESSORS_(KelH264SvcHeader, )

// All fields 0.
KelH264SvcHeader *KelH264SvcHeaderConstruct(KelH264SvcHeader *header);
KelH264SvcHeader *KelH264SvcHeaderConstructCopy(KelH264SvcHeader *header, const KelH264SvcHeader *other);
KelH264SvcHeader *KelH264SvcHeaderAssign(KelH264SvcHeader *header, const KelH264SvcHeader *other);
inline void KelH264SvcHeaderDestruct(KelH264SvcHeader *) {}
// Reads 32 bits at the reader's bit position and advances over them; null
// when fewer remain, the extension flag is 0 or a reserved bit is 0. The NAL
// type is not checked.
KelH264SvcHeader *KelH264SvcHeaderConstructFromBufferReadPos(KelH264SvcHeader *header, KelDataBuffer *reader);
// The same from the start of buffer, which is left as it was.
KelH264SvcHeader *KelH264SvcHeaderConstructFromBuffer(KelH264SvcHeader *header, const KelDataBuffer *buffer);
// Writes the four bytes at out's bit position (out made exclusive with room
// for them, its contents kept); false when that fails.
KelBool KelH264SvcHeaderEncodeToBuffer(const KelH264SvcHeader *header, KelDataBuffer *out, KelAllocator *allocator);

// The 32-bit wire form of a header, each field reduced to its width.
KelUint32 KelH264SvcHeaderToWord_(const KelH264SvcHeader *header);

// The layer of an RTP payload: a single type-20 unit's ids; the smallest ids
// over a STAP-A's SVC units, or a leading PACSI unit's alone; a first FU-A
// fragment's rebuilt SVC header. Outputs (each may be null) start at 255;
// false unless a layer was found.
KelBool KelH264SvcRtpPacketGetLayerInfo(const KelDataBuffer *packet, KelUint8 *tid, KelUint8 *did, KelUint8 *qid);

#endif
