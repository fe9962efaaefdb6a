/*
 * Classifies, writes and reads H.264 RTP payloads without keeping packet state between calls. The
 * low five bits of the first byte pick the path through typeByNal. The build functions fill a
 * caller's buffer from NAL units, and the parse functions check lengths against the bytes present
 * before they give out sub-buffers. The intra test looks inside aggregates and fragments with the
 * same walk and parser. The log category is the one variable shared here, and the packetiser and
 * depacketiser log under it too.
 */
#include "Kel/Video/H264/Payload/KelH264Payload.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

KelInt kelH264PayloadLogCategory = -1;

namespace {

// Packet type by the low 5 bits of a payload's first byte.
constexpr KelH264RtpPacketType typeByNal[32] = {
    KEL_H264_RTP_PACKET_TYPE_NONE,           // 0
    KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL,     // 1 non-IDR slice
    KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL,     // 2 partition A
    KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL,     // 3 partition B
    KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL,     // 4 partition C
    KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL,     // 5 IDR slice
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 6 SEI
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 7 SPS
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 8 PPS
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 9 access unit delimiter
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 10
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 11
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 12
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 13 SPS extension
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 14 SVC prefix
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 15 subset SPS
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 16
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 17
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 18
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 19
    KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL,     // 20 SVC slice extension
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 21
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 22
    KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, // 23
    KEL_H264_RTP_PACKET_TYPE_STAP_A,         // 24
    KEL_H264_RTP_PACKET_TYPE_STAP_B,         // 25
    KEL_H264_RTP_PACKET_TYPE_MTAP16,         // 26
    KEL_H264_RTP_PACKET_TYPE_MTAP24,         // 27
    KEL_H264_RTP_PACKET_TYPE_FU_A,           // 28
    KEL_H264_RTP_PACKET_TYPE_FU_B,           // 29
    KEL_H264_RTP_PACKET_TYPE_PACSI,          // 30
    KEL_H264_RTP_PACKET_TYPE_NONE,           // 31
};

// A NAL header byte is one forbidden bit, two bits of NRI and five bits of type: 0x65 has
// forbidden 0, NRI 3 and type 5.
constexpr KelUint8 NalType(KelUint8 header) { return header & 0x1F; }
constexpr KelUint8 NalNri(KelUint8 header) { return (header >> 5) & 0x03; }

// Always intra or a parameter set: IDR slice, SPS, PPS, SPS extension, subset SPS.
constexpr bool AlwaysIntra(KelUint8 type) {
    return type == kelH264NalTypeIdr || type == kelH264NalTypeSps || type == kelH264NalTypePps ||
           type == kelH264NalTypeSpsExt || type == kelH264NalTypeSubsetSps;
}
// Intra when the SVC header extension's idr flag (0x40 of the byte after the
// NAL header) is set: prefix, slice extension, PACSI.
constexpr bool IntraByIdrFlag(KelUint8 type) {
    return type == kelH264NalTypePrefix || type == kelH264NalTypeSliceExt || type == kelH264NalTypePacsi;
}

// Types with an idr flag need a second byte, so such a unit cut to one byte counts as not intra.
// Example: 0x6E 0x40 is a prefix unit (type 14) with the flag set and gives true; 0x6E 0x00 gives
// false.
bool UnitIsIntra(const KelUint8 *bytes, KelSizeT length) {
    if (length == 0) {
        return false;
    }
    const KelUint8 type = NalType(bytes[0]);
    if (AlwaysIntra(type)) {
        return true;
    }
    return IntraByIdrFlag(type) && length >= 2 && (bytes[1] & 0x40) != 0;
}

}  // namespace

KelBool KelH264PayloadLogInit(void) {
    kelH264PayloadLogCategory = KelLogRegisterCategory("KelH264Payload", "H.264 Payload Formatting");
    return kelH264PayloadLogCategory != -1;
}

void KelH264PayloadLogUninit(void) {}

const char *KelH264RtpPacketTypeGetString(KelInt type) {
    switch (type) {
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL:
            return "single VCL NAL unit";
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            return "single non-VCL NAL unit";
        case KEL_H264_RTP_PACKET_TYPE_STAP_A:
            return "STAP-A";
        case KEL_H264_RTP_PACKET_TYPE_STAP_B:
            return "STAP-B";
        case KEL_H264_RTP_PACKET_TYPE_MTAP16:
            return "MTAP16";
        case KEL_H264_RTP_PACKET_TYPE_MTAP24:
            return "MTAP24";
        case KEL_H264_RTP_PACKET_TYPE_FU_A:
            return "FU-A";
        case KEL_H264_RTP_PACKET_TYPE_FU_B:
            return "FU-B";
        case KEL_H264_RTP_PACKET_TYPE_PACSI:
            return "PACSI";
        default:
            return "unknown H.264 packet type";
    }
}

// The mask keeps the index inside the 32 entries, so a whole header byte may be passed as well:
// 0x65 gives the entry for 5.
KelH264RtpPacketType KelH264RtpPacketTypeFromNalType(KelUint8 nalType) { return typeByNal[nalType & 0x1F]; }

// An empty packet gets the same class as types 0 and 31, so callers that accept just the types
// they know refuse it without a length test.
KelH264RtpPacketType KelH264RtpPacketClassify(const KelDataBuffer *packet) {
    if (KelDataBufferGetLength(packet) == 0) {
        return KEL_H264_RTP_PACKET_TYPE_NONE;
    }
    return typeByNal[NalType(KelDataBufferGetDataConst(packet)[0])];
}

// Gives 0 for an empty unit, the same as for a header with type 0; check the length where the two
// must be told apart.
KelUint8 KelH264RtpPacketGetNalUnitType(const KelDataBuffer *nal) {
    return KelDataBufferGetLength(nal) == 0 ? 0 : NalType(KelDataBufferGetDataConst(nal)[0]);
}

KelUint8 KelH264RtpPacketGetNalRefIdc(const KelDataBuffer *nal) {
    return KelDataBufferGetLength(nal) == 0 ? 0 : NalNri(KelDataBufferGetDataConst(nal)[0]);
}

// The first pass checks the units and adds up the size, the second writes, so a bad unit is
// refused before out is touched. Example: units of 10 and 20 bytes with headers 0x67 and 0x41 need
// 1 + 12 + 22 = 35 bytes and get the aggregate header 0x78, NRI 3 with type 24. An empty list
// passes and gives the header byte alone.
KelBool KelH264RtpPacketBuildStapA(const KelVector_KelDataBuffer *nals, KelDataBuffer *out, KelAllocator *allocator) {
    KelUint8 forbidden = 0;
    KelUint8 nri = 0;
    KelSizeT total = 1;
    KelSizeT index = 0;
    for (const KelDataBuffer *nal = nals->begin; nal != nals->end; ++nal, ++index) {
        const KelSizeT length = KelDataBufferGetLength(nal);
        if (length == 0 || length > kelH264MaxAggregatedNalBytes) {
            KEL_LOG_ERROR(kelH264PayloadLogCategory, "Bad NAL length %lu for NAL %d", static_cast<unsigned long>(length),
                          static_cast<int>(index));
            return false;
        }
        const KelUint8 header = KelDataBufferGetDataConst(nal)[0];
        const KelH264RtpPacketType type = typeByNal[NalType(header)];
        const bool single = type == KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL || type == KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL;
        // A PACSI is taken in first place and nowhere else; aggregates and fragments cannot be
        // nested at all.
        if (!single && !(type == KEL_H264_RTP_PACKET_TYPE_PACSI && index == 0)) {
            KEL_LOG_ERROR(kelH264PayloadLogCategory, "Bad NAL type %d (%d) for NAL unit %lu of STAP",
                          static_cast<int>(type), static_cast<int>(NalType(header)), static_cast<unsigned long>(index));
            return false;
        }
        // One unit with the forbidden bit set marks the whole aggregate, and the highest NRI wins,
        // so the aggregate ranks with its most important unit.
        forbidden |= header >> 7;
        nri = NalNri(header) > nri ? NalNri(header) : nri;
        total += 2 + length;
    }
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, total, allocator)) {
        return false;
    }
    KelDataBufferSetBitPosition(out, 0);
    KelDataBufferWriteBits8(out, static_cast<KelUint8>(forbidden << 7 | nri << 5 | kelH264NalTypeStapA), 8);
    for (const KelDataBuffer *nal = nals->begin; nal != nals->end; ++nal) {
        KelDataBufferWriteBits16(out, static_cast<KelUint16>(KelDataBufferGetLength(nal)), 16);
        KelDataBufferWriteBuffer(out, nal);
    }
    return true;
}

// The reader's position is the state between calls, so a new packet must start at 0: there the
// aggregate header is read and checked, anywhere else a size field is expected. On a false return,
// error separates a malformed packet from a clean end.
KelBool KelH264RtpPacketGetNextNalFromStapA(KelDataBuffer *reader, KelDataBuffer *nal, KelBool *error) {
    *error = true;
    if (KelDataBufferGetBitPosition(reader) == 0) {
        if (KelDataBufferGetLength(reader) == 0) {
            return false;
        }
        if (NalType(KelDataBufferReadBits8(reader, 8)) != kelH264NalTypeStapA) {
            return false;
        }
    }
    // Example: with 0 bits left the packet ended cleanly and error becomes false; one stray byte
    // leaves 8 bits and error stays true. An aggregate that is nothing but its header also ends
    // cleanly.
    const KelSizeT left = KelDataBufferGetRemainingReadableBitCount(reader);
    if (left < 16) {
        // A clean end, or a stray byte (or bits) after the last unit.
        *error = left != 0;
        return false;
    }
    const KelSizeT size = KelDataBufferReadBits16(reader, 16);
    if (size == 0) {
        KEL_LOG_DEBUG(kelH264PayloadLogCategory, "NAL is zero length");
        return false;
    }
    // Measured after the size field is consumed: a size of 5 with 3 bytes left is refused before a
    // sub-buffer could reach past the packet's end.
    const KelSizeT bytesLeft = KelDataBufferGetRemainingReadableBitCount(reader) / 8;
    if (size > bytesLeft) {
        KEL_LOG_DEBUG(kelH264PayloadLogCategory, "nal length too big for packet: nalLen %lu > remainingBytes %lu",
                      static_cast<unsigned long>(size), static_cast<unsigned long>(bytesLeft));
        return false;
    }
    if (KelDataBufferAssignSubbufferAtReadPosition(nal, reader, size) == nullptr) {
        KEL_LOG_ERROR(kelH264PayloadLogCategory, "Unable to construct databuffer for individual NAL");
        return false;
    }
    return true;
}

// The list is emptied on entry and again when parsing fails, so the caller gets all the units or
// none and can reuse one vector for many packets.
KelBool KelH264RtpPacketParseStapA(const KelDataBuffer *packet, KelVector_KelDataBuffer *nals) {
    KelVectorClear(nals);
    if (KelDataBufferGetLength(packet) == 0) {
        KEL_LOG_ERROR(kelH264PayloadLogCategory, "Packet is zero length");
        return false;
    }
    if (NalType(KelDataBufferGetDataConst(packet)[0]) != kelH264NalTypeStapA) {
        KEL_LOG_ERROR(kelH264PayloadLogCategory, "Packet is not a STAP-A");
        return false;
    }
    bool appended = true;
    const KelBool read = KelH264RtpPacketForEachStapAUnit_(packet, [&](const KelDataBuffer *nal, KelSizeT) {
        appended = KelVectorPushBack(nals, nal);
        if (!appended) {
            KEL_LOG_ERROR(kelH264PayloadLogCategory, "Unable to append NAL to NAL vector");
        }
        return appended;
    });
    if (!read || !appended) {
        // Logged before the clear, because the number of units read so far is the index of the one
        // that failed.
        KEL_LOG_ERROR(kelH264PayloadLogCategory, "Error parsing STAP-A NAL %lu",
                      static_cast<unsigned long>(KelVectorSize(nals)));
        KelVectorClear(nals);
        return false;
    }
    return true;
}

// start and end are offsets into the unit with its header byte counted. Example for a 10-byte unit
// with header 0x65: range 0-5 gives 0x7C 0x85 and bytes 1 to 4, range 5-9 gives 0x7C 0x05 and
// bytes 5 to 8, and range 9-10 gives 0x7C 0x45 and the last byte.
KelBool KelH264RtpPacketBuildFuA(const KelDataBuffer *nal, KelSizeT start, KelSizeT end, KelDataBuffer *out,
                                 KelAllocator *allocator) {
    const KelSizeT length = KelDataBufferGetLength(nal);
    KEL_ASSERT(length > 0);
    KEL_ASSERT(start <= end);
    KEL_ASSERT(end <= length);
    const KelUint8 *bytes = KelDataBufferGetDataConst(nal);
    const KelUint8 header = bytes[0];
    const KelSizeT from = start == 0 ? 1 : start;
    // For the range 0-0, from is past end, and without the test the subtraction would wrap.
    const KelSizeT fragment = end > from ? end - from : 0;
    if (!KelDataBufferEnsureExclusiveCapacityNoCopy(out, 2 + fragment, allocator)) {
        return false;
    }
    KelDataBufferSetBitPosition(out, 0);
    const KelUint8 s = start == 0 ? 1 : 0;
    // The start and end bits are never set together, so a range covering the whole unit carries
    // the start bit alone; a complete unit takes at least two fragments.
    const KelUint8 e = start != 0 && end == length ? 1 : 0;
    KelDataBufferWriteBits8(out, static_cast<KelUint8>((header & 0xE0) | kelH264NalTypeFuA), 8);
    KelDataBufferWriteBits8(out, static_cast<KelUint8>(s << 7 | e << 6 | NalType(header)), 8);
    KelDataBufferWriteBytes(out, bytes + from, fragment);
    return true;
}

// The unit's header is put together from two bytes: 0x7C 0x85 gives the forbidden bit and NRI from
// the first and type 5 from the second, so 0x65 with start set. start, end and nalHeader are
// written once the checks have passed, so a caller must not rely on them after false.
KelBool KelH264RtpPacketParseFuA(const KelDataBuffer *packet, KelDataBuffer *fragment, KelBool *start, KelBool *end,
                                 KelUint8 *nalHeader) {
    const KelSizeT length = KelDataBufferGetLength(packet);
    if (length < 2) {
        KEL_LOG_ERROR(kelH264PayloadLogCategory, "Packet is too short for a FU-A");
        return false;
    }
    const KelUint8 *bytes = KelDataBufferGetDataConst(packet);
    if (NalType(bytes[0]) != kelH264NalTypeFuA) {
        KEL_LOG_ERROR(kelH264PayloadLogCategory, "Packet is not a FU-A");
        return false;
    }
    if (KelDataBufferAssignSubbuffer(fragment, packet, 2, length - 2) == nullptr) {
        return false;
    }
    *start = (bytes[1] & 0x80) != 0;
    *end = (bytes[1] & 0x40) != 0;
    *nalHeader = static_cast<KelUint8>((bytes[0] & 0xE0) | NalType(bytes[1]));
    return true;
}

KelBool KelH264RtpPacketContainsIntraOrParameterSet(const KelDataBuffer *packet) {
    const KelSizeT length = KelDataBufferGetLength(packet);
    if (length == 0) {
        return false;
    }
    const KelH264RtpPacketType type = KelH264RtpPacketClassify(packet);
    switch (type) {
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL:
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            return UnitIsIntra(KelDataBufferGetDataConst(packet), length);
        case KEL_H264_RTP_PACKET_TYPE_STAP_A: {
            bool intra = false;
            // The walk is told to stop at the first intra unit, so intra holds the answer for the
            // last unit visited.
            const KelBool read = KelH264RtpPacketForEachStapAUnit_(packet, [&](const KelDataBuffer *nal, KelSizeT) {
                intra = UnitIsIntra(KelDataBufferGetDataConst(nal), KelDataBufferGetLength(nal));
                return !intra;
            });
            if (!read) {
                KEL_LOG_ERROR(kelH264PayloadLogCategory, "Error parsing STAP-A");
            }
            return intra;
        }
        case KEL_H264_RTP_PACKET_TYPE_FU_A: {
            KelDataBuffer fragment;
            KelDataBufferConstruct(&fragment, 0, KelDataBufferGetAllocator(packet));
            KelBool start = false;
            KelBool end = false;
            KelUint8 header = 0;
            KelBool intra = false;
            if (!KelH264RtpPacketParseFuA(packet, &fragment, &start, &end, &header)) {
                KEL_LOG_ERROR(kelH264PayloadLogCategory, "Error parsing FU-A");
            } else if (AlwaysIntra(NalType(header))) {
                // Each fragment repeats the type, so a middle or end fragment of an IDR slice or
                // parameter set counts as well.
                intra = true;
            } else if (IntraByIdrFlag(NalType(header))) {
                // The idr flag sits in the byte after the NAL header, which is the first byte of
                // the start fragment; later fragments answer false. Example: 0x7C 0x94 0x40 starts
                // a type 20 unit with the flag set.
                intra = start && KelDataBufferGetLength(&fragment) > 0 &&
                        (KelDataBufferGetDataConst(&fragment)[0] & 0x40) != 0;
            }
            KelDataBufferDestruct(&fragment);
            return intra;
        }
        default:
            KEL_LOG_ERROR(kelH264PayloadLogCategory, "Unsupported NAL unit type %d", static_cast<int>(type));
            return false;
    }
}
