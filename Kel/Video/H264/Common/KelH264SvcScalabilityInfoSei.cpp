/*
 * Stores, writes and parses the scalability information message, which describes the layers of a
 * scalable stream. The message record owns an array of separately allocated layer records, which
 * Grow extends and Destruct frees; numLyrCfgAllocated says how many exist, while num_layers_minus1
 * says how many are in use. SetRbsp emits the header fields, then PutLayer per layer, then the
 * priority and URI parts, and finally fixes up the payload size. GetRbsp walks the same syntax
 * through Reader and GetLayer, so a change to the field order on one side must be made on the
 * other. A record has to be constructed before it is assigned to, parsed into or destructed.
 */
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"

#include <cstring>

#include "Kel/Video/H264/Common/KelH264Syntax.h"

// ---- Layer records ----

KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiLyrCfgConstruct(KelH264SvcScalabilityInfoSeiLyrCfg *l,
                                                                                KelUint16 layerId, KelUint8 tId,
                                                                                KelUint8 dId, KelUint8 qId) {
    if (l == nullptr) {
        return nullptr;
    }
    // Clears the whole record, so the presence flags start at 0 and a layer with nothing but its
    // ids set is written without optional groups.
    std::memset(l, 0, sizeof *l);
    l->layer_id = layerId;
    l->temporal_id = tId;
    l->dependency_id = dId;
    l->quality_id = qId;
    return l;
}

KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiLyrCfgConstructCopy(
    KelH264SvcScalabilityInfoSeiLyrCfg *l, const KelH264SvcScalabilityInfoSeiLyrCfg *other) {
    return KelH264SvcScalabilityInfoSeiLyrCfgAssign(l, other);
}

KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiLyrCfgAssign(
    KelH264SvcScalabilityInfoSeiLyrCfg *l, const KelH264SvcScalabilityInfoSeiLyrCfg *other) {
    if (l == nullptr || other == nullptr) {
        return nullptr;
    }
    // memcpy must not be given overlapping ranges, so copying a record onto itself is skipped.
    if (l != other) {
        std::memcpy(l, other, sizeof *l);  // the lists are fixed arrays: copying all of them caps them
    }
    return l;
}

KelUint16 KelH264SvcScalabilityInfoSeiLyrCfgGetLyrId(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    // 255 is also a possible layer id, so a caller that may hold a null record cannot tell the two
    // apart by the value alone.
    return l == nullptr ? 255 : l->layer_id;
}
KelUint8 KelH264SvcScalabilityInfoSeiLyrCfgGetTId(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l == nullptr ? 255 : l->temporal_id;
}
KelUint8 KelH264SvcScalabilityInfoSeiLyrCfgGetDId(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l == nullptr ? 255 : l->dependency_id;
}
KelUint8 KelH264SvcScalabilityInfoSeiLyrCfgGetQId(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l == nullptr ? 255 : l->quality_id;
}
KelUint16 KelH264SvcScalabilityInfoSeiLyrCfgGetNumDepLyrs(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l == nullptr ? 255 : l->num_directly_dependent_layers;
}
const KelUint16 *KelH264SvcScalabilityInfoSeiLyrCfgGetDepLyrId(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l == nullptr ? nullptr : l->depLyrId;
}
KelUint KelH264SvcScalabilityInfoSeiLyrCfgGetFrmWidthInMbs(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    // Stored as size minus one, so a real layer has a width of at least 1 and the 0 returned for
    // null cannot be mistaken for one.
    return l == nullptr ? 0 : l->frm_width_in_mbs_minus1 + 1u;
}
KelUint KelH264SvcScalabilityInfoSeiLyrCfgGetFrmHeightInMbs(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l == nullptr ? 0 : l->frm_height_in_mbs_minus1 + 1u;
}
KelUint16 KelH264SvcScalabilityInfoSeiLyrCfgGetSpsId(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    // Returns the first entry of the delta list as it was stored; no deltas are added up here.
    return l == nullptr ? 255 : l->seq_parameter_set_id_delta[0];
}
KelUint16 KelH264SvcScalabilityInfoSeiLyrCfgGetPpsId(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l == nullptr ? 255 : l->pic_parameter_set_id_delta[0];
}
KelBool KelH264SvcScalabilityInfoSeiLyrCfgIsFrmRateInfoPresent(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    // This test and the ones below it, like the average frame rate getter, read the record
    // directly, so l must not be null, unlike in the getters above.
    return l->frm_rate_info_present_flag != 0;
}
double KelH264SvcScalabilityInfoSeiLyrCfgGetAvgFrmRate(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    // The stored rate is in units of 1/256 frame per second: 7680 gives 30.0.
    return l->avg_frm_rate / 256.0;
}
KelBool KelH264SvcScalabilityInfoSeiLyrCfgIsLyrDepInfoPresent(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    // A layer can carry its own dependency list or point to another layer that has one. A nonzero
    // delta counts as present, since GetLayer has then looked up the list of the source layer.
    return l->layer_dependency_info_present_flag != 0 || l->layer_dependency_info_src_layer_id_delta != 0;
}
KelBool KelH264SvcScalabilityInfoSeiLyrCfgIsFrmSizeInfoPresent(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l->frm_size_info_present_flag != 0;
}
KelBool KelH264SvcScalabilityInfoSeiLyrCfgIsParamSetInfoPresent(const KelH264SvcScalabilityInfoSeiLyrCfg *l) {
    return l->parameter_sets_info_present_flag != 0;
}
void KelH264SvcScalabilityInfoSeiLyrCfgSetLyrId(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint16 id) {
    if (l != nullptr) {
        l->layer_id = id;
    }
}
void KelH264SvcScalabilityInfoSeiLyrCfgSetTId(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint8 id) {
    if (l != nullptr) {
        l->temporal_id = id;
    }
}
void KelH264SvcScalabilityInfoSeiLyrCfgSetDId(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint8 id) {
    if (l != nullptr) {
        l->dependency_id = id;
    }
}
void KelH264SvcScalabilityInfoSeiLyrCfgSetQId(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint8 id) {
    if (l != nullptr) {
        l->quality_id = id;
    }
}

// ---- The message ----

namespace {

using LyrCfg = KelH264SvcScalabilityInfoSeiLyrCfg;

// The memory comes back uncleared as far as this code assumes; Grow runs the layer constructor on
// it before use.
LyrCfg *AllocLyrCfg(KelAllocator *a) { return static_cast<LyrCfg *>(KelAllocatorAllocate(a, sizeof(LyrCfg))); }
// The size passed back must be the one used in AllocLyrCfg, so both functions name the same type.
void FreeLyrCfg(KelAllocator *a, LyrCfg *l) { KelAllocatorDeallocate(a, l, sizeof(LyrCfg)); }

// Allocates cleared layer records from numLyrCfgAllocated up to count; false
// (with the new ones freed again) when memory runs out.
bool Grow(KelH264SvcScalabilityInfoSei *s, KelUint count) {
    // Callers keep count within kelH264SseiMaxLayers, because nothing here checks it against the
    // pointer array. A count at or below the current number does nothing, so records are kept
    // rather than released.
    const KelUint had = s->numLyrCfgAllocated;
    for (KelUint i = had; i < count; ++i) {
        s->lyrCfg[i] = AllocLyrCfg(s->alloc);
        if (s->lyrCfg[i] == nullptr) {
            // Undoes this call only. With 2 records present and a request for 5, a failure at
            // index 4 frees records 2 and 3 and leaves the first 2, and numLyrCfgAllocated, as
            // they were.
            for (KelUint k = had; k < i; ++k) {
                FreeLyrCfg(s->alloc, s->lyrCfg[k]);
                s->lyrCfg[k] = nullptr;
            }
            return false;
        }
        KelH264SvcScalabilityInfoSeiLyrCfgConstruct(s->lyrCfg[i], 0, 0, 0, 0);
    }
    // The count is raised only after all new records exist, so it covers no null pointers.
    if (count > had) {
        s->numLyrCfgAllocated = static_cast<KelUint16>(count);
    }
    return true;
}

void CopyPriorityAndUri(KelH264SvcScalabilityInfoSei *s, const KelH264SvcScalabilityInfoSei *o) {
    // The priority arrays are copied whole, whatever the flags say, so unused entries travel along
    // with the used ones.
    s->pr_num_dId_minus1 = o->pr_num_dId_minus1;
    std::memcpy(s->pr_dependency_id, o->pr_dependency_id, sizeof s->pr_dependency_id);
    std::memcpy(s->pr_num_minus1, o->pr_num_minus1, sizeof s->pr_num_minus1);
    std::memcpy(s->pr_id, o->pr_id, sizeof s->pr_id);
    std::memcpy(s->pr_profile_level_idc, o->pr_profile_level_idc, sizeof s->pr_profile_level_idc);
    std::memcpy(s->pr_avg_bitrate, o->pr_avg_bitrate, sizeof s->pr_avg_bitrate);
    std::memcpy(s->pr_max_bitrate, o->pr_max_bitrate, sizeof s->pr_max_bitrate);
    // Without the flag, the text already in s stays as it was.
    if (o->priority_id_setting_flag) {
        KelUint i = 0;
        for (; i < kelH264SseiMaxUriBytes && o->priority_id_setting_uri[i] != 0; ++i) {
            s->priority_id_setting_uri[i] = o->priority_id_setting_uri[i];
        }
        // If the loop met a zero, i is its index and the terminator goes there. If it ran through
        // the whole array, the last character is replaced, so the copy is terminated in both
        // cases.
        s->priority_id_setting_uri[i < kelH264SseiMaxUriBytes ? i : kelH264SseiMaxUriBytes - 1] = 0;
    }
}

void ClearHead(KelH264SvcScalabilityInfoSei *s) {
    // The allocator must survive the clear. The layer pointers do not, so this is for records that
    // own no layers yet; on others the memory would be lost.
    KelAllocator *a = s->alloc;
    std::memset(s, 0, sizeof *s);
    s->alloc = a;
}

}  // namespace

KelH264SvcScalabilityInfoSei *KelH264SvcScalabilityInfoSeiConstruct(KelH264SvcScalabilityInfoSei *s, KelUint count,
                                                                    KelAllocator *allocator) {
    // At least one layer is required because the count is stored minus one, and zero layers cannot
    // be expressed.
    if (s == nullptr || count == 0 || count > kelH264SseiMaxLayers) {
        return nullptr;
    }
    // Set before ClearHead, which saves the allocator from the record and puts it back. Whatever
    // else the record held is discarded unread.
    s->alloc = allocator;
    ClearHead(s);
    // On failure the record is left empty with no layers allocated, so a later Destruct has
    // nothing to free.
    if (!Grow(s, count)) {
        return nullptr;
    }
    s->num_layers_minus1 = static_cast<KelUint16>(count - 1);
    for (KelUint i = 0; i < count; ++i) {
        // Default ids spread the index over temporal, dependency and quality id, with temporal
        // running fastest: index 10 gives temporal 2, dependency 1, quality 0.
        KelH264SvcScalabilityInfoSeiLyrCfgConstruct(s->lyrCfg[i], static_cast<KelUint16>(i), static_cast<KelUint8>(i % 8),
                                                    static_cast<KelUint8>((i / 8) % 8), static_cast<KelUint8>((i / 64) % 16));
    }
    return s;
}

KelH264SvcScalabilityInfoSei *KelH264SvcScalabilityInfoSeiConstructCopy(KelH264SvcScalabilityInfoSei *s,
                                                                        const KelH264SvcScalabilityInfoSei *other) {
    if (s == nullptr || other == nullptr) {
        return nullptr;
    }
    // The copy draws its layers from the same allocator as the source. s is treated as raw memory,
    // so layers it already owned would not be freed; use Assign for a live record.
    s->alloc = other->alloc;
    ClearHead(s);
    const KelUint count = other->num_layers_minus1 + 1u;
    // The second test makes sure that the source really has a record behind each layer it counts,
    // since the loop below copies them all.
    if (count > kelH264SseiMaxLayers || count > other->numLyrCfgAllocated || !Grow(s, count)) {
        return nullptr;
    }
    s->temporal_id_nesting_flag = other->temporal_id_nesting_flag;
    s->priority_layer_info_present_flag = other->priority_layer_info_present_flag;
    s->priority_id_setting_flag = other->priority_id_setting_flag;
    s->num_layers_minus1 = other->num_layers_minus1;
    for (KelUint i = 0; i < count; ++i) {
        KelH264SvcScalabilityInfoSeiLyrCfgConstructCopy(s->lyrCfg[i], other->lyrCfg[i]);
    }
    CopyPriorityAndUri(s, other);
    return s;
}

KelH264SvcScalabilityInfoSei *KelH264SvcScalabilityInfoSeiAssign(KelH264SvcScalabilityInfoSei *s,
                                                                 const KelH264SvcScalabilityInfoSei *other) {
    if (s == nullptr || other == nullptr) {
        return nullptr;
    }
    // Returning early also keeps CopyPriorityAndUri from calling memcpy with the same source and
    // destination.
    if (s == other) {
        return s;
    }
    const KelUint count = other->num_layers_minus1 + 1u;
    // The source is checked before s is touched, so a refused source leaves s as it was.
    if (count > kelH264SseiMaxLayers || count > other->numLyrCfgAllocated) {
        return nullptr;
    }
    // The layer records stay with the allocator they came from.
    if (s->numLyrCfgAllocated == 0) {
        // With no records held, nothing is tied to the previous allocator, so it can be replaced.
        s->alloc = other->alloc;
    }
    // Existing layer records are reused and only the shortfall is allocated. Records above the new
    // count stay allocated for later use.
    if (!Grow(s, count)) {
        return nullptr;
    }
    s->temporal_id_nesting_flag = other->temporal_id_nesting_flag;
    s->priority_layer_info_present_flag = other->priority_layer_info_present_flag;
    s->priority_id_setting_flag = other->priority_id_setting_flag;
    s->num_layers_minus1 = other->num_layers_minus1;
    for (KelUint i = 0; i < count; ++i) {
        // Copies the contents rather than the pointers, so the two messages own separate layer
        // records and can be destructed independently.
        KelH264SvcScalabilityInfoSeiLyrCfgAssign(s->lyrCfg[i], other->lyrCfg[i]);
    }
    CopyPriorityAndUri(s, other);
    return s;
}

void KelH264SvcScalabilityInfoSeiDestruct(KelH264SvcScalabilityInfoSei *s) {
    if (s == nullptr) {
        return;
    }
    // Runs over the allocated records, not the used ones, because SetNumLyrs and Assign can leave
    // more allocated than in use.
    for (KelUint i = 0; i < s->numLyrCfgAllocated; ++i) {
        FreeLyrCfg(s->alloc, s->lyrCfg[i]);
        s->lyrCfg[i] = nullptr;
    }
    // With the count at 0 a second call frees nothing. GetNumLyrs then reports 1, but the layer
    // getters return null, as no record is allocated.
    s->numLyrCfgAllocated = 0;
    s->num_layers_minus1 = 0;
}

KelUint KelH264SvcScalabilityInfoSeiGetNumLyrs(const KelH264SvcScalabilityInfoSei *s) {
    return s == nullptr ? 0 : s->num_layers_minus1 + 1u;
}

KelBool KelH264SvcScalabilityInfoSeiSetNumLyrs(KelH264SvcScalabilityInfoSei *s, KelUint count) {
    // Only moves the count within the records that exist; it allocates nothing. After lowering the
    // count, the hidden records keep their contents and can be brought back by raising it.
    if (s == nullptr || count == 0 || count > kelH264SseiMaxLayers || count > s->numLyrCfgAllocated) {
        return false;
    }
    s->num_layers_minus1 = static_cast<KelUint16>(count - 1);
    return true;
}

const KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgConst(const KelH264SvcScalabilityInfoSei *s,
                                                                                     KelUint index) {
    // The index must lie within the layers in use and within those allocated, as the two counts
    // are kept separately.
    if (s == nullptr || index > s->num_layers_minus1 || index >= s->numLyrCfgAllocated) {
        return nullptr;
    }
    return s->lyrCfg[index];
}
KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfg(KelH264SvcScalabilityInfoSei *s, KelUint index) {
    // Casting const away is valid here because s itself came in as non-const; the lookup rules
    // stay in one place.
    return const_cast<LyrCfg *>(KelH264SvcScalabilityInfoSeiGetLyrCfgConst(s, index));
}

const KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgByLyrIdConst(
    const KelH264SvcScalabilityInfoSei *s, KelUint16 layerId) {
    // Linear search in list order, so the first layer wins when several share an id.
    for (KelUint i = 0; s != nullptr && i < KelH264SvcScalabilityInfoSeiGetNumLyrs(s); ++i) {
        const LyrCfg *l = KelH264SvcScalabilityInfoSeiGetLyrCfgConst(s, i);
        if (l != nullptr && l->layer_id == layerId) {
            return l;
        }
    }
    return nullptr;
}
KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgByLyrId(KelH264SvcScalabilityInfoSei *s,
                                                                                 KelUint16 layerId) {
    return const_cast<LyrCfg *>(KelH264SvcScalabilityInfoSeiGetLyrCfgByLyrIdConst(s, layerId));
}

const KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgByTDQConst(
    const KelH264SvcScalabilityInfoSei *s, KelUint8 tId, KelUint8 dId, KelUint8 qId) {
    // All three ids must match; as in the lookup by layer id, the lowest index wins among
    // duplicates.
    for (KelUint i = 0; s != nullptr && i < KelH264SvcScalabilityInfoSeiGetNumLyrs(s); ++i) {
        const LyrCfg *l = KelH264SvcScalabilityInfoSeiGetLyrCfgConst(s, i);
        if (l != nullptr && l->temporal_id == tId && l->dependency_id == dId && l->quality_id == qId) {
            return l;
        }
    }
    return nullptr;
}
KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgByTDQ(KelH264SvcScalabilityInfoSei *s,
                                                                               KelUint8 tId, KelUint8 dId, KelUint8 qId) {
    return const_cast<LyrCfg *>(KelH264SvcScalabilityInfoSeiGetLyrCfgByTDQConst(s, tId, dId, qId));
}

// ---- Writing ----

namespace {

// Writes one layer in syntax order. False means that the record holds a count that the syntax or
// its arrays cannot take; the bits put so far stay in the stream. The flags go out first because a
// reader needs them to know which groups follow.
bool PutLayer(KelBitstream *bs, const LyrCfg *l) {
    KelPutUe16(bs, l->layer_id);
    KelPutBits(bs, l->priority_id, 6);
    KelPutBits(bs, l->discardable_flag, 1);
    KelPutBits(bs, l->dependency_id, 3);
    KelPutBits(bs, l->quality_id, 4);
    KelPutBits(bs, l->temporal_id, 3);
    const KelUint8 flags[] = {l->sub_pic_layer_flag,
                              l->sub_region_layer_flag,
                              l->iroi_division_info_present_flag,
                              l->profile_level_info_present_flag,
                              l->bitrate_info_present_flag,
                              l->frm_rate_info_present_flag,
                              l->frm_size_info_present_flag,
                              l->layer_dependency_info_present_flag,
                              l->parameter_sets_info_present_flag,
                              l->bitstream_restriction_info_present_flag,
                              l->exact_inter_layer_pred_flag};
    // The order of this array is the order in the stream, and GetLayer reads the same flags one by
    // one.
    for (KelUint8 f : flags) {
        KelPutBits(bs, f, 1);
    }
    // This bit exists only for the two kinds of layer tested here; writing it for others would
    // shift all that follows.
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag) {
        KelPutBits(bs, l->exact_sample_value_match_flag, 1);
    }
    KelPutBits(bs, l->layer_conversion_flag, 1);
    KelPutBits(bs, l->layer_output_flag, 1);
    if (l->profile_level_info_present_flag) {
        KelPutBits(bs, l->layer_profile_level_idc, 24);
    }
    if (l->bitrate_info_present_flag) {
        KelPutBits(bs, l->avg_bitrate, 16);
        KelPutBits(bs, l->max_bitrate_layer, 16);
        KelPutBits(bs, l->max_bitrate_layer_representation, 16);
        KelPutBits(bs, l->max_bitrate_calc_window, 16);
    }
    if (l->frm_rate_info_present_flag) {
        KelPutBits(bs, l->constant_frm_rate_idc, 2);
        KelPutBits(bs, l->avg_frm_rate, 16);
    }
    // The picture size is needed for the division into regions too, so either flag brings it in.
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag) {
        KelPutUe16(bs, l->frm_width_in_mbs_minus1);
        KelPutUe16(bs, l->frm_height_in_mbs_minus1);
    }
    if (l->sub_region_layer_flag) {
        KelPutUe16(bs, l->base_region_layer_id);
        KelPutBits(bs, l->dynamic_rect_flag, 1);
        // A fixed rectangle is spelled out, while a dynamic one has no coordinates in this
        // message.
        if (!l->dynamic_rect_flag) {
            KelPutBits(bs, l->horizontal_offset, 16);
            KelPutBits(bs, l->vertical_offset, 16);
            KelPutBits(bs, l->region_width, 16);
            KelPutBits(bs, l->region_height, 16);
        }
    }
    if (l->sub_pic_layer_flag) {
        KelPutUe16(bs, l->roi_id);
    }
    if (l->iroi_division_info_present_flag) {
        KelPutBits(bs, l->iroi_grid_flag, 1);
        if (l->iroi_grid_flag) {
            KelPutUe16(bs, l->grid_width_in_mbs_minus1);
            KelPutUe16(bs, l->grid_height_in_mbs_minus1);
        } else {
            // The record has room for a single region's position and size, so only a count of one
            // (stored as 0) can be written.
            if (l->num_rois_minus1 != 0) {
                return false;
            }
            KelPutUe16(bs, l->num_rois_minus1);
            KelPutUe16(bs, l->first_mb_in_roi);
            KelPutUe16(bs, l->roi_width_in_mbs_minus1);
            KelPutUe16(bs, l->roi_height_in_mbs_minus1);
        }
    }
    if (l->layer_dependency_info_present_flag) {
        if (l->num_directly_dependent_layers > kelH264SseiMaxDepLayers) {
            return false;
        }
        KelPutUe16(bs, l->num_directly_dependent_layers);
        for (KelUint i = 0; i < l->num_directly_dependent_layers; ++i) {
            KelPutUe16(bs, l->directly_dependent_layer_id_delta_minus1[i]);
        }
    } else {
        // Without its own list the layer names a source layer by its distance from this one; 0
        // means the layer itself.
        KelPutUe16(bs, l->layer_dependency_info_src_layer_id_delta);
    }
    if (l->parameter_sets_info_present_flag) {
        // These counts are stored minus one, as the loops below run up to and including them: a
        // stored 0 writes one id. Hence the test refuses a value equal to the array size.
        if (l->num_seq_parameter_sets >= kelH264SseiMaxSpsIds || l->num_subset_seq_parameter_sets >= kelH264SseiMaxSpsIds ||
            l->num_pic_parameter_sets_minus1 >= kelH264SseiMaxPpsIds) {
            return false;
        }
        KelPutUe16(bs, l->num_seq_parameter_sets);
        for (KelUint i = 0; i <= l->num_seq_parameter_sets; ++i) {
            KelPutUe16(bs, l->seq_parameter_set_id_delta[i]);
        }
        KelPutUe16(bs, l->num_subset_seq_parameter_sets);
        for (KelUint i = 0; i <= l->num_subset_seq_parameter_sets; ++i) {
            KelPutUe16(bs, l->subset_seq_parameter_set_id_delta[i]);
        }
        KelPutUe16(bs, l->num_pic_parameter_sets_minus1);
        for (KelUint i = 0; i <= l->num_pic_parameter_sets_minus1; ++i) {
            KelPutUe16(bs, l->pic_parameter_set_id_delta[i]);
        }
    } else {
        KelPutUe16(bs, l->parameter_sets_info_src_layer_id_delta);
    }
    if (l->bitstream_restriction_info_present_flag) {
        KelPutBits(bs, l->motion_vectors_over_pic_boundaries_flag, 1);
        KelPutUe16(bs, l->max_bytes_per_pic_denom);
        KelPutUe16(bs, l->max_bits_per_mb_denom);
        KelPutUe16(bs, l->log2_max_mv_length_horizontal);
        KelPutUe16(bs, l->log2_max_mv_length_vertical);
        KelPutUe16(bs, l->max_num_reorder_frames);
        KelPutUe16(bs, l->max_dec_frame_buffering);
    }
    if (l->layer_conversion_flag) {
        KelPutUe16(bs, l->conversion_type_idc);
        // There are two rewriting records, each preceded by its own flag and left out when that
        // flag is 0.
        for (KelUint j = 0; j < 2; ++j) {
            KelPutBits(bs, l->rewriting_info_flag[j], 1);
            if (l->rewriting_info_flag[j]) {
                KelPutBits(bs, l->rewriting_profile_level_idc[j], 24);
                KelPutBits(bs, l->rewriting_avg_bitrate[j], 16);
                KelPutBits(bs, l->rewriting_max_bitrate[j], 16);
            }
        }
    }
    return true;
}

}  // namespace

KelUint KelH264SvcScalabilityInfoSeiSetRbsp(KelBitstream *bs, const KelH264SvcScalabilityInfoSei *s) {
    // The size byte is patched by byte index later, so writing has to start on a byte boundary.
    // The remaining tests keep the loops below within the allocated layers and the priority
    // arrays.
    if (bs->bitInByte != 0 || s->num_layers_minus1 >= kelH264SseiMaxLayers ||
        s->num_layers_minus1 >= s->numLyrCfgAllocated || s->pr_num_dId_minus1 > 2) {
        return 0;
    }
    // Remembers where the size byte sits. The returns of 0 further down do not move the stream
    // back, so the caller has to drop or rewind what was written.
    const KelSizeT start = bs->byteIndex;
    KelPutBits(bs, 0, 8);  // room for the size byte
    KelPutBits(bs, s->temporal_id_nesting_flag, 1);
    KelPutBits(bs, s->priority_layer_info_present_flag, 1);
    KelPutBits(bs, s->priority_id_setting_flag, 1);
    KelPutUe16(bs, s->num_layers_minus1);
    for (KelUint i = 0; i <= s->num_layers_minus1; ++i) {
        if (!PutLayer(bs, s->lyrCfg[i])) {
            return 0;
        }
    }
    if (s->priority_layer_info_present_flag) {
        KelPutUe16(bs, s->pr_num_dId_minus1);
        for (KelUint i = 0; i <= s->pr_num_dId_minus1; ++i) {
            // At most two priority entries per dependency id, the same limit that the reader
            // applies.
            if (s->pr_num_minus1[i] > 1) {
                return 0;
            }
            KelPutBits(bs, s->pr_dependency_id[i], 3);
            KelPutUe16(bs, s->pr_num_minus1[i]);
            for (KelUint j = 0; j <= s->pr_num_minus1[i]; ++j) {
                KelPutUe16(bs, s->pr_id[i][j]);
                KelPutBits(bs, s->pr_profile_level_idc[i][j], 24);
                KelPutBits(bs, s->pr_avg_bitrate[i][j], 16);
                KelPutBits(bs, s->pr_max_bitrate[i][j], 16);
            }
        }
    }
    if (s->priority_id_setting_flag) {
        // The text must end inside its array; an unterminated one is refused, since its length
        // would be unknown.
        const void *zero = std::memchr(s->priority_id_setting_uri, 0, kelH264SseiMaxUriBytes);
        if (zero == nullptr) {
            return 0;
        }
        // The terminating zero is counted and written, because the reader finds the end of the
        // text by it.
        const KelSizeT n = static_cast<const char *>(zero) - s->priority_id_setting_uri + 1;
        for (KelSizeT i = 0; i < n; ++i) {
            // Going through an unsigned byte prevents sign extension of characters from 0x80
            // upwards where char is signed.
            KelPutBits(bs, static_cast<KelUint8>(s->priority_id_setting_uri[i]), 8);
        }
    }
    KelH264PutPayloadAlign_(bs);
    // The payload size, 0xFF-extended: the payload moves up by the extra bytes.
    const KelSizeT payload = bs->byteIndex - start - 1;
    // One 0xFF per full 255 bytes, then the remainder. A payload of 600 bytes needs 2 extra bytes
    // and a final 90, as 255 + 255 + 90 = 600; one of 255 needs 0xFF followed by 0.
    const KelSizeT extra = payload / 255;
    if (start + 1 + extra + payload > bs->size) {
        return 0;  // some of the payload did not fit the buffer
    }
    if (extra != 0) {
        // The ranges overlap, hence memmove. It must come before the fill, which writes over the
        // place where the payload started.
        std::memmove(bs->data + start + 1 + extra, bs->data + start + 1, payload);
        std::memset(bs->data + start, 0xFF, extra);
        // The position moves along with the payload, so that the next write lands behind it.
        KelBitstreamSetPosition_(bs, bs->bitPosition + 8 * extra);
    }
    bs->data[start + extra] = static_cast<KelUint8>(payload % 255);
    // Counts the size bytes as well: for a 600-byte payload it is 8 x (1 + 2 + 600) = 4824 bits.
    return static_cast<KelUint>(8 * (1 + extra + payload));
}

// ---- Reading ----

namespace {

// Wraps the caller's bitstream with one shared error flag, so that several codes can be read in a
// row and checked once. It holds a pointer, so the caller sees the position advance. Bits and Flag
// do not touch ok; only the two ue(v) readers can report a failure through it.
struct Reader {
    KelBitstream *bs;
    bool ok = true;

    KelUint32 Bits(KelUint n) { return KelGetBits(bs, n); }
    KelUint8 Flag() { return static_cast<KelUint8>(KelGetBits(bs, 1)); }
    // A ue(v) value for a 16-bit field; larger values refuse the message.
    KelUint16 Ue16() { return static_cast<KelUint16>(KelH264ReadUeMax_(bs, 0xFFFF, &ok)); }
    KelUint32 UeMax(KelUint32 max) { return KelH264ReadUeMax_(bs, max, &ok); }
    bool AtEnd() const { return bs->byteIndex >= bs->end; }
};

// Reads one layer into l; false refuses the message.
bool GetLayer(Reader &r, KelH264SvcScalabilityInfoSei *s, LyrCfg *l) {
    // Mirrors PutLayer field by field. A group whose flag is 0 is not read, and its fields keep
    // the values they had in the record.
    l->layer_id = r.Ue16();
    l->priority_id = static_cast<KelUint8>(r.Bits(6));
    l->discardable_flag = r.Flag();
    l->dependency_id = static_cast<KelUint8>(r.Bits(3));
    l->quality_id = static_cast<KelUint8>(r.Bits(4));
    l->temporal_id = static_cast<KelUint8>(r.Bits(3));
    l->sub_pic_layer_flag = r.Flag();
    l->sub_region_layer_flag = r.Flag();
    l->iroi_division_info_present_flag = r.Flag();
    l->profile_level_info_present_flag = r.Flag();
    l->bitrate_info_present_flag = r.Flag();
    l->frm_rate_info_present_flag = r.Flag();
    l->frm_size_info_present_flag = r.Flag();
    l->layer_dependency_info_present_flag = r.Flag();
    l->parameter_sets_info_present_flag = r.Flag();
    l->bitstream_restriction_info_present_flag = r.Flag();
    l->exact_inter_layer_pred_flag = r.Flag();
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag) {
        l->exact_sample_value_match_flag = r.Flag();
    }
    l->layer_conversion_flag = r.Flag();
    l->layer_output_flag = r.Flag();
    if (l->profile_level_info_present_flag) {
        l->layer_profile_level_idc = static_cast<KelUint8>(r.Bits(24));
    }
    if (l->bitrate_info_present_flag) {
        l->avg_bitrate = static_cast<KelUint16>(r.Bits(16));
        l->max_bitrate_layer = static_cast<KelUint16>(r.Bits(16));
        l->max_bitrate_layer_representation = static_cast<KelUint16>(r.Bits(16));
        l->max_bitrate_calc_window = static_cast<KelUint16>(r.Bits(16));
    }
    if (l->frm_rate_info_present_flag) {
        l->constant_frm_rate_idc = static_cast<KelUint8>(r.Bits(2));
        l->avg_frm_rate = static_cast<KelUint16>(r.Bits(16));
    }
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag) {
        l->frm_width_in_mbs_minus1 = r.Ue16();
        l->frm_height_in_mbs_minus1 = r.Ue16();
    }
    if (l->sub_region_layer_flag) {
        l->base_region_layer_id = r.Ue16();
        l->dynamic_rect_flag = r.Flag();
        if (!l->dynamic_rect_flag) {
            l->horizontal_offset = static_cast<KelUint16>(r.Bits(16));
            l->vertical_offset = static_cast<KelUint16>(r.Bits(16));
            l->region_width = static_cast<KelUint16>(r.Bits(16));
            l->region_height = static_cast<KelUint16>(r.Bits(16));
        }
    }
    if (l->sub_pic_layer_flag) {
        l->roi_id = r.Ue16();
    }
    if (l->iroi_division_info_present_flag) {
        l->iroi_grid_flag = r.Flag();
        if (l->iroi_grid_flag) {
            l->grid_width_in_mbs_minus1 = r.Ue16();
            l->grid_height_in_mbs_minus1 = r.Ue16();
        } else {
            l->num_rois_minus1 = r.Ue16();
            // Checked before the region's fields are read, since the record can hold just one
            // region.
            if (l->num_rois_minus1 != 0) {
                return false;
            }
            l->first_mb_in_roi = r.Ue16();
            l->roi_width_in_mbs_minus1 = r.Ue16();
            l->roi_height_in_mbs_minus1 = r.Ue16();
        }
    }
    // The dependency part computes with layer_id and uses it as an index, so a failed read has to
    // be caught before that.
    if (!r.ok) {
        return false;
    }
    if (l->layer_dependency_info_present_flag) {
        // The limit keeps the loop within the two dependency arrays; a larger count refuses the
        // message before anything is stored.
        const KelUint32 n = r.UeMax(kelH264SseiMaxDepLayers);
        if (!r.ok) {
            return false;
        }
        l->num_directly_dependent_layers = static_cast<KelUint16>(n);
        for (KelUint i = 0; i < n && !r.AtEnd(); ++i) {
            const KelUint16 delta = r.Ue16();
            // A dependency on a layer id below 0 does not exist.
            if (!r.ok || delta >= l->layer_id) {
                return false;
            }
            l->directly_dependent_layer_id_delta_minus1[i] = delta;
            // The coded value is the distance minus one. For layer 5 a delta of 0 means layer 4
            // and a delta of 4 means layer 0, while 5 was refused above. Both the raw delta and
            // the resolved id are kept: the writer needs the first, GetDepLyrId returns the
            // second.
            l->depLyrId[i] = static_cast<KelUint16>(l->layer_id - 1 - delta);
        }
    } else {
        const KelUint16 delta = r.Ue16();
        // The difference is used as an index into the layer array, so it must be neither negative
        // nor beyond the allocated records. The delta test comes first because the subtraction
        // would otherwise go below 0.
        if (!r.ok || delta > l->layer_id || static_cast<KelUint>(l->layer_id - delta) >= kelH264SseiMaxLayers ||
            static_cast<KelUint>(l->layer_id - delta) >= s->numLyrCfgAllocated) {
            return false;
        }
        l->layer_dependency_info_src_layer_id_delta = delta;
        // Here the layer id serves as a position in the list: layer 6 with a delta of 2 takes its
        // dependencies from entry 4.
        const LyrCfg *src = s->lyrCfg[l->layer_id - delta];
        // A delta of 0 can lead back to this very record; there is then nothing to copy, and
        // memcpy must not overlap.
        if (src != l) {
            l->num_directly_dependent_layers = src->num_directly_dependent_layers;
            std::memcpy(l->depLyrId, src->depLyrId, sizeof l->depLyrId);
        }
    }
    if (l->parameter_sets_info_present_flag) {
        // The loop reads one id more than the coded number, so the highest number accepted is one
        // below the array size.
        const KelUint32 nSps = r.UeMax(kelH264SseiMaxSpsIds - 1);
        if (!r.ok) {
            return false;
        }
        l->num_seq_parameter_sets = static_cast<KelUint16>(nSps);
        // Stops when the data runs out, so a large count in a short payload does not keep reading.
        for (KelUint i = 0; i <= nSps && !r.AtEnd(); ++i) {
            l->seq_parameter_set_id_delta[i] = r.Ue16();
        }
        // The subset list follows the same rule as the one above: a coded 0 still brings one id.
        const KelUint32 nSubset = r.UeMax(kelH264SseiMaxSpsIds - 1);
        if (!r.ok) {
            return false;
        }
        l->num_subset_seq_parameter_sets = static_cast<KelUint16>(nSubset);
        for (KelUint i = 0; i <= nSubset && !r.AtEnd(); ++i) {
            l->subset_seq_parameter_set_id_delta[i] = r.Ue16();
        }
        const KelUint32 nPps = r.UeMax(kelH264SseiMaxPpsIds - 1);
        if (!r.ok) {
            return false;
        }
        l->num_pic_parameter_sets_minus1 = static_cast<KelUint16>(nPps);
        for (KelUint i = 0; i <= nPps && !r.AtEnd(); ++i) {
            l->pic_parameter_set_id_delta[i] = r.Ue16();
        }
    } else {
        l->parameter_sets_info_src_layer_id_delta = r.Ue16();
    }
    if (l->bitstream_restriction_info_present_flag) {
        l->motion_vectors_over_pic_boundaries_flag = r.Flag();
        l->max_bytes_per_pic_denom = r.Ue16();
        l->max_bits_per_mb_denom = r.Ue16();
        l->log2_max_mv_length_horizontal = r.Ue16();
        l->log2_max_mv_length_vertical = r.Ue16();
        l->max_num_reorder_frames = r.Ue16();
        l->max_dec_frame_buffering = r.Ue16();
    }
    if (l->layer_conversion_flag) {
        l->conversion_type_idc = r.Ue16();
        for (KelUint j = 0; j < 2; ++j) {
            l->rewriting_info_flag[j] = r.Flag();
            if (l->rewriting_info_flag[j]) {
                l->rewriting_profile_level_idc[j] = static_cast<KelUint16>(r.Bits(24));
                l->rewriting_avg_bitrate[j] = static_cast<KelUint16>(r.Bits(16));
                l->rewriting_max_bitrate[j] = static_cast<KelUint16>(r.Bits(16));
            }
        }
    }
    // Covers the ue(v) reads since the last check, such as the restriction limits and the
    // conversion type.
    return r.ok;
}

}  // namespace

// The record must have been constructed, because Grow relies on its allocator and its allocated
// count. When 0 is returned the record may be partly filled, but the layers it gained are counted
// and Destruct frees them.
KelUint KelH264SvcScalabilityInfoSeiGetRbsp(KelH264SvcScalabilityInfoSei *s, KelBitstream *bs) {
    const KelSizeT start = bs->bitPosition;
    Reader r{bs};
    s->temporal_id_nesting_flag = r.Flag();
    s->priority_layer_info_present_flag = r.Flag();
    s->priority_id_setting_flag = r.Flag();
    // The limit of one below the maximum keeps layersMinus1 + 1 within the layer pointer array,
    // which Grow does not check itself.
    const KelUint32 layersMinus1 = r.UeMax(kelH264SseiMaxLayers - 1);
    if (!r.ok) {
        return 0;
    }
    // All records are allocated before the first layer is parsed, so that a layer's reference to a
    // source layer meets a real record. Records from an earlier parse are reused.
    if (!Grow(s, layersMinus1 + 1)) {
        return 0;
    }
    s->num_layers_minus1 = static_cast<KelUint16>(layersMinus1);
    for (KelUint i = 0; i <= layersMinus1 && !r.AtEnd(); ++i) {
        if (!GetLayer(r, s, s->lyrCfg[i])) {
            return 0;
        }
    }
    if (s->priority_layer_info_present_flag) {
        // Up to three dependency ids, matching the limit in SetRbsp; the check must precede the
        // loop, which indexes the priority arrays with it.
        const KelUint32 nD = r.UeMax(2);
        if (!r.ok) {
            return 0;
        }
        s->pr_num_dId_minus1 = static_cast<KelUint16>(nD);
        for (KelUint i = 0; i <= nD; ++i) {
            s->pr_dependency_id[i] = static_cast<KelUint8>(r.Bits(3));
            // One or two priority entries for this dependency id, stored minus one.
            const KelUint32 n = r.UeMax(1);
            if (!r.ok) {
                return 0;
            }
            s->pr_num_minus1[i] = static_cast<KelUint16>(n);
            for (KelUint j = 0; j <= n; ++j) {
                s->pr_id[i][j] = r.Ue16();
                s->pr_profile_level_idc[i][j] = r.Bits(24);
                s->pr_avg_bitrate[i][j] = static_cast<KelUint16>(r.Bits(16));
                s->pr_max_bitrate[i][j] = static_cast<KelUint16>(r.Bits(16));
            }
        }
    }
    if (s->priority_id_setting_flag) {
        KelUint i = 0;
        for (; i < kelH264SseiMaxUriBytes; ++i) {
            s->priority_id_setting_uri[i] = static_cast<char>(r.Bits(8));
            // The zero is stored before the loop ends, so the text in the record is terminated.
            if (s->priority_id_setting_uri[i] == 0) {
                break;
            }
        }
        if (i == kelH264SseiMaxUriBytes) {
            // Even though the message is refused, the text left in the record is cut to a
            // terminated string.
            s->priority_id_setting_uri[kelH264SseiMaxUriBytes - 1] = 0;
            return 0;  // no terminating zero: the record could not hold the text
        }
    }
    // Skips the padding up to the byte boundary, so that the returned count includes it, just as
    // the writer's payload size does.
    KelGetAlignBits(bs, 8);
    if (!r.ok) {
        return 0;
    }
    return static_cast<KelUint>(bs->bitPosition - start);
}
