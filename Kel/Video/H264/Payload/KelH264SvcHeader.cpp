/*
 * Converts the four-byte SVC header between its packed 32-bit form and one struct field per
 * element, and finds the layer ids of an RTP payload. Parsing ends in one function that checks the
 * fixed bits before it stores anything; encoding packs the word in one function and writes it at
 * the buffer's bit position. The layer lookup classifies the payload, then takes a header from the
 * unit itself, from the units of an aggregate, or from bytes put together out of a first fragment.
 */
#include "Kel/Video/H264/Payload/KelH264SvcHeader.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"

namespace {

bool CarriesSvcHeader(KelUint8 nalType) {
    return nalType == kelH264NalTypePrefix || nalType == kelH264NalTypeSliceExt || nalType == kelH264NalTypePacsi;
}

// The SVC header of a unit that is long enough and of an SVC type; false otherwise.
bool ReadUnitHeader(const KelDataBuffer *unit, KelH264SvcHeader *header) {
    // The length test comes first, so the type and the four header bytes are read from a unit that
    // has them; a 3-byte unit is refused.
    return KelDataBufferGetLength(unit) > 3 && CarriesSvcHeader(KelH264RtpPacketGetNalUnitType(unit)) &&
           KelH264SvcHeaderConstructFromBuffer(header, unit) != nullptr;
}

}  // namespace

KelH264SvcHeader *KelH264SvcHeaderConstruct(KelH264SvcHeader *header) {
    *header = KelH264SvcHeader{};
    return header;
}

KelH264SvcHeader *KelH264SvcHeaderConstructCopy(KelH264SvcHeader *header, const KelH264SvcHeader *other) {
    *header = *other;
    return header;
}

KelH264SvcHeader *KelH264SvcHeaderAssign(KelH264SvcHeader *header, const KelH264SvcHeader *other) {
    *header = *other;
    return header;
}

KelH264SvcHeader *KelH264SvcHeaderConstructFromBufferReadPos(KelH264SvcHeader *header, KelDataBuffer *reader) {
    if (KelDataBufferGetRemainingReadableBitCount(reader) < 32) {
        return nullptr;
    }
    // For the word 0x6EC09047 the shifts below give f 0, nri 3, type 14, i 1, prid 0, n 1, did 1,
    // qid 0, tid 2, u 0, d 0 and o 1.
    const KelUint32 w = KelDataBufferReadBits32(reader, 32);
    // The extension flag (bit 23) and the two reserved bits (1 and 0) are always 1.
    if ((w & 0x00800000u) == 0 || (w & 0x3u) != 0x3u) {
        // The reader has already moved past the 32 bits here, while header is still untouched.
        return nullptr;
    }
    header->f = static_cast<KelUint8>(w >> 31);
    header->nri = static_cast<KelUint8>((w >> 29) & 0x3);
    header->type = static_cast<KelUint8>((w >> 24) & 0x1F);
    header->i = static_cast<KelUint8>((w >> 22) & 0x1);
    header->prid = static_cast<KelUint8>((w >> 16) & 0x3F);
    header->n = static_cast<KelUint8>((w >> 15) & 0x1);
    header->did = static_cast<KelUint8>((w >> 12) & 0x7);
    header->qid = static_cast<KelUint8>((w >> 8) & 0xF);
    header->tid = static_cast<KelUint8>((w >> 5) & 0x7);
    header->u = static_cast<KelUint8>((w >> 4) & 0x1);
    header->d = static_cast<KelUint8>((w >> 3) & 0x1);
    header->o = static_cast<KelUint8>((w >> 2) & 0x1);
    return header;
}

KelH264SvcHeader *KelH264SvcHeaderConstructFromBuffer(KelH264SvcHeader *header, const KelDataBuffer *buffer) {
    KelDataBuffer reader = *buffer;  // a private position over the same bytes; no reference is kept
    reader.bitPos = 0;
    return KelH264SvcHeaderConstructFromBufferReadPos(header, &reader);
}

// Masks each field because the setters of the one-bit flags accept values up to 0xFF: a stored i
// of 2 is written as 0 and does not spill into the extension flag.
KelUint32 KelH264SvcHeaderToWord_(const KelH264SvcHeader *h) {
    // F NRI Type | extension flag I PRID | N DID QID | TID U D O, two reserved bits.
    return static_cast<KelUint32>(h->f & 0x1) << 31 | static_cast<KelUint32>(h->nri & 0x3) << 29 |
           static_cast<KelUint32>(h->type & 0x1F) << 24 | 1u << 23 | static_cast<KelUint32>(h->i & 0x1) << 22 |
           static_cast<KelUint32>(h->prid & 0x3F) << 16 | static_cast<KelUint32>(h->n & 0x1) << 15 |
           static_cast<KelUint32>(h->did & 0x7) << 12 | static_cast<KelUint32>(h->qid & 0xF) << 8 |
           static_cast<KelUint32>(h->tid & 0x7) << 5 | static_cast<KelUint32>(h->u & 0x1) << 4 |
           static_cast<KelUint32>(h->d & 0x1) << 3 | static_cast<KelUint32>(h->o & 0x1) << 2 | 0x3u;
}

KelBool KelH264SvcHeaderEncodeToBuffer(const KelH264SvcHeader *header, KelDataBuffer *out, KelAllocator *allocator) {
    // Room from the write position on, so a caller's earlier bytes are kept
    // and the write can never pass the capacity.
    const KelSizeT need = (KelDataBufferGetBitPosition(out) + 7) / 8 + kelH264SvcHeaderBytes;
    // The larger of the two is asked for: at bit position 12 need is 2 + 4 = 6 bytes, and an out
    // that holds 10 bytes still asks for 10.
    const KelSizeT have = KelDataBufferGetLength(out) > need ? KelDataBufferGetLength(out) : need;
    if (!KelDataBufferEnsureExclusiveCapacity(out, have, allocator)) {
        return false;
    }
    KelDataBufferWriteBits32(out, KelH264SvcHeaderToWord_(header), 32);
    return true;
}

KelBool KelH264SvcRtpPacketGetLayerInfo(const KelDataBuffer *packet, KelUint8 *tid, KelUint8 *did, KelUint8 *qid) {
    KelUint8 t = 255;
    KelUint8 d = 255;
    KelUint8 q = 255;
    // Outputs the caller left null point at locals, so the code below writes through all three
    // without testing.
    tid = tid != nullptr ? tid : &t;
    did = did != nullptr ? did : &d;
    qid = qid != nullptr ? qid : &q;
    *tid = *did = *qid = 255;
    const KelH264RtpPacketType type = KelH264RtpPacketClassify(packet);
    KelH264SvcHeader header;
    switch (type) {
        case KEL_H264_RTP_PACKET_TYPE_NONE:
            KEL_LOG_ERROR(kelH264PayloadLogCategory, "Unsupported NAL unit type %d", 0);
            return false;
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL:
            if (!ReadUnitHeader(packet, &header)) {
                return false;  // a plain AVC slice has no SVC layer
            }
            *tid = header.tid;
            *did = header.did;
            *qid = header.qid;
            return true;
        case KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            return false;
        case KEL_H264_RTP_PACKET_TYPE_STAP_A: {
            bool found = false;
            // Starting from 255, the first SVC unit lowers all three ids. Each id takes its own
            // minimum, so units with tid/did/qid 0/1/0 and 1/0/2 give 0/0/0, a layer neither of
            // them has.
            const KelBool read = KelH264RtpPacketForEachStapAUnit_(packet, [&](const KelDataBuffer *nal, KelSizeT index) {
                if (!ReadUnitHeader(nal, &header)) {
                    return true;
                }
                found = true;
                *tid = header.tid < *tid ? header.tid : *tid;
                *did = header.did < *did ? header.did : *did;
                *qid = header.qid < *qid ? header.qid : *qid;
                // A leading PACSI unit describes the whole packet.
                return !(index == 0 && header.type == kelH264NalTypePacsi);
            });
            if (!read) {
                KEL_LOG_ERROR(kelH264PayloadLogCategory, "Error parsing STAP-A");
                return false;
            }
            return found;
        }
        case KEL_H264_RTP_PACKET_TYPE_FU_A: {
            KelDataBuffer fragment;
            KelDataBufferConstruct(&fragment, 0, KelDataBufferGetAllocator(packet));
            KelBool start = false;
            KelBool end = false;
            KelUint8 nalHeader = 0;
            KelBool found = false;
            // Only the first fragment holds the three extension bytes, right after the header byte
            // that FU-A leaves out; later fragments return false without an error line.
            if (!KelH264RtpPacketParseFuA(packet, &fragment, &start, &end, &nalHeader)) {
                KEL_LOG_ERROR(kelH264PayloadLogCategory, "Error parsing FU-A");
            } else if (start && KelDataBufferGetLength(&fragment) > 2) {
                KelDataBuffer rebuilt;
                if (KelDataBufferConstruct(&rebuilt, kelH264SvcHeaderBytes, KelDataBufferGetAllocator(packet)) ==
                    nullptr) {
                    KEL_LOG_ERROR(kelH264PayloadLogCategory, "Error constructing buffer fragment for FU-A NAL unit");
                } else {
                    // One rebuilt header byte and three extension bytes make the four that
                    // ReadUnitHeader asks for.
                    KelDataBufferWriteBits8(&rebuilt, nalHeader, 8);
                    KelDataBufferWriteBytes(&rebuilt, KelDataBufferGetDataConst(&fragment), 3);
                    if (ReadUnitHeader(&rebuilt, &header)) {
                        *tid = header.tid;
                        *did = header.did;
                        *qid = header.qid;
                        found = true;
                    }
                    KelDataBufferDestruct(&rebuilt);
                }
            }
            KelDataBufferDestruct(&fragment);
            return found;
        }
        default:
            // STAP-B, both MTAPs, FU-B and the PACSI packet type outside an aggregate end here.
            KEL_LOG_ERROR(kelH264PayloadLogCategory, "Unsupported NAL unit type %d", static_cast<int>(type));
            return false;
    }
}
