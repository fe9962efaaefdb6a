/*
 * Builds, resets and tears down the decoder record, and holds the small value records that go with
 * it: the configuration and the per-picture information. Construction checks the configuration,
 * then allocates the parameter-set lists, the first slice context and one row of layer records for
 * the normal list and for each R row; a failure at any step undoes the earlier ones. Rows are
 * linked bottom to top, and changing the number of layers to decode relinks them and adds images
 * where a layer gains one above it. Configuration and geometry calls take no lock, while
 * construction, destruction, reset and the layer and interpolation settings hold the decoder's
 * mutex. The module's start-up has to run first, since it registers the log category the messages
 * use.
 */
#include "Kel/Video/H264/Codec/Decoder/KelH264Decoder.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/Common/KelVideoCommon.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecCommon.h"

// Stays -1 until KelH264DecoderInit registers the category.
KelInt32 KelLogH264Decoder = -1;

namespace {

// Order matters: the log comes before the last entry, which registers a category with it. That
// entry has no undo function, so the category number outlives an uninitialize.
constexpr KelInitTableEntry h264DecoderInits[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelLogInitialize, KelLogUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelVideoCommonInitialize, KelVideoCommonUninitialize},
    {KelH264CodecCommonInitialize, KelH264CodecCommonUninitialize},
    {KelH264DecoderInit, nullptr},
};
KelInt h264DecoderInitRefs = 0;

// Marks a layer whose QP is unknown. It lies outside the H.264 QP range of 0 to 51, so it cannot
// be mistaken for a coded value.
constexpr KelUint8 kNoQp = 255;

// Null check shared by the configuration, image-information and decoder functions, so its message
// says "decoder" for all three kinds of record.
bool CheckCfg(const void *p) {
    if (p) return true;
    KEL_LOG_DEBUG(KelLogH264Decoder, "Invalid decoder");
    return false;
}

// Hands out zero-filled storage without running a constructor. The zeros are what later code
// relies on: null pointers and cleared built flags tell the teardown what there is to release.
template <typename T>
T *New(KelAllocator *a) {
    void *p = KelAllocatorAllocate(a, sizeof(T));
    if (p) std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// Takes the pointer by reference and nulls it, so a second pass over the same slot does nothing.
// The size passed back equals the one New asked for.
template <typename T>
void Delete(KelAllocator *a, T *&p) {
    if (p) KelAllocatorDeallocate(a, p, sizeof(T));
    p = nullptr;
}

// Record i links to i - 1 and i + 1; the top of the decoded layers has none above.
void LinkRow(KelH264DecSLyrData **row, KelUint32 n, KelUint32 top) {
    for (KelUint32 i = 0; i < n; ++i) {
        row[i]->lower = i > 0 ? row[i - 1] : nullptr;
        row[i]->upper = i + 1 < n && i + 1 < top ? row[i + 1] : nullptr;
    }
}

// Walks all six slots, not just those in use; slots that were never filled are null from the
// decoder's initial clearing and are skipped.
void FreeRow(KelAllocator *a, KelH264DecSLyrData **row) {
    for (KelUint32 i = 0; i < kelH264DecMaxSLyrs; ++i) {
        if (!row[i]) continue;
        // A record with neither flag set is still just the zeroed memory from New, so it is freed
        // without being destructed.
        if (row[i]->widthBuilt || row[i]->heightBuilt) KelH264DecSLyrDataDestruct(row[i]);
        Delete(a, row[i]);
    }
}

// On failure the records made so far stay in the row for Teardown to free. The links are set only
// once every record exists, because LinkRow dereferences all n of them.
bool NewRow(KelAllocator *a, KelH264DecSLyrData **row, KelUint32 n) {
    for (KelUint32 i = 0; i < n; ++i)
        if (!(row[i] = New<KelH264DecSLyrData>(a))) return false;
    LinkRow(row, n, n);
    return true;
}

// Undoes a construction up to (not including) the step that failed.
void Teardown(KelH264Decoder *d) {
    // The allocator is still null when the aligned allocator could not be built; nothing was
    // allocated then, so there is nothing to free.
    KelAllocator *a = d->allocator;
    if (a) {
        for (KelSlice *&s : d->slices) {
            // Slots that never received a slice context are null.
            if (!s) continue;
            KelSliceDestruct(s);
            Delete(a, s);
        }
        FreeRow(a, d->sqLyrDataList);
        for (KelH264DecSLyrRow &row : d->sqLyrDataRListBuff) FreeRow(a, row);
        Delete(a, d->spsList);
        Delete(a, d->subsetSpsList);
        Delete(a, d->ppsList);
    }
}

}  // namespace

KelBool KelH264DecoderInitialize(void) {
    return KelInitTableInitializeEx(h264DecoderInits, sizeof h264DecoderInits / sizeof h264DecoderInits[0],
                                    &h264DecoderInitRefs);
}

void KelH264DecoderUninitialize(void) {
    KelInitTableUninitializeEx(h264DecoderInits, sizeof h264DecoderInits / sizeof h264DecoderInits[0],
                               &h264DecoderInitRefs);
}

KelBool KelH264DecoderInit(void) {
    // The test keeps a repeated start-up from registering the category twice.
    if (KelLogH264Decoder == -1) KelLogH264Decoder = KelLogRegisterCategory("KelH264Decoder", "Decoder related log");
    return true;
}

// ---- Configuration ----

KelH264DecCfg *KelH264DecCfgConstruct(KelH264DecCfg *cfg) {
    // The defaults follow the field order of the structure: 1 thread, 6 layers, loop mode 1, no
    // start codes, no interpolation, 1 R row.
    if (!CheckCfg(cfg)) return nullptr;
    *cfg = {1, kelH264DecMaxSLyrs, 1, false, 0, 1};
    return cfg;
}
KelH264DecCfg *KelH264DecCfgConstructCopy(KelH264DecCfg *cfg, const KelH264DecCfg *other) {
    return KelH264DecCfgAssign(cfg, other);
}
KelH264DecCfg *KelH264DecCfgAssign(KelH264DecCfg *cfg, const KelH264DecCfg *other) {
    // A null on either side returns null and leaves the target unchanged.
    if (!CheckCfg(cfg) || !CheckCfg(other)) return nullptr;
    *cfg = *other;
    return cfg;
}
void KelH264DecCfgDestruct(KelH264DecCfg *) {}
KelUint32 KelH264DecCfgGetMaxThreads(const KelH264DecCfg *cfg) { return CheckCfg(cfg) ? cfg->maxThreads : 0; }
// Only the upper limit is checked here: 33 keeps the old value, while 0 is stored and refused
// later by KelH264DecoderConstruct.
void KelH264DecCfgSetMaxThreads(KelH264DecCfg *cfg, KelUint32 n) {
    if (!CheckCfg(cfg)) return;
    if (n > kelH264DecMaxThreads) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Unsupported number of threads %u", n);
        return;
    }
    cfg->maxThreads = n;
}
KelUint32 KelH264DecCfgGetMaxSLyrs(const KelH264DecCfg *cfg) { return CheckCfg(cfg) ? cfg->maxSLyrs : 0; }
// As with the threads, 7 keeps the old value and 0 is stored, to be refused at construction.
void KelH264DecCfgSetMaxSLyrs(KelH264DecCfg *cfg, KelUint32 n) {
    if (!CheckCfg(cfg)) return;
    if (n > kelH264DecMaxSLyrs) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Unsupported number of DQ layers %u", n);
        return;
    }
    cfg->maxSLyrs = n;
}
KelUint32 KelH264DecCfgGetDecLoopMode(const KelH264DecCfg *cfg) { return CheckCfg(cfg) ? cfg->decLoopMode : 0; }
void KelH264DecCfgSetDecLoopMode(KelH264DecCfg *cfg, KelUint32 mode) {
    if (CheckCfg(cfg)) cfg->decLoopMode = mode;
}
KelBool KelH264DecCfgGetAnnexB(const KelH264DecCfg *cfg) { return CheckCfg(cfg) ? cfg->annexB : false; }
void KelH264DecCfgSetAnnexB(KelH264DecCfg *cfg, KelBool annexB) {
    if (CheckCfg(cfg)) cfg->annexB = annexB;
}
KelUint32 KelH264DecCfgGetInterpolationType(const KelH264DecCfg *cfg) {
    return CheckCfg(cfg) ? cfg->interpolationType : 0;
}
void KelH264DecCfgSetInterpolationType(KelH264DecCfg *cfg, KelUint32 type) {
    if (CheckCfg(cfg)) cfg->interpolationType = type;
}
KelUint32 KelH264DecCfgGetMaxDRFrames(const KelH264DecCfg *cfg) { return CheckCfg(cfg) ? cfg->maxDRFrames : 0; }
// Unlike the thread and layer setters this one clamps instead of ignoring: 9 stores 6. A count of
// 0 is valid and means no R rows.
void KelH264DecCfgSetMaxDRFrames(KelH264DecCfg *cfg, KelUint32 n) {
    if (!CheckCfg(cfg)) return;
    if (n > kelH264DecMaxDRFrames) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Number of maximum DR Frames too large; setting to the maximum possible value!");
        n = kelH264DecMaxDRFrames;
    }
    cfg->maxDRFrames = n;
}

// ---- Decoded-image information ----

KelH264DecodedImageInfo *KelH264DecodedImageInfoConstruct(KelH264DecodedImageInfo *info, KelUint32 timestamp,
                                                          KelBool interpolated, KelBool concealed, KelBool display) {
    if (!CheckCfg(info)) return nullptr;
    info->timestamp = timestamp;
    info->interpolated = interpolated;
    info->concealed = concealed;
    info->display = display;
    // Filling bytewise works because each QP is a single byte.
    std::memset(info->qp, kNoQp, sizeof info->qp);
    return info;
}
KelH264DecodedImageInfo *KelH264DecodedImageInfoConstructDefault(KelH264DecodedImageInfo *info) {
    return KelH264DecodedImageInfoConstruct(info, 0, false, false, true);
}
KelH264DecodedImageInfo *KelH264DecodedImageInfoConstructCopy(KelH264DecodedImageInfo *info,
                                                              const KelH264DecodedImageInfo *other) {
    return KelH264DecodedImageInfoAssign(info, other);
}
KelH264DecodedImageInfo *KelH264DecodedImageInfoAssign(KelH264DecodedImageInfo *info,
                                                       const KelH264DecodedImageInfo *other) {
    if (!CheckCfg(info) || !CheckCfg(other)) return nullptr;
    *info = *other;
    return info;
}
// Leaves the record in its default state, with display on and every QP unknown, instead of
// releasing anything; it owns no memory.
void KelH264DecodedImageInfoDestruct(KelH264DecodedImageInfo *info) { KelH264DecodedImageInfoConstructDefault(info); }

// Generates a setter and getter pair for one field. Type{} makes the getter return 0 or false for
// a null record, which a caller cannot tell from a stored 0.
#define KEL_DII_SET(Name, field, Type)                                                              \
    KelH264Status KelH264DecodedImageInfoSet##Name(KelH264DecodedImageInfo *info, Type value) {     \
        if (!CheckCfg(info)) return KEL_H264_STATUS_GeneralError;                                   \
        info->field = value;                                                                        \
        return KEL_H264_STATUS_Success;                                                             \
    }                                                                                               \
    Type KelH264DecodedImageInfoGet##Name(const KelH264DecodedImageInfo *info) {                    \
        return CheckCfg(info) ? info->field : Type{};                                               \
    }
KEL_DII_SET(Timestamp, timestamp, KelUint32)
KEL_DII_SET(Interpolated, interpolated, KelBool)
KEL_DII_SET(Concealed, concealed, KelBool)
KEL_DII_SET(Display, display, KelBool)
#undef KEL_DII_SET

KelH264Status KelH264DecodedImageInfoSetQp(KelH264DecodedImageInfo *info, KelUint32 layer, KelUint8 qp) {
    if (!CheckCfg(info)) return KEL_H264_STATUS_GeneralError;
    if (layer >= kelH264DecMaxSLyrs) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Invalid dependency/quality layer");
        return KEL_H264_STATUS_InvalidSQLyr;
    }
    info->qp[layer] = qp;
    return KEL_H264_STATUS_Success;
}
KelUint8 KelH264DecodedImageInfoGetQp(const KelH264DecodedImageInfo *info, KelUint32 layer) {
    // Null records and bad indexes both give 255, the same answer as a layer whose QP was never
    // set.
    if (!CheckCfg(info) || layer >= kelH264DecMaxSLyrs) return kNoQp;
    return info->qp[layer];
}

// ---- Decoder ----

KelH264Decoder *KelH264DecoderConstruct(KelH264Decoder *d, const KelH264DecCfg *cfg, KelAllocator *allocator) {
    if (!d) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Decoder construct: invalid decoder pointer");
        return nullptr;
    }
    // Every later step depends on this clearing: Teardown tells what was built from pointers that
    // are no longer null. Storage that already holds a live decoder must not be passed in, as its
    // pointers would be lost.
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    // Returns before the mutex exists, so there is nothing to undo.
    if (!cfg || !allocator) return nullptr;
    if (!KelMutexConstruct(&d->mutex)) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Decoder construct: constructing decoder mutex");
        return nullptr;
    }
    // The setters let 0 through and the fields can be written directly, so the ranges are checked
    // again. The mutex is built but not yet locked here, so destructing it is the whole undo.
    if (cfg->maxThreads < 1 || cfg->maxThreads > kelH264DecMaxThreads) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Decoder construct: invalid number of threads (%u)", cfg->maxThreads);
        KelMutexDestruct(&d->mutex);
        return nullptr;
    }
    if (cfg->maxSLyrs < 1 || cfg->maxSLyrs > kelH264DecMaxSLyrs) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Decoder construct: invalid number of DQ layers (%u)", cfg->maxSLyrs);
        KelMutexDestruct(&d->mutex);
        return nullptr;
    }
    KelMutexLock(&d->mutex);
    d->maxThreads = cfg->maxThreads;
    d->numDQLyrs = cfg->maxSLyrs;
    // With a single layer there is no lower layer to skip, so the mode is 2 whatever the
    // configuration says.
    d->decLoopMode = cfg->maxSLyrs == 1 ? 2 : cfg->decLoopMode;
    d->annexB = cfg->annexB;
    d->interpolationType = cfg->interpolationType;
    // Clamped again because the value bounds the loops over the fixed array of R rows.
    d->maxDRFrames = cfg->maxDRFrames > kelH264DecMaxDRFrames ? kelH264DecMaxDRFrames : cfg->maxDRFrames;
    d->numSLyrsToDecode = d->numDQLyrs;
    d->activeCodecVersion = 2;
    // Common exit for failures after the mutex is locked. Records go back first, while the
    // allocator they came from still exists, then the allocator goes, and last the mutex is
    // unlocked and destructed. The flag aligned says whether the aligned allocator was built.
    auto fail = [&](const char *why, bool aligned) -> KelH264Decoder * {
        KEL_LOG_DEBUG(KelLogH264Decoder, "%s", why);
        Teardown(d);
        if (aligned) KelAlignedAllocatorDestruct(&d->alignedAllocator);
        KelMutexUnlock(&d->mutex);
        KelMutexDestruct(&d->mutex);
        return nullptr;
    };
    if (!KelAlignedAllocatorConstruct(&d->alignedAllocator, 16, allocator))
        return fail("Decoder construct: constructing aligned allocator", false);
    // From here on all memory comes from the aligned allocator's base, and Teardown uses the same
    // pointer to give it back.
    d->allocator = KelAlignedAllocatorGetBase(&d->alignedAllocator);
    KelAllocator *a = d->allocator;
    d->spsList = New<KelH264SpsList>(a);
    d->subsetSpsList = New<KelH264SpsList>(a);
    d->ppsList = New<KelH264PpsList>(a);
    if (!d->spsList || !d->subsetSpsList || !d->ppsList) return fail("Decoder construct: allocating memory", true);
    // Only the first slice context is made now; the other slots stay null, so code that walks them
    // must test each one.
    d->slices[0] = New<KelSlice>(a);
    if (!d->slices[0] || !KelSliceConstruct(d->slices[0], a)) {
        // The slice is freed and its slot nulled here because Teardown would otherwise destruct a
        // slice whose construction failed.
        Delete(a, d->slices[0]);
        return fail("Decoder construct: allocating memory", true);
    }
    if (!NewRow(a, d->sqLyrDataList, d->numDQLyrs)) return fail("Decoder construct: allocating memory", true);
    // Rows from maxDRFrames upward remain empty, with null records.
    for (KelUint32 r = 0; r < d->maxDRFrames; ++r)
        if (!NewRow(a, d->sqLyrDataRListBuff[r], d->numDQLyrs)) return fail("Decoder construct: allocating memory", true);
    d->dqTableValid = false;
    KelH264SvcDqTableConstruct(&d->dqTable);
    d->scalabilityInfoBuilt = false;
    d->fi = nullptr;
    d->curList = d->sqLyrDataList;
    KelH264DecodedImageInfoConstructDefault(&d->di);
    // Midpoint of the platform's priority range, whichever end is numerically larger.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (!KelThreadPoolConstruct(&d->threadPool, "decoder thread", priority, 0, 2, 256, a)) {
        KEL_LOG_ERROR(KelLogH264Decoder, "Error constructing Threadpool");
        return fail("Decoder construct: constructing thread pool", true);
    }
    // Teardown does not know the pool or the semaphore, so from here on each failing step
    // destructs them itself, newest first, before calling fail.
    if (!KelSemaphoreConstruct_(&d->semaphore, 0)) {
        KEL_LOG_ERROR(KelLogH264Decoder, "Error constructing semThread");
        KelThreadPoolDestruct(&d->threadPool);
        return fail("Decoder construct: constructing thread pool", true);
    }
    // Built last, so no failure path has to destruct it.
    if (!KelSliceConstruct(&d->spareSlice, a)) {
        KelSemaphoreDestruct_(&d->semaphore);
        KelThreadPoolDestruct(&d->threadPool);
        return fail("Decoder construct: allocating memory", true);
    }
    KelMutexUnlock(&d->mutex);
    return d;
}

// No other call may still be using the decoder, because its mutex is destructed at the end. The
// storage of the record itself stays with the caller.
void KelH264DecoderDestruct(KelH264Decoder *d) {
    if (!d) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "Decoder destruct: invalid decoder pointer");
        return;
    }
    KelMutexLock(&d->mutex);
    Teardown(d);
    // The SEI record is built only when one has been stored, so the flag decides whether there is
    // anything to destruct.
    if (d->scalabilityInfoBuilt) KelH264SvcScalabilityInfoSeiDestruct(&d->scalabilityInfo);
    d->scalabilityInfoBuilt = false;
    KelH264DecoderReleaseInterpolation_(d);
    KelH264DecodedImageInfoConstructDefault(&d->di);
    // The pool and the spare slice were constructed with the aligned allocator's base, so both
    // must go before that allocator does.
    KelThreadPoolDestruct(&d->threadPool);
    KelSemaphoreDestruct_(&d->semaphore);
    KelSliceDestruct(&d->spareSlice);
    KelAlignedAllocatorDestruct(&d->alignedAllocator);
    KelMutexUnlock(&d->mutex);
    KelMutexDestruct(&d->mutex);
}

KelUint32 KelH264DecoderGetMaxSLyrs(const KelH264Decoder *d) { return CheckCfg(d) ? d->numDQLyrs : 0; }

// Changes how many of the held layers are decoded, for the normal list and all R rows alike. The
// count is checked against the layers allocated at construction, so it can go up or down but never
// beyond them.
KelH264Status KelH264DecoderSetNumSLyrsToDecode(KelH264Decoder *d, KelUint32 count, KelUint32 decLoopMode) {
    KelMutexLock(&d->mutex);
    if (count == 0 || count > d->numDQLyrs) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "%s (%u)", KelH264StatusGetString(KEL_H264_STATUS_InvalidSLyr), count);
        KelMutexUnlock(&d->mutex);
        return KEL_H264_STATUS_InvalidSLyr;
    }
    d->decLoopMode = decLoopMode;
    // Room for the normal list plus the largest possible number of R rows.
    KelH264DecSLyrData **rows[1 + kelH264DecMaxDRFrames];
    KelUint32 numRows = 0;
    rows[numRows++] = d->sqLyrDataList;
    for (KelUint32 r = 0; r < d->maxDRFrames; ++r) rows[numRows++] = d->sqLyrDataRListBuff[r];
    // Layers that gain a layer above get its residue and intra base images.
    for (KelUint32 i = d->numSLyrsToDecode > 0 ? d->numSLyrsToDecode - 1 : 0; i + 1 < count; ++i)
        for (KelUint32 r = 0; r < numRows; ++r) {
            // Going from 1 to 3 layers visits i = 0 and 1, the old top layer and the new middle
            // one; layer 2 has nothing above it. Going from 3 to 1 visits none, and images already
            // there are kept.
            KelH264DecSLyrData *l = rows[r][i];
            // A layer that is not built yet has no images to extend, so it is passed over.
            if (l->widthBuilt && !KelH264DecSLyrDataAddUpperImages_(l)) {
                KelMutexUnlock(&d->mutex);
                return KEL_H264_STATUS_MemoryAllocation;
            }
        }
    // Relinks every held layer, not just the decoded ones, so that the layer at count - 1 loses
    // its upper link and the layers below it regain theirs.
    for (KelUint32 r = 0; r < numRows; ++r) LinkRow(rows[r], d->numDQLyrs, count);
    d->numSLyrsToDecode = count;
    KelMutexUnlock(&d->mutex);
    return KEL_H264_STATUS_Success;
}

KelH264Status KelH264DecoderSetInterpolationType(KelH264Decoder *d, KelUint32 type) {
    KelMutexLock(&d->mutex);
    d->interpolationType = type;
    KelMutexUnlock(&d->mutex);
    return KEL_H264_STATUS_Success;
}

KelUint32 KelH264DecoderGetInterpolationType(KelH264Decoder *d) {
    KelMutexLock(&d->mutex);
    const KelUint32 t = d->interpolationType;
    KelMutexUnlock(&d->mutex);
    return t;
}

// Reads without the lock; the decoder must not be null.
KelUint32 KelH264DecoderGetActiveCodecVersion(const KelH264Decoder *d) {
    KEL_ASSERT(d != nullptr);
    return d->activeCodecVersion;
}

KelBool KelH264DecoderSetActiveCodecVersion(KelH264Decoder *d, KelUint32 version) {
    if (version > 3) return false;
    d->activeCodecVersion = version;
    return true;
}

// Gives up the access unit in progress so that the next one starts afresh. It refuses, with
// nothing changed, while any slice context is busy, since that call may still be writing to the
// pictures reset here.
KelH264Status KelH264DecoderFrameReset(KelH264Decoder *d) {
    KelMutexLock(&d->mutex);
    for (KelUint32 i = 0; i < d->maxThreads; ++i)
        if (d->slices[i] && !d->slices[i]->isIdle) {
            KelMutexUnlock(&d->mutex);
            return KEL_H264_STATUS_NoThreadAvailable;
        }
    KelH264DecSLyrData **list = d->curList;
    auto reset = [](KelH264DecSLyrData *l) {
        // Equal counts mark the picture as having no macroblocks outstanding, so it no longer
        // looks partly decoded.
        l->numMbsDone = l->numMbs;
        l->store_ref_base_pic_flag = 0;
        if (l->image) KelImageReset(l->image);
    };
    // The base layer is reset whenever it is built, without the tests applied to the layers above
    // it.
    if (list[0] && list[0]->widthBuilt) reset(list[0]);
    const KelUint32 done = d->nalIsR ? d->layersDoneR : d->layersDone;
    // Only layers up to the one after the last completed can be partly decoded: with 1 layer done,
    // layer 1 is looked at and layer 2 is not.
    for (KelUint32 i = 1; i < d->numDQLyrs && i <= done; ++i) {
        KelH264DecSLyrData *l = list[i];
        // An upper layer is reset only if its picture is incomplete and carries the same frame
        // number as the layer below, so finished pictures and those of another frame are left
        // alone.
        if (l && l->widthBuilt && l->numMbsDone != l->numMbs && l->frameNum == list[i - 1]->frameNum) reset(l);
    }
    (d->auIsR ? d->layersDoneR : d->layersDone) = 0;
    d->outputTaken = false;
    KelMutexUnlock(&d->mutex);
    return KEL_H264_STATUS_Success;
}

namespace {

// The limit is the number of layers to decode, not the number held, so a held layer above it
// counts as missing. The record comes from curList and may therefore belong to an R row.
const KelH264DecSLyrData *LayerAt(const KelH264Decoder *d, KelUint32 layer) {
    if (layer < d->numSLyrsToDecode) return d->curList[layer];
    KEL_LOG_DEBUG(KelLogH264Decoder, "DQ layer (%u) is greater than that is supported by the decoder (%u)", layer,
                  d->numSLyrsToDecode - 1);
    return nullptr;
}

// Table E-1: sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr KelInt16 kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                  {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
// The aspect_ratio_idc value with which the stream gives its own width and height in place of a
// table entry.
constexpr KelUint8 kExtendedSar = 255;

}  // namespace

KelUint32 KelH264DecoderGetSLyrWidth(const KelH264Decoder *d, KelUint32 layer) {
    const KelH264DecSLyrData *l = LayerAt(d, layer);
    return l ? l->width : 0;
}

KelUint32 KelH264DecoderGetSLyrHeight(const KelH264Decoder *d, KelUint32 layer) {
    const KelH264DecSLyrData *l = LayerAt(d, layer);
    return l ? l->height : 0;
}

// The SPS counts cropping in steps of two luma samples for 4:2:0 frames, hence the doubling: a
// bottom offset of 4 gives 8 rows, which turns 1088 coded rows into 1080. On failure the four
// outputs are not written.
KelH264Status KelH264DecoderGetSLyrCropOffsets(const KelH264Decoder *d, KelUint32 layer, KelUint16 *left,
                                               KelUint16 *right, KelUint16 *top, KelUint16 *bottom) {
    const KelH264DecSLyrData *l = LayerAt(d, layer);
    if (!l) return KEL_H264_STATUS_InvalidSLyr;
    if (!l->sps) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "No SPS is available for the dependency layer (%u)", layer);
        return KEL_H264_STATUS_SpsNotAssigned;
    }
    *left = static_cast<KelUint16>(2 * l->sps->frame_crop_left_offset);
    *right = static_cast<KelUint16>(2 * l->sps->frame_crop_right_offset);
    *top = static_cast<KelUint16>(2 * l->sps->frame_crop_top_offset);
    *bottom = static_cast<KelUint16>(2 * l->sps->frame_crop_bottom_offset);
    return KEL_H264_STATUS_Success;
}

// A ratio of 0:0 means unspecified. It is set first, so it is also what the caller gets on
// failure, and with success when the SPS has no VUI or an idc outside the handled values.
KelH264Status KelH264DecoderVuiGetSampleAspectRatio(const KelH264Decoder *d, KelUint32 layer, KelInt16 *w,
                                                    KelInt16 *h) {
    *w = *h = 0;
    const KelH264DecSLyrData *l = LayerAt(d, layer);
    if (!l) return KEL_H264_STATUS_InvalidSLyr;
    if (!l->sps) {
        KEL_LOG_DEBUG(KelLogH264Decoder, "No SPS is available for the dependency layer (%u)", layer);
        return KEL_H264_STATUS_SpsNotAssigned;
    }
    if (!l->sps->vui_parameters_present_flag) return KEL_H264_STATUS_Success;
    const KelH264VuiParams &v = l->sps->vui;
    // For example, an idc of 2 gives 12:11. The bounds keep the index inside the 17 rows, and row
    // 0 is never read.
    if (v.aspect_ratio_idc >= 1 && v.aspect_ratio_idc <= 16) {
        *w = kSar[v.aspect_ratio_idc][0];
        *h = kSar[v.aspect_ratio_idc][1];
    } else if (v.aspect_ratio_idc == kExtendedSar) {
        *w = static_cast<KelInt16>(v.sar_width);
        *h = static_cast<KelInt16>(v.sar_height);
    }
    return KEL_H264_STATUS_Success;
}

namespace {
// Applies the choice to the slice contexts that exist at this moment and to the spare one. It
// takes no lock, so it belongs between decodes.
void SelectInvTrans(KelH264Decoder *d, KelBool err) {
    for (KelUint32 i = 0; i < d->maxThreads; ++i)
        if (d->slices[i]) KelSliceSetInvTrans4x4Fn(d->slices[i], err);
    KelSliceSetInvTrans4x4Fn(&d->spareSlice, err);
}
}  // namespace

void KelH264DecoderUseInvTrans4x4WithErr(KelH264Decoder *d) { SelectInvTrans(d, true); }
void KelH264DecoderUseInvTrans4x4WithNoErr(KelH264Decoder *d) { SelectInvTrans(d, false); }
