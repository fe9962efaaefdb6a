/*
 * Joins the audio, camera, screen, test and statistics records to one logic's framework block
 * through plain function pointers. The bind functions near the end store the functions above them
 * in those records, with the logic as data pointer, and a record hands that pointer back when it
 * calls. BlockOf turns it into the block of that moment, and the request goes on to the block's
 * capturer, renderer or participant. No block pointer is kept between calls, so a setting made
 * without a block is dropped, not saved for the next one. The last two functions take the logic
 * directly and use the same lookup.
 */
#include "Products/Client/ClientLib/Media/AppFrameworkDevices.h"

#include "Kel/Client/KelClientMediaSession.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicParticipantQueries.h"

namespace {

// The data pointer must be the AppLogic_ itself, since the cast checks nothing and null is not
// handled. The ready flag is read before the block is asked for, so a block still being built
// counts as none. Callers use the result within their own call and look it up again next time.
AppFramework_ *BlockOf(void *logic) {
    auto *l = static_cast<AppLogic_ *>(logic);
    return l->appObjectsReady.load() ? AppFrameworkOf(l) : nullptr;
}
KelBool BlockExists(void *logic) { return BlockOf(logic) != nullptr; }
KelBool BlockHasCamera(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr && KelAppCapturerGetCamera_(&b->capturer) != nullptr;
}
// False stands for no block as well as for a capturer that did not start; the caller cannot tell
// the two apart.
KelBool BlockStartVideo(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr && KelAppCapturerStartVideo(&b->capturer);
}
void BlockStopVideo(void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerStopVideo(&b->capturer);
}

// A block can exist without a participant, for example while only a device test uses it, so this
// asks more than BlockExists does.
KelBool BlockHasParticipant(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr && b->participant != nullptr;
}
KelAudioCapturer *BlockMicrophone(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr ? KelAppCapturerGetMic_(&b->capturer) : nullptr;
}
KelAudioPlaybackDevice *BlockSpeaker(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr ? KelAppRendererGetSpeakers_(&b->renderer) : nullptr;
}
void BlockSetPlaybackVolume(KelUint32 percent, void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppRendererSetAudioPlaybackVolume(&b->renderer, percent);
}
// Zero is the answer without a block and also for a volume turned right down; ask BlockExists
// first where the difference matters.
KelUint32 BlockPlaybackVolume(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr ? KelAppRendererGetAudioPlaybackVolume(&b->renderer) : 0;
}
// Going through BlockMicrophone covers both gaps at once: no block, and a block whose capturer has
// no microphone. In either case the percentage is lost and has to be set again once a microphone
// is there.
void BlockSetCaptureVolume(KelUint32 percent, void *logic) {
    if (KelAudioCapturer *m = BlockMicrophone(logic)) KelAudioCapturerSetVolume(m, percent);
}
// The count belongs to the local participant, so it can only be set while the block has a
// participant. The handle is tested before the getter gets its address, and the getter's own
// result is tested too.
void BlockSetLoudestSpeakers(KelUint32 count, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    KelLocalParticipant *lp = b != nullptr && b->participant != nullptr
                                  ? KelAppParticipantGetLocalParticipant(&b->participant)
                                  : nullptr;
    if (lp != nullptr) KelLocalParticipantSetNumberOfLoudestSpeakers(lp, count);
}
// Works in two steps: the device itself is muted or unmuted, then the same device is handed to the
// renderer again with 2 for muted or 1 for unmuted. BlockSetSpeaker and the detach hook pass 0
// there. The result is the renderer's answer alone; the device step reports nothing here.
KelBool BlockMuteSpeaker(KelBool mute, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    KelAudioPlaybackDevice *d = b != nullptr ? KelAppRendererGetSpeakers_(&b->renderer) : nullptr;
    if (d == nullptr) return false;
    if (mute) {
        KelAudioPlaybackDeviceMute(d);
    } else {
        KelAudioPlaybackDeviceUnmute(d);
    }
    return KelAppRendererSetSpeakers(&b->renderer, d, false, mute ? 2 : 1);
}
KelBool BlockOwnEchoOn(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr && b->participant != nullptr && KelAppParticipantIsAesOn(&b->participant);
}
// The echo suppressor belongs to the participant, so a switch made before there is one has no
// effect and must be repeated later. BlockOwnEchoOn answers false in that same state.
void BlockSetOwnEcho(KelBool on, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    if (b == nullptr || b->participant == nullptr) return;
    if (on) {
        KelAppParticipantSetAesOn(&b->participant);
    } else {
        KelAppParticipantSetAesOff(&b->participant);
    }
}
// Answers from the presence of a microphone alone: true as soon as the capturer holds one, without
// asking the suppressor for its state.
KelBool BlockNoiseSuppressorOn(void *logic) { return BlockMicrophone(logic) != nullptr; }
void BlockResetNoiseSuppressor(void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerResetNoiseSuppressor(&b->capturer);
}
KelBool BlockOwnGainOn(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr && KelAppCapturerIsOwnAgcOn(&b->capturer);
}
void BlockSetOwnGain(KelBool on, void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerSetOwnAgc(&b->capturer, on);
}
// The audio debug dialog follows the block's speaker and microphone.
KelBool BlockSetSpeaker(KelAudioPlaybackDevice *device, KelBool lost, void *logic) {
    // The dialog is told after the renderer has had its turn, so it looks at the outcome and not
    // at the earlier speaker. It is told even when the change failed or there is no block; the
    // result still reports only the change.
    AppFramework_ *b = BlockOf(logic);
    const KelBool set = b != nullptr && KelAppRendererSetSpeakers(&b->renderer, device, lost, 0);
    AppLogicAudioDebugDialogFollowDevices(static_cast<AppLogic_ *>(logic));
    return set;
}
KelBool BlockSetMicrophone(KelAudioCapturer *microphone, KelBool previousGone, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    // previousGone tells the capturer that the microphone being replaced has already left, so it
    // goes through unchanged. As with the speaker, the dialog follows afterwards whatever the
    // result.
    const KelBool set = b != nullptr && KelAppCapturerSetMic(&b->capturer, microphone, previousGone);
    AppLogicAudioDebugDialogFollowDevices(static_cast<AppLogic_ *>(logic));
    return set;
}
KelBool BlockStartAudio(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr && KelAppCapturerStartAudio(&b->capturer);
}
void BlockStopAudio(KelBool previousGone, void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerStopAudio(&b->capturer, previousGone);
}
void BlockUnmuteMicrophone(void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerUnmuteMicrophone(&b->capturer);
}

KelBool BlockSetCamera(KelVideoCapturer *camera, const KelVector_KelVideoCapturerCapability *candidates, KelUint32,
                       const AppCameraModeSettings_ *settings, void *logic) {
    // The rate and the two limits are set before the camera, so they are in place when the
    // capturer takes it. Null settings leave the capturer's earlier values standing. The unnamed
    // number is part of the hook's signature and is not used.
    AppFramework_ *b = BlockOf(logic);
    if (b == nullptr) return false;
    if (settings != nullptr) {
        KelAppCapturerSetMinCaptureRate_(&b->capturer, settings->minCaptureRate);
        KelAppCapturerEnableCpuVideoLimit_(&b->capturer, settings->cpuVideoLimit);
        KelAppCapturerEnableBwVideoLimit_(&b->capturer, settings->bwVideoLimit);
    }
    // An empty candidate list: the camera's own modes.
    const bool some = candidates != nullptr && candidates->begin != candidates->end;
    return KelAppCapturerSetCamera(&b->capturer, camera, some ? candidates : nullptr, false);
}
// Restarts only a self view that is already running: with previewStatus at 0 a new camera does not
// open one by itself. The renderer comes from the same block as the capturer.
void BlockRestartPreview(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    if (b != nullptr && static_cast<AppLogic_ *>(logic)->previewStatus.load() != 0) {
        KelAppCapturerStartPreview(&b->capturer, &b->renderer);
    }
}
// A maxEncodeRate of 0 means no new rate and keeps the earlier one. The pace level and the frame
// rate preference have no such value and are written each time, so a pace level of 0 is really
// set.
void BlockSetEncoding(KelUint32 maxEncodeRate, KelUint32 paceLevel, KelBool frameRatePreference, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    if (b == nullptr) return;
    if (maxEncodeRate != 0) KelAppCapturerSetMaxEncodeRate_(&b->capturer, maxEncodeRate);
    KelAppCapturerSetPacePixelRateThreshLevel(&b->capturer, paceLevel);
    KelAppCapturerSeteEncoderFrameRatePreference(&b->capturer, frameRatePreference ? 1 : 0);
}

// A device that goes, taken from the block when it is the one in use; the
// microphone is left as it runs (the core stops and frees it) and the
// speaker marked lost.
KelBool BlockDetachIfCurrent(KelUint32 kind, void *device, void *logic) {
    // Only the pointers are compared and the device is not read here. True means it was the one in
    // use and has been taken out; false means the block was left as it was, be it another device,
    // a null one, an unknown kind or no block.
    AppFramework_ *b = BlockOf(logic);
    if (b == nullptr || device == nullptr) return false;
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA:
        if (KelAppCapturerGetCamera_(&b->capturer) != device) return false;
        // No dialog call follows, as the dialog watches only the speaker and the microphone.
        KelAppCapturerSetCamera(&b->capturer, nullptr, nullptr, false);
        return true;
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE:
        if (KelAppCapturerGetMic_(&b->capturer) != device) return false;
        // The true marks the old microphone as gone, unlike BlockStopMicrophoneTest, which passes
        // false for a device that is still there.
        KelAppCapturerSetMic(&b->capturer, nullptr, true);
        AppLogicAudioDebugDialogFollowDevices(static_cast<AppLogic_ *>(logic));
        return true;
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER:
        if (KelAppRendererGetSpeakers_(&b->renderer) != device) return false;
        KelAppRendererSetSpeakers(&b->renderer, nullptr, true, 0);
        AppLogicAudioDebugDialogFollowDevices(static_cast<AppLogic_ *>(logic));
        return true;
    default:
        return false;
    }
}
// Answers for cameras only. A microphone or speaker gets false even while it is in use, so false
// must not be read as unused for those kinds.
KelBool BlockIsCurrent(KelUint32 kind, void *device, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr && device != nullptr && kind == TALVO_CLIENT_DEVICE_TYPE_CAMERA &&
           KelAppCapturerGetCamera_(&b->capturer) == device;
}
void BlockStopScreenShare(void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerStopScreenShare(&b->capturer);
}

// This is the one hook that builds a block; the others work with what BlockOf finds. A test
// therefore has to call it before starting a microphone or self view when frameworkExists says no.
KelBool BlockCreate(void *logic) { return CreateKelAppObj(static_cast<AppLogic_ *>(logic)); }
KelBool BlockStartMicrophoneForTest(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    return b != nullptr && KelAppCapturerStartAudioForTest(&b->capturer);
}
void BlockStopMicrophoneTest(void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerStopAudio(&b->capturer, false);
}
// Takes out whatever camera is set without comparing it first, where BlockDetachIfCurrent acts
// only on a given device.
void BlockDetachCamera(void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerSetCamera(&b->capturer, nullptr, nullptr, false);
}
KelBool BlockStartSelfViewInRenderer(void *logic) {
    AppFramework_ *b = BlockOf(logic);
    if (b == nullptr) return false;
    // The mode is chosen before the preview starts, so that the preview comes up inside the
    // renderer from the beginning. The result is that of the start.
    KelAppRendererSetPreviewMode(&b->renderer, kAppPreviewModeInRenderer);
    return KelAppCapturerStartPreview(&b->capturer, &b->renderer);
}
void BlockStopSelfView(void *logic) {
    if (AppFramework_ *b = BlockOf(logic)) KelAppCapturerStopPreview(&b->capturer);
}
// Read from the global configuration, so it needs neither a logic nor a block and its data pointer
// is ignored.
KelUint32 ConfiguredVideoPreference(void *) { return AppConfigurationGetVideoPreferences(&appConfig); }

// The estimate needs both ends: a participant, which owns the suppressor, and a microphone to hear
// the echo. On false the caller's value is left untouched, so it must not be used.
KelBool BlockReadEchoCoupling(KelInt32 *coupling, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    if (b == nullptr || b->participant == nullptr || KelAppCapturerGetMic_(&b->capturer) == nullptr) {
        return false;
    }
    *coupling = static_cast<KelInt32>(KelAppParticipantGetAesEchoCoupling(&b->participant));
    return true;
}

// The media estimator's round trip of the call (ns in the engine).
KelBool BlockReadMediaRtt(KelInt32 *ms, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    if (b == nullptr || b->participant == nullptr) {
        return false;
    }
    // The session is reached in steps, from participant to local participant to media session, and
    // either of the last two can be absent. That gives false, which differs from a round trip of
    // 0.
    KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&b->participant);
    KelClientMediaSession *session = lp != nullptr ? KelLocalParticipantGetMediaSession_(lp) : nullptr;
    if (session == nullptr) {
        return false;
    }
    // Division drops the fraction: 25700000 ns becomes 25 ms, and anything under 1000000 ns
    // becomes 0. The quotient is held as 64 bits and capped at 0x7fffffff before it is narrowed,
    // as a larger value would not fit the signed result.
    const KelUint64 rtt = KelClientMediaSessionGetRtt(session) / 1000000;
    *ms = rtt > 0x7fffffff ? 0x7fffffff : static_cast<KelInt32>(rtt);
    return true;
}

KelBool BlockReadDownscaling(KelUint32 *modes, KelUint32 *up, KelUint32 *down, void *logic) {
    AppFramework_ *b = BlockOf(logic);
    if (b == nullptr) {
        return false;
    }
    *modes = KelAppCapturerDownsamplingModes_(&b->capturer);
    KelAppCapturerGetBandwidthDownsampling_(&b->capturer, up, down);
    return true;
}

KelUint32 BlockParticipantCount(void *logic) {
    auto *l = static_cast<AppLogic_ *>(logic);
    return GetNumParticipants(BlockOf(logic), l->allocator);
}

KelBool BlockReadParticipantBytes(KelUint32 index, char *uri, KelSizeT size, KelUint32 *videoBytes,
                                  KelUint32 *audioBytes, void *logic) {
    auto *l = static_cast<AppLogic_ *>(logic);
    // The address is read first and decides whether the index counts; if it fails, neither byte
    // count is written. The two counts then come from separate calls with the same index.
    if (!GetParticipantUriAt(l, index, uri, size, l->allocator)) {
        return false;
    }
    *videoBytes = GetParticipantSourceBytesRecvAt(l, kAppParticipantVideoBytes, index, l->allocator);
    *audioBytes = GetParticipantSourceBytesRecvAt(l, kAppParticipantAudioBytes, index, l->allocator);
    return true;
}

KelUint64 BlockReceivedPixels(void *logic) {
    auto *l = static_cast<AppLogic_ *>(logic);
    const KelUint32 count = GetNumParticipants(BlockOf(logic), l->allocator);
    KelUint64 pixels = 0;
    for (KelUint32 i = 0; i < count; ++i) {
        KelInt32 r[4];
        GetParticipantVideoResolutionAt(l, i, r, l->allocator);
        // The four numbers are two corners, so width is r[2] - r[0] and height r[3] - r[1]: {0, 0,
        // 1280, 720} adds 921600. An empty or reversed rectangle is skipped, since a negative side
        // would turn into a huge unsigned number. The subtraction is done in 64 bits because the
        // difference of two 32-bit values can overflow.
        if (r[2] > r[0] && r[3] > r[1]) {
            pixels += KelUint64(KelInt64{r[2]} - r[0]) * KelUint64(KelInt64{r[3]} - r[1]);
        }
    }
    return pixels;
}

KelBool BlockReadCallFigures(AppCallFigures_ *figures, void *logic) {
    auto *l = static_cast<AppLogic_ *>(logic);
    return AppCallFiguresRead(BlockOf(logic), l->allocator, figures);
}

}  // namespace

// The fields are written plainly, without a lock, so the binding has to be finished before a
// manager's thread can call a hook. Either record may be null and is then passed over.
void AppFrameworkDevicesBindEvents(AppLogic_ *logic, AppDeviceEvents_ *events, AppScreenEvents_ *screens) {
    if (events != nullptr) {
        events->frameworkData = logic;
        events->detachIfCurrent = BlockDetachIfCurrent;
        events->isCurrent = BlockIsCurrent;
    }
    if (screens != nullptr) {
        screens->frameworkData = logic;
        screens->stopScreenShare = BlockStopScreenShare;
    }
}

// The tests record must exist, while audio and camera are only stored as pointers. Those two
// records are therefore shared, not copied, and have to outlive the tests that use them.
void AppFrameworkDevicesBindTests(AppLogic_ *logic, AppDeviceTests_ *tests, AppAudioSettings_ *audio,
                                  AppCameraSelect_ *camera) {
    tests->logic = logic;
    tests->audio = audio;
    tests->camera = camera;
    tests->frameworkData = logic;
    tests->frameworkExists = BlockExists;
    tests->createFramework = BlockCreate;
    tests->startMicrophone = BlockStartMicrophoneForTest;
    tests->stopMicrophone = BlockStopMicrophoneTest;
    tests->detachCamera = BlockDetachCamera;
    tests->startSelfView = BlockStartSelfViewInRenderer;
    tests->stopSelfView = BlockStopSelfView;
    tests->configuredVideoPreference = ConfiguredVideoPreference;
}

KelBool AppFrameworkDevicesBindStatistics(AppLogic_ *logic, AppStatistics_ *statistics) {
    // The sources share one data pointer: another owner's is left alone.
    if (statistics->sourceData != nullptr && statistics->sourceData != logic) {
        return false;
    }
    statistics->readEchoCoupling = BlockReadEchoCoupling;
    statistics->readMediaRtt = BlockReadMediaRtt;
    statistics->readDownscaling = BlockReadDownscaling;
    statistics->participantCount = BlockParticipantCount;
    statistics->readParticipantBytes = BlockReadParticipantBytes;
    statistics->readReceivedPixels = BlockReceivedPixels;
    statistics->readCallFigures = BlockReadCallFigures;
    // Marks the sources as this logic's. A second bind with the same logic passes the check above
    // and writes the same hooks again, while a different logic is turned away.
    statistics->sourceData = logic;
    return true;
}

void AppFrameworkDevicesBind(AppLogic_ *logic, AppAudioSettings_ *audio, AppCameraSelect_ *camera,
                             AppCameraControl_ *control) {
    // The logic is stored twice: typed for the record's own use, and as the data pointer handed
    // back to the hooks. Both must name the same logic, or the record would act on one and its
    // devices on another.
    if (audio != nullptr) {
        audio->frameworkExists = BlockExists;
        audio->logic = logic;
        audio->frameworkData = logic;
        audio->hasParticipant = BlockHasParticipant;
        audio->microphone = BlockMicrophone;
        audio->speaker = BlockSpeaker;
        audio->setPlaybackVolume = BlockSetPlaybackVolume;
        audio->playbackVolume = BlockPlaybackVolume;
        audio->setCaptureVolume = BlockSetCaptureVolume;
        audio->setLoudestSpeakers = BlockSetLoudestSpeakers;
        audio->muteSpeakerDevice = BlockMuteSpeaker;
        audio->ownEchoOn = BlockOwnEchoOn;
        audio->setOwnEcho = BlockSetOwnEcho;
        audio->noiseSuppressorOn = BlockNoiseSuppressorOn;
        audio->resetNoiseSuppressor = BlockResetNoiseSuppressor;
        audio->ownGainOn = BlockOwnGainOn;
        audio->setOwnGain = BlockSetOwnGain;
        audio->setSpeaker = BlockSetSpeaker;
        audio->setMicrophone = BlockSetMicrophone;
        audio->startAudio = BlockStartAudio;
        audio->stopAudio = BlockStopAudio;
        audio->unmuteMicrophone = BlockUnmuteMicrophone;
    }
    if (camera != nullptr) {
        camera->logic = logic;
        camera->frameworkData = logic;
        camera->frameworkExists = BlockExists;
        camera->setCamera = BlockSetCamera;
        camera->setEncoding = BlockSetEncoding;
        camera->restartPreview = BlockRestartPreview;
    }
    if (control != nullptr) {
        control->frameworkData = logic;
        control->hasCamera = BlockHasCamera;
        control->startVideo = BlockStartVideo;
        control->stopVideo = BlockStopVideo;
    }
}

KelBool HaveMicrophone(AppLogic_ *logic, KelBool microphoneTestRunning) {
    // BlockOf reads through its argument, so a null logic is sorted out here first and counts as
    // having no microphone.
    AppFramework_ *b = logic != nullptr ? BlockOf(logic) : nullptr;
    return b != nullptr && KelAppCapturerGetMic_(&b->capturer) != nullptr &&
           (b->participant != nullptr || microphoneTestRunning);
}

// A running microphone test is not enough on its own: BlockOwnEchoOn also needs a participant, so
// a test outside a call gives false. The order matters too, as HaveMicrophone turns away a null
// logic before BlockOwnEchoOn would read it.
KelBool AppFrameworkDevicesResetEchoSuppressor(AppLogic_ *logic, KelBool microphoneTestRunning) {
    if (!HaveMicrophone(logic, microphoneTestRunning) || !BlockOwnEchoOn(logic)) {
        return false;
    }
    KelAppParticipantResetAes(&BlockOf(logic)->participant);
    return true;
}
