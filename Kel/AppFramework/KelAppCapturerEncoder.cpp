// The capturer's camera frame path and its hold on the camera encoder: frames
// scaled to the planned size and handed to the call engine, the encode
// period after the measured camera rate, each new encoder configured, and
// the encoder's pacing reports and the CPU recommendations applied.
#include <algorithm>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppCapturerCamera.h"
#include "Kel/AppFramework/KelAppCapturerMjpeg.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Video/Common/KelYuv420Capture.h"

namespace {

KelInt EncCategory() { return KelAppFrameworkGetLogCategory(); }

const char *EncLevelText(KelUint32 level) {
    return level == 0 ? "Low" : level == 1 ? "Medium" : level == 2 ? "High" : "Unknown";
}
const char *EncThresholdText(KelUint32 level) {
    return level == 0 ? "low" : level == 1 ? "medium" : level == 2 ? "high" : "unknown";
}

// Sets the pacing capability to the encoded size and the rate in force (lock held).
void EncReapplyLocked(KelAppCapturer *c) {
    if (c->camera == nullptr) {
        KEL_LOG_ERROR(EncCategory(), "Failed to update encoder parameters when no valid video capturer");
        return;
    }
    KelVideoCapturerInfo *info = c->cameraInfo;
    if (info == nullptr) {
        KEL_LOG_ERROR(EncCategory(), "Failed to update encoder parameters when no valid video capturer information");
        return;
    }
    // No encoder yet, or one from another plug-in, also gives null here and leaves everything as
    // it was.
    KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(info->encoder);
    if (plugIn == nullptr) {
        KEL_LOG_ERROR(EncCategory(), "Failed to update encoder parameters when no valid video encoder information");
        return;
    }
    KelUint32 width, height;
    // Size and rate are read back from control, so a decision has to be stored there before this
    // runs.
    KelAppCapturerVideoControlEncodedSize(&c->control, &width, &height);
    const KelUint32 rate = KelAppCapturerVideoControlEffectiveRate(&c->control);
    KelH264SvcEncoderPlugInPaceSetCapability(plugIn, width, height, rate);
    KEL_LOG_INFO(EncCategory(), "Updated encoder with %dx%d resolution and encode rate %d", static_cast<int>(width),
                 static_cast<int>(height), static_cast<int>(rate));
}

// Does what a decision asks for; the lock is let go before the notice.
void EncFollow(KelAppCapturer *c, KelUint32 todo) {
    // The encoder is brought up to date first, so the notice follows the change it reports.
    if (todo & kelAppCapturerReapplyEncoder) {
        KelMutexLocker lock(&c->lock);
        EncReapplyLocked(c);
    }
    if (todo & kelAppCapturerNotifyEncodeChange) {
        KelAppCapturerSendNotices_(c, false);
    }
}

void EncLowRateHd(KelH264SvcEncoderPlugIn *plugIn, KelBool on) {
    // Turning the mode off clears the no-resolution-change flag, whoever set it. Code that needs
    // the flag for another reason has to set it after this call.
    KelPaceSetNoResolutionChangeFlag(&plugIn->pace, on);
    KelH264SvcEncoderPlugInSetPaceMode(plugIn, on ? 1 : 0);
}

// Configures a new camera encoder (lock held).
void EncConfigureCamera(KelAppCapturer *c, KelVideoCapturerInfo *info, KelH264SvcEncoderPlugIn *plugIn) {
    // Taken once, before the application's callback runs; both the thread count and the pacing
    // test further down use this value.
    const KelUint32 pixels = c->control.encodeWidth * c->control.encodeHeight;
    const KelUint32 threads = KelAppCapturerEncoderThreads(pixels, c->maxEncoderThreads);
    if (threads != KelH264SvcEncoderPlugInGetMaxThreads(plugIn)) {
        KelH264SvcEncoderPlugInSetMaxThreads(plugIn, threads);
    }
    KelH264SvcEncoderPlugInSetCpuProfile(plugIn, 2);
    // Kept in step with the rate given to the encoder on the next line.
    c->control.configuredEncodeRate = c->control.encodeRate;
    KelH264SvcEncoderPlugInSetFps(plugIn, c->control.encodeRate);
    KelH264SvcEncoderPlugInSetOperatingMode(plugIn, &c->operatingMode);
    if (c->paceDisabled) {
        KelH264SvcEncoderPlugInDisablePace(plugIn);
    } else {
        KelH264SvcEncoderPlugInEnablePace(plugIn);
    }
    if (c->lowRateHdMode) {
        EncLowRateHd(plugIn, true);
    }
    KelH264SvcEncoderPlugInPaceSetMinimumPixelRateThreshLevel(plugIn, c->minPixelRateThreshLevel);
    // Without bandwidth limiting the pacing may neither shrink the picture nor choose among
    // several frame rates.
    if (!c->control.bwVideoLimit) {
        KelPaceSetNoResolutionChangeFlag(&plugIn->pace, true);
        KelH264SvcEncoderPlugInPaceSetMaxNumberOfFrameRatePoints(plugIn, 1);
    }
    // At 15 frames per second or fewer the pacing gets a single frame-rate point, so it has no
    // lower rate to fall back to.
    if (c->control.encodeRate <= 15) {
        KelH264SvcEncoderPlugInPaceSetMaxNumberOfFrameRatePoints(plugIn, 1);
    }
    KEL_LOG_INFO(EncCategory(),
                 "Using %u encode thread%s for %s source. PACE is %s, PACE operating mode = %s, %s, %s, Min Pixel "
                 "Rate Threshold is %s, GD frame rate preference is %s, Downsampling is %s, Low Rate HD = %d",
                 threads, threads == 1 ? "" : "s", "video", c->paceDisabled ? "disabled" : "enabled",
                 EncLevelText(c->operatingMode.complexity), EncLevelText(c->operatingMode.bitrate),
                 EncLevelText(c->operatingMode.scalability), EncThresholdText(c->minPixelRateThreshLevel),
                 c->gdFrameRatePreference == 0 ? "default" : c->gdFrameRatePreference == 1 ? "high" : "unknown",
                 c->control.bwVideoLimit ? "enabled" : "disabled", c->lowRateHdMode ? 1 : 0);
    // The callback may change these settings through the capturer. info->encoder is set only after
    // this function returns, so a setter such as KelAppCapturerSetLowRateHDMode stores the new
    // mode but does not reach this plug-in. Comparing with the values from before the call lets
    // the blocks below apply what changed.
    const KelBool lowRateWas = c->lowRateHdMode;
    const KelBool bwLimitWas = c->control.bwVideoLimit;
    if (c->encoderConfigCallback != nullptr) {
        c->encoderConfigCallback(c, &plugIn->base, false, c->userData);
    }
    // Pictures of 50000 pixels or fewer get neither the pacing callback nor a capability here:
    // 256x144 is 36864 and stays out, 320x180 is 57600 and goes in.
    if (pixels > 50000) {
        KelH264SvcEncoderPlugInPaceSetUserData(plugIn, c);
        KelH264SvcEncoderPlugInPaceSetCallback(plugIn, KelAppCapturerOnPaceInfo_);
        KelUint32 width = c->control.encodeWidth, height = c->control.encodeHeight;
        // Only the local width and height are scaled; control keeps the full encode size. With
        // 1/2, 1280x720 is announced to the pacing as 640x360.
        if (c->control.userUp != c->control.userDown) {
            width = KelAppCapturerCroppedDimension_(c->control.userUp, c->control.userDown, width);
            height = KelAppCapturerCroppedDimension_(c->control.userUp, c->control.userDown, height);
            KEL_LOG_INFO(EncCategory(), "Using user configured downsampling %dx%d", static_cast<int>(width),
                         static_cast<int>(height));
        }
        KelH264SvcEncoderPlugInPaceSetCapability(plugIn, width, height, c->control.encodeRate);
        KEL_LOG_INFO(EncCategory(), "Setting encoder for %dx%d and encode rate %d", static_cast<int>(width),
                     static_cast<int>(height), static_cast<int>(c->control.encodeRate));
    }
    if (c->lowRateHdMode != lowRateWas) {
        EncLowRateHd(plugIn, c->lowRateHdMode);
        KEL_LOG_INFO(EncCategory(), c->lowRateHdMode ? "Configured the encoder to trun on low rate HD mode"
                                                  : "Configured the encoder to trun off low rate HD mode");
    }
    // This comes after the low-rate step because switching that mode off clears the very flag set
    // here.
    if (bwLimitWas && !c->control.bwVideoLimit) {
        KelPaceSetNoResolutionChangeFlag(&plugIn->pace, true);
        KelH264SvcEncoderPlugInPaceSetMaxNumberOfFrameRatePoints(plugIn, 1);
        KEL_LOG_INFO(EncCategory(), "Configured the encoder not allow resolution and frame rate downsampling");
    }
    (void)info;
}

// After every camera frame: the frame count, the spare bandwidth and, about
// every two seconds, the encode period after the measured rate.
void EncAdapt(KelAppCapturer *c, KelVideoCapturerInfo *info) {
    KelMutexLocker lock(&c->lock);
    ++info->frameCount;
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    // Refreshed at most about once a second, and only while video is running with a participant.
    if (now - c->lastSpareUpdate > KelTimeSecs(1) && c->videoState.load() == KEL_APPCAPTURER_RUNNING &&
        c->localParticipant != nullptr) {
        KelClientMediaSession *session = KelLocalParticipantGetMediaSession_(c->localParticipant);
        if (session != nullptr) {
            const KelInt64 available = KelClientMediaSessionGetAvailableSendBandwidth(session);
            const KelInt64 audio = KelClientMediaSessionGetSendBitRate(session, 1);
            // Audio is taken off first. The floor of 0 matters because the average is stored
            // unsigned.
            const KelInt64 spare = std::max<KelInt64>(available - audio, 0);
            // A moving average in which the new value weighs one tenth: 250000 followed by a spare
            // of 1000000 gives (1000000 + 2250000) / 10 = 325000.
            c->control.spareSendBandwidth =
                static_cast<KelUint32>((spare + 9 * KelInt64{c->control.spareSendBandwidth}) / 10);
        }
        // Moved on even without a session, so the next attempt also waits its second.
        c->lastSpareUpdate = now;
    }
    // At a capture rate of 30 the rest runs on every 60th frame. The test for 0 has to stand
    // before the remainder, which divides by the rate.
    if (info->encoder == nullptr || info->captureRate == 0 || info->frameCount % (2 * info->captureRate) != 0) {
        return;
    }
    const KelUint32 measured = std::max<KelUint32>(KelRateTrackerGetRate(&info->rateTracker), 1);
    const KelUint32 period = KelAppCapturerVideoControlAdaptEncodePeriod(&c->control, measured);
    if (period != c->control.encodePeriod) {
        c->control.encodePeriod = period;
        KEL_LOG_DEBUG(EncCategory(), "Capture rate = %u. Changing encode period to %u.", measured, period);
        // The preview period is a multiple of the encode period, so it has to be worked out again
        // whenever that one changes.
        info->previewPeriod = KelAppCapturerPreviewPeriod_(measured, period, c->maxPreviewRate);
    }
}

// A pacing report's new bit-rate range: the base spatial layer may use at
// least the report's minimum, and with a minimum the rate controller and the
// graceful degradation tune their own parameters (lock held).
void EncApplyBitRateRange(KelAppCapturer *c, KelH264SvcEncoderPlugIn *plugIn, KelUint32 minimumBitRate) {
    // Capped at the size of the pointer arrays below, whatever the plug-in reports.
    const KelUint32 layers = std::min(KelH264SvcEncoderPlugInGetNumSLyrs(plugIn), kelH264EncMaxSLyrs);
    if (layers == 0) {
        return;
    }
    auto *sLyrs = static_cast<KelH264EncSLyrCfg *>(
        KelAllocatorAllocate(c->allocator, sizeof(KelH264EncSLyrCfg) * layers));
    // Nothing has been changed on the encoder yet, so giving up here leaves its settings as they
    // were.
    if (sLyrs == nullptr) {
        KEL_LOG_ERROR(EncCategory(), "PACE callback failed trying to allocate KelH264EncSLyrCfg objects.");
        return;
    }
    // One entry longer than the largest layer count and zeroed, so a null follows the last layer
    // even when all are in use.
    KelH264EncSLyrCfg *targets[kelH264EncMaxSLyrs + 1] = {};
    const KelH264EncSLyrCfg *list[kelH264EncMaxSLyrs + 1] = {};
    for (KelUint32 i = 0; i < layers; ++i) {
        KelH264EncSLyrCfgConstructDefault(&sLyrs[i]);
        targets[i] = &sLyrs[i];
        list[i] = &sLyrs[i];
    }
    // The current settings are read into default-constructed objects, a few values are changed and
    // the whole set is written back. Without the reading step, SetParams would be handed defaults
    // for everything not touched here.
    KelH264EncCfg cfg;
    KelH264EncCfgConstructDefault(&cfg);
    KelH264SvcEncoderPlugInGetEncCfg(plugIn, &cfg);
    KelH264SvcEncoderPlugInGetSLyrCfg(plugIn, targets);
    const bool automatic = minimumBitRate != 0;
    // The configured limit is raised to the report's minimum where it is lower, then rounded to
    // the nearest thousand: 249600 becomes 250. Only the first layer gets this ceiling.
    const KelUint64 limit = std::max<KelUint64>(c->baseLayerBwLimit, minimumBitRate);
    KelH264EncSLyrCfgSetMaxTargetLayerRate(&sLyrs[0], static_cast<KelInt>((limit + 500) / 1000));
    KelRateControllerSetAutomaticMinMaxQpControl(
        KelH264EncQLyrCfgGetRateController(KelH264EncSLyrCfgGetEncQLyrCfg(&sLyrs[0], 0)), automatic);
    KelH264EncCfgSetGdAutomaticParameterControl(&cfg, automatic);
    // A refusal is only logged; the clean-up below has to run either way.
    if (!KelH264SvcEncoderPlugInSetParams(plugIn, &cfg, list)) {
        KEL_LOG_WARNING(EncCategory(), "PACE callback failed trying to set the bitrate limit on the base spatial layer.");
    }
    KelH264EncCfgDestruct(&cfg);
    // The objects were constructed in raw memory, so each is destructed by hand before the block
    // is returned with the size it was allocated with.
    for (KelUint32 i = 0; i < layers; ++i) {
        KelH264EncSLyrCfgDestruct(&sLyrs[i]);
    }
    KelAllocatorDeallocate(c->allocator, sLyrs, sizeof(KelH264EncSLyrCfg) * layers);
}

}  // namespace

void KelAppCapturerShowPreview_(KelAppCapturer *capturer, const KelVideoFrame *frame) {
    // The renderer only queues the picture (its windows draw on their own
    // threads) and takes none of the capturer's locks.
    KelMutexLocker lock(&capturer->lock);
    if (capturer->previewWindow != nullptr) {
        KelAppRendererUpdatePreview(capturer->previewWindow, frame);
    }
}

void KelAppCapturerAfterFrame_(KelAppCapturer *capturer, KelVideoCapturerInfo *info) { EncAdapt(capturer, info); }

KelH264SvcEncoderPlugIn *KelAppCapturerSvcEncoder_(KelEncoder *encoder) {
    // The cast is valid only for encoders made by this plug-in, hence the comparison first.
    // Callers take null to mean that the encoder's settings are not theirs to touch.
    if (encoder == nullptr || encoder->plugIn != KelH264SvcEncoderPlugInGetPlugIn()) {
        return nullptr;
    }
    return KelEncoderCastToH264SvcEncoderPlugIn(encoder);
}

void ProcessVideoSampleWithScaleAndRotate(KelVideoCapturer *, KelVideoFrame *frame, void *record) {
    // The record is the capturer information of the camera that delivered the frame. A waiting
    // pacing report is applied first, outside the lock because it takes the lock itself and may
    // send notices, so this frame already gets the size that report led to.
    auto *info = static_cast<KelVideoCapturerInfo *>(record);
    KelAppCapturer *c = info->capturer;
    KelAppCapturerApplyPendingPace_(c);
    KelUint32 width, height;
    KelBool encode, hasEncoder;
    {
        KelMutexLocker lock(&c->lock);
        // Counts every frame, also those not encoded, so that EncAdapt measures the camera's own
        // rate.
        KelRateTrackerUpdate(&info->rateTracker, 1);
        // With a period of 2 the even counts are encoded. The floor of 1 keeps the remainder from
        // dividing by 0.
        encode = info->frameCount % std::max<KelUint32>(c->control.encodePeriod, 1) == 0;
        // Done once per capturer information, on the first frame picked for encoding. The crop
        // update takes c->lock again while it is held here, so that lock has to be one its owner
        // may take twice.
        if (encode && !info->aspectChecked) {
            info->aspectChecked = true;
            KelInt32 n = 1, d = 1;
            KelVideoFrameGetPixelAspectRatio(frame, &n, &d);
            // Width and height can be negative; only their size matters for the crop.
            const KelUint32 fw = static_cast<KelUint32>(std::abs(KelVideoFrameGetWidth(frame)));
            const KelUint32 fh = static_cast<KelUint32>(std::abs(KelVideoFrameGetHeight(frame)));
            // Pixels taller than wide: the width stays and the height is cut so that the picture
            // shows as 16:9. A width of 1280 at 3:4 shows as 960, so the height becomes 3 * 1280 *
            // 9 / (4 * 16) = 540.
            if (n > 0 && d > n) {
                const KelUint32 h = static_cast<KelUint32>(KelUint64{static_cast<KelUint32>(n)} * fw * 9 /
                                                           (KelUint64{static_cast<KelUint32>(d)} * 16)) & ~1u;
                KEL_LOG_INFO(EncCategory(), "Updated cropped height to = %u from %u PAR = %u:%u", h, fh,
                             static_cast<unsigned>(n), static_cast<unsigned>(d));
                KelAppCapturerUpdateVideoCropInfo(info, fw, h);
            } else if (d > 0 && n > d) {
                // Wide pixels: the picture is wider than its samples; the
                // stretched width is cropped to the aspect ratio as any other.
                const KelUint32 w = static_cast<KelUint32>(KelUint64{fw} * static_cast<KelUint32>(n) /
                                                           static_cast<KelUint32>(d)) & ~1u;
                // 1440x1080 at 4:3 stretches to a width of 1920. With a 16:9 aspect both products
                // are 17280, so the width branch runs and gives 16 * 1080 / 9 = 1920 with the
                // height kept at 1080.
                KelUint32 cw = w, ch = fh;
                if (KelUint64{c->aspectHeight} * w >= KelUint64{c->aspectWidth} * fh) {
                    cw = static_cast<KelUint32>(KelUint64{c->aspectWidth} * fh / c->aspectHeight) & ~1u;
                } else {
                    ch = static_cast<KelUint32>(KelUint64{c->aspectHeight} * w / c->aspectWidth) & ~1u;
                }
                KEL_LOG_INFO(EncCategory(), "Updated cropped width to = %u from %u PAR = %u:%u", cw, fw,
                             static_cast<unsigned>(n), static_cast<unsigned>(d));
                KelAppCapturerUpdateVideoCropInfo(info, cw, ch);
            }
        }
        // Read after the crop update, so the frame that revealed the pixel shape is already scaled
        // to the new size. The copies let the scaling below run without the lock.
        KelAppCapturerVideoControlEncodedSize(&c->control, &width, &height);
        hasEncoder = info->encoder != nullptr;
    }
    // Frames between two encoded ones are neither scaled nor previewed; they are only counted.
    if (encode) {
        KelAllocator *allocator = KelVideoFrameGetAllocator(frame);
        KelYuv420Image image;
        bool built;
        if (KelVideoFrameGetFormat(frame) == kelMediaFormat_MJPG) {
            // Compressed camera frames go through the application's decoder
            // (the camera was chosen for this format only with one).
            KelAppCapturerMjpegCallback decode;
            {
                // The callback is copied under the lock and called after it is released, so a slow
                // decoder does not hold up the other users of the lock.
                KelMutexLocker lock(&c->lock);
                decode = c->mjpegCallback;
            }
            built = KelAppCapturerDecodeMjpeg_(
                decode, static_cast<const KelUint8 *>(KelVideoFrameGetFrame(frame)), KelVideoFrameGetSize(frame),
                static_cast<KelUint32>(std::abs(KelVideoFrameGetWidth(frame))),
                static_cast<KelUint32>(std::abs(KelVideoFrameGetHeight(frame))), width, height, &image, allocator);
        } else {
            built = KelYuv420ImageConstructFromVideoFrameWithScaleAndRotate(&image, frame, width, height, 0,
                                                                             allocator) != nullptr;
        }
        if (built) {
            KelInt32 n = 1, d = 1;
            // The copy keeps the camera frame's pixel aspect ratio, elapsed time and time stamp;
            // only the picture itself is replaced.
            KelVideoFrameGetPixelAspectRatio(frame, &n, &d);
            KelVideoFrame out;
            if (KelVideoFrameConstruct(&out, &image, n, d, KelVideoFrameGetElapsedTime(frame),
                                       KelVideoFrameGetTimeStamp(frame), allocator) != nullptr) {
                // hasEncoder dates from before the scaling. Whether video still runs and the local
                // source still exists is therefore tested again under sendLock, which is held
                // through the sending.
                if (hasEncoder) {
                    KelMutexLocker send(&c->sendLock);
                    if (c->videoState.load() == KEL_APPCAPTURER_RUNNING && info->hasLocalSource) {
                        KelLocalSourceSendFrameEx(&info->localSource, KelVideoFrameGetBase(&out));
                    }
                }
                // The preview does not depend on an encoder, so the picture also appears before
                // one has been created.
                KelAppCapturerShowPreview_(c, &out);
                KelVideoFrameDestruct(&out);
            }
            // Released after the frame that was constructed from it.
            KelYuv420ImageDestruct(&image);
        }
    }
    // Runs for skipped and failed frames too. If the count stood still on a frame that is not
    // encoded, the test above would keep refusing all later ones.
    KelAppCapturerAfterFrame_(c, info);
}

void KelAppCapturerUpdateVideoCropInfo(KelVideoCapturerInfo *info, KelUint32 width, KelUint32 height) {
    KelAppCapturer *c = info->capturer;
    {
        KelMutexLocker lock(&c->lock);
        // Stored even when no encoder exists yet; EncConfigureCamera reads the size from control
        // once one is created. The encode rate is left as it is.
        c->control.encodeWidth = width;
        c->control.encodeHeight = height;
        if (KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(info->encoder)) {
            KelH264SvcEncoderPlugInPaceSetCapability(plugIn, width, height, c->control.encodeRate);
            KEL_LOG_INFO(EncCategory(), "Changing encoder setting to %dx%d and encode rate %d", static_cast<int>(width),
                         static_cast<int>(height), static_cast<int>(c->control.encodeRate));
        }
    }
    KelAppCapturerSendNotices_(c, false);
}

void KelAppCapturerOnEncoderCreated_(KelLocalParticipant *lp, KelLocalSource *source, KelEncoder *encoder, void *) {
    auto *c = static_cast<KelAppCapturer *>(KelLocalParticipantGetAppCapturer_(lp));
    if (c == nullptr || source == nullptr) {
        return;
    }
    const KelSourceType type = KelLocalSourceGetType(source);
    if (type == KEL_SOURCETYPE_APPLICATION) {
        KelMutexLocker lock(&c->lock);
        KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(encoder);
        auto *share = static_cast<KelAppCapturerShareInfo *>(KelLocalSourceGetUserData(source));
        // The user data is compared by address with the two known shares before anything is read
        // through it.
        const bool ours = share != nullptr && (share == c->windowShare || share == c->screenShare);
        if (plugIn == nullptr) {
            return;
        }
        if (c->ownApplicationEncoder && ours) {
            // At most two threads, or fewer if the capturer's own limit is lower.
            const KelUint32 threads = std::min<KelUint32>(2, c->maxEncoderThreads);
            if (threads != KelH264SvcEncoderPlugInGetMaxThreads(plugIn)) {
                KelH264SvcEncoderPlugInSetMaxThreads(plugIn, threads);
            }
            KelH264SvcEncoderPlugInSetCpuProfile(plugIn, 2);
            KelH264SvcEncoderPlugInSetTFilterOn(plugIn, false);
            if (c->encoderConfigCallback != nullptr) {
                c->encoderConfigCallback(c, encoder, true, c->userData);
            }
            share->encoder = encoder;
            KEL_LOG_DEBUG(EncCategory(), "Application Encoder configuration is completed");
        } else {
            // Any other application source, or any at all while ownApplicationEncoder is off, gets
            // one thread and the filter on. The configuration callback is not called and the
            // encoder is not recorded.
            KelH264SvcEncoderPlugInSetMaxThreads(plugIn, 1);
            KelH264SvcEncoderPlugInSetCpuProfile(plugIn, 2);
            KelH264SvcEncoderPlugInSetTFilterOn(plugIn, true);
        }
        return;
    }
    if (type == KEL_SOURCETYPE_AUDIO) {
        KelAppCapturerOnAudioEncoderCreated_(c, source, encoder);
        return;
    }
    if (type != KEL_SOURCETYPE_VIDEO) {
        return;
    }
    {
        KelMutexLocker lock(&c->lock);
        auto *info = static_cast<KelVideoCapturerInfo *>(KelLocalSourceGetUserData(source));
        // An encoder made for a camera that is no longer the current one is ignored.
        if (info == nullptr || info != c->cameraInfo) {
            return;
        }
        KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(encoder);
        // An encoder from another plug-in is left unconfigured but still recorded below, so frames
        // are sent for it as well.
        if (plugIn != nullptr) {
            EncConfigureCamera(c, info, plugIn);
            // Set before the callback is registered, because the callback finds the capturer
            // through this pointer.
            KelH264SvcEncoderPlugInSetUserData(plugIn, c);
            KelH264SvcEncoderPlugInSetFrameCallback(plugIn, onEncoderPlugInReportEncodedFrameStatistics);
        }
        // Recorded last: from here on the setters and the frame path treat the encoder as in use.
        info->encoder = encoder;
        KEL_LOG_DEBUG(EncCategory(), "Video Encoder configuration is completed");
    }
    KelAppCapturerSendNotices_(c, false);
}

void KelAppCapturerOnEncoderDestroyed_(KelLocalParticipant *lp, KelLocalSource *source, KelEncoder *encoder, void *) {
    auto *c = static_cast<KelAppCapturer *>(KelLocalParticipantGetAppCapturer_(lp));
    if (c == nullptr || source == nullptr) {
        return;
    }
    KelMutexLocker lock(&c->lock);
    if (KelLocalSourceGetType(source) == KEL_SOURCETYPE_APPLICATION) {
        auto *share = static_cast<KelAppCapturerShareInfo *>(KelLocalSourceGetUserData(source));
        // The encoder is compared too, so the late end of an older encoder does not clear a newer
        // one's entry.
        if (c->ownApplicationEncoder && share != nullptr && (share == c->windowShare || share == c->screenShare) &&
            share->encoder == encoder) {
            share->encoder = nullptr;
        }
        return;
    }
    if (KelLocalSourceGetType(source) != KEL_SOURCETYPE_VIDEO) {
        return;
    }
    auto *info = static_cast<KelVideoCapturerInfo *>(KelLocalSourceGetUserData(source));
    if (info != nullptr && info == c->cameraInfo && info->encoder == encoder) {
        // With both user data pointers cleared, a late statistics or pacing report finds a null
        // capturer and returns at once.
        if (KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(encoder)) {
            KelH264SvcEncoderPlugInSetUserData(plugIn, nullptr);
            KelH264SvcEncoderPlugInPaceSetUserData(plugIn, nullptr);
        }
        info->encoder = nullptr;
    }
}

void KelAppCapturerOnShowLocalSource_(KelLocalParticipant *lp, KelLocalSource *source, KelInt32, KelInt32, KelInt32,
                                      void *) {
    auto *c = static_cast<KelAppCapturer *>(KelLocalParticipantGetAppCapturer_(lp));
    if (c == nullptr || source == nullptr || KelLocalSourceGetType(source) != KEL_SOURCETYPE_VIDEO) {
        return;
    }
    KelMutexLocker lock(&c->lock);
    // Starts the spare-bandwidth average afresh at 250000. Setting the time as well puts the first
    // measurement more than a second away, and that one moves the average by only a tenth.
    c->lastSpareUpdate = KelTimeGetCurrentMonotonicTime();
    c->control.spareSendBandwidth = 250000;
}

void KelAppCapturerOnHideLocalSource_(KelLocalParticipant *, KelLocalSource *, void *) {}

void onEncoderPlugInReportEncodedFrameStatistics(KelH264SvcEncoderPlugIn *plugIn,
                                                  const KelH264SvcEncodedFrameStats *stats) {
    auto *c = static_cast<KelAppCapturer *>(KelH264SvcEncoderPlugInGetUserData(plugIn));
    if (c == nullptr || stats == nullptr) {
        return;
    }
    // Only newsLock is taken, not c->lock, under which this code itself calls into the encoder.
    // The statistics are copied, so the pointer is not needed after the return.
    std::lock_guard<std::mutex> news(c->newsLock);
    c->encodedFrameStats = *stats;
    c->spatialLayersEncoded = stats->numSLyrs;
}

void KelAppCapturerOnPaceInfo_(void *capturer, const KelPaceEncoderConfig *report) {
    auto *c = static_cast<KelAppCapturer *>(capturer);
    if (c == nullptr || report == nullptr) {
        return;
    }
    // The report is only stored here; the next camera frame applies it through
    // KelAppCapturerApplyPendingPace_.
    std::lock_guard<std::mutex> news(c->newsLock);
    if (c->pacePending) {
        // Two reports before a frame: the later decision holds, the earlier
        // one's changes are kept.
        KelPaceEncoderConfig &p = c->pendingPace;
        const KelPaceEncoderConfig old = p;
        p = *report;
        // If the first report changed the resolution and the second only the frame rate, both
        // flags end up set, with the sizes and rate of the second.
        p.resolutionChanged |= old.resolutionChanged;
        p.frameRateChanged |= old.frameRateChanged;
        p.bitRateRangeChanged |= old.bitRateRangeChanged;
        p.operatingModeChanged |= old.operatingModeChanged;
    } else {
        c->pendingPace = *report;
        c->pacePending = true;
    }
}

void KelAppCapturerApplyPendingPace_(KelAppCapturer *c) {
    KelPaceEncoderConfig report;
    {
        std::lock_guard<std::mutex> news(c->newsLock);
        if (!c->pacePending) {
            return;
        }
        // Copied and cleared under one hold of the lock, so a report arriving a moment later is
        // kept for the next frame. newsLock is released before c->lock is taken, so the two are
        // not nested here.
        report = c->pendingPace;
        c->pacePending = false;
    }
    KelUint32 todo = 0;
    {
        KelMutexLocker lock(&c->lock);
        KelVideoCapturerInfo *info = c->cameraInfo;
        // Without a camera the report is dropped; its pending flag is already cleared.
        if (info == nullptr) {
            return;
        }
        KelAppCapturerPaceReport r{};
        r.resolutionChanged = report.resolutionChanged != 0;
        r.frameRateChanged = report.frameRateChanged != 0;
        r.wantedWidth = report.width;
        r.wantedHeight = report.height;
        r.wantedFrameRate = report.frameRate;
        r.encodedWidth = report.currentWidth;
        r.encodedHeight = report.currentHeight;
        todo = KelAppCapturerVideoControlOnPaceReport(&c->control, &r);
        if (report.operatingModeChanged) {
            if (KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(info->encoder)) {
                // Bitrate and scalability come from the report, while the first member is fixed at
                // 2 whatever the report says.
                const KelOperatingMode mode{2, report.operatingMode.bitrate, report.operatingMode.scalability};
                KelH264SvcEncoderPlugInSetOperatingMode(plugIn, &mode);
            }
            // Added whether or not there was a plug-in to set the mode on.
            todo |= kelAppCapturerNotifyEncodeChange;
        }
        if (report.bitRateRangeChanged) {
            if (KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(info->encoder)) {
                EncApplyBitRateRange(c, plugIn, report.minimumBitRate);
            }
        }
        // Done under the lock already held, so EncFollow, which would take it again, is not used
        // here.
        if (todo & kelAppCapturerReapplyEncoder) {
            EncReapplyLocked(c);
        }
    }
    // Sent after the lock's block has ended, as in EncFollow.
    if (todo & kelAppCapturerNotifyEncodeChange) {
        KelAppCapturerSendNotices_(c, false);
    }
}

KelBool KelAppCapturerSetCpuChangeEncodeRecommendation(KelAppCapturer *capturer, KelInt action) {
    if (capturer == nullptr) {
        KEL_LOG_INFO(EncCategory(), "Invalid parameter while applying CPU change action %d on encoder", action);
        return false;
    }
    KelUint32 todo;
    KelBool result = false;
    {
        KelMutexLocker lock(&capturer->lock);
        if (capturer->camera == nullptr) {
            return false;
        }
        if (capturer->cameraInfo == nullptr) {
            KEL_LOG_INFO(EncCategory(), "Applying CPU change action %d on encoder is not valid when no valid capturer",
                         action);
            return false;
        }
        // Fills in both the steps to follow and the result returned to the caller, which stays
        // false on the early returns above.
        todo = KelAppCapturerVideoControlCpuAction(&capturer->control, action, &result);
    }
    // Called after the lock is released, since EncFollow takes it for itself. The camera may go
    // away in between, which is why EncReapplyLocked checks for it again.
    EncFollow(capturer, todo);
    return result;
}

void KelAppCapturerUpdateEncoderParamaters(KelAppCapturer *capturer) {
    // Sends the encoder the size and rate already held in control and changes neither.
    KelMutexLocker lock(&capturer->lock);
    EncReapplyLocked(capturer);
}

void KelAppCapturerSetLowRateHDMode(KelAppCapturer *capturer, KelBool mode) {
    if (capturer == nullptr) {
        return;
    }
    KelMutexLocker lock(&capturer->lock);
    // Setting the same mode again leaves the encoder and its resolution flag alone.
    if (mode == capturer->lowRateHdMode) {
        return;
    }
    // Stored even when there is no camera or encoder; EncConfigureCamera applies it to the next
    // encoder created.
    capturer->lowRateHdMode = mode;
    KEL_LOG_INFO(EncCategory(), "Changed Low Bit rate HD mode to %d", mode ? 1 : 0);
    KelVideoCapturerInfo *info = capturer->cameraInfo;
    if (KelH264SvcEncoderPlugIn *plugIn = info != nullptr ? KelAppCapturerSvcEncoder_(info->encoder) : nullptr) {
        EncLowRateHd(plugIn, mode);
        KEL_LOG_INFO(EncCategory(), mode ? "Changed encoder setting to trun on low rate HD mode"
                                      : "Changed encoder setting to trun off low rate HD mode");
    }
}
