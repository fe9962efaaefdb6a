// The test-side slice loop of the decoder's parser tests and fuzz target:
// runs the macroblock layer over every macroblock of a slice whose header was
// read, skipped ones included, with the neighbour data each macroblock needs.
// (The decoder's own slice loop comes with NAL decoding.)
#ifndef KEL_VIDEO_H264_CODEC_DECODER_TESTS_KELH264DECSLICELOOP_H
#define KEL_VIDEO_H264_CODEC_DECODER_TESTS_KELH264DECSLICELOOP_H

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecMbLayer.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntax.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

namespace KelH264DecTest {

// The test's stand-in for the decoder's slice loop: parses every macroblock
// of a slice whose header was read, skipped ones included.
class SliceLoop {
public:
    // The slice is built on the allocator, so the allocator is constructed first and destructed
    // last; the destructor runs the opposite order.
    SliceLoop() {
        KelMallocAllocatorConstruct(&heap_);
        KelSliceConstruct(&slice_, &heap_);
    }
    ~SliceLoop() {
        KelSliceDestruct(&slice_);
        KelMallocAllocatorDestruct(&heap_);
    }
    KelAllocator *Allocator() { return &heap_; }

    // Runs over the RBSP of one slice NAL unit; false with *why on a failure.
    bool Run(KelH264DecSLyrData *l, std::string *why) {
        // The caller must have read the slice header into Slice() first, leaving its bitstream at
        // the start of the slice data, and l->mbs and l->sliceMap must hold numMbs entries. On
        // failure the comma expression sets *why and yields false.
        KelSlice *s = &slice_;
        KelBitstream *bs = &s->bs;
        const KelH264SliceHeader *h = &s->header;
        const bool cabac = l->pps->entropy_coding_mode_flag;
        const bool isI = !KelH264SliceIsP(h);
        const KelUint32 w = l->mbWidth, numMbs = l->numMbs;
        KelUint32 cur = h->first_mb_in_slice;
        // A first_mb_in_slice past the picture still gives an accepted header, with numMbsToEnd
        // negative, so it has to be refused here before cur indexes anything.
        if (s->numMbsToEnd <= 0 || cur >= numMbs) return *why = "first_mb_in_slice beyond the picture", false;
        // A new id per slice makes the macroblocks of earlier slices unavailable as neighbours,
        // though their records stay in l->mbs. Ids start at 1 because 0 in the slice map means not
        // yet parsed.
        ++sliceId_;
        // CABAC slice data starts on a byte boundary and its engine takes its first bits at once,
        // so aligning must come before KelDecCabacInit_. The contexts depend on slice type, slice
        // QP and cabac_init_idc, and start afresh for each slice.
        if (cabac) {
            KelGetAlignBits(bs, 8);
            KelCtxVarsInit_(&s->ctxVars, h->slice_type, s->qp, h->cabac_init_idc);
            KelDecCabacInit_(&s->cabac, bs);
        }
        // Despite its name this holds a yes or no: whether the macroblock before, in decoding
        // order, had a non-zero mb_qp_delta. CABAC picks the context of the next mb_qp_delta by
        // it, and the first macroblock of a slice has no predecessor.
        s->qpPrev = 0;
        bool more = true;
        while (more) {
            if (cur >= numMbs) return *why = "slice runs past the picture", false;
            if (!isI && !cabac) {
                KelBool ok = true;
                const KelUint32 run = KelH264ReadUe_(bs, &ok);
                // cur is below numMbs here, so the subtraction can't wrap. With 396 macroblocks
                // and cur at 390 a run of 6 is taken, ending the picture, and 7 is refused.
                if (!ok || run > numMbs - cur) return *why = "bad mb_skip_run", false;
                for (KelUint32 k = 0; k < run; ++k) Skip(l, cur++);
                // A slice may end in skipped macroblocks with no coded one after them. With a run
                // of 0 nothing was skipped, and the loop has already established that data
                // remains.
                if (run > 0 && !KelMoreDataCavlc(bs)) break;
                // The run may have reached the end of the picture while data remains; without this
                // check the next line would index past the slice map.
                if (cur >= numMbs) return *why = "slice runs past the picture", false;
            }
            // Taken after the skip run, which moved cur and entered the skipped macroblocks in the
            // slice map, so they count as neighbours.
            const KelUint8 flags = Flags(l, cur);
            KelMb *mb = &l->mbs[cur];
            bool skipped = false;
            if (cabac) {
                // The context of mb_skip_flag depends on the left and top neighbours, so the
                // neighbour data is prepared before the flag is decoded.
                KelInitNeighborMbCabac(mb, flags, w, s);
                if (!isI) skipped = KelGetBac_(&s->cabac, bs, &s->ctxVars.ctx[KEL_CTX_MB_SKIP + s->ctxIncSkip]);
            } else {
                KelInitNeighborMbCavlc(mb, flags, w, s->mvCache, s->refIdxCache);
            }
            if (skipped) {
                Skip(l, cur);
            } else {
                l->sliceMap[cur] = static_cast<KelUint8>(sliceId_);
                KelSetBlkNeighbors(s->blkNeighbors, flags);
                const KelUint32 r = cabac ? KelGetMbDataCabac(l, s, cur, flags) : KelGetMbDataCavlc(l, s, cur, flags);
                if (r == 0) return *why = "macroblock " + std::to_string(cur) + " refused", false;
                // Mirrors the standard's rule for the mb_qp_delta context: I_PCM carries no delta,
                // and other macroblocks carry one only when they are Intra16x16 or have coded
                // residual. An Inter macroblock with cbp 0 therefore gives 0, whatever mbQpDelta
                // holds.
                s->qpPrev = mb->mode != KEL_CODEC_MB_IPCM && (mb->mode == KEL_CODEC_MB_INTRA16x16 || mb->cbp) &&
                            mb->mbQpDelta != 0;
            }
            ++cur;
            // CABAC codes an end-of-slice flag after every macroblock, skipped ones too; CAVLC has
            // none and ends where only the trailing bits remain.
            more = cabac ? !KelGetBacLast_(&s->cabac, bs) : KelMoreDataCavlc(bs);
        }
        // Damaged data can still parse into plausible macroblocks, so overrunning the slice is
        // checked once, after the loop.
        if (KelH264PastEnd_(bs)) return *why = "read past the end of the slice", false;
        // A CAVLC slice must leave the reader in its last byte: with end at 100, byteIndex has to
        // be 99.
        if (!cabac && bs->byteIndex + 1 != bs->end) return *why = "CAVLC slice data ended early", false;
        return true;
    }

    KelSlice *Slice() { return &slice_; }
    // Call this before the first slice of a picture; otherwise ids left from the picture before
    // could match and offer stale neighbours.
    void NewPicture(KelH264DecSLyrData *l) {
        std::fill(l->sliceMap, l->sliceMap + l->numMbs, 0);
        sliceId_ = 0;
    }

private:
    // The macroblock's neighbours inside the picture and the slice.
    KelUint8 Flags(const KelH264DecSLyrData *l, KelUint32 mb) const {
        const KelUint32 w = l->mbWidth, x = mb % w, y = mb / w;
        const KelUint8 id = static_cast<KelUint8>(sliceId_);
        // The position test comes first, so an index that wrapped below 0 is not used. At width
        // 22, macroblock 22 starts row 1: it can have top (0) and top right (1), but no left or
        // top left. Macroblock 43 ends that row and has no top right.
        auto in = [&](bool inside, KelUint32 n) { return inside && l->sliceMap[n] == id; };
        KelUint8 f = 0;
        if (in(x > 0, mb - 1)) f |= KEL_MB_AVAIL_LEFT;
        if (in(y > 0, mb - w)) f |= KEL_MB_AVAIL_TOP;
        if (in(y > 0 && x + 1 < w, mb - w + 1)) f |= KEL_MB_AVAIL_TOP_RIGHT;
        if (in(y > 0 && x > 0, mb - w - 1)) f |= KEL_MB_AVAIL_TOP_LEFT;
        return f;
    }
    void Skip(KelH264DecSLyrData *l, KelUint32 mbAddr) {
        KelMb *mb = &l->mbs[mbAddr];
        // The record may still hold an earlier picture's macroblock, so it is cleared before the
        // skip values go in.
        KelMbReset_(mb);
        mb->mode = KEL_CODEC_MB_PSKIP;
        mb->mbType = 9;
        mb->mbQpDelta = 0;
        // A skipped macroblock sends no delta and takes the slice's QP as it stands; for the same
        // reason qpPrev becomes 0 below.
        mb->qp = slice_.qp;
        l->sliceMap[mbAddr] = static_cast<KelUint8>(sliceId_);
        slice_.qpPrev = 0;
    }

    KelAllocator heap_;
    KelSlice slice_;
    int sliceId_ = 0;
};

struct Layer {
    KelH264DecSLyrData data{};
    std::vector<KelMb> mbs;
    std::vector<KelUint8> sliceMap;
};

// Every NAL unit of a stream, by type, through our readers, with one record
// per dependency/quality layer; the macroblocks of every slice whose header
// is taken go through the slice loop. Nothing is compared: the fuzz target
// and the benchmark run it.
struct StreamParser {
    // Ordinary and subset SPSs have separate lists because both may use the same id: slices of
    // type 1 and 5 look in sps, type 20 in subset. PPSs share one list.
    std::unique_ptr<KelH264SpsList> sps = std::make_unique<KelH264SpsList>();
    std::unique_ptr<KelH264SpsList> subset = std::make_unique<KelH264SpsList>();
    std::unique_ptr<KelH264PpsList> pps = std::make_unique<KelH264PpsList>();
    // Indexed by dependency_id, then 0 for quality 0 and 1 for any higher quality, so quality
    // layers 1 and up share a record.
    Layer layers[8][2];
    SliceLoop loop;
    // Counts slices whose macroblock parsing failed, at most one per slice, as Run stops at the
    // first failure.
    KelUint32 macroblockFailures = 0;

    // An Annex B stream cut at its start codes; each unit stripped by the NAL
    // reader (from an exact-size copy), then read.
    void Stream(const uint8_t *data, size_t size) {
        // Only the three bytes 00 00 01 are searched for. In 00 00 00 01 the match is at the
        // second byte, and the leading zero stays at the end of the unit before. Bytes ahead of
        // the first start code belong to no unit.
        std::vector<size_t> starts;
        for (size_t i = 0; i + 3 <= size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i);
        KelAllocator *a = loop.Allocator();
        for (size_t k = 0; k < starts.size(); ++k) {
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : size;
            KelDataBuffer src, dst;
            KelDataBufferConstruct(&src, end - starts[k], a);
            KelDataBufferWriteBytes(&src, data + starts[k], end - starts[k]);
            KelDataBufferSetBitPosition(&src, 0);
            // Stripping removes bytes and adds none, so the size of the source is enough.
            KelDataBufferConstruct(&dst, end - starts[k], a);
            KelUint8 refIdc = 0, type = 0;
            KelBool more = false;
            if (KelGetNalUnitFromDataBuffer(&src, &dst, &refIdc, &type, &more, true) == KEL_H264_STATUS_Success)
                Nal(refIdc, type, std::vector<KelUint8>(dst.start, dst.start + dst.length));
            KelDataBufferDestruct(&src);
            KelDataBufferDestruct(&dst);
        }
    }

    void Nal(KelUint8 refIdc, KelUint8 type, std::vector<KelUint8> rbsp) {
        KelBitstream bs;
        KelBitstreamConstruct(&bs, rbsp.data(), rbsp.size());
        KelNalUnitHeaderSvc svc{};
        // Types 14 and 20 carry an extension header before their payload. Other types keep svc at
        // zero and so land in the record of dependency 0, quality 0.
        if ((type == 14 || type == 20) && KelGetNalUnitHeaderSvc(&bs, &svc) != KEL_H264_STATUS_Success) return;
        Layer &layer = layers[svc.dependency_id & 7][svc.quality_id ? 1 : 0];
        KelH264DecSLyrData &l = layer.data;
        // The layer predicted from: a higher quality uses quality 0 of its own dependency layer,
        // and quality 0 uses quality 0 of the dependency layer below. D 2, Q 1 gives layers[2][0];
        // D 2, Q 0 gives layers[1][0]; the base has none.
        l.lower = svc.quality_id ? &layers[svc.dependency_id & 7][0].data
                  : svc.dependency_id ? &layers[(svc.dependency_id - 1) & 7][0].data
                                      : nullptr;
        l.nalHeader = {refIdc, type, static_cast<KelUint8>(type == 5 || svc.idr_flag), svc.priority_id,
                       svc.no_inter_layer_pred_flag, svc.dependency_id, svc.quality_id, svc.temporal_id,
                       svc.use_ref_base_pic_flag, svc.discardable_flag, svc.output_flag};
        KelH264Sps *spsSlot = nullptr;
        KelH264Pps *ppsSlot = nullptr;
        switch (type) {
        case 7: KelGetSpsRbspToTheList(&bs, sps.get(), &spsSlot, false); return;
        case 15: KelGetSpsRbspToTheList(&bs, subset.get(), &spsSlot, true); return;
        case 8: KelGetPpsRbsp(&bs, pps.get(), &ppsSlot); return;
        case 14: KelGetPrefixNalUnitRbsp(&bs, &l); return;
        case 1:
        case 5:
        case 20: break;
        default: return;
        }
        // The bitstream is copied with its position, past any extension header, and the header is
        // cleared so that no field of the previous slice survives.
        KelSlice *s = loop.Slice();
        s->bs = bs;
        s->header = KelH264SliceHeader{};
        KelUint bits = 0;
        const KelH264Status st = type == 20 ? KelGetSliceHeaderSvc(subset.get(), pps.get(), &l, s, &bits)
                                            : KelGetSliceHeaderAvc(sps.get(), pps.get(), &l, s, &bits);
        // This status also means an accepted header, under an SPS new to this record. The record
        // is resized and the same slice then goes on to be parsed.
        if (st == KEL_H264_STATUS_SpsChanged) {
            l.mbWidth = static_cast<KelUint16>(l.sps->pic_width_in_mbs_minus1 + 1);
            l.mbHeight = static_cast<KelUint16>(l.sps->pic_height_in_map_units_minus1 + 1);
            l.numMbs = static_cast<KelUint32>(l.mbWidth) * l.mbHeight;
            // Pictures beyond 1080p are parsed only up to their header here.
            if (l.numMbs > 8160) l.numMbs = 0;
            // assign may move the storage, so both pointers are taken after it. With numMbs set to
            // 0 the vectors are empty, and this slice and later ones under the same SPS leave at
            // the check below.
            layer.mbs.assign(l.numMbs, KelMb{});
            layer.sliceMap.assign(l.numMbs, 0);
            l.mbs = layer.mbs.data();
            l.sliceMap = layer.sliceMap.data();
        } else if (st != KEL_H264_STATUS_Success) {
            return;
        }
        if (l.numMbs == 0) return;
        if (s->header.first_mb_in_slice == 0) loop.NewPicture(&l);
        std::string why;
        if (!loop.Run(&l, &why)) ++macroblockFailures;
        // rbsp is freed when this call returns, and the slice outlives it.
        s->bs = KelBitstream{};
    }
};

}  // namespace KelH264DecTest

#endif
