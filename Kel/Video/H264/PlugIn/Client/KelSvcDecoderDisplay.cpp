// Display of completed frames: age limits, fast-forward suppression and the
// layer description attached to each displayed picture.
#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/Common/KelVideoQuality.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Common/KelH264Status.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderFrame.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderConfig.h"
#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoderInternal_.h"

namespace KelSvcDecoderInternal_ {

namespace {

using ulong = unsigned long;

char DisplayLevelChar(const KelSvcDecoder *d) {
    return d->frameIsIntra ? 'I' : static_cast<char>('0' + d->frameTLevel);
}

#define DISPLAY_NOT_FMT "Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: "
#define DISPLAY_ARGS                                                                                               \
    interpolated ? "interpolated " : "", DisplayLevelChar(d), d->sourceId, static_cast<ulong>(timestamp),          \
        static_cast<long long>(now / 1000000000), static_cast<long>(now % 1000000000)

// Hands the picture up; whether it went (the receiver counts what it takes
// as decoded and displayed).
bool DisplayFrame(KelSvcDecoder *d, const KelYuv420Image *image, const KelH264DecodedImageInfo *info,
                  KelBool interpolated, KelUint32 layer, KelUint32 rate, KelTime now) {
    const KelUint32 timestamp = KelH264DecodedImageInfoGetTimestamp(info);
    if (d->serializeBitstreamCallback != nullptr) {
        SerializeDecoderAction(d, kActionFrameDisplayed);
    }
    const KelTime elapsed = KelDecoderGetElapsedTime(&d->baseClass, timestamp);
    KelH264SvcDecoderFrame record;
    KelH264SvcDecoderFrameConstruct(&record, d->activeSLayers, d->frameTLevel,
                                    KelH264DecodedImageInfoGetConcealed(info), d->allocator);
    KelH264SvcDecoderFrameSetMaxLayers(&record, static_cast<KelInt32>(d->numTl0SLayers));
    // The record describes the first 8 temporal-level-0 layers.
    const KelUint32 described = std::min<KelUint32>(d->numTl0SLayers, kelH264SvcDecoderFrameMaxLayers);
    for (KelUint32 i = 0; i < described; ++i) {
        const KelSvcDecoderTl0Layer &tl0 = d->tl0Layers[i];
        KelUint16 left = 0, right = 0, top = 0, bottom = 0;
        KelH264SvcDecoderFrameResolution resolution{tl0.width, tl0.height};
        KelBool precise = false;
        if (i < d->activeSLayers &&
            KelH264DecoderGetSLyrCropOffsets(&d->h264Decoder, i, &left, &right, &top, &bottom) ==
                KEL_H264_STATUS_Success) {
            const KelInt32 width = static_cast<KelInt32>(KelH264DecoderGetSLyrWidth(&d->h264Decoder, i));
            const KelInt32 height = static_cast<KelInt32>(KelH264DecoderGetSLyrHeight(&d->h264Decoder, i));
            resolution = {width - left - right, height - top - bottom};
            precise = true;
            if ((width != tl0.width || height != tl0.height) && width != 0 && height != 0 && tl0.width != 0 &&
                tl0.height != 0) {
                KEL_LOG_WARNING(kelSvcDecoderLogCategory,
                                "Decoder reported source %u layer %d has resolution %d x %d, but SSEI reports "
                                "resolution %d x %d",
                                d->sourceId, i, width, height, tl0.width, tl0.height);
            }
        }
        KelH264SvcDecoderFrameSetLayerResolution(&record, i, &resolution, precise);
        KelH264SvcDecoderFrameSetLayerFps(&record, i, tl0.frameRate);
        KelH264SvcDecoderFrameSetLayerQp(&record, i, KelH264DecodedImageInfoGetQp(info, i));
        if (static_cast<KelInt32>(i) >= d->frameLayersComplete && i < d->activeSLayers) {
            KelH264SvcDecoderFrameSetLayerConceal(&record, i, true);
        }
    }
    KelInt16 sarWidth = 0, sarHeight = 0;
    if (KelH264DecoderVuiGetSampleAspectRatio(&d->h264Decoder, layer, &sarWidth, &sarHeight) !=
            KEL_H264_STATUS_Success ||
        sarWidth == 0 || sarHeight == 0) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory, "Unable to find pixel aspect ratio in Vui, setting to 1x1");
        sarWidth = sarHeight = 1;
    }
    KelVideoFrame frame;
    if (KelVideoFrameConstruct(&frame, image, sarWidth, sarHeight, elapsed,
                               KelDecoderGetNtpTimestamp(&d->baseClass, timestamp), d->allocator) == nullptr) {
        KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Unable to construct video frame");
        return false;
    }
    KelVideoFrameSetCodec(&frame, KelMediaGetCodecMimeType(&d->baseClass.media), &record);
    KelVideoFrameSetInterpolated(&frame, interpolated);
    KelVideoFrameSetQuality(&frame, static_cast<KelInt32>(KelVideoQualityGetH264VideoQuality(
                                        KelH264DecodedImageInfoGetQp(info, layer))));
    const bool handed = KelDecoderFrameReady(&d->baseClass, KelVideoFrameGetBase(&frame));
    KelVideoFrameDestruct(&frame);
    KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                  "Displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: %d "
                  "layers decoded, %d rendered; current display clock rate %lu.",
                  DISPLAY_ARGS, d->frameLayersComplete, d->activeSLayers, static_cast<ulong>(rate));
    return handed;
}

// Whether to show one fetched image; displays it when so.
void DisplayDecide(KelSvcDecoder *d, const KelYuv420Image *image, const KelH264DecodedImageInfo *info,
                   KelBool interpolated, KelUint32 layer, KelTime now) {
    const KelUint32 timestamp = KelH264DecodedImageInfoGetTimestamp(info);
    if (!KelH264DecodedImageInfoGetDisplay(info)) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory, DISPLAY_NOT_FMT "decoded image info has display == false",
                      DISPLAY_ARGS);
        KelDecoderUpdateDecodedFrameRate(&d->baseClass, interpolated);
        return;
    }
    const bool application = d->sourceType == KEL_SOURCETYPE_APPLICATION;
    if (application && d->frameLayersComplete < d->targetSLayers) {
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      DISPLAY_NOT_FMT "application frame has concealment (frame has completed %d layers of %d)",
                      DISPLAY_ARGS, d->frameLayersComplete, d->targetSLayers);
        KelDecoderUpdateDecodedFrameRate(&d->baseClass, interpolated);
        return;
    }
    const KelTime limit = d->sourceType == KEL_SOURCETYPE_VIDEO
                              ? static_cast<KelTime>(kelSvcDecoderConfig.videoDisplayAgeLimit)
                              : static_cast<KelTime>(kelSvcDecoderConfig.applicationDisplayAgeLimit);
    if (limit != KEL_TIME_INFINITE) {
        const KelUint32 samples = static_cast<KelUint32>(limit * static_cast<KelInt64>(d->clockRate) / 1000000000);
        const KelUint32 age = d->latestReceivedTimestamp - timestamp;
        // A frame "after" the newest timestamp has wrapped around the
        // timestamp space without a reset: it is too old to show.
        if (TimestampLess(d->latestReceivedTimestamp, timestamp) || age > samples) {
            KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                          DISPLAY_NOT_FMT "frame is %lu samples older than latest received (%lu vs. %lu), threshold "
                                          "for %s is %lld.%09ld s (%lu samples at %lu samples per sec ).",
                          DISPLAY_ARGS, static_cast<ulong>(age), static_cast<ulong>(timestamp),
                          static_cast<ulong>(d->latestReceivedTimestamp), application ? "application" : "video",
                          static_cast<long long>(limit / 1000000000), static_cast<long>(limit % 1000000000),
                          static_cast<ulong>(samples), static_cast<ulong>(d->clockRate));
            KelDecoderUpdateDecodedFrameRate(&d->baseClass, interpolated);
            return;
        }
    }
    KelUint32 rate = static_cast<KelUint32>(-1);
    if (!interpolated) {
        rate = KelClockRateTrackerGetRate(&d->clockRateTracker, timestamp, now);
        KelClockRateTrackerUpdate(&d->clockRateTracker, timestamp, now);
        if (kelSvcDecoderConfig.fastForwardSuppression) {
            const KelUint32 threshold = kelSvcDecoderConfig.fastForwardThreshold;
            const KelUint32 cutoff = kelSvcDecoderConfig.fastForwardCount;
            d->fastForwardCount = rate > threshold ? d->fastForwardCount + 1 : 0;
            if (d->fastForwardCount >= cutoff) {
                KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                              DISPLAY_NOT_FMT "measured clock rate (currently %lu) has been more than %lu for %lu "
                                              "frames (cutoff is %lu).",
                              DISPLAY_ARGS, static_cast<ulong>(rate), static_cast<ulong>(threshold),
                              static_cast<ulong>(d->fastForwardCount), static_cast<ulong>(cutoff));
                KelDecoderUpdateDecodedFrameRate(&d->baseClass, interpolated);
                return;
            }
        }
    }
    // A picture handed up is counted by the receiver that takes it: only one
    // that did not go is counted here (each decoded picture once).
    if (!DisplayFrame(d, image, info, interpolated, layer, rate, now)) {
        KelDecoderUpdateDecodedFrameRate(&d->baseClass, interpolated);
    }
}

}  // namespace

void DisplayOrResetCurrentFrame(KelSvcDecoder *d) {
    if (!d->frameInProgress) {
        return;
    }
    if (d->frameLayersComplete < 1) {
        if (d->serializeBitstreamCallback != nullptr) {
            SerializeDecoderAction(d, kActionReset);
        }
        KelH264DecoderFrameReset(&d->h264Decoder);
        KEL_LOG_DEBUG(kelSvcDecoderLogCategory,
                      "Discarding level %c frame from source %u with timestamp %lu: no complete layers.",
                      DisplayLevelChar(d), d->sourceId, static_cast<ulong>(d->frameTimestamp));
        d->frameInProgress = false;
        d->frameLayersComplete = 0;
        return;
    }
    const KelUint32 layer = d->activeSLayers > 0 ? d->activeSLayers - 1u : 0u;
    for (;;) {
        KelYuv420Image image;
        if (KelYuv420ImageConstructDefault(&image, d->allocator) == nullptr) {
            KEL_LOG_ERROR(kelSvcDecoderLogCategory, "Unable to construct YUV Image object");
            return;
        }
        if (d->serializeBitstreamCallback != nullptr) {
            SerializeDecoderAction(d, kActionDisplayLayer, nullptr, nullptr, layer);
        }
        KelH264DecodedImageInfo info;
        KelH264DecodedImageInfoConstructDefault(&info);
        KelBool interpolated = false;
        const KelH264Status status = KelH264DecoderGetYuv420Image(&d->h264Decoder, layer, &image, &info, &interpolated);
        if (status != KEL_H264_STATUS_Success) {
            const char *intra = d->frameIsIntra ? " Intra" : "";
            if ((d->tLayerNeeded != kelSvcDecoderNeedIntra || d->frameIsIntra) && d->tLayerNeeded >= d->frameTLevel) {
                KEL_LOG_ERROR(kelSvcDecoderLogCategory,
                              "Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp "
                              "%lu: %s (Err #%d)",
                              layer, d->frameTLevel, intra, d->sourceId, static_cast<ulong>(d->frameTimestamp),
                              KelH264StatusGetString(status), static_cast<int>(status));
            } else {
                KEL_LOG_INFO(kelSvcDecoderLogCategory,
                             "Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp "
                             "%lu: %s (Err #%d) when TLayer needed is %c",
                             layer, d->frameTLevel, intra, d->sourceId, static_cast<ulong>(d->frameTimestamp),
                             KelH264StatusGetString(status), static_cast<int>(status),
                             d->tLayerNeeded == kelSvcDecoderNeedIntra ? 'I'
                                                                       : static_cast<char>('0' + d->tLayerNeeded));
            }
            KelH264DecodedImageInfoDestruct(&info);
            KelYuv420ImageDestruct(&image);
            break;
        }
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        if (!interpolated) {
            const KelUint32 timestamp = KelH264DecodedImageInfoGetTimestamp(&info);
            if (timestamp != d->frameTimestamp) {
                KEL_LOG_WARNING(kelSvcDecoderLogCategory,
                                "Decoded image timestamp %lu != frame timestamp %lu for frame from source %u",
                                static_cast<ulong>(timestamp), static_cast<ulong>(d->frameTimestamp), d->sourceId);
            }
            const bool concealed = KelH264DecodedImageInfoGetConcealed(&info);
            if (concealed != (d->activeSLayers != d->frameLayersComplete)) {
                KEL_LOG_WARNING(kelSvcDecoderLogCategory,
                                "Decoded image concealment flag %s does not match frames complete (%d layers decoded, "
                                "%d rendered) for frame with timestamp %lu from source %u",
                                concealed ? "true" : "false", d->frameLayersComplete, d->activeSLayers,
                                static_cast<ulong>(d->frameTimestamp), d->sourceId);
            }
        }
        DisplayDecide(d, &image, &info, interpolated, layer, now);
        KelH264DecodedImageInfoDestruct(&info);
        KelYuv420ImageDestruct(&image);
        if (!interpolated) {
            break;
        }
    }
    d->frameInProgress = false;
    d->frameLayersComplete = 0;
}

}  // namespace KelSvcDecoderInternal_
