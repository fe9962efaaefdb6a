#include "Kel/Video/H264/Common/KelH264NalUnit.h"

#include <emmintrin.h>

#include <cstring>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

KelNalUnitHeaderSvc *KelNalUnitHeaderSvcConstruct(KelNalUnitHeaderSvc *h) {
    if (h != nullptr) {
        *h = KelNalUnitHeaderSvc{};
    }
    return h;
}

KelNalUnitHeaderSvc *KelNalUnitHeaderSvcConstructCopy(KelNalUnitHeaderSvc *h, const KelNalUnitHeaderSvc *other) {
    return KelNalUnitHeaderSvcAssign(h, other);
}

KelNalUnitHeaderSvc *KelNalUnitHeaderSvcAssign(KelNalUnitHeaderSvc *h, const KelNalUnitHeaderSvc *other) {
    if (h == nullptr || other == nullptr) {
        return nullptr;
    }
    *h = *other;
    return h;
}

// ---- Readers ----

KelH264Status KelGetNalUnitHeader(KelBitstream *bs, KelUint8 *nal_ref_idc, KelUint8 *nal_unit_type,
                                  KelBool byteStream) {
    if (bs->bitInByte != 0) {
        return KEL_H264_STATUS_InvalidNalByte;
    }
    KelSizeT b = bs->byteIndex;
    const KelSizeT length = bs->end;
    if (byteStream) {
        // Any number of zero bytes, then 00 00 01 and at least the header byte.
        while (b + 2 < length && bs->data[b] == 0 && bs->data[b + 1] == 0 && bs->data[b + 2] == 0) {
            ++b;
        }
        if (b + 3 >= length) {
            KelBitstreamSetPosition_(bs, 8 * b);
            return KEL_H264_STATUS_IncompleteNalUnit;
        }
        if (bs->data[b] != 0 || bs->data[b + 1] != 0 || bs->data[b + 2] != 1) {
            KelBitstreamSetPosition_(bs, 8 * b);
            return KEL_H264_STATUS_InvalidNalByte;
        }
        b += 3;
    } else if (b >= length) {
        return KEL_H264_STATUS_IncompleteNalUnit;
    }
    const KelUint8 header = bs->data[b];
    KelBitstreamSetPosition_(bs, 8 * (b + 1));
    if (header & 0x80) {
        return KEL_H264_STATUS_InvalidNalByte;
    }
    *nal_ref_idc = static_cast<KelUint8>(header >> 5);
    *nal_unit_type = static_cast<KelUint8>(header & 0x1F);
    return KEL_H264_STATUS_Success;
}

KelH264Status KelStripScPreventionBytes(KelBitstream *src, KelBitstream *dst, KelBool *moreNalUnits) {
    KelBitstreamReset(dst);
    *moreNalUnits = false;
    const KelUint8 *in = src->data;
    const KelSizeT length = src->end;
    KelUint8 *out = dst->data;
    const KelSizeT room = dst->size;
    KelSizeT b = src->byteIndex;
    KelSizeT n = 0;             // bytes stored in dst
    KelSizeT pendingZeros = 0;  // zero bytes copied but not yet stored: trailing ones are dropped
    KelH264Status status = KEL_H264_STATUS_Success;
    KelBool startCode = false;

    // Stores a run of bytes that does not end in a zero byte after the pending zeros.
    auto store = [&](const KelUint8 *bytes, KelSizeT count) {
        if (n + pendingZeros + count > room) {
            return false;
        }
        std::memset(out + n, 0, pendingZeros);
        n += pendingZeros;
        pendingZeros = 0;
        std::memcpy(out + n, bytes, count);
        n += count;
        return true;
    };

    while (b + 2 < length) {
        // Only a zero byte can start 00 00 0x: copy everything up to the next one at once.
        const KelSizeT limit = length - 2;
        const void *z = std::memchr(in + b, 0, limit - b);
        const KelSizeT zeroAt = z == nullptr ? limit : static_cast<KelSizeT>(static_cast<const KelUint8 *>(z) - in);
        if (zeroAt > b) {
            if (!store(in + b, zeroAt - b)) {
                status = KEL_H264_STATUS_BufferTooSmall;
                break;
            }
            b = zeroAt;
            continue;
        }
        if (in[b + 1] != 0 || in[b + 2] > 3) {
            ++pendingZeros;
            ++b;
            continue;
        }
        const KelUint8 third = in[b + 2];
        if (third == 1) {
            startCode = true;
            break;
        }
        if (third == 2) {
            status = KEL_H264_STATUS_InvalidNalByte;
            break;
        }
        if (third == 3) {
            pendingZeros += 2;  // 00 00 kept, the 03 dropped
            b += 3;
            continue;
        }
        ++pendingZeros;  // 00 00 00: the first zero is payload (or a trailing zero)
        ++b;
    }
    if (status == KEL_H264_STATUS_Success) {
        if (startCode) {
            *moreNalUnits = b + 4 < length;
        } else {
            // The last one or two bytes as they are.
            while (b < length) {
                if (in[b] == 0) {
                    ++pendingZeros;
                } else if (!store(in + b, 1)) {
                    status = KEL_H264_STATUS_BufferTooSmall;
                    break;
                }
                ++b;
            }
        }
    }
    KelBitstreamSetPosition_(src, 8 * b);
    dst->end = n;
    if (status != KEL_H264_STATUS_Success) {
        *moreNalUnits = false;
        return status;
    }
    return n == 0 ? KEL_H264_STATUS_IncompleteNalUnit : KEL_H264_STATUS_Success;
}

KelH264Status KelGetNalUnit(KelBitstream *src, KelBitstream *dst, KelUint8 *nal_ref_idc, KelUint8 *nal_unit_type,
                            KelBool *moreNalUnits, KelBool byteStream) {
    *moreNalUnits = false;
    KelH264Status status = KelGetNalUnitHeader(src, nal_ref_idc, nal_unit_type, byteStream);
    if (status != KEL_H264_STATUS_Success) {
        return status;
    }
    if (src->byteIndex >= src->end) {
        KelBitstreamReset(dst);
        return KEL_H264_STATUS_Success;
    }
    return KelStripScPreventionBytes(src, dst, moreNalUnits);
}

KelH264Status KelGetNalUnitFromDataBuffer(KelDataBuffer *src, KelDataBuffer *dst, KelUint8 *nal_ref_idc,
                                          KelUint8 *nal_unit_type, KelBool *moreNalUnits, KelBool byteStream) {
    *moreNalUnits = false;
    if (KelDataBufferGetLength(src) > kelH264MaxNalUnitBytes || KelDataBufferGetLength(dst) > kelH264MaxNalUnitBytes) {
        return KEL_H264_STATUS_BitstreamTooLarge;
    }
    if (KelDataBufferGetBitPosition(src) % 8 != 0) {
        return KEL_H264_STATUS_InvalidNalByte;
    }
    // Writing into a block that another view shares would change that view's bytes.
    if (!KelDataBufferMakeExclusive(dst)) {
        return KEL_H264_STATUS_MemoryAllocation;
    }
    KelBitstream in;
    KelBitstreamConstruct(&in, KelDataBufferGetData(src), KelDataBufferGetLength(src));
    const KelSizeT startByte = KelDataBufferGetBitPosition(src) / 8;
    if (startByte >= KelDataBufferGetLength(src)) {
        return KEL_H264_STATUS_IncompleteNalUnit;
    }
    KelBitstreamSetPosition_(&in, 8 * startByte);
    KelBitstream out;
    KelBitstreamConstruct(&out, KelDataBufferGetData(dst), KelDataBufferGetCapacity(dst));
    KelH264Status status = KelGetNalUnitHeader(&in, nal_ref_idc, nal_unit_type, byteStream);
    if (status == KEL_H264_STATUS_Success) {
        if (in.byteIndex >= in.end) {
            status = KEL_H264_STATUS_IncompleteNalUnit;
        } else {
            status = KelStripScPreventionBytes(&in, &out, moreNalUnits);
        }
    }
    KelDataBufferSetBitPosition(src, in.bitPosition);
    if (status == KEL_H264_STATUS_Success) {
        KelDataBufferSetLength(dst, out.end);  // within the capacity the stripper was given
        KelDataBufferSetBitPosition(dst, 0);
    }
    return status;
}

KelH264Status KelGetNalUnitHeaderSvc(KelBitstream *bs, KelNalUnitHeaderSvc *header) {
    if (KelH264BitsLeft_(bs) < 24) {
        return KEL_H264_STATUS_InvalidBitstream;
    }
    KelSkipBits(bs, 1);  // svc_extension_flag
    header->idr_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    header->priority_id = static_cast<KelUint8>(KelGetBits(bs, 6));
    header->no_inter_layer_pred_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    header->dependency_id = static_cast<KelUint8>(KelGetBits(bs, 3));
    header->quality_id = static_cast<KelUint8>(KelGetBits(bs, 4));
    header->temporal_id = static_cast<KelUint8>(KelGetBits(bs, 3));
    header->use_ref_base_pic_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    header->discardable_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    header->output_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    KelSkipBits(bs, 2);  // reserved_three_2bits
    return KEL_H264_STATUS_Success;
}

KelH264Status KelGetNalUnitInfo(const KelDataBuffer *buffer, KelBool *isIdr, KelBool *isSps, KelBool *isSubsetSps,
                                KelBool *isPps, KelUint8 *parameterSetId, KelBool byteStream) {
    *isIdr = *isSps = *isSubsetSps = *isPps = false;
    *parameterSetId = 0;
    const KelSizeT length = KelDataBufferGetLength(buffer);
    if (length > kelH264MaxNalUnitBytes) {
        return KEL_H264_STATUS_BitstreamTooLarge;
    }
    KelBitstream bs;
    // The reader only reads; the bitstream's data pointer is not const.
    KelBitstreamConstruct(&bs, const_cast<KelUint8 *>(KelDataBufferGetDataConst(buffer)), length);
    KelUint8 refIdc = 0;
    KelUint8 type = 0;
    KelH264Status status = KelGetNalUnitHeader(&bs, &refIdc, &type, byteStream);
    if (status != KEL_H264_STATUS_Success) {
        return status;
    }
    *isIdr = type == KEL_H264_NAL_SLICE_IDR;
    *isSps = type == KEL_H264_NAL_SPS;
    *isSubsetSps = type == KEL_H264_NAL_SUBSET_SPS;
    *isPps = type == KEL_H264_NAL_PPS;
    KelBool ok = true;
    switch (type) {
    case KEL_H264_NAL_SPS:
    case KEL_H264_NAL_SUBSET_SPS: {
        KelSkipBits(&bs, 24);  // profile_idc, constraint flags, level_idc
        const KelUint32 id = KelH264ReadUe_(&bs, &ok);
        if (!ok || KelH264PastEnd_(&bs)) {
            return KEL_H264_STATUS_InvalidBitstream;
        }
        if (id >= 32) {
            return KEL_H264_STATUS_InvalidSpsId;
        }
        *parameterSetId = static_cast<KelUint8>(id);
        break;
    }
    case KEL_H264_NAL_PPS: {
        const KelUint32 id = KelH264ReadUe_(&bs, &ok);
        if (!ok || KelH264PastEnd_(&bs)) {
            return KEL_H264_STATUS_InvalidBitstream;
        }
        if (id > 255) {
            return KEL_H264_STATUS_InvalidPpsId;
        }
        *parameterSetId = static_cast<KelUint8>(id);
        break;
    }
    case KEL_H264_NAL_PREFIX:
    case KEL_H264_NAL_SLICE_SCALABLE:
        if (bs.byteIndex >= bs.end) {
            return KEL_H264_STATUS_IncompleteNalUnit;
        }
        *isIdr = (bs.data[bs.byteIndex] & 0x40) != 0;
        break;
    default:
        break;
    }
    return KEL_H264_STATUS_Success;
}

// ---- Writers ----

KelUint KelPutNalUnitHeader(KelBitstream *bs, KelUint8 nal_ref_idc, KelUint8 nal_unit_type) {
    return KelPutBits(bs, (static_cast<KelUint32>(nal_ref_idc & 3) << 5) | (nal_unit_type & 0x1F), 8);
}

KelUint KelPutNalUnitHeaderSvc(KelBitstream *bs, const KelNalUnitHeaderSvc *h) {
    KelUint32 v = 1;  // svc_extension_flag
    v = (v << 1) | (h->idr_flag & 1u);
    v = (v << 6) | (h->priority_id & 0x3Fu);
    v = (v << 1) | (h->no_inter_layer_pred_flag & 1u);
    v = (v << 3) | (h->dependency_id & 7u);
    v = (v << 4) | (h->quality_id & 0xFu);
    v = (v << 3) | (h->temporal_id & 7u);
    v = (v << 1) | (h->use_ref_base_pic_flag & 1u);
    v = (v << 1) | (h->discardable_flag & 1u);
    v = (v << 1) | (h->output_flag & 1u);
    v = (v << 2) | 3u;  // reserved_three_2bits
    return KelPutBits(bs, v, 24);
}

KelUint KelPutStartCode(KelBitstream *bs) {
    KelUint bits = KelPutBits(bs, 1, 32);
    if (bs->bitInByte == 0) {
        KelMakeRbspReset(bs, bs->byteIndex);
    }
    return bits;
}

void KelMakeRbspReset(KelBitstream *bs, KelSizeT position) {
    KelH264SetRbspPos_(bs, position);
    KelH264SetZeroRun_(bs, 0);
}

namespace {

// Bytes gone through one by one when a block cannot be passed over.
constexpr KelSizeT kScalarRun = 16;

// True when the sixteen bytes at p hold no zero.
inline bool NoZeroIn16(const KelUint8 *p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) == 0;
}

// The index of the first byte in [i, to) that needs an escape before it (a
// byte of at most 3 after two zeros), or `to`; *run is the zero run before
// i on entry (0 to 2) and before the returned index on return. The bytes go
// in blocks of sixteen: a block without a zero, met while the run is 0,
// leaves the run at 0 and needs no escape, so it is passed over at once;
// otherwise the next kScalarRun bytes go byte by byte. Streams with few
// zeros cost about one compare per sixteen bytes.
KelSizeT NextEscape(const KelUint8 *p, KelSizeT i, KelSizeT to, KelUint *run) {
    KelUint z = *run;
    while (i < to) {
        if (z == 0 && to - i >= 16 && NoZeroIn16(p + i)) {
            i += 16;
            continue;
        }
        const KelSizeT stop = to - i >= kScalarRun ? i + kScalarRun : to;
        for (; i < stop; ++i) {
            const KelUint8 x = p[i];
            if (z == 2) {
                if (x <= 3) {
                    *run = z;
                    return i;
                }
                z = 0;  // x is not zero
            } else {
                z = x == 0 ? z + 1 : 0;
            }
        }
    }
    *run = z;
    return to;
}

// The number of escapes [from, to) needs after a zero run of `run` (0 to 2),
// and in *run the zero run at `to`. After an escape the run restarts from
// the escaped byte.
KelSizeT CountEscapes(const KelUint8 *p, KelSizeT from, KelSizeT to, KelUint *run) {
    KelSizeT inserts = 0;
    for (KelSizeT i = NextEscape(p, from, to, run); i < to; i = NextEscape(p, i + 1, to, run)) {
        ++inserts;
        *run = p[i] == 0 ? 1 : 0;
    }
    return inserts;
}

}  // namespace

KelH264Status KelMakeRbsp(KelBitstream *bs) {
    const KelSizeT from = KelH264GetRbspPos_(bs);
    const KelSizeT to = bs->byteIndex;  // the byte being written is not examined
    if (from >= to) {
        return KEL_H264_STATUS_Success;
    }
    KelUint8 *p = bs->data;
    KelUint carry = KelH264GetZeroRun_(bs);
    carry = carry > 2 ? 2 : carry;
    // First pass: count the escape bytes and find the zero run at the end.
    KelUint zeroRun = carry;
    const KelSizeT inserts = CountEscapes(p, from, to, &zeroRun);
    if (inserts != 0) {
        const KelSizeT partial = bs->bitInByte != 0 ? 1 : 0;
        if (to + partial + inserts > bs->size) {
            return KEL_H264_STATUS_BufferTooSmall;
        }
        // Move the bytes (and the partial byte) up by the escapes to come, then
        // copy them back down with the escapes in place (span by span when the
        // escapes are sparse): the writer never overtakes the reader, which
        // stays ahead of it by the escapes not yet written.
        std::memmove(p + from + inserts, p + from, to - from + partial);
        const KelSizeT end = to + inserts;
        KelSizeT r = from + inserts;
        KelSizeT w = from;
        KelUint run = carry;
        if (inserts * 64 > to - from) {
            // Dense escapes (spans of a few bytes): one pass byte by byte.
            while (r < end) {
                const KelUint8 x = p[r++];
                if (run == 2) {
                    run = 0;
                    if (x <= 3) {
                        p[w++] = 3;
                    }
                }
                p[w++] = x;
                run = x == 0 ? run + 1 : 0;
            }
        } else {
            for (;;) {
                const KelSizeT e = NextEscape(p, r, end, &run);
                std::memmove(p + w, p + r, e - r);
                w += e - r;
                r = e;
                if (e == end) {
                    break;
                }
                const KelUint8 x = p[r++];
                p[w++] = 3;
                p[w++] = x;
                run = x == 0 ? 1 : 0;
            }
        }
        KEL_ASSERT(w == r);
        KelBitstreamSetPosition_(bs, bs->bitPosition + 8 * inserts);
    }
    KelH264SetRbspPos_(bs, bs->byteIndex);
    KelH264SetZeroRun_(bs, zeroRun);
    return KEL_H264_STATUS_Success;
}
