// Hypothetical reference decoder parameters (hrd_parameters of the VUI and of
// the SVC VUI extension): a plain record with its writer and reader.
#ifndef KEL_VIDEO_H264_CODEC_COMMON_KELH264HRDPARAMS_H
#define KEL_VIDEO_H264_CODEC_COMMON_KELH264HRDPARAMS_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint kelH264MaxCpbCount = 32;

struct KelH264HrdParams {
    KelUint8 cpb_cnt_minus1;  // 0..31
    KelUint8 bit_rate_scale;  // 4 bits
    KelUint8 cpb_size_scale;  // 4 bits
    KelUint32 bit_rate_value_minus1[kelH264MaxCpbCount];
    KelUint32 cpb_size_value_minus1[kelH264MaxCpbCount];
    KelUint8 cbr_flag[kelH264MaxCpbCount];
    KelUint8 initial_cpb_removal_delay_length_minus1;  // 5 bits
    KelUint8 cpb_removal_delay_length_minus1;          // 5 bits
    KelUint8 dpb_output_delay_length_minus1;           // 5 bits
    KelUint8 time_offset_length;                       // 5 bits
};

KelH264HrdParams *KelH264HrdParamsConstruct(KelH264HrdParams *hrd);
KelH264HrdParams *KelH264HrdParamsConstructCopy(KelH264HrdParams *hrd, const KelH264HrdParams *other);
KelH264HrdParams *KelH264HrdParamsAssign(KelH264HrdParams *hrd, const KelH264HrdParams *other);
inline void KelH264HrdParamsDestruct(KelH264HrdParams *) {}

// Writes the record (cpb_cnt_minus1 must be at most 31); returns the bits written.
KelUint KelH264HrdParamsPut(const KelH264HrdParams *hrd, KelBitstream *bs);
// Reads the parameters; returns the bits read, or 0 when refused: a
// cpb_cnt_minus1 above 31, a broken Exp-Golomb code or data that ends early.
KelUint KelH264HrdParamsGet(KelH264HrdParams *hrd, KelBitstream *bs);

#endif
