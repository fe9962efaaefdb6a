// The encoder object: initialisation, construction, reconfiguration and the
// queries of its parameter sets and current slices.
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderInternal.h"

using KelH264EncoderInternal::Build;
using KelH264EncoderInternal::CountLayers;
using KelH264EncoderInternal::DestroyLayer;

namespace {

// One NAL unit written by `put` (its header byte first, no start code) into
// the caller's buffer with the start code and emulation prevention.
template <typename Put>
KelInt32 WriteUnit(KelH264Encoder *enc, KelDataBuffer *buffer, Put put) {
    // The unit is first built without escapes in this 1024-byte scratch buffer, because the stop
    // bytes depend on the finished byte values. A unit that overruns it returns 11, however large
    // the caller's buffer is.
    std::vector<KelUint8> tmp(1024, 0);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, tmp.data(), tmp.size());
    const KelSizeT bits = put(&bs);
    if (KelEncBitsOverflowed(&bs)) return 11;
    // Rounds up to whole bytes: 83 bits give (83 + 7) / 8 = 11 bytes, and the unused low bits of
    // the last one go out with it.
    const KelSizeT bytes = (bits + 7) / 8;
    std::vector<KelUint8> out;
    if (enc->cfg.annexB) out = {0, 0, 0, 1};
    out.push_back(tmp[0]);
    // The count starts after the header byte, so the zeros of the start code never bring in a stop
    // byte.
    int zeros = 0;
    for (KelSizeT i = 1; i < bytes; ++i) {
        // After two zero bytes, a byte of 0 to 3 would read as a start code or another reserved
        // pattern, so a 3 goes in before it. 00 00 01 becomes 00 00 03 01. The count restarts at
        // the inserted byte, so 00 00 00 00 becomes 00 00 03 00 00.
        if (zeros >= 2 && tmp[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(tmp[i]);
        zeros = tmp[i] == 0 ? zeros + 1 : 0;
    }
    // The size tested is the final one, with start code and stop bytes. On failure the caller's
    // bytes and length stay as they were, and a missing buffer gives the same 11 as a small one.
    if (!buffer || out.size() > KelDataBufferGetCapacity(buffer)) return 11;
    std::memcpy(buffer->start, out.data(), out.size());
    KelDataBufferSetLength(buffer, out.size());
    return 0;
}

}  // namespace

KelBool KelH264EncoderInit(void) {
    KelH264EncoderRegisterLogCategories();
    return true;
}

namespace {

// Ordered from the core utilities up to the encoder's own step, so a new module belongs after
// those it depends on. The last entry has nothing to undo, hence its null second function.
constexpr KelInitTableEntry h264EncoderInits[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelLogInitialize, KelLogUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelVideoCommonInitialize, KelVideoCommonUninitialize},
    {KelH264CodecCommonInitialize, KelH264CodecCommonUninitialize},
    {KelH264EncoderInit, nullptr},
};
// One count shared by the start and stop calls below; both must pass this counter with the same
// table, or they would no longer pair up.
KelInt h264EncoderInitRefs = 0;

}  // namespace

KelBool KelH264EncoderInitialize(void) {
    return KelInitTableInitializeEx(h264EncoderInits, sizeof h264EncoderInits / sizeof h264EncoderInits[0],
                                    &h264EncoderInitRefs);
}

void KelH264EncoderUninitialize(void) {
    KelInitTableUninitializeEx(h264EncoderInits, sizeof h264EncoderInits / sizeof h264EncoderInits[0],
                               &h264EncoderInitRefs);
}

KelH264Encoder *KelH264EncoderConstruct(KelH264Encoder *enc, const KelH264EncCfg *cfg,
                                        const KelH264EncSLyrCfg *const *sLyrCfgs, KelAllocator *allocator) {
    // A null argument returns before anything is written, so enc->status tells the reason only for
    // failures past this point.
    if (!enc || !cfg || !allocator) return nullptr;
    // Clears the whole object, so flags start false and pointers null. Every non-zero default has
    // to be set after this line.
    std::memset(static_cast<void *>(enc), 0, sizeof *enc);
    KelH264EncCfgConstructDefault(&enc->cfg);
    for (KelH264EncSLyrCfg &s : enc->sLyrCfg) KelH264EncSLyrCfgConstructDefault(&s);
    if (!KelAlignedAllocatorConstruct(&enc->alignedAllocator, 16, allocator)) {
        enc->status = 3;
        return nullptr;
    }
    enc->allocator = KelAlignedAllocatorGetBase(&enc->alignedAllocator);
    if (!KelMutexConstruct(&enc->mutex)) {
        KelAlignedAllocatorDestruct(&enc->alignedAllocator);
        enc->status = 3;
        return nullptr;
    }
    // These defaults are set once per object: a rebuild through KelH264EncoderSetEncCfgs calls
    // Build without passing here, so values changed at run time are not put back by these lines.
    enc->invTrans4x4NoErr = true;
    enc->fps = 30;
    enc->resetTl0FrameIdxOnIdr = true;
    enc->rate = 600;
    for (auto &row : enc->packetOverhead)
        for (KelUint32 &b : row) b = 416;
    enc->status = Build(enc, cfg, sLyrCfgs);
    if (enc->status != 0) {
        // Build's code is kept aside and stored again after the teardown, so the caller can still
        // read why construction failed whatever the teardown does to the field.
        const KelInt32 st = enc->status;
        KelH264EncoderDestruct(enc);
        enc->status = st;
        return nullptr;
    }
    return enc;
}

void KelH264EncoderDestruct(KelH264Encoder *enc) {
    // A non-null allocator marks a live object. It is cleared as the last step below, so a second
    // destruct of the same encoder returns here.
    if (!enc || !enc->allocator) return;
    {
        // The inner block ends the locker's life before KelMutexDestruct runs; without it the
        // unlock would act on a destroyed mutex.
        KelMutexLocker lock(&enc->mutex);
        DestroyLayer(enc);
        enc->getPacketOverheadCallback = nullptr;
    }
    KelMutexDestruct(&enc->mutex);
    KelAlignedAllocatorDestruct(&enc->alignedAllocator);
    enc->allocator = nullptr;
}

namespace {

// Whether a new configuration keeps everything the coding state was built
// from: threads, sizes, input kind, the parameter sets' switches and each
// layer's shape, entropy coders, 8x8 transform rule and starting QP.
bool ChangesInPlace(const KelH264Encoder *enc, const KelH264EncCfg *cfg, const KelH264EncSLyrCfg *const *sLyrCfgs,
                    KelUint32 n) {
    const KelH264EncCfg &c = enc->cfg;
    // The constructed test makes a call after a failed rebuild build again, even when the settings
    // match the stored ones.
    if (!enc->constructed || n != enc->numSLyrs || cfg->maxThreads != c.maxThreads || cfg->width != c.width ||
        cfg->height != c.height || cfg->synthetic != c.synthetic || cfg->decLoopMode != c.decLoopMode ||
        cfg->allRef != c.allRef || cfg->idrPicId1BitPrec != c.idrPicId1BitPrec || cfg->sarWidth != c.sarWidth ||
        cfg->sarHeight != c.sarHeight || cfg->activeCodecVersion != c.activeCodecVersion)
        return false;
    for (KelUint32 s = 0; s < n; ++s) {
        const KelH264EncSLyrCfg &a = *sLyrCfgs[s], &b = enc->sLyrCfg[s];
        if (a.sMode != b.sMode || a.numQLyrs != b.numQLyrs || a.tMode != b.tMode ||
            a.transformSelection != b.transformSelection)
            return false;
        // All quality layer slots are compared, including those at or above numQLyrs, so a
        // difference in an unused slot also forces a rebuild. Of the rate controller only qpInit
        // counts; its other settings can change in place.
        for (KelUint32 q = 0; q < kelH264EncMaxQLyrs; ++q)
            if (a.qLyrCfg[q].ecMode != b.qLyrCfg[q].ecMode ||
                a.qLyrCfg[q].rateController.qpInit != b.qLyrCfg[q].rateController.qpInit)
                return false;
    }
    return true;
}

}  // namespace

KelInt32 KelH264EncoderSetEncCfgs(KelH264Encoder *enc, const KelH264EncCfg *cfg,
                                  const KelH264EncSLyrCfg *const *sLyrCfgs, KelBool *rebuilt) {
    if (!enc || !cfg) return 5;
    KelMutexLocker lock(&enc->mutex);
    // Refused before any setting is stored, so the running configuration stays whole. *rebuilt is
    // not written on this path or for null arguments.
    if (cfg->activeCodecVersion > 3) return 58;
    if (rebuilt) *rebuilt = false;
    // The pre-processing's settings apply from the next picture either way.
    KelTFilterAssign(&enc->cfg.tFilter, &cfg->tFilter);
    KelBkgRefreshAssign(&enc->cfg.bkgRefresh, &cfg->bkgRefresh);
    enc->cfgChanged = true;
    const KelUint32 n = CountLayers(sLyrCfgs);
    if (ChangesInPlace(enc, cfg, sLyrCfgs, n)) {
        // The per-picture settings: rate controllers, quality enhancers,
        // temporal layers and the rest of the configuration, applied from
        // the next picture on.
        KelH264EncCfgAssign(&enc->cfg, cfg);
        for (KelUint32 s = 0; s < n; ++s) KelH264EncSLyrCfgAssign(&enc->sLyrCfg[s], sLyrCfgs[s]);
        // Each built layer holds its own copy of this switch, so storing cfg alone would not reach
        // it. The loop runs over spatial and quality layers together: two spatial layers of two
        // quality layers each give i from 0 to 3, while n is 2.
        for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) enc->layers[i]->layer.multiRef = cfg->multiRefFrames;
        enc->cfgChanged = true;
        return 0;
    }
    // The old coding state goes before the new one is built, so a failed Build cannot fall back to
    // it: the encoder is left without layers until a later call succeeds.
    DestroyLayer(enc);
    const KelInt32 st = Build(enc, cfg, sLyrCfgs);
    if (st != 0) {
        // Build may have stopped part way; this releases the layers it had already made.
        DestroyLayer(enc);
        return st;
    }
    if (rebuilt) *rebuilt = true;
    return 0;
}

KelBool KelH264EncoderIsFrameSkipped(KelH264Encoder *enc) { return enc && enc->gd.frameSkipped; }

void KelH264EncoderSetGdCallback(KelH264Encoder *enc, KelGdCallback callback, void *userData) {
    if (!enc) return;
    KelMutexLocker lock(&enc->mutex);
    KelGdSetCallback_(&enc->gd, callback, userData);
}

KelInt32 KelH264EncoderRegisterGdCallback(KelH264Encoder *enc, KelGdCallback callback, void *userData) {
    // Does the same as KelH264EncoderSetGdCallback under the same lock, but reports a null encoder
    // with 5 instead of returning silently.
    if (!enc) return 5;
    KelMutexLocker lock(&enc->mutex);  // an encoding frame may signal through it
    KelGdSetCallback_(&enc->gd, callback, userData);
    return 0;
}

KelBool KelH264EncoderLayerDropped_(KelH264Encoder *enc, KelUint32 sqLyr) {
    // The index is tested against the array size, not the layer count; the null test then covers
    // slots with no layer built.
    return enc && sqLyr < kelH264EncMaxSQLyrs && enc->layers[sqLyr] && enc->layers[sqLyr]->dropped;
}

KelInt32 KelH264EncoderGetSeqParamSet(KelH264Encoder *enc, KelUint32 sqLyr, KelDataBuffer *buffer) {
    if (!enc) return 5;
    KelMutexLocker lock(&enc->mutex);
    if (!enc->constructed || sqLyr >= enc->numSQLyrs) return 9;
    const KelH264Sps *sps = &enc->layers[sqLyr]->sps;
    return WriteUnit(enc, buffer, [&](KelBitstream *bs) { return KelPutSpsByteStreamNal(bs, sps, false); });
}

KelInt32 KelH264EncoderGetPicParamSets(KelH264Encoder *enc, KelUint32 sqLyr, KelDataBuffer *buffers,
                                       KelUint32 *count) {
    if (!enc) return 5;
    KelMutexLocker lock(&enc->mutex);
    if (!enc->constructed || sqLyr >= enc->numSQLyrs) return 9;
    KelH264Pps *pps = &enc->layers[sqLyr]->pps;
    // Written into the layer's own pps, not a copy, so the flag stays as set here after the call.
    // Any non-zero transform rule turns it on.
    pps->transform_8x8_mode_flag = enc->layers[sqLyr]->layer.transformSelection != 0;
    const KelInt32 st =
        WriteUnit(enc, buffers, [&](KelBitstream *bs) { return KelPutPpsByteStreamNal(bs, pps, false); });
    // A layer has one picture parameter set, so only the first buffer is filled and the count is
    // 1, or 0 when the unit did not fit. The returns above leave *count unwritten.
    if (count) *count = st == 0 ? 1 : 0;
    return st;
}

const KelImage *KelH264EncoderGetReconstruction(KelH264Encoder *enc, KelUint32 sqLyr) {
    if (!enc) return nullptr;
    KelMutexLocker lock(&enc->mutex);
    if (!enc->constructed || sqLyr >= enc->numSQLyrs) return nullptr;
    // The lock covers fetching the pointer, not the use of the picture, which still belongs to the
    // layer. Callers should be done with it before the next encode or reconfiguration.
    return enc->layers[sqLyr]->lastRec;
}

KelInt32 KelH264EncoderGetPrefixNalUnit(KelH264Encoder *enc, KelDataBuffer *buffer) {
    if (!enc) return 5;
    // No lock is taken: the slice callbacks run while the encoding thread holds the mutex and
    // waits for the slice threads, so locking here from such a callback would block both.
    if (!enc->constructed) return 2;
    KelH264EncSLyrData *base = &enc->layers[0]->layer;
    return WriteUnit(enc, buffer, [&](KelBitstream *bs) { return KelPutPrefixNalUnit(bs, base, false); });
}

KelUint32 KelH264EncoderCurrentSliceGetSQLyr(KelH264Encoder *enc, KelUint32 t) {
    // The limit is the number of threads in use, not the array size. The 0 for a bad argument is
    // also the base layer's index, so the result alone cannot show an error.
    if (!enc || t >= enc->numThreadsUsed) return 0;
    return enc->threadSqLyr[t];
}

KelBool KelH264EncoderCurrentSliceIsFirstSlice(KelH264Encoder *enc, KelUint32 t) {
    return enc && t < enc->numThreadsUsed && enc->threadFirstSlice[t];
}

KelBool KelH264EncoderCurrentSliceIsLastSlice(KelH264Encoder *enc, KelUint32 t) {
    return enc && t < enc->numThreadsUsed && enc->threadLastSlice[t];
}

namespace {

// The current picture's state of an SQ layer, for the queries; null for a
// bad encoder or layer.
const KelH264EncSLyrData *QueryLayer(const KelH264Encoder *enc, KelUint32 sqLyr) {
    // 5 is the last index of the six layer slots, so the array is never read past its end even if
    // the layer count were wrong. Like the slice queries built on it, this takes no lock.
    if (!enc || sqLyr > 5 || sqLyr >= enc->numSQLyrs || !enc->layers[sqLyr]) return nullptr;
    return &enc->layers[sqLyr]->layer;
}

}  // namespace

const KelH264EncSLyrData *KelH264EncoderGetSLyrData_(KelH264Encoder *enc, KelUint32 sqLyr) {
    return QueryLayer(enc, sqLyr);
}

KelUint32 KelH264EncoderCurrentSliceGetDependencyId(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    // The fallback 0 is also a valid id; use KelH264EncoderGetSLyrData_ and test for null where
    // the difference matters.
    return y ? y->dependencyId : 0;
}
KelUint32 KelH264EncoderCurrentSliceGetQualityId(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->qualityId : 0;
}
KelUint32 KelH264EncoderCurrentSliceGetTemporalId(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->temporalId : 0;
}
KelBool KelH264EncoderCurrentSliceIsI(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    // Reports the IDR flag, so a picture that is not IDR gives false even if all its macroblocks
    // were coded intra.
    return y && y->isIdr;
}
KelUint32 KelH264EncoderCurrentSliceGetTL0FrameIdx(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->tl0PicIdx : 0;
}
KelUint32 KelH264EncoderCurrentSliceGetEffectiveIdrPicId(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->effectiveIdrPicId : 0;
}
KelUint32 KelH264EncoderCurrentSliceGetQp(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->qp : 0;
}

KelInt32 KelH264EncoderResetTl0FrameIdxOnIdr(KelH264Encoder *enc, KelBool on) {
    KelMutexLocker lock(&enc->mutex);
    enc->resetTl0FrameIdxOnIdr = on;
    return 0;
}

// The same 3 is the highest activeCodecVersion KelH264EncoderSetEncCfgs accepts, so the two have
// to change together.
KelInt32 KelH264EncoderGetCodecVersion(void) { return 3; }

KelInt32 KelH264EncoderGetEncCfg(KelH264Encoder *enc, KelH264EncCfg *cfg) {
    if (!enc || !cfg) return 5;
    KelMutexLocker lock(&enc->mutex);
    *cfg = enc->cfg;
    return 0;
}

KelInt32 KelH264EncoderGetEncSLyrCfgs(KelH264Encoder *enc, KelH264EncSLyrCfg *const *sLyrCfgs) {
    if (!enc || !sLyrCfgs) return 5;
    KelMutexLocker lock(&enc->mutex);
    // The count is tested before the pointer, so a list with numSLyrs entries needs no closing
    // null; a shorter one must end with it.
    for (KelUint32 i = 0; i < enc->numSLyrs && sLyrCfgs[i]; ++i) *sLyrCfgs[i] = enc->sLyrCfg[i];
    return 0;
}

namespace {

KelH264Encoder *InstallInvTrans(KelH264Encoder *enc, KelBool noErr) {
    // The choice is kept in enc and also pushed into every slice context that exists now. The
    // setter takes the opposite sense, true for the _Err_ variant, hence the negation.
    enc->invTrans4x4NoErr = noErr;
    for (KelH264EncLayer_ *l : enc->layers)
        for (KelUint32 t = 0; l && t < l->threads.size(); ++t)
            KelSliceSetInvTrans4x4Fn(&l->threads[t].slice->slice, !noErr);
    return enc;
}

}  // namespace

KelH264Encoder *KelH264EncoderUseInvTrans4x4WithNoErr(KelH264Encoder *enc) { return InstallInvTrans(enc, true); }
KelH264Encoder *KelH264EncoderUseInvTrans4x4WithErr(KelH264Encoder *enc) { return InstallInvTrans(enc, false); }

void KelH264EncoderSetResidualPrediction_(KelH264Encoder *enc, KelBool on) {
    KelMutexLocker lock(&enc->mutex);
    // The switch goes, inverted, only into layers that exist now and enc keeps no copy, so a call
    // before the encoder is built has no effect.
    for (KelUint32 i = 0; enc->constructed && i < enc->numSQLyrs; ++i) enc->layers[i]->layer.residualPredOff = !on;
}

void KelH264EncoderInterLayerMbs_(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 *residualPred,
                                  KelUint32 *intraBl) {
    KelMutexLocker lock(&enc->mutex);
    *residualPred = *intraBl = 0;
    // For a bad layer or an encoder not built, both counts stay at the 0 set above.
    if (enc->constructed && sqLyr < enc->numSQLyrs) KelEncMbElCount_(&enc->layers[sqLyr]->layer, residualPred, intraBl);
}

KelUint16 KelH264EncoderNextIdrPicId_(KelBool oneBit, KelUint16 id) {
    // With one bit the value alternates 0, 1, 0. Otherwise the mask wraps 13 bits: 8190 gives
    // 8191, and 8191 gives 0.
    return static_cast<KelUint16>(oneBit ? id ^ 1 : (id + 1) & 8191);
}

KelInt32 KelH264EncoderSetNextIdrPicId_(KelH264Encoder *enc, KelUint16 id) {
    KelMutexLocker lock(&enc->mutex);
    const bool oneBit = enc->cfg.idrPicId1BitPrec;
    if (!enc->constructed || id > (oneBit ? 1 : 8191)) return 1;
    // Each layer holds the value its last IDR picture took; the next one
    // steps from there.
    const KelUint16 before = static_cast<KelUint16>(oneBit ? id ^ 1 : (id + 8191) & 8191);
    // The stored value is one step back, undoing KelH264EncoderNextIdrPicId_. For id 5, (5 + 8191)
    // & 8191 is 4, which steps to 5; for id 0 it is 8191, which wraps to 0. With one bit, id 1
    // stores 0.
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i)
        if (enc->layers[i]) enc->layers[i]->layer.idrPicId = before;
    return 0;
}

void KelH264EncoderHoldThreadRanges_(KelH264Encoder *enc, KelBool held) {
    KelMutexLocker lock(&enc->mutex);
    // Only the flag changes here; the threads' current macroblock ranges are neither reset nor
    // moved by this call.
    enc->threadRangesHeld = held;
}
