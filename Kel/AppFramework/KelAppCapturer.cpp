/*
 * Runs a capturer from construction to destruction: it chooses a camera and a capture option,
 * starts and stops the device for preview and for sending, and reports changes of size and rate to
 * the application. Preview and video share one device, so each checks the other's state before it
 * starts or stops it. The main lock is released before the device is started or stopped and before
 * the application's callback runs; the starting and stopping states hold off competing calls
 * meanwhile. Where locks nest, cameraLock or sendLock is taken before the main lock.
 */
#include "Kel/AppFramework/KelAppCapturer.h"

#include <algorithm>

#include "Kel/AppFramework/KelAppCapturerCamera.h"
#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt CoreCategory() { return KelAppFrameworkGetLogCategory(); }

const char *CoreCameraName(KelVideoCapturer *camera) { return KelStringGetCStr(KelVideoCapturerGetName(camera)); }

// The frame handler's plan for the camera record after a choice.
void CorePlanPeriods(KelAppCapturer *c, KelVideoCapturerInfo *info) {
    // The order matters: the preview period is worked out from the encode period stored here.
    // Callers hold the capturer's lock, and repeat this when the encode rate or the preview limit
    // changes.
    c->control.encodePeriod = KelAppCapturerEncodePeriod_(info->captureRate, c->control.encodeRate);
    info->previewPeriod = KelAppCapturerPreviewPeriod_(info->captureRate, c->control.encodePeriod, c->maxPreviewRate);
}

// Drops the reductions made during an earlier run but keeps the user's own ratio. The mode bits
// are rebuilt from that ratio alone, so other bits are cleared; equal numbers such as 1:1 mean
// that the user asked for no scaling. The caller holds the lock.
void CoreResetDownsampling(KelAppCapturer *c) {
    c->control.bwUp = c->control.bwDown = 1;
    c->control.appliedUp = c->control.appliedDown = 1;
    c->control.downsamplingModes = c->control.userUp != c->control.userDown ? kelAppCapturerDownsamplingUser : 0;
}

// Starts the camera device with the chosen option (no capturer lock held).
KelBool CoreStartCamera(KelAppCapturer *c) {
    KelVideoCapturerInfo *info;
    KelVideoCapturer *camera;
    {
        KelMutexLocker lock(&c->lock);
        info = c->cameraInfo;
        camera = c->camera;
        if (info == nullptr || camera == nullptr) {
            return false;
        }
        // The spare bandwidth, its time stamp, the frame count and the aspect check start afresh
        // with each start of the device, so nothing carries over from a previous run.
        c->lastSpareUpdate = KelTimeGetCurrentMonotonicTime();
        c->control.spareSendBandwidth = 250000;
        CorePlanPeriods(c, info);
        info->frameCount = 0;
        info->aspectChecked = false;
    }
    const KelVideoCapturerCapability cap = info->capability;
    // The record is handed over with the frame handler, so it must stay alive until the device is
    // stopped. CoreDropCamera keeps to this by stopping video and preview before it frees the
    // record.
    return KelVideoCapturerStart(camera, cap.width, cap.height, &cap.mediaFormat, cap.frameInterval,
                                 ProcessVideoSampleWithScaleAndRotate, info);
}

// Does not check whether preview or video still needs the device; the callers decide that first,
// while they hold the lock.
void CoreStopCamera(KelAppCapturer *c) {
    KelVideoCapturer *camera;
    {
        KelMutexLocker lock(&c->lock);
        camera = c->camera;
    }
    if (camera != nullptr) {
        KelVideoCapturerStop(camera);
    }
}

// Records of a camera: built for the capturer, its local source when attached.
KelVideoCapturerInfo *CoreNewInfo(KelAppCapturer *c, const char *name) {
    auto *info = static_cast<KelVideoCapturerInfo *>(KelAllocatorAllocate(c->allocator, sizeof(KelVideoCapturerInfo)));
    if (info == nullptr) {
        return nullptr;
    }
    // Without a participant the record has no local source yet; AttachParticipant_ supplies it
    // later, and until then StartVideo refuses. If construction fails, only the raw memory is
    // given back.
    if (KelVideoCapturerInfoConstruct(info, c, name, c->localParticipant, c->allocator) == nullptr) {
        KelAllocatorDeallocate(c->allocator, info, sizeof(KelVideoCapturerInfo));
        return nullptr;
    }
    return info;
}

// The record may be freed before an option was stored in it, as when SetCamera finds no usable
// one; hasCapability keeps the destructor off a capability that was never filled in.
void CoreFreeInfo(KelAppCapturer *c, KelVideoCapturerInfo *info) {
    if (info->hasCapability) {
        KelVideoCapturerCapabilityDestruct(&info->capability);
    }
    KelVideoCapturerInfoDestruct(info);
    KelAllocatorDeallocate(c->allocator, info, sizeof(KelVideoCapturerInfo));
}

// Deselects the current camera: video and preview stop, its record goes.
void CoreDropCamera(KelAppCapturer *c) {
    // Two stops are enough to halt a device used by both. With both running, StopVideo sees the
    // preview running and leaves the device on; StopPreview then finds video stopped and turns it
    // off.
    KelAppCapturerStopVideo(c);
    KelAppCapturerStopPreview(c);
    KelVideoCapturer *camera;
    KelVideoCapturerInfo *info;
    {
        KelMutexLocker lock(&c->lock);
        camera = c->camera;
        info = c->cameraInfo;
        // Both pointers are cleared together under the lock before the record is freed, so code
        // that looks at them under the lock finds either a live record or null.
        c->camera = nullptr;
        c->cameraInfo = nullptr;
    }
    if (camera != nullptr) {
        // The device must not keep a pointer to the record that is about to be freed.
        KelVideoCapturerSetUserData(camera, nullptr);
    }
    if (info != nullptr) {
        CoreFreeInfo(c, info);
    }
}

// Sizes the frame pool for a camera's capture size, building it the first
// time; false when it cannot be made.
bool CoreSizeFramePool(KelAppCapturer *c, KelUint32 width, KelUint32 height) {
    const KelSizeT block = KelAppCapturerFramePoolBlockSizeFor(width, height);
    KelMutexLocker lock(&c->lock);
    // A later camera resizes the existing pool instead of replacing it, so the pool pointer stays
    // the same from the first success until the capturer is destroyed.
    if (c->framePool != nullptr) {
        return KelAppCapturerFramePoolResize(c->framePool, block, kelAppCapturerFramePoolBlocksPerPage);
    }
    auto *pool = static_cast<KelAppCapturerFramePool *>(KelAllocatorAllocate(c->allocator, sizeof(KelAppCapturerFramePool)));
    if (pool != nullptr &&
        KelAppCapturerFramePoolConstruct(pool, block, kelAppCapturerFramePoolBlocksPerPage, c->allocator) == nullptr) {
        KelAllocatorDeallocate(c->allocator, pool, sizeof(KelAppCapturerFramePool));
        pool = nullptr;
    }
    // After a failure this stores null, so the next camera choice tries to build the pool again.
    c->framePool = pool;
    return pool != nullptr;
}

}  // namespace


// ---- construction and attachment ----

KelAppCapturer *KelAppCapturerConstruct(KelAppCapturer *capturer, KelUint32 aspectWidth, KelUint32 aspectHeight,
                                        KelUint64 maxPixelRate, const KelOperatingMode *operatingMode,
                                        KelBool paceDisabled, KelResourceMonitor *resourceMonitor,
                                        KelAppCapturerInfoCallback infoCallback, KelAppParticipant *participant,
                                        void *userData, KelAllocator *allocator) {
    if (capturer == nullptr || aspectWidth == 0 || aspectHeight == 0) {
        return nullptr;
    }
    // The caller supplies the storage. The failure paths below therefore run the destructor by
    // hand and return null, but do not free the memory.
    new (capturer) KelAppCapturer();
    capturer->aspectWidth = aspectWidth;
    capturer->aspectHeight = aspectHeight;
    capturer->maxPixelRate = maxPixelRate;
    capturer->cpuVideoLimit = true;
    capturer->maxVideoSendBitRate = 0xFFFFFFFFu;
    capturer->autoMaxVideoSendBitRate = true;
    capturer->maxEncodeRate = 300;
    capturer->maxPreviewRate = 30;
    KelAppCapturerVideoControlConstruct(&capturer->control);
    capturer->baseLayerBwLimit = 93000;
    capturer->resourceMonitor = resourceMonitor;
    // Between 1 and 5 threads: 8 processors give 5, 3 give 3. Without a monitor it is 1, and the
    // next line raises a reported count of zero to 1 as well.
    capturer->maxEncoderThreads =
        resourceMonitor != nullptr ? std::min<KelUint32>(KelResourceMonitorGetNumProcessors(resourceMonitor), 5) : 1;
    capturer->maxEncoderThreads = std::max<KelUint32>(capturer->maxEncoderThreads, 1);
    capturer->infoCallback = infoCallback;
    capturer->userData = userData;
    capturer->allocator = allocator;
    capturer->paceDisabled = paceDisabled;
    capturer->operatingMode = operatingMode != nullptr ? *operatingMode : KelOperatingMode{1, 1, 1};
    capturer->cpuPixelBudget = KelAppCapturerCpuPixelBudget_(resourceMonitor);
    capturer->energy = -100;
    capturer->windowShareFps = 3;
    capturer->desktopShareFps = 2;
    // Counts the mutexes made so far, so that a failure destroys exactly those, in reverse order.
    // If the third fails, built is 2 and the first two are undone.
    int built = 0;
    KelMutex *mutexes[] = {&capturer->lock, &capturer->sendLock, &capturer->micLock, &capturer->cameraLock};
    for (KelMutex *m : mutexes) {
        if (KelMutexConstruct(m) == nullptr) {
            break;
        }
        ++built;
    }
    // Tried only when all four mutexes exist. A failure here takes all four down again; a missing
    // mutex is handled by the next block.
    if (built == 4 && KelToneGeneratorConstruct(&capturer->toneGenerator, allocator) == nullptr) {
        for (int i = built - 1; i >= 0; --i) {
            KelMutexDestruct(mutexes[i]);
        }
        capturer->~KelAppCapturer();
        return nullptr;
    }
    if (built != 4) {
        for (int i = built - 1; i >= 0; --i) {
            KelMutexDestruct(mutexes[i]);
        }
        capturer->~KelAppCapturer();
        return nullptr;
    }
    // Attaching takes the capturer's lock, so it has to come after the mutexes are built. It fails
    // when the participant has no local participant, and everything built so far is then undone in
    // reverse order.
    if (participant != nullptr && !KelAppCapturerAttachParticipant_(capturer, participant)) {
        KelToneGeneratorDestruct(&capturer->toneGenerator);
        for (int i = built - 1; i >= 0; --i) {
            KelMutexDestruct(mutexes[i]);
        }
        capturer->~KelAppCapturer();
        return nullptr;
    }
    KelAppCapturerLogCpuPixelBudget_(capturer->cpuPixelBudget);
    return capturer;
}

// The order matters. Sending stops while the participant is still attached, because StopVideo
// needs it to remove the local source. The camera goes before the frame pool, and the mutexes go
// last because the steps above them take them. The storage itself stays with the caller.
void KelAppCapturerDestruct(KelAppCapturer *capturer) {
    if (capturer == nullptr) {
        return;
    }
    KelAppCapturerStopVideo(capturer);
    KelAppCapturerStopPreview(capturer);
    KelAppCapturerStopExternalVideo_(capturer);
    KelAppCapturerStopExternalAudio_(capturer);
    KelAppCapturerStopAudio(capturer, false);
    KelAppCapturerSetMic(capturer, nullptr, false);
    KelAppCapturerStopScreenShare(capturer);
    KelAppCapturerStopWindowShare(capturer);
    KelAppCapturerDestroyShareCapturers_(capturer);
    // Deselects the camera and frees its record. With no camera selected it returns at once.
    KelAppCapturerSetCamera(capturer, nullptr, nullptr, false);
    KelAppCapturerDetachParticipant_(capturer);
    if (capturer->framePool != nullptr) {
        KelAppCapturerFramePoolDestruct(capturer->framePool);
        KelAllocatorDeallocate(capturer->allocator, capturer->framePool, sizeof(KelAppCapturerFramePool));
        capturer->framePool = nullptr;
    }
    KelToneGeneratorDestruct(&capturer->toneGenerator);
    KelMutexDestruct(&capturer->cameraLock);
    KelMutexDestruct(&capturer->micLock);
    KelMutexDestruct(&capturer->sendLock);
    KelMutexDestruct(&capturer->lock);
    capturer->~KelAppCapturer();
}

// A capturer serves one participant at a time: a second attach returns false until
// DetachParticipant_ has run. A failure changes nothing, since both checks come before the first
// assignment.
KelBool KelAppCapturerAttachParticipant_(KelAppCapturer *capturer, KelAppParticipant *participant) {
    if (capturer == nullptr || participant == nullptr) {
        return false;
    }
    KelMutexLocker lock(&capturer->lock);
    if (capturer->participant != nullptr) {
        return false;
    }
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(participant);
    if (lp == nullptr) {
        return false;
    }
    capturer->participant = participant;
    capturer->localParticipant = lp;
    capturer->aes = KelAppParticipantGetAudioAes(participant);
    // The suppressor belongs to the participant and is optional. It is reset so that it starts
    // this capturer's audio without what it learned before.
    if (capturer->aes != nullptr) {
        KelAudioAESReset(capturer->aes);
    }
    KelLocalParticipantRegisterEncoderCreatedCallback(lp, KelAppCapturerOnEncoderCreated_);
    KelLocalParticipantRegisterEncoderDestroyedCallback(lp, KelAppCapturerOnEncoderDestroyed_);
    KelLocalParticipantRegisterShowSourceCallback(lp, KelAppCapturerOnShowLocalSource_);
    KelLocalParticipantRegisterHideSourceCallback(lp, KelAppCapturerOnHideLocalSource_);
    KelLocalParticipantSetAppCapturer_(lp, capturer);
    KelLocalParticipantEnableAutoSendBandwidth(lp);
    // A camera chosen before the participant was attached has a record without a local source. It
    // gets one now, which is what lets StartVideo accept it; the microphone below is treated
    // alike.
    if (capturer->cameraInfo != nullptr && capturer->camera != nullptr) {
        KelVideoCapturerInfoSetLocalSource(capturer->cameraInfo, CoreCameraName(capturer->camera), lp,
                                           capturer->allocator);
    }
    if (capturer->micInfo != nullptr && capturer->microphone != nullptr) {
        KelAudioCapturerInfoSetLocalSource(capturer->micInfo,
                                           KelStringGetCStr(KelAudioCapturerGetName(capturer->microphone)), lp,
                                           capturer->allocator);
    }
    capturer->audioEncoderThread = nullptr;
    return true;
}

KelBool KelAppCapturerDetachParticipant_(KelAppCapturer *capturer) {
    if (capturer == nullptr) {
        return false;
    }
    // These run before the lock is taken, because stopping external video takes sendLock and then
    // lock; calling it with lock held would reverse that order.
    KelAppCapturerStopExternalVideo_(capturer);
    KelAppCapturerStopExternalAudio_(capturer);
    KelMutexLocker lock(&capturer->lock);
    if (capturer->participant == nullptr) {
        return false;
    }
    KelLocalParticipant *lp = capturer->localParticipant;
    // The participant's callbacks are taken back while its pointer is still known; after that the
    // pointers are cleared. Another participant can then be attached.
    KelLocalParticipantSetAppCapturer_(lp, nullptr);
    KelLocalParticipantRegisterEncoderCreatedCallback(lp, nullptr);
    KelLocalParticipantRegisterEncoderDestroyedCallback(lp, nullptr);
    KelLocalParticipantRegisterShowSourceCallback(lp, nullptr);
    KelLocalParticipantRegisterHideSourceCallback(lp, nullptr);
    capturer->aes = nullptr;
    capturer->localParticipant = nullptr;
    capturer->participant = nullptr;
    // The camera stays selected, but its encoder and local source belonged to the call that is
    // being left. The half-rate flags go with them, as they described that encoder's limits.
    if (capturer->cameraInfo != nullptr) {
        capturer->cameraInfo->encoder = nullptr;
        KelVideoCapturerInfoSetLocalSource(capturer->cameraInfo, nullptr, nullptr, nullptr);
        capturer->control.cpuHalfRate = false;
        capturer->control.bwHalfRate = false;
    }
    if (capturer->micInfo != nullptr) {
        KelAudioCapturerInfoSetLocalSource(capturer->micInfo, nullptr, nullptr, nullptr);
    }
    // The user's ratio in userUp and userDown is kept although its mode bit is cleared here;
    // CoreResetDownsampling sets the bit again at the next StartVideo.
    capturer->control.bwUp = capturer->control.bwDown = 1;
    capturer->control.appliedUp = capturer->control.appliedDown = 1;
    capturer->control.downsamplingModes = 0;
    capturer->lowRateHdMode = false;
    return true;
}

// ---- camera ----

KelBool KelAppCapturerSetCamera(KelAppCapturer *capturer, KelVideoCapturer *camera,
                                const KelVector_KelVideoCapturerCapability *capabilities, KelBool strict) {
    // The states before the change are remembered so that the new camera can resume what the old
    // one was doing. Choosing the camera that is already selected returns true at once and does
    // not look at its options again.
    KelUint32 videoWas, previewWas;
    {
        KelMutexLocker lock(&capturer->lock);
        if (camera == capturer->camera) {
            return true;
        }
        videoWas = capturer->videoState.load();
        previewWas = capturer->previewState.load();
        // While this is set, GetVideoStats_ returns false. Each return from here on goes through
        // finish, which clears it.
        capturer->cameraSwitching = true;
    }
    KelMutexLocker cameraLock(&capturer->cameraLock);
    KelAppRenderer *previewWindow = capturer->previewWindow;
    // Comes before CoreDropCamera because StopVideo, when it finds external video, stops that and
    // returns without looking at the camera.
    KelAppCapturerStopExternalVideo_(capturer);
    CoreDropCamera(capturer);
    // Takes the lock itself, so it must be called with the lock released.
    auto finish = [&](KelBool result) {
        KelMutexLocker lock(&capturer->lock);
        capturer->cameraSwitching = false;
        return result;
    };
    // A null camera is a plain deselection and counts as success.
    if (camera == nullptr) {
        return finish(true);
    }
    const char *name = CoreCameraName(camera);
    KelVideoCapturerInfo *info = CoreNewInfo(capturer, name);
    if (info == nullptr) {
        return finish(false);
    }
    KelAppCapturerCameraLimits limits{};
    {
        // The limits are copied under the lock so that the choice, which may first have to ask the
        // camera for its options, runs without it.
        KelMutexLocker lock(&capturer->lock);
        limits.budget =
            KelAppCapturerCameraBudget_(capturer->maxPixelRate, capturer->cpuPixelBudget, capturer->cpuVideoLimit);
        limits.aspectWidth = capturer->aspectWidth;
        limits.aspectHeight = capturer->aspectHeight;
        limits.minCaptureRate = capturer->minCaptureRate;
        limits.mjpeg = capturer->mjpegCallback != nullptr;
        limits.strict = strict;
    }
    KEL_LOG_INFO(CoreCategory(), "Camera detected: %s", name);
    // The budget is printed with two decimals by integer arithmetic: 10368000 / 6912000 gives 1,
    // and 1036800000 / 6912000 % 100 gives 50, so the text reads 1.50.
    KEL_LOG_INFO(CoreCategory(), "CPU encoding limit = %u.%02u VGA@30 (%llu pixels/sec)",
                 static_cast<unsigned>(limits.budget / 6912000), static_cast<unsigned>(limits.budget * 100 / 6912000 % 100),
                 static_cast<unsigned long long>(limits.budget));
    KelVector_KelVideoCapturerCapability own;
    KelVectorConstructDefault(&own, capturer->allocator);
    // A caller may pass its own list of options; otherwise the camera is asked. The local list is
    // destroyed only after the choice, because capabilities may point at it.
    if (capabilities == nullptr) {
        KelVideoCapturerGetCapabilities(camera, &own);
        capabilities = &own;
    }
    KelAppCapturerCameraChoice choice;
    const KelBool found = KelAppCapturerChooseCameraOption_(capabilities, &limits, &choice);
    KelVectorDestruct(&own);
    // The old camera is already gone and the new record was not stored in the capturer yet, so it
    // is freed directly and the capturer is left with no camera.
    if (!found) {
        KEL_LOG_INFO(CoreCategory(), "%s not supported", name);
        CoreFreeInfo(capturer, info);
        return finish(false);
    }
    // From here the record is responsible for the capability; the flag makes CoreFreeInfo destroy
    // it.
    info->capability = choice.capability;
    info->hasCapability = true;
    info->captureWidth = choice.captureWidth;
    info->captureHeight = choice.captureHeight;
    info->cameraFrameRate = choice.cameraFrameRate;
    info->format = choice.format;
    info->captureRate = choice.captureRate;
    info->cpuMaxRate = choice.cpuMaxRate;
    char formatText[8];
    KelMediaFormatToCStr(&choice.format, formatText);
    KEL_LOG_INFO(CoreCategory(), "Optimal configuration for %s: %s. Capture %ux%u at %u FPS. Encode %ux%u at %u FPS.", name,
                 formatText, choice.captureWidth, choice.captureHeight, choice.captureRate, choice.encodeWidth,
                 choice.encodeHeight, choice.encodeRate);
    {
        // The new camera becomes visible in one step: the plan, the camera and its record are all
        // set under the same lock, before the device can be started. The rate is raised to at
        // least 1 ahead of the period calculation.
        KelMutexLocker lock(&capturer->lock);
        capturer->control.encodeWidth = choice.encodeWidth;
        capturer->control.encodeHeight = choice.encodeHeight;
        capturer->control.encodeRate = std::max<KelUint32>(choice.encodeRate, 1);
        capturer->control.configuredEncodeRate = 1;
        capturer->control.cpuHalfRate = false;
        capturer->control.bwHalfRate = false;
        CorePlanPeriods(capturer, info);
        capturer->camera = camera;
        capturer->cameraInfo = info;
        KelVideoCapturerSetUserData(camera, info);
    }
    // Sent with the lock released, since SendNotices_ takes it and then calls the application.
    KelAppCapturerSendNotices_(capturer, true);
    // When the pool cannot be sized, preview and video stay stopped even if they were running
    // before the change.
    if (!CoreSizeFramePool(capturer, choice.captureWidth, choice.captureHeight)) {
        return finish(false);  // the camera stays selected
    }
    KelBool restarted = true;
    // Preview resumes first; StartVideo then finds it running and does not start the device a
    // second time. If video cannot resume, the preview is stopped too, and the camera is
    // deselected below rather than left half working.
    if (previewWas == KEL_APPCAPTURER_RUNNING) {
        restarted = KelAppCapturerStartPreview(capturer, previewWindow);
    }
    if (restarted && videoWas == KEL_APPCAPTURER_RUNNING) {
        restarted = KelAppCapturerStartVideo(capturer);
        if (!restarted) {
            KelAppCapturerStopPreview(capturer);
        }
    }
    if (!restarted) {
        CoreDropCamera(capturer);
        return finish(false);
    }
    return finish(true);
}

KelVideoCapturer *KelAppCapturerGetCamera_(KelAppCapturer *capturer) {
    KelMutexLocker lock(&capturer->lock);
    return capturer->camera;
}

// Accepted only when preview is stopped, a camera is selected and video is not in the middle of a
// change. Storing the starting state under the lock reserves the transition, so a second call made
// meanwhile returns false.
KelBool KelAppCapturerStartPreview(KelAppCapturer *capturer, KelAppRenderer *previewWindow) {
    KelBool videoRunning;
    {
        KelMutexLocker lock(&capturer->lock);
        const KelUint32 video = capturer->videoState.load();
        if (capturer->previewState.load() != KEL_APPCAPTURER_STOPPED || capturer->camera == nullptr ||
            (video != KEL_APPCAPTURER_STOPPED && video != KEL_APPCAPTURER_RUNNING)) {
            return false;
        }
        capturer->previewState = KEL_APPCAPTURER_STARTING;
        videoRunning = video == KEL_APPCAPTURER_RUNNING;
    }
    // With video running the device already delivers frames, so starting it again is skipped and
    // the preview just joins in.
    const KelBool ok = videoRunning || CoreStartCamera(capturer);
    if (ok) {
        {
            KelMutexLocker lock(&capturer->lock);
            // Recorded only on success. A null window is allowed; there is then no renderer to
            // enable.
            capturer->previewWindow = previewWindow;
        }
        // The renderer's own operations run without the capturer's lock:
        // enabling may update its layout and ask the call for sizes.
        if (previewWindow != nullptr) {
            KelAppRendererEnablePreview(previewWindow, true);
        }
    }
    KelMutexLocker lock(&capturer->lock);
    capturer->previewState = ok ? KEL_APPCAPTURER_RUNNING : KEL_APPCAPTURER_STOPPED;
    return ok;
}

void KelAppCapturerStopPreview(KelAppCapturer *capturer) {
    KelBool keepCamera;
    {
        KelMutexLocker lock(&capturer->lock);
        // Anything but a running preview is left as it is, so a repeated stop does nothing.
        if (capturer->previewState.load() != KEL_APPCAPTURER_RUNNING) {
            return;
        }
        capturer->previewState = KEL_APPCAPTURER_STOPPING;
        const KelUint32 video = capturer->videoState.load();
        // Video that is still starting counts as a user of the device: StartVideo may have seen
        // this preview running and skipped its own start, and would get no frames if the device
        // were stopped here.
        keepCamera = video == KEL_APPCAPTURER_STARTING || video == KEL_APPCAPTURER_RUNNING;
    }
    if (!keepCamera) {
        CoreStopCamera(capturer);
    }
    KelAppRenderer *renderer;
    {
        KelMutexLocker lock(&capturer->lock);
        renderer = capturer->previewWindow;
    }
    // The renderer stays recorded; a disabled self view shows no frames.
    if (renderer != nullptr) {
        KelAppRendererEnablePreview(renderer, false);
    }
    // Stopped is stored last, after the renderer has been disabled. Until then StartPreview
    // refuses, so a new preview cannot be switched off by the end of this stop.
    KelMutexLocker lock(&capturer->lock);
    capturer->previewState = KEL_APPCAPTURER_STOPPED;
}

// Camera video and external video exclude each other; an external feed is ended before the camera
// is considered.
KelBool KelAppCapturerStartVideo(KelAppCapturer *capturer) {
    KelAppCapturerStopExternalVideo_(capturer);
    KelVideoCapturerInfo *info;
    KelBool previewRunning;
    {
        KelMutexLocker lock(&capturer->lock);
        const KelUint32 preview = capturer->previewState.load();
        const KelBool previewSettled = preview != KEL_APPCAPTURER_STARTING && preview != KEL_APPCAPTURER_STOPPING;
        // A call while video is already under way succeeds as long as a camera is selected and the
        // preview is not changing; nothing is started twice.
        if (capturer->videoState.load() != KEL_APPCAPTURER_STOPPED) {
            return capturer->camera != nullptr && previewSettled;
        }
        // The local source exists only once a participant is attached, so without one video cannot
        // start, although preview can.
        if (capturer->camera == nullptr || !previewSettled || capturer->cameraInfo == nullptr ||
            !capturer->cameraInfo->hasLocalSource) {
            return false;
        }
        capturer->videoState = KEL_APPCAPTURER_STARTING;
        info = capturer->cameraInfo;
        previewRunning = preview == KEL_APPCAPTURER_RUNNING;
    }
    // The source joins the call before the device starts, and is removed again if the device
    // fails. Zero means that it was added; on any other result there is nothing to undo.
    const KelInt added = KelLocalParticipantAddLocalSource_(capturer->localParticipant, &info->localSource);
    KelBool ok = added == 0;
    if (ok) {
        {
            KelMutexLocker lock(&capturer->lock);
            // Reductions from an earlier run are dropped before the notice goes out, so the
            // application is told the size this run begins with.
            CoreResetDownsampling(capturer);
        }
        KelAppCapturerSendNotices_(capturer, true);
        ok = previewRunning || CoreStartCamera(capturer);
        if (ok) {
            // Brings in a limit that was set while video was stopped, since the setter then only
            // stores it.
            KelAppCapturerApplyVideoBitRate_(capturer);
        } else {
            KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &info->localSource);
        }
    }
    KelMutexLocker lock(&capturer->lock);
    capturer->videoState = ok ? KEL_APPCAPTURER_RUNNING : KEL_APPCAPTURER_STOPPED;
    return ok;
}

void KelAppCapturerStopVideo(KelAppCapturer *capturer) {
    bool external;
    {
        KelMutexLocker lock(&capturer->lock);
        external = capturer->externalVideo != nullptr;
    }
    if (external) {
        KelAppCapturerStopExternalVideo_(capturer);  // takes sendLock before lock
        return;
    }
    KelBool keepCamera;
    KelVideoCapturerInfo *info;
    {
        // The state leaves running with sendLock held as well, so a thread that holds sendLock can
        // rely on video not being stopped here halfway through its work.
        KelMutexLocker send(&capturer->sendLock);
        KelMutexLocker lock(&capturer->lock);
        if (capturer->videoState.load() != KEL_APPCAPTURER_RUNNING) {
            return;
        }
        capturer->videoState = KEL_APPCAPTURER_STOPPING;
        const KelUint32 preview = capturer->previewState.load();
        // The mirror of StopPreview: a preview that is starting may have skipped the device start
        // because video was running, so it too keeps the device on.
        keepCamera = preview == KEL_APPCAPTURER_STARTING || preview == KEL_APPCAPTURER_RUNNING;
        info = capturer->cameraInfo;
    }
    if (!keepCamera) {
        CoreStopCamera(capturer);
    }
    // The source is removed with the lock released and after the device was stopped, if no preview
    // holds it. There is no participant to remove it from once the capturer is detached.
    if (info != nullptr && info->hasLocalSource && capturer->localParticipant != nullptr) {
        KelLocalParticipantRemoveLocalSource_(capturer->localParticipant, &info->localSource);
    }
    KelMutexLocker lock(&capturer->lock);
    capturer->videoState = KEL_APPCAPTURER_STOPPED;
}

// ---- settings ----

void KelAppCapturerApplyVideoBitRate_(KelAppCapturer *capturer) {
    // Works on a copy of the local source made under the lock. The limit is then set with the lock
    // released, when a camera change may already have freed the record the copy came from. Without
    // a camera or a local source nothing is done.
    KelLocalSource source{};
    KelBool held = false;
    KelUint32 rate = 0;
    {
        KelMutexLocker lock(&capturer->lock);
        KelVideoCapturerInfo *info = capturer->cameraInfo;
        if (info == nullptr || !info->hasLocalSource) {
            return;
        }
        rate = KelAppCapturerVideoBitRate_(capturer->control.encodeWidth, capturer->control.encodeHeight,
                                           capturer->maxVideoSendBitRate);
        held = KelLocalSourceConstructCopy(&source, &info->localSource) != nullptr;
    }
    if (!held) {
        return;
    }
    // The parameter is signed, so the rate is held to its largest value: 0xFFFFFFFF, the initial
    // limit, would otherwise turn into -1.
    KelLocalSourceSetMaxBitRate(&source, static_cast<KelInt32>(std::min<KelUint32>(rate, 0x7FFFFFFF)));
    KelLocalSourceDestruct(&source);
}

// An unchanged value is ignored. A new one is stored, and passed on at once only while video runs;
// otherwise StartVideo applies it. The call comes after the block because ApplyVideoBitRate_ takes
// the lock itself.
void KelAppCapturerSetMaxVideoSendBitRate_(KelAppCapturer *capturer, KelUint32 bitRate) {
    KelBool apply;
    {
        KelMutexLocker lock(&capturer->lock);
        if (bitRate == capturer->maxVideoSendBitRate) {
            return;
        }
        KEL_LOG_DEBUG(CoreCategory(), "User request to set encode bitrate to %u from %u", bitRate,
                      capturer->maxVideoSendBitRate);
        capturer->maxVideoSendBitRate = bitRate;
        apply = capturer->videoState.load() == KEL_APPCAPTURER_RUNNING;
    }
    if (apply) {
        KelAppCapturerApplyVideoBitRate_(capturer);
    }
}

void KelAppCapturerSetAutoMaxVideoSendBitRate_(KelAppCapturer *capturer, KelBool on) {
    KelBool apply;
    {
        KelMutexLocker lock(&capturer->lock);
        if (on == capturer->autoMaxVideoSendBitRate) {
            return;
        }
        capturer->autoMaxVideoSendBitRate = on;
        apply = capturer->videoState.load() == KEL_APPCAPTURER_RUNNING;
    }
    if (apply) {
        KelAppCapturerApplyVideoBitRate_(capturer);
    }
}

void KelAppCapturerSetMaxEncodeRate_(KelAppCapturer *capturer, KelUint32 frameRate) {
    KelBool notify = false;
    {
        KelMutexLocker lock(&capturer->lock);
        KEL_LOG_DEBUG(CoreCategory(), "User request to set encode rate to %u from %u", frameRate, capturer->maxEncodeRate);
        capturer->maxEncodeRate = frameRate;
        KelVideoCapturerInfo *info = capturer->cameraInfo;
        // The wish is stored above in any case. Nothing more happens while video is not running,
        // and a zero leaves the current rate as it is.
        if (capturer->videoState.load() != KEL_APPCAPTURER_RUNNING || info == nullptr || frameRate == 0) {
            return;
        }
        // The wish is one of three limits, next to the capture rate and the rate the processor
        // allows. An unchanged or zero result leaves the encoder and the plan alone.
        const KelUint32 rate = KelAppCapturerLimitedEncodeRate_(info->captureRate, info->cpuMaxRate, frameRate);
        if (rate == capturer->control.encodeRate || rate == 0) {
            return;
        }
        capturer->control.encodeRate = rate;
        CorePlanPeriods(capturer, info);
        notify = true;
        if (info->encoder != nullptr) {
            KelUint32 width, height;
            // A working copy with the applied reduction set to 1:1 gives the size that includes
            // the user's ratio but not the automatic reduction. The capturer's own control record
            // is not changed.
            KelAppCapturerVideoControl user = capturer->control;
            user.appliedUp = user.appliedDown = 1;
            KelAppCapturerVideoControlEncodedSize(&user, &width, &height);
            // Null when the encoder is not of this kind; the new rate then stays in the control
            // record and the periods.
            if (KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(info->encoder)) {
                KelH264SvcEncoderPlugInPaceSetCapability(plugIn, width, height, rate);
            }
            KEL_LOG_INFO(CoreCategory(), "Changing encoder setting to %dx%d and encode rate %d based on user reconfiguration",
                         static_cast<int>(width), static_cast<int>(height), static_cast<int>(rate));
        } else {
            KEL_LOG_DEBUG(CoreCategory(),
                          "User request to set encode rate - No encoder yet. This will take effect when encoder is ready");
        }
    }
    if (notify) {
        // Sent after the lock is released. The camera's own size and rate did not change, so only
        // the encode notice goes out.
        KelAppCapturerSendNotices_(capturer, false);
    }
}

void KelAppCapturerSetMaxPreviewRate_(KelAppCapturer *capturer, KelUint32 frameRate) {
    KelMutexLocker lock(&capturer->lock);
    // Zero is raised to 1, so the period calculation is not given a zero rate. With a camera
    // selected the new period applies at once.
    capturer->maxPreviewRate = std::max<KelUint32>(frameRate, 1);
    if (capturer->cameraInfo != nullptr) {
        CorePlanPeriods(capturer, capturer->cameraInfo);
    }
}

// Only stored: the selected camera keeps its option. SetCamera reads the value when it chooses,
// and returns early for the camera already selected, so that one must be deselected and chosen
// again to feel the change.
void KelAppCapturerSetMinCaptureRate_(KelAppCapturer *capturer, KelUint32 frameRate) {
    KelMutexLocker lock(&capturer->lock);
    capturer->minCaptureRate = frameRate;
}

// Like the minimum capture rate, this enters SetCamera's choice of an option and does not repeat a
// choice already made.
void KelAppCapturerEnableCpuVideoLimit_(KelAppCapturer *capturer, KelBool on) {
    KelMutexLocker lock(&capturer->lock);
    capturer->cpuVideoLimit = on;
}

void KelAppCapturerEnableBwVideoLimit_(KelAppCapturer *capturer, KelBool on) {
    KelMutexLocker lock(&capturer->lock);
    capturer->control.bwVideoLimit = on;
}

void KelAppCapturerEnableDeinterlace_(KelAppCapturer *capturer, KelBool on) {
    KelMutexLocker lock(&capturer->lock);
    capturer->deinterlace = on;
}

// SetCamera treats the presence of a callback as permission to consider MJPEG options, so it has
// to be registered before the camera is chosen to count there.
void KelAppCapturerRegisterMjpegCallback_(KelAppCapturer *capturer, KelAppCapturerMjpegCallback callback) {
    KelMutexLocker lock(&capturer->lock);
    capturer->mjpegCallback = callback;
}

void KelAppCapturerRegisterEncoderConfigCallback_(KelAppCapturer *capturer,
                                                  KelAppCapturerEncoderConfigCallback callback) {
    KelMutexLocker lock(&capturer->lock);
    capturer->encoderConfigCallback = callback;
}

void KelAppCapturerSetPacePixelRateThreshLevel(KelAppCapturer *capturer, KelUint32 level) {
    // Levels 0 to 2 are accepted; a higher one is ignored and the previous level stays.
    if (capturer == nullptr || level > 2) {
        return;
    }
    KelMutexLocker lock(&capturer->lock);
    capturer->minPixelRateThreshLevel = level;
}

void KelAppCapturerSeteEncoderFrameRatePreference(KelAppCapturer *capturer, KelUint32 value) {
    if (capturer == nullptr) {
        return;
    }
    KelMutexLocker lock(&capturer->lock);
    // Anything other than 1 counts as 0, so 2 does not switch the preference on.
    capturer->gdFrameRatePreference = value == 1 ? 1 : 0;
}

void KelAppCapturerSetEncoderBaseBaseLayerBwLimit(KelAppCapturer *capturer, KelUint32 bitRate) {
    if (capturer == nullptr) {
        return;
    }
    KelMutexLocker lock(&capturer->lock);
    capturer->baseLayerBwLimit = bitRate;
    KEL_LOG_INFO(CoreCategory(), "Base layer BW limit is set to %d bps", static_cast<int>(bitRate));
}

void KelAppCapturerSetDownsampling_(KelAppCapturer *capturer, KelUint32 up, KelUint32 down) {
    KelBool notify;
    {
        KelMutexLocker lock(&capturer->lock);
        capturer->control.userUp = up;
        capturer->control.userDown = down;
        // Only inequality matters for the mode bit: 2:3 sets it, 1:1 or 2:2 clears it. The bits of
        // other kinds of reduction are kept.
        if (up != down) {
            capturer->control.downsamplingModes |= kelAppCapturerDownsamplingUser;
        } else {
            capturer->control.downsamplingModes &= ~kelAppCapturerDownsamplingUser;
        }
        // When video is stopped there is no notice now; the one sent by StartVideo carries the new
        // ratio.
        notify = capturer->videoState.load() == KEL_APPCAPTURER_RUNNING;
    }
    if (notify) {
        KelAppCapturerSendNotices_(capturer, false);
    }
}

// Refreshes the pixel budget from the monitor. The selected camera keeps the option chosen under
// the old budget; SetCamera uses the new one at its next choice. In the log a budget of 41472000
// reads 1.50.
void KelAppCapturerUpdateResources_(KelAppCapturer *capturer) {
    KelMutexLocker lock(&capturer->lock);
    capturer->cpuPixelBudget = KelAppCapturerCpuPixelBudget_(capturer->resourceMonitor);
    const KelUint64 b = capturer->cpuPixelBudget;
    KEL_LOG_INFO(CoreCategory(), "CPU based maximum video encoding is limit is changed to %u.%02u 720p@30 (%llu pix/sec)",
                 static_cast<unsigned>(b / 27648000), static_cast<unsigned>(b * 100 / 27648000 % 100),
                 static_cast<unsigned long long>(b));
}

// ---- notices and statistics ----

void KelAppCapturerFillEncodeChange_(KelAppCapturer *capturer, KelAppCapturerVideoEncodeChangeParams *out) {
    // Reads shared fields without locking, so the caller must hold the capturer's lock, as both
    // callers here do.
    const KelAppCapturerVideoControl &k = capturer->control;
    *out = KelAppCapturerVideoEncodeChangeParams{};
    KelAppCapturerVideoControlEncodedSize(&k, &out->width, &out->height);
    out->frameRate = KelAppCapturerVideoControlEffectiveRate(&k);
    // The user's ratio and the applied one multiply. They are per side, while the reported factors
    // count pixels, hence the squares: 2:3 with 1:2 gives up 2 and down 6, reported as 4 and 36,
    // one ninth of the pixels.
    const KelUint32 up = k.userUp * k.appliedUp;
    const KelUint32 down = k.userDown * k.appliedDown;
    out->upsampleFactor = up * up;
    out->downsampleFactor = down * down;
    KelVideoCapturerInfo *info = capturer->cameraInfo;
    // Zero layers are reported while there is no camera record or no encoder of this kind.
    KelH264SvcEncoderPlugIn *plugIn = info != nullptr ? KelAppCapturerSvcEncoder_(info->encoder) : nullptr;
    out->numSLayers = plugIn != nullptr ? KelH264SvcEncoderPlugInGetNumSLyrs(plugIn) : 0;
    out->cpuHalfRate = k.cpuHalfRate;
    out->bwHalfRate = k.bwHalfRate;
}

// The values are gathered under the lock and the callback runs after its release, so the
// application can call back into methods that take the lock. Without a callback or a camera
// nothing is sent. The parameters live on this stack and are valid only during the call.
void KelAppCapturerSendNotices_(KelAppCapturer *capturer, KelBool capture) {
    KelAppCapturerInfoCallback callback;
    KelAppCapturerVideoCaptureChangeParams captureParams{};
    KelAppCapturerVideoEncodeChangeParams encodeParams{};
    void *userData;
    {
        KelMutexLocker lock(&capturer->lock);
        callback = capturer->infoCallback;
        userData = capturer->userData;
        KelVideoCapturerInfo *info = capturer->cameraInfo;
        if (callback == nullptr || info == nullptr) {
            return;
        }
        captureParams = {info->captureWidth, info->captureHeight, info->captureRate, info->format};
        KelAppCapturerFillEncodeChange_(capturer, &encodeParams);
    }
    // When both notices are due, the capture change comes first.
    if (capture) {
        callback(capturer, KEL_APPCAPTURER_INFO_CAPTURE_CHANGE, &captureParams, userData);
    }
    callback(capturer, KEL_APPCAPTURER_INFO_ENCODE_CHANGE, &encodeParams, userData);
}

KelBool KelAppCapturerGetVideoEncodeChangeParams(KelAppCapturer *capturer,
                                                 KelAppCapturerVideoEncodeChangeParams *out) {
    // Returns false and leaves the output untouched when no camera is selected; the capture
    // variant below does the same.
    KelMutexLocker lock(&capturer->lock);
    if (capturer->camera == nullptr || capturer->cameraInfo == nullptr) {
        return false;
    }
    KelAppCapturerFillEncodeChange_(capturer, out);
    return true;
}

KelBool KelAppCapturerGetVideoCaptureChangeParams(KelAppCapturer *capturer,
                                                  KelAppCapturerVideoCaptureChangeParams *out) {
    KelMutexLocker lock(&capturer->lock);
    const KelVideoCapturerInfo *info = capturer->cameraInfo;
    if (capturer->camera == nullptr || info == nullptr) {
        return false;
    }
    *out = {info->captureWidth, info->captureHeight, info->captureRate, info->format};
    return true;
}

KelUint32 KelAppCapturerDownsamplingModes_(KelAppCapturer *capturer) {
    KelMutexLocker lock(&capturer->lock);
    return capturer->control.downsamplingModes;
}

void KelAppCapturerGetBandwidthDownsampling_(KelAppCapturer *capturer, KelUint32 *up, KelUint32 *down) {
    // Both numbers are read under one lock, so they belong to the same ratio even if it is being
    // changed.
    KelMutexLocker lock(&capturer->lock);
    *up = capturer->control.bwUp;
    *down = capturer->control.bwDown;
}

void KelAppCapturerGetCpuDownsampling_(KelAppCapturer *capturer, KelUint32 *up, KelUint32 *down) {
    KelMutexLocker lock(&capturer->lock);
    *up = capturer->control.cpuUp;
    *down = capturer->control.cpuDown;
}

KelBool KelAppCapturerGetVideoStats_(KelAppCapturer *capturer, KelAppCapturerStats *stats) {
    KelMutexLocker lock(&capturer->lock);
    KelVideoCapturerInfo *info = capturer->cameraInfo;
    // Figures are given only for running video with a settled camera; otherwise the output is left
    // untouched. Past this point it is cleared first, so whatever has no source or encoder to
    // supply it reads zero.
    if (capturer->videoState.load() != KEL_APPCAPTURER_RUNNING || capturer->cameraSwitching || info == nullptr) {
        return false;
    }
    *stats = KelAppCapturerStats{};
    KelClientSendStats send{};
    if (info->hasLocalSource && KelLocalSourceGetStats(&info->localSource, &send)) {
        stats->sendBitRate = send.sendBitRate;
    }
    if (info->encoder != nullptr) {
        KelH264SvcEncoderPlugIn *plugIn = KelAppCapturerSvcEncoder_(info->encoder);
        // The encoder's own figures need the plug-in; the capture rate below comes from the camera
        // record and is filled in without it.
        if (plugIn != nullptr) {
            stats->encodeFrameRate = KelH264SvcEncoderPlugInGetInputFrameRate(info->encoder);
            stats->sendFrameRate = KelH264SvcEncoderPlugInGetOutputFps(plugIn);
            stats->iFramesSent = KelH264SvcEncoderPlugInGetIFramesSent(plugIn);
        }
    }
    stats->captureFrameRate = KelRateTrackerGetRate(&info->rateTracker);
    return true;
}

KelUint32 KelAppCapturerGetNumVideoTemporalLayersEncoded(KelAppCapturer *capturer) {
    if (capturer == nullptr) {
        return 0;
    }
    // The frame statistics have their own lock, so this does not wait for the capturer's main one.
    // Modes 3 and 4 both mean three layers; an unknown mode, like a null capturer, gives 0.
    std::lock_guard<std::mutex> news(capturer->newsLock);
    switch (capturer->encodedFrameStats.tMode) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
        case 4:
            return 3;
        default:
            return 0;
    }
}

KelUint32 KelAppCapturerGetNumVideoSpatialLayersEncoded(KelAppCapturer *capturer) {
    if (capturer == nullptr) {
        return 0;
    }
    // Guarded by the same separate lock as the temporal layer count.
    std::lock_guard<std::mutex> news(capturer->newsLock);
    return capturer->spatialLayersEncoded;
}
