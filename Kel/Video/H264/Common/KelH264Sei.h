// SEI framing: payload type and size (runs of 0xFF bytes and a final byte),
// walking and counting the messages of an SEI RBSP, and parsing one message
// by index into the record of its type (24 scalability information, 28 layers
// not present, 30 scalable nesting, 34 temporal-level-0 index).
//
// The walk is bounded by the buffer: a message whose header or payload does
// not fit gives KEL_H264_STATUS_InvalidSei, and each payload is parsed from a
// reader that ends where the payload ends.
#ifndef KEL_VIDEO_H264_COMMON_KELH264SEI_H
#define KEL_VIDEO_H264_COMMON_KELH264SEI_H

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

enum : KelUint32 {
    KEL_H264_SEI_USER_DATA_UNREGISTERED = 5,
    KEL_H264_SEI_SCALABILITY_INFO = 24,
    KEL_H264_SEI_LAYERS_NOT_PRESENT = 28,
    KEL_H264_SEI_SCALABLE_NESTING = 30,
    KEL_H264_SEI_TL0_DEP_REP_INDEX = 34,
};

// Most messages KelH264SeiGetNumType lists.
inline constexpr KelUint kelH264MaxSeiMessages = 100;

// Read one 0xFF-extended value at the byte-aligned position; return the bits
// consumed (8 per byte), or 0 when out is null or the data ends before the
// value does (out is then 0).
KelUint KelH264SeiGetTypeFromBs(KelBitstream *bs, KelUint32 *type);
KelUint KelH264SeiGetSizeFromBs(KelBitstream *bs, KelUint32 *size);

// Counts the messages of an SEI RBSP (the view's bytes, without NAL header)
// and lists their payload types (types has room for 100). 34 above 100000
// bytes, 48 for more than 100 messages, 49 when the buffer is empty or ends
// inside a message.
KelH264Status KelH264SeiGetNumType(const KelDataBuffer *buffer, KelUint *count, KelUint32 *types);

// Parses message `index` (0 = first) into record, which must be the record of
// payloadType. 0 when there is no such message (record untouched) or it
// parsed exactly its payload; 49 for a type mismatch, a payload the parser
// did not consume exactly, or a buffer that ends inside a message. Types
// other than 24, 28, 30 and 34 are not parsed.
KelH264Status KelH264SeiGetRbsp(const KelDataBuffer *buffer, KelUint index, KelUint32 payloadType, void *record);

#endif
