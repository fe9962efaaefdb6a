/*
 * Takes video frames from the call engine, turns them into YUV 4:2:0 samples and feeds them to an
 * H.264 encoder, normally on a thread of its own. Encode queues a sample, RunEncoder pops it and
 * weighs its age, and EncodeSample matches the encoder to the picture, freezes the frame's
 * settings, codes it and books the result. In synchronous mode Encode calls EncodeSample directly.
 * Construction runs in numbered steps that Unwind can reverse from any failure, with the thread
 * started last. Two locks are in play, the plug-in's and the encoder's, and the code here takes
 * them one after the other instead of nesting them.
 */
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

#include <strings.h>

#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/Common/KelYuv420Capture.h"
#include "Kel/Video/H264/Common/KelH264Status.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugInInternal.h"

namespace {

// The entries are matched to the table's slots by position alone, so a handler that is moved or
// left out shifts all those after it. The table has static storage, so the pointer handed out by
// KelH264SvcEncoderPlugInGetPlugIn and stored through KelEncoderConstructBase stays valid for the
// life of the program.
constexpr KelEncoderPlugIn h264SvcEncoderPlugIn = {
    KelH264SvcEncoderPlugInCreate,
    KelH264SvcEncoderPlugInDestroy,
    KelH264SvcEncoderPlugInEncode,
    KelH264SvcEncoderPlugInPreferredMediaFormat,
    KelH264SvcEncoderPlugInMediaFormat,
    KelH264SvcEncoderPlugInSetTargetResolution,
    KelH264SvcEncoderPlugInSetTargetFrameRate,
    KelH264SvcEncoderPlugInSetTargetBitRate,
    KelH264SvcEncoderPlugInGetInputFrameRate,
    KelH264SvcEncoderPlugInGetNominalBitRate,
    KelH264SvcEncoderPlugInGetPreferredBitRate,
    KelH264SvcEncoderPlugInGetBitRateRange,
    KelH264SvcEncoderPlugInGetCacheSize,
    KelH264SvcEncoderPlugInProcessNack,
    KelH264SvcEncoderPlugInProcessFir,
    KelH264SvcEncoderPlugInProcessReceiverReport,
    KelH264SvcEncoderPlugInReset,
    KelH264SvcEncoderPlugInStop,
    KelH264SvcEncoderPlugInProcessLeakyBucketThresholdNotification,
    KelH264SvcEncoderPlugInGetVersion,
    KelH264SvcEncoderPlugInSetVersion,
    KelH264SvcEncoderPlugInPause,
    KelH264SvcEncoderPlugInResume,
    KelH264SvcEncoderPlugInDoesRtx,
    KelH264SvcEncoderPlugInSetPaceParams,
    KelH264SvcEncoderPlugInGetCurrentQuality,
};

constexpr KelTime kRateWindow = 1000000000;  // the trackers' history: one second

// One frame waiting for the encoder thread; owned by the queue until the
// thread (or a flush) frees it.
struct Sample {
    // Either shares the planes of the captured picture or holds a converted one; it must be
    // destructed before the sample's memory is given back.
    KelYuv420Image image;
    KelTime timestamp;
    // Spacing between frames on the capture side; CountSample derives the RTP increment from it.
    KelTime elapsedTime;
    // Monotonic clock, the same one RunEncoder reads, so that the difference is the waiting time.
    KelTime pushTime;
    KelInt32 aspectWidth;
    KelInt32 aspectHeight;
};

// Releases the image first and the block second. It needs an image that was constructed; a sample
// whose conversion failed is deallocated directly in Encode instead.
void FreeSample(KelH264SvcEncoderPlugIn *p, Sample *s) {
    KelYuv420ImageDestruct(&s->image);
    KelAllocatorDeallocate(p->allocator, s, sizeof *s);
}

// The frame as a YUV 4:2:0 picture: the program's own "*420" images share
// their planes (the encoder pads a copy of its own and never writes them),
// every other format is converted.
KelYuv420Image *ImageFromFrame(KelYuv420Image *image, const KelVideoFrame *frame, KelAllocator *allocator) {
    if (KelVideoFrameGetFormat(frame) == kelMediaFormat_Yuv420Image) {
        const auto *source = static_cast<const KelYuv420Image *>(KelVideoFrameGetFrame(frame));
        // A frame without picture data yields null, which callers treat like a failed conversion.
        return source == nullptr ? nullptr : KelYuv420ImageConstructCopy(image, source);
    }
    // The width may be negative: its magnitude is passed as the picture width and the signed value
    // separately, so -640 is handed on as 640 and -640.
    const KelInt32 w = KelVideoFrameGetWidth(frame);
    return KelYuv420ImageConstructUsingMediaFormat(image, KelVideoFrameGetFormat(frame), KelVideoFrameGetFrame(frame),
                                                   w < 0 ? -w : w, w, KelVideoFrameGetHeight(frame),
                                                   KelPlanarAllocatorGetDefault(), allocator);
}

const char *StatusText(KelInt32 status) { return KelH264StatusGetString(static_cast<KelH264Status>(status)); }

// Returned by value, so the text lives until the end of the log statement that prints it and needs
// no shared buffer.
struct FourCcText {
    char text[5];
};
// Reads the four bytes from the highest down: 0x34323066 is shifted by 24, 16, 8 and 0 and gives
// "420f". The zeroed fifth byte ends the string.
FourCcText FormatText(KelMediaFormat format) {
    FourCcText t{};
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((format >> (8 * (3 - i))) & 0xFF);
        // Bytes outside printable ASCII become '?', including those from 0x80 up, whether char is
        // signed or not.
        t.text[i] = c >= 32 && c < 127 ? c : '?';
    }
    return t;
}

// Seconds and nanoseconds of a relative time, for the log lines.
long long Secs(KelTime t) { return static_cast<long long>(t / 1000000000); }
// The remainder is printed with nine digits and leading zeros, so 1005000000 reads as 1.005000000.
long Nanos(KelTime t) { return static_cast<long>(t % 1000000000); }

// Frees the waiting samples without blocking, because it uses the try form of pop. It runs on the
// capture thread when the leaky bucket is full and on the coding thread before a reconfiguration.
void FlushSampleQueue_(KelH264SvcEncoderPlugIn *p) {
    for (;;) {
        void *item = nullptr;
        const KelQueuePopStatus status = KelQueueTryPop(&p->sampleQueue, &item);
        // Any other status, a stopped queue that still holds items included, comes with a sample
        // that has to be freed.
        if (status == KEL_QUEUE_POP_EMPTY || status == KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
            return;
        }
        FreeSample(p, static_cast<Sample *>(item));
    }
}

// The reconfiguration of step 2: a new size or aspect ratio. False when it
// failed (the sample is then not coded). Called without `mutex`: the
// encoder's lock is never taken while `mutex` is held, because the encoder
// holds its lock while its slice threads take `mutex` for every NAL unit.
KelBool AdaptToSample(KelH264SvcEncoderPlugIn *p, const KelYuv420Image *image, KelInt32 aspectWidth,
                      KelInt32 aspectHeight) {
    // The changes are made on a copy, so the encoder keeps its present configuration until
    // SetParams is given the finished one.
    KelH264SvcEncoderPlugInCfgCopy_ copy;
    KelH264SvcEncoderPlugInCfgCopyConstruct_(&copy, &p->encoder);
    KelUint16 sarWidth = 0, sarHeight = 0;
    KelH264EncCfgGetSar(&copy.cfg, &sarWidth, &sarHeight);
    const KelUint32 oldWidth = KelH264EncCfgGetWidth(&copy.cfg), oldHeight = KelH264EncCfgGetHeight(&copy.cfg);
    const KelUint32 width = KelYuv420ImageGetWidth(image), height = KelYuv420ImageGetHeight(image);
    const bool sizeChanged = width != oldWidth || height != oldHeight;
    const bool ratioChanged = aspectWidth != sarWidth || aspectHeight != sarHeight;
    // The usual case: nothing differs from the last frame, and the call ends without flushing or
    // taking the plug-in's mutex.
    if (!sizeChanged && !ratioChanged) {
        KelH264SvcEncoderPlugInCfgCopyDestruct_(&copy);
        return true;
    }
    KelBool ok = true;
    const KelInt status = KelH264EncCfgSetResolution(&copy.cfg, width, height);
    if (status != 0) {
        KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory, "Error setting encoder resolution: %s (Err #%d)",
                      StatusText(status), status);
        ok = false;
    }
    // Tried only after the resolution was accepted. A refusal here gets no line of its own; the
    // summary messages below report it.
    if (ok && KelH264EncCfgSetSar(&copy.cfg, static_cast<KelUint16>(aspectWidth), static_cast<KelUint16>(aspectHeight)) != 0) {
        ok = false;
    }
    if (ok) {
        // Discards frames that are still waiting, before the encoder changes. The sample being
        // handled has already left the queue and is not affected.
        FlushSampleQueue_(p);
        ok = KelH264SvcEncoderPlugInSetParams(p, &copy.cfg, copy.list);
    }
    KelH264SvcEncoderPlugInCfgCopyDestruct_(&copy);
    // Taken only now, after the last call that needs the encoder's lock.
    KelMutexLocker lock(&p->mutex);
    // Slices held back under the earlier configuration must not be sent with frames of the new
    // one.
    KelVectorClear(&p->pendingSlices);
    if (!ok) {
        if (sizeChanged) {
            KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory, "Failed to automagically change resolution to %u x %u",
                          width, height);
        }
        if (ratioChanged) {
            KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory,
                          "Failed to automagically change pixel aspect ratio to %u:%u", aspectWidth, aspectHeight);
        }
        return false;
    }
    // A successful change switches slice aggregation back on, whatever it was before; PrepareFrame
    // copies the value for the frame that follows.
    p->sliceAggregation = 1;
    p->pendingSliceSize = 0;
    if (sizeChanged) {
        p->resolutionChanged = 1;
        // Frames counted at the old size no longer describe the input. With the update time at 0,
        // CountSample starts from the encoder's own frame rate again instead of a nearly empty
        // tracker.
        KelRateTrackerReset(&p->inputRate);
        p->lastFpsUpdateTime = 0;
        KEL_LOG_INFO(kelH264SvcEncoderPlugInLogCategory, "Automagically changed resolution from %u x %u to %u x %u",
                     oldWidth, oldHeight, width, height);
    }
    if (ratioChanged) {
        KEL_LOG_INFO(kelH264SvcEncoderPlugInLogCategory,
                     "Automagically changed pixel aspect ratio from %u:%u to %u:%u", sarWidth, sarHeight,
                     aspectWidth, aspectHeight);
    }
    return true;
}

// Steps 4-6: the RTP timestamp increment and the input frame rate; returns
// the rate to give the encoder (0: none), which the caller does outside `mutex`.
KelUint32 CountSample(KelH264SvcEncoderPlugIn *p, KelTime elapsedTime, KelTime now) {
    // One tick is the minimum step; it also serves the first sample and a sample whose time did
    // not advance.
    KelUint32 increment = 1;
    if (p->previousSampleTime != KEL_TIME_INFINITE) {
        if (elapsedTime > p->previousSampleTime) {
            // Nanoseconds to clock ticks, rounded to the nearest by the added half second. At
            // 90000 Hz a gap of 33333333 ns gives 2999999970000 + 500000000, divided by
            // 1000000000, which is 3000. The product needs 64 bits.
            const KelInt64 ticks = (static_cast<KelInt64>(p->clockRate) * (elapsedTime - p->previousSampleTime) +
                                    500000000) / 1000000000;
            // A gap below half a tick rounds to 0, for example 5555 ns at 90000 Hz. It is raised
            // to 1 so that two frames do not share an RTP timestamp.
            increment = ticks == 0 ? 1 : static_cast<KelUint32>(ticks);
        } else {
            KEL_LOG_WARNING(kelH264SvcEncoderPlugInLogCategory,
                            "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec "
                            "relative",
                            Secs(elapsedTime), Nanos(elapsedTime), Secs(p->previousSampleTime),
                            Nanos(p->previousSampleTime));
        }
    }
    // Added, not assigned, so the increments of successive frames accumulate. The sum is unsigned
    // and wraps around.
    p->rtpTimestampDelta += increment;
    KEL_LOG_DEBUG(kelH264SvcEncoderPlugInLogCategory,
                  "Encoding sample: previous sample time %lld.%09ld sec relative, current sample time %lld.%09ld sec "
                  "relative, rtp timestamp delta %lu (%lu)",
                  Secs(p->previousSampleTime), Nanos(p->previousSampleTime), Secs(elapsedTime), Nanos(elapsedTime),
                  static_cast<unsigned long>(increment), static_cast<unsigned long>(p->rtpTimestampDelta));
    // Stored even when time stood still or went back, so the next increment is measured from this
    // sample and one jump does not disturb all later ones.
    p->previousSampleTime = elapsedTime;

    KelRateTrackerUpdateWithTime(&p->inputRate, 1, now);
    KelUint32 rate = 0;
    if (p->lastFpsUpdateTime != 0) {
        const KelTime since = now - p->lastFpsUpdateTime;
        // Lets a new rate through at most once per tracker window, here one second. With the last
        // update at 5.0 s, a frame at 5.4 s returns 0 and one at 6.0 s is measured. A clock
        // reading before the last update counts as no time passed.
        if ((since < 0 ? 0 : since) < KelRateTrackerGetHistoryTime(&p->inputRate)) {
            return 0;
        }
        rate = KelRateTrackerGetRateWithTime(&p->inputRate, now);
    } else {
        // No update yet, or a size change cleared it: the tracker has too little history, so the
        // encoder's configured rate stands in.
        rate = KelH264EncoderGetFps(&p->encoder);
        KelPaceEncodeParamsResetHisteresis(&p->pace);
    }
    // A rate of 0 leaves the update time as it was, so the next frame tries again.
    if (rate != 0) {
        KelPaceSetMeasuredFrameRate(&p->pace, rate);
        p->lastFpsUpdateTime = now;
        KEL_LOG_INFO(kelH264SvcEncoderPlugInLogCategory, "Frame rate: %u fps", rate);
    }
    return rate;
}

// Steps 7-8 under the mutex: the frame's settings. False when the frame must
// not be coded.
KelBool PrepareFrame(KelH264SvcEncoderPlugIn *p, KelInt32 frameTypes[3], KelUint32 *bitRate, bool paramSetsTaken) {
    for (int i = 0; i < 3; ++i) {
        // One request applies to all three layer entries.
        frameTypes[i] = p->requestedFrameType;
        p->layerStarted[i] = 0;
        p->threadsCompleted[i] = 0;
        p->layerQp[i] = 0;
    }
    // Used up by this frame. A request made while the frame is being coded therefore counts for
    // the next one, and EncodeSample sets 3 again when coding fails.
    p->requestedFrameType = 0;
    *bitRate = KelEncoderGetBitRate(&p->base, p->plugInUserData);
    // From here on packets of this frame follow the copied settings, so a setter called in the
    // middle of a frame takes effect with the next one.
    p->currentFrameEncodingMode = p->encodingMode.load();
    p->currentFrameSliceAggregation = p->sliceAggregation;
    for (int i = 0; i < 3; ++i) {
        p->currentFrameAso[i] = p->arbitrarySliceOrder[i];
    }
    const bool avc = p->currentFrameEncodingMode == 2;
    KelInt32 mode = p->packetizationMode;
    if (mode == -1) {
        // Automatic choice: AVC (encoding mode 2) gets single NAL unit mode 0, SVC gets mode 1.
        mode = avc ? 0 : 1;
    }
    // Reached only through an explicit setting of 0, since the automatic choice gives 1 for SVC.
    if (mode == 0 && !avc) {
        KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory, "Packetization mode 0 not supported for non-AVC streams");
        return false;
    }
    p->currentFramePacketizationMode = mode;
    // Slices a frame left behind (a layer whose threads did not all deliver)
    // never travel with the next one.
    KelH264SvcEncoderPlugInDropHeldSlices_(p);
    p->currentFrameType = 0;
    p->frameFailed = false;
    p->nalBytes = 0;
    p->sentBytes = 0;
    KelDataBufferSetLength(&p->scalabilitySei, 0);
    KelDataBufferSetLength(&p->userDataSei, 0);
    // Without its parameter sets the frame is still passed to the encoder, but EncodeSample then
    // ends it with status 3 and requests an intra frame.
    p->frameFailed = !paramSetsTaken;
    return true;
}

// Codes one picture on the calling thread, which is the encoder thread or, in synchronous mode,
// the capture thread. The image stays the caller's. Failures are logged and lead to an intra
// request, not to a return value.
void EncodeSample(KelH264SvcEncoderPlugIn *p, const KelYuv420Image *image, KelInt32 aspectWidth,
                  KelInt32 aspectHeight, KelTime timestamp, KelTime elapsedTime, KelTime age, KelTime now) {
    if (!AdaptToSample(p, image, aspectWidth, aspectHeight)) {
        return;
    }
    // Only the coding thread writes the parameter sets, and no frame is being
    // coded now; the encoder's lock is taken, so not under `mutex`.
    const bool paramSetsTaken = KelH264SvcEncoderPlugInSnapshotParamSets_(p);
    KelInt32 frameTypes[3] = {};
    KelUint32 bitRate = 0;
    KelUint32 fps = 0;
    bool code = false;
    {
        // Held for the timing and the frame's settings, then released before the encoder is
        // called, as slice threads need it for each NAL unit.
        KelMutexLocker lock(&p->mutex);
        p->sampleTimestamp = timestamp;
        fps = CountSample(p, elapsedTime, now);
        code = PrepareFrame(p, frameTypes, &bitRate, paramSetsTaken);
    }
    if (fps != 0) {
        // The encoder writes its frame rate without its lock; its readers take it.
        KelMutexLocker lock(&p->encoder.mutex);
        KelH264EncoderSetFps(&p->encoder, fps);
    }
    // Tested after the frame rate was handed over, because CountSample has already recorded that
    // rate as delivered and would not return it again within the window.
    if (!code) {
        return;
    }
    // Finished units come back through the two callbacks with p as their context while this call
    // runs, so the per-frame state must be complete by now and `mutex` must be free.
    KelInt32 status = KelH264EncoderEncodeFromYuv420Image(
        &p->encoder, frameTypes, image, KelH264SvcEncoderPlugInGetOutputBuffer_,
        KelH264SvcEncoderPlugInProcessEncodedBuffer_, p, static_cast<KelInt32>(bitRate), nullptr, age);
    // The frame as coded, read back under the encoder's lock: a new
    // operating mode (asked on the capture thread) rebuilds the layers
    // under it.
    KelUint32 numSLyrs = 0;
    // Zeroed, so layers that the encoder does not have count as rate 0.
    KelUint32 rates[kelH264EncMaxSLyrs] = {};
    KelH264SvcEncodedFrameStats stats{};
    {
        KelMutexLocker lock(&p->encoder.mutex);
        numSLyrs = KelH264EncoderGetNumSLyrs(&p->encoder);
        for (KelUint32 s = 0; s < numSLyrs && s < kelH264EncMaxSLyrs; ++s) {
            // Pacing gets the rate times 1000, so 500 becomes 500000.
            rates[s] = KelH264EncoderGetSQLyrRate(&p->encoder, s, 0) * 1000;
        }
        if (status == 0) {
            stats.temporalLayer = KelH264EncoderCurrentSliceGetTemporalId(&p->encoder, 0);
            stats.skipped[0] = stats.skipped[1] = KelH264EncoderIsFrameSkipped(&p->encoder);
            stats.tMode = KelH264EncoderGetTMode(&p->encoder);
        }
    }
    {
        KelMutexLocker lock(&p->mutex);
        // An error from the encoder keeps its own code; only a frame it reports as good is turned
        // into a failure here.
        if (status == 0 && p->frameFailed) {
            status = 3;  // a packet of the frame could not be built: out of memory
        }
        if (status != 0) {
            KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory, "Error encoding: %s (Err #%d)", StatusText(status),
                          status);
            // Nothing left of the failed frame may go out with the next one, and that next frame
            // is requested as intra so that it does not depend on the lost one.
            KelH264SvcEncoderPlugInDropHeldSlices_(p);
            p->requestedFrameType = 3;
            return;
        }
        // PrepareFrame reset this to 0, so a 3 was set while this frame was being coded. It tells
        // what was really produced, not what was requested.
        if (p->currentFrameType == 3) {
            KelRateTrackerUpdateWithTime(&p->intraRate, 1, now);
            ++p->iFramesSent;
        }
        stats.qp[0] = static_cast<KelUint8>(p->layerQp[0]);
        stats.qp[1] = static_cast<KelUint8>(p->layerQp[1]);
        stats.numSLyrs = numSLyrs;
        // A skipped frame is left out of the output rate but is still reported to the callback and
        // to pacing.
        if (stats.skipped[0]) {
            KEL_LOG_INFO(kelH264SvcEncoderPlugInFrameDropLogCategory,
                         "source %u. frame dropped in the encoder due to GD (Graceful Degradation)", p->sourceType);
        } else {
            KelRateTrackerUpdateWithTime(&p->outputRate, 1, now);
        }
        // Called with `mutex` held, on the coding thread. The lock is recursive, so the callback
        // may call functions that take it again. The statistics live on this stack frame and must
        // be copied if they are needed later.
        if (p->frameCallback != nullptr) {
            p->frameCallback(p, &stats);
        }
        // The count is limited in the same way as the loop that filled the rates.
        KelPaceFrameEncoded(&p->pace, rates, numSLyrs < kelH264EncMaxSLyrs ? numSLyrs : kelH264EncMaxSLyrs);
    }
}

// Body of the encoder thread: blocks for a sample, decides by age whether to code it, and frees it
// in every case.
KelInt32 RunEncoder(KelThread *, void *userData) {
    auto *p = static_cast<KelH264SvcEncoderPlugIn *>(userData);
    for (;;) {
        void *item = nullptr;
        const KelQueuePopStatus status = KelQueuePop(&p->sampleQueue, &item);
        // The one way out. Stopping alone does not end the loop, because the samples still queued
        // have to be freed first.
        if (status == KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
            return 0;
        }
        auto *s = static_cast<Sample *>(item);
        // Stopped with samples left: they are freed without being coded, so shutdown does not wait
        // for more encoding.
        if (status == KEL_QUEUE_POP_STOPPED) {
            FreeSample(p, s);
            continue;
        }
        const KelTime curTime = KelTimeGetCurrentMonotonicTime();
        const KelInt32 ageMode = KelH264EncoderGetAgeBasedEncodingMode(&p->encoder);
        const KelTime frameAge = curTime - s->pushTime;
        bool drop = false;
        // Mode 2 switches the age test off; the average then keeps its last value.
        if (ageMode != 2) {
            // Moving average in whole milliseconds, nine parts old and one part new. From 40, a
            // frame that waited 100 ms gives (360 + 100) / 10 = 46. The product is formed in 64
            // bits.
            p->averageAge = static_cast<KelInt32>((9 * static_cast<KelInt64>(p->averageAge) + frameAge / 1000000) / 10);
            KEL_LOG_DEBUG(kelH264SvcEncoderPlugInLogCategory,
                          "Aged Based Encoding: curTime: %lldns; pushTime: %lldns; frameAge: %lldns.",
                          static_cast<long long>(curTime), static_cast<long long>(s->pushTime),
                          static_cast<long long>(frameAge));
            // The average is updated for dropped frames too, so it can recover. With a threshold
            // of 40 and an average of 46, frames that waited 0 ms bring it to 41, still dropped,
            // and then to 36, which is coded.
            if (p->averageAge > p->ageThreshold.load()) {
                drop = true;
                KEL_LOG_INFO(kelH264SvcEncoderPlugInFrameDropLogCategory,
                             "source %u. Sample not encoded due to Age-based Encoding.", p->sourceType);
                KEL_LOG_DEBUG(kelH264SvcEncoderPlugInLogCategory,
                              "source %u. Sample not encoded due to Age-based Encoding.", p->sourceType);
            }
        }
        if (!drop) {
            EncodeSample(p, &s->image, s->aspectWidth, s->aspectHeight, s->timestamp, s->elapsedTime, frameAge,
                         curTime);
        }
        // Microseconds since the sample was popped; the line is also written for a dropped one.
        KEL_LOG_INFO(kelH264SvcEncoderPlugInLogCategory, "Encoded in %lld",
                     static_cast<long long>((KelTimeGetCurrentMonotonicTime() - curTime) / 1000));
        FreeSample(p, s);
    }
}

// Undoes construction from the last step reached (1-based as in the list of
// KelH264SvcEncoderPlugInConstruct).
void Unwind(KelH264SvcEncoderPlugIn *p, int reached) {
    // The tests run from the last step to the first, so each object goes before those built
    // earlier. A step that failed is not counted: the caller passes the last one that succeeded.
    // No caller gets here with the encoder thread running, so no lock is taken.
    if (reached >= 13) {
        KelDataBufferDestruct(&p->userDataSei);
        KelDataBufferDestruct(&p->scalabilitySei);
    }
    if (reached >= 13) {
        KelVectorDestruct(&p->paramSets);
    }
    if (reached >= 12) {
        KelPaceDestruct(&p->pace);
    }
    if (reached >= 10) {
        for (KelH264SvcEncoderPlugInNonAsoThreadData &t : p->nonAsoThreadData) {
            KelVectorDestruct(&t.packets);
        }
    }
    if (reached >= 9) {
        KelEncoderDestruct(&p->base);
    }
    if (reached >= 8) {
        KelRateTrackerDestruct(&p->intraRate);
        KelVectorDestruct(&p->pendingSlices);
        KelRateTrackerDestruct(&p->outputRate);
        KelRateTrackerDestruct(&p->inputRate);
    }
    // Steps 5 to 7 build the encoder as a unit. A failed build is reported as 4 and skips this,
    // while a refused operating mode is reported as 7 and needs it.
    if (reached >= 7) {
        KelH264EncoderDestruct(&p->encoder);
    }
    if (reached >= 4) {
        KelThreadDestruct(&p->encoderThread);
    }
    if (reached >= 3) {
        KelQueueDestruct(&p->sampleQueue);
    }
    if (reached >= 2) {
        KelMutexDestruct(&p->mutex);
    }
    // Ends the object's lifetime but not its storage, which Create gives back.
    p->~KelH264SvcEncoderPlugIn();
}

}  // namespace

const KelEncoderPlugIn *KelH264SvcEncoderPlugInGetPlugIn(void) { return &h264SvcEncoderPlugIn; }

// Only two layers are recorded, so layer 2 and above answer 0 instead of reading past the array.
KelUint8 KelH264SvcEncodedFrameStatsGetQp(const KelH264SvcEncodedFrameStats *stats, KelUint32 layer) {
    return layer < 2 ? stats->qp[layer] : 0;
}
KelUint32 KelH264SvcEncodedFrameStatsGetTemporalLayer(const KelH264SvcEncodedFrameStats *stats) {
    return stats->temporalLayer;
}
KelBool KelH264SvcEncodedFrameStatsWasSkipped(const KelH264SvcEncodedFrameStats *stats, KelUint32 layer) {
    return layer < 2 && stats->skipped[layer];
}
KelUint32 KelH264SvcEncodedFrameStatsGetTMode(const KelH264SvcEncodedFrameStats *stats) { return stats->tMode; }
KelUint32 KelH264SvcEncodedFrameStatsGetNumSLyrs(const KelH264SvcEncodedFrameStats *stats) {
    return stats->numSLyrs;
}

// Fills the copy with the encoder's current configuration. The list points into the copy's own
// layer array, so the record must stay where it is until it is destructed.
void KelH264SvcEncoderPlugInCfgCopyConstruct_(KelH264SvcEncoderPlugInCfgCopy_ *copy, KelH264Encoder *encoder) {
    // One configuration: another thread's new operating mode rebuilds the
    // layers under the encoder's lock.
    KelMutexLocker lock(&encoder->mutex);
    KelH264EncCfgConstructDefault(&copy->cfg);
    KelH264EncoderGetEncCfg(encoder, &copy->cfg);
    KelH264EncSLyrCfg *targets[kelH264EncMaxSLyrs + 1] = {};
    const KelUint32 n = KelH264EncoderGetNumSLyrs(encoder);
    for (KelUint32 i = 0; i < kelH264EncMaxSLyrs; ++i) {
        // All layers are constructed, also those the encoder lacks, because the destructor goes
        // through the whole array.
        KelH264EncSLyrCfgConstructDefault(&copy->sLyr[i]);
        // A null ends the list. With one layer the targets are the first entry followed by nulls,
        // so just that entry is filled.
        targets[i] = i < n ? &copy->sLyr[i] : nullptr;
        copy->list[i] = targets[i];
    }
    copy->list[kelH264EncMaxSLyrs] = nullptr;
    KelH264EncoderGetEncSLyrCfgs(encoder, targets);
}

void KelH264SvcEncoderPlugInCfgCopyDestruct_(KelH264SvcEncoderPlugInCfgCopy_ *copy) {
    for (KelH264EncSLyrCfg &s : copy->sLyr) {
        KelH264EncSLyrCfgDestruct(&s);
    }
    KelH264EncCfgDestruct(&copy->cfg);
}

KelH264SvcEncoderPlugIn *KelH264SvcEncoderPlugInConstruct(KelH264SvcEncoderPlugIn *p, const KelSource *source,
                                                          const KelMedia *media, KelClientSender *sender,
                                                          void *userData, KelAllocator *allocator) {
    // 1. A zeroed record.
    new (p) KelH264SvcEncoderPlugIn();
    // Set before anything can fail, as Unwind and the later steps work on this record.
    p->allocator = allocator;
    // 2-4. Lock, queue, thread (started last).
    if (KelMutexConstruct(&p->mutex) == nullptr) {
        Unwind(p, 1);
        return nullptr;
    }
    // Two waiting frames at most, which bounds the delay the queue can add.
    if (KelQueueConstruct(&p->sampleQueue, 2, allocator) == nullptr) {
        Unwind(p, 2);
        return nullptr;
    }
    // The thread layer's middle priority; Linux's default policy has only one.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    // Only prepared here. RunEncoder reads nearly the whole record, so the start waits until every
    // field is set.
    if (KelThreadConstruct(&p->encoderThread, "H264 Encoder", priority, 0, RunEncoder, p) == nullptr) {
        Unwind(p, 3);
        return nullptr;
    }
    // 5-7. The encoder: AVC for "H264" in any case, else two spatial layers.
    p->sourceType = static_cast<KelUint32>(KelSourceGetType(source));
    const bool avc = strcasecmp(KelMediaGetCodecMimeTypeCStr(media), "H264") == 0;
    KelH264EncCfg cfg;
    KelH264EncCfgConstructDefault(&cfg);
    if (p->sourceType == 2) {
        KelH264EncCfgSetSynthetic(&cfg, true);
    }
    // A starting size only. The first frame of another size makes AdaptToSample set the real one.
    KelH264EncCfgSetResolution(&cfg, 32, 32);
    KelH264EncSLyrCfg sLyr[2];
    // The list ends at the first null, so AVC passes one layer. Both layer objects are constructed
    // and destructed in either mode, which keeps the loops alike.
    const KelH264EncSLyrCfg *list[3] = {&sLyr[0], avc ? nullptr : &sLyr[1], nullptr};
    for (KelH264EncSLyrCfg &s : sLyr) {
        KelH264EncSLyrCfgConstructDefault(&s);
        KelH264EncSLyrCfgSetSMode(&s, 1);
        if (avc) {
            KelH264EncSLyrCfgSetTMode(&s, 1);
        }
    }
    p->encodingMode = avc ? 2 : 0;
    p->packetizationMode = -1;
    // The result is kept and tested later, so that the local configurations are destructed on
    // success and on failure alike.
    const bool built = KelH264EncoderConstruct(&p->encoder, &cfg, list, allocator) != nullptr;
    for (KelH264EncSLyrCfg &s : sLyr) {
        KelH264EncSLyrCfgDestruct(&s);
    }
    KelH264EncCfgDestruct(&cfg);
    if (!built) {
        Unwind(p, 4);
        return nullptr;
    }
    // Rate control counts the packetisation overhead this plug-in measures.
    KelH264EncoderSetGetPacketOverheadCallback(&p->encoder, KelH264SvcEncoderPlugInGetPacketOverhead_);
    // SVC starts from a default-constructed operating mode; AVC keeps the configuration given
    // above.
    if (!avc) {
        KelOperatingMode mode;
        KelOperatingModeConstruct(&mode);
        const KelBool applied = KelH264EncoderSetOperatingMode(&p->encoder, &mode);
        KelOperatingModeDestruct(&mode);
        if (!applied) {
            Unwind(p, 7);
            return nullptr;
        }
    }
    // 8. Rate trackers and the held tail slices.
    KelRateTrackerConstruct(&p->inputRate, kRateWindow, allocator);
    KelRateTrackerConstruct(&p->outputRate, kRateWindow, allocator);
    KelVectorConstructDefault(&p->pendingSlices, allocator);
    KelRateTrackerConstruct(&p->intraRate, kRateWindow, allocator);
    // 9. The call engine's head.
    if (KelEncoderConstructBase(&p->base, &h264SvcEncoderPlugIn, media, sender) == nullptr) {
        Unwind(p, 8);
        return nullptr;
    }
    // 10. The in-order records.
    for (KelH264SvcEncoderPlugInNonAsoThreadData &t : p->nonAsoThreadData) {
        KelVectorConstructDefault(&t.packets, allocator);
    }
    // 11. The first frame is intra.
    p->requestedFrameType = 3;
    // 12. Pacing, off.
    if (KelPaceConstruct(&p->pace, allocator) == nullptr) {
        Unwind(p, 10);
        return nullptr;
    }
    KelPaceSetEnable(&p->pace, false);
    // 13. SEI buffers, the degradation callback and the remaining fields.
    KelDataBufferConstruct(&p->scalabilitySei, 0, allocator);
    KelDataBufferConstruct(&p->userDataSei, 0, allocator);
    KelVectorConstructDefault(&p->paramSets, allocator);
    // Space for both messages is reserved now, so lack of memory shows up as a failed
    // construction. All three containers exist before this test, which is why step 13 can be
    // unwound as a whole.
    if (!KelDataBufferEnsureExclusiveCapacity(&p->scalabilitySei, 1024, allocator) ||
        !KelDataBufferEnsureExclusiveCapacity(&p->userDataSei, 256, allocator)) {
        Unwind(p, 13);
        return nullptr;
    }
    KelH264EncoderRegisterGdCallback(&p->encoder, KelH264SvcEncoderOnGdInfoSignal, p);
    p->fecEnabled[0] = 1;
    p->sliceAggregation = 1;
    p->userDataSeiEnabled = 1;
    p->arbitrarySliceOrder[1] = p->arbitrarySliceOrder[2] = 1;
    p->maxPacketSize = 1200;
    const KelUint clockRate = KelMediaGetClockRate(media);
    // A media description without a clock rate gets 90000, the RTP clock for H.264. A rate of 0
    // would reduce every timestamp increment to the minimum of 1.
    p->clockRate = clockRate == 0 ? 90000 : clockRate;
    p->sampleTimestamp = KelTimeGetCurrentWallTime();
    // Marks that there is no earlier sample, so the first one advances the timestamp by 1.
    p->previousSampleTime = KEL_TIME_INFINITE;
    p->pacsiEncoder = KelH264SvcEncoderPlugInEncodePacsi_;
    p->sourceId = KelSourceGetId(source);
    p->sender = sender;
    p->plugInUserData = userData;
    // 14. Start the thread.
    p->ageThreshold = 40;
    // From a successful start on, the encoder thread shares the record, so new fields have to be
    // set above this point.
    if (!KelThreadStart(&p->encoderThread)) {
        Unwind(p, 13);
        return nullptr;
    }
    return p;
}

void KelH264SvcEncoderPlugInDestruct(KelH264SvcEncoderPlugIn *p) {
    // Must come before the join: the thread may be blocked in pop and leaves its loop only when
    // the queue is stopped and empty.
    KelQueueStop(&p->sampleQueue);
    // Joins the thread, which frees every sample still queued before it ends.
    KelThreadDestruct(&p->encoderThread);
    // The encoder thread has ended, so what it used can now be taken down without locks. Other
    // threads must have stopped calling the plug-in by then.
    KelQueueDestruct(&p->sampleQueue);
    KelH264EncoderDestruct(&p->encoder);
    KelMutexDestruct(&p->mutex);
    KelRateTrackerDestruct(&p->inputRate);
    KelRateTrackerDestruct(&p->outputRate);
    KelRateTrackerDestruct(&p->intraRate);
    KelVectorDestruct(&p->pendingSlices);
    KelEncoderDestruct(&p->base);
    for (KelH264SvcEncoderPlugInNonAsoThreadData &t : p->nonAsoThreadData) {
        KelVectorDestruct(&t.packets);
    }
    KelPaceDestruct(&p->pace);
    KelDataBufferDestruct(&p->scalabilitySei);
    KelDataBufferDestruct(&p->userDataSei);
    KelVectorDestruct(&p->paramSets);
    p->~KelH264SvcEncoderPlugIn();
}

KelEncoder *KelH264SvcEncoderPlugInCreate(const KelSource *source, const KelMedia *media, KelClientSender *sender,
                                          void *userData, KelAllocator *allocator) {
    void *storage = KelAllocatorAllocate(allocator, sizeof(KelH264SvcEncoderPlugIn));
    if (storage == nullptr) {
        return nullptr;
    }
    auto *p = static_cast<KelH264SvcEncoderPlugIn *>(storage);
    if (KelH264SvcEncoderPlugInConstruct(p, source, media, sender, userData, allocator) == nullptr) {
        // Construct has already undone its own steps, so just the raw block is left to free.
        KelAllocatorDeallocate(allocator, storage, sizeof(KelH264SvcEncoderPlugIn));
        return nullptr;
    }
    // The base is the first member and shares the record's address, which is what lets the cast in
    // the other slots recover the plug-in.
    return &p->base;
}

void KelH264SvcEncoderPlugInDestroy(KelEncoder *encoder) {
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(encoder);
    // Read before the destruct call, after which the record's fields may no longer be used.
    KelAllocator *allocator = p->allocator;
    KelH264SvcEncoderPlugInDestruct(p);
    KelAllocatorDeallocate(allocator, p, sizeof *p);
}

KelBool KelH264SvcEncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame) {
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(encoder);
    KelVideoFrame *video = KelVideoFrameCastFromMediaFrame(frame);
    if (video == nullptr) {
        return false;
    }
    KelInt32 aspectWidth = 0, aspectHeight = 0;
    KelVideoFrameGetPixelAspectRatio(video, &aspectWidth, &aspectHeight);
    // Coded before returning, with an age of 0 and without the queue, so neither the age test nor
    // the leaky bucket test applies.
    if (p->synchronous.load()) {
        KelYuv420Image image;
        if (ImageFromFrame(&image, video, p->allocator) == nullptr) {
            KEL_LOG_ERROR(kelH264SvcEncoderPlugInLogCategory, "Unable to convert video frame with format: %s",
                          FormatText(KelVideoFrameGetFormat(video)).text);
            return false;
        }
        EncodeSample(p, &image, aspectWidth, aspectHeight, KelVideoFrameGetTimeStamp(video),
                     KelVideoFrameGetElapsedTime(video), 0, KelTimeGetCurrentMonotonicTime());
        KelYuv420ImageDestruct(&image);
        // Means that the frame was converted and handed over. A coding error shows only in the log
        // and in the next frame's intra request.
        return true;
    }
    // For an application source, a full bucket discards this frame along with those waiting. It
    // counts as handled, hence true.
    if (p->sourceType == 2 && p->leakyBucketFull.load()) {
        FlushSampleQueue_(p);
        return true;
    }
    auto *s = static_cast<Sample *>(KelAllocatorAllocate(p->allocator, sizeof(Sample)));
    if (s == nullptr) {
        return false;
    }
    if (ImageFromFrame(&s->image, video, p->allocator) == nullptr) {
        // The image was not constructed, so FreeSample must not be used here.
        KelAllocatorDeallocate(p->allocator, s, sizeof *s);
        return false;
    }
    s->timestamp = KelVideoFrameGetTimeStamp(video);
    s->elapsedTime = KelVideoFrameGetElapsedTime(video);
    s->aspectWidth = aspectWidth;
    s->aspectHeight = aspectHeight;
    // Taken after the conversion, so the age measures the wait in the queue and not the time spent
    // converting.
    s->pushTime = KelTimeGetCurrentMonotonicTime();
    // A successful push passes ownership to the queue, and the sample must not be touched
    // afterwards. If the push is refused it still belongs to this function.
    if (!KelQueuePush(&p->sampleQueue, s)) {
        FreeSample(p, s);
        return false;
    }
    return true;
}

void KelH264SvcEncoderPlugInStop(KelEncoder *encoder) {
    KelH264SvcEncoderPlugIn *p = KelEncoderCastToH264SvcEncoderPlugIn(encoder);
    KelQueueStop(&p->sampleQueue);
    // Returns once the thread has finished the frame in hand and freed the queued ones, so it can
    // block for the length of one encode. It must not be called from the encoder thread itself,
    // for example in the frame callback.
    KelThreadJoin(&p->encoderThread);
}

KelBool KelH264SvcEncoderPlugInSetSynchronous(KelH264SvcEncoderPlugIn *p, KelBool synchronous) {
    // Read at each Encode call, so the change applies from the next frame on.
    p->synchronous = synchronous ? 1 : 0;
    return true;
}

void KelH264SvcEncoderPlugInSetFrameCallback(KelH264SvcEncoderPlugIn *p,
                                             KelH264SvcEncoderPlugInFrameCallback callback) {
    // EncodeSample invokes the callback under this lock, so when another thread returns from here
    // the previous callback is no longer running.
    KelMutexLocker lock(&p->mutex);
    p->frameCallback = callback;
}

// Kept apart from the value given to Construct, which PrepareFrame passes on when it asks for the
// bit rate.
void KelH264SvcEncoderPlugInSetUserData(KelH264SvcEncoderPlugIn *p, void *userData) { p->userData = userData; }
void *KelH264SvcEncoderPlugInGetUserData(const KelH264SvcEncoderPlugIn *p) { return p->userData; }
