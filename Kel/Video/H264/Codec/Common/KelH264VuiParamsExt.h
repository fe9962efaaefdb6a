// The per-layer VUI extension of a subset sequence parameter set
// (svc_vui_parameters_extension): up to 24 entries, each with timing and HRD
// parameters for one layer (dependency, quality and temporal id). The entries
// live in the record itself, so a parameter-set record needs no allocator.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264VUIPARAMSEXT_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264VUIPARAMSEXT_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelH264HrdParams.h"

inline constexpr KelUint kelH264MaxVuiExtEntries = 24;

struct KelH264VuiParamsExtLyr {
    KelUint8 vui_ext_dependency_id;  // 3 bits
    KelUint8 vui_ext_quality_id;     // 4 bits
    KelUint8 vui_ext_temporal_id;    // 3 bits
    KelUint8 vui_ext_timing_info_present_flag;
    KelUint32 vui_ext_num_units_in_tick;
    KelUint32 vui_ext_time_scale;
    KelUint8 vui_ext_fixed_frame_rate_flag;
    KelUint8 vui_ext_nal_hrd_parameters_present_flag;
    KelUint8 vui_ext_vcl_hrd_parameters_present_flag;
    KelUint8 vui_ext_low_delay_hrd_flag;
    KelUint8 vui_ext_pic_struct_present_flag;
    KelH264HrdParams nalHrd;
    KelH264HrdParams vclHrd;
};

KelH264VuiParamsExtLyr *KelH264VuiParamsExtLyrConstruct(KelH264VuiParamsExtLyr *e);
KelH264VuiParamsExtLyr *KelH264VuiParamsExtLyrConstructCopy(KelH264VuiParamsExtLyr *e,
                                                            const KelH264VuiParamsExtLyr *other);
KelH264VuiParamsExtLyr *KelH264VuiParamsExtLyrAssign(KelH264VuiParamsExtLyr *e, const KelH264VuiParamsExtLyr *other);
inline void KelH264VuiParamsExtLyrDestruct(KelH264VuiParamsExtLyr *) {}
// Writes one entry; returns the bits written.
KelUint KelH264VuiParamsExtLyrPut(const KelH264VuiParamsExtLyr *e, KelBitstream *bs);
// Reads one entry; returns the bits read, or 0 when an HRD part is refused, a
// code is broken or the data ends early.
KelUint KelH264VuiParamsExtLyrGet(KelH264VuiParamsExtLyr *e, KelBitstream *bs);

struct KelH264VuiParamsExt {
    KelUint16 vui_ext_num_entries_minus1;  // 0..23
    KelH264VuiParamsExtLyr entries[kelH264MaxVuiExtEntries];
};

// An empty extension (one entry, all zero).
KelH264VuiParamsExt *KelH264VuiParamsExtConstruct(KelH264VuiParamsExt *ext);
KelH264VuiParamsExt *KelH264VuiParamsExtConstructCopy(KelH264VuiParamsExt *ext, const KelH264VuiParamsExt *other);
// Copies the count and the entries in use; null (nothing changed) for a null
// record or a source whose count is out of range.
KelH264VuiParamsExt *KelH264VuiParamsExtAssign(KelH264VuiParamsExt *ext, const KelH264VuiParamsExt *other);
inline void KelH264VuiParamsExtDestruct(KelH264VuiParamsExt *) {}

// Writes vui_ext_num_entries_minus1 and the entries in use; 0 (nothing
// written) when the count is above 23.
KelUint KelH264VuiParamsExtPut(const KelH264VuiParamsExt *ext, KelBitstream *bs);
// Reads the extension; returns the bits read, or 0 for more than 24 entries,
// a refused entry, a broken code or data that ends early.
KelUint KelH264VuiParamsExtGet(KelH264VuiParamsExt *ext, KelBitstream *bs);

#endif
