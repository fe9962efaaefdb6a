// NAL unit decoding and picture output of the decoder (declared in
// KelH264Decoder.h): parameter sets, the layer a slice belongs to, picture
// and reference-list preparation, the macroblock loops, picture completion
// (deblocking, padding, reference marking) and the output of a layer's
// picture.
#include <cstdlib>
#include <cstring>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecFrameInterpolation.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecMbLayer.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecRecon.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Tl0PicIdxSei.h"
#include "Kel/Video/H264/Common/KelH264ScalableNestingSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264UserDataUnregisteredSei.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

namespace {

constexpr KelSizeT kMaxNalBytes = 100000;
// Level 5.1's frame size bounds what one parameter set may make us allocate.
constexpr KelUint64 kMaxMbs = 36864;
constexpr KelUint64 kMaxMbsPerDimension = 543;

KelH264Status Logged(KelH264Status st) {
    KEL_LOG_DEBUG(KelLogH264Decoder, "%s", KelH264StatusGetString(st));
    return st;
}

// Takes a free slice context among the first maxThreads (building it on
// first use); null when all are busy or one cannot be built.
KelSlice *TakeSlice(KelH264Decoder *d) {
    for (KelUint32 i = 0; i < d->maxThreads; ++i) {
        KelSlice *&s = d->slices[i];
        if (!s) {
            void *p = KelAllocatorAllocate(d->allocator, sizeof(KelSlice));
            if (!p) return nullptr;
            s = static_cast<KelSlice *>(p);
            if (!KelSliceConstruct(s, d->allocator)) {
                KelAllocatorDeallocate(d->allocator, p, sizeof(KelSlice));
                s = nullptr;
                return nullptr;
            }
        }
        if (s->isIdle) {
            s->isIdle = 0;
            return s;
        }
    }
    return nullptr;
}

KelUint32 &LayersDone(KelH264Decoder *d) { return d->nalIsR ? d->layersDoneR : d->layersDone; }

bool IsIdr(const KelH264NalUnitHeader &n) { return n.nal_unit_type == 5 || n.idr_flag; }

// The rows that hold a record for every layer index: the normal list and
// the R rows.
KelUint32 Rows(KelH264Decoder *d, KelH264DecSLyrData **rows[]) {
    KelUint32 n = 0;
    rows[n++] = d->sqLyrDataList;
    for (KelUint32 r = 0; r < d->maxDRFrames; ++r) rows[n++] = d->sqLyrDataRListBuff[r];
    return n;
}

// Reference list 0 of a P slice: the initial list, then the slice's
// modification commands. Unlike a fixed-length list, entries past the
// initial ones are kept as the commands fill them.
KelInt32 PoolIndex(const KelFrameList *fl, const KelImage *pic) {
    for (KelUint32 k = 0; k < fl->numImages && k < kelFrameListMaxImages; ++k)
        if (fl->images[k] == pic) return static_cast<KelInt32>(k);
    return -1;
}

// The kept base representation of picture k of a frame list, or null. The
// records of every list that share the frame list are asked: the key picture
// may have been decoded in another list.
KelImage *BaseCopyOf(KelH264Decoder *d, const KelFrameList *fl, KelUint32 k) {
    KelH264DecSLyrData **rows[1 + kelH264DecMaxDRFrames];
    const KelUint32 numRows = Rows(d, rows);
    for (KelUint32 r = 0; r < numRows; ++r)
        for (KelUint32 i = 0; i < d->numDQLyrs; ++i) {
            const KelH264DecSLyrData *o = rows[r][i];
            if (o && o->frameList == fl && o->baseCopyValid[k]) return o->baseCopies[k];
        }
    return nullptr;
}

// Picture k of the frame list was taken for a new picture: no kept base
// representation stands for it any longer.
void ForgetBaseCopies(KelH264Decoder *d, const KelFrameList *fl, KelUint32 k) {
    KelH264DecSLyrData **rows[1 + kelH264DecMaxDRFrames];
    const KelUint32 numRows = Rows(d, rows);
    for (KelUint32 r = 0; r < numRows; ++r)
        for (KelUint32 i = 0; i < d->numDQLyrs; ++i)
            if (rows[r][i] && rows[r][i]->frameList == fl) rows[r][i]->baseCopyValid[k] = false;
}

// The picture that serves as a reference: with base representations, a
// key picture refined by a quality layer stands for its kept copy.
KelImage *AsReference(KelH264Decoder *d, const KelFrameList *fl, KelImage *pic, bool useBaseRep) {
    if (!useBaseRep || !pic || !pic->usedForRefBase) return pic;
    const KelInt32 k = PoolIndex(fl, pic);
    KelImage *copy = k >= 0 ? BaseCopyOf(d, fl, static_cast<KelUint32>(k)) : nullptr;
    return copy ? copy : pic;
}

KelH264Status BuildRefs(KelH264Decoder *d, KelH264DecSLyrData *l, KelUint32 active, KelH264DecRefs *refs) {
    KelFrameList *fl = l->frameList;
    const KelRefPicSyntax *rs = &l->refPicState;
    KelFrameListBuildInitialList_(fl, l->nalHeader.use_ref_base_pic_flag);
    KelImage *list[kelFrameListEntries + 1] = {};
    const KelUint32 initial = static_cast<KelUint32>(fl->numRefIdx[0]);
    for (KelUint32 k = 0; k < initial && k < active; ++k) list[k] = fl->refList[0][k];
    if (rs->refPicListModificationFlagL0) {
        KelInt64 pred = l->frameNum;
        const KelInt64 maxFrameNum = fl->maxFrameNum;
        for (KelUint32 i = 0; i < 16 && i < active; ++i) {
            const KelUint8 idc = rs->modificationOfPicNumsIdc[i];
            if (idc == 3) break;
            KelImage *pic = nullptr;
            if (idc < 2) {
                const KelInt64 diff = static_cast<KelInt64>(rs->absDiffPicNumMinus1[i]) + 1;
                pred = idc == 0 ? pred - diff : pred + diff;
                pred = ((pred % maxFrameNum) + maxFrameNum) % maxFrameNum;
                for (KelUint32 k = 0; k < fl->numShortTerm && !pic; ++k) {
                    KelImage *e = fl->shortTermList[k];
                    if (e->usedForRef && !e->isLongTerm && e->frameNum == pred) pic = e;
                }
            } else if (idc == 2) {
                for (KelUint32 k = 0; k < fl->numLongTerm && !pic; ++k) {
                    KelImage *e = fl->longTermList[k];
                    if (e->longTermFrameIdx == rs->longTermPicNumModification[i]) pic = e;
                }
            }
            if (!pic) return KEL_H264_STATUS_MissingRefFrame;
            for (KelUint32 k = active; k > i; --k) list[k] = list[k - 1];
            list[i] = pic;
            KelUint32 n = i + 1;
            for (KelUint32 k = i + 1; k <= active; ++k)
                if (list[k] != pic) list[n++] = list[k];
            for (; n <= active; ++n) list[n] = nullptr;
        }
    }
    refs->count = active;
    const bool useBaseRep = l->nalHeader.use_ref_base_pic_flag != 0;
    for (KelUint32 k = 0; k < 17; ++k) {
        const KelInt32 at = k < active && list[k] ? PoolIndex(fl, list[k]) : -1;
        refs->picture[k] = static_cast<KelInt8>(at >= 0 ? at : static_cast<KelInt32>(k) + 32);
    }
    for (KelUint32 k = 0; k < active; ++k) refs->list[k] = AsReference(d, fl, list[k], useBaseRep);
    // Where the SPS allows frame_num gaps, "non-existing" frames may fill the
    // list: only a macroblock predicting from one is refused. Otherwise a gap
    // is a loss, concealed.
    if (!refs->list[0] || (refs->list[0]->isGapPic && !l->sps->gaps_in_frame_num_value_allowed_flag))
        return KEL_H264_STATUS_MissingRefFrame;
    return KEL_H264_STATUS_Success;
}

// The macroblock's neighbours inside the picture and its slice (slices come
// in raster order, so a neighbour is in the slice when it is not before its
// first macroblock).
KelUint8 NeighbourFlags(const KelH264DecSLyrData *l, KelUint32 mb, KelUint32 first) {
    const KelUint32 w = l->mbWidth, x = mb % w, y = mb / w;
    KelUint8 f = 0;
    if (x > 0 && mb - 1 >= first) f |= KEL_MB_AVAIL_LEFT;
    if (y > 0 && mb - w >= first) f |= KEL_MB_AVAIL_TOP;
    if (y > 0 && x + 1 < w && mb - w + 1 >= first) f |= KEL_MB_AVAIL_TOP_RIGHT;
    if (y > 0 && x > 0 && mb - w - 1 >= first) f |= KEL_MB_AVAIL_TOP_LEFT;
    return f;
}

void MarkDecoded(KelMb *mb, const KelSlice *s, KelUint32 sliceIdx) {
    const KelH264SliceHeader &h = s->header;
    mb->isDecoded = 1;
    mb->isDeblocked = 0;
    mb->dblkIdc = h.disable_deblocking_filter_idc;
    mb->filterOffsetA = static_cast<KelInt8>(2 * h.slice_alpha_c0_offset_div2);
    mb->filterOffsetB = static_cast<KelInt8>(2 * h.slice_beta_offset_div2);
    mb->sliceIdx = static_cast<KelUint8>(sliceIdx);
}

void SetSkipped(KelMb *mb, KelSlice *s, KelUint8 flags) {
    const KelUint8 baseMode = mb->baseModeFlag;
    KelMbReset_(mb);
    mb->baseModeFlag = baseMode;
    mb->mode = KEL_CODEC_MB_PSKIP;
    mb->mbType = 9;
    mb->mbQpDelta = 0;
    mb->qp = s->qp;
    KelUint32 packed = 0;
    KelDeriveSkipMV(s->mvCache, s->refIdxCache, flags, &packed);
    const KelMv mv = KelMvUnpack(packed);
    for (KelMv &v : mb->mv) v = mv;
    s->qpPrev = 0;
}

// The deblocking filter tells references apart by picture, not by index (a
// list may name one picture twice, with different weights): once a slice is
// done its reference indices become picture numbers of the frame list.
void IndicesToPictures(KelH264DecSLyrData *l, const KelH264DecRefs *refs, KelUint32 first, KelUint32 count) {
    for (KelUint32 i = first; i < first + count; ++i) {
        KelMb *mb = &l->mbs[i];
        if (mb->mode < KEL_CODEC_MB_INTER) continue;
        for (KelInt8 &r : mb->refIdx)
            if (r >= 0 && r < 17) r = refs->picture[r];
    }
}

// A lone layer's slice that starts the picture filters its rows while they
// are still in the cache: row k - 1 once row k is reconstructed (row k's
// intra prediction reads row k - 1 unfiltered), its reference indices made
// picture numbers first. Every macroblock before such a row is in the slice
// and filtered, so the rows are filtered in the order the picture's pass
// would filter them; the pass at the picture's end skips them.
struct RowFilter {
    bool on;
    KelUint32 converted;  // macroblocks from the slice's first whose indices are picture numbers
};

RowFilter RowFilterFor(const KelH264DecSLyrData *l, KelUint32 first) {
    return {first == 0 && !l->upper && !l->lower && l->image != nullptr, 0};
}

// Called when the slice has reconstructed every macroblock before `cur`.
void RowFilterAfter(KelH264DecSLyrData *l, const KelH264DecRefs *refs, RowFilter *f, KelUint32 cur) {
    const KelUint32 w = l->mbWidth;
    if (!f->on || cur % w != 0 || cur < 2 * w) return;
    const KelUint32 row = cur / w - 2;
    IndicesToPictures(l, refs, row * w, w);
    f->converted = (row + 1) * w;
    KelDeblockFilterSliceEarlyExit(l->image, l->mbs, l->nbrMap, w, row * w, (row + 1) * w - 1, l->sMode);
}

// The macroblocks of one slice, parsed and reconstructed. *count: the
// macroblocks done.
KelH264Status DecodeSliceData(KelH264DecSLyrData *l, KelSlice *s, const KelH264DecRefs *refs, KelUint32 sliceIdx,
                              KelUint32 *count, RowFilter *rows) {
    KelBitstream *bs = &s->bs;
    const KelH264SliceHeader *h = &s->header;
    const bool cabac = l->pps->entropy_coding_mode_flag;
    const bool isI = !KelH264SliceIsP(h);
    const KelUint32 w = l->mbWidth, numMbs = l->numMbs, first = h->first_mb_in_slice;
    KelUint32 cur = first;
    *count = 0;
    if (cabac) {
        KelGetAlignBits(bs, 8);
        // EI slices start the base_mode_flag contexts from values of their own.
        KelCtxVarsInit_(&s->ctxVars, h->slice_type, s->qp, h->cabac_init_idc);
        KelDecCabacInit_(&s->cabac, bs);
    }
    s->qpPrev = 0;
    KelH264Status st = KEL_H264_STATUS_Success;
    auto decode = [&](KelUint32 mbAddr, KelUint8 flags) {
        KelMb *mb = &l->mbs[mbAddr];
        const KelH264Status r = KelDecodeMB(s, l, mbAddr, flags, refs);
        if (r == KEL_H264_STATUS_Success) MarkDecoded(mb, s, sliceIdx);
        return r;
    };
    bool more = true;
    while (more) {
        if (cur >= numMbs) return KEL_H264_STATUS_InvalidBitstream;
        if (!isI && !cabac) {
            KelBool ok = true;
            const KelUint32 run = KelH264ReadUe_(bs, &ok);
            if (!ok || run > numMbs - cur) return KEL_H264_STATUS_InvalidBitstream;
            for (KelUint32 k = 0; k < run; ++k, ++cur) {
                if (l->mbs[cur].isDecoded) return KEL_H264_STATUS_DuplicateSlice;
                const KelUint8 flags = NeighbourFlags(l, cur, first);
                l->nbrMap[cur] = flags;
                KelInitNeighborMbCavlc(&l->mbs[cur], flags, w, s->mvCache, s->refIdxCache);
                SetSkipped(&l->mbs[cur], s, flags);
                l->mbs[cur].residualPredFlag = 0;
                if ((st = decode(cur, flags)) != KEL_H264_STATUS_Success) return st;
                RowFilterAfter(l, refs, rows, cur + 1);
            }
            if (run > 0 && !KelMoreDataCavlc(bs)) break;
            if (cur >= numMbs) break;
        }
        KelMb *mb = &l->mbs[cur];
        if (mb->isDecoded) return KEL_H264_STATUS_DuplicateSlice;
        const KelUint8 flags = NeighbourFlags(l, cur, first);
        l->nbrMap[cur] = flags;
        KelSliceInit(s, cur, flags, w);
        bool skipped = false;
        if (cabac) {
            KelInitNeighborMbCabac(mb, flags, w, s);
            if (!isI) skipped = KelGetBac_(&s->cabac, bs, &s->ctxVars.ctx[KEL_CTX_MB_SKIP + s->ctxIncSkip]);
        } else {
            KelInitNeighborMbCavlc(mb, flags, w, s->mvCache, s->refIdxCache);
        }
        if (skipped) {
            SetSkipped(mb, s, flags);
            mb->baseModeFlag = 0;
        } else {
            KelSetBlkNeighbors(s->blkNeighbors, flags);
            const KelUint32 r = cabac ? KelGetMbDataCabac(l, s, cur, flags) : KelGetMbDataCavlc(l, s, cur, flags);
            if (r == 0) return KEL_H264_STATUS_InvalidBitstream;
            s->qpPrev = mb->mode != KEL_CODEC_MB_IPCM && (mb->mode == KEL_CODEC_MB_INTRA16x16 || mb->cbp) &&
                        mb->mbQpDelta != 0;
        }
        if ((st = decode(cur, flags)) != KEL_H264_STATUS_Success) return st;
        ++cur;
        *count = cur - first;
        RowFilterAfter(l, refs, rows, cur);
        if (cur >= numMbs) break;
        more = cabac ? !KelGetBacLast_(&s->cabac, bs) : KelMoreDataCavlc(bs);
    }
    *count = cur - first;
    if (KelH264PastEnd_(bs)) return KEL_H264_STATUS_InvalidBitstream;
    return KEL_H264_STATUS_Success;
}

// The picture a new picture of the layer is decoded into (a quality layer
// writes into its lower layer's), made exclusive, with fresh neighbour and
// slice maps. False when the frame list has none.
bool TakeLayerPicture(KelH264Decoder *d, KelH264DecSLyrData *l, KelUint8 storeBase) {
    if (l->nalHeader.quality_id == 0) {
        l->image = KelFrameListGetNewImageDec(l->frameList, static_cast<KelInt32>(l->frameNum),
                                              l->nalHeader.nal_ref_idc != 0, storeBase, l->nalHeader.output_flag);
        if (l->image && l->frameList->curImageIdx < kelFrameListMaxImages)
            ForgetBaseCopies(d, l->frameList, l->frameList->curImageIdx);
    } else {
        l->image = l->lower ? l->lower->image : nullptr;
    }
    if (!l->image) return false;
    if (!KelImageIsExclusive(l->image)) {
        KEL_LOG_WARNING(KelLogH264Decoder,
                        "Image buffer is not exclusive; memory being reallocated for reconstructed image");
        KelImageMakeExclusiveWithoutMemCpy(l->image);
    }
    std::memcpy(l->nbrMap, l->nbrTemplate, l->numMbs);
    std::memset(l->sliceMap, 0, l->numMbs);
    l->refinesIntra = l->upper && l->residue[0] && l->intraBaseImage;
    return true;
}

// Before a quality layer refines a key picture: its quality-0 picture, as
// constructed, deblocked with the quality-0 macroblocks and padded, is kept
// as the picture's base representation (the reference of later key
// pictures). False when memory runs out.
bool KeepBaseRepresentation(KelH264Decoder *d, KelH264DecSLyrData *b) {
    const KelInt32 k = PoolIndex(b->frameList, b->image);
    if (k < 0) return true;
    ForgetBaseCopies(d, b->frameList, static_cast<KelUint32>(k));
    KelImage *copy = KelH264DecSLyrDataBaseCopy_(b, static_cast<KelUint32>(k));
    if (!copy) return false;
    const KelImage *pic = b->image;
    for (KelUint32 r = 0; r < b->height; ++r)
        std::memcpy(copy->luma[0] + KelInt64{r} * copy->pitchY, pic->luma[0] + KelInt64{r} * pic->pitchY, b->width);
    for (int p = 0; p < 2; ++p)
        for (KelUint32 r = 0; r < b->height / 2; ++r)
            std::memcpy(copy->chroma[p] + KelInt64{r} * copy->pitchC, pic->chroma[p] + KelInt64{r} * pic->pitchC,
                        b->width / 2);
    KelDeblockFilterSliceEarlyExit(copy, b->mbs, b->nbrMap, b->mbWidth, 0, b->numMbs - 1, b->sMode);
    const KelUint8 idc = b->mbs[0].dblkIdc;
    if (idc == 3 || idc == 6) KelDeblockFilterSliceBoundaries(copy, b->mbs, b->nbrMap, b->mbWidth, b->numMbs, b->sMode);
    // The records stay unfiltered for the picture itself.
    for (KelUint32 i = 0; i < b->numMbs; ++i) b->mbs[i].isDeblocked = 0;
    b->numMbsFiltered = 0;
    KelImagePad(copy);
    b->baseCopyValid[k] = true;
    return true;
}

// A macroblock taken whole from the lower layer (base mode, residual
// prediction for inter macroblocks) with no residual of its own.
void InferFromLower(KelMb *mb, KelSlice *s, KelUint8 qp) {
    mb->baseModeFlag = 1;
    mb->residualPredFlag = mb->mode > KEL_CODEC_MB_INTRA_BL;
    mb->cbp = 0;
    mb->qp = qp;
    mb->transform8x8 = 0;
    std::memset(s->lumaLevels, 0, sizeof s->lumaLevels);
    std::memset(s->chromaLevelsU, 0, sizeof s->chromaLevelsU);
    std::memset(s->chromaLevelsV, 0, sizeof s->chromaLevelsV);
    std::memset(s->dcU, 0, sizeof s->dcU);
    std::memset(s->dcV, 0, sizeof s->dcV);
    s->cbpY = s->cbpC = 0;
}

// Macroblocks [begin, end) of a skipped slice: each inferred from the lower
// layer (base mode, residual prediction for inter macroblocks), with no
// residual of its own. *count: the macroblocks done.
KelH264Status DecodeSkipRange(KelH264DecSLyrData *l, KelSlice *s, const KelH264DecRefs *refs, KelUint32 begin,
                              KelUint32 end, KelUint32 sliceIdx, KelUint32 *count) {
    *count = 0;
    const KelUint32 first = s->header.first_mb_in_slice;
    const KelUint8 qp = s->qp;
    for (KelUint32 i = begin; i < end; ++i) {
        KelMb *mb = &l->mbs[i];
        if (mb->isDecoded) return KEL_H264_STATUS_DuplicateSlice;
        const KelUint8 flags = NeighbourFlags(l, i, first);
        l->nbrMap[i] = flags;
        InferFromLower(mb, s, qp);
        const KelH264Status st = KelDecodeMB(s, l, i, flags, refs);
        if (st != KEL_H264_STATUS_Success) return st;
        MarkDecoded(mb, s, sliceIdx);
        ++*count;
    }
    return KEL_H264_STATUS_Success;
}

// The second half of a skipped slice, on a pool thread.
struct SkipHalf {
    KelH264DecSLyrData *layer;
    KelSlice *slice;
    const KelH264DecRefs *refs;
    KelUint32 begin;
    KelUint32 end;
    KelUint32 sliceIdx;
    KelUint32 count;
    KelH264Status status;
    KelSemaphore *done;
};

void RunSliceSkipThread(void *data) {
    SkipHalf *t = static_cast<SkipHalf *>(data);
    t->status = DecodeSkipRange(t->layer, t->slice, t->refs, t->begin, t->end, t->sliceIdx, &t->count);
    KelSemaphoreRelease_(t->done);
}

// A skipped slice covers [first, min(first + num_mbs_in_slice_minus1 + 1,
// numMbs)); its halves are decoded at once, the second on the decoder's
// pool with the spare slice context when that is free. Called without the
// mutex; *spare is the spare context taken under it (or null).
KelH264Status DecodeSkippedSlice(KelH264Decoder *d, KelH264DecSLyrData *l, KelSlice *s, KelSlice *spare,
                                 const KelH264DecRefs *refs, KelUint32 sliceIdx, KelUint32 *count) {
    const KelUint32 first = s->header.first_mb_in_slice;
    const KelUint64 wanted = KelUint64{first} + s->header.num_mbs_in_slice_minus1 + 1;
    const KelUint32 end = wanted < l->numMbs ? static_cast<KelUint32>(wanted) : l->numMbs;
    const KelUint32 mid = first + (end - first) / 2;
    SkipHalf half{l, spare, refs, mid, end, sliceIdx, 0, KEL_H264_STATUS_Success, &d->semaphore};
    bool queued = false;
    if (spare && mid < end) {
        spare->header = s->header;
        spare->qp = s->qp;
        spare->codecVersion = s->codecVersion;
        queued = KelThreadPoolExecute(&d->threadPool, RunSliceSkipThread, &half);
    }
    KelUint32 done = 0;
    KelH264Status st = DecodeSkipRange(l, s, refs, first, mid, sliceIdx, &done);
    if (queued) {
        KelSemaphoreAcquire_(&d->semaphore);
    } else if (st == KEL_H264_STATUS_Success) {
        half.status = DecodeSkipRange(l, s, refs, mid, end, sliceIdx, &half.count);
    }
    *count = done + half.count;
    if (st == KEL_H264_STATUS_Success) st = half.status;
    if (st == KEL_H264_STATUS_Success && *count != end - first) {
        KEL_LOG_WARNING(KelLogH264Decoder, "Multithreading skipped slice failed");
        st = KEL_H264_STATUS_GeneralError;
    }
    return st;
}

// Spatial relation to the lower layer: the same size (one-to-one) or twice
// its width and height (dyadic); other ratios are not decoded.
KelH264Status SetUpResampling(KelH264DecSLyrData *l, const KelH264SliceHeader &h) {
    const KelH264DecSLyrData *low = l->lower;
    if (!low->mbs || !low->image) return KEL_H264_STATUS_MissingBaseLayer;
    const KelInt64 w = static_cast<KelInt64>(l->width) -
                       2 * (KelInt64{h.scaled_ref_layer_left_offset} + h.scaled_ref_layer_right_offset);
    const KelInt64 ht = static_cast<KelInt64>(l->height) -
                        2 * (KelInt64{h.scaled_ref_layer_top_offset} + h.scaled_ref_layer_bottom_offset);
    if (w == low->width && ht == low->height) {
        l->sMode = KEL_H264_SMODE_OneToOne;
    } else if (w == 2 * KelInt64{low->width} && ht == 2 * KelInt64{low->height}) {
        l->sMode = KEL_H264_SMODE_OneToTwo;
        const KelH264Sps *sps = l->sps;
        KelResamplingInfoInit(&l->resamplingInfo, sps->level_idc, static_cast<KelUint32>(w),
                              static_cast<KelUint32>(ht), low->width, low->height,
                              KelInt32{h.ref_layer_chroma_phase_x_plus1_flag} - 1,
                              KelInt32{h.ref_layer_chroma_phase_y_plus1} - 1,
                              KelInt32{sps->chroma_phase_x_plus1_flag} - 1, KelInt32{sps->chroma_phase_y_plus1} - 1);
    } else {
        KEL_LOG_DEBUG(KelLogH264Decoder, "%s", "Unsupported spatial ratio between layers");
        return KEL_H264_STATUS_UnsupportedSMode;
    }
    return KEL_H264_STATUS_Success;
}

// Once per picture of a layer predicted from its lower layer: the lower
// layer's intra macroblocks, deblocked with the inter-layer filter values,
// become its inter-layer image, and every macroblock record takes what
// the lower layer infers for it (used by base-mode and motion prediction).
KelH264Status SetUpInterLayer(KelH264DecSLyrData *l) {
    KelH264DecSLyrData *low = l->lower;
    if (!low->intraBaseImage || !low->residue[0]) {
        if (!KelH264DecSLyrDataAddUpperImages_(low)) return KEL_H264_STATUS_MemoryAllocation;
    }
    if (l->sMode == KEL_H264_SMODE_OneToOne) {
        // Same size: the lower layer's samples as constructed, unfiltered.
        low->interLayerImage = low->image;
    } else {
        KelImage *ib = low->intraBaseImage;
        const KelH264Status st = KelCopyIntraMbs_(ib, low->image, low->mbs, low->numMbs);
        if (st != KEL_H264_STATUS_Success) return st;
        if (l->disable_inter_layer_deblocking_filter_idc != 1)
            KelDeblockFilterSliceIMbs(ib, low->mbs, low->mbWidth, low->nbrMap, 0, low->numMbs - 1,
                                      l->disable_inter_layer_deblocking_filter_idc,
                                      static_cast<KelInt8>(2 * l->inter_layer_slice_alpha_c0_offset_div2),
                                      static_cast<KelInt8>(2 * l->inter_layer_slice_beta_offset_div2), low->sMode);
        low->interLayerImage = ib;
    }
    const KelH264Sps *sps = l->sps;
    return KelPredictFromBl_(l->sMode, l->mbs, nullptr, low->mbs, nullptr, 0, l->numMbs,
                             sps->seq_scaled_ref_layer_right_offset / 8, sps->seq_scaled_ref_layer_bottom_offset / 8,
                             l->mbWidth, l->mbHeight, low->mbWidth, nullptr);
}

void ErrorRecovery(KelH264Decoder *d, KelH264DecSLyrData *l) {
    if (!l || !l->mbs) return;
    l->numMbsDone = l->numMbs;
    l->store_ref_base_pic_flag = 0;
    if (l->image && l->frameList && l->nalHeader.quality_id == 0 &&
        !KelFrameListCheckBufferForImage(l->frameList, l->image)) {
        l->image->isUsed = false;
        KelImageReset(l->image);
    }
    (void)d;
}

}  // namespace

void KelPostProcess_(KelBool fullDecode, KelH264DecSLyrData *layer, KelBool lateR, KelBool concealPass) {
    for (KelH264DecSLyrData *l = layer; l; l = l->lower) {
        if (!l->image || !l->mbs) continue;
        // A quality layer's picture is its lower layer's: filtered once.
        const bool shared = l != layer && l->upper && l->upper->image == l->image;
        if (!shared && (!l->upper || fullDecode)) {
            if (!l->upper || l->numMbsDone == 0 || l->numMbsDone >= l->numMbs) {
                KelDeblockFilterSliceEarlyExit(l->image, l->mbs, l->nbrMap, l->mbWidth, l->numMbsFiltered,
                                               l->numMbs - 1, l->sMode);
                const KelUint8 idc = l->mbs[0].dblkIdc;
                if (!concealPass && !l->boundariesDeblocked && (idc == 3 || idc == 6)) {
                    KelDeblockFilterSliceBoundaries(l->image, l->mbs, l->nbrMap, l->mbWidth, l->numMbs, l->sMode);
                    l->boundariesDeblocked = true;
                }
            }
            KelImagePad(l->image);
        }
        if (l->nalHeader.nal_ref_idc != 0 && !lateR && l->newPicture && l->nalHeader.quality_id == 0) {
            // A key picture stands for its base representation and for itself.
            if (l->store_ref_base_pic_flag)
                KelAddFrameToDPBDec(l->frameList, &l->refPicState, l->image, true, concealPass, true);
            KelAddFrameToDPBDec(l->frameList, &l->refPicState, l->image, true, concealPass, false);
            l->newPicture = false;
        }
        if (!fullDecode) break;
    }
}

void KelDecoderErrorRecovery(KelH264Decoder *d) {
    const KelUint32 n = LayersDone(d);
    for (KelUint32 i = 0; i < d->numDQLyrs; ++i)
        if (n >= d->numDQLyrs || i == n) ErrorRecovery(d, d->curList[i]);
}

namespace {

// The codec version an unregistered user-data message of our own encoder
// carries: its text up to the first ':' (the payload is not terminated).
KelH264Status TakeCodecVersion(KelH264Decoder *d, const KelH264UserDataUnregisteredSei &u) {
    static constexpr char kUuid[] = "TalvoCodecVerNum";
    if (std::memcmp(u.uuid_iso_iec_11578, kUuid, 16) != 0) return KEL_H264_STATUS_Success;
    const char *text = reinterpret_cast<const char *>(u.data);
    const char *colon = text ? static_cast<const char *>(std::memchr(text, ':', u.length)) : nullptr;
    if (!colon) return KEL_H264_STATUS_Success;
    char number[24] = {};
    const KelSizeT n = static_cast<KelSizeT>(colon - text);
    if (n == 0 || n >= sizeof number) return KEL_H264_STATUS_UnsupportedCodecVersion;
    std::memcpy(number, text, n);
    KEL_LOG_DEBUG(KelLogH264Decoder, "Received unregistered SEI message (id %.16s, value: %.*s) from bitstream", kUuid,
                  static_cast<int>(u.length), text);
    char *end = nullptr;
    const unsigned long version = std::strtoul(number, &end, 0);
    if (end == number || *end != '\0') return KEL_H264_STATUS_UnsupportedCodecVersion;
    KEL_LOG_DEBUG(KelLogH264Decoder, "Setting codec version to %d", static_cast<int>(version));
    if (version > 3) return KEL_H264_STATUS_UnsupportedCodecVersion;
    d->activeCodecVersion = version == 0 ? 2 : static_cast<KelUint32>(version);
    return KEL_H264_STATUS_Success;
}

// The messages of an SEI unit, one after another: the scalability
// information builds the layer table, our encoder's user data sets the codec
// version; messages of other kinds are skipped. A message whose parser does
// not take exactly its payload ends the unit with 49.
KelH264Status DecodeSei(KelH264Decoder *d, KelBitstream *bs) {
    KelH264Status result = KEL_H264_STATUS_Success;
    while (bs->bitPosition + 16 <= 8 * bs->end) {
        KelUint32 type = 0, size = 0;
        if (!KelH264SeiGetTypeFromBs(bs, &type) || !KelH264SeiGetSizeFromBs(bs, &size)) break;
        const KelSizeT at = bs->bitPosition / 8;
        if (bs->bitPosition % 8 != 0 || size > bs->end - at) return Logged(KEL_H264_STATUS_InvalidSei);
        KelBitstream payload;
        KelBitstreamConstruct(&payload, bs->data + at, size);
        KelUint bits = 0;
        const char *invalid = nullptr;
        switch (type) {
            case KEL_H264_SEI_USER_DATA_UNREGISTERED: {
                KelH264UserDataUnregisteredSei u;
                if (!KelH264UserDataUnregisteredSeiConstructDefault(&u, d->allocator))
                    return Logged(KEL_H264_STATUS_MemoryAllocation);
                bits = KelH264UserDataUnregisteredSeiGetRbsp(&u, &payload, size);
                result = bits == 8 * size ? TakeCodecVersion(d, u) : KEL_H264_STATUS_InvalidSei;
                KelH264UserDataUnregisteredSeiDestruct(&u);
                if (result != KEL_H264_STATUS_Success) return Logged(result);
                break;
            }
            case KEL_H264_SEI_SCALABILITY_INFO:
                if (!d->scalabilityInfoBuilt) {
                    if (!KelH264SvcScalabilityInfoSeiConstruct(&d->scalabilityInfo, 1, d->allocator))
                        return Logged(KEL_H264_STATUS_MemoryAllocation);
                    d->scalabilityInfoBuilt = true;
                }
                bits = KelH264SvcScalabilityInfoSeiGetRbsp(&d->scalabilityInfo, &payload);
                if (bits != 8 * size) {
                    KelH264SvcScalabilityInfoSeiDestruct(&d->scalabilityInfo);
                    d->scalabilityInfoBuilt = false;
                    d->dqTableValid = false;
                    invalid = "Invalid ScalabilityInfo SEI";
                    break;
                }
                KelH264SvcDqTableCreate(&d->dqTable, &d->scalabilityInfo, nullptr);
                d->dqTableValid = true;
                break;
            case KEL_H264_SEI_LAYERS_NOT_PRESENT: {
                KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
                KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&lnp, 0, nullptr);
                bits = KelH264SvcScalabilityInfoLyrsNotPresentSeiGetRbsp(&lnp, &payload);
                if (bits != 8 * size) {
                    invalid = "Invalid ScalabilityInfoLyrsNotPresent SEI";
                } else if (d->scalabilityInfoBuilt) {
                    KelH264SvcDqTableCreate(&d->dqTable, &d->scalabilityInfo, &lnp);
                    d->dqTableValid = true;
                }
                break;
            }
            case KEL_H264_SEI_SCALABLE_NESTING: {
                KelH264ScalableNestingSei nesting;
                const KelUint8 zero = 0;
                KelH264ScalableNestingSeiConstruct(&nesting, true, 1, &zero, &zero, 0);
                bits = KelH264ScalableNestingSeiGetRbsp(&nesting, &payload);
                if (bits != 8 * size) invalid = "Invalid ScalableNesting SEI";
                break;
            }
            case KEL_H264_SEI_TL0_DEP_REP_INDEX: {
                KelH264Tl0PicIdxSei tl0;
                KelH264Tl0PicIdxSeiConstruct(&tl0, 0);
                bits = KelH264Tl0PicIdxSeiGetRbsp(&tl0, &payload);
                if (bits != 8 * size) invalid = "Invalid Tl0PicIdx SEI";
                break;
            }
            default:
                // Messages the decoder has no use for (recovery points,
                // timing, another encoder's) are skipped: a conforming
                // stream may carry any of them.
                KEL_LOG_DEBUG(KelLogH264Decoder, "Skipping SEI message of type %u (%u bytes)", type, size);
                break;
        }
        if (invalid) {
            KEL_LOG_DEBUG(KelLogH264Decoder, "%s: %s", "KelDecodeSei", invalid);
            return KEL_H264_STATUS_InvalidSei;
        }
        result = KEL_H264_STATUS_Success;
        bs->bitPosition += 8 * size;
        bs->byteIndex = bs->bitPosition / 8;
        bs->bitInByte = 0;
    }
    return result;
}

// Parameter sets, prefix and slices of one NAL unit whose payload is in the
// slice context. Called and returning with the mutex held.
// R frames (temporal level 0, and every access unit of an IDR picture) are
// decoded into R rows, one per frame in flight, keyed by timestamp. Selects
// the entry of this NAL unit: false when the unit is to be ignored (*st
// says why: 0 for an R frame older than the one in flight, 57 without any
// entry to take).
bool SelectREntry(KelH264Decoder *d, const KelH264NalUnitHeader &n, KelUint32 u, KelUint32 timestamp,
                  KelH264Status *st) {
    *st = KEL_H264_STATUS_Success;
    if (IsIdr(n) && u == 0) {
        d->numREntries = 1;
        d->curREntry = 0;
        d->rEntryTimestamp[0] = timestamp;
        d->rEntryIndex[0] = 0;
        d->rEntryRow[0] = d->sqLyrDataRListBuff[0];
        for (KelUint32 r = 0; r < kelH264DecMaxDRFrames; ++r) d->rRowInUse[r] = r == 0;
        return true;
    }
    for (KelUint32 e = 0; e < d->numREntries; ++e)
        if (d->rEntryTimestamp[e] == timestamp) {
            d->curREntry = e;
            return true;
        }
    // Only a base layer starts an R frame: an enhancement layer of a frame
    // not in flight (never started, abandoned or ignored) has nothing below.
    if (u > 0) {
        *st = Logged(KEL_H264_STATUS_MissingBaseLayer);
        return false;
    }
    for (KelUint32 r = 0; r < d->maxDRFrames && d->numREntries < d->maxDRFrames; ++r) {
        if (d->rRowInUse[r]) continue;
        const KelUint32 e = d->numREntries++;
        d->rEntryTimestamp[e] = timestamp;
        d->rEntryIndex[e] = e;
        d->rEntryRow[e] = d->sqLyrDataRListBuff[r];
        d->rRowInUse[r] = true;
        d->curREntry = e;
        return true;
    }
    if (d->numREntries == 0) {
        *st = KEL_H264_STATUS_CannotConcealAnymore;
        return false;
    }
    // Every row holds a frame in flight: a newer frame takes over the last
    // entry's row and abandons its frame. Newer is decided modulo 2^32, so
    // frames after a timestamp wrap are not taken for old ones.
    const KelUint32 e = d->numREntries - 1;
    d->curREntry = e;
    if (static_cast<KelInt32>(timestamp - d->rEntryTimestamp[e]) < 0) return false;
    d->rEntryTimestamp[e] = timestamp;
    for (KelUint32 i = 0; i < d->numSLyrsToDecode; ++i)
        if (d->rEntryRow[e][i]) d->rEntryRow[e][i]->numMbsDone = d->rEntryRow[e][i]->numMbs;
    return true;
}

// The R frame of the current entry is complete: its entry leaves the table
// and its row becomes free.
void RetireREntry(KelH264Decoder *d) {
    if (d->numREntries == 0) return;
    const KelUint32 e = d->curREntry < d->numREntries ? d->curREntry : d->numREntries - 1;
    for (KelUint32 r = 0; r < kelH264DecMaxDRFrames; ++r)
        if (d->sqLyrDataRListBuff[r] == d->rEntryRow[e]) d->rRowInUse[r] = false;
    d->lastRRow = d->rEntryRow[e];
    for (KelUint32 k = e; k + 1 < d->numREntries; ++k) {
        d->rEntryTimestamp[k] = d->rEntryTimestamp[k + 1];
        d->rEntryIndex[k] = k;
        d->rEntryRow[k] = d->rEntryRow[k + 1];
    }
    --d->numREntries;
    d->curREntry = 0;
}

KelH264Status DecodeNal(KelH264Decoder *d, KelSlice *s, const KelH264NalUnitHeader &n, KelBool rFlag,
                        KelUint32 timestamp, KelUint32 *layersOut) {
    KelBitstream *bs = &s->bs;
    switch (n.nal_unit_type) {
        case 0:
        case 2:
        case 3:
        case 4: return Logged(KEL_H264_STATUS_UnsupportedNalType);
        case 7:
        case 15: {
            KelH264Sps *slot = nullptr;
            const int bits = KelGetSpsRbspToTheList(bs, n.nal_unit_type == 7 ? d->spsList : d->subsetSpsList, &slot,
                                                    n.nal_unit_type == 15);
            return bits > 0 ? KEL_H264_STATUS_Success : Logged(KEL_H264_STATUS_UnsupportedSps);
        }
        case 8: {
            KelH264Pps *slot = nullptr;
            return KelGetPpsRbsp(bs, d->ppsList, &slot) > 0 ? KEL_H264_STATUS_Success
                                                             : Logged(KEL_H264_STATUS_UnsupportedPps);
        }
        case 1:
        case 5:
        case 14:
        case 20: break;
        case 6: return DecodeSei(d, bs);
        default: return KEL_H264_STATUS_Success;  // nothing the pictures need
    }

    // The layer index.
    d->nalIsR = rFlag && d->maxDRFrames != 0;
    const bool svc = n.dependency_id != 0 || n.quality_id != 0;
    KelUint32 u = 0;
    if (d->dqTableValid) {
        const KelInt k = KelH264SvcDqTableGetSQLyr(&d->dqTable, n.temporal_id, n.dependency_id * 16 + n.quality_id);
        if (k < 0) {
            KEL_LOG_DEBUG(KelLogH264Decoder, "%s (%d)", KelH264StatusGetString(KEL_H264_STATUS_InvalidSLyr), k);
            return KEL_H264_STATUS_InvalidSLyr;
        }
        u = static_cast<KelUint32>(k);
    } else if (svc) {
        u = LayersDone(d);
    }
    *layersOut = u;
    if (u >= d->numSLyrsToDecode) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "%s (%u)", KelH264StatusGetString(KEL_H264_STATUS_InvalidSLyr), u);
        return KEL_H264_STATUS_InvalidSLyr;
    }
    if (IsIdr(n)) d->nalIsR = true;
    // Without R rows every access unit is decoded in the normal list.
    if (d->maxDRFrames == 0) d->nalIsR = false;
    if (d->nalIsR) {
        KelH264Status rst;
        if (!SelectREntry(d, n, u, timestamp, &rst)) return rst;
    }
    KelH264DecSLyrData **list = d->nalIsR ? d->rEntryRow[d->curREntry] : d->sqLyrDataList;
    KelH264DecSLyrData *l = nullptr;
    if (u > 0) {
        if (u > LayersDone(d)) return Logged(KEL_H264_STATUS_MissingBaseLayer);
        l = list[u];
    } else {
        d->curList = list;
        l = d->curList[0];
        if (n.nal_unit_type != 14) {
            d->auIsR = d->nalIsR;
            LayersDone(d) = 0;
            d->outputTaken = false;
            for (KelUint32 i = 1; i < d->numDQLyrs; ++i) d->curList[i]->image = nullptr;
        }
    }
    KelH264DecodedImageInfoSetTimestamp(&d->di, timestamp);
    if (svc && !l->lower) return Logged(KEL_H264_STATUS_MissingBaseLayer);

    if (n.nal_unit_type == 14) {
        l->nalHeader = n;
        d->prefixSeen = true;
        const KelH264Status st = KelGetPrefixNalUnitRbsp(bs, l);
        return st == KEL_H264_STATUS_Success ? st : Logged(st);
    }
    const KelUint8 outputFlag = n.nal_unit_type == 20 ? n.output_flag : (d->prefixSeen ? l->nalHeader.output_flag : 1);
    // A base-layer slice takes the use and storage of base representations
    // from its prefix unit (none without one).
    const KelUint8 useBase = n.nal_unit_type == 20 ? n.use_ref_base_pic_flag
                                                   : (d->prefixSeen ? l->nalHeader.use_ref_base_pic_flag : 0);
    if (n.nal_unit_type != 20 && !d->prefixSeen) {
        l->store_ref_base_pic_flag = 0;
        l->refPicState.adaptiveRefBasePicMarkingModeFlag = 0;
    }
    d->prefixSeen = false;
    l->nalHeader = n;
    l->nalHeader.output_flag = outputFlag;
    l->nalHeader.use_ref_base_pic_flag = useBase;

    // Slice preparation.
    const bool idr = IsIdr(n);
    if (idr && n.quality_id == 0 && l->widthBuilt && l->frameList && l->numMbsDone >= l->numMbs)
        KelFrameListReset(l->frameList, nullptr);
    const KelUint32 first = LayersDone(d);
    s->header = KelH264SliceHeader{};
    KelUint bits = 0;
    KelH264Status st = n.nal_unit_type == 20 ? KelGetSliceHeaderSvc(d->subsetSpsList, d->ppsList, l, s, &bits)
                                             : KelGetSliceHeaderAvc(d->spsList, d->ppsList, l, s, &bits);
    const KelH264SliceHeader &h = s->header;
    auto recover = [&](KelH264Status why) {
        KelDecoderErrorRecovery(d);
        return Logged(why);
    };
    if (idr && (st == KEL_H264_STATUS_Success || st == KEL_H264_STATUS_SpsChanged) && KelH264SliceIsP(&h)) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "%s: an IDR frame consists of unsupported slice type %d", "KelGetReadyToDecodeSlice",
                      h.slice_type);
        return recover(KEL_H264_STATUS_UnsupportedSliceType);
    }
    if (st == KEL_H264_STATUS_UnsupportedSliceType && n.nal_ref_idc != 0) d->refRefused = true;
    if (d->refRefused && (st == KEL_H264_STATUS_Success || st == KEL_H264_STATUS_SpsChanged)) {
        if (!idr) return recover(KEL_H264_STATUS_MissingRefFrame);
        d->refRefused = false;
    }
    if (st == KEL_H264_STATUS_SpsChanged) {
        if (!idr) return recover(KEL_H264_STATUS_SpsChangeNotIdr);
        const KelUint64 mbW = l->sps->pic_width_in_mbs_minus1 + 1ull, mbH = l->sps->pic_height_in_map_units_minus1 + 1ull;
        if (mbW > kMaxMbsPerDimension || mbH > kMaxMbsPerDimension || mbW * mbH > kMaxMbs)
            return recover(KEL_H264_STATUS_UnsupportedResolution);
        d->resamplingPending = true;
        KelH264DecSLyrData **rows[1 + kelH264DecMaxDRFrames];
        const KelUint32 numRows = Rows(d, rows);
        // Only a list the record built is destroyed with it.
        const KelFrameList *old = l->ownsFrameList ? l->frameList : nullptr;
        const bool built = KelH264DecSLyrDataConstruct(l, d->allocator) != nullptr;
        // Records that shared the old list (quality layers above) lose it and
        // their pictures with it, until they are rebuilt themselves.
        for (KelUint32 r = 0; r < numRows && old; ++r)
            for (KelUint32 i = 0; i < d->numDQLyrs; ++i) {
                KelH264DecSLyrData *o = rows[r][i];
                if (o == l || o->frameList != old || o->frameList == l->frameList) continue;
                o->frameList = nullptr;
                o->image = nullptr;
                o->numMbsDone = o->numMbs;
            }
        if (!built) return recover(KEL_H264_STATUS_MemoryAllocation);
        for (KelUint32 r = 0; r < numRows; ++r)
            if (rows[r][u] != l && !KelH264DecSLyrDataConstructCopy(rows[r][u], l))
                return recover(KEL_H264_STATUS_MemoryAllocation);
        if (first == 0)
            for (KelUint32 r = 0; r < numRows; ++r)
                for (KelUint32 i = 1; i < d->numDQLyrs; ++i) rows[r][i]->numMbsDone = rows[r][i]->numMbs;
        st = KEL_H264_STATUS_Success;
    } else if (st != KEL_H264_STATUS_Success) {
        if (!l->widthBuilt || h.first_mb_in_slice >= l->numMbs) return recover(KEL_H264_STATUS_InvalidSliceHeader);
        if (st == KEL_H264_STATUS_DuplicateSlice) return Logged(st);
        return recover(st);
    }
    if (!l->mbs || !l->frameList) return recover(KEL_H264_STATUS_InvalidSliceHeader);
    l->frameList->maxFrameNum = 1u << (l->sps->log2_max_frame_num_minus4 + 4);
    // A quality layer writes into its lower layer's picture: it must be as large.
    if (n.quality_id != 0 && (!l->lower || !l->lower->mbs || l->lower->width != l->width ||
                              l->lower->height != l->height))
        return recover(KEL_H264_STATUS_IllegalDependency);
    const bool fromLower = l->lower && !n.no_inter_layer_pred_flag;
    // Layers are predicted from the one decoded below them: a layer that
    // names another (a dependency layer over a quality layer that a further
    // quality layer of the same picture refines) would read samples that
    // refinement overwrote.
    if (fromLower && l->ref_layer_dq_id != l->lower->dqId) return recover(KEL_H264_STATUS_IllegalDependency);
    if (fromLower) {
        st = SetUpResampling(l, h);
        if (st != KEL_H264_STATUS_Success) return recover(st);
    }
    // Coefficient level prediction is built between layers of one size, and
    // for CAVLC only: how CABAC's context increments read a macroblock that
    // level prediction turned into an intra macroblock of the lower one's
    // type is not settled here. Such layers are refused, never decoded wrong.
    if (fromLower && l->tcoeff_level_prediction_flag &&
        (l->sMode != KEL_H264_SMODE_OneToOne || l->pps->entropy_coding_mode_flag))
        return recover(KEL_H264_STATUS_UnsupportedPredType);
    if (h.first_mb_in_slice >= l->numMbs) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "%s: first_mb_in_slice is greater than total number of MBs",
                      "KelGetReadyToDecodeSlice");
        return recover(KEL_H264_STATUS_InvalidSliceHeader);
    }
    if (l->numMbsDone >= l->numMbs || h.frame_num != l->frameNum) {
        l->frameNum = h.frame_num;
        l->numMbsDone = 0;
        l->concealed = false;
        l->newPicture = true;
        l->intraCopied = l->baseIntraDeblocked = l->boundariesDeblocked = false;
        l->numSlices = 0;
        if (idr)
            KelImageSetFrameCroppingForEntireImageBuffers_(l->frameList, l->sps->frame_crop_top_offset,
                                                           l->sps->frame_crop_bottom_offset,
                                                           l->sps->frame_crop_left_offset,
                                                           l->sps->frame_crop_right_offset);
        KelMbListInit(l->mbs, l->numMbs);
        l->numMbsFiltered = 0;
        KelH264DecSLyrData *low = l->lower;
        if (n.quality_id != 0 && n.nal_ref_idc != 0 && low && low->nalHeader.quality_id == 0 &&
            low->store_ref_base_pic_flag && low->image && !KeepBaseRepresentation(d, low))
            return recover(KEL_H264_STATUS_MemoryAllocation);
        if (!TakeLayerPicture(d, l, l->store_ref_base_pic_flag)) return recover(KEL_H264_STATUS_FrameListFull);
        if (fromLower) {
            st = SetUpInterLayer(l);
            if (st != KEL_H264_STATUS_Success) return recover(st);
        }
        if (n.quality_id == 0 && !(d->nalIsR && !IsIdr(n))) {
            KelUint32 unused = 0;
            st = KelFrameListProcessGapInFrameNum_(l->frameList, l->image, &unused);
            if (st != KEL_H264_STATUS_Success) return recover(st);
        }
    }
    KelH264DecRefs refs{};
    if (!l->image) return recover(KEL_H264_STATUS_FrameListFull);
    if (KelH264SliceIsP(&h)) {
        l->refPicState.numRefIdxL0ActiveMinus1 = h.num_ref_idx_l0_active_minus1;
        st = BuildRefs(d, l, h.num_ref_idx_l0_active_minus1 + 1u, &refs);
        if (st != KEL_H264_STATUS_Success) return recover(st);
    }
    // A skipped slice infers everything from the layer below.
    if (h.slice_skip_flag && !fromLower) return recover(KEL_H264_STATUS_IllegalDependency);
    const KelUint32 sliceIdx = ++l->numSlices;

    // Macroblocks, without the lock: only this slice's records and samples.
    s->codecVersion = d->activeCodecVersion;
    const KelUint8 sliceQp = s->qp;
    // The macroblock loop reads the record's fields through its own copy:
    // slices of the same picture on other threads write the record (their
    // headers) under the mutex meanwhile. The arrays and the picture stay
    // shared; each slice writes only its own macroblocks.
    KelH264DecSLyrData view = *l;
    KelSlice *spare = nullptr;
    if (h.slice_skip_flag && d->spareSlice.isIdle) {
        spare = &d->spareSlice;
        spare->isIdle = 0;
    }
    RowFilter rows = RowFilterFor(&view, h.first_mb_in_slice);
    KelMutexUnlock(&d->mutex);
    KelUint32 count = 0;
    if (h.slice_skip_flag) {
        st = DecodeSkippedSlice(d, &view, s, spare, &refs, sliceIdx, &count);
    } else {
        st = DecodeSliceData(&view, s, &refs, sliceIdx, &count, &rows);
    }
    if (st == KEL_H264_STATUS_Success) KelGetSliceTrailingBits(bs);
    // A layer predicted from keeps its indices: the layer above infers its
    // own from them.
    if (!view.upper && count > rows.converted)
        IndicesToPictures(&view, &refs, h.first_mb_in_slice + rows.converted, count - rows.converted);
    KelMutexLock(&d->mutex);
    if (spare) spare->isIdle = 1;
    if (rows.converted > l->numMbsFiltered) l->numMbsFiltered = rows.converted;
    if (st == KEL_H264_STATUS_DuplicateSlice) return Logged(st);
    if (st != KEL_H264_STATUS_Success) return recover(st);

    // Completion.
    l->numMbsDone += count;
    if (l->numMbsDone >= l->numMbs) {
        KelH264DecodedImageInfoSetQp(&d->di, u, l->mbs[0].qp);
        *layersOut = u + 1;
        d->interpolatedPending = false;
        LayersDone(d) = u + 1;
        l->sliceQp = sliceQp;
        // An R frame's layer completed after a later access unit began
        // (a late R frame) is not stored as a reference again.
        const bool lateR = d->nalIsR && !d->auIsR && !idr;
        if (u + 1 == d->numSLyrsToDecode) {
            KelPostProcess_(true, l, lateR, false);
            if (d->nalIsR) RetireREntry(d);
        } else if (lateR) {
            KelPostProcess_(true, l, true, false);
        }
    }
    return KEL_H264_STATUS_Success;
}

// A layer that did not arrive, predicted from the layer below: every
// macroblock in base mode without a residual of its own (residual
// prediction for inter macroblocks). Called with the mutex held.
KelH264Status ConcealLayer(KelH264Decoder *d, KelH264DecSLyrData *l) {
    KelH264DecSLyrData *b = l->lower;
    if (!b || !l->mbs || !l->sps || !l->pps || !l->frameList || !b->mbs || !b->image ||
        KelUint64{l->numMbs} > 4ull * b->numMbs)
        return KEL_H264_STATUS_CannotConceal;
    if (l->width == b->width && l->height == b->height) {
        l->sMode = KEL_H264_SMODE_OneToOne;
    } else if (l->mbWidth == (b->mbWidth * 2u) && (l->mbHeight + 1u) / 2u == b->mbHeight) {
        if (l->sMode != KEL_H264_SMODE_OneToTwo) {
            const KelH264Sps *sps = l->sps;
            KelResamplingInfoInit(&l->resamplingInfo, sps->level_idc, 2 * b->width, 2 * b->height, b->width, b->height,
                                  KelInt32{sps->chroma_phase_x_plus1_flag} - 1, KelInt32{sps->chroma_phase_y_plus1} - 1,
                                  KelInt32{sps->chroma_phase_x_plus1_flag} - 1, KelInt32{sps->chroma_phase_y_plus1} - 1);
        }
        l->sMode = KEL_H264_SMODE_OneToTwo;
    } else {
        return KEL_H264_STATUS_UnsupportedSMode;
    }
    l->nalHeader.nal_ref_idc = b->nalHeader.nal_ref_idc;
    l->nalHeader.output_flag = b->nalHeader.output_flag;
    l->nalHeader.no_inter_layer_pred_flag = 0;
    l->nalHeader.use_ref_base_pic_flag = 0;
    l->frameNum = b->frameNum;
    l->numMbsDone = 0;
    l->concealed = false;
    l->newPicture = true;
    l->intraCopied = l->baseIntraDeblocked = l->boundariesDeblocked = false;
    l->refPicState = b->refPicState;
    l->refPicState.refPicListModificationFlagL0 = 0;
    KelMbListInit(l->mbs, l->numMbs);
    l->numMbsFiltered = 0;
    if (!TakeLayerPicture(d, l, false)) return KEL_H264_STATUS_MissingRefFrame;
    KelH264Status st = SetUpInterLayer(l);
    if (st != KEL_H264_STATUS_Success) return st;
    KelH264DecRefs refs{};
    if (l->nalHeader.quality_id == 0) {
        KelUint32 unused = 0;
        st = KelFrameListProcessGapInFrameNum_(l->frameList, l->image, &unused);
        if (st != KEL_H264_STATUS_Success) return st;
        KelFrameListBuildInitialList_(l->frameList, 0);
        const KelUint32 active = static_cast<KelUint32>(l->frameList->numRefIdx[0]);
        // An intra lower picture needs no reference.
        if (active > 0 && BuildRefs(d, l, active < 16 ? active : 16, &refs) != KEL_H264_STATUS_Success)
            return KEL_H264_STATUS_MissingRefFrame;
    }
    KelSlice *s = TakeSlice(d);
    if (!s) return KEL_H264_STATUS_NoThreadAvailable;
    s->header = KelH264SliceHeader{};
    s->header.slice_type = KEL_CODEC_SLICE_EP;
    s->header.predWeightTable = l->predWeightTable;
    s->codecVersion = d->activeCodecVersion;
    const bool dyadic = l->sMode == KEL_H264_SMODE_OneToTwo;
    for (KelUint32 i = 0; i < l->numMbs && st == KEL_H264_STATUS_Success; ++i) {
        KelMb *mb = &l->mbs[i];
        const KelUint32 x = i % l->mbWidth, y = i / l->mbWidth;
        const KelMb &lower = dyadic ? b->mbs[(y / 2) * b->mbWidth + x / 2] : b->mbs[i];
        InferFromLower(mb, s, lower.qp);
        st = KelDecodeMB(s, l, i, l->nbrMap[i], &refs);
        if (st == KEL_H264_STATUS_Success) MarkDecoded(mb, s, 1);
    }
    s->isIdle = 1;
    if (st != KEL_H264_STATUS_Success) return st;
    if (!l->upper) IndicesToPictures(l, &refs, 0, l->numMbs);
    l->numSlices = 1;
    l->concealed = true;
    l->numMbsDone = l->numMbs;
    return KEL_H264_STATUS_Success;
}

}  // namespace

KelH264Status KelH264DecoderDecode(KelH264Decoder *d, const KelDataBuffer *nal, KelBool rFlag, KelUint32 timestamp,
                                   KelUint32 *layersOut) {
    KelUint32 ignored = 0;
    if (!layersOut) layersOut = &ignored;
    *layersOut = 0;
    const KelSizeT length = KelDataBufferGetLength(nal);
    if (length > kMaxNalBytes) return Logged(KEL_H264_STATUS_BitstreamTooLarge);
    KelBitstream src;
    // The reader never writes through its data pointer.
    KelBitstreamConstruct(&src, const_cast<KelUint8 *>(KelDataBufferGetDataConst(nal)), length);
    KelMutexLock(&d->mutex);
    KelSlice *s = TakeSlice(d);
    if (!s) {
        KelMutexUnlock(&d->mutex);
        return KEL_H264_STATUS_NoThreadAvailable;
    }
    auto finish = [&](KelH264Status st) {
        s->isIdle = 1;
        KelMutexUnlock(&d->mutex);
        return st;
    };
    if (!KelSliceMatchBufferSize(s, nal)) return finish(Logged(KEL_H264_STATUS_BufferTooSmall));
    for (;;) {
        KelBitstream dst;
        KelBitstreamConstruct(&dst, s->bsBuffer, s->bsCapacity);
        KelH264NalUnitHeader n{};
        KelBool more = false;
        KelH264Status st = KelGetNalUnit(&src, &dst, &n.nal_ref_idc, &n.nal_unit_type, &more, d->annexB);
        if (st != KEL_H264_STATUS_Success) return finish(Logged(st));
        const KelSizeT payload = dst.end;
        if (payload + 500 > kMaxNalBytes) return finish(Logged(KEL_H264_STATUS_BitstreamTooLarge));
        KelBitstreamConstruct(&s->bs, s->bsBuffer, payload);
        if (n.nal_unit_type == 14 || n.nal_unit_type == 20) {
            KelNalUnitHeaderSvc svc{};
            st = KelGetNalUnitHeaderSvc(&s->bs, &svc);
            if (st != KEL_H264_STATUS_Success) return finish(Logged(st));
            n.idr_flag = svc.idr_flag;
            n.priority_id = svc.priority_id;
            n.no_inter_layer_pred_flag = svc.no_inter_layer_pred_flag;
            n.dependency_id = svc.dependency_id;
            n.quality_id = svc.quality_id;
            n.temporal_id = svc.temporal_id;
            n.use_ref_base_pic_flag = svc.use_ref_base_pic_flag;
            n.discardable_flag = svc.discardable_flag;
            n.output_flag = svc.output_flag;
        } else {
            n.idr_flag = n.nal_unit_type == 5;
            n.output_flag = 1;
        }
        *layersOut = 0;
        st = DecodeNal(d, s, n, rFlag, timestamp, layersOut);
        if (st != KEL_H264_STATUS_Success || !more || !d->annexB) return finish(st);
    }
}

KelH264Status KelH264DecoderGetYuv420Image(KelH264Decoder *d, KelUint32 layer, KelYuv420Image *image,
                                           KelH264DecodedImageInfo *info, KelBool *interpolated) {
    KelMutexLock(&d->mutex);
    for (KelUint32 i = 0; i < d->maxThreads; ++i)
        if (d->slices[i] && !d->slices[i]->isIdle) {
            KelMutexUnlock(&d->mutex);
            return KEL_H264_STATUS_NoThreadAvailable;
        }
    if (interpolated) *interpolated = false;
    const KelUint32 count = d->auIsR ? d->layersDoneR : d->layersDone;
    KelH264Status st = KEL_H264_STATUS_Success;
    KelH264DecSLyrData *out = nullptr;  // the layer whose picture is output
    if (count == 0 || d->outputTaken) {
        // Right after an interpolated picture the decoded one is still due.
        st = d->interpolatedPending ? KEL_H264_STATUS_Success : KEL_H264_STATUS_NoDecodedImage;
    } else if (layer >= d->numSLyrsToDecode) {
        st = KEL_H264_STATUS_InvalidSLyr;
    } else if (layer + 1 < d->numSLyrsToDecode && !(d->decLoopMode == 2 || (d->decLoopMode == 1 && d->auIsR))) {
        st = KEL_H264_STATUS_NoBaseImageSingleLoop;
    } else if (layer >= count) {
        // A missing layer over an IDR picture has nothing to be predicted
        // from; other pictures are concealed from the layer below, one
        // layer after another.
        if (IsIdr(d->curList[0]->nalHeader)) {
            st = KEL_H264_STATUS_CannotConcealIdr;
        } else {
            for (KelUint32 e = count; e <= layer && st == KEL_H264_STATUS_Success; ++e)
                st = ConcealLayer(d, d->curList[e]);
        }
        if (st != KEL_H264_STATUS_Success) {
            // The layers that did arrive still become references.
            KelPostProcess_(true, d->curList[count - 1], false, false);
        } else {
            out = d->curList[layer];
            KelPostProcess_(true, out, false, false);
        }
    } else {
        out = d->curList[layer];
        if (count < d->numSLyrsToDecode) KelPostProcess_(d->decLoopMode == 2 || d->nalIsR, out, false, false);
    }
    if (out) {
        d->outputTaken = true;
        if (!out->image) {
            st = KEL_H264_STATUS_DecodedImageBufferReset;
            out = nullptr;
        } else {
            d->di.concealed = out->concealed;
            d->di.display = out->image->display;
            if (d->interpolationType != 0 && !d->fi) {
                void *p = KelAllocatorAllocate(d->allocator, sizeof(KelH264DecFrameInterpolation));
                d->fi = p ? KelH264DecFrameInterpolationConstruct_(static_cast<KelH264DecFrameInterpolation *>(p),
                                                                   d->allocator)
                          : nullptr;
                if (p && !d->fi) KelAllocatorDeallocate(d->allocator, p, sizeof(KelH264DecFrameInterpolation));
            }
            if (d->interpolationType != 0 && d->fi && out->image->display) {
                KelH264DecFrameInterpolationInterpolate_(d->fi, &out->image->yuv, &d->di);
            } else if (d->fi) {
                KelH264DecFrameInterpolationResetPreviousImage_(d->fi);
            }
        }
    } else if (st != KEL_H264_STATUS_Success || !d->interpolatedPending) {
        d->outputTaken = true;
    }
    if (st == KEL_H264_STATUS_Success) {
        KelH264DecFrameInterpolation *fi = d->interpolationType != 0 ? d->fi : nullptr;
        if (fi && KelH264DecFrameInterpolationGetNumImagesReady_(fi) > 0) {
            // The averaged picture first; the decoded one on the next call.
            KelH264DecFrameInterpolationGetInterpolatedImage_(fi, image, info);
            info->concealed = d->di.concealed;
            info->display = true;
            d->interpolatedPending = true;
            if (interpolated) *interpolated = true;
            KelMutexUnlock(&d->mutex);
            return st;
        }
        if (fi && fi->prevValid) {
            KelYuv420ImageAssign(image, &fi->prevFrame);
            KelH264DecodedImageInfoAssign(info, &fi->prevFrameInfo);
            info->display = true;
        } else if (out) {
            KelYuv420ImageAssign(image, &out->image->yuv);
            KelH264DecodedImageInfoAssign(info, &d->di);
        } else {
            st = KEL_H264_STATUS_NoDecodedImage;
        }
        // A concealment from a coarse lower layer is not worth showing.
        const KelH264DecSLyrData *shown = out ? out : d->curList[layer < d->numSLyrsToDecode ? layer : 0];
        if (st == KEL_H264_STATUS_Success && info->concealed && shown->lower && shown->lower->sliceQp >= 40)
            info->display = false;
        d->interpolatedPending = false;
    }
    if (st != KEL_H264_STATUS_Success && st != KEL_H264_STATUS_NoBaseImageSingleLoop &&
        st != KEL_H264_STATUS_NoDecodedImage)
        Logged(st);
    KelMutexUnlock(&d->mutex);
    return st;
}

void KelH264DecoderReleaseInterpolation_(KelH264Decoder *d) {
    if (!d->fi) return;
    KelH264DecFrameInterpolationDestruct_(d->fi);
    KelAllocatorDeallocate(d->allocator, d->fi, sizeof(KelH264DecFrameInterpolation));
    d->fi = nullptr;
}

KelH264Status KelH264DecoderGetRYuv420Image(KelH264Decoder *d, KelUint32 layer, KelYuv420Image *image) {
    if (layer >= d->numSLyrsToDecode) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "DQ layer (%u) is greater than that is supported by the decoder (%u)", layer,
                      d->numSLyrsToDecode - 1);
        return KEL_H264_STATUS_InvalidSLyr;
    }
    // The row of the last R entry in flight, else of the R frame completed
    // last; without either there is no row to read.
    KelH264DecSLyrData **row = d->numREntries ? d->rEntryRow[d->numREntries - 1] : d->lastRRow;
    if (!row) return KEL_H264_STATUS_DecodedImageBufferReset;
    const KelH264DecSLyrData *l = row[layer];
    if (!l || !l->image) return KEL_H264_STATUS_DecodedImageBufferReset;
    KelYuv420ImageAssign(image, &l->image->yuv);
    return KEL_H264_STATUS_Success;
}
