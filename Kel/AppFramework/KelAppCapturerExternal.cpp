// Media the application supplies itself: external video replaces the
// camera (its frames converted from the application's format, centre
// cropped, optionally frozen on the last picture) and external audio
// replaces the microphone (its packets run through the microphone chain on
// the caller's thread).
#include <algorithm>
#include <cstdlib>
#include <new>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAudioEncodeThread.h"
#include "Kel/AppFramework/KelAppCapturerMjpeg.h"
#include "Kel/AppFramework/KelAppCapturerCamera.h"
#include "Kel/AppFramework/KelAppCapturerExternalAudio.h"
#include "Kel/AppFramework/KelAppCapturerExternalVideo.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Video/Common/KelYuv420Capture.h"

namespace {

KelInt ExternalCategory() { return KelAppFrameworkGetLogCategory(); }

// The converter's fixed ratios for the downsampling in force: 100 (none),
// 75, 50 or 25 percent; other ratios are sent at the crop size.
KelInt32 ExternalScale(KelUint32 up, KelUint32 down) {
    // Widened to 64 bits so that multiplying by 4 or 3 can't wrap. The ratios are compared by
    // cross-multiplication, so unreduced pairs match too: up 6, down 8 gives 24 == 24 and returns
    // 75.
    const KelUint64 u = up, d = down;
    if (4 * u == 3 * d) {
        return 75;
    }
    if (2 * u == d) {
        return 50;
    }
    if (4 * u == d) {
        return 25;
    }
    return 100;
}

// Converts frame into image (cropped to the encode size, scaled); false
// when the frame is dropped (*refused: its bytes were too few).
bool ExternalConvert(KelAppCapturer *c, KelVideoCapturerInfo *info, KelVideoFrame *frame, KelYuv420Image *image,
                     bool *refused) {
    // On true the caller owns image and must destruct it; on false it leaves image alone. Only too
    // short a buffer sets *refused, which makes KelAppCapturerSendExternalVideo_ return false;
    // other drops still count as accepted there.
    const KelMediaFormat format = info->format;
    KelAllocator *a = c->allocator;
    {
        KelMutexLocker lock(&c->lock);
        if (c->framePool != nullptr) {
            a = KelAppCapturerFramePoolGetAllocator(c->framePool);
        }
    }
    // A height may be negative, so its sign is kept in fhSigned for the length check and the
    // converter, while crop arithmetic uses the magnitude.
    const KelInt32 fw = std::abs(KelVideoFrameGetWidth(frame));
    const KelInt32 fhSigned = KelVideoFrameGetHeight(frame);
    const KelInt32 fh = std::abs(fhSigned);
    // A frame that is already a planar image is copied as it is: neither the encode size nor the
    // downsampling ratio is applied to it.
    if (format == kelMediaFormat_Yuv420Image) {
        const auto *source = static_cast<const KelYuv420Image *>(KelVideoFrameGetFrame(frame));
        return source != nullptr && KelYuv420ImageConstructCopy(image, source) != nullptr;
    }
    if (format == kelMediaFormat_MJPG) {
        // No decoder of our own: without the application's callback the frame is dropped.
        KelAppCapturerMjpegCallback decode;
        KelUint32 cropW, cropH, up, down;
        {
            KelMutexLocker lock(&c->lock);
            decode = c->mjpegCallback;
            // The crop never exceeds the frame, and clearing the low bit keeps it even, since
            // 4:2:0 chroma covers pixels in pairs.
            cropW = std::min<KelUint32>(static_cast<KelUint32>(fw), c->control.encodeWidth) & ~1u;
            cropH = std::min<KelUint32>(static_cast<KelUint32>(fh), c->control.encodeHeight) & ~1u;
            up = c->control.userUp * c->control.appliedUp;
            down = c->control.userDown * c->control.appliedDown;
        }
        // Unlike the raw formats, any ratio is honoured here. With cropW 642 and 3/4 the product
        // is 1926, which divides to 481 and is made even as 480. The product is taken in 64 bits,
        // and a zero down skips the division.
        const KelUint32 targetW = up == down || down == 0 ? cropW : static_cast<KelUint32>(KelUint64{cropW} * up / down) & ~1u;
        const KelUint32 targetH = up == down || down == 0 ? cropH : static_cast<KelUint32>(KelUint64{cropH} * up / down) & ~1u;
        return KelAppCapturerDecodeMjpeg_(decode, static_cast<const KelUint8 *>(KelVideoFrameGetFrame(frame)),
                                          KelVideoFrameGetSize(frame), cropW, cropH, targetW, targetH, image, a);
    }
    // A format must pass two tests: the image library supports it, and its size can be reckoned,
    // either from a bytes-per-pixel value or because it is I420 or YU12, for which a value of 0 is
    // accepted.
    if (!KelYuv420ImageIsMediaFormatSupported(format) ||
        (KelAppCapturerExternalBytesPerPixel_(format) == 0 && format != kelMediaFormat_I420 &&
         format != kelMediaFormat_YU12)) {
        KEL_LOG_INFO(ExternalCategory(), "Unknown Video frame format = %x rejected", static_cast<unsigned>(format));
        return false;
    }
    // Must come before the conversion, which is handed only a pointer and dimensions and so can't
    // tell that the buffer is too short.
    if (!KelAppCapturerExternalFrameLengthOk_(format, static_cast<KelUint32>(fw), fhSigned,
                                              KelVideoFrameGetSize(frame))) {
        *refused = true;
        return false;
    }
    KelInt32 cropW, cropH, scale;
    KelUint32 up, down;
    {
        KelMutexLocker lock(&c->lock);
        // Crop size and ratio are read under one lock so that they belong to the same setting; the
        // conversion itself runs without the lock.
        cropW = std::min<KelInt32>(fw, static_cast<KelInt32>(c->control.encodeWidth)) & ~1;
        cropH = std::min<KelInt32>(fh, static_cast<KelInt32>(c->control.encodeHeight)) & ~1;
        up = c->control.userUp * c->control.appliedUp;
        down = c->control.userDown * c->control.appliedDown;
    }
    // User and applied downsampling are multiplied together first, so 1/2 by the user and 1/2
    // applied give 1/4, hence 25.
    scale = up == down ? 100 : ExternalScale(up, down);
    // Half the surplus goes to each side: a 1280 wide frame cropped to 640 starts at x 320. The
    // vertical offset is also made even, so 486 lines cropped to 480 start at 2, not 3.
    KelInt32 cropX = (fw - cropW) / 2;
    const KelInt32 cropY = ((fh - cropH) / 2) & ~1;
    // In these formats neighbouring pixels share chroma samples, so an odd start column would pair
    // the wrong colours. Other formats keep an odd offset.
    if (KelAppCapturerExternalBytesPerPixel_(format) == 2 || format == kelMediaFormat_I420 ||
        format == kelMediaFormat_YU12) {
        cropX &= ~1;
    }
    return KelYuv420ImageConstructUsingMediaFormatCropResizeAndRotate(
               image, format, KelVideoFrameGetFrame(frame), fw, fw, fhSigned, cropW, cropH,
               cropX, cropY, scale, 0, 0, 0, a, a) != nullptr;
}

// Takes a record whose construction succeeded. The capability is destructed separately and only if
// it was built, because a failed start can arrive here without one.
void ExternalFreeVideo(KelAppCapturer *c, KelVideoCapturerInfo *info) {
    if (info->hasCapability) {
        KelVideoCapturerCapabilityDestruct(&info->capability);
    }
    KelVideoCapturerInfoDestruct(info);
    KelAllocatorDeallocate(c->allocator, info, sizeof(KelVideoCapturerInfo));
}

}  // namespace

// Zero sizes or rates are turned away first; frameRate is a divisor further down. If video is
// already starting or running after the camera is detached, the call returns true and the new
// format and size are ignored; while stopping it returns false.
KelBool KelAppCapturerStartExternalVideo_(KelAppCapturer *capturer, KelMediaFormat format, KelUint32 width,
                                          KelUint32 height, KelUint32 frameRate) {
    if (width == 0 || height == 0 || frameRate == 0) {
        return false;
    }
    {
        KelMutexLocker lock(&capturer->lock);
        if (capturer->localParticipant == nullptr) {
            return false;
        }
    }
    KelAppCapturerSetCamera(capturer, nullptr, nullptr, false);
    {
        KelMutexLocker lock(&capturer->lock);
        const KelUint32 state = capturer->videoState.load();
        if (state != KEL_APPCAPTURER_STOPPED) {
            return state == KEL_APPCAPTURER_STARTING || state == KEL_APPCAPTURER_RUNNING;
        }
        // Claims the video slot before the lock is released, so a second start arriving during the
        // allocation below returns early instead of building another record.
        capturer->videoState = KEL_APPCAPTURER_STARTING;
    }
    auto *info = static_cast<KelVideoCapturerInfo *>(KelAllocatorAllocate(capturer->allocator, sizeof(KelVideoCapturerInfo)));
    bool ok = info != nullptr && KelVideoCapturerInfoConstruct(info, capturer, "Application-External-Video",
                                                               capturer->localParticipant, capturer->allocator) != nullptr;
    // A record whose constructor failed is only deallocated, never destructed; nulling info keeps
    // the failure path below from freeing it again.
    if (!ok && info != nullptr) {
        KelAllocatorDeallocate(capturer->allocator, info, sizeof(KelVideoCapturerInfo));
        info = nullptr;
    }
    if (ok) {
        // The last argument is the frame interval in nanoseconds: 30 frames a second gives
        // 33333333.
        ok = KelVideoCapturerCapabilityConstruct(&info->capability, format, width, height, 1000000000 / frameRate) !=
             nullptr;
        info->hasCapability = ok;
        info->captureWidth = width;
        info->captureHeight = height;
        info->cameraFrameRate = info->captureRate = info->cpuMaxRate = frameRate;
        info->format = format;
    }
    if (ok) {
        // This is the last step that can fail, so the failure path has no source to remove. The
        // record isn't yet reachable through the capturer either, so it can be freed directly.
        ok = KelLocalParticipantAddLocalSource_(capturer->localParticipant, &info->localSource) == 0;
    }
    if (!ok) {
        if (info != nullptr) {
            ExternalFreeVideo(capturer, info);
        }
        KelMutexLocker lock(&capturer->lock);
        capturer->videoState = KEL_APPCAPTURER_STOPPED;
        return false;
    }
    {
        KelMutexLocker lock(&capturer->lock);
        capturer->control.encodeWidth = width;
        capturer->control.encodeHeight = height;
        capturer->control.encodeRate = frameRate;
        capturer->control.configuredEncodeRate = 1;
        capturer->control.cpuHalfRate = capturer->control.bwHalfRate = false;
        // Comes to 1 for ordinary rates: 30 gives 58 / 30 = 1, and a rate of 1 gives 0, which max
        // raises to 1. The period is used as a modulus, so it must not be 0.
        capturer->control.encodePeriod = std::max<KelUint32>(1, (2 * frameRate - 2) / frameRate);
        info->previewPeriod =
            KelAppCapturerPreviewPeriod_(frameRate, capturer->control.encodePeriod, capturer->maxPreviewRate);
        capturer->control.bwUp = capturer->control.bwDown = 1;
        capturer->control.appliedUp = capturer->control.appliedDown = 1;
        capturer->control.downsamplingModes = 0;
        // Both pointers name the same record: sending and stopping go through externalVideo, while
        // code working on cameraInfo, such as the freeze switch, reaches it unchanged. Stopping
        // must clear both.
        capturer->externalVideo = info;
        capturer->cameraInfo = info;
    }
    // Done with the lock released and the state still STARTING, so frames sent in the meantime are
    // turned away until RUNNING is set below.
    KelAppCapturerSendNotices_(capturer, true);
    KelAppCapturerApplyVideoBitRate_(capturer);
    KelMutexLocker lock(&capturer->lock);
    capturer->videoState = KEL_APPCAPTURER_RUNNING;
    return true;
}

// Runs on the application's thread. False means video isn't running, frame is null or its buffer
// was too short; a frame skipped by the pace or dropped in conversion still returns true. The
// caller keeps ownership of frame.
KelBool KelAppCapturerSendExternalVideo_(KelAppCapturer *capturer, KelVideoFrame *frame) {
    KelVideoCapturerInfo *info;
    bool encode;
    {
        KelMutexLocker lock(&capturer->lock);
        info = capturer->externalVideo;
        if (info == nullptr || capturer->videoState.load() != KEL_APPCAPTURER_RUNNING || frame == nullptr) {
            return false;
        }
        // Counts frames before the pace is applied, so the tracker sees the rate the application
        // delivers, not the rate encoded.
        KelRateTrackerUpdate(&info->rateTracker, 1);
        // With a period of 2, frames 0, 2 and 4 are taken and 1 and 3 skipped. The choice is made
        // before the pending pace is applied, so a new period takes effect from a later frame.
        encode = info->frameCount % std::max<KelUint32>(capturer->control.encodePeriod, 1) == 0;
    }
    KelAppCapturerApplyPendingPace_(capturer);
    bool refused = false;
    if (encode) {
        KelYuv420Image image;
        if (ExternalConvert(capturer, info, frame, &image, &refused)) {
            KelBool deinterlace;
            {
                KelMutexLocker lock(&capturer->lock);
                deinterlace = capturer->deinterlace;
            }
            if (deinterlace) {
                // The record's deinterlacer is only used here, on the
                // application's thread.
                KelDeinterlacerDeinterlaceYuv420Image(&info->deinterlacer, &image);
            }
            KelBool hasEncoder;
            KelYuv420Image sent;
            bool haveSent;
            {
                KelMutexLocker lock(&capturer->lock);
                // While frozen the kept picture stays, but a freeze with nothing kept yet takes
                // this frame first. If the copy fails, hasKeptImage is false, nothing goes out and
                // the next frame tries again.
                if (!info->freeze || !info->hasKeptImage) {
                    if (info->hasKeptImage) {
                        KelYuv420ImageDestruct(&info->keptImage);
                    }
                    info->hasKeptImage = KelYuv420ImageConstructCopy(&info->keptImage, &image) != nullptr;
                }
                // A separate image is made under the lock so that the send and preview below can
                // run without holding it.
                haveSent = info->hasKeptImage && KelYuv420ImageConstructCopy(&sent, &info->keptImage) != nullptr;
                hasEncoder = info->encoder != nullptr;
            }
            KelYuv420ImageDestruct(&image);
            KelInt32 n = 1, d = 1;
            KelVideoFrameGetPixelAspectRatio(frame, &n, &d);
            KelVideoFrame out;
            // Times and aspect ratio come from the incoming frame even when the picture is frozen,
            // so the encoder sees time advancing over a still image.
            if (haveSent && KelVideoFrameConstruct(&out, &sent, n, d, KelVideoFrameGetElapsedTime(frame),
                                                   KelVideoFrameGetTimeStamp(frame), capturer->allocator) != nullptr) {
                if (hasEncoder) {
                    // Stopping takes sendLock before it changes the state, so it waits for a send
                    // in progress, and a send that gets the lock afterwards sees the new state and
                    // skips.
                    KelMutexLocker send(&capturer->sendLock);
                    if (capturer->videoState.load() == KEL_APPCAPTURER_RUNNING &&
                        KelLocalSourceSendFrameEx(&info->localSource, KelVideoFrameGetBase(&out)) != 0) {
                        KEL_LOG_DEBUG(ExternalCategory(), "Video frame send to encoder failed");
                    }
                }
                KelBool show;
                {
                    KelMutexLocker lock(&capturer->lock);
                    // Reached only for frames picked for encoding, so both periods must divide the
                    // count: with an encode period of 2 and a preview period of 3, frames 0, 6 and
                    // 12 are shown.
                    show = info->frameCount % std::max<KelUint32>(info->previewPeriod, 1) == 0;
                }
                if (show) {
                    KelAppCapturerShowPreview_(capturer, &out);
                }
                KelVideoFrameDestruct(&out);
            }
            // Released apart from out, since sent exists even when wrapping it in a frame failed.
            if (haveSent) {
                KelYuv420ImageDestruct(&sent);
            }
        }
    }
    // Runs for skipped and dropped frames as well as for sent ones.
    KelAppCapturerAfterFrame_(capturer, info);
    return !refused;
}

KelBool KelAppCapturerStopExternalVideo_(KelAppCapturer *capturer) {
    KelVideoCapturerInfo *info;
    {
        // sendLock is taken before lock; code needing both must keep this order to avoid a
        // deadlock.
        KelMutexLocker send(&capturer->sendLock);
        KelMutexLocker lock(&capturer->lock);
        info = capturer->externalVideo;
        if (info == nullptr || capturer->videoState.load() != KEL_APPCAPTURER_RUNNING) {
            return true;
        }
        // The record is unhooked under both locks, then removed and freed outside them. The state
        // stays STOPPING until that is done, so a start in between returns false.
        capturer->videoState = KEL_APPCAPTURER_STOPPING;
        capturer->externalVideo = nullptr;
        capturer->cameraInfo = nullptr;
    }
    if (capturer->localParticipant != nullptr && info->hasLocalSource) {
        KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &info->localSource);
    }
    ExternalFreeVideo(capturer, info);
    KelMutexLocker lock(&capturer->lock);
    capturer->videoState = KEL_APPCAPTURER_STOPPED;
    return true;
}

void KelAppCapturerEnableFreezeImage_(KelAppCapturer *capturer, KelBool freeze) {
    KelMutexLocker lock(&capturer->lock);
    // Works through cameraInfo, so it isn't limited to external video. With no video running the
    // request is ignored, not remembered.
    if (capturer->videoState.load() == KEL_APPCAPTURER_RUNNING && capturer->cameraInfo != nullptr) {
        capturer->cameraInfo->freeze = freeze;
    }
}

// ---- external audio ----

KelAudioCapturer *KelAppCapturerExternalAudioGate_(KelAppCapturer *capturer) {
    // The capturer's own address serves as a marker for external audio. No KelAudioCapturer lies
    // there, so the result is for comparing and must not be dereferenced.
    return reinterpret_cast<KelAudioCapturer *>(capturer);
}

// When audio is in any state but STOPPED after the microphone is detached, this returns true and
// leaves the existing settings in place.
KelBool KelAppCapturerStartExternalAudio_(KelAppCapturer *capturer, KelUint samplingRate, KelUint bitsPerSample,
                                          KelUint packetInterval) {
    if (!KelAppCapturerExternalAudioIntervalOk_(packetInterval) || samplingRate == 0) {
        return false;
    }
    if (KelAppCapturerGetMic_(capturer) != nullptr) {
        KelAppCapturerSetMic(capturer, nullptr, false);
    }
    {
        KelMutexLocker lock(&capturer->lock);
        if (capturer->audioState.load() != KEL_APPCAPTURER_STOPPED) {
            return true;
        }
        if (capturer->localParticipant == nullptr) {
            return false;
        }
        capturer->audioState = KEL_APPCAPTURER_STARTING;
    }
    auto *info = static_cast<KelAudioCapturerInfo *>(KelAllocatorAllocate(capturer->allocator, sizeof(KelAudioCapturerInfo)));
    bool ok = info != nullptr &&
              KelAudioCapturerInfoConstruct(info, capturer, "Application-External-Audio", capturer->localParticipant,
                                            samplingRate, bitsPerSample, packetInterval, capturer->allocator) != nullptr;
    if (!ok && info != nullptr) {
        KelAllocatorDeallocate(capturer->allocator, info, sizeof(KelAudioCapturerInfo));
        info = nullptr;
    }
    // Record how far the start got, so that the failure path undoes just the steps that succeeded.
    bool parts = false, added = false;
    if (ok) {
        KelMutexLocker micLock(&capturer->micLock);
        parts = KelAppCapturerBuildAudioParts_(capturer, info);
        ok = parts;
        if (ok) {
            // No automatic gain and no attenuator for supplied audio; the
            // other parts are switched off.
            KelAudioAutoGainDestruct(capturer->autoGain);
            KelAllocatorDeallocate(capturer->allocator, capturer->autoGain, sizeof(KelAudioAutoGain));
            // Cleared so that later users of the shared parts don't follow a pointer to freed
            // memory.
            capturer->autoGain = nullptr;
            KelAudioNSSetNSOff(capturer->noiseSuppressor);
            KelAudioOldAgcDisable(capturer->oldAgc);
            if (capturer->aes != nullptr) {
                KelAudioAesSetAesOff(capturer->aes);
            }
        }
    }
    if (ok) {
        added = KelLocalParticipantAddLocalSource_(capturer->localParticipant, &info->localSource) == 0;
        // The thread is started on the source just added. If it fails to start, added is still
        // true and the source is taken out again below.
        ok = added && KelAudioEncodeThreadStart(capturer, &info->localSource);
    }
    KelMutexLocker lock(&capturer->lock);
    if (ok) {
        // Record, clock, gate and states are set under one lock, so a sender that sees RUNNING
        // also finds the record and a clock at zero.
        capturer->externalAudio = info;
        capturer->externalAudioTime = 0;
        capturer->audioGate.store(KelAppCapturerExternalAudioGate_(capturer));
        capturer->audioShareState = KEL_APPCAPTURER_RUNNING;
        capturer->audioState = KEL_APPCAPTURER_RUNNING;
        return true;
    }
    // Undone in reverse order: the source lies inside info, so it must leave the participant
    // before info is destructed.
    if (added) {
        KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &info->localSource);
    }
    if (parts) {
        KelAppCapturerDestroyAudioParts_(capturer);
    }
    if (info != nullptr) {
        KelAudioCapturerInfoDestruct(info);
        KelAllocatorDeallocate(capturer->allocator, info, sizeof(KelAudioCapturerInfo));
    }
    capturer->audioState = KEL_APPCAPTURER_STOPPED;
    return false;
}

KelBool KelAppCapturerSendExternalAudio_(KelAppCapturer *capturer, const KelPcmFrame *pcm) {
    KelTime mediaTime;
    KelUint interval;
    {
        KelMutexLocker lock(&capturer->lock);
        if (capturer->externalAudio == nullptr || capturer->audioState.load() != KEL_APPCAPTURER_RUNNING ||
            pcm == nullptr) {
            return false;
        }
        // Media time is counted in packets, not measured: an interval of 20 stamps packets 0, 20
        // and 40 ms however unevenly they arrive. The clock moves on before the frame is built, so
        // a failed build leaves a gap of one interval.
        mediaTime = capturer->externalAudioTime;
        interval = capturer->externalAudio->packetInterval;
        capturer->externalAudioTime += KelTimeMsecs(interval);
    }
    KelAudioFrame frame;
    if (KelAudioFrameConstruct(&frame, pcm, mediaTime, KelTimeGetCurrentWallTime(), capturer->allocator) == nullptr) {
        return false;
    }
    // Called without the lock, passing the same marker that the start stored in audioGate. The
    // frame is a local destructed right after the call.
    ProcessAudioSample(KelAppCapturerExternalAudioGate_(capturer), &frame, capturer);
    KelAudioFrameDestruct(&frame);
    return true;
}

KelBool KelAppCapturerStopExternalAudio_(KelAppCapturer *capturer) {
    KelAudioCapturerInfo *info;
    {
        KelMutexLocker lock(&capturer->lock);
        info = capturer->externalAudio;
        const KelUint32 share = capturer->audioShareState.load();
        if (info == nullptr || capturer->audioState.load() != KEL_APPCAPTURER_RUNNING ||
            (share != KEL_APPCAPTURER_RUNNING && share != KEL_APPCAPTURER_STOPPED)) {
            // Mute is lifted even when there is nothing to stop, so it doesn't carry over into a
            // later start.
            capturer->muted = false;
            return true;
        }
        capturer->audioState = KEL_APPCAPTURER_STOPPING;
    }
    // The order matters: the gate is closed and the encode thread stopped before the source it was
    // started on is removed and its record freed.
    KelAppCapturerCloseAudioGate_(capturer);
    KelAudioEncodeThreadStop(capturer);
    // The source is removed only if sharing is still running; with sharing already STOPPED this
    // step is passed over.
    if (capturer->audioShareState.load() == KEL_APPCAPTURER_RUNNING && info->hasLocalSource &&
        capturer->localParticipant != nullptr) {
        KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &info->localSource);
    }
    // lock is taken before micLock here, and both are held while the record and the shared parts
    // go. STOPPED is set last, so a new start can't begin building parts before the old ones are
    // destroyed.
    KelMutexLocker lock(&capturer->lock);
    KelMutexLocker micLock(&capturer->micLock);
    KelAudioCapturerInfoDestruct(info);
    KelAllocatorDeallocate(capturer->allocator, info, sizeof(KelAudioCapturerInfo));
    capturer->externalAudio = nullptr;
    KelAppCapturerDestroyAudioParts_(capturer);
    capturer->audioShareState = KEL_APPCAPTURER_STOPPED;
    capturer->audioState = KEL_APPCAPTURER_STOPPED;
    capturer->muted = false;
    return true;
}
