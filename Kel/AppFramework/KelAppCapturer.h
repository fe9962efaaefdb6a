// The application capturer: everything the endpoint sends. It owns the
// selected camera with its record, chooses the camera's capture option
// within the CPU's pixel budget, starts and stops preview and video, turns
// camera frames into encoder frames of the planned size and steers the
// camera's H.264 SVC encoder (threads, pacing, downsampling, frame-rate
// halving). The application builds one capturer, keeps it across calls and
// attaches it to each call's application participant.
//
// Locks: cameraLock before sendLock before lock. States change under lock;
// device start and stop and local-source registration happen outside it,
// fenced by the transitional states 1 (starting) and 3 (stopping). Camera
// frames run on the camera's delivery thread: they read the plan under
// lock and hand frames over under sendLock, so no frame reaches the call
// engine once video has left state 2.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURER_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURER_H

#include <atomic>
#include <mutex>

#include "Kel/AppFramework/KelAppCapturerFramePool.h"
#include "Kel/AppFramework/KelAppCapturerNotices.h"
#include "Kel/AppFramework/KelAppCapturerShareInfo.h"
#include "Kel/AppFramework/KelAppCapturerStats.h"
#include "Kel/AppFramework/KelAppCapturerVideoControl.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAudioCapturerInfo.h"
#include "Kel/AppFramework/KelAudioNoiseAttenuator.h"
#include "Kel/Audio/KelAudioAutoGain.h"
#include "Kel/Audio/KelAudioNS.h"
#include "Kel/Audio/KelAudioOldAgc.h"
#include "Kel/Audio/KelAudioVad.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelToneGenerator.h"
#include "Kel/DeviceManager/KelAudioCapturer.h"
#include "Kel/DeviceManager/KelDesktopCapturer.h"
#include "Kel/DeviceManager/KelWindowCapturer.h"
#include "Kel/AppFramework/KelResourceMonitor.h"
#include "Kel/AppFramework/KelVideoCapturerInfo.h"
#include "Kel/DeviceManager/KelVideoCapturer.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

struct KelAudioEncodeThread;  // KelAudioEncodeThread.h: started and stopped for the capturer

struct KelAppRenderer;  // the self view

// Kinds of capture-information notices.
enum : KelUint32 {
    KEL_APPCAPTURER_INFO_CAPTURE_CHANGE = 0,
    KEL_APPCAPTURER_INFO_ENCODE_CHANGE = 1,
    KEL_APPCAPTURER_INFO_WINDOW_CLOSED = 2,
};

// Activity states.
enum : KelUint32 {
    KEL_APPCAPTURER_STOPPED = 0,
    KEL_APPCAPTURER_STARTING = 1,
    KEL_APPCAPTURER_RUNNING = 2,
    KEL_APPCAPTURER_STOPPING = 3,
};

struct KelAppCapturer;
using KelAppCapturerInfoCallback = void (*)(KelAppCapturer *capturer, KelUint32 kind, const void *params,
                                            void *userData);
using KelAppCapturerEncoderConfigCallback = void (*)(KelAppCapturer *capturer, KelEncoder *encoder,
                                                     KelBool isApplication, void *userData);
// Decodes an MJPEG frame into the three planes given; false drops it.
using KelAppCapturerMjpegCallback = KelBool (*)(KelUint8 *y, KelInt32 yPitch, KelUint8 *u, KelInt32 uPitch,
                                                KelUint8 *v, KelInt32 vPitch, const KelUint8 *data,
                                                KelUint32 length, KelUint32 width, KelUint32 height);

struct KelAppCapturer {
    KelMutex lock;
    KelMutex sendLock;
    KelUint32 aspectWidth, aspectHeight;
    KelUint64 maxPixelRate;
    KelUint64 cpuPixelBudget;
    KelBool cpuVideoLimit;
    KelBool lowRateHdMode;
    KelUint32 maxVideoSendBitRate;
    KelBool autoMaxVideoSendBitRate;
    KelUint32 maxEncodeRate;
    KelUint32 maxPreviewRate;
    KelUint32 minCaptureRate;
    KelTime lastSpareUpdate;
    // Downsampling pairs and modes, frame-rate halving, the encode size, rate
    // and period in force, the averaged spare send bandwidth.
    KelAppCapturerVideoControl control;
    KelUint32 baseLayerBwLimit;
    KelUint32 maxEncoderThreads;
    KelAppCapturerInfoCallback infoCallback;
    KelAppCapturerEncoderConfigCallback encoderConfigCallback;
    KelAppCapturerMjpegCallback mjpegCallback;
    KelVideoCapturer *camera;
    KelMutex cameraLock;
    std::atomic<KelUint32> videoState;
    std::atomic<KelUint32> previewState;
    KelBool cameraSwitching;
    KelBool deinterlace;
    KelAppRenderer *previewWindow;
    KelMutex micLock;
    KelResourceMonitor *resourceMonitor;
    KelAppParticipant *participant;
    KelLocalParticipant *localParticipant;
    KelAudioAES *aes;
    void *userData;
    KelAllocator *allocator;
    KelBool paceDisabled;
    KelOperatingMode operatingMode;
    KelUint32 minPixelRateThreshLevel;
    KelUint32 gdFrameRatePreference;
    // What the encoder's threads report, kept under a lock of its own that
    // is held around nothing else: the encoder calls in with its own locks
    // held, so taking lock there would invert the order. A pacing report
    // waits here for the next camera frame.
    std::mutex newsLock;
    KelH264SvcEncodedFrameStats encodedFrameStats;
    KelUint32 spatialLayersEncoded;
    KelPaceEncoderConfig pendingPace;
    KelBool pacePending;
    KelVideoCapturerInfo *cameraInfo;  // the selected camera's record
    // Blocks for frame images, sized at each camera selection (under lock);
    // external frames are built from it when it exists.
    KelAppCapturerFramePool *framePool;

    // ---- audio (KelAppCapturerAudio.cpp) ----
    KelAudioCapturer *microphone;       // under lock and micLock
    KelAudioCapturerInfo *micInfo;      // the microphone's record
    // The microphone's name for the chain's log lines, copied when it is
    // selected: the chain may run on the audio system's own thread, which
    // must not wait for the device's lock.
    char micName[128];
    std::atomic<KelUint32> audioState;  // read by the chain without lock
    std::atomic<KelUint32> audioShareState;
    std::atomic<bool> muted;
    std::atomic<bool> maxAudioEnergy;
    std::atomic<KelInt> energy;  // averaged level in dB, -100 before the first packet
    // The processing parts: used by the chain only, replaced only while the
    // chain is shut out (audioGate).
    KelAudioVad *vad;
    KelAudioOldAgc *oldAgc;
    KelAudioNS *noiseSuppressor;
    KelAudioAutoGain *autoGain;
    KelAudioNoiseAttenuator *noiseAttenuator;
    // The own gain control's switch (0 none asked, 1 on, 2 off) and a reset
    // of the noise suppressor asked from any thread: the chain carries them
    // out before its next packet, since it may replace the parts itself.
    std::atomic<KelUint32> ownAgcWish;
    std::atomic<bool> noiseSuppressorReset;
    KelAudioEncodeThread *audioEncoderThread;
    // Tones replace the microphone's samples while one plays.
    KelToneGenerator toneGenerator;
    // The microphone whose packets the chain takes (null: none). Closing
    // the gate and waiting for audioInFlight to drain guarantees that no
    // packet is in the chain, whatever the microphone's own thread does.
    std::atomic<KelAudioCapturer *> audioGate;
    std::atomic<KelInt> audioInFlight;

    // ---- shares (KelAppCapturerShare.cpp) ----
    // The window and desktop capturers are built at the first share, so a
    // capturer without a display works.
    KelWindowCapturer *windowCapturer;
    KelDesktopCapturer *desktopCapturer;
    std::atomic<KelUint32> windowShareState;
    std::atomic<KelUint32> screenShareState;
    KelUint32 windowShareFps;
    KelUint32 desktopShareFps;
    KelBool ownApplicationEncoder;
    KelAppCapturerShareInfo *windowShare;
    KelAppCapturerShareInfo *screenShare;

    // ---- external media (KelAppCapturerExternal.cpp) ----
    // While external video runs its record is also cameraInfo (the record
    // the encoder control steers); camera stays null.
    KelVideoCapturerInfo *externalVideo;
    KelAudioCapturerInfo *externalAudio;
    KelTime externalAudioTime;
};

// ---- construction and attachment ----
// operatingMode null: all levels medium. resourceMonitor null: no CPU
// budget. participant: attach at once. Null on failure, nothing left built.
KelAppCapturer *KelAppCapturerConstruct(KelAppCapturer *capturer, KelUint32 aspectWidth, KelUint32 aspectHeight,
                                        KelUint64 maxPixelRate, const KelOperatingMode *operatingMode,
                                        KelBool paceDisabled, KelResourceMonitor *resourceMonitor,
                                        KelAppCapturerInfoCallback infoCallback, KelAppParticipant *participant,
                                        void *userData, KelAllocator *allocator);
void KelAppCapturerDestruct(KelAppCapturer *capturer);
// False when already attached (or participant is null).
KelBool KelAppCapturerAttachParticipant_(KelAppCapturer *capturer, KelAppParticipant *participant);
// False when not attached.
KelBool KelAppCapturerDetachParticipant_(KelAppCapturer *capturer);

// ---- camera ----
// Selects camera (null: none), scoring capabilities or the camera's own
// list; strict skips options the budget cannot run at full rate. Running
// preview and video move to the new camera. False when no option
// qualifies or a restart fails.
KelBool KelAppCapturerSetCamera(KelAppCapturer *capturer, KelVideoCapturer *camera,
                                const KelVector_KelVideoCapturerCapability *capabilities, KelBool strict);
KelVideoCapturer *KelAppCapturerGetCamera_(KelAppCapturer *capturer);
KelBool KelAppCapturerStartPreview(KelAppCapturer *capturer, KelAppRenderer *previewWindow);
void KelAppCapturerStopPreview(KelAppCapturer *capturer);
KelBool KelAppCapturerStartVideo(KelAppCapturer *capturer);
void KelAppCapturerStopVideo(KelAppCapturer *capturer);

// ---- settings ----
void KelAppCapturerSetMaxVideoSendBitRate_(KelAppCapturer *capturer, KelUint32 bitRate);
void KelAppCapturerSetAutoMaxVideoSendBitRate_(KelAppCapturer *capturer, KelBool on);
void KelAppCapturerSetMaxEncodeRate_(KelAppCapturer *capturer, KelUint32 frameRate);
void KelAppCapturerSetMaxPreviewRate_(KelAppCapturer *capturer, KelUint32 frameRate);
void KelAppCapturerSetMinCaptureRate_(KelAppCapturer *capturer, KelUint32 frameRate);
void KelAppCapturerEnableCpuVideoLimit_(KelAppCapturer *capturer, KelBool on);
void KelAppCapturerEnableBwVideoLimit_(KelAppCapturer *capturer, KelBool on);
void KelAppCapturerEnableDeinterlace_(KelAppCapturer *capturer, KelBool on);
void KelAppCapturerRegisterMjpegCallback_(KelAppCapturer *capturer, KelAppCapturerMjpegCallback callback);
void KelAppCapturerRegisterEncoderConfigCallback_(KelAppCapturer *capturer,
                                                  KelAppCapturerEncoderConfigCallback callback);
void KelAppCapturerSetPacePixelRateThreshLevel(KelAppCapturer *capturer, KelUint32 level);
void KelAppCapturerSeteEncoderFrameRatePreference(KelAppCapturer *capturer, KelUint32 value);
void KelAppCapturerSetEncoderBaseBaseLayerBwLimit(KelAppCapturer *capturer, KelUint32 bitRate);
void KelAppCapturerSetDownsampling_(KelAppCapturer *capturer, KelUint32 up, KelUint32 down);
void KelAppCapturerUpdateResources_(KelAppCapturer *capturer);

// ---- notices and statistics ----
KelBool KelAppCapturerGetVideoEncodeChangeParams(KelAppCapturer *capturer,
                                                 KelAppCapturerVideoEncodeChangeParams *out);
// The camera's capture as it runs now; false without a camera.
KelBool KelAppCapturerGetVideoCaptureChangeParams(KelAppCapturer *capturer,
                                                  KelAppCapturerVideoCaptureChangeParams *out);
KelUint32 KelAppCapturerDownsamplingModes_(KelAppCapturer *capturer);
// The downsampling pair asked for by the encoder's bandwidth reports: the
// picture is scaled by up / down (1 / 1: not at all).
void KelAppCapturerGetBandwidthDownsampling_(KelAppCapturer *capturer, KelUint32 *up, KelUint32 *down);
// The pair of the last CPU recommendation (1 / 1: none in force).
void KelAppCapturerGetCpuDownsampling_(KelAppCapturer *capturer, KelUint32 *up, KelUint32 *down);
KelBool KelAppCapturerGetVideoStats_(KelAppCapturer *capturer, KelAppCapturerStats *stats);
KelUint32 KelAppCapturerGetNumVideoTemporalLayersEncoded(KelAppCapturer *capturer);
KelUint32 KelAppCapturerGetNumVideoSpatialLayersEncoded(KelAppCapturer *capturer);

// ---- encoder control (KelAppCapturerEncoder.cpp) ----
KelBool KelAppCapturerSetCpuChangeEncodeRecommendation(KelAppCapturer *capturer, KelInt action);
void KelAppCapturerUpdateEncoderParamaters(KelAppCapturer *capturer);
void KelAppCapturerSetLowRateHDMode(KelAppCapturer *capturer, KelBool mode);
void KelAppCapturerUpdateVideoCropInfo(KelVideoCapturerInfo *info, KelUint32 width, KelUint32 height);

// ---- microphone and audio (KelAppCapturerAudio.cpp) ----
// Selects microphone (null: none). leaveRunning: the previous microphone is
// not stopped (its packets no longer reach the capturer). False when the
// processing parts cannot be built for it.
KelBool KelAppCapturerSetMic(KelAppCapturer *capturer, KelAudioCapturer *microphone, KelBool leaveRunning);
KelAudioCapturer *KelAppCapturerGetMic_(KelAppCapturer *capturer);
KelBool KelAppCapturerStartAudio(KelAppCapturer *capturer);
KelBool KelAppCapturerStartAudioForTest(KelAppCapturer *capturer);
void KelAppCapturerStopAudio(KelAppCapturer *capturer, KelBool leaveMicRunning);
KelBool KelAppCapturerShareAudio_(KelAppCapturer *capturer);
KelBool KelAppCapturerUnshareAudio_(KelAppCapturer *capturer);
KelBool KelAppCapturerMuteMicrophone(KelAppCapturer *capturer);
KelBool KelAppCapturerUnmuteMicrophone(KelAppCapturer *capturer);
// The framework's own gain control switched on or off, for the microphone
// now and any selected later; supplied external audio keeps it off.
void KelAppCapturerSetOwnAgc(KelAppCapturer *capturer, KelBool on);
// Whether the own gain control was last switched on (false before a switch).
KelBool KelAppCapturerIsOwnAgcOn(KelAppCapturer *capturer);
// The microphone's noise suppressor, when it is on, returns to its initial
// state before the next packet.
void KelAppCapturerResetNoiseSuppressor(KelAppCapturer *capturer);
KelBool KelAppCapturerSetMaxAudioEnergy_(KelAppCapturer *capturer, KelBool on);
KelInt KelAppCapturerGetEnergy(KelAppCapturer *capturer);
// A tone (DTMF key) in place of the microphone's samples: for durationMs at
// the microphone's rate, or from StartTone until StopTone.
void KelAppCapturerPlayTone(KelAppCapturer *capturer, char tone, KelUint durationMs);
void KelAppCapturerStartTone(KelAppCapturer *capturer, char tone);
void KelAppCapturerStopTone(KelAppCapturer *capturer);
// The microphone's hardware volume, 0 to 100; false (volume 0) for a null
// microphone or a failed read.
KelBool KelAppGetMicrophoneMasterVolume(KelAudioCapturer *microphone, KelUint *volume);
// True only when the volume was changed.
KelBool KelAppSetMicrophoneMasterVolume(KelAudioCapturer *microphone, KelUint volume);
// The same with the device's name for the log lines given (null: read from
// the device, under its lock); the capture chain gives micName, so that it
// never takes the device's lock.
KelBool KelAppGetMicrophoneMasterVolumeNamed_(KelAudioCapturer *microphone, const char *name, KelUint *volume);
KelBool KelAppSetMicrophoneMasterVolumeNamed_(KelAudioCapturer *microphone, const char *name, KelUint volume);
// The microphone's sample callback; userData is the capturer.
void ProcessAudioSample(KelAudioCapturer *microphone, KelAudioFrame *frame, void *capturer);

// ---- shares (KelAppCapturerShare.cpp) ----
KelBool KelAppCapturerStartWindowShare(KelAppCapturer *capturer, KelWindowCapturerWindowId window, const char *name);
void KelAppCapturerStopWindowShare(KelAppCapturer *capturer);
KelBool KelAppCapturerStartScreenShare(KelAppCapturer *capturer, const void *unused, const KelScreen *screen);
void KelAppCapturerStopScreenShare(KelAppCapturer *capturer);
void KelAppCapturerSetWindowShareFps(KelAppCapturer *capturer, KelUint32 fps);
void KelAppCapturerSetDesktopShareFps(KelAppCapturer *capturer, KelUint32 fps);
KelBool KelAppCapturerGetWindowShareStats_(KelAppCapturer *capturer, KelAppCapturerStats *stats);
KelBool OnWindowCapturerSample(KelWindowCapturer *capturer, KelVideoFrame *frame, void *share);
KelBool OnDesktopCapturerSample(KelDesktopCapturer *capturer, KelVideoFrame *frame, void *share);
// Stops and destroys the window and desktop capturers and the record of a
// window that closed while shared.
void KelAppCapturerDestroyShareCapturers_(KelAppCapturer *capturer);
void OnWindowCapturerWindowEvent(KelWindowCapturer *capturer, KelUint32 event, KelUint32 width, KelUint32 height,
                                 void *share);

// ---- external media (KelAppCapturerExternal.cpp) ----
KelBool KelAppCapturerStartExternalVideo_(KelAppCapturer *capturer, KelMediaFormat format, KelUint32 width,
                                          KelUint32 height, KelUint32 frameRate);
// False unless external video runs; true for a frame dropped for its format.
// A frame shorter than its format needs is refused (false).
KelBool KelAppCapturerSendExternalVideo_(KelAppCapturer *capturer, KelVideoFrame *frame);
KelBool KelAppCapturerStopExternalVideo_(KelAppCapturer *capturer);
void KelAppCapturerEnableFreezeImage_(KelAppCapturer *capturer, KelBool freeze);
// packetInterval 1 to 60 ms; false otherwise, when detached or on failure.
KelBool KelAppCapturerStartExternalAudio_(KelAppCapturer *capturer, KelUint samplingRate, KelUint bitsPerSample,
                                          KelUint packetInterval);
KelBool KelAppCapturerSendExternalAudio_(KelAppCapturer *capturer, const KelPcmFrame *pcm);
KelBool KelAppCapturerStopExternalAudio_(KelAppCapturer *capturer);
// The gate value of external audio (no microphone has this address).
KelAudioCapturer *KelAppCapturerExternalAudioGate_(KelAppCapturer *capturer);
// A camera or external frame as it was encoded, to the self view of the
// renderer the preview started with (kept after the preview stops: the
// renderer shows nothing while its self view is disabled).
void KelAppCapturerShowPreview_(KelAppCapturer *capturer, const KelVideoFrame *frame);
// After every video frame: the count, the spare bandwidth, the encode period.
void KelAppCapturerAfterFrame_(KelAppCapturer *capturer, KelVideoCapturerInfo *info);
// An audio encoder of another rate or channel count restarts the microphone in its format.
void KelAppCapturerOnAudioEncoderCreated_(KelAppCapturer *capturer, KelLocalSource *source, KelEncoder *encoder);
// Builds and frees the audio processing parts (KelAppCapturerAudio.cpp).
KelBool KelAppCapturerBuildAudioParts_(KelAppCapturer *capturer, const KelAudioCapturerInfo *info);
void KelAppCapturerDestroyAudioParts_(KelAppCapturer *capturer);
void KelAppCapturerCloseAudioGate_(KelAppCapturer *capturer);

// ---- handlers (installed by the capturer) ----
void ProcessVideoSampleWithScaleAndRotate(KelVideoCapturer *camera, KelVideoFrame *frame, void *info);
void KelAppCapturerOnEncoderCreated_(KelLocalParticipant *lp, KelLocalSource *source, KelEncoder *encoder,
                                     void *userData);
void KelAppCapturerOnEncoderDestroyed_(KelLocalParticipant *lp, KelLocalSource *source, KelEncoder *encoder,
                                       void *userData);
void KelAppCapturerOnShowLocalSource_(KelLocalParticipant *lp, KelLocalSource *source, KelInt32 width,
                                      KelInt32 height, KelInt32 frameRate, void *userData);
void KelAppCapturerOnHideLocalSource_(KelLocalParticipant *lp, KelLocalSource *source, void *userData);
void KelAppCapturerOnPaceInfo_(void *capturer, const KelPaceEncoderConfig *report);
// The camera encoder's report of each coded frame (on its threads): kept for
// the layer counts; a report of an encoder without a capturer is ignored.
void onEncoderPlugInReportEncodedFrameStatistics(KelH264SvcEncoderPlugIn *plugIn,
                                                 const KelH264SvcEncodedFrameStats *stats);

// ---- inside the capturer ----
// Sends kind 0 (when capture) then kind 1 to infoCallback.
void KelAppCapturerSendNotices_(KelAppCapturer *capturer, KelBool capture);
// The encode-change record as the notice carries it (lock held).
void KelAppCapturerFillEncodeChange_(KelAppCapturer *capturer, KelAppCapturerVideoEncodeChangeParams *out);
// The encoder as the H.264 SVC plug-in, null for null or another codec.
KelH264SvcEncoderPlugIn *KelAppCapturerSvcEncoder_(KelEncoder *encoder);
// Applies a pacing report that waits (on the camera's thread).
void KelAppCapturerApplyPendingPace_(KelAppCapturer *capturer);
// Applies the video bit rate to the current record's local source.
void KelAppCapturerApplyVideoBitRate_(KelAppCapturer *capturer);

#endif
