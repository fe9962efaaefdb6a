// A scalable H.264 encoder session on libopenh264's API, the anchor our own
// encoder is measured against: 1 to 3 spatial layers (each twice the size of
// the one below; the input is the top layer's), CAVLC or CABAC, a fixed QP or
// a total bit rate split over the layers by weights, and 1 or more threads.
// Used by the kel_openh264_encode tool and the encoder's benchmarks.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <vector>

namespace kelopenh264 {

struct SvcSettings {
    int width = 0, height = 0;  // the top layer's size
    int layers = 1;             // spatial layers, 1 to 3
    int threads = 1;
    bool cabac = false;
    int qp = 28;                  // used when kbps is 0 (rate control off)
    int kbps = 0;                 // total bit rate over all layers; 0: fixed QP
    int weights[3] = {1, 1, 1};   // each layer's share of kbps, bottom first
    float fps = 30;
    // libopenh264's own analysis of the source: background detection (static
    // areas coded as skips) and adaptive quantisation.
    bool analysis = true;
    // libopenh264's own denoiser (off by default, as in its camera settings).
    bool denoise = false;
    // Temporal layers (1 to 4, a dyadic hierarchy); units above the kept
    // ones are coded but left out of the output, as a router thins a stream.
    int temporalLayers = 1;
    int keptTemporalLayers = 4;
    int refFrames = 1;
};

class SvcEncoder {
public:
    SvcEncoder() = default;
    SvcEncoder(const SvcEncoder &) = delete;
    SvcEncoder &operator=(const SvcEncoder &) = delete;
    ~SvcEncoder() { Close(); }

    // False when libopenh264 refuses the settings.
    bool Open(const SvcSettings &s) {
        Close();
        if (s.layers < 1 || s.layers > 3 || WelsCreateSVCEncoder(&enc_) != 0 || !enc_) return false;
        SEncParamExt p;
        enc_->GetDefaultParams(&p);
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = s.width;
        p.iPicHeight = s.height;
        p.fMaxFrameRate = s.fps;
        p.iRCMode = s.kbps > 0 ? RC_BITRATE_MODE : RC_OFF_MODE;
        p.iTargetBitrate = s.kbps > 0 ? s.kbps * 1000 : 0;
        p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
        p.uiIntraPeriod = 0;  // one IDR at the start, like a call without losses
        p.iTemporalLayerNum = s.temporalLayers;
        p.iSpatialLayerNum = s.layers;
        p.iEntropyCodingModeFlag = s.cabac ? 1 : 0;
        p.iMultipleThreadIdc = s.threads;
        p.bEnableFrameSkip = false;
        p.bEnableDenoise = s.denoise;
        p.bEnableBackgroundDetection = s.analysis;
        p.bEnableAdaptiveQuant = s.analysis;
        p.iNumRefFrame = s.refFrames;
        int weightSum = 0;
        for (int i = 0; i < s.layers; ++i) weightSum += s.weights[i] > 0 ? s.weights[i] : 0;
        for (int i = 0; i < s.layers; ++i) {
            SSpatialLayerConfig &l = p.sSpatialLayers[i];
            const int shift = s.layers - 1 - i;
            l.iVideoWidth = s.width >> shift;
            l.iVideoHeight = s.height >> shift;
            l.fFrameRate = s.fps;
            l.iDLayerQp = s.qp;
            l.iSpatialBitrate = s.kbps > 0 && weightSum > 0
                                    ? static_cast<int>(static_cast<int64_t>(s.kbps) * 1000 * s.weights[i] / weightSum)
                                    : 0;
            l.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
            l.uiProfileIdc = s.cabac ? (i == 0 ? PRO_MAIN : PRO_SCALABLE_HIGH) : (i == 0 ? PRO_BASELINE : PRO_SCALABLE_BASELINE);
            l.sSliceArgument.uiSliceMode = s.threads > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
            l.sSliceArgument.uiSliceNum = s.threads > 1 ? static_cast<unsigned>(s.threads) : 1;
        }
        if (enc_->InitializeExt(&p) != 0) {
            Close();
            return false;
        }
        int format = videoFormatI420;
        enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        width_ = s.width;
        height_ = s.height;
        keptTemporalLayers_ = s.keptTemporalLayers;
        return true;
    }

    // Codes one I420 picture of the top layer's size; appends the Annex B
    // units to out when given. Returns the picture's bytes, -1 on failure.
    long Encode(const uint8_t *y, const uint8_t *u, const uint8_t *v, int pitchY, int pitchC,
                std::vector<uint8_t> *out = nullptr) {
        if (!enc_) return -1;
        SSourcePicture pic{};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = width_;
        pic.iPicHeight = height_;
        pic.iStride[0] = pitchY;
        pic.iStride[1] = pic.iStride[2] = pitchC;
        pic.pData[0] = const_cast<uint8_t *>(y);
        pic.pData[1] = const_cast<uint8_t *>(u);
        pic.pData[2] = const_cast<uint8_t *>(v);
        pic.uiTimeStamp = timestamp_ += 33;
        SFrameBSInfo info{};
        if (enc_->EncodeFrame(&pic, &info) != cmResultSuccess) return -1;
        long bytes = 0;
        for (int i = 0; i < info.iLayerNum; ++i) {
            const SLayerBSInfo &l = info.sLayerInfo[i];
            long layerBytes = 0;
            for (int n = 0; n < l.iNalCount; ++n) layerBytes += l.pNalLengthInByte[n];
            if (out && l.uiTemporalId < keptTemporalLayers_) out->insert(out->end(), l.pBsBuf, l.pBsBuf + layerBytes);
            bytes += layerBytes;
        }
        return bytes;
    }

    void Close() {
        if (!enc_) return;
        enc_->Uninitialize();
        WelsDestroySVCEncoder(enc_);
        enc_ = nullptr;
    }

private:
    ISVCEncoder *enc_ = nullptr;
    int width_ = 0, height_ = 0;
    int keptTemporalLayers_ = 4;
    long long timestamp_ = 0;
};

}  // namespace kelopenh264
