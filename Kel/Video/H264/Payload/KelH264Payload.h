// KelH264Payload: H.264 NAL units in RTP payloads (RFC 6184, non-interleaved
// mode), with the SVC PACSI unit (RFC 6190) allowed first in an aggregate.
// Classification of a payload by its first byte, STAP-A aggregates and FU-A
// fragments built and parsed, and the test whether a packet carries intra
// data or a parameter set.
//
// A NAL unit in a KelDataBuffer starts with its one-byte header (F, NRI,
// type) and has no start code. Parsers make views that share the packet's
// storage; builders copy each unit once into a buffer sized in advance.
//
// Every length read from a packet is checked against the bytes present first:
// malformed input is a false result, never an assertion. Only the caller's
// contract on KelH264RtpPacketBuildFuA (start <= end <= length) asserts.
#ifndef KEL_VIDEO_H264_PAYLOAD_KELH264PAYLOAD_H
#define KEL_VIDEO_H264_PAYLOAD_KELH264PAYLOAD_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

KEL_VECTOR_INSTANCE(KelDataBuffer);

enum KelH264RtpPacketType {
    KEL_H264_RTP_PACKET_TYPE_NONE = 0,
    KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL = 1,
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL = 2,
    KEL_H264_RTP_PACKET_TYPE_STAP_A = 24,
    KEL_H264_RTP_PACKET_TYPE_STAP_B = 25,
    KEL_H264_RTP_PACKET_TYPE_MTAP16 = 26,
    KEL_H264_RTP_PACKET_TYPE_MTAP24 = 27,
    KEL_H264_RTP_PACKET_TYPE_FU_A = 28,
    KEL_H264_RTP_PACKET_TYPE_FU_B = 29,
    KEL_H264_RTP_PACKET_TYPE_PACSI = 30,
};

// NAL unit types the payload code looks at.
inline constexpr KelUint8 kelH264NalTypeIdr = 5;
inline constexpr KelUint8 kelH264NalTypeSei = 6;
inline constexpr KelUint8 kelH264NalTypeSps = 7;
inline constexpr KelUint8 kelH264NalTypePps = 8;
inline constexpr KelUint8 kelH264NalTypeAud = 9;
inline constexpr KelUint8 kelH264NalTypeSpsExt = 13;
inline constexpr KelUint8 kelH264NalTypePrefix = 14;
inline constexpr KelUint8 kelH264NalTypeSubsetSps = 15;
inline constexpr KelUint8 kelH264NalTypeSliceExt = 20;
inline constexpr KelUint8 kelH264NalTypeStapA = 24;
inline constexpr KelUint8 kelH264NalTypeFuA = 28;
inline constexpr KelUint8 kelH264NalTypePacsi = 30;

// The largest unit an aggregate's 16-bit size field can carry.
inline constexpr KelSizeT kelH264MaxAggregatedNalBytes = 65535;

// The module's category "KelH264Payload"; -1 until KelH264PayloadInitialize ran.
extern KelInt kelH264PayloadLogCategory;

// The init table's entry for the category (KelH264PayloadModule.h starts the module).
KelBool KelH264PayloadLogInit(void);
void KelH264PayloadLogUninit(void);

const char *KelH264RtpPacketTypeGetString(KelInt type);
// The packet type of a payload by its first byte; NONE for an empty payload.
KelH264RtpPacketType KelH264RtpPacketClassify(const KelDataBuffer *packet);
// The low 5 bits and bits 5-6 of the first byte; 0 for an empty buffer.
KelUint8 KelH264RtpPacketGetNalUnitType(const KelDataBuffer *nal);
KelUint8 KelH264RtpPacketGetNalRefIdc(const KelDataBuffer *nal);
// The packet type a NAL unit header byte stands for, by its low 5 bits.
KelH264RtpPacketType KelH264RtpPacketTypeFromNalType(KelUint8 nalType);

// One STAP-A payload from the units into out (old contents dropped). Refuses
// (out untouched, ERROR line) an empty or 65,536-byte-or-longer unit, and any
// unit that is not a single NAL unit, except a PACSI unit standing first. The
// STAP header's F is the OR of the units', its NRI the largest. An empty
// list builds the one byte 0x18.
KelBool KelH264RtpPacketBuildStapA(const KelVector_KelDataBuffer *nals, KelDataBuffer *out, KelAllocator *allocator);
// Splits a STAP-A into views of its units (nals cleared first). False, nals
// left empty, for an empty packet, another type, a zero or overlong size
// field, or a stray byte after the last unit.
KelBool KelH264RtpPacketParseStapA(const KelDataBuffer *packet, KelVector_KelDataBuffer *nals);
// One reading step over a reader holding the whole STAP-A (its bit position
// is the read position; position 0 first checks the STAP header). False when
// nothing more is produced: *error false at a clean end, true otherwise.
KelBool KelH264RtpPacketGetNextNalFromStapA(KelDataBuffer *reader, KelDataBuffer *nal, KelBool *error);

// Calls visit(unit, index) for each unit of a STAP-A in order until it
// returns false; the unit is a view valid during the call. False when the
// packet could not be read to a clean end before visit stopped it.
template <typename Visit>
KelBool KelH264RtpPacketForEachStapAUnit_(const KelDataBuffer *packet, Visit visit) {
    KelDataBuffer reader = *packet;  // a private read position; the views take their own references
    reader.bitPos = 0;
    KelDataBuffer nal;
    KelDataBufferConstruct(&nal, 0, KelDataBufferGetAllocator(packet));
    KelBool error = false;
    for (KelSizeT index = 0; KelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error); ++index) {
        if (!visit(&nal, index)) {
            error = false;
            break;
        }
    }
    KelDataBufferDestruct(&nal);
    return !error;
}

// One FU-A payload carrying bytes [start, end) of nal; a start of 0 skips the
// unit's header byte and sets S; E is set when start > 0 and end is the
// unit's length. The caller keeps nal non-empty and start <= end <= length.
KelBool KelH264RtpPacketBuildFuA(const KelDataBuffer *nal, KelSizeT start, KelSizeT end, KelDataBuffer *out,
                                 KelAllocator *allocator);
// Parses one FU-A payload: fragment is a view of bytes [2, length), nalHeader
// the rebuilt header byte of the fragmented unit. Both S and E may be reported.
KelBool KelH264RtpPacketParseFuA(const KelDataBuffer *packet, KelDataBuffer *fragment, KelBool *start, KelBool *end,
                                 KelUint8 *nalHeader);

// True when the payload carries an IDR slice, a parameter set, or an SVC unit
// (prefix, slice extension, PACSI) with its idr flag set.
KelBool KelH264RtpPacketContainsIntraOrParameterSet(const KelDataBuffer *packet);

#endif
