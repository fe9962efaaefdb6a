// The SEI NAL units the encoder offers its caller: the codec version (user
// data unregistered), the scalability information of the layers it codes,
// and the layers-not-present message. One message per NAL unit, written on
// request into the caller's buffer.
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Video/Common/KelVideoCommon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncCabac.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"
#include "Kel/Video/H264/Common/KelH264UserDataUnregisteredSei.h"

namespace {

constexpr KelInt32 kNullEncoder = 5;
constexpr KelInt32 kTooSmall = 11;
constexpr KelInt32 kInvalidSei = 49;
constexpr KelUint8 kVersionUuid[16] = {'T', 'a', 'l', 'v', 'o', 'C', 'o', 'd',
                                       'e', 'c', 'V', 'e', 'r', 'N', 'u', 'm'};

// Temporal levels a layer coded in temporal mode tMode announces.
KelUint32 TemporalLevels(KelUint32 tMode) { return tMode <= 1 ? 1 : tMode == 2 ? 3 : 4; }

// Layer ids pack dependency, quality and temporal id (3, 4 and 3 bits).
KelUint16 LayerId(KelUint32 dId, KelUint32 qId, KelUint32 t) { return static_cast<KelUint16>(128 * dId + 8 * qId + t); }

// Frames per 256 seconds of temporal level t of nT levels.
KelUint16 AvgFrameRate(KelUint32 fps, KelUint32 t, KelUint32 nT) {
    KelUint32 r = 256 * fps;
    if (t == 0) r = 256 * fps / nT;
    else if (t == 1 && nT == 4) r = 256 * fps / 4;
    else if (t == 2) r = 512 * fps / nT;
    return static_cast<KelUint16>(r);
}

void AddDependency(KelH264SvcScalabilityInfoSeiLyrCfg *l, KelUint16 onLayerId) {
    const KelUint16 k = l->num_directly_dependent_layers++;
    l->directly_dependent_layer_id_delta_minus1[k] = static_cast<KelUint16>(l->layer_id - 1 - onLayerId);
    l->depLyrId[k] = onLayerId;
}

// One entry per SQ layer and temporal level, from the base up; false when
// the encoder is not built.
bool FillScalabilityInfo(KelH264Encoder *enc, KelH264SvcScalabilityInfoSei *sei) {
    KelUint32 count = 0;
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) {
        const KelH264EncSLyrData *y = KelH264EncoderGetSLyrData_(enc, i);
        if (!y) return false;
        count += TemporalLevels(y->tMode);
    }
    if (count == 0 || !KelH264SvcScalabilityInfoSeiConstruct(sei, count, enc->allocator)) return false;
    KelUint32 k = 0;
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) {
        const KelH264EncSLyrData *y = KelH264EncoderGetSLyrData_(enc, i);
        const KelH264EncSLyrData *lower = i > 0 ? KelH264EncoderGetSLyrData_(enc, i - 1) : nullptr;
        const KelUint32 nT = TemporalLevels(y->tMode);
        for (KelUint32 t = 0; t < nT; ++t, ++k) {
            KelH264SvcScalabilityInfoSeiLyrCfg *l = sei->lyrCfg[k];
            KelH264SvcScalabilityInfoSeiLyrCfgConstruct(l, LayerId(y->dependencyId, y->qualityId, t),
                                                        static_cast<KelUint8>(t), y->dependencyId, y->qualityId);
            l->frm_rate_info_present_flag = 1;
            l->frm_size_info_present_flag = 1;
            l->layer_dependency_info_present_flag = 1;
            l->parameter_sets_info_present_flag = 1;
            l->avg_frm_rate = AvgFrameRate(enc->fps, t, nT);
            // The same layer's level below, and the layer below at this level.
            if (t > 0) AddDependency(l, LayerId(y->dependencyId, y->qualityId, t - 1));
            if (lower) AddDependency(l, LayerId(lower->dependencyId, lower->qualityId, t));
            l->frm_width_in_mbs_minus1 = static_cast<KelUint16>(y->widthMbs - 1);
            l->frm_height_in_mbs_minus1 = static_cast<KelUint16>(y->heightMbs - 1);
            // One initial SPS, subset SPS and PPS each (the counts are "minus one").
            l->num_seq_parameter_sets = 0;
            l->seq_parameter_set_id_delta[0] = y->sps->seq_parameter_set_id;
            l->num_subset_seq_parameter_sets = 0;
            l->subset_seq_parameter_set_id_delta[0] = y->sps->seq_parameter_set_id;
            l->num_pic_parameter_sets_minus1 = 0;
            l->pic_parameter_set_id_delta[0] = y->pps->pic_parameter_set_id;
        }
    }
    return true;
}

// "<active codec version>:<library version>" as a user data message.
bool FillVersion(KelH264Encoder *enc, KelH264UserDataUnregisteredSei *sei) {
    KelString text;
    if (!KelStringConstructFormatted(&text, enc->allocator, "%d:", static_cast<int>(enc->cfg.activeCodecVersion)))
        return false;
    bool ok = KelVideoCommonGetVersionInfo(&text) != nullptr;
    if (ok) {
        char id[sizeof kVersionUuid + 1] = {};
        std::memcpy(id, kVersionUuid, sizeof kVersionUuid);
        KEL_LOG_DEBUG(KelLogH264EncoderSts, "Putting unregistered SEI message (id %s, value: %s) into bitstream ", id,
                      KelStringGetCStr(&text));
        ok = KelH264UserDataUnregisteredSeiConstruct(sei, kVersionUuid, reinterpret_cast<const KelUint8 *>(text.text),
                                                     text.length, enc->allocator) != nullptr;
    }
    KelStringDestruct(&text);
    return ok;
}

// Start code (with annexB), the NAL unit header, the payload type, then
// `put`, which writes the size and payload; trailing bits and emulation
// prevention. put answers 0 when the message cannot be written.
template <typename Put>
KelInt32 WriteSei(KelH264Encoder *enc, KelUint32 payloadType, KelDataBuffer *buffer, Put put) {
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buffer->start, KelDataBufferGetCapacity(buffer));
    if (enc->cfg.annexB) KelPutStartCode(&bs);
    KelPutNalUnitHeader(&bs, 0, KEL_H264_NAL_SEI);
    KelPutBits(&bs, payloadType, 8);
    if (put(&bs) == 0) return KelEncBitsOverflowed(&bs) ? kTooSmall : kInvalidSei;
    KelPutTrailingBits(&bs);
    if (KelEncBitsOverflowed(&bs) || KelMakeRbsp(&bs) != KEL_H264_STATUS_Success) return kTooSmall;
    KelDataBufferSetLength(buffer, bs.bitPosition / 8);
    return 0;
}

}  // namespace

KelInt32 KelH264EncoderGetSei_(KelH264Encoder *enc, KelUint32 payloadType, KelDataBuffer *buffer) {
    if (!enc) return kNullEncoder;
    if (!buffer) return kTooSmall;
    switch (payloadType) {
        case KEL_H264_SEI_USER_DATA_UNREGISTERED: {
            KelH264UserDataUnregisteredSei sei;
            if (!FillVersion(enc, &sei)) return kInvalidSei;
            const auto put = [&](KelBitstream *bs) { return KelH264UserDataUnregisteredSeiSetRbsp(&sei, bs); };
            const KelInt32 st = WriteSei(enc, payloadType, buffer, put);
            KelH264UserDataUnregisteredSeiDestruct(&sei);
            return st;
        }
        case KEL_H264_SEI_SCALABILITY_INFO: {
            KelH264SvcScalabilityInfoSei sei;
            std::memset(&sei, 0, sizeof sei);
            if (!FillScalabilityInfo(enc, &sei)) {
                if (sei.alloc) KelH264SvcScalabilityInfoSeiDestruct(&sei);
                return kInvalidSei;
            }
            const auto put = [&](KelBitstream *bs) { return KelH264SvcScalabilityInfoSeiSetRbsp(bs, &sei); };
            const KelInt32 st = WriteSei(enc, payloadType, buffer, put);
            KelH264SvcScalabilityInfoSeiDestruct(&sei);
            return st;
        }
        case KEL_H264_SEI_LAYERS_NOT_PRESENT: {
            // The encoder codes every layer it announces: the list is empty.
            KelH264SvcScalabilityInfoLyrsNotPresentSei sei;
            KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&sei, 0, nullptr);
            return WriteSei(enc, payloadType, buffer, [&](KelBitstream *bs) {
                return KelH264SvcScalabilityInfoLyrsNotPresentSeiSetRbsp(bs, &sei);
            });
        }
        default:
            // A message without its size and payload would be malformed.
            return kInvalidSei;
    }
}
