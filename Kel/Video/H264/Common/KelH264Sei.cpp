#include "Kel/Video/H264/Common/KelH264Sei.h"

#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264ScalableNestingSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"
#include "Kel/Video/H264/Common/KelH264Tl0PicIdxSei.h"

KelUint KelH264SeiGetTypeFromBs(KelBitstream *bs, KelUint32 *type) {
    return type == nullptr ? 0 : KelH264GetFfValue_(bs, type);
}

KelUint KelH264SeiGetSizeFromBs(KelBitstream *bs, KelUint32 *size) {
    if (size == nullptr) {
        return 0;
    }
    *size = 0;
    return KelH264GetFfValue_(bs, size);
}

namespace {

struct Message {
    KelUint32 type;
    KelUint32 size;
    KelSizeT payload;  // byte index of the payload
};

// Reads the next message header and steps over its payload. False when the
// header or the payload does not fit the buffer.
bool NextMessage(KelBitstream *bs, Message *m) {
    if (KelH264SeiGetTypeFromBs(bs, &m->type) == 0 || KelH264SeiGetSizeFromBs(bs, &m->size) == 0) {
        return false;
    }
    m->payload = bs->byteIndex;
    if (m->size > bs->end - m->payload) {
        return false;
    }
    KelSkipBytes(bs, m->size);
    return true;
}

// True when only the RBSP trailing bits (or nothing) follow.
bool AtRbspEnd(const KelBitstream *bs) {
    return bs->byteIndex >= bs->end || (bs->byteIndex + 1 == bs->end && bs->data[bs->byteIndex] == 0x80);
}

void ReadOver(KelBitstream *bs, const KelDataBuffer *buffer) {
    KelBitstreamConstruct(bs, const_cast<KelUint8 *>(KelDataBufferGetDataConst(buffer)), KelDataBufferGetLength(buffer));
}

}  // namespace

KelH264Status KelH264SeiGetNumType(const KelDataBuffer *buffer, KelUint *count, KelUint32 *types) {
    *count = 0;
    if (KelDataBufferGetLength(buffer) > kelH264MaxNalUnitBytes) {
        return KEL_H264_STATUS_BitstreamTooLarge;
    }
    KelBitstream bs;
    ReadOver(&bs, buffer);
    do {
        Message m;
        if (!NextMessage(&bs, &m)) {
            return KEL_H264_STATUS_InvalidSei;
        }
        if (*count == kelH264MaxSeiMessages) {
            return KEL_H264_STATUS_SeiNumTooLarge;
        }
        types[(*count)++] = m.type;
    } while (!AtRbspEnd(&bs));
    return KEL_H264_STATUS_Success;
}

KelH264Status KelH264SeiGetRbsp(const KelDataBuffer *buffer, KelUint index, KelUint32 payloadType, void *record) {
    if (KelDataBufferGetLength(buffer) > kelH264MaxNalUnitBytes) {
        return KEL_H264_STATUS_BitstreamTooLarge;
    }
    KelBitstream bs;
    ReadOver(&bs, buffer);
    Message m;
    for (KelUint i = 0;; ++i) {
        if (!NextMessage(&bs, &m)) {
            return KEL_H264_STATUS_InvalidSei;
        }
        if (i == index) {
            break;
        }
        if (AtRbspEnd(&bs)) {
            return KEL_H264_STATUS_Success;  // no such message
        }
    }
    if (m.type != payloadType) {
        return KEL_H264_STATUS_InvalidSei;
    }
    // The parser sees the payload and nothing after it.
    KelBitstream payload;
    KelBitstreamConstruct(&payload, bs.data + m.payload, m.size);
    KelUint bits = 0;
    switch (m.type) {
    case KEL_H264_SEI_SCALABILITY_INFO:
        bits = KelH264SvcScalabilityInfoSeiGetRbsp(static_cast<KelH264SvcScalabilityInfoSei *>(record), &payload);
        break;
    case KEL_H264_SEI_LAYERS_NOT_PRESENT:
        bits = KelH264SvcScalabilityInfoLyrsNotPresentSeiGetRbsp(
            static_cast<KelH264SvcScalabilityInfoLyrsNotPresentSei *>(record), &payload);
        break;
    case KEL_H264_SEI_SCALABLE_NESTING:
        bits = KelH264ScalableNestingSeiGetRbsp(static_cast<KelH264ScalableNestingSei *>(record), &payload);
        break;
    case KEL_H264_SEI_TL0_DEP_REP_INDEX:
        bits = KelH264Tl0PicIdxSeiGetRbsp(static_cast<KelH264Tl0PicIdxSei *>(record), &payload);
        break;
    default:
        return KEL_H264_STATUS_Success;
    }
    return bits == 8ull * m.size ? KEL_H264_STATUS_Success : KEL_H264_STATUS_InvalidSei;
}
