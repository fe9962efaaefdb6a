// The scalability information SEI message (payload type 24, scalability_info):
// every layer of a scalable stream with its layer id, dependency (spatial),
// quality and temporal ids, frame rate, frame size, dependencies and
// parameter sets. The encoder fills one record and writes it with the
// parameter sets; the decoder and the RTP payload read it and build the layer
// tables from it.
#ifndef KEL_VIDEO_H264_COMMON_KELH264SVCSCALABILITYINFOSEI_H
#define KEL_VIDEO_H264_COMMON_KELH264SVCSCALABILITYINFOSEI_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint kelH264SseiMaxLayers = 24;
inline constexpr KelUint kelH264SseiMaxDepLayers = 24;
inline constexpr KelUint kelH264SseiMaxSpsIds = 32;
inline constexpr KelUint kelH264SseiMaxPpsIds = 256;
inline constexpr KelUint kelH264SseiMaxUriBytes = 100;

struct KelH264SvcScalabilityInfoSeiLyrCfg {
    KelUint16 layer_id;
    KelUint8 priority_id;  // 6 bits
    KelUint8 discardable_flag;
    KelUint8 temporal_id;    // 3 bits
    KelUint8 dependency_id;  // 3 bits
    KelUint8 quality_id;     // 4 bits
    KelUint8 sub_pic_layer_flag;
    KelUint8 sub_region_layer_flag;
    KelUint8 iroi_division_info_present_flag;
    KelUint8 profile_level_info_present_flag;
    KelUint8 bitrate_info_present_flag;
    KelUint8 frm_rate_info_present_flag;
    KelUint8 frm_size_info_present_flag;
    KelUint8 layer_dependency_info_present_flag;
    KelUint8 parameter_sets_info_present_flag;
    KelUint8 bitstream_restriction_info_present_flag;
    KelUint8 exact_inter_layer_pred_flag;
    KelUint8 exact_sample_value_match_flag;
    KelUint8 layer_conversion_flag;
    KelUint8 layer_output_flag;
    KelUint8 layer_profile_level_idc;  // the last 8 bits (level_idc) of the 24-bit element
    KelUint16 avg_bitrate;
    KelUint16 max_bitrate_layer;
    KelUint16 max_bitrate_layer_representation;
    KelUint16 max_bitrate_calc_window;
    KelUint8 constant_frm_rate_idc;  // 2 bits
    KelUint16 avg_frm_rate;          // frames per 256 seconds
    KelUint16 frm_width_in_mbs_minus1;
    KelUint16 frm_height_in_mbs_minus1;
    KelUint16 base_region_layer_id;
    KelUint8 dynamic_rect_flag;
    KelUint16 horizontal_offset;
    KelUint16 vertical_offset;
    KelUint16 region_width;
    KelUint16 region_height;
    KelUint16 roi_id;
    KelUint8 iroi_grid_flag;
    KelUint16 grid_width_in_mbs_minus1;
    KelUint16 grid_height_in_mbs_minus1;
    KelUint16 num_rois_minus1;  // only 0 is supported
    KelUint16 first_mb_in_roi;
    KelUint16 roi_width_in_mbs_minus1;
    KelUint16 roi_height_in_mbs_minus1;
    KelUint16 num_directly_dependent_layers;  // 0..24
    KelUint16 directly_dependent_layer_id_delta_minus1[kelH264SseiMaxDepLayers];
    KelUint16 depLyrId[kelH264SseiMaxDepLayers];  // derived: the layer ids this layer depends on
    KelUint16 layer_dependency_info_src_layer_id_delta;
    KelUint16 num_seq_parameter_sets;  // 0..31, followed by that many ids plus one
    KelUint16 seq_parameter_set_id_delta[kelH264SseiMaxSpsIds];
    KelUint16 num_subset_seq_parameter_sets;  // 0..31, followed by that many ids plus one
    KelUint16 subset_seq_parameter_set_id_delta[kelH264SseiMaxSpsIds];
    KelUint16 num_pic_parameter_sets_minus1;  // 0..255
    KelUint16 pic_parameter_set_id_delta[kelH264SseiMaxPpsIds];
    KelUint16 parameter_sets_info_src_layer_id_delta;
    KelUint8 motion_vectors_over_pic_boundaries_flag;
    KelUint16 max_bytes_per_pic_denom;
    KelUint16 max_bits_per_mb_denom;
    KelUint16 log2_max_mv_length_horizontal;
    KelUint16 log2_max_mv_length_vertical;
    KelUint16 max_num_reorder_frames;
    KelUint16 max_dec_frame_buffering;
    KelUint16 conversion_type_idc;
    KelUint8 rewriting_info_flag[2];
    KelUint16 rewriting_profile_level_idc[2];  // the last 16 bits of the 24-bit element
    KelUint16 rewriting_avg_bitrate[2];
    KelUint16 rewriting_max_bitrate[2];
};

struct KelH264SvcScalabilityInfoSei {
    KelAllocator *alloc;  // source of the layer records
    KelUint8 temporal_id_nesting_flag;
    KelUint8 priority_layer_info_present_flag;
    KelUint8 priority_id_setting_flag;
    KelUint16 num_layers_minus1;  // 0..23
    KelH264SvcScalabilityInfoSeiLyrCfg *lyrCfg[kelH264SseiMaxLayers];  // 0 .. numLyrCfgAllocated - 1 owned
    KelUint16 pr_num_dId_minus1;  // 0..2
    KelUint8 pr_dependency_id[3];
    KelUint16 pr_num_minus1[3];  // 0..1
    KelUint16 pr_id[3][2];
    KelUint32 pr_profile_level_idc[3][2];  // 24 bits
    KelUint16 pr_avg_bitrate[3][2];
    KelUint16 pr_max_bitrate[3][2];
    char priority_id_setting_uri[kelH264SseiMaxUriBytes];  // zero-terminated
    KelUint16 numLyrCfgAllocated;  // kept allocated and reused when the layer count shrinks
};

// ---- Layer records ----

KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiLyrCfgConstruct(KelH264SvcScalabilityInfoSeiLyrCfg *l,
                                                                                KelUint16 layerId, KelUint8 tId,
                                                                                KelUint8 dId, KelUint8 qId);
KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiLyrCfgConstructCopy(
    KelH264SvcScalabilityInfoSeiLyrCfg *l, const KelH264SvcScalabilityInfoSeiLyrCfg *other);
KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiLyrCfgAssign(
    KelH264SvcScalabilityInfoSeiLyrCfg *l, const KelH264SvcScalabilityInfoSeiLyrCfg *other);
inline void KelH264SvcScalabilityInfoSeiLyrCfgDestruct(KelH264SvcScalabilityInfoSeiLyrCfg *) {}

// Getters answer 255 (0 for the sizes, null for the list) for a null record.
KelUint16 KelH264SvcScalabilityInfoSeiLyrCfgGetLyrId(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelUint8 KelH264SvcScalabilityInfoSeiLyrCfgGetTId(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelUint8 KelH264SvcScalabilityInfoSeiLyrCfgGetDId(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelUint8 KelH264SvcScalabilityInfoSeiLyrCfgGetQId(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelUint16 KelH264SvcScalabilityInfoSeiLyrCfgGetNumDepLyrs(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
const KelUint16 *KelH264SvcScalabilityInfoSeiLyrCfgGetDepLyrId(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelUint KelH264SvcScalabilityInfoSeiLyrCfgGetFrmWidthInMbs(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelUint KelH264SvcScalabilityInfoSeiLyrCfgGetFrmHeightInMbs(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelUint16 KelH264SvcScalabilityInfoSeiLyrCfgGetSpsId(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelUint16 KelH264SvcScalabilityInfoSeiLyrCfgGetPpsId(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelBool KelH264SvcScalabilityInfoSeiLyrCfgIsFrmRateInfoPresent(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
double KelH264SvcScalabilityInfoSeiLyrCfgGetAvgFrmRate(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelBool KelH264SvcScalabilityInfoSeiLyrCfgIsLyrDepInfoPresent(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelBool KelH264SvcScalabilityInfoSeiLyrCfgIsFrmSizeInfoPresent(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
KelBool KelH264SvcScalabilityInfoSeiLyrCfgIsParamSetInfoPresent(const KelH264SvcScalabilityInfoSeiLyrCfg *l);
// Setters do nothing for a null record.
void KelH264SvcScalabilityInfoSeiLyrCfgSetLyrId(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint16 id);
void KelH264SvcScalabilityInfoSeiLyrCfgSetTId(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint8 id);
void KelH264SvcScalabilityInfoSeiLyrCfgSetDId(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint8 id);
void KelH264SvcScalabilityInfoSeiLyrCfgSetQId(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint8 id);

// ---- The message ----

// count layer records (1..24); record i has layer id i, temporal id i mod 8,
// dependency id (i / 8) mod 8, quality id (i / 64) mod 16. Null for a null
// record, a count of 0 or above 24, or when memory runs out.
KelH264SvcScalabilityInfoSei *KelH264SvcScalabilityInfoSeiConstruct(KelH264SvcScalabilityInfoSei *s, KelUint count,
                                                                    KelAllocator *allocator);
KelH264SvcScalabilityInfoSei *KelH264SvcScalabilityInfoSeiConstructCopy(KelH264SvcScalabilityInfoSei *s,
                                                                        const KelH264SvcScalabilityInfoSei *other);
KelH264SvcScalabilityInfoSei *KelH264SvcScalabilityInfoSeiAssign(KelH264SvcScalabilityInfoSei *s,
                                                                 const KelH264SvcScalabilityInfoSei *other);
void KelH264SvcScalabilityInfoSeiDestruct(KelH264SvcScalabilityInfoSei *s);

KelUint KelH264SvcScalabilityInfoSeiGetNumLyrs(const KelH264SvcScalabilityInfoSei *s);
// False for a null record or a count of 0, above 24 or above the layer records allocated.
KelBool KelH264SvcScalabilityInfoSeiSetNumLyrs(KelH264SvcScalabilityInfoSei *s, KelUint count);
KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfg(KelH264SvcScalabilityInfoSei *s, KelUint index);
const KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgConst(const KelH264SvcScalabilityInfoSei *s,
                                                                                     KelUint index);
KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgByLyrId(KelH264SvcScalabilityInfoSei *s,
                                                                                 KelUint16 layerId);
const KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgByLyrIdConst(
    const KelH264SvcScalabilityInfoSei *s, KelUint16 layerId);
KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgByTDQ(KelH264SvcScalabilityInfoSei *s,
                                                                               KelUint8 tId, KelUint8 dId, KelUint8 qId);
const KelH264SvcScalabilityInfoSeiLyrCfg *KelH264SvcScalabilityInfoSeiGetLyrCfgByTDQConst(
    const KelH264SvcScalabilityInfoSei *s, KelUint8 tId, KelUint8 dId, KelUint8 qId);

// Called right after the payload type byte: writes payloadSize (0xFF-extended)
// and the payload; returns the bits written, size bytes included, or 0 when
// the record cannot be written (a region list other than one region, a URI
// without a zero in its first 100 bytes, a count beyond the record's lists,
// an unaligned bitstream or a buffer too small).
KelUint KelH264SvcScalabilityInfoSeiSetRbsp(KelBitstream *bs, const KelH264SvcScalabilityInfoSei *s);
// Reads a payload (the bitstream ends with it) into the record; returns the
// bits consumed or 0 when refused. Layer records are allocated as needed and
// kept; fields a message does not carry keep their earlier values.
KelUint KelH264SvcScalabilityInfoSeiGetRbsp(KelH264SvcScalabilityInfoSei *s, KelBitstream *bs);

#endif
