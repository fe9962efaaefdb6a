/*
 * Sets up, copies, writes and parses a set of HRD parameters. Put and Get walk the same fields in
 * the same order and widths, so a change to one needs the same change in the other. Both return a
 * number of bits.
 */
#include "Kel/Video/H264/Codec/Common/KelH264HrdParams.h"

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"

KelH264HrdParams *KelH264HrdParamsConstruct(KelH264HrdParams *hrd) {
    if (hrd != nullptr) {
        *hrd = KelH264HrdParams{};
    }
    return hrd;
}

KelH264HrdParams *KelH264HrdParamsConstructCopy(KelH264HrdParams *hrd, const KelH264HrdParams *other) {
    return KelH264HrdParamsAssign(hrd, other);
}

KelH264HrdParams *KelH264HrdParamsAssign(KelH264HrdParams *hrd, const KelH264HrdParams *other) {
    // With either pointer null, nothing is written and the result is null;
    // KelH264HrdParamsConstructCopy behaves the same way.
    if (hrd == nullptr || other == nullptr) {
        return nullptr;
    }
    *hrd = *other;
    return hrd;
}

KelUint KelH264HrdParamsPut(const KelH264HrdParams *hrd, KelBitstream *bs) {
    // The value is the last index of the loop below, not a count: 0 still writes one entry.
    KEL_ASSERT(hrd->cpb_cnt_minus1 < kelH264MaxCpbCount);
    KelUint bits = KelPutUe8(bs, hrd->cpb_cnt_minus1);
    bits += KelPutBits(bs, hrd->bit_rate_scale, 4);
    bits += KelPutBits(bs, hrd->cpb_size_scale, 4);
    for (KelUint i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
        bits += KelPutUe32(bs, hrd->bit_rate_value_minus1[i]);
        bits += KelPutUe32(bs, hrd->cpb_size_value_minus1[i]);
        bits += KelPutBits(bs, hrd->cbr_flag[i], 1);
    }
    // These four fields always take 20 bits. With one entry and all values 0 the total is 1 + 8 +
    // 3 + 20 = 32.
    bits += KelPutBits(bs, hrd->initial_cpb_removal_delay_length_minus1, 5);
    bits += KelPutBits(bs, hrd->cpb_removal_delay_length_minus1, 5);
    bits += KelPutBits(bs, hrd->dpb_output_delay_length_minus1, 5);
    bits += KelPutBits(bs, hrd->time_offset_length, 5);
    return bits;
}

KelUint KelH264HrdParamsGet(KelH264HrdParams *hrd, KelBitstream *bs) {
    const KelSizeT start = bs->bitPosition;
    KelBool ok = true;
    // The range is checked before the count is stored or used as an index; on failure hrd is still
    // untouched.
    const KelUint32 count = KelH264ReadUeMax_(bs, kelH264MaxCpbCount - 1, &ok);
    if (!ok) {
        return 0;
    }
    hrd->cpb_cnt_minus1 = static_cast<KelUint8>(count);
    hrd->bit_rate_scale = static_cast<KelUint8>(KelGetBits(bs, 4));
    hrd->cpb_size_scale = static_cast<KelUint8>(KelGetBits(bs, 4));
    // Stops early on a bad code or the end of the data, leaving the remaining entries as they
    // were.
    for (KelUint i = 0; i <= count && ok && !KelH264PastEnd_(bs); ++i) {
        hrd->bit_rate_value_minus1[i] = KelH264ReadUe_(bs, &ok);
        hrd->cpb_size_value_minus1[i] = KelH264ReadUe_(bs, &ok);
        hrd->cbr_flag[i] = static_cast<KelUint8>(KelGetBits(bs, 1));
    }
    hrd->initial_cpb_removal_delay_length_minus1 = static_cast<KelUint8>(KelGetBits(bs, 5));
    hrd->cpb_removal_delay_length_minus1 = static_cast<KelUint8>(KelGetBits(bs, 5));
    hrd->dpb_output_delay_length_minus1 = static_cast<KelUint8>(KelGetBits(bs, 5));
    hrd->time_offset_length = static_cast<KelUint8>(KelGetBits(bs, 5));
    // One check covers all reads above, so hrd may be partly overwritten when 0 is returned. A
    // successful parse consumes bits, so 0 always means failure.
    if (!ok || KelH264PastEnd_(bs)) {
        return 0;
    }
    return static_cast<KelUint>(bs->bitPosition - start);
}
