// libFuzzer target for the H.264 high-level syntax readers: the input is an
// Annex B stream split by the NAL reader; SPS and subset SPS units go through
// the parameter-set reader (and, when the writer can express them, back
// through the writer and the reader, which must agree), SEI units through the
// message counter and every message parser, SVC units through the extension
// header reader. The input is also classified raw, and escaped and stripped
// again, which must give it back. Checks, for every input:
// - no reader reads past the bytes it is given (exact-size heap copies);
// - every failure is a status, never an assertion;
// - the escape/strip and write/read round trips hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264ScalableNestingSei.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264SvcDqTable.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"
#include "Kel/Video/H264/Common/KelH264Tl0PicIdxSei.h"

namespace {

using Bytes = std::vector<KelUint8>;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void *Allocate(KelAllocator *, KelSizeT size) { return std::malloc(size); }
void Deallocate(KelAllocator *, void *block, KelSizeT) { std::free(block); }

KelAllocator *Allocator() {
    static KelAllocator a;
    static KelAllocator *made = KelAllocatorConstruct(&a, Allocate, Deallocate, kelSizeTMax, nullptr);
    return made;
}

// An exact-size data buffer over the bytes.
struct Buffer {
    KelDataBuffer b{};
    explicit Buffer(const Bytes &bytes) {
        KelDataBufferConstruct(&b, bytes.size(), Allocator());
        if (!bytes.empty()) {
            KelDataBufferWriteBytes(&b, bytes.data(), bytes.size());
        }
        KelDataBufferSetBitPosition(&b, 0);
    }
    ~Buffer() { KelDataBufferDestruct(&b); }
};

bool WriterCanExpress(const KelH264Sps &s, bool subset) {
    const KelUint8 p = s.profile_idc;
    return (p == 66 || p == 77 || p == 100 || p == 83) && (p == 83) == subset && s.pic_order_cnt_type == 2 &&
           s.extended_spatial_scalability == 0 && !s.seq_scaling_matrix_present_flag && s.log2_max_frame_num_minus4 <= 12;
}

Bytes WriteSps(const KelH264Sps &s) {
    Bytes out(64 * 1024);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, out.data(), out.size());
    KelPutSpsRbsp(&bs, &s);
    out.resize(bs.byteIndex);
    return out;
}

void Sps(const Bytes &rbsp, bool subset) {
    Bytes copy = rbsp;
    KelBitstream bs;
    KelBitstreamConstruct(&bs, copy.data(), copy.size());
    KelH264Sps sps;
    KelUint bits = 0;
    if (KelGetSpsRbsp(&bs, &sps, subset, &bits) != KEL_H264_SPS_STATUS_Success) {
        return;
    }
    Check(bits <= 8 * copy.size());
    if (!WriterCanExpress(sps, subset)) {
        return;
    }
    // What we write we read back to the same record (as the writer sees it).
    Bytes written = WriteSps(sps);
    KelBitstreamConstruct(&bs, written.data(), written.size());
    KelH264Sps again;
    Check(KelGetSpsRbsp(&bs, &again, subset, &bits) == KEL_H264_SPS_STATUS_Success);
    Check(bits == 8 * written.size());
    Check(WriteSps(again) == written);
}

void Sei(const Bytes &rbsp) {
    Buffer buf(rbsp);
    KelUint count = 0;
    KelUint32 types[kelH264MaxSeiMessages];
    if (KelH264SeiGetNumType(&buf.b, &count, types) != KEL_H264_STATUS_Success) {
        return;
    }
    Check(count >= 1 && count <= kelH264MaxSeiMessages);
    KelH264SvcScalabilityInfoSei ssei;
    KelH264SvcScalabilityInfoSeiConstruct(&ssei, 1, Allocator());
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp{};
    bool haveLnp = false;
    for (KelUint i = 0; i < count; ++i) {
        KelH264ScalableNestingSei nesting;
        KelH264Tl0PicIdxSei tl0;
        switch (types[i]) {
        case KEL_H264_SEI_SCALABILITY_INFO:
            KelH264SeiGetRbsp(&buf.b, i, types[i], &ssei);
            break;
        case KEL_H264_SEI_LAYERS_NOT_PRESENT:
            haveLnp = KelH264SeiGetRbsp(&buf.b, i, types[i], &lnp) == KEL_H264_STATUS_Success;
            break;
        case KEL_H264_SEI_SCALABLE_NESTING:
            KelH264SeiGetRbsp(&buf.b, i, types[i], &nesting);
            break;
        case KEL_H264_SEI_TL0_DEP_REP_INDEX:
            KelH264SeiGetRbsp(&buf.b, i, types[i], &tl0);
            break;
        default:
            KelH264SeiGetRbsp(&buf.b, i, types[i], nullptr);
            break;
        }
    }
    // Whatever was read, the layer table builds within its bounds.
    KelH264SvcDqTable table;
    KelH264SvcDqTableConstruct(&table);
    KelH264SvcDqTableCreate(&table, &ssei, haveLnp ? &lnp : nullptr);
    for (KelInt t = 0; t < KelH264SvcDqTableGetNumTLyrs(&table); ++t) {
        Check(KelH264SvcDqTableGetNumSLyrs(&table, t) >= 1);
    }
    KelH264SvcScalabilityInfoSeiDestruct(&ssei);
}

void EscapeAndStrip(const Bytes &data) {
    Bytes buf(2 * data.size() + 8);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    for (KelUint8 b : data) {
        KelPutBits(&bs, b, 8);
    }
    Check(KelMakeRbsp(&bs) == KEL_H264_STATUS_Success);
    Bytes escaped(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(bs.byteIndex));
    KelBitstream in, out;
    KelBitstreamConstruct(&in, escaped.data(), escaped.size());
    Bytes stripped(data.size() + 1);
    KelBitstreamConstruct(&out, stripped.data(), stripped.size());
    KelBool more = false;
    const KelH264Status s = KelStripScPreventionBytes(&in, &out, &more);
    Bytes expect = data;
    while (!expect.empty() && expect.back() == 0) {
        expect.pop_back();
    }
    if (expect.empty()) {
        Check(s == KEL_H264_STATUS_IncompleteNalUnit);
        return;
    }
    Check(s == KEL_H264_STATUS_Success && !more);
    Check(Bytes(stripped.begin(), stripped.begin() + static_cast<std::ptrdiff_t>(out.end)) == expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Bytes input(data, data + size);
    Bytes stream = input;
    KelBitstream src;
    KelBitstreamConstruct(&src, stream.data(), stream.size());
    KelBool more = true;
    for (int units = 0; more && units < 64; ++units) {
        Bytes payload(stream.size());
        KelBitstream dst;
        KelBitstreamConstruct(&dst, payload.data(), payload.size());
        KelUint8 refIdc = 0, type = 0;
        if (KelGetNalUnit(&src, &dst, &refIdc, &type, &more, true) != KEL_H264_STATUS_Success) {
            break;
        }
        Check(dst.end <= payload.size() && src.byteIndex <= stream.size());
        payload.resize(dst.end);  // exact size from here on
        switch (type) {
        case KEL_H264_NAL_SPS:
            Sps(payload, false);
            break;
        case KEL_H264_NAL_SUBSET_SPS:
            Sps(payload, true);
            break;
        case KEL_H264_NAL_SEI:
            Sei(payload);
            break;
        case KEL_H264_NAL_PREFIX:
        case KEL_H264_NAL_SLICE_SCALABLE: {
            KelBitstream h;
            KelBitstreamConstruct(&h, payload.data(), payload.size());
            KelNalUnitHeaderSvc svc;
            KelGetNalUnitHeaderSvc(&h, &svc);
            break;
        }
        default:
            break;
        }
    }
    {
        Buffer raw(input);
        KelBool idr, sps, subset, pps;
        KelUint8 id;
        KelGetNalUnitInfo(&raw.b, &idr, &sps, &subset, &pps, &id, true);
        KelGetNalUnitInfo(&raw.b, &idr, &sps, &subset, &pps, &id, false);
    }
    // The whole input as one RBSP, and as an SPS and an SEI without framing.
    Sps(input, false);
    Sps(input, true);
    Sei(input);
    EscapeAndStrip(input);
    return 0;
}
