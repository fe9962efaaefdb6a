/*
 * Builds, copies, writes and parses the per-layer VUI extension, on two levels: functions for one
 * layer's entry, and functions for the list that call them entry by entry. The list stores its
 * count minus one, so loops run up to and including that number, and the count is checked against
 * the fixed array before it is used as a loop bound in assigning, writing and reading. Writer and
 * reader must keep the same field order. A 0 from the entry reader ends the list reader with 0 as
 * well.
 */
#include "Kel/Video/H264/Codec/Common/KelH264VuiParamsExt.h"

#include "Kel/Video/H264/Common/KelH264Syntax.h"

KelH264VuiParamsExtLyr *KelH264VuiParamsExtLyrConstruct(KelH264VuiParamsExtLyr *e) {
    if (e != nullptr) {
        *e = KelH264VuiParamsExtLyr{};
    }
    return e;
}

// Works on raw memory, as the assignment replaces the entire entry.
KelH264VuiParamsExtLyr *KelH264VuiParamsExtLyrConstructCopy(KelH264VuiParamsExtLyr *e,
                                                            const KelH264VuiParamsExtLyr *other) {
    return KelH264VuiParamsExtLyrAssign(e, other);
}

KelH264VuiParamsExtLyr *KelH264VuiParamsExtLyrAssign(KelH264VuiParamsExtLyr *e, const KelH264VuiParamsExtLyr *other) {
    if (e == nullptr || other == nullptr) {
        return nullptr;
    }
    *e = *other;
    return e;
}

// The three ids take 3 + 4 + 3 = 10 bits and the four unconditional flags 4 more, so the shortest
// entry is 14 bits. Timing adds 32 + 32 + 1 = 65, giving 79.
KelUint KelH264VuiParamsExtLyrPut(const KelH264VuiParamsExtLyr *e, KelBitstream *bs) {
    KelUint bits = KelPutBits(bs, e->vui_ext_dependency_id, 3);
    bits += KelPutBits(bs, e->vui_ext_quality_id, 4);
    bits += KelPutBits(bs, e->vui_ext_temporal_id, 3);
    bits += KelPutBits(bs, e->vui_ext_timing_info_present_flag, 1);
    if (e->vui_ext_timing_info_present_flag) {
        bits += KelPutBits(bs, e->vui_ext_num_units_in_tick, 32);
        bits += KelPutBits(bs, e->vui_ext_time_scale, 32);
        bits += KelPutBits(bs, e->vui_ext_fixed_frame_rate_flag, 1);
    }
    bits += KelPutBits(bs, e->vui_ext_nal_hrd_parameters_present_flag, 1);
    if (e->vui_ext_nal_hrd_parameters_present_flag) {
        bits += KelH264HrdParamsPut(&e->nalHrd, bs);
    }
    bits += KelPutBits(bs, e->vui_ext_vcl_hrd_parameters_present_flag, 1);
    if (e->vui_ext_vcl_hrd_parameters_present_flag) {
        bits += KelH264HrdParamsPut(&e->vclHrd, bs);
    }
    // Present only when at least one HRD part is; the reader repeats this condition.
    if (e->vui_ext_nal_hrd_parameters_present_flag || e->vui_ext_vcl_hrd_parameters_present_flag) {
        bits += KelPutBits(bs, e->vui_ext_low_delay_hrd_flag, 1);
    }
    bits += KelPutBits(bs, e->vui_ext_pic_struct_present_flag, 1);
    return bits;
}

// Leaves fields behind a cleared flag as they were, so the caller has to clear the entry first if
// old values matter.
KelUint KelH264VuiParamsExtLyrGet(KelH264VuiParamsExtLyr *e, KelBitstream *bs) {
    const KelSizeT start = bs->bitPosition;
    e->vui_ext_dependency_id = static_cast<KelUint8>(KelGetBits(bs, 3));
    e->vui_ext_quality_id = static_cast<KelUint8>(KelGetBits(bs, 4));
    e->vui_ext_temporal_id = static_cast<KelUint8>(KelGetBits(bs, 3));
    e->vui_ext_timing_info_present_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    if (e->vui_ext_timing_info_present_flag) {
        e->vui_ext_num_units_in_tick = KelGetBits(bs, 32);
        e->vui_ext_time_scale = KelGetBits(bs, 32);
        e->vui_ext_fixed_frame_rate_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    }
    e->vui_ext_nal_hrd_parameters_present_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    if (e->vui_ext_nal_hrd_parameters_present_flag && KelH264HrdParamsGet(&e->nalHrd, bs) == 0) {
        return 0;
    }
    e->vui_ext_vcl_hrd_parameters_present_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    if (e->vui_ext_vcl_hrd_parameters_present_flag && KelH264HrdParamsGet(&e->vclHrd, bs) == 0) {
        return 0;
    }
    if (e->vui_ext_nal_hrd_parameters_present_flag || e->vui_ext_vcl_hrd_parameters_present_flag) {
        e->vui_ext_low_delay_hrd_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    }
    e->vui_ext_pic_struct_present_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    // One test after the last field covers the fixed-width reads above.
    if (KelH264PastEnd_(bs)) {
        return 0;
    }
    return static_cast<KelUint>(bs->bitPosition - start);
}

KelH264VuiParamsExt *KelH264VuiParamsExtConstruct(KelH264VuiParamsExt *ext) {
    if (ext != nullptr) {
        *ext = KelH264VuiParamsExt{};
    }
    return ext;
}

// Copies the full array, unused entries included, and does not look at the count, unlike
// KelH264VuiParamsExtAssign.
KelH264VuiParamsExt *KelH264VuiParamsExtConstructCopy(KelH264VuiParamsExt *ext, const KelH264VuiParamsExt *other) {
    if (ext == nullptr || other == nullptr) {
        return nullptr;
    }
    *ext = *other;
    return ext;
}

KelH264VuiParamsExt *KelH264VuiParamsExtAssign(KelH264VuiParamsExt *ext, const KelH264VuiParamsExt *other) {
    // The count is checked before anything is written, because the loop below uses it to index
    // both arrays.
    if (ext == nullptr || other == nullptr || other->vui_ext_num_entries_minus1 >= kelH264MaxVuiExtEntries) {
        return nullptr;
    }
    ext->vui_ext_num_entries_minus1 = other->vui_ext_num_entries_minus1;
    // Inclusive bound: a stored 2 means entries 0, 1 and 2. Entries of the target beyond that keep
    // their old contents.
    for (KelUint i = 0; i <= other->vui_ext_num_entries_minus1; ++i) {
        ext->entries[i] = other->entries[i];
    }
    return ext;
}

KelUint KelH264VuiParamsExtPut(const KelH264VuiParamsExt *ext, KelBitstream *bs) {
    if (ext->vui_ext_num_entries_minus1 >= kelH264MaxVuiExtEntries) {
        return 0;
    }
    KelUint bits = KelPutUe16(bs, ext->vui_ext_num_entries_minus1);
    for (KelUint i = 0; i <= ext->vui_ext_num_entries_minus1; ++i) {
        bits += KelH264VuiParamsExtLyrPut(&ext->entries[i], bs);
    }
    return bits;
}

KelUint KelH264VuiParamsExtGet(KelH264VuiParamsExt *ext, KelBitstream *bs) {
    const KelSizeT start = bs->bitPosition;
    KelBool ok = true;
    // The limit is 23, the stored form of 24 entries, so the loop below stays inside the array.
    const KelUint32 n = KelH264ReadUeMax_(bs, kelH264MaxVuiExtEntries - 1, &ok);
    if (!ok) {
        return 0;
    }
    // Stored before the entries are read: if a later entry is refused, the count already covers
    // entries that were not filled, so the record must be dropped on 0.
    ext->vui_ext_num_entries_minus1 = static_cast<KelUint16>(n);
    for (KelUint i = 0; i <= n; ++i) {
        // Cleared first because the entry reader skips absent fields; values from an earlier parse
        // would otherwise remain in them.
        KelH264VuiParamsExtLyrConstruct(&ext->entries[i]);
        if (KelH264VuiParamsExtLyrGet(&ext->entries[i], bs) == 0) {
            return 0;
        }
    }
    return static_cast<KelUint>(bs->bitPosition - start);
}
